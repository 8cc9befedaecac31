/*
 * Decodes the binary render-command and page-text buffers, and encodes them through Encoder, after
 * a leading format version byte. deserializeCommands hands the bytes after that byte to one
 * Decoder. Its readList, command and per-kind readers recurse through nested lists and must read
 * fields in exactly the order the encoder wrote them. The Decoder carries state across commands:
 * the last colour, stroke and alpha for reuse, tables of glyph outlines and tiled cells addressed
 * by arrival order, and a running command count. Every malformed input ends in an exception rather
 * than a partial result.
 */
#include "pdf_graphics/command_codec.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "pdf_cos/document.h"
#include "pdf_graphics/command_encoder.h"
#include "pdf_graphics/image/decoded_pixels.h"
#include "pdf_graphics/limits.h"
#include "pdf_graphics/text/page_text.h"

namespace chalkor {

namespace {

using namespace command_encoding;

// Every format failure goes through here, so callers see each one as a PdfCommandFormatError
// carrying the message.
[[noreturn]] void fail(const std::string& message) {
    throw PdfCommandFormatError(message);
}

// A cursor over one buffer that is used for a single decode, because its reuse tables and counters
// only grow and are never reset.
class Decoder {
public:
    // Reads from `start`; path padding counts from the buffer's first byte.
    Decoder(const Bytes& bytes, size_t start)
        : data_(bytes.data()), size_(bytes.size()), pos_(start) {}

    // pos_ never passes size_, because every advance is first checked by need, count or an
    // explicit remaining test.
    size_t remaining() const { return size_ - pos_; }
    void need(size_t n) const {
        if (n > remaining()) fail("buffer truncated");
    }
    uint8_t byte() {
        need(1);
        return data_[pos_++];
    }
    // Big-endian, so the bytes 00 00 01 02 give 258.
    uint32_t u32() {
        need(4);
        uint32_t v = (uint32_t(data_[pos_]) << 24) | (uint32_t(data_[pos_ + 1]) << 16) |
                     (uint32_t(data_[pos_ + 2]) << 8) | uint32_t(data_[pos_ + 3]);
        pos_ += 4;
        return v;
    }
    // The eight bytes are assembled most significant first and reinterpreted as an IEEE double, so
    // NaN and infinity pass through unchanged.
    double f64() {
        need(8);
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = (bits << 8) | data_[pos_ + static_cast<size_t>(i)];
        pos_ += 8;
        return std::bit_cast<double>(bits);
    }
    bool boolean() { return byte() == 1; }
    // A count of items at least `itemBytes` long each: larger than the rest of the buffer
    // can hold means truncation, so nothing is reserved for it.
    uint32_t count(size_t itemBytes) {
        uint32_t n = u32();
        // Dividing instead of multiplying avoids overflow. With 100 bytes left and 24-byte items,
        // at most 4 items are accepted, so a claimed 5 fails before any vector is reserved.
        if (itemBytes > 0 && n > remaining() / itemBytes) fail("buffer truncated");
        return n;
    }
    std::string str() {
        uint32_t n = count(1);
        // count(1) has already guaranteed that n bytes remain.
        std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return s;
    }
    std::u16string u16str() { return utf8ToUtf16(str()); }
    std::vector<uint8_t> rawBytes() {
        uint32_t n = count(1);
        std::vector<uint8_t> v(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
        return v;
    }
    std::vector<double> f64list() {
        uint32_t n = count(8);
        std::vector<double> v;
        v.reserve(n);
        for (uint32_t i = 0; i < n; ++i) v.push_back(f64());
        return v;
    }
    PdfColor color() {
        double r = f64(), g = f64(), b = f64();
        return {r, g, b};
    }
    PdfRect rect() {
        double l = f64(), b = f64(), r = f64(), t = f64();
        return {l, b, r, t};
    }
    PdfMatrix matrix() {
        double v[6];
        for (double& d : v) d = f64();
        return {v[0], v[1], v[2], v[3], v[4], v[5]};
    }
    int64_t integer() {
        double d = f64();
        // Integers travel as doubles. NaN, infinity and magnitudes beyond 9e18 become 0. The 9e18
        // bound is below the int64 maximum of about 9.22e18, so the cast is defined. Other values
        // truncate toward zero, so 3.9 gives 3 and -2.5 gives -2.
        if (!std::isfinite(d) || std::fabs(d) > 9.0e18) return 0;
        return static_cast<int64_t>(d);
    }
    PdfFillRule rule() {
        uint8_t r = byte();
        if (r > 1) fail("unknown fill rule " + std::to_string(r));
        return static_cast<PdfFillRule>(r);
    }

    // A path is n verb bytes, padding to a 4-byte boundary, then one float per coordinate. The
    // verbs are validated and their coordinates counted before anything is copied.
    PdfPath path() {
        uint32_t n = u32();
        if (n > remaining()) fail("path verbs run past the buffer");
        const uint8_t* verbs = data_ + pos_;
        size_t coordCount = 0;
        for (uint32_t i = 0; i < n; ++i) {
            int c = pdfPathVerbCoordinates(verbs[i]);
            if (c < 0) fail("unknown path segment tag " + std::to_string(verbs[i]));
            coordCount += static_cast<size_t>(c);
        }
        pos_ += n;
        // Alignment is measured from the buffer start, not from the decode start. If the verbs end
        // at offset 10, two pad bytes are skipped and the coordinates begin at 12.
        size_t pad = (4 - pos_ % 4) % 4;
        if (pad > remaining()) fail("path coordinates run past the buffer");
        pos_ += pad;
        if (coordCount > remaining() / 4) fail("path coordinates run past the buffer");
        std::vector<double> coords(coordCount);
        for (size_t i = 0; i < coordCount; ++i) {
            const uint8_t* p = data_ + pos_ + i * 4;
            // Unlike every other field, coordinates are little-endian 32-bit floats, widened to
            // double.
            uint32_t bits = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                            (uint32_t(p[3]) << 24);
            coords[i] = std::bit_cast<float>(bits);
        }
        pos_ += coordCount * 4;
        // With no verbs the padding has still been consumed, so the cursor stays in step with the
        // encoder.
        if (n == 0) return PdfPath::empty();
        return PdfPath::packed(std::span<const uint8_t>(verbs, n), coords);
    }

    PdfGradientPtr gradient() {
        auto g = std::make_shared<PdfGradient>();
        g->radial = boolean();
        g->coords = f64list();
        // Each colour is three doubles, or 24 bytes.
        uint32_t n = count(24);
        g->colors.reserve(n);
        for (uint32_t i = 0; i < n; ++i) g->colors.push_back(color());
        g->stops = f64list();
        g->matrix = matrix();
        g->extendStart = boolean();
        g->extendEnd = boolean();
        return g;
    }

    PdfMeshPtr mesh() {
        auto m = std::make_shared<PdfMesh>();
        // A vertex is x, y and a three-double colour, 40 bytes in all.
        uint32_t n = count(40);
        m->vertices.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            PdfMeshVertex v;
            v.x = f64();
            v.y = f64();
            v.color = color();
            m->vertices.push_back(v);
        }
        uint32_t t = count(4);
        // Indexes come in triples, one per triangle: 6 indexes make two triangles and 7 fail. Each
        // index must name a vertex already read.
        if (t % 3 != 0) fail("mesh triangle list of " + std::to_string(t) + " indexes");
        m->triangles.reserve(t);
        for (uint32_t i = 0; i < t; ++i) {
            uint32_t index = u32();
            if (index >= n) fail("mesh triangle index " + std::to_string(index) + " out of range");
            m->triangles.push_back(index);
        }
        return m;
    }

    void fillPaint(PdfColor& c, PdfFillRule& rule, double& alpha) {
        uint8_t flags = byte();
        // The high nibble holds the fill rule, and only 0 and 1 are accepted. The remaining flag
        // bits say whether a new colour or alpha follows; without them, the previous value is
        // reused.
        if (flags & ~kFillFlagMask) fail("unknown paint flags 0x" + hex(flags));
        uint8_t r = flags >> 4;
        if (r > 1) fail("unknown fill rule " + std::to_string(r));
        rule = static_cast<PdfFillRule>(r);
        // lastColor_ is shared with strokePaint, so a fill can reuse a stroke's colour and the
        // reverse.
        if (flags & kFillColor) lastColor_ = color();
        if (!lastColor_) fail("colour reused before one was sent");
        c = *lastColor_;
        if (flags & kAlphaFollows) lastAlpha_ = f64();
        if (!lastAlpha_) fail("alpha reused before one was sent");
        alpha = *lastAlpha_;
    }

    void strokePaint(PdfColor& c, PdfStroke& s, double& alpha) {
        uint8_t flags = byte();
        // Only the low three bits may be set: new colour, new stroke and new alpha.
        if (flags & ~7) fail("unknown paint flags 0x" + hex(flags));
        if (flags & kFillColor) lastColor_ = color();
        if (!lastColor_) fail("colour reused before one was sent");
        c = *lastColor_;
        // The stroke record is read in a fixed order: width, cap byte, join byte, miter limit,
        // dash array, dash phase.
        if (flags & kStrokeFollows) {
            PdfStroke stroke;
            stroke.width = f64();
            stroke.cap = byte();
            stroke.join = byte();
            stroke.miterLimit = f64();
            stroke.dashArray = f64list();
            stroke.dashPhase = f64();
            lastStroke_ = std::move(stroke);
        }
        if (!lastStroke_) fail("stroke reused before one was sent");
        s = *lastStroke_;
        if (flags & kAlphaFollows) lastAlpha_ = f64();
        if (!lastAlpha_) fail("alpha reused before one was sent");
        alpha = *lastAlpha_;
    }

    // Tag 0 means no outline. Tag 1 carries a path and appends it to outlines_, so its id is its
    // position there. Tag 2 reuses an earlier path by that id.
    std::optional<PdfPath> outlineRef() {
        uint8_t tag = byte();
        if (tag == 0) return std::nullopt;
        if (tag == 1) {
            outlines_.push_back(path());
            return outlines_.back();
        }
        if (tag == 2) {
            uint32_t id = u32();
            if (id >= outlines_.size())
                fail("glyph outline id " + std::to_string(id) + " out of range");
            return outlines_[id];
        }
        // fail never returns, so no value is needed after it.
        fail("unknown glyph outline tag");
    }

    PdfTextRunPtr textRun() {
        auto run = std::make_shared<PdfTextRun>();
        run->text = u16str();
        run->matrix = matrix();
        run->color = color();
        run->advance = f64();
        if (byte() == 1) run->gradient = gradient();
        if (byte() == 1) run->fontName = str();
        run->serif = boolean();
        run->fontSize = f64();
        if (byte() == 1) {
            // x, y, an optional-text byte and an outline byte at the least.
            uint32_t n = count(18);
            std::vector<PdfGlyphPlacement> glyphs;
            glyphs.reserve(n);
            for (uint32_t i = 0; i < n; ++i) {
                PdfGlyphPlacement g;
                g.x = f64();
                g.y = f64();
                if (byte() == 1) g.text = u16str();
                g.outline = outlineRef();
                glyphs.push_back(std::move(g));
            }
            run->glyphs = std::move(glyphs);
        }
        run->invisible = boolean();
        run->filled = boolean();
        if (byte() == 1) run->strokeColor = color();
        run->strokeWidth = f64();
        run->alpha = f64();
        run->strokeAlpha = f64();
        run->charSpacing = f64();
        run->wordSpacing = f64();
        run->leadingBlank = f64();
        if (byte() == 1) run->trimmedAdvance = f64();
        auto offsets = f64list();
        // Offsets are kept only when there is one per UTF-16 unit plus an end offset. Five units
        // need six offsets. Any other length is read, so the cursor advances, and then dropped.
        if (offsets.size() == run->text.size() + 1) run->charOffsets = std::move(offsets);
        return run;
    }

    CosPtr cos(int depth) {
        // Depth rises with every array, dictionary and stream level, which bounds recursion on
        // hostile nesting.
        if (depth > graphics_limits::kMaxCommandCosDepth) fail("COS objects nested too deeply");
        uint8_t tag = byte();
        switch (tag) {
            case cosTagNull:
                return CosNull::instance();
            case cosTagBool:
                return CosBoolean::of(boolean());
            case cosTagInteger:
                return CosInteger::make(integer());
            case cosTagReal:
                return CosReal::make(f64());
            case cosTagString: {
                std::string s = str();
                bool hex = boolean();
                return CosString::make(std::move(s), hex);
            }
            case cosTagName:
                return CosName::make(str());
            case cosTagArray: {
                // Every element takes at least its tag byte, so count(1) bounds the array length.
                uint32_t n = count(1);
                auto a = CosArray::make();
                for (uint32_t i = 0; i < n; ++i) a->push(cos(depth + 1));
                return a;
            }
            case cosTagDictionary:
                return dictionaryBody(depth);
            case cosTagStream: {
                // A stream always starts with its dictionary tag, whose body is read one level
                // deeper, followed by the raw data bytes.
                if (byte() != cosTagDictionary) fail("stream without a dictionary");
                auto d = dictionaryBody(depth + 1);
                auto data = rawBytes();
                return CosStream::make(d, Bytes::adopt(std::move(data)));
            }
            default:
                throw std::logic_error("unknown COS tag");
        }
    }
    CosDictPtr dictionaryBody(int depth) {
        // A key (4 bytes of length) and a value tag at the least.
        uint32_t n = count(5);
        auto d = CosDictionary::make();
        for (uint32_t i = 0; i < n; ++i) {
            std::string key = str();
            d->set(key, cos(depth + 1));
        }
        return d;
    }

    PdfImageRequestPtr image() {
        auto r = std::make_shared<PdfImageRequest>();
        r->transform = matrix();
        r->alpha = f64();
        r->isMask = boolean();
        r->luminosity = boolean();
        r->fillColor = color();
        // A referenced image carries its object number, generation and a revision. Its stream is
        // left as an empty placeholder with an empty dictionary.
        if (boolean()) {
            uint32_t number = u32();
            uint32_t generation = u32();
            r->reference = CosObjectId{number, generation};
            r->referenceRevision = integer();
            r->stream = CosStream::make(CosDictionary::make(), Bytes());
        } else {
            // An inline image is a full COS object. Anything but a stream is replaced by an empty
            // stream, and inlineImage is still set.
            CosPtr object = cos(0);
            if (auto s = cosCast<CosStream>(object))
                r->stream = s;
            else
                r->stream = CosStream::make(CosDictionary::make(), Bytes());
            r->inlineImage = true;
        }
        // Optional decoded pixels are 4 bytes per pixel. A 2 by 3 image needs exactly 24 bytes.
        // Zero sides, too many pixels or any other length fail.
        if (boolean()) {
            uint32_t w = u32(), h = u32();
            auto bytes = rawBytes();
            // Both sides fit 32 bits, so their product fits 64 bits unsigned.
            if (w == 0 || h == 0 ||
                uint64_t(w) * uint64_t(h) > uint64_t(graphics_limits::kMaxCommandImagePixels) ||
                bytes.size() != size_t(w) * size_t(h) * 4)
                fail("image pixels do not match their size");
            auto px = std::make_shared<PdfDecodedPixels>();
            px->width = static_cast<int>(w);
            px->height = static_cast<int>(h);
            px->bytes = std::move(bytes);
            r->pixelWidth = px->width;
            r->pixelHeight = px->height;
            r->pixels = std::move(px);
        }
        return r;
    }

    // Tag 1 defines a new tiled cell and tag 2 reuses one by its id. The order in which cells are
    // defined gives their ids.
    PdfCommandListPtr cellRef(int depth) {
        uint8_t tag = byte();
        if (tag == 1) {
            // Registered before its body, so that a reference from inside is recognised.
            size_t id = cells_.size();
            cells_.push_back(nullptr);
            auto list = readList(depth + 1);
            cells_[id] = list;
            return list;
        }
        if (tag == 2) {
            uint32_t id = u32();
            if (id >= cells_.size()) fail("tiled cell id " + std::to_string(id) + " out of range");
            // A null slot means the cell's body is still being read. Rejecting it stops a cell
            // from containing itself.
            if (!cells_[id])
                fail("tiled cell " + std::to_string(id) + " referenced inside its own body");
            return cells_[id];
        }
        fail("unknown tiled cell tag");
    }

    PdfCommandListPtr readList(int depth) {
        // Depth grows through soft-mask lists and tiled cells, so this bounds recursion across
        // both.
        if (depth > limits::kMaxRenderCommandNesting)
            fail("render command lists nested too deeply");
        // Every command takes at least its tag byte.
        uint32_t n = count(1);
        auto list = std::make_shared<PdfCommandList>();
        list->reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            // decoded_ counts commands across every nested list in the buffer, not just this one.
            if (++decoded_ > graphics_limits::kMaxDecodedCommands) fail("too many render commands");
            list->push_back(command(depth));
        }
        return list;
    }

    // Reads one command after its tag byte. Each case reads its fields in the encoder's order.
    PdfRenderCommandPtr command(int depth) {
        uint8_t tag = byte();
        switch (tag) {
            case tagSave:
                return PdfSaveCommand::instance();
            case tagRestore:
                return PdfRestoreCommand::instance();
            case tagFill: {
                // The path comes before its paint, and the paint may reuse colour and alpha from
                // earlier commands.
                PdfPath p = path();
                PdfColor c;
                PdfFillRule r;
                double a;
                fillPaint(c, r, a);
                return std::make_shared<PdfFillPathCommand>(std::move(p), c, r, a);
            }
            case tagFillGradient: {
                PdfPath p = path();
                PdfFillRule r = rule();
                auto g = gradient();
                double a = f64();
                return std::make_shared<PdfFillPathGradientCommand>(std::move(p), r, g, a);
            }
            case tagFillMesh: {
                auto m = mesh();
                double a = f64();
                return std::make_shared<PdfFillMeshCommand>(m, a);
            }
            case tagStroke: {
                PdfPath p = path();
                PdfColor c;
                PdfStroke s;
                double a;
                strokePaint(c, s, a);
                return std::make_shared<PdfStrokePathCommand>(std::move(p), c, std::move(s), a);
            }
            case tagClip: {
                PdfPath p = path();
                PdfFillRule r = rule();
                return std::make_shared<PdfClipPathCommand>(std::move(p), r);
            }
            case tagText:
                return std::make_shared<PdfDrawTextCommand>(textRun());
            case tagImage:
                return std::make_shared<PdfDrawImageCommand>(image());
            case tagBlend: {
                uint8_t m = byte();
                if (m >= kPdfBlendModeCount) fail("unknown blend mode " + std::to_string(m));
                return std::make_shared<PdfSetBlendModeCommand>(static_cast<PdfBlendMode>(m));
            }
            case tagBeginGroup: {
                double alpha = f64();
                bool knockout = boolean();
                bool isolated = boolean();
                std::optional<PdfRect> bounds;
                if (boolean()) bounds = rect();
                std::optional<PdfColor> backdrop;
                if (boolean()) backdrop = color();
                return std::make_shared<PdfBeginGroupCommand>(alpha, knockout, isolated, bounds,
                                                              backdrop);
            }
            case tagEndGroup:
                return PdfEndGroupCommand::instance();
            case tagBeginSoftMasked:
                return PdfBeginSoftMaskedCommand::instance();
            case tagEndSoftMasked: {
                bool luminosity = boolean();
                PdfRect bounds = rect();
                double backdrop = f64();
                double scale = f64();
                double offset = f64();
                // The mask is a nested command list, read one level deeper after the mask
                // parameters.
                auto mask = readList(depth + 1);
                return std::make_shared<PdfEndSoftMaskedCommand>(luminosity, bounds, mask, backdrop,
                                                                 scale, offset);
            }
            case tagOverprint: {
                bool fill = boolean();
                bool stroke = boolean();
                int mode = byte();
                return std::make_shared<PdfSetOverprintCommand>(fill, stroke, mode);
            }
            case tagTiledCell: {
                auto dx = f64list();
                auto dy = f64list();
                // The two lists pair up as offsets, so they must have equal length.
                if (dx.size() != dy.size()) fail("tiled cell offsets differ in length");
                auto cell = cellRef(depth);
                return std::make_shared<PdfDrawTiledCellCommand>(cell, std::move(dx),
                                                                 std::move(dy));
            }
            default:
                throw std::logic_error("unknown render command tag " + std::to_string(tag));
        }
    }

    // Lowercase hex without a leading zero, so 0x0a gives "a" and 0xf3 gives "f3".
    static std::string hex(uint8_t v) {
        static const char digits[] = "0123456789abcdef";
        std::string s;
        if (v >= 16) s += digits[v >> 4];
        s += digits[v & 15];
        return s;
    }

    // A lenient UTF-8 decoder that never fails. Every bad sequence yields U+FFFD and decoding
    // moves on.
    static std::u16string utf8ToUtf16(const std::string& s) {
        std::u16string out;
        out.reserve(s.size());
        size_t i = 0;
        while (i < s.size()) {
            uint8_t c = static_cast<uint8_t>(s[i]);
            // Stray continuation bytes and lead bytes 0xF8 and above keep this value and consume
            // one byte.
            uint32_t cp = 0xFFFD;
            size_t len = 1;
            if (c < 0x80) {
                cp = c;
            } else if ((c & 0xE0) == 0xC0) {
                len = 2;
            } else if ((c & 0xF0) == 0xE0) {
                len = 3;
            } else if ((c & 0xF8) == 0xF0) {
                len = 4;
            }
            if (len > 1) {
                // A sequence cut off by the end of the string consumes only its lead byte, so the
                // bytes after it are still decoded.
                if (i + len > s.size()) {
                    len = 1;
                } else {
                    // The payload mask is 0x1F for two-byte, 0x0F for three-byte and 0x07 for
                    // four-byte sequences.
                    cp = c & (0xFF >> (len + 1));
                    bool ok = true;
                    for (size_t k = 1; k < len; ++k) {
                        uint8_t cc = static_cast<uint8_t>(s[i + k]);
                        if ((cc & 0xC0) != 0x80) ok = false;
                        cp = (cp << 6) | (cc & 0x3F);
                    }
                    // Encoded surrogates are not characters: they would decode to lone
                    // halves that no encoder sends.
                    if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))
                        cp = 0xFFFD, len = ok ? len : 1;
                }
            }
            i += len;
            // Supplementary code points become surrogate pairs. U+1F600 leaves 0xF600 after the
            // subtraction, giving 0xD83D (0xD800 + 0x3D) and then 0xDE00 (0xDC00 + 0x200).
            if (cp >= 0x10000) {
                cp -= 0x10000;
                out += static_cast<char16_t>(0xD800 + (cp >> 10));
                out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
            } else {
                out += static_cast<char16_t>(cp);
            }
        }
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_;
    // Running total of commands across all nested lists, checked against kMaxDecodedCommands.
    size_t decoded_ = 0;
    // Last colour, stroke and alpha sent, reused by paint flags that omit them. They stay empty
    // until first sent.
    std::optional<PdfColor> lastColor_;
    std::optional<PdfStroke> lastStroke_;
    std::optional<double> lastAlpha_;
    // Glyph outlines in order of arrival. A tag-2 reference is an index here.
    std::vector<PdfPath> outlines_;
    // Tiled cells in order of definition. A slot holds nullptr while its body is being decoded.
    std::vector<PdfCommandListPtr> cells_;
};

}  // namespace

// Writes the version byte and then the list. An image the encoder cannot represent aborts the
// whole buffer as nullopt.
std::optional<std::vector<uint8_t>> serializeCommands(const PdfCommandList& commands,
                                                      const PdfCommandEncodeOptions& options) {
    Encoder encoder(options);
    encoder.byte(kPdfCommandFormatVersion);
    try {
        encoder.writeList(commands, options.compactStateScopes, options.commandLimit, 0);
    } catch (const UnencodableImage&) {
        return std::nullopt;
    }
    auto out = encoder.take();
    out.shrink_to_fit();
    return out;
}

// The version byte must match exactly. Decoding starts at offset 1, so path padding stays aligned
// to the whole buffer.
PdfCommandList deserializeCommands(const Bytes& bytes) {
    if (bytes.empty()) fail("buffer truncated");
    if (bytes[0] != kPdfCommandFormatVersion)
        fail("render command buffer is format version " + std::to_string(bytes[0]) +
             ", this build reads " + std::to_string(kPdfCommandFormatVersion));
    Decoder decoder(bytes, 1);
    PdfCommandListPtr list = decoder.readList(0);
    // The top-level list is returned by value, while nested lists stay shared pointers.
    return *list;
}

std::vector<uint8_t> serializePageText(const PdfPageText& pageText) {
    const PdfCommandEncodeOptions options;
    Encoder encoder(options);
    encoder.byte(kPdfCommandFormatVersion);
    // A negative page index is written as 0.
    encoder.u32(static_cast<uint32_t>(std::max(pageText.pageIndex(), 0)));
    encoder.u16str(pageText.text());
    encoder.u32(static_cast<uint32_t>(pageText.runs().size()));
    for (const PdfExtractedRun& run : pageText.runs()) {
        encoder.u16str(run.text);
        encoder.u32(static_cast<uint32_t>(run.start));
        // An identifier outside 32 bits would arrive as another one; it travels as absent.
        const bool id = run.mcid && *run.mcid >= 0 && *run.mcid <= int64_t(UINT32_MAX);
        encoder.boolean(id);
        // A zero is written even when there is no id, so every run has the same fixed layout that
        // the reader's minimum size assumes.
        encoder.u32(id ? static_cast<uint32_t>(*run.mcid) : 0);
        encoder.matrix(run.matrix);
        encoder.f64(run.width);
        encoder.f64(run.descent);
        encoder.f64(run.ascent);
        encoder.rect(run.bounds);
        encoder.boolean(run.rightToLeft);
        // Absent offsets travel as an empty list. The reader drops them again, since an empty list
        // never equals text length plus one.
        encoder.f64list(run.charOffsets ? *run.charOffsets : std::vector<double>{});
    }
    auto out = encoder.take();
    out.shrink_to_fit();
    return out;
}

PdfPageText deserializePageText(const Bytes& bytes) {
    if (bytes.empty()) fail("buffer truncated");
    if (bytes[0] != kPdfCommandFormatVersion)
        fail("page-text buffer is format version " + std::to_string(bytes[0]) +
             ", this build reads " + std::to_string(kPdfCommandFormatVersion));
    Decoder d(bytes, 1);
    const uint32_t pageIndex = d.u32();
    // The index must fit in int, because PdfPageText takes an int.
    if (pageIndex > uint32_t(std::numeric_limits<int>::max()))
        fail("page-text page index " + std::to_string(pageIndex) + " out of range");
    std::u16string text = d.u16str();
    // A run takes at least its fixed fields: 4 + 4 + 1 + 4 + 48 + 24 + 32 + 1 + 4 bytes.
    const uint32_t count = d.count(122);
    std::vector<PdfExtractedRun> runs;
    runs.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        PdfExtractedRun run;
        run.text = d.u16str();
        run.start = d.u32();
        const bool hasId = d.boolean();
        // The id field is always present and is read even when hasId is false.
        const uint32_t id = d.u32();
        if (hasId) run.mcid = int64_t(id);
        run.matrix = d.matrix();
        run.width = d.f64();
        run.descent = d.f64();
        run.ascent = d.f64();
        run.bounds = d.rect();
        run.rightToLeft = d.boolean();
        std::vector<double> offsets = d.f64list();
        if (offsets.size() == run.text.size() + 1) run.charOffsets = std::move(offsets);
        // Selection and search index the page text through the run's range.
        if (run.start > text.size() || run.text.size() > text.size() - run.start)
            fail("page-text run " + std::to_string(i) + " lies outside the page text");
        // The range test is written without adding start to a length, so large values cannot wrap.
        // With page text of 10 units, a run at 8 of 3 units fails because 3 exceeds 2.
        runs.push_back(std::move(run));
    }
    return PdfPageText(int(pageIndex), std::move(text), std::move(runs));
}

// Peeks at the top-level command count, the big-endian u32 right after the version byte, without
// decoding anything. Buffers shorter than five bytes or with another version give nullopt.
std::optional<uint32_t> serializedCommandCount(const Bytes& bytes) {
    if (bytes.size() < 5 || bytes[0] != kPdfCommandFormatVersion) return std::nullopt;
    return (uint32_t(bytes[1]) << 24) | (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[3]) << 8) |
           uint32_t(bytes[4]);
}

}  // namespace chalkor
