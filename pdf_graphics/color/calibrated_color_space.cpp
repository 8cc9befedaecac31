/*
 * Converts CalGray, CalRGB and Lab values to sRGB or to D50 XYZ. parse reads the family dictionary
 * into white, black, gamma, matrix and range fields, and falls back to the class defaults for
 * optional entries that are absent or malformed. xyz turns component values into XYZ relative to
 * the space's own white. toSrgb then adapts to the equal-energy white, applies CalRGB black-point
 * scaling, adapts to D65 and encodes through the sRGB matrix and transfer. toPcs only adapts to
 * D50. CalGray skips that path in toSrgb and maps Y straight to a grey.
 */
#include "pdf_graphics/color/calibrated_color_space.h"

#include <cmath>

namespace chalkor {

namespace {

constexpr double kBradford[9] = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135,
                                 0.0367, 0.0389, -0.0685, 1.0296};
constexpr double kBradfordInverse[9] = {0.9869929, -0.1470543, 0.1599627, 0.4323053, 0.5183603,
                                        0.0492912, -0.0085287, 0.0400428, 0.9684867};
constexpr double kD65[3] = {0.95047, 1, 1.08883};
constexpr double kD50[3] = {0.9642, 1, 0.8249};
constexpr double kXyzToSrgb[9] = {3.2404542, -1.5371385, -0.4985314, -0.969266, 1.8760108,
                                  0.041556,  0.0556434,  -0.2040259, 1.0572252};

double clampTo(double x, double lo, double hi) {
    // The comparison is written negated so that a NaN, which fails every comparison, becomes lo.
    if (!(x >= lo)) return lo;  // NaN too
    return x > hi ? hi : x;
}

// m is a row-major 3×3 matrix, and the result is m·v.
std::array<double, 3> multiply(const double* m, const std::array<double, 3>& v) {
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

// Bradford adaptation from white `from` to white `to` (both XYZ): cone responses scaled by
// the ratio of the two whites' cone responses. (Scaling by the whites' XYZ values instead
// tints neutrals: a D50 Lab grey came out pink.)
PdfXyz adapt(const PdfXyz& xyz, const double* from, const double* to) {
    auto cone = multiply(kBradford, xyz);
    auto coneFrom = multiply(kBradford, {from[0], from[1], from[2]});
    auto coneTo = multiply(kBradford, {to[0], to[1], to[2]});
    for (size_t i = 0; i < 3; ++i) {
        // A zero cone response of the source white would divide by zero. The colour is then
        // returned unadapted.
        if (coneFrom[i] == 0) return xyz;
        cone[i] = cone[i] / coneFrom[i] * coneTo[i];
    }
    return multiply(kBradfordInverse, cone);
}

double decodeL(double l) {
    // Odd-symmetric: a negative input decodes as the negative of its magnitude's value.
    if (l < 0) return -decodeL(-l);
    if (l > 8) {
        double f = (l + 16) / 116;
        return f * f * f;
    }
    return l * 0.0011070564598794539;
}

// sRGB encoding: linear below the small threshold, the 1/2.4 power curve above it, and 1 near the
// top. Example: 0.002 gives 0.02584, and 0.5 gives about 0.735.
double transfer(double x) {
    double v;
    if (x <= 0.0031308)
        v = 12.92 * x;
    else if (x >= 0.99554525)
        v = 1;
    else
        v = 1.055 * std::pow(x, 1 / 2.4) - 0.055;
    return clampTo(v, 0, 1);
}

bool isFlat(const std::array<double, 3>& white) {
    // Only X and Z are tested; a white whose X and Z are both 1 skips the first adaptation in
    // toSrgb whatever its Y.
    return white[0] == 1 && white[2] == 1;
}

}  // namespace

std::optional<PdfCalibratedColorSpace> PdfCalibratedColorSpace::parse(const PdfObjectAccess& access,
                                                                      Kind kind,
                                                                      const CosPtr& dictionary) {
    auto dict = cosCast<CosDictionary>(access.deref(dictionary));
    if (!dict) return std::nullopt;
    PdfCalibratedColorSpace s;
    s.kind_ = kind;
    auto white = access.numbers(dict, "WhitePoint");
    // A negative X or Z white rejects the whole space. Y is not checked here, and a zero component
    // is handled later by the callers of adapt.
    if (!white || white->size() != 3 || (*white)[0] < 0 || (*white)[2] < 0) return std::nullopt;
    s.white_ = {(*white)[0], (*white)[1], (*white)[2]};
    if (kind == Kind::calGray) {
        double g = access.number(dict, "Gamma").value_or(1);
        // A CalGray gamma below 1 is raised to 1. The unused gamma slots stay 1.
        s.gamma_ = {g < 1 ? 1 : g, 1, 1};
        return s;
    }
    if (kind == Kind::lab) {
        auto range = access.numbers(dict, "Range");
        if (range && range->size() == 4)
            s.range_ = {(*range)[0], (*range)[1], (*range)[2], (*range)[3]};
        return s;
    }
    auto black = access.numbers(dict, "BlackPoint");
    if (black && black->size() == 3) {
        s.black_ = {(*black)[0], (*black)[1], (*black)[2]};
        // One negative component resets all three to zero, which also switches off the black-point
        // scaling in toSrgb.
        if (s.black_[0] < 0 || s.black_[1] < 0 || s.black_[2] < 0) s.black_ = {0, 0, 0};
    }
    auto gamma = access.numbers(dict, "Gamma");
    // Gamma is all or nothing: it needs three positive values, and extra elements are ignored.
    if (gamma && gamma->size() >= 3 && (*gamma)[0] > 0 && (*gamma)[1] > 0 && (*gamma)[2] > 0)
        s.gamma_ = {(*gamma)[0], (*gamma)[1], (*gamma)[2]};
    auto matrix = access.numbers(dict, "Matrix");
    if (matrix && matrix->size() == 9)
        for (size_t i = 0; i < 9; ++i) s.matrix_[i] = (*matrix)[i];
    return s;
}

PdfXyz PdfCalibratedColorSpace::xyz(std::span<const double> values) const {
    auto value = [&](size_t i) {
        // Missing or non-finite components read as 0.
        return i < values.size() && std::isfinite(values[i]) ? values[i] : 0.0;
    };
    switch (kind_) {
        case Kind::calGray: {
            double a = clampTo(value(0), 0, 1);
            // The grey is raised to the gamma and scales the white's Y. X and Z keep the white's
            // chromaticity by scaling with the X/Y and Z/Y ratios, with a zero Y treated as 1.
            double y = white_[1] * std::pow(a, gamma_[0]);
            return {white_[0] * y / (white_[1] == 0 ? 1 : white_[1]), y,
                    white_[2] * y / (white_[1] == 0 ? 1 : white_[1])};
        }
        case Kind::calRgb: {
            double a = std::pow(clampTo(value(0), 0, 1), gamma_[0]);
            double b = std::pow(clampTo(value(1), 0, 1), gamma_[1]);
            double c = std::pow(clampTo(value(2), 0, 1), gamma_[2]);
            const auto& m = matrix_;
            // The matrix is applied column-wise: entries 0..2 are the XYZ contribution of the
            // first component.
            return {m[0] * a + m[3] * b + m[6] * c, m[1] * a + m[4] * b + m[7] * c,
                    m[2] * a + m[5] * b + m[8] * c};
        }
        case Kind::lab: {
            double l = clampTo(value(0), 0, 100);
            double a = clampTo(value(1), range_[0], range_[1]);
            double b = clampTo(value(2), range_[2], range_[3]);
            // Inverts Lab: f cubes the value above the threshold and uses the linear segment below
            // it. Example: L 50, a 0, b 0 gives fy 0.569 and Y about 0.184 times the white's Y.
            double fy = (l + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
            auto f = [](double t) {
                double t3 = t * t * t;
                return t3 > 0.008856451679035631 ? t3 : (116 * t - 16) / 903.2962962962963;
            };
            return {f(fx) * white_[0], f(fy) * white_[1], f(fz) * white_[2]};
        }
    }
    return {0, 0, 0};
}

PdfColor PdfCalibratedColorSpace::toSrgb(std::span<const double> values) const {
    PdfXyz v = xyz(values);
    if (kind_ == Kind::calGray) {
        // A fixed curve from Y alone. Y 1 gives 255 and so a grey of 1; Y 0 gives -40.8, which is
        // raised to 0.
        double l = 295.8 * std::cbrt(v[1]) - 40.8;
        double g = clampTo(std::max(l, 0.0) / 255, 0, 1);
        return {g, g, g};
    }
    const double flat[3] = {1, 1, 1};
    if (!isFlat(white_)) {
        const double white[3] = {white_[0], white_[1], white_[2]};
        // Adaptation is skipped when any white component is zero, since adapt would then divide by
        // zero.
        if (white[0] != 0 && white[1] != 0 && white[2] != 0) v = adapt(v, white, flat);
    }
    if (kind_ == Kind::calRgb && (black_[0] != 0 || black_[1] != 0 || black_[2] != 0)) {
        for (size_t i = 0; i < 3; ++i) {
            // The scale is the same kind of per-component linear remap: non-finite factors, such
            // as a black whose decodeL equals 1, leave the component unchanged.
            double s = (1 - decodeL(0)) / (1 - decodeL(black_[i]));
            if (std::isfinite(s)) v[i] = v[i] * s + 1 - s;
        }
    }
    v = adapt(v, flat, kD65);
    auto rgb = multiply(kXyzToSrgb, v);
    return {transfer(rgb[0]), transfer(rgb[1]), transfer(rgb[2])};
}

PdfXyz PdfCalibratedColorSpace::toPcs(std::span<const double> values) const {
    PdfXyz v = xyz(values);
    const double white[3] = {white_[0], white_[1], white_[2]};
    // With a zero white component there is no adaptation, and the raw XYZ is returned.
    if (white[0] == 0 || white[1] == 0 || white[2] == 0) return v;
    return adapt(v, white, kD50);
}

}  // namespace chalkor
