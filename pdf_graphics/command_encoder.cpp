/*
 * Turns recorded render commands into one growing byte buffer. Integers and doubles are written
 * most significant byte first, path coordinates as little-endian floats aligned to 4 bytes, and
 * strings and blobs behind a uint32 length. writeList reserves a count slot, passes each command
 * to command(), which dispatches on its kind to the per-tag writers, and then patches the count.
 * One Encoder keeps state across the whole buffer: the last colour, stroke and alpha written, and
 * tables that number glyph outlines and tiled cells so that repeats become index references. A
 * reader must therefore replay the bytes in exactly the order they were written.
 */
#include "pdf_graphics/command_encoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "pdf_cos/document.h"
#include "pdf_graphics/image/decoded_pixels.h"
#include "pdf_graphics/limits.h"

namespace chalkor::command_encoding {

namespace {

// Exact comparison for the paint memo: +0 and -0 differ, NaN never equals.
bool sameDouble(double a, double b) {
    // Since 0.0 == -0.0 is true, only the signbit check tells the zeros apart. A NaN alpha
    // compares unequal even to itself and is therefore resent on every paint.
    return a == b && std::signbit(a) == std::signbit(b);
}
bool sameColor(const PdfColor& a, const PdfColor& b) {
    return sameDouble(a.r(), b.r()) && sameDouble(a.g(), b.g()) && sameDouble(a.b(), b.b());
}
bool sameStroke(const PdfStroke& a, const PdfStroke& b) {
    // Compares exactly the fields strokePaint writes, with the same exact-double rule. The sizes
    // are checked first so that the loop below indexes both dash arrays within range.
    if (!sameDouble(a.width, b.width) || a.cap != b.cap || a.join != b.join ||
        !sameDouble(a.miterLimit, b.miterLimit) || !sameDouble(a.dashPhase, b.dashPhase) ||
        a.dashArray.size() != b.dashArray.size())
        return false;
    for (size_t i = 0; i < a.dashArray.size(); ++i)
        if (!sameDouble(a.dashArray[i], b.dashArray[i])) return false;
    return true;
}

}  // namespace

// These kinds change clip or compositing state that a later restore must undo, so in compact lists
// they force deferred saves out.
bool protectedByScopes(PdfRenderCommandKind kind) {
    return kind == PdfRenderCommandKind::clipPath || kind == PdfRenderCommandKind::beginGroup ||
           kind == PdfRenderCommandKind::beginSoftMasked ||
           kind == PdfRenderCommandKind::drawTiledCell;
}

// An entry of 0 means the save was dropped, so its restore is dropped too. Example: save, fill,
// restore pushes 0 and pops 0, and neither save nor restore is written. A restore with no open
// save returns true and passes through unchanged.
bool ScopeCompactor::restore() {
    bool emitted = scopes_.empty() || scopes_.back() == 1;
    if (!scopes_.empty()) scopes_.pop_back();
    return emitted;
}

// Saves push 0 on top and this marks the trailing zeros as 1, so the vector is always written
// entries followed by unwritten ones. Example: [1,0,0] gives first = 1, becomes [1,1,1] and
// returns 2.
size_t ScopeCompactor::emitPending() {
    size_t first = scopes_.size();
    while (first > 0 && scopes_[first - 1] == 0) --first;
    for (size_t i = first; i < scopes_.size(); ++i) scopes_[i] = 1;
    return scopes_.size() - first;
}

// lastColor_ is empty and lastAlpha_ is NaN, so the first fill or stroke always carries its colour
// and alpha.
Encoder::Encoder(const PdfCommandEncodeOptions& options)
    : options_(options), lastAlpha_(std::numeric_limits<double>::quiet_NaN()) {
    out_.reserve(65536);
}

// Uses the same byte order as u32. `at` must be the offset of a uint32 already in out_, because
// the bytes are assigned in place and not appended.
void Encoder::patchU32(size_t at, uint32_t v) {
    for (int s = 0; s < 4; ++s)
        out_[at + static_cast<size_t>(s)] = static_cast<uint8_t>(v >> (24 - 8 * s));
}

// Example: 0x01020304 is written as 01 02 03 04.
void Encoder::u32(uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out_.push_back(static_cast<uint8_t>(v >> s));
}

void Encoder::f64(double v) {
    // bit_cast keeps the exact bits, including the sign of zero and any NaN payload.
    uint64_t bits = std::bit_cast<uint64_t>(v);
    for (int s = 56; s >= 0; s -= 8) out_.push_back(static_cast<uint8_t>(bits >> s));
}

// Only the length prefix marks the end of the string; no terminator follows it.
void Encoder::str(std::string_view s) {
    u32(static_cast<uint32_t>(s.size()));
    out_.insert(out_.end(), s.begin(), s.end());
}

void Encoder::rawBytes(std::span<const uint8_t> b) {
    u32(static_cast<uint32_t>(b.size()));
    out_.insert(out_.end(), b.begin(), b.end());
}

void Encoder::f64list(const std::vector<double>& v) {
    u32(static_cast<uint32_t>(v.size()));
    for (double d : v) f64(d);
}

void Encoder::color(const PdfColor& c) {
    f64(c.r());
    f64(c.g());
    f64(c.b());
}

void Encoder::rect(const PdfRect& r) {
    f64(r.left());
    f64(r.bottom());
    f64(r.right());
    f64(r.top());
}

// No count precedes the matrix values, so the reader must know their number from the format.
void Encoder::matrix(const PdfMatrix& m) {
    for (double v : m.toList()) f64(v);
}

// Writes the verb count, one byte per verb, zero padding, then the coordinates narrowed to float.
// The coordinate count is not written. The reader derives it from the verbs: 2 for moveTo and
// lineTo, 6 for cubicTo, 0 for close.
void Encoder::path(const PdfPath& p) {
    std::vector<uint8_t> verbs;
    std::vector<float> coords;
    verbs.reserve(p.segmentCount());
    PdfPathCursor cursor = p.cursor();
    while (cursor.moveNext()) {
        auto verb = cursor.verb();
        verbs.push_back(static_cast<uint8_t>(verb));
        switch (verb) {
            case PdfPathVerb::moveTo:
            case PdfPathVerb::lineTo:
                coords.push_back(static_cast<float>(cursor.x()));
                coords.push_back(static_cast<float>(cursor.y()));
                break;
            case PdfPathVerb::cubicTo:
                for (double v :
                     {cursor.x1(), cursor.y1(), cursor.x2(), cursor.y2(), cursor.x3(), cursor.y3()})
                    coords.push_back(static_cast<float>(v));
                break;
            case PdfPathVerb::close:
                break;
        }
    }
    u32(static_cast<uint32_t>(verbs.size()));
    out_.insert(out_.end(), verbs.begin(), verbs.end());
    while (out_.size() % 4 != 0) out_.push_back(0);
    for (float f : coords) {
        uint32_t bits = std::bit_cast<uint32_t>(f);
        // Low byte first, unlike u32 and f64.
        for (int s = 0; s < 32; s += 8) out_.push_back(static_cast<uint8_t>(bits >> s));
    }
}

void Encoder::gradient(const PdfGradient& g) {
    boolean(g.radial);
    f64list(g.coords);
    u32(static_cast<uint32_t>(g.colors.size()));
    for (const auto& c : g.colors) color(c);
    f64list(g.stops);
    matrix(g.matrix);
    boolean(g.extendStart);
    boolean(g.extendEnd);
}

void Encoder::mesh(const PdfMesh& m) {
    u32(static_cast<uint32_t>(m.vertices.size()));
    for (const auto& v : m.vertices) {
        f64(v.x);
        f64(v.y);
        color(v.color);
    }
    u32(static_cast<uint32_t>(m.triangles.size()));
    // The same four bytes as u32 of the index; the cast only changes the type.
    for (uint32_t t : m.triangles) i32(static_cast<int32_t>(t));
}

// The fill rule sits in the high nibble. Colour and alpha are sent only when they differ from the
// last ones written. The memo is shared with strokePaint, so a stroke in the same colour after a
// fill omits its colour. Example: two red fills at alpha 1 make the second one a single flags
// byte.
void Encoder::fillPaint(const PdfColor& c, PdfFillRule rule, double alpha) {
    uint8_t flags = static_cast<uint8_t>(static_cast<uint8_t>(rule) << 4);
    bool sendColor = !lastColor_ || !sameColor(*lastColor_, c);
    bool sendAlpha = !sameDouble(lastAlpha_, alpha);
    if (sendColor) flags |= kFillColor;
    if (sendAlpha) flags |= kAlphaFollows;
    byte(flags);
    if (sendColor) color(c), lastColor_ = c;
    if (sendAlpha) f64(alpha), lastAlpha_ = alpha;
}

// No fill rule is packed here. The stroke fields are memoised as a whole: one differing dash entry
// resends width, cap, join, miter limit, dashes and phase.
void Encoder::strokePaint(const PdfColor& c, const PdfStroke& s, double alpha) {
    uint8_t flags = 0;
    bool sendColor = !lastColor_ || !sameColor(*lastColor_, c);
    bool sendStroke = !lastStroke_ || !sameStroke(*lastStroke_, s);
    bool sendAlpha = !sameDouble(lastAlpha_, alpha);
    if (sendColor) flags |= kFillColor;
    if (sendStroke) flags |= kStrokeFollows;
    if (sendAlpha) flags |= kAlphaFollows;
    byte(flags);
    if (sendColor) color(c), lastColor_ = c;
    if (sendStroke) {
        f64(s.width);
        byte(static_cast<uint8_t>(s.cap));
        byte(static_cast<uint8_t>(s.join));
        f64(s.miterLimit);
        f64list(s.dashArray);
        f64(s.dashPhase);
        lastStroke_ = s;
    }
    if (sendAlpha) f64(alpha), lastAlpha_ = alpha;
}

// Writes 0 for no outline, 1 followed by the path on first sight, and 2 followed by its number
// afterwards. Numbers are given in order of first appearance, starting at 0, so the reader can
// number outlines the same way as it decodes them.
void Encoder::outlineRef(const std::optional<PdfPath>& outline) {
    if (!outline) return byte(0);
    auto it = outlineIds_.find(outline->identity());
    if (it != outlineIds_.end()) {
        byte(2);
        return u32(it->second);
    }
    uint32_t id = static_cast<uint32_t>(outlineIds_.size());
    outlineIds_.emplace(outline->identity(), id);
    outlineKeep_.push_back(*outline);
    byte(1);
    path(*outline);
}

// Optional fields carry a 0/1 marker byte first. An empty font name or glyph text is written as
// absent, so the reader cannot tell empty from missing. Text colour is written directly and does
// not pass through the paint memo.
void Encoder::textRun(const PdfTextRun& run) {
    u16str(run.text);
    matrix(run.matrix);
    color(run.color);
    f64(run.advance);
    if (run.gradient) {
        byte(1);
        gradient(*run.gradient);
    } else {
        byte(0);
    }
    if (run.fontName.empty()) {
        byte(0);
    } else {
        byte(1);
        str(run.fontName);
    }
    boolean(run.serif);
    f64(run.fontSize);
    if (run.glyphs) {
        byte(1);
        u32(static_cast<uint32_t>(run.glyphs->size()));
        for (const auto& g : *run.glyphs) {
            f64(g.x);
            f64(g.y);
            if (g.text.empty()) {
                byte(0);
            } else {
                byte(1);
                u16str(g.text);
            }
            outlineRef(g.outline);
        }
    } else {
        byte(0);
    }
    boolean(run.invisible);
    boolean(run.filled);
    if (run.strokeColor) {
        byte(1);
        color(*run.strokeColor);
    } else {
        byte(0);
    }
    f64(run.strokeWidth);
    f64(run.alpha);
    f64(run.strokeAlpha);
    f64(run.charSpacing);
    f64(run.wordSpacing);
    f64(run.leadingBlank);
    if (run.trimmedAdvance) {
        byte(1);
        f64(*run.trimmedAdvance);
    } else {
        byte(0);
    }
    // Offsets are sent only when the run has no non-empty glyph list. Otherwise, and when there
    // are no offsets, an empty list is written in their place.
    bool offsets = run.charOffsets && !(run.glyphs && !run.glyphs->empty());
    f64list(offsets ? *run.charOffsets : std::vector<double>{});
}

// Beyond kMaxCommandCosDepth an object becomes null instead of failing, so very deep structures
// arrive truncated. Integers travel as doubles under their own tag.
void Encoder::cos(const CosPtr& object, int depth) {
    if (!object || depth > graphics_limits::kMaxCommandCosDepth) return byte(cosTagNull);
    switch (object->kind()) {
        case CosKind::boolean:
            byte(cosTagBool);
            return boolean(cosAs<CosBoolean>(object.get())->value());
        case CosKind::integer:
            byte(cosTagInteger);
            return f64(static_cast<double>(cosAs<CosInteger>(object.get())->value()));
        case CosKind::real:
            byte(cosTagReal);
            return f64(cosAs<CosReal>(object.get())->value());
        case CosKind::string: {
            auto s = cosAs<CosString>(object.get());
            byte(cosTagString);
            str(s->bytes());
            return boolean(s->isHex());
        }
        case CosKind::name:
            byte(cosTagName);
            return str(cosAs<CosName>(object.get())->value());
        case CosKind::array: {
            auto a = cosAs<CosArray>(object.get());
            byte(cosTagArray);
            u32(static_cast<uint32_t>(a->size()));
            for (const auto& item : *a) cos(item, depth + 1);
            return;
        }
        case CosKind::dictionary:
            return dictionary(*cosAs<CosDictionary>(object.get()), depth);
        case CosKind::stream: {
            auto s = cosAs<CosStream>(object.get());
            byte(cosTagStream);
            // A stream always carries a dictionary, an empty one when it has none, so the reader
            // always finds the dictionary tag before the data.
            if (s->dictionary())
                dictionary(*s->dictionary(), depth + 1);
            else
                dictionary(CosDictionary(), depth + 1);
            return rawBytes(s->data().span());
        }
        default:
            // Null, and references: the receiver has no way to follow them.
            return byte(cosTagNull);
    }
}

// Writes its own tag, so the dictionary case in cos writes no tag first. Values are one level
// deeper than the dictionary.
void Encoder::dictionary(const CosDictionary& d, int depth) {
    byte(cosTagDictionary);
    u32(static_cast<uint32_t>(d.size()));
    for (const auto& [key, value] : d) {
        str(key);
        cos(value, depth + 1);
    }
}

// Chooses between a reference and a stream. Without a document, a reference is never written, even
// if the request carries one. An encrypted stream becomes a null placeholder only when
// placeholders are on or decoded pixels travel with it; otherwise UnencodableImage ends the
// encoding. Pixels, if present, follow in either case.
void Encoder::image(const PdfImageRequest& r) {
    matrix(r.transform);
    f64(r.alpha);
    boolean(r.isMask);
    boolean(r.luminosity);
    color(r.fillColor);
    std::optional<CosObjectId> reference = r.reference;
    if (!reference && r.stream && options_.document && !r.inlineImage)
        reference = options_.document->referenceTo(r.stream);
    if (reference && options_.document) {
        boolean(true);
        u32(static_cast<uint32_t>(reference->number));
        u32(static_cast<uint32_t>(reference->generation));
        f64(static_cast<double>(options_.document->revision()));
    } else {
        boolean(false);
        // A stream from the document that is not inline has encrypted data the receiver
        // cannot read: it travels only as a reference.
        bool inlinable = r.stream && !r.stream->payloadEncrypted();
        if (inlinable) {
            cos(r.stream, 0);
        } else if (options_.imagePlaceholders || r.pixels) {
            cos(nullptr, 0);
        } else {
            throw UnencodableImage{};
        }
    }
    if (r.pixels) {
        boolean(true);
        u32(static_cast<uint32_t>(r.pixels->width));
        u32(static_cast<uint32_t>(r.pixels->height));
        rawBytes(r.pixels->bytes);
    } else {
        boolean(false);
    }
}

// Works like outlineRef, but keyed by list address: 1 followed by the whole cell list, or 2
// followed by its number. Cell lists are never compacted or limited, and their depth counts one
// level deeper.
void Encoder::cellRef(const PdfCommandListPtr& list, int depth) {
    auto it = cellIds_.find(list.get());
    if (it != cellIds_.end()) {
        byte(2);
        return u32(it->second);
    }
    uint32_t id = static_cast<uint32_t>(cellIds_.size());
    cellIds_.emplace(list.get(), id);
    cellKeep_.push_back(list);
    byte(1);
    writeList(*list, false, std::nullopt, depth + 1);
}

// Reserves the count and patches it afterwards, because skipped null commands, dropped scopes and
// deferred saves make the number written differ from n. Each call has its own ScopeCompactor, so
// scopes never reach into a nested mask or cell list. Example: save, save, clip, restore, restore
// writes both saves before the clip and both restores, a count of 5.
void Encoder::writeList(const PdfCommandList& commands, bool compact, std::optional<size_t> limit,
                        int depth) {
    if (depth > limits::kMaxRenderCommandNesting)
        throw std::length_error("render commands nested too deeply to encode");
    // The limit applies to this list only; nested lists are always written whole.
    size_t n = limit ? std::min(commands.size(), *limit) : commands.size();
    size_t countAt = out_.size();
    u32(0);
    uint32_t written = 0;
    ScopeCompactor scopes;
    for (size_t i = 0; i < n; ++i) {
        const auto& c = commands[i];
        // A null command is skipped and not counted.
        if (!c) continue;
        if (compact) {
            auto kind = c->kind();
            if (kind == PdfRenderCommandKind::save) {
                scopes.save();
                continue;
            }
            if (kind == PdfRenderCommandKind::restore && !scopes.restore()) continue;
            if (protectedByScopes(kind)) {
                for (size_t k = scopes.emitPending(); k > 0; --k) {
                    byte(tagSave);
                    ++written;
                }
            }
        }
        // The compact flag passes through so that a soft mask's command list is compacted too.
        command(*c, compact, depth);
        ++written;
    }
    patchU32(countAt, written);
}

void Encoder::fillPath(const PdfPath& p, const PdfColor& c, PdfFillRule rule, double alpha) {
    byte(tagFill);
    path(p);
    fillPaint(c, rule, alpha);
}

void Encoder::strokePath(const PdfPath& p, const PdfColor& c, const PdfStroke& s, double alpha) {
    byte(tagStroke);
    path(p);
    strokePaint(c, s, alpha);
}

void Encoder::clipPath(const PdfPath& p, PdfFillRule rule) {
    byte(tagClip);
    path(p);
    byte(static_cast<uint8_t>(rule));
}

void Encoder::fillPathGradient(const PdfPath& p, PdfFillRule rule, const PdfGradient& g,
                               double alpha) {
    byte(tagFillGradient);
    path(p);
    byte(static_cast<uint8_t>(rule));
    gradient(g);
    f64(alpha);
}

void Encoder::fillMesh(const PdfMesh& m, double alpha) {
    byte(tagFillMesh);
    mesh(m);
    f64(alpha);
}

void Encoder::drawText(const PdfTextRun& run) {
    byte(tagText);
    textRun(run);
}

void Encoder::drawImage(const PdfImageRequest& r) {
    byte(tagImage);
    image(r);
}

void Encoder::setBlendMode(PdfBlendMode mode) {
    byte(tagBlend);
    byte(static_cast<uint8_t>(mode));
}

void Encoder::setOverprint(bool fillOverprint, bool strokeOverprint, int mode) {
    byte(tagOverprint);
    boolean(fillOverprint);
    boolean(strokeOverprint);
    byte(static_cast<uint8_t>(mode));
}

void Encoder::beginGroup(double alpha, bool knockout, bool isolated,
                         const std::optional<PdfRect>& bounds,
                         const std::optional<PdfColor>& backdrop) {
    byte(tagBeginGroup);
    f64(alpha);
    boolean(knockout);
    boolean(isolated);
    boolean(bounds.has_value());
    if (bounds) rect(*bounds);
    boolean(backdrop.has_value());
    if (backdrop) color(*backdrop);
}

void Encoder::endSoftMaskedHeader(bool luminosity, const PdfRect& bounds, double backdrop,
                                  double transferScale, double transferOffset) {
    byte(tagEndSoftMasked);
    boolean(luminosity);
    rect(bounds);
    f64(backdrop);
    f64(transferScale);
    f64(transferOffset);
}

void Encoder::drawTiledCell(const std::vector<double>& dx, const std::vector<double>& dy,
                            const PdfCommandListPtr& cell, int depth) {
    byte(tagTiledCell);
    f64list(dx);
    f64list(dy);
    cellRef(cell, depth);
}

// A missing gradient, mesh, run or request is written as a default-constructed value, so every tag
// is followed by its full body. An end soft-masked command is followed by its mask list, one level
// deeper.
void Encoder::command(const PdfRenderCommand& c, bool compact, int depth) {
    switch (c.kind()) {
        case PdfRenderCommandKind::save:
            return byte(tagSave);
        case PdfRenderCommandKind::restore:
            return byte(tagRestore);
        case PdfRenderCommandKind::fillPath: {
            auto x = c.as<PdfFillPathCommand>();
            return fillPath(x->path, x->color, x->rule, x->alpha);
        }
        case PdfRenderCommandKind::fillPathGradient: {
            auto x = c.as<PdfFillPathGradientCommand>();
            return fillPathGradient(x->path, x->rule, x->gradient ? *x->gradient : PdfGradient{},
                                    x->alpha);
        }
        case PdfRenderCommandKind::fillMesh: {
            auto x = c.as<PdfFillMeshCommand>();
            return fillMesh(x->mesh ? *x->mesh : PdfMesh{}, x->alpha);
        }
        case PdfRenderCommandKind::strokePath: {
            auto x = c.as<PdfStrokePathCommand>();
            return strokePath(x->path, x->color, x->stroke, x->alpha);
        }
        case PdfRenderCommandKind::clipPath: {
            auto x = c.as<PdfClipPathCommand>();
            return clipPath(x->path, x->rule);
        }
        case PdfRenderCommandKind::drawText: {
            auto x = c.as<PdfDrawTextCommand>();
            return drawText(x->run ? *x->run : PdfTextRun{});
        }
        case PdfRenderCommandKind::drawImage: {
            auto x = c.as<PdfDrawImageCommand>();
            return drawImage(x->request ? *x->request : PdfImageRequest{});
        }
        case PdfRenderCommandKind::setBlendMode:
            return setBlendMode(c.as<PdfSetBlendModeCommand>()->mode);
        case PdfRenderCommandKind::beginGroup: {
            auto x = c.as<PdfBeginGroupCommand>();
            return beginGroup(x->alpha, x->knockout, x->isolated, x->bounds, x->backdrop);
        }
        case PdfRenderCommandKind::endGroup:
            return byte(tagEndGroup);
        case PdfRenderCommandKind::beginSoftMasked:
            return byte(tagBeginSoftMasked);
        case PdfRenderCommandKind::endSoftMasked: {
            auto x = c.as<PdfEndSoftMaskedCommand>();
            endSoftMaskedHeader(x->luminosity, x->bounds, x->backdrop, x->transferScale,
                                x->transferOffset);
            return writeList(*x->maskCommands, compact, std::nullopt, depth + 1);
        }
        case PdfRenderCommandKind::setOverprint: {
            auto x = c.as<PdfSetOverprintCommand>();
            return setOverprint(x->fillOverprint, x->strokeOverprint, x->mode);
        }
        case PdfRenderCommandKind::drawTiledCell: {
            auto x = c.as<PdfDrawTiledCellCommand>();
            return drawTiledCell(x->dx, x->dy, x->commands, depth);
        }
    }
}

// Reserving s.size() is a lower bound, since each UTF-16 unit yields at least one byte. Example:
// the pair D83D DE00 combines to 0x1F600 and is written as F0 9F 98 80.
std::string Encoder::utf16ToUtf8(const std::u16string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            // A lone surrogate has no UTF-8 form; it travels as the replacement character.
            c = 0xFFFD;
        }
        // Code points below 0x80, 0x800 and 0x10000 take 1, 2 and 3 bytes; the rest take 4.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}
}  // namespace chalkor::command_encoding
