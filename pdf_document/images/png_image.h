#pragma once
// A small PNG reader for embedding pictures: every colour type, bit depths 1 to 16, Adam7
// interlacing, transparency (alpha channels and tRNS) and an embedded ICC profile. Errors are
// std::invalid_argument with a short English message; nothing is returned partially.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace chalkor {

struct PngImage {
    int width = 0;
    int height = 0;
    int components = 0;           // 1 grey, 3 RGB
    int bitsPerComponent = 8;     // 8, or 16 for 16-bit files (samples big-endian)
    std::vector<uint8_t> pixels;  // `components` samples per pixel, rows from the top
    // One opacity per pixel at bitsPerComponent; none when every pixel is opaque by
    // construction (no alpha channel, no tRNS, or a palette whose tRNS is all opaque).
    std::optional<std::vector<uint8_t>> alpha;
    // The inflated iCCP profile when it matches the colour components.
    std::optional<std::vector<uint8_t>> iccProfile;

    // More than eight bytes starting 0x89 "PNG".
    static bool isPng(std::span<const uint8_t> bytes);
    static PngImage decode(std::span<const uint8_t> bytes);
};

}  // namespace chalkor
