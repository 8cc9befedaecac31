/*
 * Implements the out-of-line parts of PdfMatrix and PdfRect: inversion, scale factor, rectangle
 * bounds, text forms and hashes. Both hash functions fold their coordinates through combineHash in
 * a fixed order starting from seed 0, so equal values give equal hashes, including +0.0 against
 * -0.0. The text forms build on pdfFormatDouble, which also spells out NaN and the infinities.
 */
#include "pdf_graphics/geometry.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <functional>

namespace chalkor {

namespace {
// Mixes one double into the running seed. The result depends on the order of calls, so each hash
// must fold its fields in one fixed order.
size_t combineHash(size_t seed, double value) {
    // +0.0 and -0.0 compare equal, so they must hash alike.
    if (value == 0) value = 0;
    return seed ^ (std::hash<double>()(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}
}  // namespace

std::string pdfFormatDouble(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[64];
    // std::to_chars with no format or precision writes the shortest text that parses back to the
    // same double. 64 bytes holds any double, so the error code is not checked.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

int pdfClampToInt(double value) {
    // NaN fails the self-comparison and maps to 0.
    if (!(value == value)) return 0;
    // These comparisons run in double, where INT_MAX and INT_MIN are exact. Any value strictly
    // between them truncates toward zero in the cast, so -2.7 gives -2.
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);
}

// --- PdfMatrix ---

PdfMatrix PdfMatrix::rotate(double radians) {
    // For radians = pi/2, c is about 0 and s is 1, so the point (1, 0) maps to about (0, 1).
    double c = std::cos(radians), s = std::sin(radians);
    return {c, s, -s, c, 0, 0};
}

PdfMatrix PdfMatrix::row(std::span<const double> list) {
    if (list.size() < 6) return {};
    for (size_t i = 0; i < 6; ++i)
        if (!std::isfinite(list[i])) return {};
    return {list[0], list[1], list[2], list[3], list[4], list[5]};
}

std::optional<PdfMatrix> PdfMatrix::inverted() const {
    double det = determinant();
    // Dividing by a determinant this small would give huge or infinite entries. The isFinite check
    // after the division catches any overflow that still gets through.
    if (!std::isfinite(det) || det == 0 || std::fabs(det) < 1e-12) return std::nullopt;
    // The closed-form inverse of the 2x2 part, with the translation carried back. For a = 2, d =
    // 4, e = 10, f = 20 (det 8), it gives (0.5, 0, 0, 0.25, -5, -5), which maps (10, 20) back to
    // (0, 0).
    PdfMatrix inverse(d_ / det, -b_ / det, -c_ / det, a_ / det, (c_ * f_ - d_ * e_) / det,
                      (b_ * e_ - a_ * f_) / det);
    if (!inverse.isFinite()) return std::nullopt;
    return inverse;
}

double PdfMatrix::scaleFactor() const {
    // The square root of |det| is the geometric mean of the axis scales: scale(2, 8) has det 16
    // and gives 4.
    double det = std::fabs(determinant());
    if (!(det > 0)) return 0;  // singular or NaN
    return std::sqrt(det);
}

bool PdfMatrix::isFinite() const {
    return std::isfinite(a_) && std::isfinite(b_) && std::isfinite(c_) && std::isfinite(d_) &&
           std::isfinite(e_) && std::isfinite(f_);
}

PdfRect PdfMatrix::applyToRect(const PdfRect& rect) const {
    // All four corners are transformed because under rotation or skew any corner can become an
    // extreme. A quarter turn maps (0, 0, 2, 1) to x in -1..0 and y in 0..2. The result is
    // normalized even when the input rectangle is inverted.
    PdfPoint p[4] = {apply(rect.left(), rect.bottom()), apply(rect.right(), rect.bottom()),
                     apply(rect.right(), rect.top()), apply(rect.left(), rect.top())};
    double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (const auto& q : p) {
        x0 = std::min(x0, q.x);
        x1 = std::max(x1, q.x);
        y0 = std::min(y0, q.y);
        y1 = std::max(y1, q.y);
    }
    return {x0, y0, x1, y1};
}

std::string PdfMatrix::toString() const {
    return "PdfMatrix(" + pdfFormatDouble(a_) + ", " + pdfFormatDouble(b_) + ", " +
           pdfFormatDouble(c_) + ", " + pdfFormatDouble(d_) + ", " + pdfFormatDouble(e_) + ", " +
           pdfFormatDouble(f_) + ")";
}

size_t PdfMatrix::hash() const {
    size_t h = 0;
    for (double v : toList()) h = combineHash(h, v);
    return h;
}

// --- PdfRect ---

PdfRect PdfRect::normalized(double x0, double y0, double x1, double y1) {
    // normalized(5, 1, 2, 4) gives (2, 1, 5, 4).
    return {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

PdfRect PdfRect::intersect(const PdfRect& o) const {
    return {std::max(left_, o.left_), std::max(bottom_, o.bottom_), std::min(right_, o.right_),
            std::min(top_, o.top_)};
}

PdfRect PdfRect::united(const PdfRect& o) const {
    // Empty operands, including inverted and NaN ones, are dropped so they cannot stretch the
    // union. When both are empty, this rectangle is returned as it is.
    if (o.isEmpty()) return *this;
    if (isEmpty()) return o;
    return {std::min(left_, o.left_), std::min(bottom_, o.bottom_), std::max(right_, o.right_),
            std::max(top_, o.top_)};
}

bool PdfRect::isFinite() const {
    return std::isfinite(left_) && std::isfinite(bottom_) && std::isfinite(right_) &&
           std::isfinite(top_);
}

std::string PdfRect::toString() const {
    return "PdfRect(" + pdfFormatDouble(left_) + ", " + pdfFormatDouble(bottom_) + ", " +
           pdfFormatDouble(right_) + ", " + pdfFormatDouble(top_) + ")";
}

size_t PdfRect::hash() const {
    size_t h = 0;
    for (double v : {left_, bottom_, right_, top_}) h = combineHash(h, v);
    return h;
}

}  // namespace chalkor
