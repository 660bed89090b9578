/*
 * Turns argv into an Arguments value in one pass. Arguments that do not look like options go to
 * `positional`, and known options go into the `given_` map keyed by their name, with an empty
 * string for options that take no value. --help, --version and any wrong option end the pass early
 * and hand back the status the tool should exit with. Otherwise the caller gets nothing back and
 * reads the result through has and value. Options are found by a linear search of the tool's own
 * list.
 */
#include "command_line.h"

#include <cstdio>

namespace qv::cli {

namespace {

const Option* find_option(const Tool& tool, std::string_view name) {
    for (const Option& option : tool.options)
        if (option.name == name) return &option;
    return nullptr;
}

void print(std::FILE* to, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), to);
}

}  // namespace

const std::string& Arguments::value(std::string_view option) const {
    // A static empty string, so the returned reference stays valid when the option was not given.
    static const std::string none;
    const auto at = given_.find(std::string(option));
    return at == given_.end() ? none : at->second;
}

int usage_error(const Tool& tool) {
    print(stderr, tool.usage);
    return 2;
}

std::optional<int> parse(int argc, char** argv, const Tool& tool, Arguments& arguments) {
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A lone "-" is positional, as is anything not starting with '-' and everything after
        // "--".
        if (options_ended || arg.size() < 2 || arg.front() != '-') {
            arguments.positional.emplace_back(arg);
        } else if (arg == "--") {
            options_ended = true;
        } else if (arg == "--help" || arg == "-h") {
            print(stdout, tool.usage);
            return 0;
        } else if (arg == "--version") {
            std::printf("%.*s %s\n", static_cast<int>(tool.name.size()), tool.name.data(),
                        QV_VERSION);
            return 0;
        } else {
            // --name=value and --name value alike.
            const auto equals = arg.find('=');
            // Without '=' the name is the whole argument, since substr up to npos takes it all;
            // "--registry=x.db" gives name "--registry" and value "x.db".
            const std::string_view name = arg.substr(0, equals);
            const Option* option = find_option(tool, name);
            // A flag that takes no value but is given one, such as "--force=yes", is reported as
            // an unknown option, and the whole argument is quoted.
            if (!option || (!option->takes_value && equals != std::string_view::npos)) {
                std::fprintf(stderr, "%.*s: unknown option %.*s\n",
                             static_cast<int>(tool.name.size()), tool.name.data(),
                             static_cast<int>(arg.size()), arg.data());
                return usage_error(tool);
            }
            std::string value;
            if (option->takes_value) {
                if (equals != std::string_view::npos) {
                    value = arg.substr(equals + 1);
                } else if (i + 1 < argc) {
                    // The next argument is consumed as the value even when it starts with '-'.
                    value = argv[++i];
                } else {
                    std::fprintf(stderr, "%.*s: %.*s needs a value\n",
                                 static_cast<int>(tool.name.size()), tool.name.data(),
                                 static_cast<int>(name.size()), name.data());
                    return usage_error(tool);
                }
            }
            // A repeated option keeps the value from its last occurrence.
            arguments.given_[std::string(name)] = std::move(value);
        }
    }
    return std::nullopt;
}

}  // namespace qv::cli
