#pragma once
// PdfFontInfo: what text showing needs from a PDF font dictionary — the codes of a string,
// each code's Unicode text, advance width, vertical metrics and glyph outline (em units,
// y up) — for simple fonts (Type 1, TrueType, Type 3 and their standard-14 forms without
// programs) and Type 0 fonts with CID fonts.
//
// Immutable after loading apart from caches; like every parsed font it belongs to the thread
// whose font cache holds it.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "pdf_cos/object.h"
#include "pdf_graphics/fonts/cff.h"
#include "pdf_graphics/fonts/cjk_cmap.h"
#include "pdf_graphics/fonts/cmap.h"
#include "pdf_graphics/fonts/truetype.h"
#include "pdf_graphics/fonts/type1.h"
#include "pdf_graphics/geometry.h"
#include "pdf_graphics/path.h"

namespace chalkor {

class CosDocument;

class PdfFontInfo {
public:
    enum class Kind { type1, trueType, type3, type0, mmType1 };

    // Loads a font dictionary. Malformed or missing parts fall back as documented (no program,
    // no ToUnicode, default widths), each with its reason in the document's diagnostics; a
    // reference chain longer than the hop cap throws CosParseException("reference cycle") from
    // the document. Running out of memory and program errors propagate.
    static std::shared_ptr<const PdfFontInfo> load(CosDocument& document,
                                                   const CosDictPtr& fontDictionary);
    // load(), or the Helvetica fallback (reported) when the font's data is broken: a font never
    // stops rendering.
    static std::shared_ptr<const PdfFontInfo> loadOrFallback(CosDocument& document,
                                                             const CosDictPtr& fontDictionary);
    // The font used when a Tf operand names no usable font: Type1 Helvetica, no program.
    static std::shared_ptr<const PdfFontInfo> fallback();
    // Test seam: while set (on this thread), font streams are decoded through it instead of the
    // document, so tests can make decoding fail in any way.
    using StreamDecoder = std::function<Bytes(CosDocument&, const CosStreamPtr&)>;
    static void setStreamDecoderForTesting(StreamDecoder decoder);

    Kind kind() const { return kind_; }
    const std::optional<std::string>& baseName() const { return baseName_; }
    bool composite() const { return composite_; }
    bool vertical() const { return vertical_; }
    bool symbolic() const { return symbolic_; }
    bool serif() const { return serif_; }
    bool legacyGbk() const { return legacyGbk_; }
    bool hasOutlines() const { return trueType_ || cff_ || type1_; }
    bool hasToUnicode() const { return toUnicode_.has_value(); }
    bool embedded() const { return hasOutlines() || kind_ == Kind::type3; }
    double defaultWidth() const { return defaultWidth_; }
    // The encoding's name as pdffonts shows it ("WinAnsi", "Identity-H", "Custom", "Builtin").
    const std::string& encodingLabel() const { return encodingLabel_; }
    const std::shared_ptr<const CjkCmap>& cjkCmap() const { return cjk_; }
    const std::shared_ptr<TrueTypeFont>& trueTypeProgram() const { return trueType_; }
    const std::shared_ptr<CffFont>& cffProgram() const { return cff_; }
    const std::shared_ptr<Type1Font>& type1Program() const { return type1_; }

    std::vector<uint32_t> codesOf(std::string_view bytes) const;
    // Unicode text (UTF-8) of a code, possibly empty.
    std::string charFor(uint32_t code) const;
    // Advance per unit font size.
    double widthOf(uint32_t code) const;
    // (vx, vy) per unit font size.
    std::pair<double, double> verticalOriginOf(uint32_t code) const;
    // The vertical displacement w1 in thousandths (the W2 entry's first value or DW2[1]).
    double verticalAdvanceOf(uint32_t code) const;
    // Glyph outline in em units, or none.
    std::optional<PdfPath> outlineFor(uint32_t code) const;
    // CID of a code (composite fonts; the code itself for simple fonts).
    uint32_t cidOf(uint32_t code) const;

    // Type 3: the code's glyph procedure, the font's resources (an empty dictionary when none)
    // and its FontMatrix.
    CosStreamPtr type3Procedure(uint32_t code) const;
    const CosDictPtr& type3Resources() const { return type3Resources_; }
    const PdfMatrix& type3Matrix() const { return type3Matrix_; }
    // Runs draw(operations, resources, fontMatrix) for a Type 3 code with a procedure whose
    // operations (from loadOperations) are not empty. Ops needs empty().
    template <class Ops>
    void renderGlyph(
        uint32_t code, const std::function<Ops(const CosStreamPtr&)>& loadOperations,
        const std::function<void(const Ops&, const CosDictPtr&, const PdfMatrix&)>& draw) const {
        CosStreamPtr proc = type3Procedure(code);
        if (!proc) return;
        Ops ops = loadOperations(proc);
        if (!ops.empty()) draw(ops, type3Resources_, type3Matrix_);
    }

private:
    struct Selected {
        enum Program { none, trueType, cff, type1 } program = none;
        uint32_t glyph = 0;
        std::string name;  // Type 1
    };

    PdfFontInfo() = default;
    // Records a problem of this font in its document's diagnostics.
    void problem(const std::string& message) const;
    // Decoded stream data, or none (reported) when it cannot be decoded.
    std::optional<Bytes> streamData(CosDocument* doc, const CosStreamPtr& stream,
                                    const char* entry) const;
    // Runs a glyph lookup; a broken program gives nothing for that glyph, reported once per font.
    template <class Body>
    void readGlyph(uint32_t glyph, Body&& body) const;
    void loadSimple(CosDocument* doc, const CosDictPtr& dict);
    void loadType0(CosDocument* doc, const CosDictPtr& dict);
    void loadType3(CosDocument* doc, const CosDictPtr& dict);
    void loadDescriptor(CosDocument* doc, const CosDictPtr& descriptor, bool simple);
    void loadToUnicode(CosDocument* doc, const CosPtr& entry);
    void loadSimpleEncoding(CosDocument* doc, const CosPtr& encoding);
    void buildCffCodeMap();
    void standardWidths();
    std::string encodingNameOf(uint32_t code) const;
    std::string computeChar(uint32_t code) const;
    Selected select(uint32_t code) const;
    uint32_t selectTrueTypeSimple(uint32_t code) const;

    Kind kind_ = Kind::type1;
    std::optional<std::string> baseName_;
    std::string lowerBase_;  // lower case, subset prefix dropped
    bool composite_ = false;
    bool vertical_ = false;
    bool symbolic_ = false;
    bool serif_ = false;
    bool legacyGbk_ = false;
    std::string encodingLabel_;

    std::unordered_map<uint32_t, double> widths_;
    double defaultWidth_ = 0.5;
    std::array<double, 2> dw2_{880, -1000};
    std::unordered_map<uint32_t, std::array<double, 3>> w2_;
    std::optional<PdfCMap> toUnicode_;
    std::optional<PdfCMap> cmap_;  // embedded CMap stream or Identity
    std::shared_ptr<const CjkCmap> cjk_;

    std::shared_ptr<TrueTypeFont> trueType_;
    std::shared_ptr<CffFont> cff_;
    std::shared_ptr<Type1Font> type1_;
    std::optional<Bytes> cidToGid_;

    bool hasBaseEncoding_ = false;
    std::array<std::string, 256> encoding_;
    std::map<uint32_t, std::string> differences_;
    std::map<uint32_t, uint32_t> cffCodeMap_;

    std::map<uint32_t, CosStreamPtr> charProcs_;
    CosDictPtr type3Resources_;
    PdfMatrix type3Matrix_{0.001, 0, 0, 0.001, 0, 0};

    std::weak_ptr<CosDocument> document_;  // where problems are reported
    std::optional<CosObjectId> id_;
    mutable bool glyphProblemReported_ = false;

    mutable std::array<std::optional<std::string>, 256> charCache_;
    mutable std::unordered_map<uint32_t, std::optional<PdfPath>> outlineCache_;
};

// Outline (font units) through [a b c d e f] into a path, quadratic segments raised to cubics.
PdfPath glyphOutlineToPath(const GlyphOutline& outline, const PdfMatrix& toEm);

}  // namespace chalkor
