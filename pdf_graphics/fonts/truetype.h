#pragma once
// TrueType font programs (glyf outlines) and the sfnt tables the PDF font layer needs: cmap,
// hmtx, head, maxp, hhea and post. Outlines are in font units, quadratic segments kept as such.
//
// A parsed font is immutable apart from its per-glyph outline cache; like every parsed font it
// belongs to one thread's font cache.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "pdf_cos/bytes.h"
#include "pdf_graphics/fonts/glyph_outline.h"
#include "pdf_graphics/fonts/sfnt.h"

namespace chalkor {

class TrueTypeFont {
public:
    struct CmapSubtable {
        uint16_t platform = 0;
        uint16_t encoding = 0;
        uint32_t offset = 0;  // within the cmap table
    };

    // A collection uses face faceIndex (the first by default). Throws FontFormatException.
    static std::shared_ptr<TrueTypeFont> parse(Bytes data, int faceIndex = 0);

    int unitsPerEm() const { return unitsPerEm_; }
    int numGlyphs() const { return numGlyphs_; }
    // Advance width in font units (the last hmtx advance repeats for later glyphs).
    int advanceWidth(uint32_t glyph) const;
    // Outline in font units, or nullptr for an empty or undecodable glyph. Cached per glyph.
    std::shared_ptr<const GlyphOutline> outline(uint32_t glyph) const;

    bool hasCmapTable() const { return hasCmap_; }
    const std::vector<CmapSubtable>& cmapSubtables() const { return cmaps_; }
    bool hasSubtable(uint16_t platform, uint16_t encoding) const;
    // Glyph for code in one subtable (formats 0, 2, 4, 6, 10, 12, 13); 0 on a miss or a read error.
    uint32_t lookup(const CmapSubtable& subtable, uint32_t code) const;
    // First non-zero result of the (platform, encoding) subtables in table order.
    uint32_t glyphFor(uint16_t platform, uint16_t encoding, uint32_t code) const;
    // Unicode lookup through (3, 1), (3, 10) and platform 0 subtables in table order.
    uint32_t glyphForUnicode(uint32_t codePoint) const;
    bool hasUnicodeCmap() const;
    // post table names.
    std::optional<uint32_t> glyphForName(const std::string& name) const;
    std::string glyphName(uint32_t glyph) const;

    const SfntFile& sfnt() const { return sfnt_; }
    // The first glyph whose outline could not be decoded and why (empty when none so far).
    const std::string& glyphProblem() const { return glyphProblem_; }

private:
    TrueTypeFont() = default;
    struct GlyphPoints {
        std::vector<double> x, y;
        std::vector<uint8_t> on;
        std::vector<size_t> ends;  // index of each contour's last point
        int64_t operations = 0;    // components visited and points moved, for the budget
    };
    void collectPoints(uint32_t glyph, GlyphPoints& pts, int depth) const;
    static void emitContours(const GlyphPoints& pts, double shift, GlyphOutline& out);
    void loadPostNames() const;
    double originShift(uint32_t glyph) const;
    double phantomX(uint32_t glyph, int depth) const;

    SfntFile sfnt_;
    FontReader glyf_, loca_, hmtx_, cmap_, post_;
    mutable std::string glyphProblem_;
    int unitsPerEm_ = 0;
    bool longLoca_ = false;
    int numGlyphs_ = 0;
    int numberOfHMetrics_ = 0;
    bool hasCmap_ = false;
    std::vector<CmapSubtable> cmaps_;

    mutable std::vector<std::shared_ptr<const GlyphOutline>> outlines_;
    mutable std::vector<uint8_t> outlineDone_;
    mutable bool postLoaded_ = false;
    mutable std::vector<std::string> postNames_;
    mutable std::unordered_map<std::string, uint32_t> postIndex_;
};

}  // namespace chalkor
