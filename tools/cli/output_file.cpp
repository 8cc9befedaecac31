/*
 * Keeps a command's output off its input and replaces an output file only once the new bytes are
 * complete: they go to a temporary file beside the target, named from a clock count and the
 * process id, are flushed and synced, and are then renamed over the target.
 */
#include "tools/cli/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace chalkor::cli {

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    // Only when both paths exist does the device and inode comparison decide; otherwise the weakly
    // canonical paths are compared, and an error from either gives false.
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    std::error_code ea, eb;
    auto ca = std::filesystem::weakly_canonical(a, ea);
    auto cb = std::filesystem::weakly_canonical(b, eb);
    return !ea && !eb && ca == cb;
}

void writeOutputFile(const std::string& path, const Bytes& data) {
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::string temp =
        path + ".chalkor-" + std::to_string(stamp) + "-" + std::to_string(::getpid()) + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "wb");
    bool ok = f != nullptr;
    if (ok && !data.empty()) ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    if (f) ok = (std::fflush(f) == 0) && ok && ::fsync(::fileno(f)) == 0;
    if (f) ok = (std::fclose(f) == 0) && ok;
    // The rename runs only if the write, fflush, fsync and fclose all succeeded; on any failure
    // the temporary is removed and the file at path is left as it was.
    if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        std::remove(temp.c_str());
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace chalkor::cli
