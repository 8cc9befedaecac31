// chalkor-cli: headless access to the PDF engine.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "tools/cli/cli.h"

namespace chalkor::cli {

namespace {
// A function-local static, so registrations made from other files' static initializers find the
// map already built; std::map keeps the commands sorted by name.
std::map<std::string, Command>& commands() {
    static std::map<std::string, Command> map;
    return map;
}

void printHelp() {
    std::printf(
        "chalkor-cli %s - headless tools of the Chalkor PDF engine\n\n"
        "usage: chalkor-cli COMMAND [options] FILE ...\n\n",
        CHALKOR_VERSION);
    // Usage lines come out in command-name order.
    for (const auto& [name, command] : commands()) std::printf("  %s\n", command.usage.c_str());
    std::printf(
        "\n  --help     this text\n  --version  the version\n\n"
        "Errors are written to standard error with exit code 1.\n");
}
}  // namespace

bool Args::has(const std::string& flag) const {
    for (const auto& f : flags)
        if (f == flag) return true;
    return false;
}

std::optional<std::string> Args::option(const std::string& name) const {
    auto it = options.find(name);
    if (it == options.end()) return std::nullopt;
    return it->second;
}

bool registerCommand(Command command) {
    std::string name = command.name;
    // A second command with the same name replaces the first.
    commands()[name] = std::move(command);
    return true;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "chalkor-cli: %s\n", message.c_str());
    return 1;
}

}  // namespace chalkor::cli

int main(int argc, char** argv) {
    using namespace chalkor::cli;
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        printHelp();
        // Running with no arguments prints help and exits 1; asking for help exits 0.
        return argc < 2 ? 1 : 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("chalkor-cli %s\n", CHALKOR_VERSION);
        return 0;
    }
    auto it = commands().find(argv[1]);
    if (it == commands().end())
        return fail(std::string("unknown command \"") + argv[1] + "\" (see --help)");
    const Command& command = it->second;
    Args args;
    // raw keeps every argument as given, before classification.
    for (int i = 2; i < argc; ++i) args.raw.push_back(argv[i]);
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        bool takesValue = false;
        // A value option takes the next argument even if it starts with a dash, as in "--password
        // -x".
        for (const auto& v : command.valueOptions) takesValue = takesValue || v == a;
        if (takesValue) {
            if (i + 1 >= argc) return fail("option " + a + " needs a value");
            args.options[a] = argv[++i];
        } else if (a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9')) {
            args.flags.push_back(a);
        } else {
            args.positional.push_back(a);
        }
    }
    try {
        return command.run(args);
    } catch (const std::bad_alloc&) {
        return fail("out of memory (the work asked for needs more than this process may use)");
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
