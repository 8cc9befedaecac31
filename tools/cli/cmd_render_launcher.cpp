// chalkor-cli render ...: runs chalkor-cli-render from the directory of this executable with
// the same arguments (see render_command.h).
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

int runRenderLauncher(const Args& args) {
    // Next to this very executable, never found through PATH or the environment.
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail("render: cannot find this program's directory");
    const std::string program = (self.parent_path() / kRenderExecutable).string();
    if (::access(program.c_str(), X_OK) != 0)
        return fail("render is not part of this build (" + program + " is missing)");
    std::vector<std::string> words{program, "render"};
    words.insert(words.end(), args.raw.begin(), args.raw.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    return fail("render: cannot start " + program + ": " + std::strerror(errno));
}

const bool registered =
    registerCommand({"render", kRenderUsage, renderValueOptions(), runRenderLauncher});

}  // namespace

}  // namespace chalkor::cli
