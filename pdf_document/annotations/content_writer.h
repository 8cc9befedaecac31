#pragma once
// Builds the text of generated content streams, one operation per line, with one number format
// for everything the editor writes.

#include <string>
#include <string_view>
#include <vector>

#include "pdf_cos/bytes.h"

namespace chalkor {

class ContentWriter {
public:
    // Integral values below 1e9 in magnitude as integers, others with at most three decimals,
    // trailing zeros and point removed. Non-finite values are refused (std::invalid_argument):
    // a stream with "nan" in it would not parse anywhere.
    static std::string number(double v);
    // As number(), but with up to nine decimals: matrices that fit a large box into a small one
    // must stay invertible.
    static std::string preciseNumber(double v);

    ContentWriter& moveTo(double x, double y);
    ContentWriter& lineTo(double x, double y);
    ContentWriter& curveTo(double x1, double y1, double x2, double y2, double x3, double y3);
    ContentWriter& closePath();
    ContentWriter& rect(double x, double y, double w, double h);
    ContentWriter& stroke();
    ContentWriter& fill();
    ContentWriter& fillAndStroke();
    ContentWriter& clip();
    ContentWriter& save();
    ContentWriter& restore();
    ContentWriter& concatMatrix(double a, double b, double c, double d, double e, double f);
    ContentWriter& lineWidth(double w);
    ContentWriter& lineCap(int cap);
    ContentWriter& lineJoin();  // round joins
    ContentWriter& roundLines();
    ContentWriter& strokeColor(int rgb);
    ContentWriter& fillColor(int rgb);
    ContentWriter& dash(const std::vector<double>& pattern);
    ContentWriter& extGState();  // "/GS0 gs"
    ContentWriter& drawXObject(std::string_view name);
    ContentWriter& beginText();
    ContentWriter& endText();
    ContentWriter& font(std::string_view name, double size);
    ContentWriter& leading(double l);
    ContentWriter& charSpacing(double s);
    ContentWriter& horizontalScale(double s);
    ContentWriter& textAt(double x, double y);
    ContentWriter& showText(std::u16string_view text);
    ContentWriter& showGlyphHex(std::string_view bytes);
    ContentWriter& raw(std::string_view text);
    ContentWriter& append(const ContentWriter& other);
    // Four quarter Béziers counter-clockwise from (cx + rx, cy), then "h".
    ContentWriter& ellipse(double cx, double cy, double rx, double ry);
    // From (x + r, y) counter-clockwise with rounded corners, then "h".
    ContentWriter& roundedRect(double x, double y, double w, double h, double r);

    const std::string& text() const { return text_; }
    Bytes takeBytes();

private:
    ContentWriter& op(std::initializer_list<double> numbers, std::string_view op);
    std::string text_;
};

// Components of a 0xRRGGBB colour as PDF numbers 0..1.
std::vector<double> pdfRgbComponents(int rgb);

}  // namespace chalkor
