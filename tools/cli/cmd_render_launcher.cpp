// chalkor-cli render|print ...: runs chalkor-cli-render from the directory of this executable
// with the same command line (see render_command.h).
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/cli/cli.h"
#include "tools/cli/render_command.h"

namespace chalkor::cli {

namespace {

int handOver(const char* command, const Args& args) {
    // Next to this very executable, never found through PATH or the environment.
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail(std::string(command) + ": cannot find this program's directory");
    const std::string program = (self.parent_path() / kRenderExecutable).string();
    if (::access(program.c_str(), X_OK) != 0)
        return fail(std::string(command) + " is not part of this build (" + program +
                    " is missing)");
    std::vector<std::string> words{program, command};
    words.insert(words.end(), args.raw.begin(), args.raw.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    return fail(std::string(command) + ": cannot start " + program + ": " + std::strerror(errno));
}

const bool registered =
    registerCommand({"render", kRenderUsage, renderValueOptions(),
                     [](const Args& args) { return handOver("render", args); }}) &&
    registerCommand({"print", kPrintUsage, printValueOptions(),
                     [](const Args& args) { return handOver("print", args); }});

}  // namespace

}  // namespace chalkor::cli
