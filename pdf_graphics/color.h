#pragma once
// The colour every device receives: sRGB-encoded, three doubles nominally 0..1. Colour spaces
// reduce to it before anything is drawn.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace chalkor {

class PdfColor {
public:
    // Black.
    constexpr PdfColor() = default;
    constexpr PdfColor(double r, double g, double b) : r_(r), g_(g), b_(b) {}

    static constexpr PdfColor black() { return {0, 0, 0}; }
    static constexpr PdfColor white() { return {1, 1, 1}; }
    // (v, v, v) with v clamped to 0..1.
    static PdfColor gray(double v);
    // The fixed CMYK conversion used when no colour management applies; inputs and results
    // are clamped to 0..1. (0, 0, 0, 1) is a dark blue-grey, not black, as in print.
    static PdfColor cmyk(double c, double m, double y, double k);
    // From a 0xRRGGBB integer (higher bits ignored).
    static constexpr PdfColor fromRgb24(uint32_t rgb) {
        return {((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0};
    }

    constexpr double r() const { return r_; }
    constexpr double g() const { return g_; }
    constexpr double b() const { return b_; }

    // Each channel clamped to 0..1 (NaN becomes 0).
    PdfColor clamped() const;
    // 0xRRGGBB with each channel clamped and rounded.
    uint32_t toRgb24() const;

    // "PdfColor(r, g, b)".
    std::string toString() const;
    size_t hash() const;
    friend constexpr bool operator==(const PdfColor&, const PdfColor&) = default;

private:
    double r_ = 0, g_ = 0, b_ = 0;
};

// Fallback by component count: 1 gray, 4 CMYK, otherwise the first three as r, g, b with
// missing ones 0. Only the first `count` values (at most values.size()) are read.
PdfColor colorFromComponents(std::span<const double> values, size_t count);
inline PdfColor colorFromComponents(std::span<const double> values) {
    return colorFromComponents(values, values.size());
}

}  // namespace chalkor

template <>
struct std::hash<chalkor::PdfColor> {
    size_t operator()(const chalkor::PdfColor& c) const noexcept { return c.hash(); }
};
