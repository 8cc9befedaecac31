#pragma once
// The render and print commands draw through Qt, so they live in an executable of its own next to
// chalkor-cli (chalkor-cli-render), and chalkor-cli hands the command line over to it: the
// other commands start without loading Qt and the libraries behind it. A command that needs
// Qt is added the same way: its file in tools/cli_render/, a launcher entry here.

#include <string>
#include <vector>

namespace chalkor::cli {

inline constexpr const char* kRenderExecutable = "chalkor-cli-render";
inline const char* const kRenderUsage =
    "render FILE [-f N] [-l M] [-r DPI | --scale-to PX] [--no-annotations] [-o PREFIX] [-j N] "
    "[--password P] [--bundled-fonts]   pages to PNG files PREFIX-N.png";
inline const std::vector<std::string>& renderValueOptions() {
    static const std::vector<std::string> options{"-f", "-l", "-r",        "--scale-to",
                                                  "-o", "-j", "--password"};
    return options;
}

inline const char* const kPrintUsage =
    "print FILE -o OUT.pdf [-r DPI] [-f N] [-l M] [--password P]   the print snapshot: an "
    "image-only PDF, one JPEG per page";
inline const std::vector<std::string>& printValueOptions() {
    static const std::vector<std::string> options{"-o", "-r", "-f", "-l", "--password"};
    return options;
}

}  // namespace chalkor::cli
