/*
 * Implements colour lookup along a gradient's stops and channel means for gradients and meshes.
 * All three functions mix the r, g and b channels linearly.
 */
#include "pdf_graphics/gradient.h"

#include <algorithm>
#include <cmath>

#include "pdf_graphics/mesh.h"

namespace chalkor {

PdfColor PdfGradient::colorAt(double t) const {
    if (colors.empty()) return PdfColor::black();
    if (colors.size() == 1 || stops.size() < 2) return colors.front();
    if (!(t > 0)) t = 0;  // also NaN
    if (t > 1) t = 1;
    size_t i = 1;
    while (i < stops.size() && !(stops[i] >= t)) ++i;
    // Also covers t lying past the last stop, and a colour list shorter than the stop list.
    if (i >= stops.size() || i >= colors.size()) return colors.back();
    double span = stops[i] - stops[i - 1];
    double u = span == 0 ? 0 : (t - stops[i - 1]) / span;
    if (!(u > 0)) u = 0;  // also NaN; stops that do not start at 0 never extrapolate
    if (u > 1) u = 1;
    const PdfColor& a = colors[i - 1];
    const PdfColor& b = colors[i];
    return {a.r() + (b.r() - a.r()) * u, a.g() + (b.g() - a.g()) * u, a.b() + (b.b() - a.b()) * u};
}

PdfColor PdfGradient::averageColor() const {
    if (colors.empty()) return PdfColor::black();
    double r = 0, g = 0, b = 0;
    for (const auto& c : colors) {
        r += c.r();
        g += c.g();
        b += c.b();
    }
    double n = static_cast<double>(colors.size());
    return {r / n, g / n, b / n};
}

PdfColor PdfMesh::averageColor() const {
    double r = 0, g = 0, b = 0;
    for (const auto& v : vertices) {
        r += v.color.r();
        g += v.color.g();
        b += v.color.b();
    }
    // With no vertices the sums are divided by 1, so an empty mesh gives all channels 0 instead of
    // NaN.
    double n = vertices.empty() ? 1.0 : static_cast<double>(vertices.size());
    return {r / n, g / n, b / n};
}

}  // namespace chalkor
