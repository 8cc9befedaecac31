#pragma once
// Test helpers: FreeType as an independent oracle for glyph outlines and advances, and a
// normalised outline form in which two decoders' walks can be compared point by point.

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "pdf_graphics/fonts/glyph_outline.h"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace chalkor::test {

// One contour: a start point and segments, each a line (1 point) or a cubic (3 points).
// Quadratics become cubics by the exact degree elevation; a closing line back to the start
// and contours without segments are dropped, so that both walks have one form.
struct NormContour {
    double sx = 0, sy = 0;
    std::vector<std::vector<double>> segs;  // 2 or 6 numbers
};
using NormOutline = std::vector<NormContour>;

class Normaliser final : public GlyphOutlineSink {
public:
    NormOutline result;
    void moveTo(double x, double y) override {
        finish();
        cur_ = NormContour{x, y, {}};
        open_ = true;
        cx_ = x, cy_ = y;
    }
    void lineTo(double x, double y) override {
        ensureOpen();
        cur_.segs.push_back({x, y});
        cx_ = x, cy_ = y;
    }
    void quadTo(double x1, double y1, double x, double y) override {
        curveTo(cx_ + 2.0 / 3 * (x1 - cx_), cy_ + 2.0 / 3 * (y1 - cy_), x + 2.0 / 3 * (x1 - x),
                y + 2.0 / 3 * (y1 - y), x, y);
    }
    void curveTo(double x1, double y1, double x2, double y2, double x, double y) override {
        ensureOpen();
        cur_.segs.push_back({x1, y1, x2, y2, x, y});
        cx_ = x, cy_ = y;
    }
    void closePath() override { finish(); }
    NormOutline take() {
        finish();
        return std::move(result);
    }

private:
    void ensureOpen() {
        if (!open_) moveTo(cx_, cy_);
    }
    void finish() {
        if (!open_) return;
        open_ = false;
        auto& s = cur_.segs;
        if (!s.empty() && s.back().size() == 2 && s.back()[0] == cur_.sx && s.back()[1] == cur_.sy)
            s.pop_back();
        if (!s.empty()) result.push_back(std::move(cur_));
        cur_ = NormContour{};
    }
    NormContour cur_;
    bool open_ = false;
    double cx_ = 0, cy_ = 0;
};

inline NormOutline normalise(const GlyphOutline* outline) {
    Normaliser n;
    if (outline) outline->replay(n);
    return n.take();
}

// Empty string when equal within tol, else a description of the first difference.
inline std::string compareOutlines(const NormOutline& a, const NormOutline& b, double tol) {
    if (a.size() != b.size())
        return "contour count " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        const auto& ca = a[i];
        const auto& cb = b[i];
        if (std::abs(ca.sx - cb.sx) > tol || std::abs(ca.sy - cb.sy) > tol)
            return "contour " + std::to_string(i) + " start (" + std::to_string(ca.sx) + "," +
                   std::to_string(ca.sy) + ") vs (" + std::to_string(cb.sx) + "," +
                   std::to_string(cb.sy) + ")";
        if (ca.segs.size() != cb.segs.size())
            return "contour " + std::to_string(i) + " segment count " +
                   std::to_string(ca.segs.size()) + " vs " + std::to_string(cb.segs.size());
        for (size_t k = 0; k < ca.segs.size(); ++k) {
            if (ca.segs[k].size() != cb.segs[k].size())
                return "contour " + std::to_string(i) + " segment " + std::to_string(k) +
                       " kind differs";
            for (size_t j = 0; j < ca.segs[k].size(); ++j)
                if (std::abs(ca.segs[k][j] - cb.segs[k][j]) > tol)
                    return "contour " + std::to_string(i) + " segment " + std::to_string(k) +
                           " coordinate " + std::to_string(j) + ": " +
                           std::to_string(ca.segs[k][j]) + " vs " + std::to_string(cb.segs[k][j]);
        }
    }
    return {};
}

inline bool fileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

class FtLibrary {
public:
    FtLibrary() { FT_Init_FreeType(&lib_); }
    ~FtLibrary() { FT_Done_FreeType(lib_); }
    FT_Library get() const { return lib_; }

private:
    FT_Library lib_ = nullptr;
};

class FtFace {
public:
    FtFace(const FtLibrary& lib, const std::string& path, int index = 0) {
        if (FT_New_Face(lib.get(), path.c_str(), index, &face_)) face_ = nullptr;
    }
    ~FtFace() {
        if (face_) FT_Done_Face(face_);
    }
    FT_Face get() const { return face_; }
    explicit operator bool() const { return face_ != nullptr; }

private:
    FT_Face face_ = nullptr;
};

// Loads glyph gid unscaled and unhinted; false when FreeType refuses it.
inline bool ftLoad(FT_Face face, unsigned gid) {
    return FT_Load_Glyph(face, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0;
}

// The loaded glyph's outline, normalised. Walks FreeType's raw points and tags in doubles (its
// own decomposer halves implied on-curve points in integers, which would blur a 1e-6 em check).
inline NormOutline ftOutline(FT_Face face) {
    Normaliser n;
    const FT_Outline& o = face->glyph->outline;
    int first = 0;
    for (int c = 0; c < o.n_contours; ++c) {
        int last = o.contours[c];
        auto px = [&](int i) { return double(o.points[i].x); };
        auto py = [&](int i) { return double(o.points[i].y); };
        auto tag = [&](int i) { return FT_CURVE_TAG(o.tags[i]); };
        double sx, sy;
        int from = first, to = last;
        if (tag(first) == FT_CURVE_TAG_ON) {
            sx = px(first), sy = py(first);
            from = first + 1;
        } else if (tag(last) == FT_CURVE_TAG_ON) {
            sx = px(last), sy = py(last);
            to = last - 1;
        } else {
            sx = (px(first) + px(last)) / 2, sy = (py(first) + py(last)) / 2;
        }
        n.moveTo(sx, sy);
        bool pending = false;
        double cx = 0, cy = 0;
        for (int i = from; i <= to; ++i) {
            if (tag(i) == FT_CURVE_TAG_CUBIC) {
                int j = i + 1, k = i + 2;
                double ex = k <= to ? px(k) : sx, ey = k <= to ? py(k) : sy;
                n.curveTo(px(i), py(i), px(j), py(j), ex, ey);
                i += 2;
                continue;
            }
            if (tag(i) == FT_CURVE_TAG_ON) {
                if (pending)
                    n.quadTo(cx, cy, px(i), py(i));
                else
                    n.lineTo(px(i), py(i));
                pending = false;
            } else {
                if (pending) n.quadTo(cx, cy, (cx + px(i)) / 2, (cy + py(i)) / 2);
                cx = px(i), cy = py(i);
                pending = true;
            }
        }
        if (pending) n.quadTo(cx, cy, sx, sy);
        n.closePath();
        first = last + 1;
    }
    return n.take();
}

}  // namespace chalkor::test
