#pragma once
// Glyph origins two ways: those the interpreter hands to devices, and the characters of
// `mutool draw -F stext`, both in mutool's page space (points from the crop box's top-left, y
// down).

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pdf_graphics/geometry.h"
#include "pdf_graphics/null_device.h"
#include "pdf_graphics/render_command.h"

namespace chalkor::test_mutool {

struct Char {
    double x = 0, y = 0;  // origin, mutool's space (points from the top-left, y down)
    double advance = 0;   // points along the baseline; negative: not known
    double size = 0;
    bool used = false;
};

// Collects glyph origins of every text run in mutool's space.
class GlyphCollector final : public PdfNullDevice {
public:
    explicit GlyphCollector(PdfRect box) : box_(box) {}
    std::vector<Char> chars;
    void drawText(const PdfTextRunPtr& run) override {
        PdfNullDevice::drawText(run);
        const PdfMatrix& m = run->matrix;
        const double scale = std::hypot(m.a(), m.b());
        if (run->glyphs) {
            for (const auto& g : *run->glyphs) {
                PdfPoint o = m.apply(g.x, g.y);
                chars.push_back({o.x - box_.left(), box_.top() - o.y, g.advance * scale, scale});
            }
        } else if (run->charOffsets) {
            const auto& off = *run->charOffsets;
            for (size_t i = 0; i + 1 < off.size(); ++i) {
                if (run->text[i] >= 0xDC00 && run->text[i] <= 0xDFFF) continue;
                PdfPoint o = m.apply(off[i], 0);
                chars.push_back({o.x - box_.left(), box_.top() - o.y, -1, scale});
            }
        }
    }

private:
    PdfRect box_;
};

inline double attribute(const std::string& line, const char* name, size_t from = 0) {
    std::string key = std::string(" ") + name + "=\"";
    size_t at = line.find(key, from);
    if (at == std::string::npos) return NAN;
    return std::strtod(line.c_str() + at + key.size(), nullptr);
}

inline std::vector<Char> mutoolChars(const std::string& path, int page) {
    std::string cmd =
        "mutool draw -F stext -O preserve-ligatures,preserve-whitespace,inhibit-spaces "
        "-o - '" +
        path + "' " + std::to_string(page) + " 2>/dev/null";
    std::string all;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[8192];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) all.append(buf, n);
        pclose(p);
    }
    std::vector<Char> out;
    double size = 0;
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(pos, end - pos);
        pos = end + 1;
        if (line.rfind("<font ", 0) == 0) size = attribute(line, "size");
        if (line.rfind("<char ", 0) != 0) continue;
        // mutool adds spaces of its own where it sees gaps; they are no glyphs of the file.
        if (line.find(" c=\" \"") != std::string::npos) continue;
        Char c;
        c.x = attribute(line, "x");
        c.y = attribute(line, "y");
        // quad="x0 y0 x1 y1 ...": the lower edge runs from (x0, y0) to (x1, y1).
        size_t q = line.find("quad=\"");
        char* e = nullptr;
        const double x0 = std::strtod(line.c_str() + q + 6, &e);
        std::strtod(e, &e);
        const double x1 = std::strtod(e, &e);
        c.advance = x1 - x0;
        c.size = size;
        out.push_back(c);
    }
    return out;
}

}  // namespace chalkor::test_mutool
