/*
 * Turns every device call into one text line appended to out_, indented two spaces per level of
 * indent_. save, groups, soft masks, glyph listings and tiled cells raise the level for what they
 * enclose, and the matching end call lowers it. All numbers pass through number(), which rounds to
 * four decimals. Tiled-cell contents are replayed into this same device, so they appear nested
 * under their cell line.
 */
#include "pdf_graphics/trace_device.h"

#include <cmath>
#include <cstdio>

#include "pdf_graphics/render_command.h"
#include "pdf_graphics/replay.h"

namespace chalkor {

namespace {

std::string colorText(const PdfColor& c) {
    return "rgb(" + PdfTraceDevice::number(c.r()) + " " + PdfTraceDevice::number(c.g()) + " " +
           PdfTraceDevice::number(c.b()) + ")";
}

std::string matrixText(const PdfMatrix& m) {
    std::string s = "[";
    auto l = m.toList();
    // The matrix elements are written in toList order, separated by spaces.
    for (size_t i = 0; i < l.size(); ++i) s += (i ? " " : "") + PdfTraceDevice::number(l[i]);
    return s + "]";
}

std::string rectText(const PdfRect& r) {
    // The order is left, bottom, right, top.
    return "[" + PdfTraceDevice::number(r.left()) + " " + PdfTraceDevice::number(r.bottom()) + " " +
           PdfTraceDevice::number(r.right()) + " " + PdfTraceDevice::number(r.top()) + "]";
}

std::string ruleText(PdfFillRule rule) {
    return rule == PdfFillRule::evenOdd ? "evenodd" : "nonzero";
}

// UTF-16 to UTF-8 for display; lone surrogates show as U+FFFD.
std::string utf8(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        // A lead followed by a trail combines; for example, D83D DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        // Control characters are written as \xNN, so a newline in text becomes \x0a and each
        // record stays on one line.
        if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", unsigned(c));
            out += buf;
        } else if (c < 0x80) {
            // Quotes and backslashes are escaped because drawText writes the text between double
            // quotes.
            if (c == '"' || c == '\\') out += '\\';
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

std::string PdfTraceDevice::number(double v) {
    if (!std::isfinite(v)) return std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf");
    // Rounds to four decimals; for example, 0.123456 gives 0.1235.
    double r = std::round(v * 10000.0) / 10000.0;
    // Negative zero compares equal to 0, so it is replaced by positive zero and prints as "0".
    if (r == 0) r = 0;  // no "-0"
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", r);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

void PdfTraceDevice::line(const std::string& text) {
    // A negative indent_ from an unmatched restore or end call is clamped to no indent.
    out_.append(size_t(std::max(indent_, 0)) * 2, ' ');
    out_ += text;
    out_ += '\n';
}

std::string PdfTraceDevice::pathText(const PdfPath& path) const {
    // With segments off, only the segment count is written.
    if (!options_.segments) return std::to_string(path.segmentCount()) + " segments";
    std::string s;
    PdfPathCursor c = path.cursor();
    while (c.moveNext()) {
        if (!s.empty()) s += ' ';
        // Segments are written as M, L, C and Z followed by their coordinates.
        switch (c.verb()) {
            case PdfPathVerb::moveTo:
                s += "M " + number(c.x()) + " " + number(c.y());
                break;
            case PdfPathVerb::lineTo:
                s += "L " + number(c.x()) + " " + number(c.y());
                break;
            case PdfPathVerb::cubicTo:
                s += "C " + number(c.x1()) + " " + number(c.y1()) + " " + number(c.x2()) + " " +
                     number(c.y2()) + " " + number(c.x3()) + " " + number(c.y3());
                break;
            case PdfPathVerb::close:
                s += "Z";
                break;
        }
    }
    return s;
}

void PdfTraceDevice::save() {
    line("save");
    ++indent_;
}

void PdfTraceDevice::restore() {
    --indent_;
    line("restore");
}

void PdfTraceDevice::fillPath(const PdfPath& path, const PdfColor& color, PdfFillRule rule,
                              double alpha) {
    line("fill " + ruleText(rule) + " " + colorText(color) + " alpha=" + number(alpha) + " : " +
         pathText(path));
}

void PdfTraceDevice::strokePath(const PdfPath& path, const PdfColor& color, const PdfStroke& stroke,
                                double alpha) {
    std::string dash;
    // The dash lengths are joined by spaces inside the brackets; an empty array prints as "[]".
    for (double d : stroke.dashArray) dash += (dash.empty() ? "" : " ") + number(d);
    line("stroke " + colorText(color) + " width=" + number(stroke.width) +
         " cap=" + std::to_string(stroke.cap) + " join=" + std::to_string(stroke.join) + " miter=" +
         number(stroke.miterLimit) + " dash=[" + dash + "] phase=" + number(stroke.dashPhase) +
         " alpha=" + number(alpha) + " : " + pathText(path));
}

void PdfTraceDevice::clipPath(const PdfPath& path, PdfFillRule rule) {
    line("clip " + ruleText(rule) + " : " + pathText(path));
}

void PdfTraceDevice::fillPathGradient(const PdfPath& path, PdfFillRule rule,
                                      const PdfGradientPtr& gradient, double alpha) {
    // A null gradient prints as "none", and the stops, matrix and end colours are then skipped.
    std::string g = gradient ? (gradient->radial ? "radial" : "axial") : "none";
    if (gradient) {
        g += " stops=" + std::to_string(gradient->stops.size()) +
             " matrix=" + matrixText(gradient->matrix);
        if (!gradient->colors.empty())
            g += " from=" + colorText(gradient->colors.front()) +
                 " to=" + colorText(gradient->colors.back());
    }
    line("fillGradient " + ruleText(rule) + " " + g + " alpha=" + number(alpha) + " : " +
         pathText(path));
}

void PdfTraceDevice::fillMesh(const PdfMeshPtr& mesh, double alpha) {
    // The triangle count is the size of triangles divided by 3, and a null mesh prints 0.
    line("fillMesh triangles=" + std::to_string(mesh ? mesh->triangles.size() / 3 : 0) +
         " alpha=" + number(alpha));
}

void PdfTraceDevice::drawImage(const PdfImageRequestPtr& r) {
    // r is dereferenced without a test, so it must not be null. The source shows as "inline", as
    // "num gen R" for an indirect reference, or as "direct".
    std::string s = "image ";
    s += r->inlineImage ? "inline"
                        : (r->reference ? std::to_string(r->reference->number) + " " +
                                              std::to_string(r->reference->generation) + " R"
                                        : "direct");
    s += " " + std::to_string(r->pixelWidth) + "x" + std::to_string(r->pixelHeight);
    if (r->isMask) s += " stencil " + colorText(r->fillColor);
    if (r->luminosity) s += " luminosity";
    s += " matrix=" + matrixText(r->transform) + " alpha=" + number(r->alpha);
    line(s);
}

void PdfTraceDevice::drawText(const PdfTextRunPtr& run) {
    std::string s = "text \"" + utf8(run->text) +
                    "\" font=" + (run->fontName.empty() ? std::string("-") : run->fontName) +
                    " size=" + number(run->fontSize) + " matrix=" + matrixText(run->matrix) +
                    " color=" + colorText(run->color);
    if (run->strokeColor) s += " stroke=" + colorText(*run->strokeColor);
    if (!run->filled) s += " unfilled";
    if (run->gradient) s += " gradient";
    if (run->invisible) s += " invisible";
    // Alpha is written only when it differs from 1.
    if (run->alpha != 1) s += " alpha=" + number(run->alpha);
    s += " advance=" + number(run->advance);
    if (run->glyphs) s += " glyphs=" + std::to_string(run->glyphs->size());
    if (run->charOffsets) s += " offsets=" + std::to_string(run->charOffsets->size());
    if (run->mcid) s += " mcid=" + std::to_string(*run->mcid);
    line(s);
    // Glyph lines are written only when both options_.glyphs is set and the run has glyphs. They
    // sit one level deeper than the run's line.
    if (!options_.glyphs || !run->glyphs) return;
    ++indent_;
    for (const auto& g : *run->glyphs)
        line("glyph " + number(g.x) + " " + number(g.y) + " \"" + utf8(g.text) + "\"" +
             (g.outline ? " outline" : ""));
    --indent_;
}

void PdfTraceDevice::setBlendMode(PdfBlendMode mode) {
    line("blend " + std::string(pdfBlendModeName(mode)));
}

void PdfTraceDevice::setOverprint(bool fillOverprint, int overprintMode, bool strokeOverprint) {
    line("overprint fill=" + std::to_string(int(fillOverprint)) + " stroke=" +
         std::to_string(int(strokeOverprint)) + " mode=" + std::to_string(overprintMode));
}

void PdfTraceDevice::beginGroup(bool knockout, double alpha) {
    line("group knockout=" + std::to_string(int(knockout)) + " alpha=" + number(alpha));
    ++indent_;
}

void PdfTraceDevice::beginTransparencyGroup(const std::optional<PdfColor>& backdrop,
                                            const std::optional<PdfRect>& bounds, bool isolated,
                                            bool knockout, double alpha) {
    std::string s = "group isolated=" + std::to_string(int(isolated)) +
                    " knockout=" + std::to_string(int(knockout)) + " alpha=" + number(alpha);
    if (bounds) s += " bounds=" + rectText(*bounds);
    if (backdrop) s += " backdrop=" + colorText(*backdrop);
    line(s);
    ++indent_;
}

void PdfTraceDevice::endGroup() {
    --indent_;
    line("endGroup");
}

void PdfTraceDevice::beginSoftMasked() {
    line("softMasked");
    ++indent_;
}

void PdfTraceDevice::endSoftMasked(const PdfRect& bounds, const PdfDrawMaskFn& drawMask,
                                   bool luminosity, double backdrop, double transferOffset,
                                   double transferScale) {
    line(std::string("mask ") + (luminosity ? "luminosity" : "alpha") +
         " backdrop=" + number(backdrop) + " transfer=" + number(transferOffset) + "+" +
         number(transferScale) + "v bounds=" + rectText(bounds));
    // The mask content drawn by drawMask is nested one level under the mask line.
    ++indent_;
    if (drawMask) drawMask();
    --indent_;
    // The second decrement closes the level opened by beginSoftMasked, so endSoftMasked lines up
    // with softMasked.
    --indent_;
    line("endSoftMasked");
}

void PdfTraceDevice::drawTiledCell(const std::shared_ptr<const PdfDrawTiledCellCommand>& command) {
    // The cell count is the number of dx offsets, and "first" shows the first offset pair.
    std::string s = "tiledCell cells=" + std::to_string(command->dx.size());
    if (!command->dx.empty())
        s += " first=" + number(command->dx.front()) + "," + number(command->dy.front());
    line(s);
    ++indent_;
    // The cell's commands are replayed into this device, so they appear as its own lines nested
    // under the cell.
    replayCommands(*command->commands, *this);
    --indent_;
    line("endTiledCell");
}

}  // namespace chalkor
