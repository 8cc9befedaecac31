#pragma once
// ICC profiles: a reader for GRAY, RGB and CMYK profiles (matrix/TRC and lut8, lut16 and
// lutAtoB tables, versions 2 and 4) and the transforms device -> PCS (XYZ, D50) -> sRGB and,
// where the profile has one, PCS -> device. Every table size is checked against its tag before
// anything is allocated; any error or unsupported input gives no profile.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "pdf_graphics/color.h"
#include "pdf_graphics/rendering_intent.h"

namespace chalkor {

using PdfXyz = std::array<double, 3>;

class IccTransform;

class IccProfile {
public:
    enum class DataSpace : uint8_t { gray, rgb, cmyk };

    // None for malformed or unsupported data (tables are capped before allocating); running out
    // of memory propagates.
    static std::shared_ptr<const IccProfile> parse(std::span<const uint8_t> bytes);
    ~IccProfile();

    DataSpace dataSpace() const { return space_; }
    int channels() const {
        return space_ == DataSpace::gray ? 1 : space_ == DataSpace::rgb ? 3 : 4;
    }
    bool isLutBased() const { return lutBased_; }
    bool hasReverse() const;
    // The profile renders like sRGB (within one 8-bit step), so its values can be used as they are.
    bool isSrgbEquivalent() const { return srgbEquivalent_; }

    // Device values (0..1; missing ones 0) -> PCS XYZ relative to D50.
    PdfXyz toPcs(std::span<const double> values,
                 PdfRenderingIntent intent = PdfRenderingIntent::perceptual) const;
    // PCS XYZ -> device values through the profile's reverse table; empty without one.
    std::vector<double> fromPcs(const PdfXyz& xyz,
                                PdfRenderingIntent intent = PdfRenderingIntent::perceptual) const;
    PdfColor toSrgb(std::span<const double> values,
                    PdfRenderingIntent intent = PdfRenderingIntent::perceptual) const;
    // Samples 0..255 (channels() of them); matrix RGB profiles take an 8-bit table path.
    PdfColor toSrgbFromSamples(std::span<const uint8_t> samples,
                               PdfRenderingIntent intent = PdfRenderingIntent::perceptual) const;

    // PCS of the device black (all 0, all 1 for CMYK) under relative colorimetric.
    const PdfXyz& sourceBlackPoint() const { return sourceBlack_; }
    // PCS of the device value the reverse table gives for PCS black; the source black point
    // when there is no reverse table.
    const PdfXyz& destinationBlackPoint() const { return destinationBlack_; }

    // PCS (XYZ, D50) -> sRGB with the Bradford-adapted matrix and the sRGB transfer.
    static PdfColor pcsToSrgb(const PdfXyz& xyz);
    static double srgbEncode(double linear);
    static PdfXyz labToXyz(double l, double a, double b);  // D50 white
    static std::array<double, 3> xyzToLab(const PdfXyz& xyz);

private:
    IccProfile() = default;
    DataSpace space_ = DataSpace::rgb;
    bool lutBased_ = false;
    bool srgbEquivalent_ = false;
    std::unique_ptr<IccTransform> transform_;
    PdfXyz sourceBlack_{};
    PdfXyz destinationBlack_{};
    // 8-bit path of matrix RGB profiles that are not sRGB-equivalent.
    struct FastPath {
        std::array<std::array<float, 256>, 3> linear;
        std::array<double, 9> matrix;  // colorants then D50 -> linear sRGB
        std::array<double, 4096> encode;
    };
    std::unique_ptr<FastPath> fast_;
    friend class IccReader;
};

using IccProfilePtr = std::shared_ptr<const IccProfile>;

}  // namespace chalkor
