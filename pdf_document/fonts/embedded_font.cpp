/*
 * Turns a TrueType file into a PDF Type0 font whose codes are glyph ids. parse accepts only plain
 * TrueType sfnt data, checks the required tables and reads the descriptor metrics scaled to 1000
 * units per em. encode turns text into two-byte glyph ids and records each used glyph with a code
 * point in usage_. buildResource then reads usage_ to pick the subset tag, the kept glyphs, the /W
 * widths and the ToUnicode entries, so text must be encoded before the resource is built.
 * subsetProgram rebuilds an sfnt holding only those glyphs.
 */
#include "pdf_document/fonts/embedded_font.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <vector>

#include "pdf_cos/text.h"
#include "pdf_document/images/deflate.h"
#include "pdf_document/limits.h"
#include "pdf_graphics/fonts/font_data.h"
#include "pdf_graphics/fonts/sfnt.h"
#include "pdf_graphics/fonts/truetype.h"

namespace chalkor {

namespace {

// Big-endian writes into bytes that already exist, so the caller must have sized the vector; put16
// stores only the low 16 bits of v.
void put16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    out[at] = uint8_t(v >> 8);
    out[at + 1] = uint8_t(v);
}
void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    out[at] = uint8_t(v >> 24);
    out[at + 1] = uint8_t(v >> 16);
    out[at + 2] = uint8_t(v >> 8);
    out[at + 3] = uint8_t(v);
}
void append16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
void append32(std::vector<uint8_t>& out, uint32_t v) {
    append16(out, v >> 16);
    append16(out, v & 0xFFFF);
}

// Sums the data as big-endian 32-bit words, wrapping modulo 2^32, and pads a short tail with
// zeros: bytes 01 02 03 count as 0x01020300.
uint32_t checksum(const std::vector<uint8_t>& t) {
    uint32_t sum = 0;
    for (size_t i = 0; i < t.size(); i += 4) {
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) v = v << 8 | (i + k < t.size() ? t[i + k] : 0);
        sum += v;
    }
    return sum;
}

// An owned copy, so the subset code can patch or resize it without touching bytes_.
std::vector<uint8_t> tableCopy(const SfntFile& sfnt, const std::string& tag) {
    auto r = sfnt.table(tag);
    return {r.data().begin(), r.data().end()};
}

// nameID 6 from a Windows (UTF-16BE) or Macintosh (Roman) record.
std::string postScriptNameOf(const SfntFile& sfnt) {
    // Reads the name table header (record count at 2, string storage offset at 4) and then 12-byte
    // records from offset 6. Platforms 3 and 0 are read as 16-bit units and others as single
    // bytes, and only characters 33..126 are kept. The first record with nameID 6 that leaves a
    // non-empty string wins. A read past the table throws FontFormatException, which ends the
    // search with an empty result.
    if (!sfnt.has("name")) return {};
    try {
        FontReader r = sfnt.table("name");
        const uint16_t count = r.u16(2), strings = r.u16(4);
        for (uint16_t i = 0; i < count; ++i) {
            const size_t rec = 6 + size_t(i) * 12;
            const uint16_t platform = r.u16(rec), nameId = r.u16(rec + 6);
            const uint16_t length = r.u16(rec + 8), offset = r.u16(rec + 10);
            if (nameId != 6) continue;
            FontReader s = r.sub(size_t(strings) + offset, length);
            std::string out;
            if (platform == 3 || platform == 0) {
                for (size_t k = 0; k + 1 < s.size(); k += 2) {
                    const uint16_t c = s.u16(k);
                    if (c > 32 && c < 127) out += char(c);
                }
            } else {
                for (size_t k = 0; k < s.size(); ++k)
                    if (s.u8(k) > 32 && s.u8(k) < 127) out += char(s.u8(k));
            }
            // Drops the PDF delimiter characters and the name escape character '#', so the result
            // can go straight into a name object.
            std::erase_if(out, [](char c) {
                return c == '/' || c == '(' || c == ')' || c == '[' || c == ']' || c == '<' ||
                       c == '>' || c == '{' || c == '}' || c == '%' || c == '#';
            });
            if (!out.empty()) return out;
        }
    } catch (const FontFormatException&) {
    }
    return {};
}

// Presentation forms (Arabic shaping output) extract as the letters they stand for.
std::u32string extractedText(char32_t cp) {
    // Only the presentation-form blocks FB50–FDFF and FE70–FEFF go through NFKC. Other code
    // points, an ICU failure or an empty result all return cp unchanged. One form can decompose
    // into several code points, which is why a string is returned.
    if (!((cp >= 0xFB50 && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF))) return {cp};
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status)) return {cp};
    icu::UnicodeString s = nfkc->normalize(icu::UnicodeString(UChar32(cp)), status);
    if (U_FAILURE(status) || s.isEmpty()) return {cp};
    std::u32string out;
    // moveIndex32 steps over a surrogate pair as a single code point.
    for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) out += char32_t(s.char32At(i));
    return out;
}

}  // namespace

// Writes a CMap with a two-byte codespace 0000–FFFF, followed by bfchar sections of at most 100
// entries each: 250 mappings give sections of 100, 100 and 50. With no mappings, only the header
// and trailer are written.
Bytes pdfToUnicodeCMap(const std::map<uint32_t, std::u32string>& mappings) {
    static const char* hex = "0123456789ABCDEF";
    std::string s =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    auto hex16 = [&](uint32_t v) {
        for (int shift = 12; shift >= 0; shift -= 4) s += hex[(v >> shift) & 15];
    };
    auto it = mappings.begin();
    while (it != mappings.end()) {
        const size_t block = std::min<size_t>(100, size_t(std::distance(it, mappings.end())));
        s += std::to_string(block) + " beginbfchar\n";
        for (size_t k = 0; k < block; ++k, ++it) {
            s += '<';
            hex16(it->first);
            s += "> <";
            // Each UTF-16 unit becomes four hex digits, so a code point above FFFF is written as a
            // surrogate pair of eight digits.
            for (char16_t u : text::toUtf16(it->second)) hex16(u);
            s += ">\n";
        }
        s += "endbfchar\n";
    }
    s += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return Bytes::copyOf(std::string_view(s));
}

// Only the first four bytes decide the format. 00 01 00 00 and 'true' are accepted; WOFF,
// collections and CFF-flavoured OpenType are rejected with their own messages. The
// invalid_argument errors thrown inside the try pass through unchanged, while FontFormatException
// is rewrapped as "damaged font".
std::shared_ptr<PdfEmbeddedFont> PdfEmbeddedFont::parse(Bytes bytes, std::string resourceName) {
    if (bytes.size() < 24) throw std::invalid_argument("not a font (too short)");
    if (bytes.size() > limits::kMaxEmbeddedFontFileBytes)
        throw std::invalid_argument("font file is too large");
    const std::string_view tag = bytes.view().substr(0, 4);
    if (tag == "wOFF" || tag == "wOF2")
        throw std::invalid_argument(
            "WOFF fonts are not supported; supply a TrueType (.ttf) or OpenType (.otf) file");
    if (tag == "ttcf") throw std::invalid_argument("TrueType collections (.ttc) are not supported");
    if (tag == "OTTO")
        throw std::invalid_argument(
            "OpenType fonts with CFF outlines cannot be embedded yet; supply a TrueType (.ttf) "
            "file");
    if (tag != std::string_view("\0\1\0\0", 4) && tag != "true")
        throw std::invalid_argument("unrecognized font format");
    auto f = std::shared_ptr<PdfEmbeddedFont>(new PdfEmbeddedFont());
    f->resourceName_ = std::move(resourceName);
    f->bytes_ = bytes;
    try {
        SfntFile sfnt = SfntFile::parse(bytes);
        for (const char* t : {"head", "hhea", "maxp", "hmtx", "loca", "glyf"})
            if (!sfnt.has(t)) throw std::invalid_argument("font is missing required tables");
        if (!sfnt.has("cmap"))
            throw std::invalid_argument("font has no cmap (cannot map text to glyphs)");
        f->font_ = TrueTypeFont::parse(bytes);
        if (!f->font_->hasUnicodeCmap())
            throw std::invalid_argument("font has no cmap (cannot map text to glyphs)");
        f->unitsPerEm_ = f->font_->unitsPerEm();
        // Every metric is scaled by k = 1000 / unitsPerEm: with 2048 units per em, a head yMax of
        // 2048 becomes 1000.
        const double k = 1000.0 / f->unitsPerEm_;
        FontReader head = sfnt.table("head"), hhea = sfnt.table("hhea");
        f->bbox_[0] = head.s16(36) * k;
        f->bbox_[1] = head.s16(38) * k;
        f->bbox_[2] = head.s16(40) * k;
        f->bbox_[3] = head.s16(42) * k;
        f->ascent_ = hhea.s16(4) * k;
        f->descent_ = hhea.s16(6) * k;
        // Cap height starts as the hhea ascender. It is replaced only by an OS/2 table of version
        // 2 or later that is long enough to hold sCapHeight.
        f->capHeight_ = f->ascent_;
        if (sfnt.has("OS/2")) {
            FontReader os2 = sfnt.table("OS/2");
            // With an OS/2 table long enough, sTypoAscender and sTypoDescender replace the hhea
            // values.
            if (os2.size() >= 72) {
                f->ascent_ = os2.s16(68) * k;
                f->descent_ = os2.s16(70) * k;
            }
            if (os2.size() >= 90 && os2.u16(0) >= 2) f->capHeight_ = os2.s16(88) * k;
        }
        if (sfnt.has("post")) {
            FontReader post = sfnt.table("post");
            // The post italicAngle is 16.16 fixed point, and a non-zero isFixedPitch sets
            // descriptor flag bit 1 (FixedPitch).
            f->italicAngle_ = double(int32_t(post.u32(4))) / 65536.0;
            if (post.u32(12) != 0) f->flags_ |= 1;
        }
        // The italic bit of head macStyle sets descriptor flag 64 (Italic).
        if (head.u16(44) & 2) f->flags_ |= 64;
        f->postScriptName_ = postScriptNameOf(sfnt);
        if (f->postScriptName_.empty()) f->postScriptName_ = "EmbeddedFont";
    } catch (const FontFormatException& e) {
        throw std::invalid_argument(std::string("damaged font: ") + e.what());
    }
    return f;
}

uint32_t PdfEmbeddedFont::glyphFor(char32_t codePoint) const {
    return font_->glyphForUnicode(codePoint);
}

// Characters below 32 and the LRM/RLM marks are ignored, and any other character that maps to
// glyph 0 fails the check. Empty text is renderable.
bool PdfEmbeddedFont::canRender(std::u32string_view text) const {
    for (char32_t c : text) {
        if (c < 32 || c == 0x200E || c == 0x200F) continue;
        if (glyphFor(c) == 0) return false;
    }
    return true;
}

int PdfEmbeddedFont::advance(uint32_t glyph) const {
    // Rounded to thousandths of an em: an advance of 1229 at 2048 units per em gives 600.
    return int(std::lround(font_->advanceWidth(glyph) * 1000.0 / unitsPerEm_));
}

// Unmapped characters are measured with glyph 0's advance. Three glyphs of 500 at size 12 measure
// 1500 / 1000 × 12 = 18.
double PdfEmbeddedFont::measure(std::u32string_view text, double size) const {
    double total = 0;
    for (char32_t c : text) total += advance(glyphFor(c));
    return total / 1000 * size;
}

std::string PdfEmbeddedFont::encode(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) {
        const uint32_t g = glyphFor(c);
        // Two big-endian bytes per character match the Identity-H encoding written by
        // buildResource.
        out += char(g >> 8);
        out += char(g & 0xFF);
        // Glyph 0 is never recorded, so unmapped characters get no /W or ToUnicode entry.
        if (g != 0) usage_.emplace(g, c);
    }
    return out;
}

Bytes PdfEmbeddedFont::subsetProgram() const {
    SfntFile sfnt = SfntFile::parse(bytes_);
    FontReader head = sfnt.table("head"), loca = sfnt.table("loca"), glyf = sfnt.table("glyf");
    FontReader maxp = sfnt.table("maxp"), hhea = sfnt.table("hhea"), hmtx = sfnt.table("hmtx");
    // head indexToLocFormat chooses the loca format. Short entries store half the offset, hence
    // the ×2.
    const bool longLoca = head.s16(50) != 0;
    const uint32_t numGlyphs = maxp.u16(4);
    auto glyphRange = [&](uint32_t g) -> std::pair<size_t, size_t> {
        // Ids past numGlyphs and inverted or out-of-table ranges come back as empty glyphs rather
        // than failing.
        if (g >= numGlyphs) return {0, 0};
        size_t a = longLoca ? loca.u32(g * 4) : size_t(loca.u16(g * 2)) * 2;
        size_t b = longLoca ? loca.u32(g * 4 + 4) : size_t(loca.u16(g * 2 + 2)) * 2;
        if (b < a || b > glyf.size()) return {0, 0};
        return {a, b - a};
    };
    // Glyph 0 and the used glyphs, with every component of composite glyphs.
    std::set<uint32_t> keep = {0};
    std::vector<std::pair<uint32_t, int>> work;
    for (const auto& [g, cp] : usage_) work.push_back({g, 0});
    while (!work.empty()) {
        auto [g, depth] = work.back();
        work.pop_back();
        // A glyph is inserted into keep before the depth test, so a glyph deeper than the limit is
        // still kept, but its components are not followed.
        if (g >= numGlyphs || !keep.insert(g).second || depth > limits::kMaxCompositeGlyphDepth)
            continue;
        auto [off, len] = glyphRange(g);
        // A non-negative contour count or a glyph shorter than its 10-byte header means a simple
        // glyph with no components.
        if (len < 10 || glyf.s16(off) >= 0) continue;
        size_t p = off + 10;
        // Steps through the component records. Arguments are words when flag bit 0 is set and
        // bytes otherwise. Then comes one scale (0x08), separate x and y scales (0x40) or a 2×2
        // matrix (0x80). The loop stops when 0x20 (more components) is clear, or after 1024
        // records.
        for (int guard = 0; guard < 1024; ++guard) {
            const uint16_t flags = glyf.u16(p);
            work.push_back({glyf.u16(p + 2), depth + 1});
            p += 4 + ((flags & 1) ? 4 : 2);
            if (flags & 8)
                p += 2;
            else if (flags & 0x40)
                p += 4;
            else if (flags & 0x80)
                p += 8;
            if (!(flags & 0x20)) break;
        }
    }
    keep.insert(0);
    std::vector<uint8_t> newGlyf, newLoca;
    // Writes the new loca in long format with numGlyphs + 1 entries, so glyph ids are unchanged
    // and dropped glyphs get zero length. If glyphs 0 (10 bytes) and 2 are kept out of 3, the
    // entries start 0, 12, 12.
    for (uint32_t g = 0; g < numGlyphs; ++g) {
        append32(newLoca, uint32_t(newGlyf.size()));
        if (!keep.count(g)) continue;
        auto [off, len] = glyphRange(g);
        auto part = glyf.sub(off, len).data();
        newGlyf.insert(newGlyf.end(), part.begin(), part.end());
        while (newGlyf.size() % 4) newGlyf.push_back(0);
    }
    append32(newLoca, uint32_t(newGlyf.size()));
    // Unused glyphs keep no advance: the table compresses to almost nothing.
    std::vector<uint8_t> newHmtx = tableCopy(sfnt, "hmtx");
    // hhea numberOfHMetrics: glyphs below it have a 4-byte advance and side bearing, and later
    // glyphs only a 2-byte side bearing. Entries past the end of the table are left alone.
    const uint32_t longMetrics = hhea.u16(34);
    for (uint32_t g = 0; g < numGlyphs; ++g) {
        if (keep.count(g)) continue;
        const size_t at = g < longMetrics ? g * 4 : longMetrics * 4 + (g - longMetrics) * 2;
        const size_t width = g < longMetrics ? 4 : 2;
        if (at + width <= newHmtx.size()) std::fill_n(newHmtx.begin() + long(at), width, 0);
    }
    (void)hmtx;
    std::vector<uint8_t> newHead = tableCopy(sfnt, "head");
    // indexToLocFormat is set to 1 to match the long loca, and checkSumAdjustment is zeroed
    // because the whole-file checksum at the end must be taken with it at 0.
    put16(newHead, 50, 1);
    put32(newHead, 8, 0);
    // post version 3: no glyph names.
    std::vector<uint8_t> newPost;
    if (sfnt.has("post")) {
        newPost = tableCopy(sfnt, "post");
        // Keeps the 32-byte post header and marks it version 3.0, which carries no glyph name
        // data.
        newPost.resize(32);
        put32(newPost, 0, 0x00030000);
    }
    // std::map orders the tables by tag bytes, giving the sorted table directory that sfnt
    // requires.
    std::map<std::string, std::vector<uint8_t>> tables;
    tables["head"] = std::move(newHead);
    tables["hhea"] = tableCopy(sfnt, "hhea");
    tables["maxp"] = tableCopy(sfnt, "maxp");
    tables["hmtx"] = std::move(newHmtx);
    tables["loca"] = std::move(newLoca);
    tables["glyf"] = std::move(newGlyf);
    if (!newPost.empty()) tables["post"] = std::move(newPost);
    for (const char* t : {"cvt ", "fpgm", "prep", "OS/2", "name"})
        if (sfnt.has(t)) tables[t] = tableCopy(sfnt, t);

    // searchRange, entrySelector and rangeShift: with 10 tables, power is 8 and log2 is 3, giving
    // 128 and 160 − 128 = 32.
    const uint16_t count = uint16_t(tables.size());
    uint16_t power = 1, log2 = 0;
    while (power * 2 <= count) {
        power *= 2;
        ++log2;
    }
    std::vector<uint8_t> out;
    append32(out, 0x00010000);
    append16(out, count);
    append16(out, power * 16);
    append16(out, log2);
    append16(out, count * 16 - power * 16);
    // Table data starts after the 12-byte header and the 16-byte directory records. Each offset
    // advances by the length rounded up to 4, matching the padding added by the second loop.
    size_t offset = 12 + size_t(count) * 16;
    std::vector<std::pair<std::string, size_t>> placed;
    for (const auto& [t, data] : tables) {
        out.insert(out.end(), t.begin(), t.end());
        append32(out, checksum(data));
        append32(out, uint32_t(offset));
        append32(out, uint32_t(data.size()));
        placed.push_back({t, offset});
        offset += (data.size() + 3) / 4 * 4;
    }
    size_t headAt = 0;
    for (const auto& [t, data] : tables) {
        if (t == "head") headAt = out.size();
        out.insert(out.end(), data.begin(), data.end());
        while (out.size() % 4) out.push_back(0);
    }
    // checkSumAdjustment is 0xB1B0AFBA minus the checksum of the whole file, taken while the field
    // was still zero.
    put32(out, headAt + 8, 0xB1B0AFBA - checksum(out));
    return Bytes::adopt(std::move(out));
}

CosDictPtr PdfEmbeddedFont::buildResource(CosIncrementalUpdater& updater) const {
    // A subset tag from the glyphs used, so different subsets of one font get different names.
    uint32_t hash = 2166136261u;
    for (const auto& [g, cp] : usage_) hash = (hash ^ g) * 16777619u;
    std::string tag;
    for (int i = 0; i < 6; ++i) {
        tag += char('A' + hash % 26);
        hash /= 26;
    }
    const std::string baseName = tag + "+" + postScriptName_;

    Bytes program;
    try {
        // subsetProgram parses bytes_ again, so a format error there surfaces here as
        // invalid_argument.
        program = subsetProgram();
    } catch (const FontFormatException& e) {
        throw std::invalid_argument(std::string("damaged font: ") + e.what());
    }
    auto fileDict = CosDictionary::make();
    Bytes packed = pdfDeflate(program.span());
    fileDict->set("Length", cosInt(int64_t(packed.size())));
    // Length1 is the uncompressed program length, while Length counts the deflated bytes actually
    // stored.
    fileDict->set("Length1", cosInt(int64_t(program.size())));
    fileDict->set("Filter", cosName("FlateDecode"));
    auto fileRef = updater.addObject(CosStream::make(fileDict, packed));

    // Values within 1e-9 of an integer are written as integers and others as reals rounded to
    // three decimals: an italic angle of -12.25 stays -12.25.
    auto number = [](double v) {
        return std::fabs(v - std::round(v)) < 1e-9 ? cosInt(int64_t(std::lround(v)))
                                                   : cosReal(std::round(v * 1000) / 1000);
    };
    auto descriptor = CosDictionary::make();
    descriptor->set("Type", cosName("FontDescriptor"));
    descriptor->set("FontName", cosName(baseName));
    descriptor->set("Flags", cosInt(flags_));
    descriptor->set("FontBBox",
                    CosArray::make({number(std::round(bbox_[0])), number(std::round(bbox_[1])),
                                    number(std::round(bbox_[2])), number(std::round(bbox_[3]))}));
    descriptor->set("ItalicAngle", number(italicAngle_));
    descriptor->set("Ascent", number(std::round(ascent_)));
    descriptor->set("Descent", number(std::round(descent_)));
    descriptor->set("CapHeight", number(std::round(capHeight_)));
    descriptor->set("StemV", cosInt(80));
    descriptor->set("FontFile2", fileRef);
    auto descriptorRef = updater.addObject(descriptor);

    auto systemInfo = CosDictionary::make();
    systemInfo->set("Registry", CosString::make("Adobe"));
    systemInfo->set("Ordering", CosString::make("Identity"));
    systemInfo->set("Supplement", cosInt(0));
    auto widths = CosArray::make();
    // Only advances that differ from the default width of 1000 are listed, each as g [w]: glyph 3
    // at 600 gives 3 [600].
    for (const auto& [g, cp] : usage_) {
        const int w = advance(g);
        if (w == 1000) continue;
        widths->push(cosInt(g));
        widths->push(CosArray::make({cosInt(w)}));
    }
    auto descendant = CosDictionary::make();
    descendant->set("Type", cosName("Font"));
    descendant->set("Subtype", cosName("CIDFontType2"));
    descendant->set("BaseFont", cosName(baseName));
    descendant->set("CIDSystemInfo", systemInfo);
    descendant->set("FontDescriptor", descriptorRef);
    descendant->set("DW", cosInt(1000));
    descendant->set("W", widths);
    // Together with Identity-H, the two-byte codes from encode are used directly as glyph ids.
    descendant->set("CIDToGIDMap", cosName("Identity"));
    auto descendantRef = updater.addObject(descendant);

    std::map<uint32_t, std::u32string> mappings;
    // Keyed by glyph id, which is also the character code, so each glyph extracts as its recorded
    // code point, with presentation forms expanded.
    for (const auto& [g, cp] : usage_) mappings[g] = extractedText(cp);
    Bytes cmap = pdfToUnicodeCMap(mappings);
    auto cmapDict = CosDictionary::make();
    cmapDict->set("Length", cosInt(int64_t(cmap.size())));
    auto cmapRef = updater.addObject(CosStream::make(cmapDict, cmap));

    auto font = CosDictionary::make();
    font->set("Type", cosName("Font"));
    font->set("Subtype", cosName("Type0"));
    font->set("BaseFont", cosName(baseName));
    font->set("Encoding", cosName("Identity-H"));
    font->set("DescendantFonts", CosArray::make({descendantRef}));
    font->set("ToUnicode", cmapRef);
    // Returns a one-entry dictionary mapping resourceName_ to the reference of the Type0 font.
    auto resource = CosDictionary::make();
    resource->set(resourceName_, updater.addObject(font));
    return resource;
}

}  // namespace chalkor
