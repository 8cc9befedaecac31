#include "application/atomic_file.h"

#include <chrono>

namespace chalkor {

std::filesystem::path atomicTemporaryPath(const std::filesystem::path& target, int64_t micros,
                                          uint64_t serial) {
    std::filesystem::path temporary = target;
    temporary += ".chalkor-" + std::to_string(micros) + "-" + std::to_string(serial) + ".tmp";
    return temporary;
}

void atomicReplaceFile(FileSystem& fs, const std::filesystem::path& target,
                       std::span<const uint8_t> bytes, uint64_t serial) {
    const std::filesystem::path absolute = std::filesystem::absolute(target);
    const int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    const std::filesystem::path temporary = atomicTemporaryPath(absolute, micros, serial);
    // Whatever happens below, no temporary file of ours outlives this call. A file that was
    // already there under the name is not ours and stays.
    struct Cleanup {
        FileSystem& fs;
        const std::filesystem::path& path;
        bool created = false;
        ~Cleanup() {
            if (created) fs.remove(path);
        }
    } cleanup{fs, temporary};
    try {
        auto file = fs.createNew(temporary);
        cleanup.created = true;
        file->write(bytes);
        file->sync();
        file->close();
    } catch (const DocumentFileError& e) {
        // The user chose the target; the temporary name would only confuse.
        throw DocumentFileError(e.what(), absolute, e.osError());
    }
    fs.replace(temporary, absolute);
}

}  // namespace chalkor
