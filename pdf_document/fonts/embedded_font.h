#pragma once
// A TrueType font embedded for text the base fonts cannot show. Encoding records which glyphs
// were used; the resource is a Type0 font over a CIDFontType2 with Identity CIDs (CID = glyph
// id), a subset of the program holding only the used glyphs (ids kept), and a ToUnicode map so
// text extracts as it was written.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "pdf_cos/bytes.h"
#include "pdf_cos/incremental_updater.h"
#include "pdf_cos/object.h"

namespace chalkor {

class TrueTypeFont;

class PdfEmbeddedFont {
public:
    // Throws std::invalid_argument with the reason when the bytes are not a usable TrueType font.
    static std::shared_ptr<PdfEmbeddedFont> parse(Bytes bytes, std::string resourceName = "F0");

    const std::string& resourceName() const { return resourceName_; }
    void setResourceName(std::string name) { resourceName_ = std::move(name); }
    const std::string& postScriptName() const { return postScriptName_; }

    // 0 when the font has no glyph for the code point.
    uint32_t glyphFor(char32_t codePoint) const;
    // Every code point of the text (controls aside) has a glyph.
    bool canRender(std::u32string_view text) const;
    double measure(std::u32string_view text, double size) const;
    // 1/1000 em.
    double ascent() const { return ascent_; }
    double descent() const { return descent_; }

    // Two bytes (big-endian glyph id) per code point, recording glyph → code point.
    std::string encode(std::u32string_view text);
    void resetUsage() { usage_.clear(); }
    const std::map<uint32_t, char32_t>& usage() const { return usage_; }

    // << /resourceName ref >> with the font, its descendant, descriptor, subset program and
    // ToUnicode map added through the updater.
    CosDictPtr buildResource(CosIncrementalUpdater& updater) const;
    // The subset program for the glyphs used so far (glyph ids unchanged).
    Bytes subsetProgram() const;

private:
    PdfEmbeddedFont() = default;
    int advance(uint32_t glyph) const;

    std::string resourceName_;
    std::string postScriptName_;
    Bytes bytes_;
    std::shared_ptr<TrueTypeFont> font_;
    double unitsPerEm_ = 1000;
    double ascent_ = 800, descent_ = -200, capHeight_ = 700, italicAngle_ = 0;
    double bbox_[4] = {0, 0, 0, 0};
    int flags_ = 32;
    std::map<uint32_t, char32_t> usage_;
};

// A ToUnicode CMap stream body: code (hex, 2 bytes) → UTF-16BE text, in blocks of at most 100.
Bytes pdfToUnicodeCMap(const std::map<uint32_t, std::u32string>& mappings);

}  // namespace chalkor
