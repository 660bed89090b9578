// quorvel-stg: looks inside compound files.
//
//   quorvel-stg ls FILE              the tree of storages and streams, with sizes
//   quorvel-stg cat FILE PATH        a stream's bytes (PATH: Storage/Sub/Stream)
//   quorvel-stg show [--json] FILE PATH
//                                    a stored-collection stream, decoded
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "command_line.h"
#include "decoded_stream.h"
#include "printers.h"
#include "quorvel/platform.h"

namespace {

// Read-only with exclusive sharing. It is used for the root, every sub-storage and every stream.
constexpr DWORD kRead = STGM_READ | STGM_SHARE_EXCLUSIVE;

const qv::cli::Tool kTool{
    "quorvel-stg",
    "usage: quorvel-stg ls FILE                 the tree of storages and streams, with sizes\n"
    "       quorvel-stg cat FILE PATH           a stream's bytes (PATH: Storage/Sub/Stream)\n"
    "       quorvel-stg show [--json] FILE PATH a stored-collection stream, decoded\n"
    "\n"
    "Exit status: 0 done, 1 a failure, 2 a wrong call, 3 the stream stops short.\n",
    {{"--json"}}};

// Always returns 1, so callers can return its result directly as the exit status.
int fail(const std::string& what, HRESULT hr) {
    std::fprintf(stderr, "quorvel-stg: %s: %s\n", what.c_str(), qv::hresult_text(hr).c_str());
    return 1;
}

// Opens the file, or says in plain words why it is no compound file we can read.
int open_file(const std::string& file, qv::com_ptr<IStorage>& root) {
    std::error_code error;
    // Passing an error code keeps status from throwing. A status that cannot be read counts as no
    // such file.
    const auto status = std::filesystem::status(file, error);
    if (!std::filesystem::exists(status)) {
        std::fprintf(stderr, "quorvel-stg: %s: no such file\n", file.c_str());
        return 1;
    }
    if (std::filesystem::is_directory(status)) {
        std::fprintf(stderr, "quorvel-stg: %s is a folder, not a compound file\n", file.c_str());
        return 1;
    }
    // Checked before opening so that a permission problem is reported with the system's reason
    // text rather than as an HRESULT.
    if (access(file.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "quorvel-stg: %s cannot be read: %s\n", file.c_str(),
                     std::strerror(errno));
        return 1;
    }
    const HRESULT opened =
        StgOpenStorage(qv::from_utf8(file).c_str(), nullptr, kRead, nullptr, 0, root.put());
    // Only these two results are reported as "not a compound file"; any other failure goes through
    // fail with its HRESULT text.
    if (opened == STG_E_FILEALREADYEXISTS || opened == STG_E_INVALIDHEADER) {
        std::fprintf(stderr, "quorvel-stg: %s is not a compound file\n", file.c_str());
        return 1;
    }
    return FAILED(opened) ? fail(file, opened) : 0;
}

// Walks the tree depth first, indenting two spaces per level. Storages get a trailing slash and
// are followed by their children; streams get their size. A storage that cannot be enumerated or
// opened is skipped silently.
void list(IStorage* storage, const std::string& indent) {
    qv::com_ptr<IEnumSTATSTG> elements;
    if (FAILED(storage->EnumElements(0, nullptr, 0, elements.put()))) return;
    STATSTG stat;
    while (elements->Next(1, &stat, nullptr) == S_OK) {
        const std::u16string name = stat.pwcsName;
        // The name is copied into `name` first, because the enumerator's string must be freed
        // here.
        CoTaskMemFree(stat.pwcsName);
        if (stat.type == STGTY_STORAGE) {
            std::printf("%s%s/\n", indent.c_str(), qv::to_utf8(name).c_str());
            qv::com_ptr<IStorage> sub;
            if (SUCCEEDED(
                    storage->OpenStorage(name.c_str(), nullptr, kRead, nullptr, 0, sub.put())))
                list(sub.get(), indent + "  ");
        } else {
            std::printf("%s%s  %llu bytes\n", indent.c_str(), qv::to_utf8(name).c_str(),
                        static_cast<unsigned long long>(stat.cbSize.QuadPart));
        }
    }
}

HRESULT open_stream(IStorage* root, const std::string& path, qv::com_ptr<IStream>& stream) {
    qv::com_ptr<IStorage> at(root);
    std::string rest = path;
    // Each slash-separated part but the last opens a storage. For example, "A/B/S" opens A, then B
    // inside it, then stream S. The first failure is returned as it is.
    for (auto slash = rest.find('/'); slash != std::string::npos; slash = rest.find('/')) {
        qv::com_ptr<IStorage> next;
        RETURN_IF_FAILED(at->OpenStorage(qv::from_utf8(rest.substr(0, slash)).c_str(), nullptr,
                                         kRead, nullptr, 0, next.put()));
        at = next;
        rest = rest.substr(slash + 1);
    }
    return at->OpenStream(qv::from_utf8(rest).c_str(), nullptr, kRead, 0, stream.put());
}

// The bytes the file holds; where they stop short of the stream's size, says so.
int cat(IStream* stream, const std::string& path) {
    STATSTG stat{};
    const HRESULT stated = stream->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(stated)) return fail(path, stated);
    char buffer[65536];
    std::uint64_t total = 0;
    HRESULT hr = S_OK;
    // The loop ends on a failed read or a read of zero bytes. `total` counts only the bytes
    // already written to stdout.
    for (ULONG read = 0; SUCCEEDED(hr = stream->Read(buffer, sizeof buffer, &read)) && read > 0;
         total += read)
        std::fwrite(buffer, 1, read, stdout);
    // Flushed so that the stream's bytes are out before any message on stderr.
    std::fflush(stdout);
    const std::string at =
        " at byte " + std::to_string(total) + " of " + std::to_string(stat.cbSize.QuadPart);
    if (FAILED(hr)) return fail(path + ": reading stopped" + at, hr);
    // A clean end short of the size in Stat gives exit 3. For example, 4096 bytes read of 8192
    // gives "at byte 4096 of 8192".
    if (total < stat.cbSize.QuadPart) {
        std::fprintf(stderr, "quorvel-stg: %s: the file holds no more of the stream: it stops%s\n",
                     path.c_str(), at.c_str());
        return 3;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    qv::cli::Arguments arguments;
    if (auto answered = qv::cli::parse(argc, argv, kTool, arguments)) return *answered;
    const auto& args = arguments.positional;
    // ls takes FILE; cat and show take FILE and PATH. Any other first word is expected to take 3,
    // then fails the name check below.
    const std::size_t wanted = args.empty() ? 0 : args[0] == "ls" ? 2 : 3;
    if (wanted == 0 || args.size() != wanted ||
        (args[0] != "ls" && args[0] != "cat" && args[0] != "show"))
        return qv::cli::usage_error(kTool);
    // --json is accepted only with show.
    if (arguments.has("--json") && args[0] != "show") return qv::cli::usage_error(kTool);

    qv::com_ptr<IStorage> root;
    // open_file returns 0 on success; any other value is the exit status.
    if (const int failed = open_file(args[1], root)) return failed;
    if (args[0] == "ls") {
        list(root.get(), "");
        return 0;
    }
    qv::com_ptr<IStream> stream;
    const HRESULT found = open_stream(root.get(), args[2], stream);
    if (FAILED(found)) return fail(args[2], found);
    if (args[0] == "cat") return cat(stream.get(), args[2]);
    // show prints everything decoded even when the stream stopped short, then exits with 3.
    const qv::stg::DecodedStream decoded = qv::stg::decode(stream.get());
    arguments.has("--json") ? qv::stg::print_json(decoded) : qv::stg::print_text(decoded);
    return decoded.stopped.empty() ? 0 : 3;
}
