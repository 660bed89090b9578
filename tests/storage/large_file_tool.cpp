// Makes, reads and copies large compound files, for the large-file test and
// the storage benchmark.
//
//   large_file_tool [--limit MIB] make FILE MIB   one stream "Data" of MIB MiB and two small ones
//   large_file_tool [--limit MIB] read FILE       reads every stream in 64 KiB pieces, checking
//                                                 the bytes
//   large_file_tool [--limit MIB] copy FROM TO    IStorage::CopyTo into a new file
//
// --limit caps the process's address space, so that a command that takes
// memory in proportion to the file fails.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quorvel/platform.h"

namespace {

constexpr DWORD kAccess = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr std::size_t kPiece = 64 * 1024;

// The byte at `offset` of a made stream: a pattern no run of sectors repeats.
unsigned char pattern(std::uint64_t offset) {
    return static_cast<unsigned char>((offset * 2654435761u) >> 13);
}

int fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "large_file_tool: %s: %s\n", what, qv::hresult_text(hr).c_str());
    return 1;
}

HRESULT write_stream(IStorage* doc, const char16_t* name, std::uint64_t size) {
    qv::com_ptr<IStream> stream;
    RETURN_IF_FAILED(doc->CreateStream(name, kAccess | STGM_CREATE, 0, 0, stream.put()));
    std::vector<unsigned char> piece(1 << 20);
    for (std::uint64_t at = 0; at < size;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - at));
        for (std::size_t i = 0; i < n; ++i) piece[i] = pattern(at + i);
        ULONG written = 0;
        RETURN_IF_FAILED(stream->Write(piece.data(), static_cast<ULONG>(n), &written));
        at += n;
    }
    return S_OK;
}

int make(const std::string& file, std::uint64_t mib) {
    qv::com_ptr<IStorage> doc;
    HRESULT hr = StgCreateDocfile(qv::from_utf8(file).c_str(), kAccess | STGM_CREATE, 0, doc.put());
    if (SUCCEEDED(hr)) hr = write_stream(doc.get(), u"Data", mib << 20);
    if (SUCCEEDED(hr)) hr = write_stream(doc.get(), u"Small", 3000);  // in the mini stream
    if (SUCCEEDED(hr)) hr = write_stream(doc.get(), u"Tail", 70000);
    if (SUCCEEDED(hr)) hr = doc->Commit(STGC_DEFAULT);
    return FAILED(hr) ? fail("make", hr) : 0;
}

int read(const std::string& file) {
    qv::com_ptr<IStorage> doc;
    HRESULT hr = StgOpenStorage(qv::from_utf8(file).c_str(), nullptr,
                                STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, doc.put());
    if (FAILED(hr)) return fail("open", hr);
    qv::com_ptr<IEnumSTATSTG> elements;
    if (FAILED(hr = doc->EnumElements(0, nullptr, 0, elements.put()))) return fail("list", hr);
    std::vector<unsigned char> piece(kPiece);
    std::uint64_t total = 0;
    STATSTG stat;
    while (elements->Next(1, &stat, nullptr) == S_OK) {
        qv::com_ptr<IStream> stream;
        hr = doc->OpenStream(stat.pwcsName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                             stream.put());
        CoTaskMemFree(stat.pwcsName);
        if (FAILED(hr)) return fail("open stream", hr);
        std::uint64_t at = 0;
        for (ULONG n = 0; SUCCEEDED(hr = stream->Read(piece.data(), kPiece, &n)) && n > 0;
             at += n) {
            for (ULONG i = 0; i < n; ++i)
                if (piece[i] != pattern(at + i)) return fail("a byte read differs", E_FAIL);
        }
        if (FAILED(hr)) return fail("read", hr);
        total += at;
    }
    std::printf("%llu bytes read\n", static_cast<unsigned long long>(total));
    return 0;
}

int copy(const std::string& from, const std::string& to) {
    qv::com_ptr<IStorage> source, target;
    HRESULT hr = StgOpenStorage(qv::from_utf8(from).c_str(), nullptr,
                                STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, source.put());
    if (SUCCEEDED(hr))
        hr = StgCreateDocfile(qv::from_utf8(to).c_str(), kAccess | STGM_CREATE, 0, target.put());
    if (SUCCEEDED(hr)) hr = source->CopyTo(0, nullptr, nullptr, target.get());
    if (SUCCEEDED(hr)) hr = target->Commit(STGC_DEFAULT);
    return FAILED(hr) ? fail("copy", hr) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() > 2 && args[0] == "--limit") {
        const rlim_t limit = static_cast<rlim_t>(std::strtoull(args[1].c_str(), nullptr, 10)) << 20;
        const rlimit address_space{limit, limit};
        if (setrlimit(RLIMIT_AS, &address_space) != 0) return fail("setrlimit", E_FAIL);
        args.erase(args.begin(), args.begin() + 2);
    }
    const std::string command = args.empty() ? "" : args[0];
    if (command == "make" && args.size() == 3)
        return make(args[1], std::strtoull(args[2].c_str(), nullptr, 10));
    if (command == "read" && args.size() == 2) return read(args[1]);
    if (command == "copy" && args.size() == 3) return copy(args[1], args[2]);
    std::fprintf(stderr,
                 "usage: large_file_tool [--limit MIB] make FILE MIB | read FILE | copy FROM TO\n");
    return 2;
}
