#pragma once
// PDF colour spaces and their conversion to sRGB: the device spaces (through the document's
// colour context), CalGray, CalRGB, Lab, ICCBased, Indexed, Separation, DeviceN and Pattern.
// Parsing never throws: broken spaces fall back to a device space, and spaces that refer back
// to themselves (by name, base or alternate) are broken.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "pdf_cos/object.h"
#include "pdf_graphics/color.h"
#include "pdf_graphics/color/color_context.h"
#include "pdf_graphics/color/colorants.h"
#include "pdf_graphics/color/function.h"
#include "pdf_graphics/color/icc_profile.h"
#include "pdf_graphics/color/object_access.h"
#include "pdf_graphics/rendering_intent.h"

namespace chalkor {

class PdfColorSpace;
using PdfColorSpacePtr = std::shared_ptr<const PdfColorSpace>;

// Per-document memory of parsed arrays, ICC profiles (per stream) and functions. Keys are held.
class PdfColorSpaceCache {
public:
    PdfFunctionCache functions;
    std::unordered_map<const CosObject*, std::pair<CosPtr, IccProfilePtr>> profiles;
    std::unordered_map<const CosObject*, std::pair<CosPtr, PdfColorSpacePtr>> arrays;
};

class PdfColorSpace {
public:
    virtual ~PdfColorSpace() = default;

    // `object` is a name or an array (or a reference to one); names other than the device and
    // Pattern names are looked up in the resources' ColorSpace dictionary. Never fails: see the
    // fallbacks in the implementation. `context` defaults to a plain one.
    static PdfColorSpacePtr parse(const PdfObjectAccess& access, const CosPtr& object,
                                  const CosDictPtr& resources = nullptr,
                                  PdfColorSpaceCache* cache = nullptr,
                                  PdfColorContextPtr context = nullptr);

    static PdfColorSpacePtr deviceGray(PdfColorContextPtr context = nullptr);
    static PdfColorSpacePtr deviceRgb();
    static PdfColorSpacePtr deviceCmyk(PdfColorContextPtr context = nullptr);
    static PdfColorSpacePtr pattern();

    virtual std::string_view family() const = 0;
    virtual int channels() const = 0;

    PdfColor toSrgb(std::span<const double> values) const {
        return toSrgbIntent(values, PdfRenderingIntent::perceptual);
    }
    // Values beyond channels() are ignored, missing or non-finite ones read 0.
    PdfColor toSrgbIntent(std::span<const double> values, PdfRenderingIntent intent) const;
    // Samples 0..255, divided by 255 first.
    PdfColor toSrgbFromSamples(std::span<const uint8_t> samples) const {
        return toSrgbFromSamplesIntent(samples, PdfRenderingIntent::perceptual);
    }
    virtual PdfColor toSrgbFromSamplesIntent(std::span<const uint8_t> samples,
                                             PdfRenderingIntent intent) const;
    // Inks laid down (DeviceCMYK, DeviceGray, Separation, DeviceN); nullopt when unknown.
    virtual std::optional<PdfInkColorants> inkColorants(std::span<const double> values) const;

protected:
    // `values` holds exactly channels() finite numbers.
    virtual PdfColor convert(const double* values, PdfRenderingIntent intent) const = 0;
};

}  // namespace chalkor
