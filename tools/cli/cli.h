#pragma once
// chalkor-cli plumbing: subcommands and `info` sections register themselves from their own
// files, so that each subcommand lives in one file.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace chalkor::cli {

// Parsed command line of one subcommand: positional arguments and options.
// "--name value" / "-o value" are options with values when listed in valueOptions; other
// "--flag" arguments are flags.
struct Args {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;  // "--password" -> "secret"
    std::vector<std::string> flags;              // "--json"
    std::vector<std::string> raw;                // every argument after the command, in order
    bool has(const std::string& flag) const;
    std::optional<std::string> option(const std::string& name) const;
};

struct Command {
    std::string name;
    std::string usage;                      // one line, shown by --help
    std::vector<std::string> valueOptions;  // options that take a value, e.g. {"--password", "-o"}
    std::function<int(const Args&)> run;    // exit code
};

// Registers at static-initialisation time: `static const bool reg = registerCommand({...});`
bool registerCommand(Command command);

// Lines and JSON members that `info` prints, contributed by several files in order of `order`.
struct InfoContext;
struct InfoSection {
    int order;
    std::function<void(InfoContext&)> run;
};
bool registerInfoSection(InfoSection section);

// Errors go to standard error with exit code 1.
int fail(const std::string& message);

}  // namespace chalkor::cli
