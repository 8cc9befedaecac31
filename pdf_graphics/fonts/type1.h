#pragma once
// Type 1 font programs (PFA or PFB, eexec-encrypted), as embedded with FontFile. Charstrings
// run in Type1Runner (type1.cpp): hsbw/sbw widths, subroutines, flex through the standard
// othersubrs, accented characters through seac. Outlines are in charstring units.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "pdf_cos/bytes.h"
#include "pdf_graphics/fonts/font_data.h"
#include "pdf_graphics/fonts/glyph_outline.h"

namespace chalkor {

class Type1Font {
public:
    using Matrix = std::array<double, 6>;

    // Throws FontFormatException; a font without charstrings is rejected.
    static std::shared_ptr<Type1Font> parse(Bytes data);

    const std::string& fontName() const { return fontName_; }
    const Matrix& fontMatrix() const { return fontMatrix_; }
    // The built-in encoding: glyph names by code ("" where none).
    const std::array<std::string, 256>& encoding() const { return encoding_; }
    // Glyph names in the order of the CharStrings dictionary.
    const std::vector<std::string>& glyphNames() const { return names_; }
    bool hasGlyph(const std::string& name) const { return index_.count(name) != 0; }

    // Outline in charstring units, or nullptr (unknown name, empty or failing glyph). Cached.
    std::shared_ptr<const GlyphOutline> outline(const std::string& name) const;
    // hsbw/sbw width; nullopt for an unknown or failing glyph.
    std::optional<double> advanceWidth(const std::string& name) const;
    // The first glyph whose charstring could not be run and why (empty when none so far).
    const std::string& glyphProblem() const { return glyphProblem_; }

private:
    friend class Type1Runner;
    mutable std::string glyphProblem_;
    Type1Font() = default;
    void load(const std::vector<uint8_t>& clear, const std::vector<uint8_t>& privateBytes);

    std::string fontName_;
    Matrix fontMatrix_{0.001, 0, 0, 0.001, 0, 0};
    std::array<std::string, 256> encoding_;
    int lenIV_ = 4;
    std::vector<std::vector<uint8_t>> subrs_;        // decrypted
    std::vector<std::vector<uint8_t>> charStrings_;  // decrypted
    std::vector<std::string> names_;
    std::unordered_map<std::string, size_t> index_;
    mutable std::vector<std::shared_ptr<const GlyphOutline>> outlines_;
    mutable std::vector<uint8_t> outlineDone_;
};

// The eexec cipher: decrypts data with key r, dropping the first skip bytes.
std::vector<uint8_t> type1Decrypt(std::span<const uint8_t> data, uint16_t r, size_t skip);

}  // namespace chalkor
