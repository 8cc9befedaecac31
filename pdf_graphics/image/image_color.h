#pragma once
// The colour model of an image: how its sample values become 8-bit sRGB.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pdf_graphics/image/image_context.h"
#include "pdf_graphics/rendering_intent.h"

namespace chalkor {

class PdfImageColorModel {
public:
    // pdfImageColorFamily of the space: DeviceGray, DeviceRGB, DeviceCMYK, Indexed, Separation,
    // DeviceN, or the space's own name (Lab, Pattern, ...).
    std::string family;
    // Colour-space name as pdfimages reports it (gray, rgb, cmyk, index, sep, devn, lab, icc,
    // calgray, calrgb).
    std::string kind;
    int channels = 1;
    // Value range of each channel when the image has no Decode array.
    std::vector<std::pair<double, double>> defaultDecode;
    // The space is plain device RGB or grey: samples are the sRGB bytes themselves.
    bool plainRgb = false;
    bool plainGray = false;
    // Channel values (after the Decode mapping) to sRGB bytes; only for non-indexed spaces.
    std::function<void(const double* values, uint8_t* rgb)> convert;
    // Indexed: the colour of every index 0..255 as RGB triples (indexes past the highest entry
    // take the highest entry, as the space clamps them).
    bool indexed = false;
    int hival = 0;
    std::vector<uint8_t> palette;
};
using PdfImageColorModelPtr = std::shared_ptr<const PdfImageColorModel>;

// Conversion goes through the colour-space layer for every family (Lab and other spaces
// included). nullptr for a Pattern space; broken spaces fall back as colour-space parsing does.
PdfImageColorModelPtr pdfImageColorModel(
    const PdfImageContext& context, const CosPtr& colorSpace,
    PdfRenderingIntent intent = PdfRenderingIntent::relativeColorimetric);

// Converts one colour given as sample bytes (one per channel, 0..255 over the channel's range)
// through the model; rgb receives three bytes.
void pdfImageColorOfSamples(const PdfImageColorModel& model, const uint8_t* samples, uint8_t* rgb);

// Direct-mapped memo of sample tuples (1..8 bytes) to packed RGB, sized for a pixel count.
class PdfColorMemo {
public:
    PdfColorMemo(int tupleBytes, uint64_t pixelCount);
    // Packed 0xRRGGBB for the tuple, computing it with convert on a miss.
    template <class F>
    uint32_t lookup(const uint8_t* tuple, F&& convert) {
        uint64_t h = 0;
        for (int i = 0; i < tupleBytes_; ++i) h += uint64_t(tuple[i]) * kFactors[i];
        const size_t slot = size_t(h & (slots_ - 1));
        uint8_t* stored = bytes_.data() + slot * tupleBytes_;
        if (values_[slot] >= 0 && std::equal(tuple, tuple + tupleBytes_, stored))
            return uint32_t(values_[slot]);
        uint32_t rgb = convert(tuple);
        std::copy(tuple, tuple + tupleBytes_, stored);
        values_[slot] = int32_t(rgb);
        return rgb;
    }

private:
    static constexpr uint64_t kFactors[8] = {7, 31, 127, 8191, 131071, 524287, 2097143, 8388593};
    int tupleBytes_;
    size_t slots_;
    std::vector<uint8_t> bytes_;
    std::vector<int32_t> values_;
};

}  // namespace chalkor
