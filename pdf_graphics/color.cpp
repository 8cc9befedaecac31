/*
 * Builds and converts the sRGB colour that devices receive. The named constructors clamp their
 * inputs to 0..1, but the plain constructor keeps raw values, so clamped() and toRgb24() clamp
 * again on the way out. colorFromComponents chooses a grey, CMYK or RGB reading from the number of
 * components a colour space supplies.
 */
#include "pdf_graphics/color.h"

#include <algorithm>
#include <cmath>

#include "pdf_graphics/geometry.h"

namespace chalkor {

namespace {
double clamp01(double v) {
    if (!(v > 0)) return 0;  // also NaN
    return v > 1 ? 1 : v;
}
}  // namespace

PdfColor PdfColor::gray(double v) {
    v = clamp01(v);
    return {v, v, v};
}

PdfColor PdfColor::cmyk(double c, double m, double y, double k) {
    c = clamp01(c);
    m = clamp01(m);
    y = clamp01(y);
    k = clamp01(k);
    // A fixed polynomial in the four clamped inputs, computed on a 0..255 scale. Each channel
    // starts at 255 and is lowered by the terms, then divided by 255 and clamped on return, so
    // overshoot in either direction is cut off.
    double r = 255 +
               c * (-4.387332384609988 * c + 54.48615194189176 * m + 18.82290502165302 * y +
                    212.25662451639585 * k - 285.2331026137004) +
               m * (1.7149763477362134 * m - 5.6096736904047315 * y - 17.873870861415444 * k -
                    5.497006427196366) +
               y * (-2.5217340131683033 * y - 21.248923337353073 * k + 17.5119270841813) +
               k * (-21.86122147463605 * k - 189.48180835922747);
    double g = 255 +
               c * (8.841041422036149 * c + 60.118027045597366 * m + 6.871425592049007 * y +
                    31.159100130055922 * k - 79.2970844816548) +
               m * (-15.310361306967817 * m + 17.575251261109482 * y + 131.35250912493976 * k -
                    190.9453302588951) +
               y * (4.444339102852739 * y + 9.8632861493405 * k - 24.86741582555878) +
               k * (-20.737325471181034 * k - 187.80453709719578);
    double b = 255 +
               c * (0.8842522430003296 * c + 8.078677503112928 * m + 30.89978309703729 * y -
                    0.23883238689178934 * k - 14.183576799673286) +
               m * (10.49593273432072 * m + 63.02378494754052 * y + 50.606957656360734 * k -
                    112.23884253719248) +
               y * (0.03296041114873217 * y + 115.60384449646641 * k - 193.58209356861505) +
               k * (-22.33816807309886 * k - 180.12613974708367);
    return {clamp01(r / 255), clamp01(g / 255), clamp01(b / 255)};
}

PdfColor PdfColor::clamped() const {
    return {clamp01(r_), clamp01(g_), clamp01(b_)};
}

uint32_t PdfColor::toRgb24() const {
    // lround rounds halves away from zero, so 0.5 gives 127.5 and is stored as 128. The colour
    // (0.5, 0, 1) therefore becomes 0x8000FF.
    auto byte = [](double v) { return static_cast<uint32_t>(std::lround(clamp01(v) * 255)); };
    return (byte(r_) << 16) | (byte(g_) << 8) | byte(b_);
}

std::string PdfColor::toString() const {
    return "PdfColor(" + pdfFormatDouble(r_) + ", " + pdfFormatDouble(g_) + ", " +
           pdfFormatDouble(b_) + ")";
}

size_t PdfColor::hash() const {
    size_t h = 0;
    for (double v : {r_, g_, b_}) {
        // Turns -0.0 into +0.0. operator== treats the two as equal, so they must also hash alike.
        if (v == 0) v = 0;
        h ^= std::hash<double>()(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
    return h;
}

PdfColor colorFromComponents(std::span<const double> values, size_t count) {
    // Example: values {0.1, 0.2} with count 5 reads only two values and falls to the RGB branch,
    // giving (0.1, 0.2, 0). A count of 0 gives black.
    count = std::min(count, values.size());
    if (count == 1) return PdfColor::gray(values[0]);
    if (count == 4) return PdfColor::cmyk(values[0], values[1], values[2], values[3]);
    double rgb[3] = {0, 0, 0};
    for (size_t i = 0; i < std::min<size_t>(count, 3); ++i) rgb[i] = values[i];
    return {rgb[0], rgb[1], rgb[2]};
}

}  // namespace chalkor
