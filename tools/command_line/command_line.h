// The command line of Quorvel's tools, read the way command-line tools read
// theirs: options may stand anywhere among the arguments, "--" ends them,
// --help prints the usage on standard output and --version the version, both
// with status 0, and a wrong call prints the usage on standard error with
// status 2.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::cli {

struct Option {
    std::string_view name;  // "-u", "--json", "--registry"
    bool takes_value = false;
};

struct Tool {
    std::string_view name;
    std::string_view usage;  // the whole text, ending in a newline
    std::initializer_list<Option> options;
};

class Arguments {
  public:
    std::vector<std::string> positional;

    bool has(std::string_view option) const { return given_.count(std::string(option)) != 0; }
    // The value of an option that takes one; empty when it was not given.
    const std::string& value(std::string_view option) const;

  private:
    friend std::optional<int> parse(int, char**, const Tool&, Arguments&);
    std::map<std::string, std::string> given_;
};

// Reads argv into `arguments`. Returns the status to exit with when the call
// is answered here (help, version, a wrong option), else nothing.
std::optional<int> parse(int argc, char** argv, const Tool& tool, Arguments& arguments);

// Prints the usage on standard error; returns the status of a wrong call.
int usage_error(const Tool& tool);

}  // namespace qv::cli
