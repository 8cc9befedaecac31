/*
 * Builds a model that maps an image's sample bytes to 8-bit sRGB. pdfImageColorModel parses the
 * space through the colour-space layer and derives the reported family, a pdfimages-style kind,
 * default Decode ranges and a convert function. For Indexed spaces it also fills a 256-entry
 * palette by running convert on every index. pdfImageColorOfSamples scales bytes into those ranges
 * before converting, and PdfColorMemo caches converted tuples.
 */
#include "pdf_graphics/image/image_color.h"

#include <algorithm>
#include <cmath>

#include "pdf_graphics/color.h"
#include "pdf_graphics/color/color_space.h"
#include "pdf_graphics/failure.h"

namespace chalkor {

namespace {

uint8_t toByte(double v) {
    // The negated test sends NaN as well as zero and negatives to 0; otherwise it rounds, so 0.5
    // gives lround(127.5) = 128.
    if (!(v > 0)) return 0;
    if (v >= 1) return 255;
    return uint8_t(std::lround(v * 255));
}

void colorToBytes(const PdfColor& c, uint8_t* rgb) {
    rgb[0] = toByte(c.r());
    rgb[1] = toByte(c.g());
    rgb[2] = toByte(c.b());
}

// The first name of an array space, or the name itself; references followed.
std::string leadingName(const PdfImageContext& ctx, const CosPtr& object, CosArrayPtr* array) {
    CosPtr cs = ctx.access.deref(object);
    if (auto name = cosNameValue(cs)) return *name;
    if (auto a = cosCast<CosArray>(cs); a && !a->empty()) {
        if (array) *array = a;
        if (auto first = cosNameValue(ctx.access.deref(a->at(0)))) return *first;
    }
    return {};
}

// pdfimages' short names of colour spaces.
std::string kindOf(const PdfImageContext& ctx, const CosPtr& object, std::string_view family) {
    CosArrayPtr array;
    std::string lead = leadingName(ctx, object, &array);
    // ICC, calibrated and Lab spaces are recognised by the leading name before the family checks;
    // anything unmatched reports as rgb.
    if (lead == "ICCBased") return "icc";
    if (lead == "CalRGB") return "calrgb";
    if (lead == "CalGray") return "calgray";
    if (lead == "Lab") return "lab";
    if (family == "Indexed") return "index";
    if (family == "Separation") return "sep";
    if (family == "DeviceN") return "devn";
    if (family == "DeviceCMYK") return "cmyk";
    if (family == "DeviceGray") return "gray";
    return "rgb";
}

}  // namespace

void pdfImageColorOfSamples(const PdfImageColorModel& model, const uint8_t* samples, uint8_t* rgb) {
    double values[32];
    const int n = std::min(model.channels, 32);
    for (int i = 0; i < n; ++i) {
        auto [lo, hi] = i < int(model.defaultDecode.size()) ? model.defaultDecode[size_t(i)]
                                                            : std::pair<double, double>{0, 1};
        // Maps the byte linearly onto the channel range: with Lab's L range 0..100, byte 255 gives
        // 100; channels past defaultDecode use 0..1.
        values[i] = lo + samples[i] / 255.0 * (hi - lo);
    }
    if (model.convert) model.convert(values, rgb);
}

namespace {

PdfImageColorModelPtr imageColorModel(const PdfImageContext& context, const CosPtr& colorSpace,
                                      PdfRenderingIntent intent) {
    PdfColorSpacePtr cs = PdfColorSpace::parse(context.access, colorSpace, context.resources,
                                               context.colorCache.get(), context.colorContext);
    // A parse failure, or a channel count outside 1..32, gives nullptr, which keeps channels
    // within the 32-value buffer of pdfImageColorOfSamples.
    if (!cs || cs->channels() <= 0 || cs->channels() > 32) return nullptr;
    auto m = std::make_shared<PdfImageColorModel>();
    const std::string_view family = cs->family();
    m->channels = cs->channels();
    m->kind = kindOf(context, colorSpace, family);
    if (family == "ICCBased") {
        // An ICC space reports the device family of its channel count: 1 gray, 4 CMYK, any other
        // RGB.
        m->family = m->channels == 1 ? "DeviceGray" : m->channels == 4 ? "DeviceCMYK" : "DeviceRGB";
    } else if (family == "CalRGB") {
        m->family = "DeviceRGB";
    } else if (family == "CalGray") {
        m->family = "DeviceGray";
    } else {
        m->family = std::string(family);
    }
    m->defaultDecode.assign(size_t(m->channels), {0.0, 1.0});
    if (family == "Lab") {
        // Lab values are L 0..100 and a, b over the space's Range.
        std::array<double, 4> range{-100, 100, -100, 100};
        CosArrayPtr array;
        leadingName(context, colorSpace, &array);
        // Range comes from the dictionary after the name; with fewer than four numbers the
        // -100..100 defaults stay.
        if (array && array->size() > 1)
            if (auto dict = context.access.dictionaryOf(array->at(1)))
                if (auto r = context.access.numbers(dict, "Range"); r && r->size() >= 4)
                    range = {(*r)[0], (*r)[1], (*r)[2], (*r)[3]};
        m->defaultDecode = {{0, 100}, {range[0], range[1]}, {range[2], range[3]}};
    }
    m->plainRgb = family == "DeviceRGB";
    m->plainGray = family == "DeviceGray" &&
                   !(context.colorContext && context.colorContext->hasOutputIntent());
    const int n = m->channels;
    m->convert = [cs, intent, n](const double* values, uint8_t* rgb) {
        colorToBytes(cs->toSrgbIntent(std::span<const double>(values, size_t(n)), intent), rgb);
    };
    if (family == "Indexed") {
        // The space clamps indexes to its highest entry; the table covers every byte.
        m->indexed = true;
        m->hival = 255;
        // One channel over 0..255 makes sample byte i the index i.
        m->defaultDecode = {{0.0, 255.0}};
        m->palette.resize(256 * 3);
        for (int i = 0; i < 256; ++i) {
            double index = i;
            m->convert(&index, &m->palette[size_t(i) * 3]);
        }
    }
    return m;
}

}  // namespace

PdfImageColorModelPtr pdfImageColorModel(const PdfImageContext& context, const CosPtr& colorSpace,
                                         PdfRenderingIntent intent) {
    PdfImageColorModelPtr model;
    // If reading fails, the reason is reported against the colour space and the model stays
    // nullptr.
    pdfReadOrReport([&] { model = imageColorModel(context, colorSpace, intent); },
                    [&](const std::string& why) {
                        context.access.problem(colorSpace, "image colour space: " + why);
                    });
    return model;
}

PdfColorMemo::PdfColorMemo(int tupleBytes, uint64_t pixelCount)
    : tupleBytes_(std::clamp(tupleBytes, 1, 8)), slots_(256) {
    while (slots_ < pixelCount && slots_ < 16384) slots_ *= 2;
    bytes_.assign(slots_ * size_t(tupleBytes_), 0);
    // -1 marks an empty slot; packed RGB is never negative.
    values_.assign(slots_, -1);
}

}  // namespace chalkor
