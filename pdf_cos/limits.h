#pragma once
// Every cap on outside input lives here, with the reason for its value. Files are hostile:
// these keep a crafted file from exhausting the stack, memory or time.

#include <cstddef>
#include <cstdint>

namespace chalkor::limits {

// Nesting of arrays and dictionaries in one object. Real files stay far below; the cap keeps
// the recursive parser, printer and graph walks off the end of the stack.
inline constexpr int kMaxObjectDepth = 256;

// Hops when following a chain of references.
inline constexpr int kMaxReferenceHops = 1000;

// Decoded size of one stream after the whole filter chain (a decompression bomb stops here).
inline constexpr size_t kMaxDecodedStreamBytes = size_t(1) << 30;  // 1 GiB

// Predictor parameters: bounded so that row buffers stay small.
inline constexpr int64_t kMaxPredictorColors = 32;
inline constexpr int64_t kMaxPredictorColumns = 1 << 24;

// CCITT fax images: Columns x Rows, checked before any allocation.
inline constexpr int64_t kMaxCcittColumns = 1 << 20;
inline constexpr int64_t kMaxCcittPixels = int64_t(1) << 30;

// Pixels of one decoded image (full, mask or up-sampled mask), checked before allocating.
inline constexpr int64_t kMaxImagePixels = int64_t(1) << 28;  // 268 M pixels, ~1 GiB RGBA

// JPEG decoding: scans of one progressive file (thousands of tiny scans cost time out of all
// proportion) and the decoder's working memory (coefficient buffers of progressive files).
inline constexpr int kMaxJpegScans = 1000;
inline constexpr size_t kMaxJpegMemoryBytes = size_t(1) << 30;  // 1 GiB

}  // namespace chalkor::limits
