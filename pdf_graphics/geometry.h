#pragma once
// Affine matrices, rectangles and points in PDF user space (points, origin bottom-left, y up).
// All three are small immutable values: copy them freely.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace chalkor {

struct PdfPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const PdfPoint&, const PdfPoint&) = default;
};

class PdfRect;

class PdfMatrix {
public:
    // The identity.
    constexpr PdfMatrix() = default;
    constexpr PdfMatrix(double a, double b, double c, double d, double e, double f)
        : a_(a), b_(b), c_(c), d_(d), e_(e), f_(f) {}

    static constexpr PdfMatrix identity() { return {}; }
    static constexpr PdfMatrix translate(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
    static constexpr PdfMatrix scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static constexpr PdfMatrix scale(double s) { return {s, 0, 0, s, 0, 0}; }
    // Counter-clockwise by the angle in radians.
    static PdfMatrix rotate(double radians);
    // From a list of at least six numbers, else the identity. A list holding a non-finite
    // value also gives the identity: such a matrix would poison every coordinate after it.
    static PdfMatrix row(std::span<const double> list);

    constexpr double a() const { return a_; }
    constexpr double b() const { return b_; }
    constexpr double c() const { return c_; }
    constexpr double d() const { return d_; }
    constexpr double e() const { return e_; }
    constexpr double f() const { return f_; }

    // The transform that applies this first, then other.
    constexpr PdfMatrix concat(const PdfMatrix& o) const {
        return {a_ * o.a_ + b_ * o.c_, a_ * o.b_ + b_ * o.d_,        c_ * o.a_ + d_ * o.c_,
                c_ * o.b_ + d_ * o.d_, e_ * o.a_ + f_ * o.c_ + o.e_, e_ * o.b_ + f_ * o.d_ + o.f_};
    }
    constexpr double determinant() const { return a_ * d_ - b_ * c_; }
    // None when the determinant is 0, below 1e-12 in magnitude, or not finite.
    std::optional<PdfMatrix> inverted() const;
    // sqrt(|ad - bc|), 0 for a singular matrix; scales line widths and dashes.
    double scaleFactor() const;
    bool isIdentity() const { return *this == PdfMatrix(); }
    bool isFinite() const;

    constexpr PdfPoint apply(double x, double y) const {
        return {a_ * x + c_ * y + e_, b_ * x + d_ * y + f_};
    }
    constexpr PdfPoint apply(PdfPoint p) const { return apply(p.x, p.y); }
    // A direction: the translation is not applied.
    constexpr PdfPoint applyVector(double x, double y) const {
        return {a_ * x + c_ * y, b_ * x + d_ * y};
    }
    // The axis-aligned bounds of the transformed rectangle.
    PdfRect applyToRect(const PdfRect& rect) const;
    // The same matrix moved by (dx, dy) after it is applied.
    constexpr PdfMatrix translated(double dx, double dy) const {
        return {a_, b_, c_, d_, e_ + dx, f_ + dy};
    }

    constexpr std::array<double, 6> toList() const { return {a_, b_, c_, d_, e_, f_}; }
    // "PdfMatrix(a, b, c, d, e, f)".
    std::string toString() const;
    size_t hash() const;

    friend constexpr bool operator==(const PdfMatrix&, const PdfMatrix&) = default;

private:
    double a_ = 1, b_ = 0, c_ = 0, d_ = 1, e_ = 0, f_ = 0;
};

class PdfRect {
public:
    constexpr PdfRect() = default;
    constexpr PdfRect(double left, double bottom, double right, double top)
        : left_(left), bottom_(bottom), right_(right), top_(top) {}

    // Lower-left and upper-right corners from the minimum and maximum per axis.
    static PdfRect normalized(double x0, double y0, double x1, double y1);

    constexpr double left() const { return left_; }
    constexpr double bottom() const { return bottom_; }
    constexpr double right() const { return right_; }
    constexpr double top() const { return top_; }
    // Signed: negative for an inverted rectangle.
    constexpr double width() const { return right_ - left_; }
    constexpr double height() const { return top_ - bottom_; }

    PdfRect normalized() const { return normalized(left_, bottom_, right_, top_); }
    // Max of lefts and bottoms, min of rights and tops. When the two do not overlap the
    // result is inverted (left > right or bottom > top); test it with isEmpty before use.
    PdfRect intersect(const PdfRect& other) const;
    // The smallest rectangle holding both (empty operands are ignored).
    PdfRect united(const PdfRect& other) const;
    PdfRect translated(double dx, double dy) const {
        return {left_ + dx, bottom_ + dy, right_ + dx, top_ + dy};
    }
    // Inclusive on all four edges.
    bool contains(double x, double y) const {
        return x >= left_ && x <= right_ && y >= bottom_ && y <= top_;
    }

    // True unless width and height are both greater than 0; also true for inverted,
    // zero-size and NaN rectangles.
    bool isEmpty() const { return !(right_ > left_ && top_ > bottom_); }
    bool hasArea() const { return !isEmpty(); }
    // 0 for an empty rectangle, never negative.
    double area() const { return isEmpty() ? 0.0 : width() * height(); }
    // Whether the interiors meet (touching edges do not count).
    bool overlaps(const PdfRect& other) const { return intersect(other).hasArea(); }
    bool isFinite() const;

    // "PdfRect(left, bottom, right, top)".
    std::string toString() const;
    size_t hash() const;
    friend constexpr bool operator==(const PdfRect&, const PdfRect&) = default;

private:
    double left_ = 0, bottom_ = 0, right_ = 0, top_ = 0;
};

// Converts a coordinate to an integer without undefined behaviour: NaN gives 0 and values
// outside the int range are clamped. Use it wherever geometry becomes pixels or indexes.
int pdfClampToInt(double value);

// Shortest text that reads back to the same double ("1", "0.5", "-3.25", "nan", "inf").
std::string pdfFormatDouble(double value);

}  // namespace chalkor

template <>
struct std::hash<chalkor::PdfMatrix> {
    size_t operator()(const chalkor::PdfMatrix& m) const noexcept { return m.hash(); }
};
template <>
struct std::hash<chalkor::PdfRect> {
    size_t operator()(const chalkor::PdfRect& r) const noexcept { return r.hash(); }
};
