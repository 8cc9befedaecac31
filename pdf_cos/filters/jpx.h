#pragma once
// JPEG 2000 (JPXDecode) through OpenJPEG: JP2 files or bare codestreams to 8-bit interleaved
// samples, optionally at a reduced resolution, with the colour information the file carries.
// Sizes are checked against the caps of limits.h before the library allocates anything.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pdf_cos/limits.h"

namespace chalkor {

// The colour space the file declares (JP2 colr box), after the decoder's own conversions:
// sYCC and e-YCC data comes out as srgb.
enum class JpxColorSpace : uint8_t { unspecified, gray, srgb, cmyk, lab, unknown };

// What the codestream's SIZ marker says, read without the library.
struct JpxHeader {
    int64_t width = 0;   // Xsiz - XOsiz
    int64_t height = 0;  // Ysiz - YOsiz
    int components = 0;
    int64_t tiles = 0;
    std::vector<int> depths;  // bits per component (1..38 as coded)
    bool subsampled = false;  // some component has XRsiz or YRsiz above 1
};

struct JpxDecodeOptions {
    // Drops this many of the highest resolution levels (at most as many as every component
    // has); the image shrinks by 2^levels in each direction.
    int reduceLevels = 0;
    // For an /Indexed image: samples stay unscaled palette indexes (depth at most 8) and the
    // file's own palette and channel definitions are not applied.
    bool rawIndexes = false;
    // Caps on the decoded resolution; the defaults are the image layer's.
    int64_t maxPixels = limits::kMaxImagePixels;
    uint64_t maxWorkingBytes = limits::kMaxJpxWorkingBytes;
};

struct JpxImage {
    int width = 0;
    int height = 0;
    int components = 0;
    // width x height x components bytes, components interleaved, rows from the top.
    std::vector<uint8_t> samples;
    JpxColorSpace colorSpace = JpxColorSpace::unspecified;
    // The ICC profile of the colr box (empty when there is none).
    std::vector<uint8_t> iccProfile;
    // Index of the first component the file marks as opacity, or -1.
    int alphaComponent = -1;
    // Bits per sample of the first component as coded (before scaling to 8).
    int depth = 8;
    // Resolution levels actually dropped.
    int reducedLevels = 0;
};

// The SIZ marker of a bare codestream (starting FF 4F) or of the jp2c box of a JP2 file; none
// when it cannot be found or is malformed (why receives the reason).
std::optional<JpxHeader> jpxReadHeader(std::span<const uint8_t> data, std::string* why = nullptr);

class JpxDecoder {
public:
    // None when the data cannot be decoded or exceeds the caps; problems() tells why.
    std::optional<JpxImage> decode(std::span<const uint8_t> data,
                                   const JpxDecodeOptions& options = {});

    // Reasons from the last decode: refusals and the library's errors and warnings (the first
    // limits::kMaxJpxProblems of them).
    const std::vector<std::string>& problems() const { return problems_; }

private:
    void note(std::string message);
    std::vector<std::string> problems_;
};

}  // namespace chalkor
