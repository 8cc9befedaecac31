#pragma once
// CalGray, CalRGB and Lab: CIE-based colours converted to sRGB by fixed formulas (Bradford
// adaptation through the equal-energy white, the sRGB matrix and transfer).

#include <array>
#include <optional>
#include <span>

#include "pdf_graphics/color.h"
#include "pdf_graphics/color/icc_profile.h"
#include "pdf_graphics/color/object_access.h"

namespace chalkor {

class PdfCalibratedColorSpace {
public:
    enum class Kind : uint8_t { calGray, calRgb, lab };

    // The family dictionary; nullopt when WhitePoint is not 3 numbers with X >= 0 and Z >= 0.
    static std::optional<PdfCalibratedColorSpace> parse(const PdfObjectAccess& access, Kind kind,
                                                        const CosPtr& dictionary);

    Kind kind() const { return kind_; }
    int channels() const { return kind_ == Kind::calGray ? 1 : 3; }
    PdfColor toSrgb(std::span<const double> values) const;
    // XYZ relative to D50, for soft-proofing against an output intent.
    PdfXyz toPcs(std::span<const double> values) const;

    const std::array<double, 3>& whitePoint() const { return white_; }
    const std::array<double, 3>& blackPoint() const { return black_; }
    const std::array<double, 3>& gamma() const { return gamma_; }
    const std::array<double, 9>& matrix() const { return matrix_; }
    const std::array<double, 4>& range() const { return range_; }

private:
    PdfXyz xyz(std::span<const double> values) const;  // in the space's own white

    Kind kind_ = Kind::calGray;
    std::array<double, 3> white_{1, 1, 1};
    std::array<double, 3> black_{0, 0, 0};
    std::array<double, 3> gamma_{1, 1, 1};
    std::array<double, 9> matrix_{1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::array<double, 4> range_{-100, 100, -100, 100};
};

}  // namespace chalkor
