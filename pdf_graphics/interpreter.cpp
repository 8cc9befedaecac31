/*
 * Interprets PDF content streams as calls on a PdfDevice, for page content, annotation appearances
 * and fallback annotation shapes. Impl keeps the graphics state and its q/Q stack, the path being
 * built, the text matrices, marked-content visibility, the chain of resource dictionaries and
 * several caches. execute pulls operations from an OpSource, and dispatch routes each one to its
 * handler. Form XObjects, Type 3 glyphs, soft-mask groups and tiling cells run through nested(),
 * which snapshots the run-local state, brackets the run with a device save and puts everything
 * back afterwards, also when an exception passes. Every page run is bracketed by beginPage and
 * endPage, and countOperations ends a page early once its operation or retained-memory budget runs
 * out.
 */
#include "pdf_graphics/interpreter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <list>
#include <map>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "pdf_cos/document.h"
#include "pdf_cos/errors.h"
#include "pdf_graphics/color/color_context.h"
#include "pdf_graphics/color/color_space.h"
#include "pdf_graphics/color/function.h"
#include "pdf_graphics/color/object_access.h"
#include "pdf_graphics/fonts/pdf_font.h"
#include "pdf_graphics/limits.h"
#include "pdf_graphics/recording_device.h"
#include "pdf_graphics/rendering_intent.h"
#include "pdf_graphics/replay.h"
#include "pdf_graphics/shading/shading.h"
#include "pdf_graphics/text_run.h"
#include "pdf_graphics/translating_device.h"

namespace chalkor {

namespace {

// Converts an operator's text to its keyword code at compile time, so the dispatch switch can name
// operators as case labels.
constexpr int32_t op(const char* s) {
    return cosKeywordCode(s);
}

// Ends a page whose work ran over the operation budget; caught where the page ends.
class OperationBudgetExhausted : public std::runtime_error {
public:
    // Running out of budget is not treated as a failure: the page runs catch this, call
    // budgetExhausted and end the page as completed, keeping what was already drawn.
    OperationBudgetExhausted() : std::runtime_error("operation budget exhausted") {}
};

// A soft mask set by an ExtGState and not yet drawn. depth is the stack size at the time it was
// set, so only a Q below that level or a replacing mask at the same level ends it. ctm and
// resources are those of the setting state, so the group draws in the space and with the names in
// effect at that moment. finalised keeps the group from being drawn twice.
struct ActiveSoftMask {
    CosStreamPtr group;
    PdfMatrix ctm;
    bool luminosity = true;
    double backdrop = 0;
    // TR reduced to a straight line: the device receives f(0) as the offset and f(1) - f(0) as the
    // scale.
    double transferOffset = 0;
    double transferScale = 1;
    size_t depth = 0;
    bool finalised = false;
    std::vector<CosDictPtr> resources;
};
using SoftMaskPtr = std::shared_ptr<ActiveSoftMask>;

// Records which operator set a side's colour, and so how resolveSide converts its values: g, rg
// and k give the device families, while cs, sc and scn give space.
enum class ColorSource : uint8_t { gray, rgb, cmyk, space };

// A Type 3 glyph drawn at one size, colour and line width (the font is held, so its address
// cannot be reused while the key lives).
struct GlyphKey {
    std::shared_ptr<const PdfFontInfo> font;
    uint32_t code;
    // e and f are left out, so one glyph drawn at many positions shares a single recording and
    // differs only by the offset computed at replay.
    std::array<double, 7> numbers;  // a b c d of the matrix, fill and stroke alpha, line width
    PdfColor fill, stroke;
    // Orders by font, code and numbers, then by the red, green and blue of fill and stroke only,
    // so two colours equal in those three components share a recording.
    bool operator<(const GlyphKey& o) const {
        auto fk = [](const PdfColor& c) { return std::array<double, 3>{c.r(), c.g(), c.b()}; };
        return std::tie(font, code, numbers) < std::tie(o.font, o.code, o.numbers) ||
               (std::tie(font, code, numbers) == std::tie(o.font, o.code, o.numbers) &&
                std::make_pair(fk(fill), fk(stroke)) < std::make_pair(fk(o.fill), fk(o.stroke)));
    }
};
struct GlyphRecording {
    PdfCommandListPtr commands;
    double e = 0, f = 0;  // the translation it was recorded at
};

// The default optional-content configuration, read once per interpreter.
struct OcConfig {
    // Groups are compared by object address; held keeps the resolved objects alive, so those
    // addresses cannot be reused while the sets are in use.
    std::unordered_set<const CosObject*> on, off;
    std::vector<CosPtr> held;
    bool baseOff = false;
};

// One side, fill or stroke, of the paint state: the resolved colour with its alpha, plus the
// space, source and component values it came from. These are needed again when the intent changes
// or the overprint hook asks for ink colorants.
struct PaintSide {
    PdfColor color;
    double alpha = 1.0;
    PdfColorSpacePtr space;
    ColorSource source = ColorSource::gray;
    std::vector<double> values;  // the components last set
    bool overprint = false;
};

// Copied whole onto the stack by q and taken back by Q, so Q restores every field here; soft mask
// pointers are shared between the copies.
struct GraphicsState {
    PdfMatrix ctm;
    PaintSide fill;
    PaintSide stroke;
    PdfStroke line;
    CosPtr fillPattern;
    // The default space of the stream that selected fillPattern: its pattern space.
    PdfMatrix fillPatternBase;
    std::vector<double> patternComponents;
    SoftMaskPtr softMask;
    PdfBlendMode blendMode = PdfBlendMode::normal;
    std::shared_ptr<const PdfFontInfo> font;
    double fontSize = 0;
    double charSpacing = 0;
    double wordSpacing = 0;
    double horizontalScaling = 1;
    double leading = 0;
    double textRise = 0;
    int textRenderMode = 0;
    int overprintMode = 0;
    PdfRenderingIntent intent = PdfRenderingIntent::relativeColorimetric;
};

// Whitespace test over UTF-16 units. An empty string counts as blank, because the loop finds
// nothing to reject.
bool isBlank(std::u16string_view s) {
    for (char16_t c : s) {
        bool white = (c >= 9 && c <= 13) || c == 32 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
                     (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
                     c == 0x205F || c == 0x3000 || c == 0xFEFF;
        if (!white) return false;
    }
    return true;
}

// Weighted grey of an RGB colour, used by luminosity masks: pure red gives 0.3.
double luminance(const PdfColor& c) {
    return 0.3 * c.r() + 0.59 * c.g() + 0.11 * c.b();
}

// Parsed fonts of this thread, least recently used first out. Keys: document id, revision,
// object number and generation.
struct FontKey {
    uint64_t document;
    int64_t revision;
    CosObjectId id;
    friend bool operator==(const FontKey&, const FontKey&) = default;
};
// Mixes the three fields' hashes; equal keys always hash alike, and collisions only cost extra
// comparisons.
struct FontKeyHash {
    size_t operator()(const FontKey& k) const noexcept {
        return std::hash<uint64_t>()(k.document) ^ (std::hash<int64_t>()(k.revision) << 1) ^
               CosObjectIdHash()(k.id) * 31;
    }
};
// A least-recently-used cache. order_ runs from oldest to newest and map_ points into it. find
// moves a hit to the newest end, and insert drops the oldest entries once the count passes
// kMaxCachedFonts. Inserting a key that is already present changes nothing.
class SharedFontCache {
public:
    std::shared_ptr<const PdfFontInfo> find(const FontKey& key) {
        auto it = map_.find(key);
        if (it == map_.end()) return nullptr;
        // splice moves the node without invalidating the iterator stored in map_.
        order_.splice(order_.end(), order_, it->second);
        return it->second->second;
    }
    void insert(const FontKey& key, std::shared_ptr<const PdfFontInfo> font) {
        if (map_.count(key)) return;
        order_.emplace_back(key, std::move(font));
        map_[key] = std::prev(order_.end());
        while (map_.size() > limits::kMaxCachedFonts) {
            map_.erase(order_.front().first);
            order_.pop_front();
        }
    }

private:
    std::list<std::pair<FontKey, std::shared_ptr<const PdfFontInfo>>> order_;
    std::unordered_map<FontKey, decltype(order_)::iterator, FontKeyHash> map_;
};
SharedFontCache& sharedFonts() {
    // One cache per thread, shared without locking by every interpreter on that thread; the
    // document id and revision in the key keep different documents and revisions apart.
    thread_local SharedFontCache cache;
    return cache;
}

// A stream of parsed operations; next returns null once the operations run out.
class OpSource {
public:
    virtual ~OpSource() = default;
    virtual const ContentOperation* next() = 0;
};
class CursorSource final : public OpSource {
public:
    // Owns the bytes and parses them lazily as execute asks for operations; limit is handed to the
    // cursor unchanged.
    explicit CursorSource(Bytes bytes, std::optional<int64_t> limit = std::nullopt)
        : cursor(std::move(bytes), limit) {}
    const ContentOperation* next() override { return cursor.next(); }
    ContentOperationCursor cursor;
};
class ListSource final : public OpSource {
public:
    // Keeps only a reference, so the vector must outlive the source; drawPageOperations holds it
    // for the whole run.
    explicit ListSource(const std::vector<ContentOperation>& ops) : ops_(ops) {}
    const ContentOperation* next() override { return i_ < ops_.size() ? &ops_[i_++] : nullptr; }

private:
    const std::vector<ContentOperation>& ops_;
    size_t i_ = 0;
};

// The colour space names an inline image may abbreviate, and its filter abbreviations.
CosPtr expandInlineName(const CosPtr& o, bool filter) {
    // Non-names and unknown names come back unchanged. filter chooses the filter table, otherwise
    // the colour-space table is used, so "I" expands only as a colour space.
    auto n = cosNameValue(o);
    if (!n) return o;
    static const std::pair<const char*, const char*> kSpaces[] = {
        {"G", "DeviceGray"}, {"RGB", "DeviceRGB"}, {"CMYK", "DeviceCMYK"}, {"I", "Indexed"}};
    static const std::pair<const char*, const char*> kFilters[] = {
        {"AHx", "ASCIIHexDecode"}, {"A85", "ASCII85Decode"},  {"LZW", "LZWDecode"},
        {"Fl", "FlateDecode"},     {"RL", "RunLengthDecode"}, {"CCF", "CCITTFaxDecode"},
        {"DCT", "DCTDecode"}};
    if (filter) {
        for (const auto& [s, l] : kFilters)
            if (*n == s) return cosName(l);
    } else {
        for (const auto& [s, l] : kSpaces)
            if (*n == s) return cosName(l);
    }
    return o;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

struct PdfInterpreter::Impl {
    // cos binds to *doc; this works because doc is declared, and therefore initialised, before
    // cos.
    Impl(std::shared_ptr<CosDocument> document, PdfDevice& dev, PdfInterpreterOptions o)
        : doc(std::move(document)),
          cos(*doc),
          device(&dev),
          opt(std::move(o)),
          access(PdfObjectAccess::forDocument(doc)),
          colorContext(PdfColorContext::forDocument(doc)) {
        // The three device spaces are built once and shared by every fresh state and by the g, rg
        // and k operators.
        graySpace = PdfColorSpace::deviceGray(colorContext);
        rgbSpace = PdfColorSpace::deviceRgb();
        cmykSpace = PdfColorSpace::deviceCmyk(colorContext);
    }

    std::shared_ptr<CosDocument> doc;
    CosDocument& cos;
    PdfDevice* device;
    PdfInterpreterOptions opt;
    PdfObjectAccess access;
    PdfColorContextPtr colorContext;
    PdfShadingCache shadingCache;
    PdfColorSpacePtr graySpace, rgbSpace, cmykSpace;

    // Graphics state and its stack; `floor` is the stack size below which the current run's
    // "Q" may not pop.
    GraphicsState gs;
    std::vector<GraphicsState> stack;
    size_t floor = 0;
    // q operators past kMaxSaveDepth push nothing and are only counted here. Matching Q operators
    // use up this count before popping real entries, so the q/Q pairs stay matched.
    int64_t overflowSaves = 0;

    PdfPathBuilder path;
    PdfPoint current, subpathStart;
    // Points added since the last painting operator, checked against kMaxPathPoints.
    size_t pathPoints = 0;
    std::optional<PdfFillRule> pendingClip;
    // In scanImagesOnly mode no path is built; only its device-space bounding box is kept, for
    // tiling-pattern fills.
    double scanMinX = INFINITY, scanMinY = INFINITY, scanMaxX = -INFINITY, scanMaxY = -INFINITY;

    PdfMatrix textMatrix, textLineMatrix;
    bool textClipPending = false;
    std::vector<PdfPathSegment> textClip;
    // Glyph outlines gathered for text clipping under render modes 4 to 7, capped per text object.
    size_t textClipGlyphs = 0;

    // One entry per open marked-content sequence; hidden counts the false entries, so visible()
    // needs no scan.
    std::vector<bool> visibility;
    int hidden = 0;  // false entries in visibility
    // Runs parallel to visibility: each open sequence's MCID, if it has one.
    std::vector<std::optional<int64_t>> mcids;

    // Nesting depth of forms, glyphs, mask groups and tiling cells, checked against
    // kMaxContentNesting.
    int depth = 0;
    // While a luminosity mask group draws, resolveSide reduces every colour to grey.
    bool luminosityMode = false;
    // Set by d1 and inside uncoloured tiling cells; colour operators are ignored while it is set.
    bool uncolouredGlyph = false;
    // The default space of the stream being run: pattern space is relative to it.
    PdfMatrix patternBase;
    std::vector<CosDictPtr> resources;

    // Used as the page area when the media box has none; shadings and tiling take it as the
    // drawable area.
    PdfRect pageBounds{-100000, -100000, 100000, 100000};
    std::optional<CosObjectId> pageRef;
    bool pageActive = false;
    bool stopping = false;

    std::unique_ptr<PdfOverprintHook> hook;
    // The overprint settings the device last received, so deliverOverprint sends only changes.
    bool deliveredFillOp = false, deliveredStrokeOp = false;
    int deliveredOpm = 0;

    PdfInterpreterStats stats;
    int problems = 0;
    int64_t ops = 0;
    // The page ended because its drawing grew past the retained-bytes budget.
    bool memoryBudgetExhausted = false;

    // Caches.
    std::unordered_map<CosObjectId, Bytes, CosObjectIdHash> contentCache;
    size_t contentCacheBytes = 0;
    // Fonts that have no reference, keyed by dictionary address; the stored pointer keeps the
    // dictionary alive, so the address stays unique.
    std::unordered_map<const CosObject*, std::pair<CosPtr, std::shared_ptr<const PdfFontInfo>>>
        directFonts;
    // Tiling patterns currently being drawn, so a pattern that paints with itself falls back to a
    // flat fill.
    std::unordered_set<const CosObject*> tilingInProgress;
    std::map<GlyphKey, GlyphRecording> glyphRecordings;

    // Filled on first use by ocConfig.
    std::optional<OcConfig> oc;

    // ---- diagnostics and budget ----

    void problem(const std::string& message) {
        // Once kMaxProblemsPerPage is reached, further messages are dropped. Without a page
        // reference, a problem is filed under object 0, generation 0.
        if (problems >= limits::kMaxProblemsPerPage) return;
        ++problems;
        cos.noteProblem(pageRef ? pageRef->number : 0, pageRef ? pageRef->generation : 0,
                        "content: " + message);
    }

    void countOperations(int64_t n) {
        // The costlier checks, cancellation and the device's retained bytes, run only when the
        // count crosses a multiple of kCancellationInterval. With an interval of 1000, going from
        // 999 to 1001 checks once, while going from 1001 to 1002 does not. The hard operation cap
        // is tested on every call.
        int64_t before = ops;
        ops += n;
        stats.operations += n;
        if (before / limits::kCancellationInterval != ops / limits::kCancellationInterval) {
            if (opt.cancellation) opt.cancellation->throwIfCancelled();
            if (device->retainedBytes() > limits::kMaxPageRetainedBytes) {
                memoryBudgetExhausted = true;
                throw OperationBudgetExhausted();
            }
        }
        if (ops > limits::kMaxPageOperations) throw OperationBudgetExhausted();
    }

    // Null-safe: a missing entry stays null instead of reaching resolve.
    CosPtr deref(const CosPtr& o) { return o ? cos.resolve(o) : nullptr; }
    CosDictPtr dictOf(const CosPtr& o) { return access.dictionaryOf(o); }
    std::optional<std::vector<double>> numbersOf(const CosPtr& o) { return access.numbers(o); }

    // Looks a name up in a resource category, innermost resources first; outer resources
    // answer for names a nested stream's own resources lack.
    CosPtr resource(std::string_view category, std::string_view name, CosPtr* raw = nullptr) {
        // The chain's last entry belongs to the innermost stream; null entries are skipped. raw
        // receives the entry before it is resolved, such as a reference, which loadFont and
        // beginMarked use for identity.
        for (auto it = resources.rbegin(); it != resources.rend(); ++it) {
            if (!*it) continue;
            auto cat = cosCast<CosDictionary>(deref((*it)->get(category)));
            if (!cat) continue;
            CosPtr entry = cat->get(name);
            if (!entry) continue;
            if (raw) *raw = entry;
            return deref(entry);
        }
        return nullptr;
    }

    bool visible() const { return hidden == 0; }

    // ---- state ----

    GraphicsState freshState() {
        // Both sides start in DeviceGray; every other field keeps its declared default.
        GraphicsState s;
        s.fill.space = graySpace;
        s.stroke.space = graySpace;
        return s;
    }

    void deliverOverprint() {
        bool f = gs.fill.overprint, s = gs.stroke.overprint;
        int m = gs.overprintMode;
        if (f != deliveredFillOp || s != deliveredStrokeOp || m != deliveredOpm) {
            device->setOverprint(f, m, s);
            deliveredFillOp = f;
            deliveredStrokeOp = s;
            deliveredOpm = m;
        }
    }

    void save() {
        // At kMaxSaveDepth the q is only counted, and the device is not saved either, so device
        // saves and stack entries stay paired.
        if (stack.size() >= limits::kMaxSaveDepth) {
            ++overflowSaves;
            return;
        }
        stack.push_back(gs);
        device->save();
    }

    // Pops one level; `finalizeMasks` is false while an exception unwinds.
    void restore(bool finalizeMasks = true) {
        // Surplus q operators are answered first. After that, floor stops a nested run's Q from
        // popping state that belongs to the enclosing run, such as a form's stray Q reaching the
        // page's entries.
        if (overflowSaves > 0) {
            --overflowSaves;
            return;
        }
        if (stack.size() <= floor) return;
        GraphicsState popped = std::move(stack.back());
        stack.pop_back();
        // A mask set after the matching q differs from the popped state's mask, so it ends here
        // and is drawn once. While an exception unwinds, it is only marked finalised and its group
        // is not drawn.
        if (gs.softMask && gs.softMask != popped.softMask && !gs.softMask->finalised) {
            if (finalizeMasks)
                finalizeSoftMask(gs.softMask);
            else
                gs.softMask->finalised = true;
        }
        const bool blendChanged = gs.blendMode != popped.blendMode;
        gs = std::move(popped);
        // The device is told about blending only when the restored mode differs from the current
        // one.
        if (blendChanged) device->setBlendMode(gs.blendMode);
        device->restore();
        // The delivered overprint values are taken to be those of the restored state, so
        // deliverOverprint sends a change only when later painting differs from it.
        deliveredFillOp = gs.fill.overprint;
        deliveredStrokeOp = gs.stroke.overprint;
        deliveredOpm = gs.overprintMode;
    }

    // ---- nested runs ----

    struct Frame {
        // Everything a nested run may change that is not part of GraphicsState; enterNested
        // captures it and leaveNested puts it back.
        size_t floor;
        int64_t overflow;
        size_t visibility, mcids;
        int hidden;
        // Whole: a mask run replaces the chain with the one of the state that set the mask.
        std::vector<CosDictPtr> resources;
        PdfPathBuilder path;
        PdfPoint current, subpathStart;
        size_t pathPoints;
        std::optional<PdfFillRule> pendingClip;
        PdfMatrix textMatrix, textLineMatrix;
        bool textClipPending;
        std::vector<PdfPathSegment> textClip;
        size_t textClipGlyphs;
        bool luminosity, uncoloured;
        PdfMatrix patternBase;
    };

    Frame enterNested() {
        // The outer path and glyph clip are moved into the frame, so the nested run starts with
        // empty ones and the outer path resumes untouched afterwards.
        Frame f{floor,          overflowSaves,   visibility.size(),   mcids.size(),
                hidden,         resources,       std::move(path),     current,
                subpathStart,   pathPoints,      pendingClip,         textMatrix,
                textLineMatrix, textClipPending, std::move(textClip), textClipGlyphs,
                luminosityMode, uncolouredGlyph, patternBase};
        path = PdfPathBuilder();
        pathPoints = 0;
        pendingClip.reset();
        textClip.clear();
        textClipPending = false;
        textClipGlyphs = 0;
        uncolouredGlyph = false;
        // The entry the run returns to; the device save brackets the run.
        stack.push_back(gs);
        device->save();
        // floor sits above the pushed entry, so Q operators in the nested content can pop only
        // what they pushed themselves.
        floor = stack.size();
        overflowSaves = 0;
        ++depth;
        return f;
    }

    void leaveNested(Frame& f, bool completed) {
        // Saves the nested content left open are popped first. Then floor is lowered by one to pop
        // the entry enterNested pushed, which also ends any mask set inside the run. When
        // completed is false, such masks are marked finalised without being drawn.
        overflowSaves = 0;
        while (stack.size() > floor) restore(completed);
        // Pop the entry pushed by enterNested (a mask begun in the run ends here).
        floor = stack.size() - 1;
        restore(completed);
        floor = f.floor;
        overflowSaves = f.overflow;
        --depth;
        // Marked-content sequences left open by the nested content are dropped here, and hidden is
        // put back to match.
        visibility.resize(f.visibility);
        hidden = f.hidden;
        mcids.resize(f.mcids);
        resources = std::move(f.resources);
        path = std::move(f.path);
        current = f.current;
        subpathStart = f.subpathStart;
        pathPoints = f.pathPoints;
        pendingClip = f.pendingClip;
        textMatrix = f.textMatrix;
        textLineMatrix = f.textLineMatrix;
        textClipPending = f.textClipPending;
        textClip = std::move(f.textClip);
        textClipGlyphs = f.textClipGlyphs;
        luminosityMode = f.luminosity;
        uncolouredGlyph = f.uncoloured;
        patternBase = f.patternBase;
    }

    // Runs `body` as a nested run: state pushed, device saved, everything restored after it,
    // also when an exception passes.
    template <class Body>
    void nested(Body&& body) {
        Frame f = enterNested();
        try {
            body();
        } catch (...) {
            leaveNested(f, false);
            throw;
        }
        leaveNested(f, true);
    }

    // Decoded bytes of a nested stream, or none when it fails to decode (reported).
    std::optional<Bytes> streamBytes(const CosStreamPtr& stream) {
        // Only streams reachable by reference are cached; inline and direct streams are decoded
        // every time.
        auto id = cos.referenceTo(stream);
        if (id) {
            auto it = contentCache.find(*id);
            if (it != contentCache.end()) return it->second;
        }
        Bytes bytes;
        try {
            bytes = cos.decodeStreamData(stream);
        } catch (const CosException& e) {
            problem(std::string("stream skipped: ") + e.what());
            return std::nullopt;
        }
        // A stream larger than the whole cache is never stored. Otherwise the cache is emptied
        // whenever the new bytes would push it over the limit.
        if (id && bytes.size() <= limits::kMaxContentCacheBytes) {
            if (contentCacheBytes + bytes.size() > limits::kMaxContentCacheBytes) {
                contentCache.clear();
                contentCacheBytes = 0;
            }
            contentCache.emplace(*id, bytes);
            contentCacheBytes += bytes.size();
        }
        return bytes;
    }

    // Runs decoded content in the current (already prepared) nested state.
    void runBytes(const Bytes& bytes) {
        // Charges a fixed cost plus one operation per kContentBytesPerOperation bytes before
        // parsing, so many small nested streams, or very large ones, use up the budget even when
        // they hold few operators.
        countOperations(limits::kNestedRunOperations +
                        int64_t(bytes.size()) / limits::kContentBytesPerOperation);
        CursorSource source(bytes);
        execute(source, -1, 0, {});
        // Syntax errors are reported once per stream, after the whole stream has run.
        noteSyntaxErrors(source.cursor);
    }

    void noteSyntaxErrors(const ContentOperationCursor& c) {
        if (!c.syntaxErrorCount()) return;
        stats.syntaxErrors += c.syntaxErrorCount();
        const auto& first = c.firstSyntaxError();
        problem(std::to_string(c.syntaxErrorCount()) + " syntax error(s) skipped, first at byte " +
                std::to_string(first ? first->offset : 0) + ": " +
                (first ? first->message : std::string()));
    }

    // ---- the loop ----

    // Runs operations until the source ends (true) or maxOps ran out (false; -1: no limit).
    bool execute(OpSource& source, int64_t maxOps, int64_t yieldInterval,
                 const std::function<void()>& yield) {
        // stopping is checked before anything else, so a source run after a budget stop does
        // nothing. The yield and the cancellation check run every yieldInterval operations, never
        // before the first. Only a CosException is absorbed per operation, by skipping and
        // counting that operation; any other exception leaves the loop.
        for (int64_t n = 0;; ++n) {
            if (stopping) return true;
            if (maxOps >= 0 && n >= maxOps) return false;
            if (yieldInterval > 0 && n > 0 && n % yieldInterval == 0) {
                if (yield) yield();
                if (opt.cancellation) opt.cancellation->throwIfCancelled();
            }
            const ContentOperation* operation = source.next();
            if (!operation) return true;
            countOperations(1);
            try {
                dispatch(*operation);
            } catch (const CosException& e) {
                ++stats.skippedOperations;
                problem("\"" + operation->op() + "\" skipped: " + e.what());
            }
        }
    }

    // Returned by fixedArity for operators whose operand count is not fixed.
    static constexpr size_t kVariableArity = SIZE_MAX;

    // How many operands an operator takes; colour setters, inline images and unknown operators
    // take what they are given.
    static size_t fixedArity(int32_t code) {
        // Only the counts matter here: dispatch uses them to find which operands belong to the
        // operator.
        switch (code) {
            case op("cm"):
            case op("Tm"):
            case op("c"):
            case op("d1"):
                return 6;
            case op("v"):
            case op("y"):
            case op("re"):
            case op("k"):
            case op("K"):
                return 4;
            case op("rg"):
            case op("RG"):
            case op("\""):
                return 3;
            case op("m"):
            case op("l"):
            case op("d"):
            case op("Tf"):
            case op("Td"):
            case op("TD"):
            case op("BDC"):
            case op("d0"):
                return 2;
            case op("w"):
            case op("J"):
            case op("j"):
            case op("M"):
            case op("ri"):
            case op("i"):
            case op("gs"):
            case op("g"):
            case op("G"):
            case op("cs"):
            case op("CS"):
            case op("TL"):
            case op("Tc"):
            case op("Tw"):
            case op("Ts"):
            case op("Tz"):
            case op("Tr"):
            case op("Tj"):
            case op("'"):
            case op("TJ"):
            case op("Do"):
            case op("sh"):
            case op("BMC"):
                return 1;
            default:
                return kVariableArity;
        }
    }

    // Operands are a stack: an operator with surplus operands takes the ones nearest to it, as
    // other readers do, so `(a) (b) Tj` shows b.
    struct Args {
        // base is where this operator's operands start. With 1 2 3 m, three operands are given and
        // m takes 2, so base is 1 and m moves to (2, 3).
        const ContentOperation& op;
        bool fast;
        size_t base = 0;
        size_t count() const { return op.operandCount() - base; }
        // Missing, non-numeric and non-finite operands read as 0. The fast path reads the
        // pre-parsed numbers of an all-numeric operation.
        double num(size_t i) const {
            i += base;
            if (fast) return i < op.numbers().size() ? op.numbers()[i] : 0.0;
            CosPtr o = op.operand(i);
            auto v = o ? cosNumberValue(o) : std::nullopt;
            return v && std::isfinite(*v) ? *v : 0.0;
        }
        CosPtr obj(size_t i) const { return op.operand(i + base); }
        std::optional<std::string> name(size_t i) const {
            CosPtr o = op.operand(i + base);
            return o ? cosNameValue(o) : std::nullopt;
        }
        PdfMatrix matrix() const {
            return PdfMatrix(num(0), num(1), num(2), num(3), num(4), num(5));
        }
    };

    void dispatch(const ContentOperation& o) {
        // The numeric fast path applies only when every operand is a number.
        const bool fast = opt.numericFastPath && o.isNumeric();
        const int32_t code = o.keywordCode();
        const size_t takes = fixedArity(code);
        const size_t given = o.operandCount();
        Args a{o, fast, takes != kVariableArity && given > takes ? given - takes : 0};
        switch (code) {
            // Paths.
            case op("m"):
                moveTo(a.num(0), a.num(1));
                return;
            case op("l"):
                lineTo(a.num(0), a.num(1));
                return;
            case op("c"):
                curveTo(a.num(0), a.num(1), a.num(2), a.num(3), a.num(4), a.num(5));
                return;
            case op("v"):
                // v takes the current point, in user space, as its first control point.
                curveTo(current.x, current.y, a.num(0), a.num(1), a.num(2), a.num(3));
                return;
            case op("y"):
                // y repeats its end point as the second control point.
                curveTo(a.num(0), a.num(1), a.num(2), a.num(3), a.num(2), a.num(3));
                return;
            case op("h"):
                closePath();
                return;
            // A closed four-sided subpath; a negative width or height only runs it the other way
            // round.
            case op("re"): {
                double x = a.num(0), y = a.num(1), w = a.num(2), h = a.num(3);
                moveTo(x, y);
                lineTo(x + w, y);
                lineTo(x + w, y + h);
                lineTo(x, y + h);
                closePath();
                return;
            }
            case op("S"):
                paint(false, true, PdfFillRule::nonzero);
                return;
            case op("s"):
                closePath();
                paint(false, true, PdfFillRule::nonzero);
                return;
            case op("f"):
            case op("F"):
                paint(true, false, PdfFillRule::nonzero);
                return;
            case op("f*"):
                paint(true, false, PdfFillRule::evenOdd);
                return;
            case op("B"):
                paint(true, true, PdfFillRule::nonzero);
                return;
            case op("B*"):
                paint(true, true, PdfFillRule::evenOdd);
                return;
            case op("b"):
                closePath();
                paint(true, true, PdfFillRule::nonzero);
                return;
            case op("b*"):
                closePath();
                paint(true, true, PdfFillRule::evenOdd);
                return;
            case op("n"):
                paint(false, false, PdfFillRule::nonzero);
                return;
            case op("W"):
                // W only records the rule. paint applies the clip after painting the same path, so
                // the clip never affects that path's own fill.
                pendingClip = PdfFillRule::nonzero;
                return;
            case op("W*"):
                pendingClip = PdfFillRule::evenOdd;
                return;
            // State.
            case op("q"):
                save();
                return;
            case op("Q"):
                restore();
                return;
            case op("cm"): {
                PdfMatrix m = a.matrix();
                // Non-finite matrices are dropped. m is concatenated in front of the CTM, so it
                // acts in the current user space.
                if (m.isFinite()) gs.ctm = m.concat(gs.ctm);
                return;
            }
            case op("w"):
                gs.line.width = a.num(0);
                return;
            case op("J"):
                // Out-of-range caps and joins are clamped to 0..2 instead of being rejected.
                gs.line.cap = std::clamp(int(a.num(0)), 0, 2);
                return;
            case op("j"):
                gs.line.join = std::clamp(int(a.num(0)), 0, 2);
                return;
            case op("M"):
                gs.line.miterLimit = a.num(0);
                return;
            case op("d"):
                setDash(a.obj(0), a.num(1));
                return;
            case op("ri"):
                if (auto n = a.name(0)) setIntent(*n);
                return;
            case op("i"):
                // Flatness is accepted and ignored.
                return;
            case op("gs"):
                if (auto n = a.name(0)) applyExtGState(*n);
                return;
            // Colour.
            case op("g"):
            case op("G"):
            case op("rg"):
            case op("RG"):
            case op("k"):
            case op("K"):
            case op("cs"):
            case op("CS"):
            case op("sc"):
            case op("scn"):
            case op("SC"):
            case op("SCN"):
                // Colour operators are ignored inside d1 glyphs and uncoloured tiling cells, which
                // paint with the colour given from outside.
                if (!uncolouredGlyph) colorOperator(code, a);
                return;
            // Text.
            case op("BT"):
                // Starts both text matrices at identity and drops glyph outlines gathered but not
                // yet applied.
                textMatrix = textLineMatrix = PdfMatrix();
                textClip.clear();
                textClipGlyphs = 0;
                textClipPending = false;
                return;
            case op("ET"):
                // Turns the outlines collected under render modes 4 to 7 into one clip. In
                // scanImagesOnly mode the clip is not sent, but the state is still cleared.
                if (textClipPending) {
                    if (!opt.scanImagesOnly)
                        device->clipPath(PdfPath::fromSegments(std::move(textClip)),
                                         PdfFillRule::nonzero);
                    textClip.clear();
                    textClipGlyphs = 0;
                    textClipPending = false;
                }
                return;
            case op("Tf"):
                setFont(a.name(0), a.num(1));
                return;
            case op("Td"):
                textMove(a.num(0), a.num(1));
                return;
            case op("TD"):
                // TD also sets the leading to minus its ty, so a later T* repeats the same
                // vertical step.
                gs.leading = -a.num(1);
                textMove(a.num(0), a.num(1));
                return;
            case op("Tm"): {
                PdfMatrix m = a.matrix();
                if (m.isFinite()) textMatrix = textLineMatrix = m;
                return;
            }
            case op("T*"):
                textMove(0, -gs.leading);
                return;
            case op("TL"):
                gs.leading = a.num(0);
                return;
            case op("Tc"):
                gs.charSpacing = a.num(0);
                return;
            case op("Tw"):
                gs.wordSpacing = a.num(0);
                return;
            case op("Ts"):
                gs.textRise = a.num(0);
                return;
            case op("Tz"):
                // Tz is a percentage: 100 becomes a horizontal scaling of 1.
                gs.horizontalScaling = a.num(0) / 100.0;
                return;
            case op("Tr"):
                gs.textRenderMode = std::clamp(int(a.num(0)), 0, 7);
                return;
            case op("Tj"):
                if (auto s = cosCast<CosString>(a.obj(0))) showText(s->bytes());
                return;
            case op("'"):
                textMove(0, -gs.leading);
                if (auto s = cosCast<CosString>(a.obj(0))) showText(s->bytes());
                return;
            case op("\""):
                gs.wordSpacing = a.num(0);
                gs.charSpacing = a.num(1);
                textMove(0, -gs.leading);
                // With fewer than three operands, the spacing and the line move still apply, but
                // nothing is shown.
                if (a.count() >= 3)
                    if (auto s = cosCast<CosString>(a.obj(2))) showText(s->bytes());
                return;
            case op("TJ"):
                showArray(a.obj(0));
                return;
            // XObjects, images, shadings.
            case op("Do"):
                // Hidden optional content skips XObjects, inline images and shadings entirely.
                if (visible())
                    if (auto n = a.name(0)) drawXObject(*n);
                return;
            case op("BI"):
                // The cursor delivers an inline image as a dictionary operand followed by a string
                // holding its data.
                if (visible()) drawInlineImage(a.obj(0), a.obj(1));
                return;
            case op("sh"):
                if (visible() && !opt.scanImagesOnly)
                    if (auto n = a.name(0)) paintShadingOperator(*n);
                return;
            // Marked and optional content.
            case op("BDC"):
                beginMarked(a.name(0), a.obj(1));
                return;
            case op("BMC"):
                // Pushes a visible entry without an MCID, so EMC stays balanced.
                pushVisibility(true, std::nullopt);
                return;
            case op("EMC"):
                // An EMC with no open sequence is ignored.
                if (!visibility.empty()) {
                    if (!visibility.back()) --hidden;
                    visibility.pop_back();
                    mcids.pop_back();
                }
                return;
            case op("d0"):
                return;
            case op("d1"):
                // Marks the rest of the glyph procedure as uncoloured; d0 changes nothing.
                uncolouredGlyph = true;
                return;
            default:
                return;  // MP, DP, BX, EX and unknown operators
        }
    }

    // ---- paths ----

    bool roomForPoints(size_t n) {
        // Once kMaxPathPoints is reached, further points are dropped silently until the next
        // painting operator resets the count.
        if (pathPoints + n > limits::kMaxPathPoints) return false;
        pathPoints += n;
        return true;
    }

    void scan(double x, double y) {
        // Extends the device-space bounds used in scanImagesOnly mode.
        PdfPoint p = gs.ctm.apply(x, y);
        scanMinX = std::min(scanMinX, p.x);
        scanMinY = std::min(scanMinY, p.y);
        scanMaxX = std::max(scanMaxX, p.x);
        scanMaxY = std::max(scanMaxY, p.y);
    }

    void moveTo(double x, double y) {
        // The current point stays in user space for v. Points enter the path in device space, so a
        // cm inside a path affects only the points that come after it.
        current = subpathStart = {x, y};
        if (opt.scanImagesOnly) return scan(x, y);
        if (!roomForPoints(1)) return;
        PdfPoint p = gs.ctm.apply(x, y);
        path.moveTo(p.x, p.y);
    }
    void lineTo(double x, double y) {
        current = {x, y};
        if (opt.scanImagesOnly) return scan(x, y);
        if (!roomForPoints(1)) return;
        PdfPoint p = gs.ctm.apply(x, y);
        // A lineTo or curveTo with no moveTo before it starts a subpath at its own first point.
        if (path.isEmpty()) path.moveTo(p.x, p.y);
        path.lineTo(p.x, p.y);
    }
    void curveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
        current = {x3, y3};
        if (opt.scanImagesOnly) {
            scan(x1, y1);
            scan(x2, y2);
            return scan(x3, y3);
        }
        if (!roomForPoints(3)) return;
        PdfPoint p1 = gs.ctm.apply(x1, y1), p2 = gs.ctm.apply(x2, y2), p3 = gs.ctm.apply(x3, y3);
        if (path.isEmpty()) path.moveTo(p1.x, p1.y);
        path.cubicTo(p1.x, p1.y, p2.x, p2.y, p3.x, p3.y);
    }
    void closePath() {
        if (!opt.scanImagesOnly && !path.isEmpty()) path.close();
        // The current point returns to the subpath start even in scan mode, where no path exists.
        current = subpathStart;
    }

    PdfStroke deviceStroke() const {
        // Width and dashes scale by the CTM's scale factor: a 2-unit line under a uniform 3x scale
        // is 6 device units wide.
        PdfStroke s = gs.line;
        const double k = gs.ctm.scaleFactor();
        s.width *= k;
        for (double& d : s.dashArray) d *= k;
        s.dashPhase *= k;
        return s;
    }

    void setDash(const CosPtr& array, double phase) {
        // Non-numeric, non-finite and non-positive entries become 0, and entries past
        // kMaxDashEntries are dropped. [3 -1] becomes [3 0], which still dashes, while [0 0]
        // becomes a solid line.
        std::vector<double> dashes;
        if (auto a = cosCast<CosArray>(array)) {
            bool any = false;
            for (const auto& e : *a) {
                if (dashes.size() >= limits::kMaxDashEntries) break;
                auto v = cosNumberValue(e);
                double d = v && std::isfinite(*v) && *v > 0 ? *v : 0.0;
                any = any || d > 0;
                dashes.push_back(d);
            }
            // All-zero dashes would never advance: a solid line.
            if (!any) dashes.clear();
        }
        gs.line.dashArray = std::move(dashes);
        gs.line.dashPhase = std::isfinite(phase) ? phase : 0.0;
    }

    std::optional<PdfColor> throughHook(bool stroking, const PaintSide& side) {
        // Without a hook, the side's colour is used as it is. Ink colorants are offered only for
        // colours set through a colour space, and a hook that returns none suppresses the
        // painting.
        if (!hook) return side.color;
        std::optional<PdfInkColorants> inks;
        if (side.space && side.source == ColorSource::space)
            inks = side.space->inkColorants(side.values);
        return hook->substitute(stroking, side.color, inks, side.overprint, gs.overprintMode);
    }

    void paint(bool fill, bool stroke, PdfFillRule rule) {
        // In scanImagesOnly mode only tiling-pattern fills are run, over the scanned bounds, so
        // images inside pattern cells are still reached. The bounds start over after every
        // painting operator.
        if (opt.scanImagesOnly) {
            if (fill && visible() && gs.fillPattern && scanMinX <= scanMaxX &&
                scanMinY <= scanMaxY) {
                auto pattern = dictOf(gs.fillPattern);
                if (pattern && access.number(pattern, "PatternType").value_or(0) == 1) {
                    PdfPath box =
                        PdfPath::fromRect(PdfRect(scanMinX, scanMinY, scanMaxX, scanMaxY));
                    fillWithPattern(box, rule);
                }
            }
            pendingClip.reset();
            scanMinX = scanMinY = INFINITY;
            scanMaxX = scanMaxY = -INFINITY;
            return;
        }
        // takePath empties the builder, so the path is consumed even when nothing is drawn.
        PdfPath built = path.takePath();
        pathPoints = 0;
        const auto clip = pendingClip;
        pendingClip.reset();
        // An empty path, or a path in hidden content, is neither painted nor used as a clip.
        if (built.isEmpty() || !visible()) return;
        if (fill || stroke) deliverOverprint();
        if (fill) {
            if (gs.fillPattern) {
                fillWithPattern(built, rule);
            } else if (auto c = throughHook(false, gs.fill)) {
                device->fillPath(built, *c, rule, gs.fill.alpha);
            }
        }
        if (stroke) {
            if (auto c = throughHook(true, gs.stroke))
                device->strokePath(built, *c, deviceStroke(), gs.stroke.alpha);
        }
        // Clipping comes after painting, so a W path is painted unclipped by itself.
        if (clip) device->clipPath(built, *clip);
    }

    // ---- colour ----

    PdfColor luminosityGray(std::span<const double> v, const PdfColor& resolved) {
        // CMYK uses 1 minus the weighted C, M and Y plus K, capped at 1: (0, 0, 0, 0.5) gives 0.5
        // and (1, 1, 1, 0) gives 0. Any other count falls back to the resolved colour's luminance.
        double l;
        if (v.size() == 1)
            l = v[0];
        else if (v.size() == 3)
            l = 0.3 * v[0] + 0.59 * v[1] + 0.11 * v[2];
        else if (v.size() == 4)
            l = 1 - std::min(1.0, 0.3 * v[0] + 0.59 * v[1] + 0.11 * v[2] + v[3]);
        else
            l = luminance(resolved);
        return PdfColor::gray(std::clamp(l, 0.0, 1.0));
    }

    PdfColor resolveSide(const PaintSide& side) {
        std::span<const double> v = side.values;
        PdfColor c;
        switch (side.source) {
            case ColorSource::gray:
                c = colorContext->deviceGray(v.empty() ? 0 : v[0]);
                break;
            case ColorSource::rgb:
                c = PdfColor(v.size() > 0 ? v[0] : 0, v.size() > 1 ? v[1] : 0,
                             v.size() > 2 ? v[2] : 0)
                        .clamped();
                break;
            case ColorSource::cmyk:
                c = colorContext->deviceCmyk(v.size() > 0 ? v[0] : 0, v.size() > 1 ? v[1] : 0,
                                             v.size() > 2 ? v[2] : 0, v.size() > 3 ? v[3] : 0,
                                             gs.intent);
                break;
            case ColorSource::space: {
                const int n = side.space ? side.space->channels() : 0;
                // Values matching the space's channel count go through the space. Otherwise the
                // count alone picks gray, RGB or CMYK, and any other count keeps the previous
                // colour.
                if (n > 0 && size_t(n) == v.size())
                    c = side.space->toSrgbIntent(v, gs.intent);
                else if (v.size() == 1)
                    c = colorContext->deviceGray(v[0]);
                else if (v.size() == 3)
                    c = PdfColor(v[0], v[1], v[2]).clamped();
                else if (v.size() == 4)
                    c = colorContext->deviceCmyk(v[0], v[1], v[2], v[3], gs.intent);
                else
                    c = side.color;
                break;
            }
        }
        // Luminosity reduction comes last, working from the raw values when their count allows.
        if (luminosityMode) c = luminosityGray(v, c);
        return c;
    }

    void setSide(PaintSide& side, ColorSource source, PdfColorSpacePtr space,
                 std::vector<double> values) {
        side.source = source;
        side.space = std::move(space);
        side.values = std::move(values);
        side.color = resolveSide(side);
    }

    // A named space is parsed with the innermost resources that define the name as its holder;
    // other spaces use the innermost resources.
    PdfColorSpacePtr parseSpace(const CosPtr& object) {
        // The resources that hold a named space answer for it.
        CosDictPtr holder = resources.empty() ? nullptr : resources.back();
        if (auto n = cosNameValue(object)) {
            for (auto it = resources.rbegin(); it != resources.rend(); ++it) {
                if (!*it) continue;
                auto cat = cosCast<CosDictionary>(deref((*it)->get("ColorSpace")));
                if (cat && cat->get(*n)) {
                    holder = *it;
                    break;
                }
            }
        }
        return PdfColorSpace::parse(access, object, holder, &shadingCache.colorSpaces,
                                    colorContext);
    }

    static std::vector<double> initialValues(const PdfColorSpace& space) {
        // Separation and DeviceN start at full tint 1, DeviceCMYK starts at black, and every other
        // space starts at 0 in every component.
        std::string_view f = space.family();
        int n = std::max(0, space.channels());
        if (f == "Separation" || f == "DeviceN") return std::vector<double>(size_t(n), 1.0);
        if (f == "DeviceCMYK") return {0, 0, 0, 1};
        return std::vector<double>(size_t(n), 0.0);
    }

    void colorOperator(int32_t code, const Args& a) {
        std::vector<double> nums;
        // Only numeric operands are collected, so the pattern name of scn never reaches the
        // values.
        auto collect = [&] {
            for (size_t i = 0; i < a.count(); ++i) {
                CosPtr o = a.fast ? nullptr : a.obj(i);
                if (a.fast || (o && cosNumberValue(o))) nums.push_back(a.num(i));
            }
        };
        switch (code) {
            case op("g"):
            case op("G"): {
                PaintSide& side = code == op("g") ? gs.fill : gs.stroke;
                // A plain fill colour replaces any selected fill pattern.
                if (code == op("g")) gs.fillPattern = nullptr;
                setSide(side, ColorSource::gray, graySpace, {a.num(0)});
                return;
            }
            case op("rg"):
            case op("RG"): {
                PaintSide& side = code == op("rg") ? gs.fill : gs.stroke;
                if (code == op("rg")) gs.fillPattern = nullptr;
                setSide(side, ColorSource::rgb, rgbSpace, {a.num(0), a.num(1), a.num(2)});
                return;
            }
            case op("k"):
            case op("K"): {
                PaintSide& side = code == op("k") ? gs.fill : gs.stroke;
                if (code == op("k")) gs.fillPattern = nullptr;
                setSide(side, ColorSource::cmyk, cmykSpace,
                        {a.num(0), a.num(1), a.num(2), a.num(3)});
                return;
            }
            case op("cs"):
            case op("CS"): {
                // In scanImagesOnly mode no colours are needed, so cs and CS do not parse spaces.
                if (opt.scanImagesOnly) return;
                CosPtr name = a.obj(0);
                if (!name) return;
                PdfColorSpacePtr space = parseSpace(name);
                PaintSide& side = code == op("cs") ? gs.fill : gs.stroke;
                if (code == op("cs")) gs.fillPattern = nullptr;
                // A Pattern space leaves the colour as it was and waits for scn to name a pattern.
                if (space->family() == "Pattern") {
                    side.space = space;
                    side.source = ColorSource::space;
                    side.values.clear();
                    return;
                }
                setSide(side, ColorSource::space, space, initialValues(*space));
                return;
            }
            case op("sc"):
            case op("scn"): {
                collect();
                CosPtr last = a.count() ? a.obj(a.count() - 1) : nullptr;
                // scn with a name selects a pattern even in scanImagesOnly mode, since tiling
                // fills are still scanned. Pattern space is fixed to the current stream's default
                // space, and the numeric components are kept for uncoloured patterns.
                if (auto n = cosNameValue(last)) {
                    gs.fillPattern = resource("Pattern", *n);
                    gs.fillPatternBase = patternBase;
                    gs.patternComponents = nums;
                    return;
                }
                if (opt.scanImagesOnly) return;
                gs.fillPattern = nullptr;
                setSide(gs.fill, ColorSource::space, gs.fill.space, std::move(nums));
                return;
            }
            case op("SC"):
            case op("SCN"): {
                if (opt.scanImagesOnly) return;
                collect();
                CosPtr last = a.count() ? a.obj(a.count() - 1) : nullptr;
                // Patterns are not stroked as such: the stroke takes the pattern's single
                // representative colour, or keeps its old colour when the pattern has none.
                if (auto n = cosNameValue(last)) {
                    if (auto c = patternAverageColor(resource("Pattern", *n), nums))
                        gs.stroke.color = luminosityMode ? luminosityGray({}, *c) : *c;
                    return;
                }
                setSide(gs.stroke, ColorSource::space, gs.stroke.space, std::move(nums));
                return;
            }
            default:
                return;
        }
    }

    void setIntent(const std::string& n) {
        // Unknown intent names fall back to relative colorimetric.
        gs.intent = n == "Perceptual"             ? PdfRenderingIntent::perceptual
                    : n == "Saturation"           ? PdfRenderingIntent::saturation
                    : n == "AbsoluteColorimetric" ? PdfRenderingIntent::absoluteColorimetric
                                                  : PdfRenderingIntent::relativeColorimetric;
        // Both sides are re-resolved because CMYK and colour-space conversions depend on the
        // intent.
        gs.fill.color = resolveSide(gs.fill);
        gs.stroke.color = resolveSide(gs.stroke);
    }

    // ---- ExtGState and soft masks ----

    void applyExtGState(const std::string& name) {
        // Each key applies on its own: missing or malformed entries leave that part of the state
        // alone, and an unresolved name does nothing at all.
        auto g = cosCast<CosDictionary>(resource("ExtGState", name));
        if (!g) return;
        auto num = [&](const char* key) { return access.number(g, key); };
        if (auto v = num("ca")) gs.fill.alpha = std::clamp(*v, 0.0, 1.0);
        if (auto v = num("CA")) gs.stroke.alpha = std::clamp(*v, 0.0, 1.0);
        if (auto v = num("LW")) gs.line.width = *v;
        if (auto v = num("LC")) gs.line.cap = std::clamp(int(*v), 0, 2);
        if (auto v = num("LJ")) gs.line.join = std::clamp(int(*v), 0, 2);
        if (auto v = num("ML")) gs.line.miterLimit = *v;
        // D is used only when it is an array of at least a dash array and a phase.
        if (auto d = cosCast<CosArray>(deref(g->get("D"))); d && d->size() >= 2) {
            auto phase = cosNumberValue(deref(d->at(1)));
            setDash(deref(d->at(0)), phase.value_or(0));
        }
        if (auto ri = cosNameValue(deref(g->get("RI")))) setIntent(*ri);
        if (auto f = cosCast<CosArray>(deref(g->get("Font"))); f && f->size() >= 2) {
            auto dict = cosCast<CosDictionary>(deref(f->at(0)));
            auto size = cosNumberValue(deref(f->at(1)));
            if (dict) gs.font = loadFont(f->at(0), dict);
            if (size) gs.fontSize = *size;
        }
        if (CosPtr bm = deref(g->get("BM"))) {
            CosPtr first = bm;
            // For an array only the first entry's mode counts, and unknown names mean normal.
            if (auto arr = cosCast<CosArray>(bm))
                first = arr->empty() ? nullptr : deref(arr->at(0));
            PdfBlendMode mode = PdfBlendMode::normal;
            if (auto n = cosNameValue(first))
                mode = pdfBlendModeFromName(*n).value_or(PdfBlendMode::normal);
            if (mode != gs.blendMode) {
                gs.blendMode = mode;
                device->setBlendMode(mode);
            }
        }
        // OP alone sets overprint for both sides; an op entry decides the fill side by itself.
        CosPtr opStroke = deref(g->get("OP")), opFill = deref(g->get("op"));
        if (auto b = cosCast<CosBoolean>(opStroke)) {
            gs.stroke.overprint = b->value();
            if (!opFill) gs.fill.overprint = b->value();
        }
        if (auto b = cosCast<CosBoolean>(opFill)) gs.fill.overprint = b->value();
        // Any nonzero OPM counts as 1.
        if (auto v = num("OPM")) gs.overprintMode = *v != 0 ? 1 : 0;
        if (CosPtr sm = deref(g->get("SMask"))) setSoftMask(sm);
    }

    void setSoftMask(const CosPtr& sm) {
        // A mask set at this same save level and not yet drawn is drawn now, before it is
        // replaced. Masks from outer levels are left for the Q that ends them.
        if (gs.softMask && gs.softMask->depth == stack.size() && !gs.softMask->finalised)
            finalizeSoftMask(gs.softMask);
        if (cosNameValue(sm)) {  // None
            gs.softMask = nullptr;
            return;
        }
        auto d = cosCast<CosDictionary>(sm);
        // A value that is neither a name nor a dictionary leaves the current mask in place, while
        // a dictionary without a usable group clears it.
        if (!d) return;
        auto group = cosCast<CosStream>(deref(d->get("G")));
        if (!group || !group->dictionary()) {
            gs.softMask = nullptr;
            return;
        }
        auto mask = std::make_shared<ActiveSoftMask>();
        mask->group = group;
        mask->ctm = gs.ctm;
        // Any subtype other than Luminosity is treated as an alpha mask.
        mask->luminosity = cosNameValue(deref(d->get("S"))) == "Luminosity";
        // BC reduces to one grey value. Three components use the weighted sum, so [1 1 1] gives 1;
        // four use the same weights on inverted C, M and Y; any other non-empty array takes its
        // first value.
        if (auto bc = numbersOf(d->get("BC"))) {
            const auto& v = *bc;
            if (v.size() == 3)
                mask->backdrop = 0.3 * v[0] + 0.59 * v[1] + 0.11 * v[2];
            else if (v.size() == 4)
                mask->backdrop = 0.3 * (1 - v[0]) + 0.59 * (1 - v[1]) + 0.11 * (1 - v[2]);
            else if (!v.empty())
                mask->backdrop = v[0];
        }
        CosPtr tr = deref(d->get("TR"));
        // The transfer function is reduced to the line through its values at 0 and 1: f(x) = 1 - x
        // gives offset 1 and scale -1.
        if (tr && cosNameValue(tr) != "Identity") {
            if (auto f = PdfFunction::parse(access, tr, &shadingCache.colorSpaces.functions)) {
                double f0 = f->evaluate(0.0).empty() ? 0 : f->evaluate(0.0)[0];
                double f1 = f->evaluate(1.0).empty() ? 1 : f->evaluate(1.0)[0];
                mask->transferOffset = f0;
                mask->transferScale = f1 - f0;
            }
        }
        mask->depth = stack.size();
        mask->resources = resources;
        gs.softMask = mask;
        // The device starts collecting the content to be masked; finalizeSoftMask closes it.
        device->beginSoftMasked();
    }

    void finalizeSoftMask(const SoftMaskPtr& mask) {
        if (!mask || mask->finalised) return;
        // Marked first, so a re-entry while the group draws finds the mask finalised and does
        // nothing.
        mask->finalised = true;
        std::exception_ptr failure;
        auto drawMask = [this, mask, &failure] {
            // Exceptions stay on this side of the device and are rethrown after it returns.
            try {
                drawMaskGroup(*mask);
            } catch (const std::exception&) {
                failure = std::current_exception();
            }
        };
        // The device calls drawMask when it needs the mask's content; exceptions are held until
        // the device returns and are then rethrown.
        device->endSoftMasked(pageBounds, drawMask, mask->luminosity, mask->backdrop,
                              mask->transferOffset, mask->transferScale);
        if (failure) std::rethrow_exception(failure);
    }

    void drawMaskGroup(const ActiveSoftMask& mask) {
        // After a budget stop the group is not drawn; at the nesting limit it is counted and
        // skipped.
        if (stopping) return;
        if (depth >= limits::kMaxContentNesting) {
            ++stats.nestingLimitHits;
            return;
        }
        auto dict = mask.group->dictionary();
        auto bytes = streamBytes(mask.group);
        if (!bytes) return;
        auto own = cosCast<CosDictionary>(deref(dict->get("Resources")));
        nested([&] {
            // The group starts from a fresh state at the mask's saved CTM, not from the state that
            // is current when the mask is finalised.
            GraphicsState fresh = freshState();
            fresh.ctm = mask.ctm;
            gs = fresh;
            if (auto m = numbersOf(dict->get("Matrix")); m && m->size() >= 6)
                gs.ctm = PdfMatrix::row(*m).concat(gs.ctm);
            patternBase = gs.ctm;
            clipToBox(dict->get("BBox"));
            // Names resolve first in the group's own resources, an empty dictionary when it has
            // none, then along the chain of the state that set the mask.
            resources = mask.resources;
            resources.push_back(own ? own : CosDictionary::make());
            luminosityMode = mask.luminosity;
            runBytes(*bytes);
        });
    }

    void clipToBox(const CosPtr& bboxObject) {
        // A malformed box leaves clipping unchanged; the box is in current user space and is
        // mapped by the CTM.
        auto box = numbersOf(bboxObject);
        if (!box || box->size() < 4) return;
        PdfRect r = PdfRect::normalized((*box)[0], (*box)[1], (*box)[2], (*box)[3]);
        device->clipPath(PdfPath::fromRect(r).transformed(gs.ctm), PdfFillRule::nonzero);
    }

    // ---- fonts and text ----

    std::shared_ptr<const PdfFontInfo> loadFont(const CosPtr& raw, const CosDictPtr& dict) {
        std::optional<CosObjectId> id;
        // A referenced font goes through the thread's shared cache. The reference comes from the
        // resource entry or, for direct entries, from the document's own lookup.
        if (auto ref = cosCast<CosReference>(raw)) id = ref->id();
        if (!id) id = cos.referenceTo(dict);
        if (id) {
            FontKey key{cos.id(), cos.revision(), *id};
            if (auto hit = sharedFonts().find(key)) return hit;
            // Because of loadOrFallback, a font that fails to load is cached as its fallback as
            // well.
            auto font = PdfFontInfo::loadOrFallback(cos, dict);
            sharedFonts().insert(key, font);
            return font;
        }
        auto it = directFonts.find(dict.get());
        if (it != directFonts.end()) return it->second.second;
        auto font = PdfFontInfo::loadOrFallback(cos, dict);
        directFonts[dict.get()] = {dict, font};
        return font;
    }

    void setFont(const std::optional<std::string>& name, double size) {
        // The size applies even when the font is missing; the fallback font is used in that case.
        gs.fontSize = size;
        CosPtr raw;
        CosDictPtr dict = name ? cosCast<CosDictionary>(resource("Font", *name, &raw)) : nullptr;
        if (!dict) {
            gs.font = PdfFontInfo::fallback();
            return;
        }
        gs.font = loadFont(raw, dict);
    }

    void textMove(double tx, double ty) {
        // Td offsets are in line-matrix space: the translation is pre-multiplied onto the line
        // matrix, and the text matrix restarts from it.
        textLineMatrix = PdfMatrix::translate(tx, ty).concat(textLineMatrix);
        textMatrix = textLineMatrix;
    }

    void showArray(const CosPtr& arrayObject) {
        // Numbers move the position by -n/1000 of the font size, times the horizontal scaling for
        // horizontal text: -250 at size 12 with scaling 1 moves 3 units forward. Entries that are
        // neither strings nor finite numbers count as 0.
        auto array = cosCast<CosArray>(arrayObject);
        if (!array) return;
        for (const auto& e : *array) {
            if (auto s = cosCast<CosString>(e)) {
                showText(s->bytes());
                continue;
            }
            auto v = cosNumberValue(e);
            double n = v && std::isfinite(*v) ? *v : 0.0;
            if (gs.font && gs.font->vertical())
                textMatrix = PdfMatrix::translate(0, -n / 1000 * gs.fontSize).concat(textMatrix);
            else
                textMatrix = PdfMatrix::translate(-n / 1000 * gs.fontSize * gs.horizontalScaling, 0)
                                 .concat(textMatrix);
        }
    }

    void showText(const std::string& bytes) {
        if (!gs.font) return;
        const PdfFontInfo& font = *gs.font;
        // Walks the codes once, adding each advance to sum in text space. The same walk gathers
        // glyph placements, character offsets and blank trimming. Afterwards one text run goes to
        // the device and the text matrix moves by sum.
        const std::vector<uint32_t> codes = font.codesOf(bytes);
        const double tfs = gs.fontSize, th = gs.horizontalScaling, b = th * tfs;
        const bool vertical = font.vertical();
        const bool type3 = font.kind() == PdfFontInfo::Kind::type3;
        const bool imagesOnly = opt.scanImagesOnly;
        // Placements are built only for fonts with outlines and for Type 3 fonts, and never when
        // the horizontal size b is 0.
        const bool wantPlacements = !imagesOnly && (font.hasOutlines() || type3) && b != 0;
        // Character offsets are made for horizontal text when they are asked for, or when no
        // placements carry the positions.
        const bool wantOffsets =
            !vertical && b != 0 && !imagesOnly && (opt.collectCharOffsets || !wantPlacements);
        const int mode = gs.textRenderMode;
        const bool show = visible();

        std::u16string text;
        std::vector<PdfGlyphPlacement> glyphs;
        std::vector<double> offsets;
        double sum = 0;
        std::optional<double> leadingSum;
        double trimmedSum = 0;
        std::u16string ch;
        for (uint32_t code : codes) {
            ch.clear();
            pdfAppendUtf16(font.charFor(code), ch);
            text += ch;
            const bool blank = isBlank(ch);
            // leadingSum is the advance before the first non-blank character.
            if (!blank && !leadingSum) leadingSum = sum;
            if (wantPlacements) {
                PdfGlyphPlacement g;
                if (vertical) {
                    auto [vx, vy] = font.verticalOriginOf(code);
                    // Vertical glyphs are placed by their vertical origin, in units of the font
                    // size, with x undoing the horizontal scaling.
                    g.x = -vx / (th != 0 ? th : 1);
                    g.y = sum / tfs - vy;
                } else {
                    // Horizontal placements are in units of b: an advance of 6 with b = 12 places
                    // the glyph at x = 0.5.
                    g.x = b != 0 ? sum / b : 0;
                }
                if (!type3) g.outline = font.outlineFor(code);
                g.text = ch;
                g.advance = vertical ? font.verticalAdvanceOf(code) / 1000 : font.widthOf(code);
                glyphs.push_back(std::move(g));
            }
            // Type 3 glyphs are drawn as they are met, at the advance so far; modes 3 and 7 are
            // invisible and draw none.
            if (type3 && show && mode != 3 && mode != 7 && tfs != 0 && !imagesOnly)
                drawType3Glyph(font, code, sum);
            // start never falls below the previous offset, so offsets never decrease, even with
            // negative spacing.
            const double start =
                wantOffsets ? std::max(offsets.empty() ? 0.0 : offsets.back(), sum / b) : 0;
            if (vertical) {
                sum += font.verticalAdvanceOf(code) / 1000 * tfs + gs.charSpacing;
            } else {
                // Word spacing applies only to single-byte code 32 in simple fonts. With width
                // 0.5, size 10, Tc 1, no Tw and scaling 1, the advance is (5 + 1) x 1 = 6.
                double tw = (code == 32 && !font.composite()) ? gs.wordSpacing : 0.0;
                sum += (font.widthOf(code) * tfs + gs.charSpacing + tw) * th;
            }
            if (!blank) trimmedSum = sum;
            if (wantOffsets && !ch.empty()) {
                const double end = std::max(start, sum / b);
                const size_t k = ch.size();
                // A character that maps to several UTF-16 units spreads them evenly: two units
                // between 0 and 1 get offsets 0 and 0.5.
                for (size_t i = 0; i < k; ++i)
                    offsets.push_back(k == 1 ? start
                                             : start + (end - start) * double(i) / double(k));
            }
        }
        // A final offset closes the run, so there is one more offset than there are UTF-16 units.
        if (wantOffsets) offsets.push_back(b != 0 ? sum / b : 0);

        if (tfs != 0 && show && !imagesOnly) {
            // Glyph space is scaled by the size and the horizontal scaling and raised by the text
            // rise, then placed by the text matrix and the CTM.
            const PdfMatrix runMatrix =
                PdfMatrix(th * tfs, 0, 0, tfs, 0, gs.textRise).concat(textMatrix).concat(gs.ctm);
            const bool placements = wantPlacements;
            // Clip modes 4 to 7 add each placed outline to the pending clip until
            // kMaxTextClipGlyphs is reached; ET applies them.
            if (mode >= 4 && placements) {
                for (const auto& g : glyphs) {
                    if (!g.outline || textClipGlyphs >= limits::kMaxTextClipGlyphs) continue;
                    ++textClipGlyphs;
                    PdfMatrix m = PdfMatrix::translate(g.x, g.y).concat(runMatrix);
                    const PdfPath placed = g.outline->transformed(m);
                    for (const auto& seg : placed.segments()) textClip.push_back(seg);
                }
                textClipPending = true;
            }
            bool trimmedEmpty = isBlank(text);
            // A run of only blank text is sent only when it carries placed glyphs.
            if (!trimmedEmpty || placements) {
                auto run = std::make_shared<PdfTextRun>();
                run->text = text;
                run->matrix = runMatrix;
                const bool fillMode = mode == 0 || mode == 2 || mode == 4 || mode == 6;
                const bool strokeMode = mode == 1 || mode == 2 || mode == 5 || mode == 6;
                const bool strokeOnly = (mode == 1 || mode == 5) && placements;
                bool invisible = mode == 3 || mode == 7;
                PdfGradientPtr gradient;
                std::optional<PdfColor> patternColor;
                if (gs.fillPattern && fillMode && !invisible) {
                    auto pattern = dictOf(gs.fillPattern);
                    double type = pattern ? access.number(pattern, "PatternType").value_or(0) : 0;
                    // A tiling-pattern fill with outlines is painted here through the glyph
                    // shapes. The run is then marked invisible, so its text is kept without being
                    // painted a second time.
                    if (type == 1 && placements) {
                        std::vector<PdfPathSegment> all;
                        for (const auto& g : glyphs) {
                            if (!g.outline) continue;
                            PdfMatrix m = PdfMatrix::translate(g.x, g.y).concat(runMatrix);
                            const PdfPath placed = g.outline->transformed(m);
                            for (const auto& seg : placed.segments()) all.push_back(seg);
                        }
                        if (!all.empty())
                            fillWithPattern(PdfPath::fromSegments(std::move(all)),
                                            PdfFillRule::nonzero);
                        invisible = true;
                    } else if (type == 2) {
                        // Shading patterns give the run a gradient, or their average colour when
                        // no gradient exists; other patterns fall back to an average colour.
                        gradient = shadingPatternGradient(pattern);
                        if (!gradient)
                            patternColor =
                                patternAverageColor(gs.fillPattern, gs.patternComponents);
                    } else {
                        patternColor = patternAverageColor(gs.fillPattern, gs.patternComponents);
                    }
                }
                // When the hook returns none, the run is delivered only if it is invisible anyway.
                std::optional<PdfColor> hooked =
                    strokeOnly ? throughHook(true, gs.stroke) : throughHook(false, gs.fill);
                run->color = patternColor
                                 ? *patternColor
                                 : hooked.value_or(strokeOnly ? gs.stroke.color : gs.fill.color);
                // With placements the run is filled from outlines even in stroke-only modes, where
                // it takes the stroke's colour and alpha instead.
                run->filled = placements ? true : fillMode;
                if (!placements && strokeMode) run->strokeColor = gs.stroke.color;
                run->strokeWidth = gs.line.width * gs.ctm.scaleFactor();
                run->alpha = strokeOnly ? gs.stroke.alpha : gs.fill.alpha;
                run->strokeAlpha = gs.stroke.alpha;
                run->gradient = gradient;
                run->advance = b != 0 ? sum / b : 0;
                if (b != 0) {
                    double trimmed = trimmedSum / b;
                    // trimmedAdvance is set only when trailing blanks make it differ from the full
                    // advance.
                    if (trimmed != run->advance) run->trimmedAdvance = trimmed;
                    run->leadingBlank = leadingSum.value_or(sum) / b;
                }
                run->charSpacing = tfs != 0 ? gs.charSpacing / tfs : 0;
                run->wordSpacing = tfs != 0 && !font.composite() ? gs.wordSpacing / tfs : 0;
                run->fontName = font.baseName().value_or("");
                run->serif = font.serif();
                run->fontSize = tfs;
                if (placements) run->glyphs = std::move(glyphs);
                if (wantOffsets) run->charOffsets = std::move(offsets);
                run->invisible = invisible;
                // The innermost open sequence that has an MCID names the run.
                for (auto it = mcids.rbegin(); it != mcids.rend(); ++it)
                    if (*it) {
                        run->mcid = *it;
                        break;
                    }
                if (invisible || hooked) {
                    deliverOverprint();
                    device->drawText(run);
                }
            }
        }
        // Moves the text matrix by the full advance, also when nothing was drawn.
        if (vertical)
            textMatrix = PdfMatrix::translate(0, sum).concat(textMatrix);
        else
            textMatrix = PdfMatrix::translate(sum, 0).concat(textMatrix);
    }

    void drawType3Glyph(const PdfFontInfo& font, uint32_t code, double offset) {
        if (depth >= limits::kMaxContentNesting) {
            ++stats.nestingLimitHits;
            return;
        }
        CosStreamPtr proc = font.type3Procedure(code);
        if (!proc) return;
        auto bytes = streamBytes(proc);
        if (!bytes || bytes->empty()) return;
        // Glyph space passes through the font matrix, the text size, the glyph's offset in the
        // string, the text matrix and the CTM; a non-finite result skips the glyph.
        const PdfMatrix m = font.type3Matrix()
                                .concat(PdfMatrix(gs.horizontalScaling * gs.fontSize, 0, 0,
                                                  gs.fontSize, 0, gs.textRise))
                                .concat(PdfMatrix::translate(offset, 0))
                                .concat(textMatrix)
                                .concat(gs.ctm);
        if (!m.isFinite()) return;
        CosDictPtr glyphResources = font.type3Resources();
        auto run = [&] {
            nested([&] {
                gs.ctm = m;
                // Text inside the glyph procedure shows nothing until the procedure sets a font
                // with Tf.
                gs.font = nullptr;
                patternBase = m;
                resources.push_back(glyphResources ? glyphResources : CosDictionary::make());
                runBytes(*bytes);
            });
        };
        // Plain glyphs are drawn once per size and colour and replayed by offset after.
        if (gs.softMask || gs.fillPattern || !gs.font) return run();
        // The key holds the matrix without its translation, the alphas, the line width and the
        // colours. Soft masks and fill patterns are not part of it, so glyphs drawn under them run
        // directly instead.
        GlyphKey key{gs.font,
                     code,
                     {m.a(), m.b(), m.c(), m.d(), gs.fill.alpha, gs.stroke.alpha, gs.line.width},
                     gs.fill.color,
                     gs.stroke.color};
        auto hit = glyphRecordings.find(key);
        if (hit == glyphRecordings.end()) {
            // Past kMaxGlyphRecordings, new glyphs are drawn directly without being recorded.
            if (glyphRecordings.size() >= limits::kMaxGlyphRecordings) return run();
            RecordingPdfDevice recorder;
            PdfDevice* outer = device;
            // The recorder takes the first drawing in place of the device. The device is put back
            // even when the run throws, and the drawing reaches it only through the replay below.
            device = &recorder;
            try {
                run();
            } catch (...) {
                device = outer;
                throw;
            }
            device = outer;
            hit = glyphRecordings
                      .emplace(key, GlyphRecording{std::make_shared<const PdfCommandList>(
                                                       recorder.takeCommands()),
                                                   m.e(), m.f()})
                      .first;
        } else {
            // A replay costs budget like a nested run of that many commands.
            countOperations(limits::kNestedRunOperations + int64_t(hit->second.commands->size()));
        }
        // The offset from where the recording was made: a glyph recorded at e = 100 and shown at e
        // = 112 replays shifted by 12.
        const double dx = m.e() - hit->second.e, dy = m.f() - hit->second.f;
        // A device with a tiled-cell sink receives the recording and its single offset as one
        // command.
        if (PdfTiledCellSink* sink = device->tiledCellSink()) {
            sink->drawTiledCell(std::make_shared<const PdfDrawTiledCellCommand>(
                hit->second.commands, std::vector<double>{dx}, std::vector<double>{dy}));
        } else if (dx != 0 || dy != 0) {
            TranslatingPdfDevice shifted(*device, dx, dy);
            replayCommands(*hit->second.commands, shifted);
        } else {
            replayCommands(*hit->second.commands, *device);
        }
    }

    // ---- XObjects and images ----

    bool ocVisibleEntry(const CosDictPtr& dict) {
        // With ignoreOptionalContent every entry is visible; an entry without OC is visible too.
        if (opt.ignoreOptionalContent) return true;
        CosPtr oc = dict->get("OC");
        return !oc || ocVisible(oc, 0);
    }

    void drawXObject(const std::string& name) {
        // Subtypes other than Image and Form, and XObjects hidden by OC, draw nothing.
        auto stream = cosCast<CosStream>(resource("XObject", name));
        if (!stream || !stream->dictionary()) return;
        auto dict = stream->dictionary();
        if (!ocVisibleEntry(dict)) return;
        auto subtype = cosNameValue(deref(dict->get("Subtype")));
        if (subtype == "Image") {
            drawImage(stream, cos.referenceTo(stream), false);
        } else if (subtype == "Form") {
            drawForm(stream);
        }
    }

    void drawImage(const CosStreamPtr& stream, std::optional<CosObjectId> reference,
                   bool inlineImage) {
        auto dict = stream->dictionary();
        // The request carries what the device needs at drawing time: the CTM, the fill alpha and
        // colour, the luminosity flag and the pixel sizes.
        auto request = std::make_shared<PdfImageRequest>();
        request->stream = stream;
        request->reference = reference;
        request->inlineImage = inlineImage;
        request->luminosity = luminosityMode;
        request->transform = gs.ctm;
        request->alpha = gs.fill.alpha;
        auto im = cosCast<CosBoolean>(deref(dict->get("ImageMask")));
        request->isMask = im && im->value();
        request->fillColor = gs.fill.color;
        // A stencil mask painted with a pattern uses the pattern's representative colour.
        if (request->isMask && gs.fillPattern)
            if (auto c = patternAverageColor(gs.fillPattern, gs.patternComponents))
                request->fillColor = *c;
        // Width and Height are clamped to 0..2^30; missing or non-numeric values give 0.
        request->pixelWidth =
            int(std::clamp<double>(access.number(dict, "Width").value_or(0), 0, 1 << 30));
        request->pixelHeight =
            int(std::clamp<double>(access.number(dict, "Height").value_or(0), 0, 1 << 30));
        deliverOverprint();
        device->drawImage(request);
    }

    void drawInlineImage(const CosPtr& dictObject, const CosPtr& dataObject) {
        // A missing dictionary or missing data draws nothing.
        auto src = cosCast<CosDictionary>(dictObject);
        auto data = cosCast<CosString>(dataObject);
        if (!src || !data) return;
        static const std::pair<const char*, const char*> kKeys[] = {
            {"W", "Width"},        {"H", "Height"},     {"BPC", "BitsPerComponent"},
            {"CS", "ColorSpace"},  {"F", "Filter"},     {"D", "Decode"},
            {"DP", "DecodeParms"}, {"IM", "ImageMask"}, {"I", "Interpolate"}};
        auto dict = CosDictionary::make();
        // Abbreviated keys become their full names; every other key passes through unchanged.
        for (const auto& [key, value] : *src) {
            std::string k = key;
            for (const auto& [s, l] : kKeys)
                if (k == s) k = l;
            dict->set(k, value);
        }
        // Filter names are expanded one by one inside arrays, or singly otherwise.
        if (CosPtr f = dict->get("Filter")) {
            if (auto arr = cosCast<CosArray>(f)) {
                std::vector<CosPtr> items;
                for (const auto& e : *arr) items.push_back(expandInlineName(e, true));
                dict->set("Filter", CosArray::make(std::move(items)));
            } else {
                dict->set("Filter", expandInlineName(f, true));
            }
        }
        if (CosPtr cs = dict->get("ColorSpace")) {
            // In an array space the family name is expanded. For Indexed the base is expanded too,
            // and a base name that does not start with Device is looked up in the resources.
            if (auto arr = cosCast<CosArray>(cs); arr && !arr->empty()) {
                std::vector<CosPtr> items(arr->items());
                items[0] = expandInlineName(items[0], false);
                // The base of an inline Indexed space may be abbreviated or named too.
                if (items.size() > 1) {
                    CosPtr base = expandInlineName(items[1], false);
                    if (auto n = cosNameValue(base); n && !n->starts_with("Device"))
                        if (CosPtr named = resource("ColorSpace", *n)) base = named;
                    items[1] = base;
                }
                dict->set("ColorSpace", CosArray::make(std::move(items)));
            } else {
                CosPtr expanded = expandInlineName(cs, false);
                // Named spaces from the resources travel with the image: devices decode it
                // without them.
                if (auto n = cosNameValue(expanded); n && *n != "DeviceGray" && *n != "DeviceRGB" &&
                                                     *n != "DeviceCMYK" && *n != "Pattern")
                    if (CosPtr named = resource("ColorSpace", *n)) expanded = named;
                dict->set("ColorSpace", expanded);
            }
        }
        // The rebuilt stream has no reference, so it is never cached by id; drawImage marks it as
        // inline.
        auto stream = CosStream::make(dict, Bytes::copyOf(std::string_view(data->bytes())));
        drawImage(stream, std::nullopt, true);
    }

    void drawForm(const CosStreamPtr& form) {
        // Past the nesting limit the form is counted and skipped.
        if (depth >= limits::kMaxContentNesting) {
            ++stats.nestingLimitHits;
            return;
        }
        auto dict = form->dictionary();
        auto bytes = streamBytes(form);
        if (!bytes) return;
        auto groupDict = cosCast<CosDictionary>(deref(dict->get("Group")));
        bool isolated = false, knockout = false;
        if (groupDict) {
            auto i = cosCast<CosBoolean>(deref(groupDict->get("I")));
            auto k = cosCast<CosBoolean>(deref(groupDict->get("K")));
            isolated = i && i->value();
            knockout = k && k->value();
        }
        // A separate transparency group is opened only for a form with a Group entry whose result
        // would differ from drawing in place: fill alpha below 1, an isolated or knockout group, a
        // non-normal blend mode or an active soft mask.
        const bool separate = groupDict && (gs.fill.alpha < 1 || isolated || knockout ||
                                            gs.blendMode != PdfBlendMode::normal || gs.softMask);
        auto own = cosCast<CosDictionary>(deref(dict->get("Resources")));
        nested([&] {
            if (auto m = numbersOf(dict->get("Matrix")); m && m->size() >= 6)
                gs.ctm = PdfMatrix::row(*m).concat(gs.ctm);
            // The BBox mapped into device space bounds the group, when one is given.
            std::optional<PdfRect> bounds;
            if (auto box = numbersOf(dict->get("BBox")); box && box->size() >= 4)
                bounds = gs.ctm.applyToRect(
                    PdfRect::normalized((*box)[0], (*box)[1], (*box)[2], (*box)[3]));
            bool group = false;
            if (separate && !opt.scanImagesOnly) {
                device->beginTransparencyGroup(std::nullopt, bounds, isolated, knockout,
                                               gs.fill.alpha);
                group = true;
                // Alpha and blending reset inside the group, because the group applies them once
                // to its composite: with fill alpha 0.5, two overlapping shapes show as one
                // half-transparent result rather than two.
                gs.fill.alpha = 1;
                gs.stroke.alpha = 1;
                if (gs.blendMode != PdfBlendMode::normal) {
                    gs.blendMode = PdfBlendMode::normal;
                    device->setBlendMode(gs.blendMode);
                }
            }
            // Order matters here. Saves left open by the form close first; then a mask set inside
            // the form is drawn while the group is still open; only then does the group end. done
            // keeps finish from running twice.
            struct GroupEnd {
                Impl& self;
                bool group;
                size_t level;
                bool done = false;
                // Surplus saves of the form are closed first, then the group.
                void finish(bool completed) {
                    if (done) return;
                    done = true;
                    while (self.stack.size() > level) self.restore(completed);
                    if (self.gs.softMask && self.gs.softMask->depth >= level &&
                        !self.gs.softMask->finalised) {
                        if (completed)
                            self.finalizeSoftMask(self.gs.softMask);
                        else
                            self.gs.softMask->finalised = true;
                    }
                    if (group) self.device->endGroup();
                }
            } end{*this, group, stack.size()};
            // Inside the form, pattern space is the form's own space.
            patternBase = gs.ctm;
            if (!opt.scanImagesOnly) clipToBox(dict->get("BBox"));
            // A form without Resources pushes the innermost dictionary again, or null when the
            // chain is empty, so names resolve as they do outside.
            resources.push_back(own ? own : (resources.empty() ? nullptr : resources.back()));
            try {
                runBytes(*bytes);
            } catch (...) {
                end.finish(false);
                throw;
            }
            end.finish(true);
        });
    }

    // ---- patterns and shadings ----

    PdfShadingPtr parseShading(const CosPtr& object) {
        return PdfShading::parse(access, object, &shadingCache, colorContext);
    }

    PdfMatrix patternMatrix(const CosDictPtr& pattern) {
        // Pattern matrices are relative to the default space of the stream that selected the
        // pattern, not to the current CTM.
        auto m = numbersOf(pattern->get("Matrix"));
        PdfMatrix p = m && m->size() >= 6 ? PdfMatrix::row(*m) : PdfMatrix();
        return p.concat(gs.fillPatternBase);
    }

    PdfGradientPtr shadingPatternGradient(const CosDictPtr& pattern) {
        auto shading = parseShading(pattern->get("Shading"));
        return shading ? shading->toGradient(patternMatrix(pattern)) : nullptr;
    }

    // One colour standing for a pattern: a shading's average, a tiling cell's last plain
    // colour (uncoloured patterns: their components).
    std::optional<PdfColor> patternAverageColor(const CosPtr& patternObject,
                                                const std::vector<double>& components) {
        auto pattern = dictOf(patternObject);
        // Shadings try a gradient, then a mesh, then a function mesh. An uncoloured tiling pattern
        // gives its components. A coloured one scans its cell for the last g, rg or k and returns
        // none when it finds none.
        if (!pattern) return std::nullopt;
        const double type = access.number(pattern, "PatternType").value_or(0);
        if (type == 2) {
            auto shading = parseShading(pattern->get("Shading"));
            if (!shading) return std::nullopt;
            PdfMatrix m = patternMatrix(pattern);
            if (auto g = shading->toGradient(m)) return g->averageColor();
            if (auto mesh = shading->toMesh(m)) return mesh->averageColor();
            if (auto mesh = shading->toFunctionMesh(m)) return mesh->averageColor();
            return std::nullopt;
        }
        if (type != 1) return std::nullopt;
        if (access.number(pattern, "PaintType").value_or(1) == 2)
            return uncolouredColor(components);
        auto stream = cosCast<CosStream>(deref(patternObject));
        if (!stream) return std::nullopt;
        auto bytes = streamBytes(stream);
        if (!bytes) return std::nullopt;
        std::optional<PdfColor> last;
        ContentOperationCursor cursor(*bytes);
        int64_t n = 0;
        // The scan is charged 1024 operations for every 1024 read, so a cell shorter than that
        // costs nothing here.
        while (const ContentOperation* o = cursor.next()) {
            // The scan is page work like any other.
            if (++n % 1024 == 0) countOperations(1024);
            const int32_t c = o->keywordCode();
            if (c == op("g"))
                last = colorContext->deviceGray(o->number(0));
            else if (c == op("rg"))
                last = PdfColor(o->number(0), o->number(1), o->number(2)).clamped();
            else if (c == op("k"))
                last = colorContext->deviceCmyk(o->number(0), o->number(1), o->number(2),
                                                o->number(3));
        }
        return last;
    }

    PdfColor uncolouredColor(const std::vector<double>& v) {
        // The number of components chooses gray, RGB or CMYK; any other count gives black.
        if (v.size() == 1) return colorContext->deviceGray(v[0]);
        if (v.size() == 3) return PdfColor(v[0], v[1], v[2]).clamped();
        if (v.size() == 4) return colorContext->deviceCmyk(v[0], v[1], v[2], v[3], gs.intent);
        return PdfColor::black();
    }

    void fillWithPattern(const PdfPath& fillPath, PdfFillRule rule) {
        // Gradients are sent whole. Meshes are clipped to the path between a device save and
        // restore, and a radial cone mesh is bounded by the path's control bounds. Pattern types
        // other than 1 and 2 paint nothing.
        auto pattern = dictOf(gs.fillPattern);
        if (!pattern) return;
        const double type = access.number(pattern, "PatternType").value_or(0);
        if (type == 2) {
            auto shading = parseShading(pattern->get("Shading"));
            if (!shading) return;
            PdfMatrix m = patternMatrix(pattern);
            if (auto g = shading->toGradient(m)) {
                device->fillPathGradient(fillPath, rule, g, gs.fill.alpha);
                return;
            }
            PdfMeshPtr mesh = shading->toMesh(m);
            if (!mesh) mesh = shading->toFunctionMesh(m);
            if (!mesh) mesh = shading->toRadialConeMesh(m, fillPath.controlBounds());
            if (!mesh) return;
            device->save();
            device->clipPath(fillPath, rule);
            device->fillMesh(mesh, gs.fill.alpha);
            device->restore();
            return;
        }
        if (type == 1) {
            auto stream = cosCast<CosStream>(deref(gs.fillPattern));
            if (stream) fillTiling(stream, fillPath, rule);
        }
    }

    void fillTiling(const CosStreamPtr& stream, const PdfPath& fillPath, PdfFillRule rule) {
        auto dict = stream->dictionary();
        const bool uncoloured = access.number(dict, "PaintType").value_or(1) == 2;
        // A pattern already being tiled, or the nesting limit, gives a flat fill: the uncoloured
        // components, or else black.
        if (tilingInProgress.count(stream.get()) || depth >= limits::kMaxContentNesting) {
            if (depth >= limits::kMaxContentNesting) ++stats.nestingLimitHits;
            PdfColor flat = uncoloured ? uncolouredColor(gs.patternComponents) : PdfColor::black();
            device->fillPath(fillPath, flat, rule, gs.fill.alpha);
            return;
        }
        const PdfMatrix p = patternMatrix(dict);
        auto inverse = p.inverted();
        auto box = numbersOf(dict->get("BBox"));
        // A singular pattern matrix or a missing BBox draws nothing.
        if (!inverse || !box || box->size() < 4) return;
        const PdfRect bbox = PdfRect::normalized((*box)[0], (*box)[1], (*box)[2], (*box)[3]);
        double xstep = std::fabs(access.number(dict, "XStep").value_or(0));
        double ystep = std::fabs(access.number(dict, "YStep").value_or(0));
        // Zero steps fall back to the BBox size; a step that is still not positive and finite, NaN
        // included, draws nothing.
        if (xstep == 0) xstep = bbox.width();
        if (ystep == 0) ystep = bbox.height();
        if (!(xstep > 0) || !(ystep > 0) || !std::isfinite(xstep) || !std::isfinite(ystep)) return;
        // Only the visible part of the path needs cells.
        PdfRect area = fillPath.controlBounds().intersect(pageBounds);
        if (area.isEmpty()) return;
        const PdfRect cellArea = inverse->applyToRect(area);
        // The indices cover the visible area mapped into pattern space, widened by one cell
        // downward for cells that start before the area and reach into it. With BBox left 0, XStep
        // 10 and the area running from 25 to 42, i0 = floor(2.5) - 1 = 1 and i1 = ceil(4.2) = 5,
        // giving five columns.
        const double i0 = std::floor((cellArea.left() - bbox.left()) / xstep) - 1;
        const double i1 = std::ceil((cellArea.right() - bbox.left()) / xstep);
        const double j0 = std::floor((cellArea.bottom() - bbox.bottom()) / ystep) - 1;
        const double j1 = std::ceil((cellArea.top() - bbox.bottom()) / ystep);
        const double cells = (i1 - i0 + 1) * (j1 - j0 + 1);
        if (!std::isfinite(cells) || cells <= 0) return;
        auto bytes = streamBytes(stream);
        if (!bytes) return;
        // More cells than kMaxTilingCells are drawn as a single fill with the pattern's
        // representative colour.
        if (cells > double(limits::kMaxTilingCells)) {
            // Cells this fine read as a fill; an approximate colour beats a hole.
            std::optional<PdfColor> c = patternAverageColor(stream, gs.patternComponents);
            device->fillPath(fillPath, c.value_or(PdfColor::black()), rule, gs.fill.alpha);
            return;
        }
        auto own = cosCast<CosDictionary>(deref(dict->get("Resources")));
        // The guard against self-use lasts until Leave's destructor runs, which also happens on
        // exceptions.
        tilingInProgress.insert(stream.get());
        struct Leave {
            Impl& self;
            const CosObject* key;
            ~Leave() { self.tilingInProgress.erase(key); }
        } leave{*this, stream.get()};
        const PdfColor cellColor = uncoloured ? uncolouredColor(gs.patternComponents) : PdfColor();
        // The device save and clip are undone by restoreDevice on every exit, including exceptions
        // and the early returns below.
        device->save();
        device->clipPath(fillPath, rule);
        struct DeviceRestore {
            PdfDevice* device;
            ~DeviceRestore() { device->restore(); }
        } restoreDevice{device};
        auto runCell = [&](double i, double j) {
            nested([&] {
                // Each cell starts fresh in pattern space shifted by its step, with its own BBox
                // clip and resources.
                GraphicsState fresh = freshState();
                if (uncoloured) {
                    fresh.fill.color = fresh.stroke.color = cellColor;
                }
                gs = fresh;
                gs.ctm = PdfMatrix::translate(i * xstep, j * ystep).concat(p);
                patternBase = gs.ctm;
                // Uncoloured cells ignore their own colour operators, so cellColor stays in force.
                if (uncoloured) uncolouredGlyph = true;
                clipToBox(dict->get("BBox"));
                resources.push_back(own ? own : CosDictionary::make());
                runBytes(*bytes);
                uncolouredGlyph = false;
            });
        };
        // A small number of cells run directly; larger numbers are recorded once at (0, 0) and
        // replayed by offset.
        if (cells < double(limits::kDirectTilingCells)) {
            for (double j = j0; j <= j1; ++j)
                for (double i = i0; i <= i1; ++i) runCell(i, j);
            return;
        }
        // One recorded cell, replayed at every position.
        RecordingPdfDevice recorder;
        PdfDevice* outer = device;
        device = &recorder;
        try {
            runCell(0, 0);
        } catch (...) {
            device = outer;
            throw;
        }
        device = outer;
        auto commands = std::make_shared<const PdfCommandList>(recorder.takeCommands());
        std::vector<double> dx, dy;
        dx.reserve(size_t(cells));
        dy.reserve(size_t(cells));
        for (double j = j0; j <= j1; ++j)
            for (double i = i0; i <= i1; ++i) {
                // Offsets are device-space vectors from cell (0, 0) to cell (i, j); the recording
                // reaches the device only through these replays.
                PdfPoint d = p.applyVector(i * xstep, j * ystep);
                dx.push_back(d.x);
                dy.push_back(d.y);
            }
        // Every replayed command is work like an operation: fine tilings count in full.
        countOperations(int64_t(cells) * std::max<int64_t>(1, int64_t(commands->size())));
        if (PdfTiledCellSink* sink = device->tiledCellSink()) {
            sink->drawTiledCell(std::make_shared<const PdfDrawTiledCellCommand>(commands, dx, dy));
            return;
        }
        for (size_t k = 0; k < dx.size(); ++k) {
            // Cancellation is checked every 64 replays.
            if (opt.cancellation && k % 64 == 0) opt.cancellation->throwIfCancelled();
            if (dx[k] == 0 && dy[k] == 0) {
                replayCommands(*commands, *device);
            } else {
                TranslatingPdfDevice shifted(*device, dx[k], dy[k]);
                replayCommands(*commands, shifted);
            }
        }
    }

    void paintShadingOperator(const std::string& name) {
        // sh paints the whole page area, which only the current clip limits; the CTM places the
        // shading.
        auto shading = parseShading(resource("Shading", name));
        if (!shading) return;
        deliverOverprint();
        if (auto g = shading->toGradient(gs.ctm)) {
            device->fillPathGradient(PdfPath::fromRect(pageBounds), PdfFillRule::nonzero, g,
                                     gs.fill.alpha);
            return;
        }
        PdfMeshPtr mesh = shading->toMesh(gs.ctm);
        if (!mesh) mesh = shading->toFunctionMesh(gs.ctm);
        if (!mesh) mesh = shading->toRadialConeMesh(gs.ctm, pageBounds);
        if (mesh) device->fillMesh(mesh, gs.fill.alpha);
    }

    // ---- marked and optional content ----

    void pushVisibility(bool v, std::optional<int64_t> mcid) {
        visibility.push_back(v);
        if (!v) ++hidden;
        mcids.push_back(mcid);
    }

    void beginMarked(const std::optional<std::string>& tag, const CosPtr& properties) {
        // Properties may be a name in the Properties resources or an inline dictionary. Only an OC
        // tag affects visibility, and an OC tag without a readable dictionary stays visible.
        CosDictPtr props;
        CosPtr rawProps;
        if (auto n = cosNameValue(properties))
            props = cosCast<CosDictionary>(resource("Properties", *n, &rawProps));
        else
            props = cosCast<CosDictionary>(properties);
        std::optional<int64_t> mcid;
        if (props) mcid = cosIntegerValue(deref(props->get("MCID")));
        bool v = true;
        if (tag == "OC" && !opt.ignoreOptionalContent) {
            CosPtr target = rawProps ? rawProps : properties;
            if (props) v = ocVisible(target, 0);
        }
        pushVisibility(v, mcid);
    }

    const OcConfig& ocConfig() {
        // Read once per interpreter. If the configuration cannot be read, everything is reset so
        // that all groups show, and a problem is noted.
        if (oc) return *oc;
        oc.emplace();
        try {
            auto props = cosCast<CosDictionary>(deref(cos.catalog()->get("OCProperties")));
            auto d = props ? cosCast<CosDictionary>(deref(props->get("D"))) : nullptr;
            if (d) {
                oc->baseOff = cosNameValue(deref(d->get("BaseState"))) == "OFF";
                for (const char* key : {"ON", "OFF"}) {
                    auto list = cosCast<CosArray>(deref(d->get(key)));
                    if (!list) continue;
                    for (const auto& e : *list) {
                        CosPtr r = deref(e);
                        if (!r) continue;
                        oc->held.push_back(r);
                        (key[1] == 'N' ? oc->on : oc->off).insert(r.get());
                    }
                }
            }
        } catch (const CosException& e) {
            *oc = OcConfig();
            problem(std::string("optional content configuration unreadable: ") + e.what());
        }
        return *oc;
    }

    bool ocgVisible(const CosPtr& resolved) {
        // OFF beats ON, so a group listed in both is hidden; unlisted groups follow BaseState.
        const OcConfig& c = ocConfig();
        if (c.off.count(resolved.get())) return false;
        if (c.on.count(resolved.get())) return true;
        return !c.baseOff;
    }

    bool ocVisible(const CosPtr& object, int level) {
        // Past the depth limit, for non-dictionaries and for types other than OCG and OCMD, the
        // answer is visible. A non-empty VE takes precedence over OCGs and P.
        if (level > limits::kMaxVisibilityExpressionDepth) return true;
        auto d = cosCast<CosDictionary>(deref(object));
        if (!d) return true;
        auto type = cosNameValue(deref(d->get("Type")));
        if (type == "OCG") return ocgVisible(d);
        if (type != "OCMD") return true;
        if (auto ve = cosCast<CosArray>(deref(d->get("VE"))); ve && !ve->empty())
            return visibilityExpression(ve, level + 1);
        std::vector<CosPtr> groups;
        CosPtr ocgs = deref(d->get("OCGs"));
        if (auto arr = cosCast<CosArray>(ocgs)) {
            for (const auto& e : *arr)
                if (CosPtr r = deref(e)) groups.push_back(r);
        } else if (ocgs && cosCast<CosDictionary>(ocgs)) {
            groups.push_back(ocgs);
        }
        if (groups.empty()) return true;
        // With one of two groups on: AnyOn is true, AllOn false, AnyOff true and AllOff false. An
        // unknown policy acts as AnyOn.
        std::string policy = cosNameValue(deref(d->get("P"))).value_or("AnyOn");
        size_t on = 0;
        for (const auto& g : groups)
            if (ocgVisible(g)) ++on;
        if (policy == "AllOn") return on == groups.size();
        if (policy == "AnyOff") return on < groups.size();
        if (policy == "AllOff") return on == 0;
        return on > 0;
    }

    bool visibilityExpression(const CosArrayPtr& ve, int level) {
        // Operands may be nested arrays, OCMDs or groups; anything else counts as visible. Not
        // without an operand, And or Or with no operands, and unknown operators all give true.
        if (level > limits::kMaxVisibilityExpressionDepth || ve->empty()) return true;
        auto opName = cosNameValue(deref(ve->at(0)));
        auto operandValue = [&](const CosPtr& e) {
            CosPtr r = deref(e);
            if (auto a = cosCast<CosArray>(r)) return visibilityExpression(a, level + 1);
            if (auto d = cosCast<CosDictionary>(r)) {
                auto type = cosNameValue(deref(d->get("Type")));
                if (type == "OCMD") return ocVisible(r, level + 1);
                return ocgVisible(r);
            }
            return true;
        };
        if (opName == "Not") return ve->size() < 2 ? true : !operandValue(ve->at(1));
        if (opName == "And") {
            for (size_t i = 1; i < ve->size(); ++i)
                if (!operandValue(ve->at(i))) return false;
            return true;
        }
        if (opName == "Or") {
            for (size_t i = 1; i < ve->size(); ++i)
                if (operandValue(ve->at(i))) return true;
            return ve->size() < 2;
        }
        return true;
    }

    // ---- pages ----

    void beginPage(const PdfPageSource& page) {
        // Resets everything run-local. The page's resources start the chain, as an empty
        // dictionary when missing, and the media box bounds the page when it has an area. An
        // overprint hook is made only when resolveOverprint is set, the resources declare
        // overprint and a hook factory exists. The device save at the end is undone by endPage.
        if (pageActive) throw std::logic_error("a page run is already active");
        gs = freshState();
        stack.clear();
        floor = 0;
        overflowSaves = 0;
        path.clear();
        pathPoints = 0;
        pendingClip.reset();
        textMatrix = textLineMatrix = PdfMatrix();
        textClip.clear();
        textClipGlyphs = 0;
        textClipPending = false;
        visibility.clear();
        mcids.clear();
        hidden = 0;
        depth = 0;
        luminosityMode = false;
        uncolouredGlyph = false;
        patternBase = PdfMatrix();
        resources = {page.resources ? page.resources : CosDictionary::make()};
        pageBounds =
            page.mediaBox.hasArea() ? page.mediaBox : PdfRect(-100000, -100000, 100000, 100000);
        pageRef = page.reference;
        stats = PdfInterpreterStats();
        problems = 0;
        ops = 0;
        memoryBudgetExhausted = false;
        stopping = false;
        deliveredFillOp = deliveredStrokeOp = false;
        deliveredOpm = 0;
        hook.reset();
        if (opt.resolveOverprint && page.resources) {
            stats.declaresOverprint =
                PdfInterpreter::resourcesDeclareOverprint(cos, page.resources);
            if (stats.declaresOverprint && opt.overprintHook)
                hook = opt.overprintHook(page.cropBox);
        }
        pageActive = true;
        device->save();
    }

    void endPage(bool completed) {
        if (!pageActive) return;
        pageActive = false;
        // After a budget stop, stopping also keeps the mask groups finalised below from drawing.
        if (stats.budgetExhausted) stopping = true;
        overflowSaves = 0;
        // floor is zeroed on each pass, so every entry is popped, the page's own included.
        while (stack.size() > 0) {
            floor = 0;
            restore(completed);
        }
        if (gs.softMask && !gs.softMask->finalised) {
            if (completed)
                finalizeSoftMask(gs.softMask);
            else
                gs.softMask->finalised = true;
        }
        visibility.clear();
        mcids.clear();
        hidden = 0;
        depth = 0;
        device->restore();
        hook.reset();
    }

    void budgetExhausted() {
        stats.budgetExhausted = true;
        stopping = true;
        // The message depends on which budget ran out; the retained-bytes limit is shown in MB by
        // shifting out 20 bits.
        if (memoryBudgetExhausted)
            problem("drawing budget of " + std::to_string(limits::kMaxPageRetainedBytes >> 20) +
                    " MB exhausted; the rest of the page is not drawn");
        else
            problem("operation budget of " + std::to_string(limits::kMaxPageOperations) +
                    " exhausted; the rest of the page is not drawn");
    }

    // A page-level run of `source`; ends the page also when an exception leaves it.
    void runPage(const PdfPageSource& page, OpSource& source, ContentOperationCursor* cursor) {
        // Budget exhaustion ends the page as completed; any other exception ends it as failed and
        // propagates. Syntax errors are reported on both paths.
        beginPage(page);
        bool completed = false;
        try {
            execute(source, -1, 0, {});
            completed = true;
        } catch (const OperationBudgetExhausted&) {
            budgetExhausted();
            completed = true;
        } catch (...) {
            endPage(false);
            if (cursor) noteSyntaxErrors(*cursor);
            throw;
        }
        if (cursor) noteSyntaxErrors(*cursor);
        endPage(completed);
    }

    // ---- annotations ----

    CosStreamPtr normalAppearance(const CosDictPtr& annot) {
        // N is either a stream or a dictionary of states, chosen by AS.
        auto ap = cosCast<CosDictionary>(deref(annot->get("AP")));
        if (!ap) return nullptr;
        CosPtr normal = deref(ap->get("N"));
        if (auto s = cosCast<CosStream>(normal)) return s;
        auto states = cosCast<CosDictionary>(normal);
        auto state = cosNameValue(deref(annot->get("AS")));
        if (!states || !state) return nullptr;
        return cosCast<CosStream>(deref(states->get(*state)));
    }

    void drawAnnotationBody(const CosDictPtr& annot) {
        if (!ocVisibleEntry(annot)) return;
        // An annotation with no AP, or a widget without an appearance for its state, gets a
        // fallback shape; any other annotation whose appearance is missing draws nothing.
        auto form = normalAppearance(annot);
        // A form field without an appearance for its state still shows its frame.
        if (!form && (!annot->get("AP") ||
                      cosNameValue(deref(annot->get("Subtype"))) == std::string("Widget")))
            return drawFallbackAnnotation(annot);
        if (!form || !form->dictionary()) return;
        auto fd = form->dictionary();
        auto rect = numbersOf(annot->get("Rect"));
        auto m = numbersOf(fd->get("Matrix"));
        PdfMatrix matrix = m && m->size() >= 6 ? PdfMatrix::row(*m) : PdfMatrix();
        // fit maps the Matrix-transformed BBox onto Rect. A BBox of 0 0 100 50 with an identity
        // Matrix and Rect 10 10 60 35 scales by 0.5 both ways and moves to (10, 10). Without
        // usable boxes, fit stays the identity.
        PdfMatrix fit;
        auto box = numbersOf(fd->get("BBox"));
        if (rect && rect->size() >= 4 && box && box->size() >= 4) {
            PdfRect r = PdfRect::normalized((*rect)[0], (*rect)[1], (*rect)[2], (*rect)[3]);
            PdfRect b =
                matrix.applyToRect(PdfRect::normalized((*box)[0], (*box)[1], (*box)[2], (*box)[3]));
            if (r.hasArea() && b.hasArea())
                fit = PdfMatrix::translate(-b.left(), -b.bottom())
                          .concat(PdfMatrix::scale(r.width() / b.width(), r.height() / b.height()))
                          .concat(PdfMatrix::translate(r.left(), r.bottom()));
        }
        if (!fit.isFinite()) return;
        // The appearance runs like a form whose CTM maps its box onto Rect.
        nested([&] {
            // The appearance starts from a fresh state whatever the page left behind; drawForm
            // then adds the form's Matrix and BBox clip.
            gs = freshState();
            gs.ctm = fit;
            drawForm(form);
        });
    }

    // An annotation colour array: 1 gray, 3 RGB, 4 CMYK; none for an empty or missing one.
    std::optional<PdfColor> annotationColor(const CosDictPtr& annot, const char* key) {
        auto v = numbersOf(annot->get(key));
        if (!v || v->empty()) return std::nullopt;
        if (v->size() == 1) return colorContext->deviceGray((*v)[0]);
        if (v->size() == 3) return PdfColor((*v)[0], (*v)[1], (*v)[2]).clamped();
        if (v->size() == 4) return colorContext->deviceCmyk((*v)[0], (*v)[1], (*v)[2], (*v)[3]);
        return std::nullopt;
    }

    static PdfPath ellipse(const PdfRect& r) {
        // Four cubic arcs, one per quadrant around the rectangle's centre; k sets how far each
        // control point lies along the tangent.
        const double k = 0.5522847498, cx = (r.left() + r.right()) / 2,
                     cy = (r.bottom() + r.top()) / 2, rx = r.width() / 2, ry = r.height() / 2;
        return PdfPath::fromSegments(
            {PdfMoveTo{cx + rx, cy},
             PdfCubicTo{cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry},
             PdfCubicTo{cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy},
             PdfCubicTo{cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry},
             PdfCubicTo{cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy}, PdfClosePath{}});
    }

    static PdfPath polyline(const std::vector<double>& v, bool closed) {
        std::vector<PdfPathSegment> segs;
        // Numbers are taken in pairs: an odd trailing number is ignored, and fewer than two
        // numbers give an empty path.
        for (size_t i = 0; i + 1 < v.size(); i += 2) {
            if (segs.empty())
                segs.push_back(PdfMoveTo{v[i], v[i + 1]});
            else
                segs.push_back(PdfLineTo{v[i], v[i + 1]});
        }
        if (closed && !segs.empty()) segs.push_back(PdfClosePath{});
        return PdfPath::fromSegments(std::move(segs));
    }

    // One highlight quad (upper left, upper right, lower left, lower right): its long sides
    // straight, its ends bulging outward by about a fifth of its height.
    static PdfPath highlightShape(const double* q) {
        // h is the quad's height, from upper left to lower left. The control points push the ends
        // out by h/4 along the unit direction of the top edge; a degenerate top edge uses (1, 0).
        const double h = std::hypot(q[0] - q[4], q[1] - q[5]);
        double ux = q[2] - q[0], uy = q[3] - q[1];
        const double len = std::hypot(ux, uy);
        if (len > 1e-9) {
            ux /= len, uy /= len;
        } else {
            ux = 1, uy = 0;
        }
        const double dx = ux * h / 4, dy = uy * h / 4;
        return PdfPath::fromSegments(
            {PdfMoveTo{q[4], q[5]}, PdfLineTo{q[6], q[7]},
             PdfCubicTo{q[6] + dx, q[7] + dy, q[2] + dx, q[3] + dy, q[2], q[3]},
             PdfLineTo{q[0], q[1]},
             PdfCubicTo{q[0] - dx, q[1] - dy, q[4] - dx, q[5] - dy, q[4], q[5]}, PdfClosePath{}});
    }

    // Shapes drawn for annotations that have no appearance stream: filled with IC, stroked with
    // C at the border width and dash (cap 0, join 0, miter limit 10). Links and free text
    // without appearance stay undrawn: a border box around every link, or a frame without its
    // text, would show what other readers do not.
    void drawFallbackAnnotation(const CosDictPtr& annot) {
        const std::string subtype = cosNameValue(deref(annot->get("Subtype"))).value_or("");
        auto rectNumbers = numbersOf(annot->get("Rect"));
        if (!rectNumbers || rectNumbers->size() < 4) return;
        const PdfRect rect = PdfRect::normalized((*rectNumbers)[0], (*rectNumbers)[1],
                                                 (*rectNumbers)[2], (*rectNumbers)[3]);
        const auto stroke = annotationColor(annot, "C");
        const auto fill = annotationColor(annot, "IC");
        // ca defaults to CA, and both are clamped to 0..1.
        const double strokeAlpha = std::clamp(access.number(annot, "CA").value_or(1.0), 0.0, 1.0);
        const double fillAlpha =
            std::clamp(access.number(annot, "ca").value_or(strokeAlpha), 0.0, 1.0);
        double width = 1;
        std::vector<double> dash;
        auto bs = dictOf(annot->get("BS"));
        // A width in BS takes precedence, and its dashed style without D uses [3]. Otherwise
        // Border supplies the width and dash from its third and fourth entries.
        if (bs && access.number(bs, "W")) {
            width = *access.number(bs, "W");
            if (cosNameValue(deref(bs->get("S"))) == "D")
                dash = numbersOf(bs->get("D")).value_or(std::vector<double>{3});
        } else if (auto border = cosCast<CosArray>(deref(annot->get("Border")))) {
            if (border->size() >= 3) width = cosNumberValue(deref(border->at(2))).value_or(1);
            if (border->size() >= 4) dash = numbersOf(border->at(3)).value_or(dash);
        }
        // Negative or non-finite widths become 0, which turns off stroking.
        if (!std::isfinite(width) || width < 0) width = 0;
        PdfStroke line;
        line.width = width;
        line.dashArray = dash;
        auto paintShape = [&](const PdfPath& shape, bool closed) {
            if (shape.isEmpty()) return;
            if (closed && fill) device->fillPath(shape, *fill, PdfFillRule::nonzero, fillAlpha);
            if (stroke && width > 0) device->strokePath(shape, *stroke, line, strokeAlpha);
        };
        // The shape is inset by half the border width, so the stroke stays inside Rect; the inset
        // never exceeds half the rectangle's size.
        const double inset = std::min({width / 2, rect.width() / 2, rect.height() / 2});
        const PdfRect inner(rect.left() + inset, rect.bottom() + inset, rect.right() - inset,
                            rect.top() - inset);
        device->save();
        if (subtype == "Square") {
            paintShape(PdfPath::fromRect(inner), true);
        } else if (subtype == "Circle") {
            paintShape(ellipse(inner), true);
        } else if (subtype == "Line") {
            if (auto l = numbersOf(annot->get("L")); l && l->size() >= 4)
                paintShape(polyline({(*l)[0], (*l)[1], (*l)[2], (*l)[3]}, false), false);
        } else if (subtype == "Polygon" || subtype == "PolyLine") {
            if (auto v = numbersOf(annot->get("Vertices")))
                paintShape(polyline(*v, subtype == "Polygon"), subtype == "Polygon");
        } else if (subtype == "Ink") {
            if (auto list = cosCast<CosArray>(deref(annot->get("InkList"))))
                for (const auto& stroke_ : *list)
                    if (auto v = numbersOf(stroke_)) paintShape(polyline(*v, false), false);
        } else if (subtype == "Widget") {
            // The field's frame from its appearance characteristics: background, then border
            // (only its bottom edge for the underline style).
            auto mk = dictOf(annot->get("MK"));
            const auto background = mk ? annotationColor(mk, "BG") : std::nullopt;
            const auto border = mk ? annotationColor(mk, "BC") : std::nullopt;
            if (background)
                device->fillPath(PdfPath::fromRect(rect), *background, PdfFillRule::nonzero, 1);
            if (border && width > 0) {
                const bool underline = bs && cosNameValue(deref(bs->get("S"))) == "U";
                device->strokePath(underline ? polyline({inner.left(), inner.bottom(),
                                                         inner.right(), inner.bottom()},
                                                        false)
                                             : PdfPath::fromRect(inner),
                                   *border, line, 1);
            }
        } else if (subtype == "Highlight" || subtype == "Underline" || subtype == "StrikeOut" ||
                   subtype == "Squiggly") {
            auto q = numbersOf(annot->get("QuadPoints"));
            // Each quad is eight numbers; nothing is drawn without a C colour.
            for (size_t i = 0; q && stroke && i + 8 <= q->size(); i += 8) {
                const double* p = q->data() + i;
                // Corners in the order upper left, upper right, lower left, lower right.
                if (subtype == "Highlight") {
                    // Multiplied, so that the marked text stays readable, with ends rounded
                    // outward as other readers draw them.
                    device->setBlendMode(PdfBlendMode::multiply);
                    device->fillPath(highlightShape(p), *stroke, PdfFillRule::nonzero, strokeAlpha);
                    // The blend mode goes back to the current state's, since the fill above was
                    // multiplied.
                    device->setBlendMode(gs.blendMode);
                    continue;
                }
                // Underline and squiggly lines sit a tenth of the way up from the bottom edge, and
                // strike-out lines halfway. The width is the quad height over 14, at least 0.5, so
                // a 14-unit quad gets width 1.
                const double t = subtype == "StrikeOut" ? 0.5 : 0.1;
                PdfStroke thin;
                thin.width = std::max(0.5, std::hypot(p[0] - p[4], p[1] - p[5]) / 14);
                device->strokePath(polyline({p[4] + (p[0] - p[4]) * t, p[5] + (p[1] - p[5]) * t,
                                             p[6] + (p[2] - p[6]) * t, p[7] + (p[3] - p[7]) * t},
                                            false),
                                   *stroke, thin, strokeAlpha);
            }
        }
        device->restore();
    }

    bool annotationSkipped(const CosDictPtr& annot, const std::set<std::string>& excluded,
                           const std::function<bool(const CosDictPtr&)>& skip) {
        // Annotations with either bit 2 or bit 32 set in F are skipped, as are popups, replies
        // whose RT is missing or R, annotations with a StateModel, excluded subtypes and whatever
        // the caller's predicate rejects.
        auto flags = cosIntegerValue(deref(annot->get("F"))).value_or(0);
        if (flags & (2 | 32)) return true;
        auto subtype = cosNameValue(deref(annot->get("Subtype"))).value_or("");
        if (subtype == "Popup") return true;
        if (annot->get("IRT")) {
            auto rt = cosNameValue(deref(annot->get("RT")));
            if (!rt || *rt == "R") return true;
        }
        if (annot->get("StateModel")) return true;
        if (excluded.count(subtype)) return true;
        if (skip && skip(annot)) return true;
        return false;
    }
};

// ---------------------------------------------------------------------------------------------

PdfInterpreter::PdfInterpreter(std::shared_ptr<CosDocument> document, PdfDevice& device,
                               PdfInterpreterOptions options)
    : impl_(std::make_unique<Impl>(std::move(document), device, std::move(options))) {}

PdfInterpreter::~PdfInterpreter() = default;

const PdfInterpreterStats& PdfInterpreter::stats() const {
    return impl_->stats;
}
const PdfInterpreterOptions& PdfInterpreter::options() const {
    return impl_->opt;
}

void PdfInterpreter::drawPage(const PdfPageSource& page) {
    drawPageContent(page, page.content);
}

void PdfInterpreter::drawPageContent(const PdfPageSource& page, const Bytes& bytes) {
    CursorSource source(bytes);
    // The cursor is passed along so its syntax errors are reported when the page ends;
    // drawPageOperations has no cursor to pass.
    impl_->runPage(page, source, &source.cursor);
}

void PdfInterpreter::drawPageOperations(const PdfPageSource& page,
                                        const std::vector<ContentOperation>& operations) {
    ListSource source(operations);
    impl_->runPage(page, source, nullptr);
}

void PdfInterpreter::drawAnnotations(const PdfPageSource& page,
                                     const std::set<std::string>& excluded,
                                     const std::function<bool(const CosDictPtr&)>& skip) {
    // All annotations share one page run and one budget. A CosException skips only its own
    // annotation, and after a budget stop the remaining annotations are passed over.
    Impl& d = *impl_;
    d.beginPage(page);
    bool completed = false;
    try {
        for (const auto& annot : page.annotations) {
            if (!annot || d.stopping) continue;
            try {
                if (d.annotationSkipped(annot, excluded, skip)) continue;
                d.drawAnnotationBody(annot);
            } catch (const CosException& e) {
                d.problem(std::string("annotation skipped: ") + e.what());
            }
        }
        completed = true;
    } catch (const OperationBudgetExhausted&) {
        d.budgetExhausted();
        completed = true;
    } catch (...) {
        d.endPage(false);
        throw;
    }
    d.endPage(completed);
}

void PdfInterpreter::drawAnnotation(const PdfPageSource& page, const CosDictPtr& annotation) {
    Impl& d = *impl_;
    d.beginPage(page);
    try {
        // The page ends as completed unless an exception other than budget exhaustion or a
        // CosException leaves.
        if (annotation) d.drawAnnotationBody(annotation);
    } catch (const OperationBudgetExhausted&) {
        d.budgetExhausted();
    } catch (const CosException& e) {
        d.problem(std::string("annotation skipped: ") + e.what());
    } catch (...) {
        d.endPage(false);
        throw;
    }
    d.endPage(true);
}

// ---- the resumable walk ----

struct PdfPageContentWalk::State {
    PdfInterpreter::Impl* impl;
    CursorSource source;
    State(PdfInterpreter::Impl* i, Bytes bytes, std::optional<int64_t> limit)
        : impl(i), source(std::move(bytes), limit) {}
};

PdfPageContentWalk::PdfPageContentWalk(std::unique_ptr<State> state) : state_(std::move(state)) {}

// A walk dropped before it finishes ends its page as failed.
PdfPageContentWalk::~PdfPageContentWalk() {
    if (!finished_) end(false);
}

void PdfPageContentWalk::end(bool completed) {
    // Ends only once: syntax errors are noted and the page is ended.
    if (finished_) return;
    finished_ = true;
    state_->impl->noteSyntaxErrors(state_->source.cursor);
    state_->impl->endPage(completed);
}

bool PdfPageContentWalk::advance(int64_t yieldInterval, int64_t operations,
                                 const std::function<void()>& yield) {
    // Runs at most operations steps, with a negative count meaning 0, and returns true once the
    // page is done. Budget exhaustion ends the walk normally; other exceptions end it as failed
    // and propagate.
    if (yieldInterval <= 0) throw std::invalid_argument("yieldInterval must be > 0");
    if (finished_) return true;
    PdfInterpreter::Impl& d = *state_->impl;
    bool done = false;
    try {
        if (d.opt.cancellation) d.opt.cancellation->throwIfCancelled();
        done = d.execute(state_->source, std::max<int64_t>(0, operations), yieldInterval, yield);
    } catch (const OperationBudgetExhausted&) {
        d.budgetExhausted();
        done = true;
    } catch (...) {
        end(false);
        throw;
    }
    if (done) end(true);
    return done;
}

std::unique_ptr<PdfPageContentWalk> PdfInterpreter::beginPageContent(
    const PdfPageSource& page, Bytes bytes, std::optional<int64_t> operationLimit) {
    auto state =
        std::make_unique<PdfPageContentWalk::State>(impl_.get(), std::move(bytes), operationLimit);
    // beginPage throws when a page is already active; because no walk exists yet at that point,
    // nothing is left behind to end that other page.
    impl_->beginPage(page);
    return std::unique_ptr<PdfPageContentWalk>(new PdfPageContentWalk(std::move(state)));
}

void PdfInterpreter::drawPageContentAsync(const PdfPageSource& page, Bytes bytes,
                                          std::optional<int64_t> operationLimit,
                                          const std::function<void()>& yield) {
    auto walk = beginPageContent(page, std::move(bytes), operationLimit);
    // The slices have no operation limit, with a yield every 512 operations; the loop ends when
    // the walk reports that it is done.
    while (!walk->advance(512, std::numeric_limits<int64_t>::max(), yield)) {
    }
}

// ---- overprint scan ----

bool PdfInterpreter::resourcesDeclareOverprint(CosDocument& document, const CosDictPtr& resources) {
    // Explicit stack and a visited set: resources that refer to themselves end here.
    std::vector<CosPtr> pending{resources};
    // visited compares by address, and held keeps the dictionaries alive, so the addresses stay
    // unique for the whole scan.
    std::unordered_set<const CosObject*> visited;
    std::vector<CosPtr> held;
    // Objects that cannot be resolved read as null, so one bad object does not stop the scan.
    auto resolve = [&](const CosPtr& o) -> CosPtr {
        try {
            return o ? document.resolve(o) : nullptr;
        } catch (const CosException&) {
            return nullptr;
        }
    };
    auto dictOf = [&](const CosPtr& o) -> CosDictPtr {
        CosPtr r = resolve(o);
        // Streams give their dictionary, so form and pattern streams can be scanned as well.
        if (auto s = cosCast<CosStream>(r)) return s->dictionary();
        return cosCast<CosDictionary>(r);
    };
    while (!pending.empty()) {
        CosPtr next = pending.back();
        pending.pop_back();
        CosDictPtr res = dictOf(next);
        if (!res || !visited.insert(res.get()).second) continue;
        held.push_back(res);
        if (auto gsCat = dictOf(res->get("ExtGState"))) {
            for (const auto& [name, value] : *gsCat) {
                auto g = dictOf(value);
                if (!g) continue;
                for (const char* key : {"OP", "op"}) {
                    auto b = cosCast<CosBoolean>(resolve(g->get(key)));
                    // Any true OP or op answers at once.
                    if (b && b->value()) return true;
                }
                if (auto sm = dictOf(g->get("SMask"))) {
                    // The resources of soft mask groups are queued too.
                    auto group = cosCast<CosStream>(resolve(sm->get("G")));
                    if (group && group->dictionary())
                        pending.push_back(group->dictionary()->get("Resources"));
                }
            }
        }
        for (const char* category : {"XObject", "Pattern"}) {
            auto cat = dictOf(res->get(category));
            if (!cat) continue;
            for (const auto& [name, value] : *cat) {
                auto d = dictOf(value);
                if (!d) continue;
                // Image XObjects have no content to scan; forms and patterns queue their
                // resources.
                if (std::string_view(category) == "XObject" &&
                    cosNameValue(resolve(d->get("Subtype"))) != "Form")
                    continue;
                pending.push_back(d->get("Resources"));
            }
        }
    }
    return false;
}

}  // namespace chalkor
