#pragma once
// Atomic replacement of a file: the bytes go to a fresh temporary file beside the target, reach
// the disk, and then take the target's place in one step. A reader of the target always finds
// either its old or its new complete content, and a failure leaves no temporary file behind.

#include <cstdint>
#include <filesystem>
#include <span>

#include "application/file_system.h"

namespace chalkor {

// target + ".chalkor-" + microseconds since 1970 + "-" + serial + ".tmp".
std::filesystem::path atomicTemporaryPath(const std::filesystem::path& target, int64_t micros,
                                          uint64_t serial);

// Replaces `target` (made absolute) with `bytes`. Throws DocumentFileError; the target is then
// unchanged and the temporary file is gone.
void atomicReplaceFile(FileSystem& fs, const std::filesystem::path& target,
                       std::span<const uint8_t> bytes, uint64_t serial);

}  // namespace chalkor
