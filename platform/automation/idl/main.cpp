// quorvel-idl: compiles an interface definition into a type library and the
// C++ header that declares the same interfaces.
//
//   quorvel-idl INPUT.idl --header OUT.h --tlb OUT.tlb
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "automation/typelib_format.h"
#include "command_line.h"
#include "compile.h"

namespace {

const qv::cli::Tool kTool{"quorvel-idl",
                          "usage: quorvel-idl INPUT.idl --header OUT.h --tlb OUT.tlb\n"
                          "\n"
                          "Compiles an interface definition into the C++ header that declares its\n"
                          "interfaces, classes and enumerations, and into its type library.\n",
                          {{"--header", true}, {"--tlb", true}}};

// Returns false when the temporary file cannot be opened or written, or when the rename fails.
bool write_file(const std::string& path, const void* data, std::size_t size) {
    // Written beside the target and renamed over it, so a build never sees half a file.
    const std::string temporary = path + ".tmp";
    {
        // The inner scope ends the stream's life, flushing and closing it, before the rename moves
        // the file.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size)))
            return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    qv::cli::Arguments arguments;
    if (auto answered = qv::cli::parse(argc, argv, kTool, arguments)) return *answered;
    const std::string& header = arguments.value("--header");
    const std::string& tlb = arguments.value("--tlb");
    // Exactly one input and both output paths are required; anything else is a usage error.
    if (arguments.positional.size() != 1 || header.empty() || tlb.empty())
        return qv::cli::usage_error(kTool);
    const std::string& input = arguments.positional[0];

    std::ifstream in(input, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot be read\n", input.c_str());
        return 1;
    }
    std::ostringstream text;
    // The whole file is read into one string, the form parse takes.
    text << in.rdbuf();

    qv::idl::File file;
    qv::idl::Error error;
    qv::typelib::Library library;
    // Parsing and building share one Error, and building runs only after parsing succeeded, so the
    // message printed comes from whichever stage failed first.
    if (!qv::idl::parse(text.str(), file, error) || !qv::idl::build_library(file, library, error)) {
        std::fprintf(stderr, "%s:%d: error: %s\n", input.c_str(), error.line,
                     error.message.c_str());
        return 1;
    }
    // The input's name without its directories. With no slash, find_last_of gives npos, which
    // wraps to 0 when one is added, so the whole name is kept; for idl/shapes.idl it is
    // shapes.idl.
    const std::string source = input.substr(input.find_last_of('/') + 1);
    const std::string declarations = qv::idl::write_header(file, library, source);
    const std::vector<unsigned char> bytes = qv::typelib::serialize(library);
    // The header is written before the type library, so a failure on the second still leaves the
    // new header in place; the message names both paths because it does not say which one failed.
    if (!write_file(header, declarations.data(), declarations.size()) ||
        !write_file(tlb, bytes.data(), bytes.size())) {
        std::fprintf(stderr, "quorvel-idl: cannot write %s or %s\n", header.c_str(), tlb.c_str());
        return 1;
    }
    return 0;
}
