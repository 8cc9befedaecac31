#pragma once
// CFF font programs (bare, as in FontFile3 /Type1C and /CIDFontType0C, or inside an OpenType
// "CFF " table), CID-keyed fonts included. Type 2 charstrings run in CharstringRunner
// (cff.cpp). Outlines are in charstring units; glyphMatrix maps them to text space.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "pdf_cos/bytes.h"
#include "pdf_graphics/fonts/font_data.h"
#include "pdf_graphics/fonts/glyph_outline.h"

namespace chalkor {

// One INDEX structure: count objects addressed by offsets.
struct CffIndex {
    FontReader data;                // object data (offsets are relative to its start)
    std::vector<uint32_t> offsets;  // count + 1 entries, starting at 0
    size_t count() const { return offsets.empty() ? 0 : offsets.size() - 1; }
    FontReader item(size_t i) const {
        return data.sub(offsets.at(i), offsets.at(i + 1) - offsets.at(i));
    }
};

class CffFont {
public:
    using Matrix = std::array<double, 6>;

    // A bare CFF program. Throws FontFormatException.
    static std::shared_ptr<CffFont> parse(Bytes data);
    // The "CFF " table of an OpenType font or collection face.
    static std::shared_ptr<CffFont> parseOpenType(Bytes data, int faceIndex = 0);
    // OpenType ("OTTO" or a collection face with a "CFF " table) or bare CFF, whichever it is.
    static std::shared_ptr<CffFont> parseAny(Bytes data, int faceIndex = 0);

    int numGlyphs() const { return int(charStrings_.count()); }
    bool isCidKeyed() const { return cidKeyed_; }
    const std::string& name() const { return name_; }

    // Top FontMatrix combined with the glyph's font dict matrix (CID-keyed fonts).
    Matrix glyphMatrix(uint32_t glyph) const;
    // Outline in charstring units, nullptr for an empty or failing glyph.
    std::shared_ptr<const GlyphOutline> outline(uint32_t glyph) const;
    // Advance width in charstring units (nominalWidthX + the charstring's width, or
    // defaultWidthX); 0 when the glyph cannot be run.
    double advanceWidth(uint32_t glyph) const;

    // CID-keyed: the glyph of a CID through the charset (0 when absent); otherwise the CID
    // itself when below the glyph count.
    uint32_t glyphForCid(uint32_t cid) const;
    // The charset's SID (name fonts) or CID (CID-keyed) of a glyph.
    uint32_t charsetValue(uint32_t glyph) const;
    std::string glyphName(uint32_t glyph) const;
    std::optional<uint32_t> glyphForName(const std::string& name) const;
    // The font's own encoding: code -> glyph (standard encoding resolved through names).
    const std::map<int, uint32_t>& encoding() const { return encoding_; }
    // The first glyph whose charstring could not be run and why (empty when none so far).
    const std::string& glyphProblem() const { return glyphProblem_; }

private:
    friend class CharstringRunner;
    void noteGlyphProblem(uint32_t glyph, const std::string& why) const {
        if (glyphProblem_.empty()) glyphProblem_ = "glyph " + std::to_string(glyph) + ": " + why;
    }
    mutable std::string glyphProblem_;
    struct PrivateDict {
        CffIndex subrs;
        double defaultWidthX = 0;
        double nominalWidthX = 0;
    };

    CffFont() = default;
    void load(Bytes data);
    std::string stringFor(uint32_t sid) const;
    void readPrivate(const std::map<int, std::vector<double>>& dict, PrivateDict& out);
    size_t fdIndexOf(uint32_t glyph) const;
    bool run(uint32_t glyph, GlyphOutline* out, double* width) const;

    Bytes bytes_;
    FontReader all_;
    std::string name_;
    CffIndex strings_, globalSubrs_, charStrings_;
    bool cidKeyed_ = false;
    Matrix fontMatrix_{0.001, 0, 0, 0.001, 0, 0};
    std::vector<PrivateDict> privates_;  // one, or one per font dict
    std::vector<Matrix> fdMatrices_;     // per font dict (identity when absent)
    std::vector<uint8_t> fdHasMatrix_;
    std::vector<uint8_t> fdSelect_;  // per glyph (empty: font dict 0)
    std::vector<uint32_t> charset_;  // per glyph: SID or CID
    std::unordered_map<uint32_t, uint32_t> cidToGlyph_;
    std::map<int, uint32_t> encoding_;
    mutable std::unordered_map<std::string, uint32_t> nameIndex_;

    mutable std::vector<std::shared_ptr<const GlyphOutline>> outlines_;
    mutable std::vector<uint8_t> outlineDone_;
};

// Reads an INDEX at pos; returns the position just after it.
size_t readCffIndex(const FontReader& r, size_t pos, CffIndex& out);
// Parses a DICT into operator -> operands (escaped operators 12 x are 1200 + x).
std::map<int, std::vector<double>> parseCffDict(const FontReader& r);

}  // namespace chalkor
