#pragma once
// Caps of the application shell, each with the reason for its size.

#include <cstddef>

namespace chalkor {

// An opened PDF is held in memory whole, beside the revisions made from it.
inline constexpr size_t kMaxOpenedFileBytes = size_t(2) << 30;  // 2 GiB

// Dated working copies tried for one first save before giving up: past this many the folder is
// full of copies of one day, or something other than a collision keeps the names taken.
inline constexpr int kMaxWorkingCopyCandidates = 10000;

// Top-level form fields looked at for a signature value before a page command asks "Modify
// signed PDF?": the /SigFlags entry is the main signal, and real forms have far fewer fields.
inline constexpr size_t kMaxSignatureFieldsScanned = 10000;

}  // namespace chalkor
