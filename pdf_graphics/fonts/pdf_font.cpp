/*
 * Builds PdfFontInfo from a PDF font dictionary and answers per-code questions: how bytes split
 * into codes, and each code's Unicode text, widths, vertical metrics and glyph outline. load picks
 * Type 3, Type 0 or simple loading by Subtype. These loaders fill member state from the
 * descriptor's embedded program, the encoding, the widths and ToUnicode, and the query methods
 * read that state later. Read failures are caught and reported to the document rather than thrown.
 * A font that cannot load falls back to Helvetica.
 */
#include "pdf_graphics/fonts/pdf_font.h"

#include <algorithm>
#include <cmath>

#include "pdf_cos/document.h"
#include "pdf_graphics/failure.h"
#include "pdf_graphics/fonts/encodings.h"
#include "pdf_graphics/fonts/font_tables_data.h"
#include "pdf_graphics/fonts/glyph_list.h"
#include "pdf_graphics/limits.h"

namespace chalkor {

namespace {

// Resolution through the document when there is one (the fallback font has none).
struct Resolver {
    // This is null only for the fallback font. In that case an indirect reference resolves to null
    // instead of being followed.
    CosDocument* doc;
    CosPtr operator()(const CosPtr& o) const {
        if (!o) return nullptr;
        if (doc) return doc->resolve(o);
        return o->isReference() ? nullptr : o;
    }
    // A stream's dictionary is accepted wherever a dictionary is wanted.
    CosDictPtr dict(const CosPtr& o) const {
        CosPtr r = (*this)(o);
        if (auto d = cosCast<CosDictionary>(r)) return d;
        if (auto s = cosCast<CosStream>(r)) return s->dictionary();
        return nullptr;
    }
    CosArrayPtr array(const CosPtr& o) const { return cosCast<CosArray>((*this)(o)); }
    CosStreamPtr stream(const CosPtr& o) const { return cosCast<CosStream>((*this)(o)); }
    std::optional<double> number(const CosPtr& o) const { return cosNumberValue((*this)(o)); }
    std::optional<std::string> name(const CosPtr& o) const { return cosNameValue((*this)(o)); }
};

// This lower-cases byte by byte. The unsigned cast keeps bytes above 0x7F out of tolower's
// negative-argument range.
std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(uint8_t(c)));
    return s;
}

// rfind starting at position 0 can only find a match at the very start.
bool startsWith(const std::string& s, std::string_view p) {
    return s.rfind(p, 0) == 0;
}

// These byte sequences are searched for inside BaseFont. A match in a font without ToUnicode
// switches codesOf, computeChar and widthOf to the two-byte legacyGbk_ path.
constexpr std::string_view kGbkNames[] = {"\xCB\xCE\xCC\xE5", "\xBA\xDA\xCC\xE5",
                                          "\xBF\xAC\xCC\xE5", "\xB7\xC2\xCB\xCE",
                                          "\xD0\xA1\xB1\xEA\xCB\xCE"};

// The Symbol font's letters are Greek: the glyph list's letter-like and micro forms would
// be wrong text for them.
std::string symbolText(std::string_view name) {
    if (name == "Delta") return "\u0394";
    if (name == "Omega") return "\u03A9";
    if (name == "mu") return "\u03BC";
    return unicodeOfGlyphName(name);
}

}  // namespace

// Quadratic segments become cubics whose control points lie two thirds of the way from each end
// toward the quadratic control point. For example, from (0,0) via (3,3) to (6,0) this gives (2,2)
// and (4,2). The sink tracks the current point in unmapped units for this, which is valid because
// m is affine.
PdfPath glyphOutlineToPath(const GlyphOutline& outline, const PdfMatrix& m) {
    PdfPathBuilder b;
    struct Sink : GlyphOutlineSink {
        PdfPathBuilder& b;
        const PdfMatrix& m;
        double cx = 0, cy = 0;
        Sink(PdfPathBuilder& b, const PdfMatrix& m) : b(b), m(m) {}
        void moveTo(double x, double y) override {
            auto p = m.apply(x, y);
            b.moveTo(p.x, p.y);
            cx = x, cy = y;
        }
        void lineTo(double x, double y) override {
            auto p = m.apply(x, y);
            b.lineTo(p.x, p.y);
            cx = x, cy = y;
        }
        void quadTo(double x1, double y1, double x, double y) override {
            curveTo(cx + 2.0 / 3 * (x1 - cx), cy + 2.0 / 3 * (y1 - cy), x + 2.0 / 3 * (x1 - x),
                    y + 2.0 / 3 * (y1 - y), x, y);
        }
        void curveTo(double x1, double y1, double x2, double y2, double x, double y) override {
            auto p1 = m.apply(x1, y1), p2 = m.apply(x2, y2), p3 = m.apply(x, y);
            b.cubicTo(p1.x, p1.y, p2.x, p2.y, p3.x, p3.y);
            cx = x, cy = y;
        }
        void closePath() override { b.close(); }
    } sink(b, m);
    outline.replay(sink);
    return b.takePath();
}

// Builds one Helvetica font per thread from a synthetic dictionary with no document. loadSimple
// then skips the descriptor and ToUnicode, takes the Standard encoding because BaseFont starts
// with helvetica, and takes the built-in widths. problem() drops its messages because there is no
// document.
std::shared_ptr<const PdfFontInfo> PdfFontInfo::fallback() {
    thread_local std::shared_ptr<const PdfFontInfo> font = [] {
        auto dict = CosDictionary::make();
        dict->set("Type", cosName("Font"));
        dict->set("Subtype", cosName("Type1"));
        dict->set("BaseFont", cosName("Helvetica"));
        std::shared_ptr<PdfFontInfo> f(new PdfFontInfo());
        f->baseName_ = "Helvetica";
        f->lowerBase_ = "helvetica";
        f->kind_ = Kind::type1;
        f->loadSimple(nullptr, dict);
        return std::shared_ptr<const PdfFontInfo>(f);
    }();
    return font;
}

// A failure during load is noted against the dictionary's object number (-1 when it is direct) and
// yields the fallback. A null dictionary falls back without any note.
std::shared_ptr<const PdfFontInfo> PdfFontInfo::loadOrFallback(CosDocument& document,
                                                               const CosDictPtr& fontDictionary) {
    if (!fontDictionary) return fallback();
    std::shared_ptr<const PdfFontInfo> font;
    pdfReadOrReport([&] { font = load(document, fontDictionary); },
                    [&](const std::string& why) {
                        auto id = document.referenceTo(fontDictionary);
                        document.noteProblem(id ? id->number : -1, id ? id->generation : 0,
                                             "font: " + why + "; using Helvetica");
                    });
    return font ? font : fallback();
}

// Messages reach the document only while it is still alive.
void PdfFontInfo::problem(const std::string& message) const {
    auto doc = document_.lock();
    if (!doc) return;
    std::string text = "font";
    if (baseName_) text += " /" + *baseName_;
    doc->noteProblem(id_ ? id_->number : -1, id_ ? id_->generation : 0, text + ": " + message);
}

namespace {

// A per-thread override. When it is set, streamData calls it instead of the document's decoder.
thread_local PdfFontInfo::StreamDecoder decoderForTesting;

}  // namespace

void PdfFontInfo::setStreamDecoderForTesting(StreamDecoder decoder) {
    decoderForTesting = std::move(decoder);
}

// Returns nullopt when there is no stream or no document, and when decoding throws. A decode
// failure is reported under the entry's name.
std::optional<Bytes> PdfFontInfo::streamData(CosDocument* doc, const CosStreamPtr& stream,
                                             const char* entry) const {
    if (!stream || !doc) return std::nullopt;
    std::optional<Bytes> data;
    pdfReadOrReport(
        [&] {
            data =
                decoderForTesting ? decoderForTesting(*doc, stream) : doc->decodeStreamData(stream);
        },
        [&](const std::string& why) {
            problem(std::string(entry) + " cannot be decoded: " + why);
        });
    return data;
}

template <class Body>
void PdfFontInfo::readGlyph(uint32_t glyph, Body&& body) const {
    std::string why;
    pdfReadOrReport(std::forward<Body>(body), [&](const std::string& reason) {
        why = "glyph " + std::to_string(glyph) + ": " + reason;
    });
    // The programs give no outline for a glyph they cannot decode and keep the first reason.
    if (why.empty())
        why = trueType_ ? trueType_->glyphProblem()
              : cff_    ? cff_->glyphProblem()
              : type1_  ? type1_->glyphProblem()
                        : std::string();
    if (why.empty() || glyphProblemReported_) return;
    glyphProblemReported_ = true;
    problem("glyph unreadable (" + why + "); further glyph problems of this font are not listed");
}

// The document handle and object id are kept for later problem reports. The subset prefix up to
// '+' is dropped from the lower-cased name used for core-font matching, so ABCDEF+Times-Bold
// becomes times-bold. A missing Subtype loads as Type1.
std::shared_ptr<const PdfFontInfo> PdfFontInfo::load(CosDocument& document,
                                                     const CosDictPtr& dict) {
    std::shared_ptr<PdfFontInfo> f(new PdfFontInfo());
    Resolver R{&document};
    if (!dict) return fallback();
    f->document_ = document.weak_from_this();
    f->id_ = document.referenceTo(dict);
    if (auto base = R.name(dict->get("BaseFont"))) {
        f->baseName_ = *base;
        size_t plus = base->find('+');
        f->lowerBase_ = lower(plus == std::string::npos ? *base : base->substr(plus + 1));
    }
    std::string subtype = R.name(dict->get("Subtype")).value_or("Type1");
    if (subtype == "Type3") {
        f->kind_ = Kind::type3;
        f->loadType3(&document, dict);
    } else if (subtype == "Type0") {
        f->kind_ = Kind::type0;
        f->composite_ = true;
        f->loadType0(&document, dict);
    } else {
        f->kind_ = subtype == "TrueType"  ? Kind::trueType
                   : subtype == "MMType1" ? Kind::mmType1
                                          : Kind::type1;
        f->loadSimple(&document, dict);
    }
    return f;
}

void PdfFontInfo::loadDescriptor(CosDocument* doc, const CosDictPtr& fd, bool simple) {
    Resolver R{doc};
    if (!fd) return;
    // Only two bits of Flags are read: 4 for symbolic and 2 for serif.
    if (auto flags = R.number(fd->get("Flags"))) {
        int64_t v = int64_t(*flags);
        symbolic_ = (v & 4) != 0;
        serif_ = (v & 2) != 0;
    }
    if (simple) {
        // MissingWidth is in 1/1000 em, as Widths are. Type 3 fonts skip it because their default
        // width stays 0.
        if (auto mw = R.number(fd->get("MissingWidth")); mw && kind_ != Kind::type3)
            defaultWidth_ = *mw * 0.001;
    }
    auto bytesOf = [&](const char* key) -> std::optional<Bytes> {
        return streamData(doc, R.stream(fd->get(key)), key);
    };
    auto ff2 = bytesOf("FontFile2");
    auto ff3 = bytesOf("FontFile3");
    // TrueType from FontFile2, then FontFile3; CFF from FontFile3, then FontFile2; Type 1
    // from FontFile (simple fonts). A program that fails to parse is ignored (and reported
    // when no other one loads).
    std::string failures;
    auto failed = [&](const char* program, const std::string& why) {
        failures += (failures.empty() ? "" : "; ") + std::string(program) + ": " + why;
    };
    // Each format is tried on both files, so a FontFile3 holding TrueType or a FontFile2 holding
    // CFF still loads. Once one program parses, the other candidates are skipped.
    for (const auto* data : {&ff2, &ff3}) {
        if (trueType_ || !*data) continue;
        pdfReadOrReport([&] { trueType_ = TrueTypeFont::parse(**data); },
                        [&](const std::string& why) { failed("TrueType", why); });
    }
    if (!trueType_) {
        for (const auto* data : {&ff3, &ff2}) {
            if (cff_ || !*data) continue;
            pdfReadOrReport([&] { cff_ = CffFont::parseAny(**data); },
                            [&](const std::string& why) { failed("CFF", why); });
        }
    }
    // FontFile is decoded only for simple fonts, and only when no TrueType or CFF program loaded.
    if (!trueType_ && !cff_ && simple) {
        if (auto ff = bytesOf("FontFile")) {
            pdfReadOrReport([&] { type1_ = Type1Font::parse(*ff); },
                            [&](const std::string& why) { failed("Type 1", why); });
        }
    }
    if (!trueType_ && !cff_ && !type1_ && !failures.empty())
        problem("embedded program unusable (" + failures + "); drawn without outlines");
}

// A CMap that parses but maps nothing is dropped, so charFor falls back to the encoding. Problems
// found while parsing are reported, but the entries read before them are kept.
void PdfFontInfo::loadToUnicode(CosDocument* doc, const CosPtr& entry) {
    Resolver R{doc};
    auto stream = R.stream(entry);
    if (!stream) return;
    if (auto data = streamData(doc, stream, "ToUnicode CMap")) {
        PdfCMap map = PdfCMap::parse(data->view());
        if (!map.problem().empty()) problem("ToUnicode CMap: " + map.problem());
        if (map.unicodeEntryCount() > 0)
            toUnicode_ = std::move(map);
        else
            problem("ToUnicode CMap maps nothing; text comes from the encoding");
    }
}

// Fills encoding_ from a base table and differences_ from Differences; encodingLabel_ is only a
// label. An unknown encoding name means Standard. With no Encoding entry, Helvetica, Times and
// Courier names get Standard. Symbol and ZapfDingbats without a program keep no base, because
// their built-in tables are read later. Any other font leaves hasBaseEncoding_ false, so names
// come from the embedded program's encoding.
void PdfFontInfo::loadSimpleEncoding(CosDocument* doc, const CosPtr& entry) {
    Resolver R{doc};
    auto setBase = [&](PdfBaseEncoding e) {
        const auto& t = encodingTable(e);
        for (size_t c = 0; c < 256; ++c) encoding_[c] = std::string(t[c]);
        hasBaseEncoding_ = true;
    };
    // Strips a trailing "Encoding" only when something comes before it, so WinAnsiEncoding becomes
    // WinAnsi.
    auto labelOf = [](const std::string& name) {
        return name.size() > 8 && name.substr(name.size() - 8) == "Encoding"
                   ? name.substr(0, name.size() - 8)
                   : name;
    };
    CosPtr enc = R(entry);
    bool program = trueType_ || cff_ || type1_;
    if (auto name = cosNameValue(enc)) {
        if (auto e = encodingByPdfName(*name)) {
            setBase(*e);
            encodingLabel_ = labelOf(*name);
        } else {
            setBase(PdfBaseEncoding::standard);
            encodingLabel_ = "Standard";
        }
    } else if (auto dict = cosCast<CosDictionary>(enc)) {
        auto baseName = R.name(dict->get("BaseEncoding"));
        std::optional<PdfBaseEncoding> base =
            baseName ? encodingByPdfName(*baseName) : std::nullopt;
        if (base) {
            setBase(*base);
        } else if (!(symbolic_ && program)) {
            // A symbolic font with its own program keeps the program's encoding as the base.
            setBase(PdfBaseEncoding::standard);
        }
        encodingLabel_ = base ? labelOf(*baseName) : hasBaseEncoding_ ? "Standard" : "Builtin";
        if (auto diffs = R.array(dict->get("Differences"))) {
            // An integer sets the current code, and each following name takes that code and then
            // increments it. For example, [32 /space /exclam] maps 32 and 33. Names outside 0..255
            // are dropped but still advance the code.
            int64_t code = 0;
            for (const auto& item : *diffs) {
                CosPtr v = R(item);
                if (auto n = cosIntegerValue(v)) {
                    code = *n;
                } else if (auto nm = cosNameValue(v)) {
                    if (code >= 0 && code < 256) differences_[uint32_t(code)] = *nm;
                    ++code;
                }
            }
            if (!differences_.empty()) encodingLabel_ = "Custom";
        }
    } else {
        if (startsWith(lowerBase_, "helvetica") || startsWith(lowerBase_, "times") ||
            startsWith(lowerBase_, "courier")) {
            setBase(PdfBaseEncoding::standard);
            encodingLabel_ = "Standard";
        } else if (!program && (lowerBase_ == "symbol" || lowerBase_ == "zapfdingbats")) {
            encodingLabel_ = lowerBase_ == "symbol" ? "Symbol" : "ZapfDingbats";
        } else {
            encodingLabel_ = "Builtin";
        }
    }
}

// Used only when a simple font has no Widths array. The family comes from the BaseFont prefix,
// with Arial sharing Helvetica's tables. "bold" and "italic" or "oblique" anywhere in the name
// choose the variant. Courier gets 0.6 em for every code that has a glyph. Other families return
// at once, leaving widths_ unfilled, so widthOf falls back to the program or defaultWidth_.
void PdfFontInfo::standardWidths() {
    const std::array<uint16_t, 95>* table = nullptr;
    std::span<const font_tables::NamedWidth> named;
    const std::string& n = lowerBase_;
    bool bold = n.find("bold") != std::string::npos;
    bool italic = n.find("italic") != std::string::npos || n.find("oblique") != std::string::npos;
    bool courier = false;
    if (startsWith(n, "helvetica") || startsWith(n, "arial")) {
        table = bold ? &font_tables::kHelveticaBoldWidths : &font_tables::kHelveticaWidths;
        named = bold ? font_tables::kHelveticaBoldNamedWidths : font_tables::kHelveticaNamedWidths;
    } else if (startsWith(n, "times")) {
        table = bold && italic ? &font_tables::kTimesBoldItalicWidths
                : bold         ? &font_tables::kTimesBoldWidths
                : italic       ? &font_tables::kTimesItalicWidths
                               : &font_tables::kTimesRomanWidths;
        named = bold && italic ? font_tables::kTimesBoldItalicNamedWidths
                : bold         ? font_tables::kTimesBoldNamedWidths
                : italic       ? font_tables::kTimesItalicNamedWidths
                               : font_tables::kTimesRomanNamedWidths;
    } else if (startsWith(n, "courier")) {
        courier = true;
    } else {
        return;
    }
    // The glyph the font's encoding names decides the width: under WinAnsi, code 39 is the
    // narrow quotesingle, not the Standard encoding's quoteright, and codes above 126 have
    // glyphs too. Codes without a known glyph keep the Standard encoding's width.
    for (uint32_t c = 0; c < 256; ++c) {
        std::string_view glyph;
        if (auto d = differences_.find(c); d != differences_.end())
            glyph = d->second;
        else if (hasBaseEncoding_)
            glyph = encoding_[c];
        if (!glyph.empty() && glyph != ".notdef") {
            if (courier) {
                widths_[c] = 0.6;
                continue;
            }
            auto it = std::lower_bound(
                named.begin(), named.end(), glyph,
                [](const font_tables::NamedWidth& e, std::string_view g) { return e.name < g; });
            if (it != named.end() && it->name == glyph) {
                widths_[c] = it->width * 0.001;
                continue;
            }
        }
        // Positional fallback: the 95-entry table covers codes 32..126, so code 65 reads index 33.
        if (c >= 32 && c <= 126) widths_[c] = courier ? 0.6 : (*table)[c - 32] * 0.001;
    }
}

// The order matters. The descriptor loads the program and symbolic_, which loadSimpleEncoding
// reads. The encoding must exist before standardWidths runs. buildCffCodeMap needs both the
// program and the encoding.
void PdfFontInfo::loadSimple(CosDocument* doc, const CosDictPtr& dict) {
    Resolver R{doc};
    if (doc) loadDescriptor(doc, R.dict(dict->get("FontDescriptor")), true);
    loadSimpleEncoding(doc, dict->get("Encoding"));
    auto widths = R.array(dict->get("Widths"));
    if (widths) {
        // Entry i gives the width of code FirstChar + i, in 1/1000 em, so 556 becomes 0.556. At
        // most 65536 entries are read, and entries that fall on negative codes are skipped.
        int64_t first = int64_t(R.number(dict->get("FirstChar")).value_or(0));
        for (size_t i = 0; i < widths->size() && i < 65536; ++i) {
            if (auto w = R.number(widths->at(i)); w && first + int64_t(i) >= 0)
                widths_[uint32_t(first + int64_t(i))] = *w * 0.001;
        }
    } else {
        standardWidths();
    }
    if (doc) loadToUnicode(doc, dict->get("ToUnicode"));
    // The BaseFont byte check runs only when no ToUnicode map was loaded.
    if (!toUnicode_ && baseName_) {
        for (auto gbk : kGbkNames)
            if (baseName_->find(gbk) != std::string::npos) legacyGbk_ = true;
    }
    buildCffCodeMap();
}

// Precomputes code to glyph for simple fonts with a CFF program. A code whose name the program
// lacks, and which the program's own encoding does not list, is left out. select then falls back
// to using the code itself as a glyph index.
void PdfFontInfo::buildCffCodeMap() {
    if (!cff_ || composite_) return;
    // The PDF encoding's glyph names first (Differences, then the base), then the program's
    // own encoding.
    for (uint32_t c = 0; c < 256; ++c) {
        std::string name;
        if (auto d = differences_.find(c); d != differences_.end())
            name = d->second;
        else if (hasBaseEncoding_)
            name = encoding_[c];
        if (!name.empty()) {
            if (auto g = cff_->glyphForName(name)) {
                cffCodeMap_[c] = *g;
                continue;
            }
        }
        if (auto it = cff_->encoding().find(int(c)); it != cff_->encoding().end())
            cffCodeMap_[c] = it->second;
    }
}

// Widths are in glyph space and are scaled by |a| of type3Matrix_, with 0.001 used when a is zero.
// For example, a = 0.01 turns 50 into 0.5 em. FontMatrix replaces the matrix only when all six
// entries are numbers.
void PdfFontInfo::loadType3(CosDocument* doc, const CosDictPtr& dict) {
    Resolver R{doc};
    defaultWidth_ = 0;
    encodingLabel_ = "Custom";
    if (auto m = R.array(dict->get("FontMatrix")); m && m->size() == 6) {
        double v[6];
        bool ok = true;
        for (size_t i = 0; i < 6; ++i) {
            auto n = R.number(m->at(i));
            ok = ok && n.has_value();
            v[i] = n.value_or(0);
        }
        if (ok) type3Matrix_ = PdfMatrix(v[0], v[1], v[2], v[3], v[4], v[5]);
    }
    double scale = std::abs(type3Matrix_.a());
    if (scale == 0) scale = 0.001;
    if (auto widths = R.array(dict->get("Widths"))) {
        int64_t first = int64_t(R.number(dict->get("FirstChar")).value_or(0));
        for (size_t i = 0; i < widths->size() && i < 65536; ++i)
            if (auto w = R.number(widths->at(i)); w && first + int64_t(i) >= 0)
                widths_[uint32_t(first + int64_t(i))] = *w * scale;
    }
    loadDescriptor(doc, R.dict(dict->get("FontDescriptor")), true);
    // Only Differences is read, with no base encoding. Only codes named there can get a CharProcs
    // stream.
    if (auto enc = R.dict(dict->get("Encoding"))) {
        if (auto diffs = R.array(enc->get("Differences"))) {
            int64_t code = 0;
            for (const auto& item : *diffs) {
                CosPtr v = R(item);
                if (auto n = cosIntegerValue(v)) {
                    code = *n;
                } else if (auto nm = cosNameValue(v)) {
                    if (code >= 0 && code < 256) differences_[uint32_t(code)] = *nm;
                    ++code;
                }
            }
        }
    }
    if (auto procs = R.dict(dict->get("CharProcs"))) {
        for (const auto& [code, name] : differences_)
            if (auto s = R.stream(procs->get(name))) charProcs_[code] = s;
    }
    // A Resources entry that resolves to a stream is rejected. A missing or rejected entry becomes
    // an empty dictionary, so type3Resources_ is non-null after loading.
    type3Resources_ = R.dict(dict->get("Resources"));
    if (type3Resources_ && cosCast<CosStream>(R(dict->get("Resources")))) type3Resources_ = nullptr;
    if (!type3Resources_) type3Resources_ = CosDictionary::make();
    loadToUnicode(doc, dict->get("ToUnicode"));
}

// Encoding is either a CMap name or an embedded CMap stream; among names, only Identity-H and
// Identity-V build cmap_. A name ending in -V, WMode 1 on the stream, or a vertical CJK map makes
// the font vertical.
void PdfFontInfo::loadType0(CosDocument* doc, const CosDictPtr& dict) {
    Resolver R{doc};
    CosPtr enc = R(dict->get("Encoding"));
    std::optional<std::string> encName = cosNameValue(enc);
    if (encName) {
        encodingLabel_ = *encName;
        vertical_ = encName->size() >= 2 && encName->substr(encName->size() - 2) == "-V";
        if (*encName == "Identity-H" || *encName == "Identity-V")
            cmap_ = PdfCMap::identity(vertical_);
    } else if (auto s = cosCast<CosStream>(enc)) {
        if (auto data = streamData(doc, s, "Encoding CMap")) {
            PdfCMap m = PdfCMap::parse(data->view());
            if (!m.problem().empty()) problem("Encoding CMap: " + m.problem());
            if (m.hasCodespace() || m.hasCidMappings()) {
                encodingLabel_ = m.name().empty() ? "Custom" : m.name();
                vertical_ = m.vertical();
                cmap_ = std::move(m);
            } else {
                problem(
                    "Encoding CMap has no code space and no CID mappings; codes read as "
                    "two bytes");
            }
        }
        // WMode on the stream can only switch vertical writing on, never back off.
        if (auto wm = R.number(s->dictionary()->get("WMode")); wm && *wm == 1) vertical_ = true;
        if (auto nm = R.name(s->dictionary()->get("CMapName")); nm && encodingLabel_.empty())
            encodingLabel_ = *nm;
    }
    // CID widths default to 1 em unless the descendant's DW gives another value in 1/1000 units.
    defaultWidth_ = 1;
    CosDictPtr cid;
    if (auto desc = R.array(dict->get("DescendantFonts")); desc && !desc->empty())
        cid = R.dict(desc->at(0));
    if (cid) {
        if (auto dw = R.number(cid->get("DW"))) defaultWidth_ = *dw / 1000;
        size_t entries = 0;
        // W has two forms. "c [w1 w2 ...]" gives widths to consecutive CIDs from c. "cfirst clast
        // w" gives one width to a whole range. For example, [1 [500 600] 10 12 250] sets CIDs 1, 2
        // and 10 through 12. Parsing stops at the first malformed item or negative start. The
        // entries count continues into W2, so kMaxCmapEntries caps both arrays together.
        if (auto w = R.array(cid->get("W"))) {
            const auto& items = w->items();
            for (size_t i = 0; i < items.size() && entries < limits::kMaxCmapEntries;) {
                auto first = R.number(items[i]);
                if (!first || *first < 0) break;
                CosPtr next = i + 1 < items.size() ? R(items[i + 1]) : nullptr;
                if (auto list = cosCast<CosArray>(next)) {
                    uint32_t c = uint32_t(*first);
                    for (const auto& v : *list) {
                        if (auto n = R.number(v)) widths_[c] = *n / 1000;
                        ++c, ++entries;
                    }
                    i += 2;
                } else if (i + 2 < items.size()) {
                    auto last = R.number(items[i + 1]);
                    auto width = R.number(items[i + 2]);
                    if (!last || !width) break;
                    for (double c = *first; c <= *last && c - *first < limits::kMaxCmapRangeSpan &&
                                            entries < limits::kMaxCmapEntries;
                         ++c, ++entries)
                        widths_[uint32_t(c)] = *width / 1000;
                    i += 3;
                } else {
                    break;
                }
            }
        }
        // DW2 is kept as stored, in 1/1000 units: the first value is the origin's y and the second
        // is the vertical advance.
        if (auto dw2 = R.array(cid->get("DW2")); dw2 && dw2->size() == 2) {
            auto v = R.number(dw2->at(0)), w = R.number(dw2->at(1));
            if (v && w) dw2_ = {*v, *w};
        }
        // W2 follows W with a triple (w1y, vx, vy) per CID. The list form takes three values per
        // CID from c, and the range form gives one triple to the whole range.
        if (auto w2 = R.array(cid->get("W2"))) {
            const auto& items = w2->items();
            for (size_t i = 0; i < items.size() && entries < limits::kMaxCmapEntries;) {
                auto first = R.number(items[i]);
                if (!first || *first < 0) break;
                CosPtr next = i + 1 < items.size() ? R(items[i + 1]) : nullptr;
                if (auto list = cosCast<CosArray>(next)) {
                    uint32_t c = uint32_t(*first);
                    for (size_t k = 0; k + 2 < list->size(); k += 3, ++c, ++entries) {
                        auto a = R.number(list->at(k)), b = R.number(list->at(k + 1)),
                             d = R.number(list->at(k + 2));
                        if (a && b && d) w2_[c] = {*a, *b, *d};
                    }
                    i += 2;
                } else if (i + 4 < items.size()) {
                    auto last = R.number(items[i + 1]);
                    auto a = R.number(items[i + 2]), b = R.number(items[i + 3]),
                         d = R.number(items[i + 4]);
                    if (!last || !a || !b || !d) break;
                    for (double c = *first; c <= *last && c - *first < limits::kMaxCmapRangeSpan &&
                                            entries < limits::kMaxCmapEntries;
                         ++c, ++entries)
                        w2_[uint32_t(c)] = {*a, *b, *d};
                    i += 5;
                } else {
                    break;
                }
            }
        }
        loadDescriptor(doc, R.dict(cid->get("FontDescriptor")), false);
        // The CIDToGIDMap stream holds two big-endian bytes per CID. A name such as Identity is
        // not a stream, so cidToGid_ stays empty and select uses the CID as the glyph.
        if (auto map = R.stream(cid->get("CIDToGIDMap"))) {
            if (auto data = streamData(doc, map, "CIDToGIDMap")) cidToGid_ = *data;
        }
    }
    loadToUnicode(doc, dict->get("ToUnicode"));
    // Built-in CJK tables are used only for a named encoding, when there are no outlines and no
    // ToUnicode map to give text or glyphs.
    if (!hasOutlines() && !toUnicode_ && encName) cjk_ = CjkCmap::forName(*encName);
    if (cjk_) vertical_ = vertical_ || cjk_->vertical();
}

// The split is decided in this order: the GBK path, a CJK map, the composite CMap or plain byte
// pairs, and otherwise one byte per code.
std::vector<uint32_t> PdfFontInfo::codesOf(std::string_view bytes) const {
    std::vector<uint32_t> out;
    auto b = [&](size_t i) { return uint8_t(bytes[i]); };
    if (legacyGbk_) {
        for (size_t i = 0; i < bytes.size();) {
            uint8_t c = b(i);
            // A byte below 0x81, or 0xFF, stands alone. A lead byte pairs with a trail byte from
            // 0x40 to 0xFE other than 0x7F, so B0 A1 gives 0xB0A1. A lead byte without a valid
            // trail stays a one-byte code.
            if (c < 0x81 || c == 0xFF) {
                out.push_back(c);
                ++i;
                continue;
            }
            if (i + 1 < bytes.size()) {
                uint8_t d = b(i + 1);
                if (d >= 0x40 && d != 0x7F && d != 0xFF) {
                    out.push_back(uint32_t(c) << 8 | d);
                    i += 2;
                    if (i < bytes.size() && b(i) == 0x20) ++i;  // a space after a pair is skipped
                    continue;
                }
            }
            out.push_back(c);
            ++i;
        }
        return out;
    }
    if (cjk_) return cjk_->split(bytes);
    if (composite_) {
        if (cmap_ && cmap_->hasCodespace()) {
            for (const auto& c : cmap_->split(bytes)) out.push_back(c.value);
            return out;
        }
        // Without code space ranges, codes are big-endian byte pairs and an odd final byte is
        // dropped.
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            out.push_back(uint32_t(b(i)) << 8 | b(i + 1));
        return out;
    }
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) out.push_back(b(i));
    return out;
}

// Codes pass around as bare values, so the byte length is recovered from the code space before the
// CMap lookup. Without CID mappings the CID is the code itself.
uint32_t PdfFontInfo::cidOf(uint32_t code) const {
    if (!composite_) return code;
    if (cmap_ && cmap_->hasCidMappings()) return cmap_->cidOf({code, cmap_->lengthOf(code)});
    return code;
}

// Differences win over the base encoding, which wins over the embedded Type 1 or CFF program's own
// encoding. Codes above 255 have no name.
std::string PdfFontInfo::encodingNameOf(uint32_t code) const {
    if (code > 255) return {};
    if (auto d = differences_.find(code); d != differences_.end()) return d->second;
    if (hasBaseEncoding_) return encoding_[code];
    if (type1_) return type1_->encoding()[code];
    if (cff_ && !composite_) {
        if (auto it = cff_->encoding().find(int(code)); it != cff_->encoding().end())
            return cff_->glyphName(it->second);
    }
    return {};
}

// Only simple-font codes 0..255 are cached. The cache holds optionals, so an empty result is
// cached too.
std::string PdfFontInfo::charFor(uint32_t code) const {
    bool cacheable = !composite_ && code < 256;
    if (cacheable && charCache_[code]) return *charCache_[code];
    std::string text = computeChar(code);
    if (cacheable) charCache_[code] = text;
    return text;
}

// Text comes from the first source that gives any, in this order: ToUnicode, a CJK map, GBK pairs.
// Simple fonts then try the Differences name, the ZapfDingbats or Symbol built-in table, and the
// encoding name. Last comes the code itself as a code point, so 233 gives U+00E9, while codes
// below 32 give empty text.
std::string PdfFontInfo::computeChar(uint32_t code) const {
    if (toUnicode_) {
        if (auto t = toUnicode_->unicodeOf(code)) return *t;
    }
    if (cjk_) {
        std::string t = cjk_->unicodeOf(code);
        if (!t.empty()) return t;
    }
    if (legacyGbk_ && code > 255) {
        // Rebuilds the two bytes, lead first, for the GBK decoder.
        std::string pair{char(code >> 8), char(code & 0xFF)};
        std::string t = decodeCodePageCharacter("GBK", pair);
        if (!t.empty()) return t;
    }
    if (composite_) return {};
    bool zapf = lowerBase_ == "zapfdingbats";
    if (auto d = differences_.find(code); d != differences_.end()) {
        std::string t = unicodeOfGlyphName(d->second, zapf);
        if (!t.empty()) return t;
    }
    if (code < 256 && zapf) {
        std::string t =
            unicodeOfGlyphName(encodingTable(PdfBaseEncoding::zapfDingbats)[code], true);
        if (!t.empty()) return t;
    }
    if (code < 256 && lowerBase_ == "symbol") {
        std::string t = symbolText(encodingTable(PdfBaseEncoding::symbol)[code]);
        if (!t.empty()) return t;
    }
    std::string name = encodingNameOf(code);
    if (!name.empty()) {
        std::string t = unicodeOfGlyphName(name, zapf);
        if (!t.empty()) return t;
    }
    if (code >= 32 && code <= 255) {
        std::string t;
        appendUtf8(t, char32_t(code));
        return t;
    }
    return {};
}

// Tries in order: the (3,0) subtable at 0xF000 | code (0x41 → 0xF041), then at the raw code. Next
// the Unicode of the code's name, built-in table or Latin-1 value, then charFor's text. Then the
// (1,0) subtable, then post names when there are no cmap subtables, then the code as a glyph index
// when there is no cmap table. Glyph 0 results when every step fails.
uint32_t PdfFontInfo::selectTrueTypeSimple(uint32_t code) const {
    const TrueTypeFont& tt = *trueType_;
    if (symbolic_ || tt.hasSubtable(3, 0)) {
        if (uint32_t g = tt.glyphFor(3, 0, code | 0xF000)) return g;
        if (uint32_t g = tt.glyphFor(3, 0, code)) return g;
    }
    // The Unicode of the code's glyph name.
    std::string name = encodingNameOf(code);
    std::string uni;
    if (!name.empty()) {
        uni = unicodeOfGlyphName(name, lowerBase_ == "zapfdingbats");
    } else if (code < 256 && lowerBase_ == "symbol") {
        uni = unicodeOfGlyphName(encodingTable(PdfBaseEncoding::symbol)[code]);
    } else if (code < 256 && lowerBase_ == "zapfdingbats") {
        uni = unicodeOfGlyphName(encodingTable(PdfBaseEncoding::zapfDingbats)[code], true);
    } else if (code >= 32 && code <= 255) {
        appendUtf8(uni, char32_t(code));
    }
    // Decodes only the first UTF-8 sequence, taking its length from the lead byte, so C3 A9 gives
    // 0xE9. A result of 0 skips the lookup below it.
    auto firstCodePoint = [](const std::string& s) -> uint32_t {
        if (s.empty()) return 0;
        uint8_t b = uint8_t(s[0]);
        size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        uint32_t cp = b < 0x80 ? b : b < 0xE0 ? b & 0x1F : b < 0xF0 ? b & 0x0F : b & 0x07;
        for (size_t k = 1; k < n && k < s.size(); ++k) cp = cp << 6 | (uint8_t(s[k]) & 0x3F);
        return cp;
    };
    if (uint32_t cp = firstCodePoint(uni)) {
        if (uint32_t g = tt.glyphForUnicode(cp)) return g;
    }
    if (uint32_t cp = firstCodePoint(charFor(code))) {
        if (uint32_t g = tt.glyphForUnicode(cp)) return g;
    }
    if (uint32_t g = tt.glyphFor(1, 0, code)) return g;
    if (tt.cmapSubtables().empty() && !name.empty()) {
        if (auto g = tt.glyphForName(name)) return *g;
    }
    if (!tt.hasCmapTable() && code < uint32_t(tt.numGlyphs())) return code;
    return 0;
}

// Composite fonts map code to CID, then CID to glyph. With TrueType this goes through CIDToGIDMap
// (CID 5 reads bytes 10 and 11, and a CID past the end gives 0) or identity. With CFF it goes
// through glyphForCid. For simple Type 1 fonts, a name the program lacks is replaced by the
// program's own encoding name.
PdfFontInfo::Selected PdfFontInfo::select(uint32_t code) const {
    Selected s;
    if (composite_) {
        uint32_t cid = cidOf(code);
        if (trueType_) {
            s.program = Selected::trueType;
            if (cidToGid_) {
                size_t p = size_t(cid) * 2;
                s.glyph = p + 1 < cidToGid_->size()
                              ? uint32_t((*cidToGid_)[p] << 8 | (*cidToGid_)[p + 1])
                              : 0;
            } else {
                s.glyph = cid;
            }
        } else if (cff_) {
            s.program = Selected::cff;
            s.glyph = cff_->glyphForCid(cid);
        }
        return s;
    }
    if (trueType_) {
        s.program = Selected::trueType;
        s.glyph = selectTrueTypeSimple(code);
    } else if (cff_) {
        s.program = Selected::cff;
        if (auto it = cffCodeMap_.find(code); it != cffCodeMap_.end()) {
            s.glyph = it->second;
        } else if (auto e = cff_->encoding().find(int(code)); e != cff_->encoding().end()) {
            s.glyph = e->second;
        } else {
            s.glyph = code < uint32_t(cff_->numGlyphs()) ? code : 0;
        }
    } else if (type1_) {
        s.program = Selected::type1;
        s.name = encodingNameOf(code);
        if (!type1_->hasGlyph(s.name) && code < 256) s.name = type1_->encoding()[code];
    }
    return s;
}

double PdfFontInfo::widthOf(uint32_t code) const {
    // A GBK pair measures as the sum of its two bytes' widths, so 0xB0A1 is width(0xB0) +
    // width(0xA1).
    if (legacyGbk_ && code > 255) {
        auto w = [&](uint32_t c) {
            auto it = widths_.find(c);
            return it != widths_.end() ? it->second : defaultWidth_;
        };
        return w(code >> 8) + w(code & 0xFF);
    }
    // For simple fonts without an explicit width, the glyph's advance is turned into em: TrueType
    // divides by unitsPerEm, while CFF and Type 1 multiply by the matrix x scale. A zero or failed
    // advance gives defaultWidth_.
    uint32_t key = composite_ ? cidOf(code) : code;
    if (auto it = widths_.find(key); it != widths_.end()) return it->second;
    // A CID font's widths are W and DW alone: the program's advances do not apply (they
    // would override DW for every CID that W leaves out).
    if (composite_) return defaultWidth_;
    Selected s = select(code);
    double advance = 0;
    readGlyph(s.glyph, [&] {
        switch (s.program) {
            case Selected::trueType:
                advance = double(trueType_->advanceWidth(s.glyph)) / trueType_->unitsPerEm();
                break;
            case Selected::cff:
                advance = cff_->advanceWidth(s.glyph) * cff_->glyphMatrix(s.glyph)[0];
                break;
            case Selected::type1:
                advance = type1_->advanceWidth(s.name).value_or(0) * type1_->fontMatrix()[0];
                break;
            default:
                break;
        }
    });
    if (advance > 0) return advance;
    return defaultWidth_;
}

// W2 values (vx, vy) are scaled from 1/1000 em. Without them, the origin is half the horizontal
// width across and DW2's first value up.
std::pair<double, double> PdfFontInfo::verticalOriginOf(uint32_t code) const {
    if (auto it = w2_.find(cidOf(code)); it != w2_.end())
        return {it->second[1] / 1000, it->second[2] / 1000};
    return {widthOf(code) / 2, dw2_[0] / 1000};
}

// Returns the CID's W2 w1y, otherwise DW2's second value, as stored.
double PdfFontInfo::verticalAdvanceOf(uint32_t code) const {
    if (auto it = w2_.find(cidOf(code)); it != w2_.end()) return it->second[0];
    return dw2_[1];
}

// Every result is cached by code, including nullopt for glyph 0, .notdef or a failed read, so each
// code is decoded once. The cache stops growing at 65536 entries. Outlines are scaled to em:
// TrueType by 1/unitsPerEm, CFF and Type 1 by their matrices.
std::optional<PdfPath> PdfFontInfo::outlineFor(uint32_t code) const {
    if (!hasOutlines()) return std::nullopt;
    if (auto it = outlineCache_.find(code); it != outlineCache_.end()) return it->second;
    std::optional<PdfPath> result;
    Selected s = select(code);
    readGlyph(s.glyph, [&] {
        switch (s.program) {
            case Selected::trueType:
                if (s.glyph != 0) {
                    if (auto o = trueType_->outline(s.glyph)) {
                        double k = 1.0 / trueType_->unitsPerEm();
                        result = glyphOutlineToPath(*o, PdfMatrix(k, 0, 0, k, 0, 0));
                    }
                }
                break;
            case Selected::cff:
                if (s.glyph != 0) {
                    if (auto o = cff_->outline(s.glyph)) {
                        auto m = cff_->glyphMatrix(s.glyph);
                        result =
                            glyphOutlineToPath(*o, PdfMatrix(m[0], m[1], m[2], m[3], m[4], m[5]));
                    }
                }
                break;
            case Selected::type1:
                if (!s.name.empty() && s.name != ".notdef") {
                    if (auto o = type1_->outline(s.name)) {
                        const auto& m = type1_->fontMatrix();
                        result =
                            glyphOutlineToPath(*o, PdfMatrix(m[0], m[1], m[2], m[3], m[4], m[5]));
                    }
                }
                break;
            default:
                break;
        }
    });
    if (outlineCache_.size() < 65536) outlineCache_.emplace(code, result);
    return result;
}

// Null for any code that has no CharProcs stream found through Differences.
CosStreamPtr PdfFontInfo::type3Procedure(uint32_t code) const {
    auto it = charProcs_.find(code);
    return it == charProcs_.end() ? nullptr : it->second;
}

}  // namespace chalkor
