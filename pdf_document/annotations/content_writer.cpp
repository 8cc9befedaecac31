/*
 * Accumulates content-stream text in text_, one operator per line. Every number is formatted
 * through fixed(), so integers print bare and fractions lose trailing zeros. Each drawing method
 * appends its operands and operator, then returns the writer for chaining. ellipse and roundedRect
 * build their curves from the other path methods using the Bézier circle constant. takeBytes hands
 * out the accumulated text and empties the buffer, so the writer can be reused.
 */
#include "pdf_document/annotations/content_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace chalkor {

namespace {

// Control-point distance for a quarter circle of radius 1 drawn with one cubic Bézier; ellipse and
// roundedRect scale it by the radius.
constexpr double kKappa = 0.5522847498307936;

std::string fixed(double v, int decimals) {
    if (!std::isfinite(v)) throw std::invalid_argument("content numbers must be finite");
    // Integral values below 1e9 print through long long with no decimal point, and the bound keeps
    // the cast in range. For example, 12.0 gives "12".
    if (std::fabs(v) < 1e9 && v == std::floor(v)) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
        return buf;
    }
    char buf[64];
    // Fractions print with the given decimals and are then trimmed. With three decimals, 0.5
    // prints "0.500" and trims to "0.5". The value 2.0004 prints "2.000", loses its zeros and then
    // its point, giving "2".
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    // A small negative value such as -0.0004 prints "-0.000" and trims to "-0", which is replaced
    // by "0".
    if (s == "-0") s = "0";
    return s;
}

}  // namespace

std::string ContentWriter::number(double v) {
    return fixed(v, 3);
}
std::string ContentWriter::preciseNumber(double v) {
    return fixed(v, 9);
}

std::vector<double> pdfRgbComponents(int rgb) {
    // Each channel is masked out and divided by 255. For example, 0xFF8000 gives 1, 128/255 and 0,
    // which number() writes as 1, 0.502 and 0.
    return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0};
}

// Most operators go through here, so their operands are rounded to three decimals.
ContentWriter& ContentWriter::op(std::initializer_list<double> numbers, std::string_view op) {
    for (double n : numbers) {
        text_ += number(n);
        text_ += ' ';
    }
    text_ += op;
    text_ += '\n';
    return *this;
}

ContentWriter& ContentWriter::moveTo(double x, double y) {
    return op({x, y}, "m");
}
ContentWriter& ContentWriter::lineTo(double x, double y) {
    return op({x, y}, "l");
}
ContentWriter& ContentWriter::curveTo(double x1, double y1, double x2, double y2, double x3,
                                      double y3) {
    return op({x1, y1, x2, y2, x3, y3}, "c");
}
ContentWriter& ContentWriter::closePath() {
    return op({}, "h");
}
ContentWriter& ContentWriter::rect(double x, double y, double w, double h) {
    return op({x, y, w, h}, "re");
}
ContentWriter& ContentWriter::stroke() {
    return op({}, "S");
}
ContentWriter& ContentWriter::fill() {
    return op({}, "f");
}
ContentWriter& ContentWriter::fillAndStroke() {
    return op({}, "B");
}
ContentWriter& ContentWriter::clip() {
    // W sets the clip and n ends the path without painting, so the rectangle only clips and is
    // never drawn.
    op({}, "W");
    return op({}, "n");
}
ContentWriter& ContentWriter::save() {
    return op({}, "q");
}
ContentWriter& ContentWriter::restore() {
    return op({}, "Q");
}
ContentWriter& ContentWriter::concatMatrix(double a, double b, double c, double d, double e,
                                           double f) {
    // Matrix entries use nine decimals rather than the three that op() gives.
    for (double n : {a, b, c, d, e, f}) text_ += preciseNumber(n) + ' ';
    text_ += "cm\n";
    return *this;
}
ContentWriter& ContentWriter::lineWidth(double w) {
    return op({w}, "w");
}
ContentWriter& ContentWriter::lineCap(int cap) {
    return op({double(cap)}, "J");
}
ContentWriter& ContentWriter::lineJoin() {
    // Always writes join style 1; the method takes no argument.
    return op({1}, "j");
}
ContentWriter& ContentWriter::roundLines() {
    lineCap(1);
    return lineJoin();
}
ContentWriter& ContentWriter::strokeColor(int rgb) {
    auto c = pdfRgbComponents(rgb);
    return op({c[0], c[1], c[2]}, "RG");
}
ContentWriter& ContentWriter::fillColor(int rgb) {
    auto c = pdfRgbComponents(rgb);
    return op({c[0], c[1], c[2]}, "rg");
}
// The phase is always 0; an empty pattern writes "[] 0 d", which is a solid line.
ContentWriter& ContentWriter::dash(const std::vector<double>& pattern) {
    text_ += '[';
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (i) text_ += ' ';
        text_ += number(pattern[i]);
    }
    text_ += "] 0 d\n";
    return *this;
}
ContentWriter& ContentWriter::extGState() {
    return raw("/GS0 gs\n");
}
ContentWriter& ContentWriter::drawXObject(std::string_view name) {
    text_ += '/';
    text_ += name;
    text_ += " Do\n";
    return *this;
}
ContentWriter& ContentWriter::beginText() {
    return op({}, "BT");
}
ContentWriter& ContentWriter::endText() {
    return op({}, "ET");
}
ContentWriter& ContentWriter::font(std::string_view name, double size) {
    text_ += '/';
    text_ += name;
    text_ += ' ';
    return op({size}, "Tf");
}
ContentWriter& ContentWriter::leading(double l) {
    return op({l}, "TL");
}
ContentWriter& ContentWriter::charSpacing(double s) {
    return op({s}, "Tc");
}
ContentWriter& ContentWriter::horizontalScale(double s) {
    return op({s}, "Tz");
}
ContentWriter& ContentWriter::textAt(double x, double y) {
    return op({x, y}, "Td");
}
// Writes a literal string with one byte per UTF-16 unit. Units above 255 become a space, and
// newline and carriage return become escapes. Parentheses and backslashes are escaped so the
// string stays balanced.
ContentWriter& ContentWriter::showText(std::u16string_view text) {
    text_ += '(';
    for (char16_t c : text) {
        if (c > 255) {
            text_ += ' ';
        } else if (c == '\n') {
            text_ += "\\n";
        } else if (c == '\r') {
            text_ += "\\r";
        } else if (c == '(' || c == ')' || c == '\\') {
            text_ += '\\';
            text_ += char(c);
        } else {
            text_ += char(c);
        }
    }
    text_ += ") Tj\n";
    return *this;
}
// Each byte becomes two upper-case hex digits, so any glyph code, including a parenthesis or zero
// byte, passes without escaping.
ContentWriter& ContentWriter::showGlyphHex(std::string_view bytes) {
    static const char* hex = "0123456789ABCDEF";
    text_ += '<';
    for (unsigned char b : bytes) {
        text_ += hex[b >> 4];
        text_ += hex[b & 15];
    }
    text_ += "> Tj\n";
    return *this;
}
ContentWriter& ContentWriter::raw(std::string_view text) {
    text_ += text;
    return *this;
}
ContentWriter& ContentWriter::append(const ContentWriter& other) {
    return raw(other.text_);
}

// Starts at the rightmost point and draws quarter arcs through the top, left and bottom points
// back to the start.
ContentWriter& ContentWriter::ellipse(double cx, double cy, double rx, double ry) {
    const double kx = rx * kKappa, ky = ry * kKappa;
    moveTo(cx + rx, cy);
    curveTo(cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry);
    curveTo(cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy);
    curveTo(cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry);
    curveTo(cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy);
    return closePath();
}

ContentWriter& ContentWriter::roundedRect(double x, double y, double w, double h, double r) {
    // The radius is clamped to half the shorter side and to at least zero. For example, a 10×4 box
    // with r = 5 uses r = 2, which makes the short ends full semicircles.
    r = std::max(0.0, std::min({r, w / 2, h / 2}));
    const double k = r * kKappa;
    moveTo(x + r, y);
    lineTo(x + w - r, y);
    curveTo(x + w - r + k, y, x + w, y + r - k, x + w, y + r);
    lineTo(x + w, y + h - r);
    curveTo(x + w, y + h - r + k, x + w - r + k, y + h, x + w - r, y + h);
    lineTo(x + r, y + h);
    curveTo(x + r - k, y + h, x, y + h - r + k, x, y + h - r);
    lineTo(x, y + r);
    curveTo(x, y + r - k, x + r - k, y, x + r, y);
    return closePath();
}

// The buffer is cleared after the copy, so a second call returns empty bytes unless more was
// written in between.
Bytes ContentWriter::takeBytes() {
    Bytes b = Bytes::copyOf(std::string_view(text_));
    text_.clear();
    return b;
}

}  // namespace chalkor
