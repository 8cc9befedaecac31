/*
 * Supplies glyph shapes and filled glyph images for the canvas's text drawing. Embedded glyph
 * outlines are converted once to Qt paths and cached per thread by outline identity. Glyph images
 * are filled at one linear transform, quarter-pixel phase and colour, then cached per thread under
 * either the outline's content hash or a substitute face's identity plus glyph index, inside one
 * byte budget that empties both maps when exceeded. Fonts that are not embedded are mapped by name
 * to one of five substitutes, preferring an installed family when allowed, and the loaded faces
 * are memoised per thread. Every cache here is thread_local, so returned pointers and references
 * belong to the calling thread and pdfReleaseCanvasFontCaches must run on that thread.
 */
#include "pdf_editor/canvas/canvas_fonts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "pdf_editor/budgeted_cache.h"
#include "pdf_editor/canvas/canvas_device.h"

namespace chalkor {

namespace {

// Converted glyph outlines kept per thread: enough for the glyphs of many fonts.
constexpr size_t kGlyphPathCacheEntries = 65536;
// Weight budget of 8 MiB (8 << 20 bytes), measured with the weigher below: 32 bytes per path
// element plus 192 per entry.
constexpr size_t kGlyphPathCacheBytes = size_t(8) << 20;
// Filled glyph images kept per thread; past this the cache starts afresh (a page's text needs
// a few hundred KB at screen sizes).
constexpr size_t kGlyphBitmapCacheBytes = size_t(16) << 20;
// Glyph images larger than this on a side are not kept: their outlines are filled instead.
constexpr int kMaxGlyphBitmapSide = 512;

// Outlines arrive as new objects with every page's commands (they cross threads as bytes), so
// glyph images are keyed by the outline's content; the hash of each outline object is kept while
// it is in use.
struct GlyphBitmapKey {
    // A content hash from outlineHash, not an address, so equal shapes that arrive as separate
    // objects share one image.
    uint64_t outline;
    // The linear part is compared exactly: any difference in scale or rotation gives a separate
    // entry.
    double m11, m12, m21, m22;
    // Quarter-pixel horizontal phase, 0..3, as passed to fillGlyph.
    int phase;
    // The fill colour is baked into the pixels, so each colour is its own entry.
    QRgb color;
    bool operator==(const GlyphBitmapKey&) const = default;
};
struct GlyphBitmapKeyHash {
    // Seeds with the outline hash and folds in each matrix entry, then phase and colour;
    // collisions only cost a probe because operator== compares every field.
    size_t operator()(const GlyphBitmapKey& k) const {
        size_t h = size_t(k.outline);
        for (double v : {k.m11, k.m12, k.m21, k.m22})
            h = h * 1099511628211ull ^ std::hash<double>()(v);
        return (h * 31 + size_t(k.phase)) * 1099511628211ull ^ k.color;
    }
};
struct GlyphBitmapEntry {
    // Kept for two reasons: it pins the object's address, and pdfGlyphBitmap compares its segments
    // against a newcomer whose hash matches.
    PdfPath outline;  // keeps the key's address from being reused
    PdfGlyphBitmap bitmap;
};
// Glyphs of substitute faces, by the face's identity and the glyph's index.
struct FaceGlyphKey {
    // The string from pdfFaceIdentity; two faces that produce the same string share their glyph
    // images.
    QString face;
    quint32 index;
    double m11, m12, m21, m22;
    int phase;
    QRgb color;
    bool operator==(const FaceGlyphKey&) const = default;
};
struct FaceGlyphKeyHash {
    size_t operator()(const FaceGlyphKey& k) const {
        // Same mixing as GlyphBitmapKeyHash, seeded with the face string's hash and the glyph
        // index.
        size_t h = qHash(k.face) * 1099511628211ull ^ k.index;
        for (double v : {k.m11, k.m12, k.m21, k.m22})
            h = h * 1099511628211ull ^ std::hash<double>()(v);
        return (h * 31 + size_t(k.phase)) * 1099511628211ull ^ k.color;
    }
};
// Both maps share one byte count; when it would pass kGlyphBitmapCacheBytes, both maps are emptied
// together.
struct GlyphBitmaps {
    std::unordered_map<GlyphBitmapKey, GlyphBitmapEntry, GlyphBitmapKeyHash> entries;
    std::unordered_map<FaceGlyphKey, PdfGlyphBitmap, FaceGlyphKeyHash> faceEntries;
    // Sum of the weights added for live entries, never allowed below zero.
    size_t bytes = 0;
    // Content hashes of the outline objects seen lately (each held, so its address stays its own).
    std::unordered_map<const void*, std::pair<PdfPath, uint64_t>> hashes;
};
// Outline objects whose hashes are remembered; past this the memo starts afresh.
constexpr size_t kMaxRememberedOutlines = 4096;

// Walks every segment, mixing its verb and then its coordinates' raw bit patterns: all six for a
// cubic, none for close, x and y for any other verb. Equal shapes therefore hash equally whichever
// object holds them.
uint64_t outlineHash(const PdfPath& outline) {
    uint64_t h = 14695981039346656037ull;
    auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    auto coordinate = [&mix](double v) {
        uint64_t bits;
        // Copies the double's bytes into an integer, which avoids aliasing rules; values that
        // compare equal but differ in bits (0.0 and -0.0) hash differently.
        std::memcpy(&bits, &v, sizeof bits);
        mix(bits);
    };
    PdfPathCursor cursor = outline.cursor();
    while (cursor.moveNext()) {
        mix(uint64_t(cursor.verb()));
        switch (cursor.verb()) {
            case PdfPathVerb::cubicTo:
                for (double v :
                     {cursor.x1(), cursor.y1(), cursor.x2(), cursor.y2(), cursor.x3(), cursor.y3()})
                    coordinate(v);
                break;
            case PdfPathVerb::close:
                break;
            default:
                coordinate(cursor.x());
                coordinate(cursor.y());
        }
    }
    return h;
}
GlyphBitmaps& threadGlyphBitmaps() {
    // One cache per thread, so no locking is needed and no thread sees another's pointers.
    thread_local GlyphBitmaps cache;
    return cache;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // Lowercases ASCII only; the cast to unsigned char keeps std::tolower defined for bytes above
    // 127.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}
bool contains(std::string_view s, std::string_view part) {
    return s.find(part) != s.npos;
}

std::mutex& directoryMutex() {
    // Guards directoryOverride, which any thread may set or read.
    static std::mutex m;
    return m;
}
QString& directoryOverride() {
    static QString dir;
    return dir;
}

std::atomic<bool>& preferInstalled() {
    // Atomic so pdfSubstituteFace can read it on any thread without the directory mutex.
    static std::atomic<bool> prefer{true};
    return prefer;
}

// The URW originals the bundled TeX Gyre faces were derived from; they are the faces other PDF
// readers on this platform substitute for the standard fonts, so their outlines match those
// readers' pages more closely. Carlito has no such original.
const char* installedFamilyFor(PdfBundledSubstitute face) {
    switch (face) {
        case PdfBundledSubstitute::heros:
            return "Nimbus Sans";
        case PdfBundledSubstitute::termes:
            return "Nimbus Roman";
        case PdfBundledSubstitute::cursor:
            return "Nimbus Mono PS";
        case PdfBundledSubstitute::adventor:
            return "URW Gothic";
        case PdfBundledSubstitute::carlito:
            // No installed family is tried for this face, so its bundled file is always used.
            return nullptr;
    }
    // Reached only for a value outside the enumerators.
    return nullptr;
}

// The installed face, or an invalid font when the family is absent or the font database hands
// back another family or style (it substitutes silently).
QRawFont installedFace(const char* family, bool bold, bool italic) {
    // Without a QGuiApplication the font database is not consulted at all; the caller then loads
    // the bundled file.
    if (!family || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return {};
    if (!QFontDatabase::hasFamily(QString::fromLatin1(family))) return {};
    QFont font(QString::fromLatin1(family));
    // Pixel size 1000 makes one em 1000 units, matching the bundled files, which are also loaded
    // at size 1000.
    font.setPixelSize(1000);
    font.setBold(bold);
    font.setItalic(italic);
    // Without NoFontMerging, glyphs missing from the family could be drawn from another family.
    font.setStyleStrategy(QFont::NoFontMerging);
    font.setHintingPreference(QFont::PreferNoHinting);
    QRawFont raw = QRawFont::fromFont(font);
    // Families installed by more than one foundry are named "Family [foundry]".
    QString name = QString::fromLatin1(family);
    // Asked for "Family", this accepts "Family" or "Family [foundry]" but rejects "Family Narrow"
    // or any silent substitute.
    if (!raw.isValid() || (raw.familyName() != name && !raw.familyName().startsWith(name + " [")))
        return {};
    // A bold request needs a weight of DemiBold or more, and a regular request needs less; a
    // mismatch falls back to the bundled file instead of a wrong-weight face.
    if ((raw.weight() >= QFont::DemiBold) != bold) return {};
    if ((raw.style() != QFont::StyleNormal) != italic) return {};
    return raw;
}

struct GlyphPath {
    PdfPath keep;  // holds the outline alive, so its identity is not reused while cached
    QPainterPath path;
};

// Keys are either a bundled file name, an installed family with the bold and italic flags, or
// "|fallback"; invalid fonts are stored too, so a missing face is probed once per thread.
std::unordered_map<QString, QRawFont>& threadFaces() {
    thread_local std::unordered_map<QString, QRawFont> faces;
    return faces;
}

PdfBudgetedCache<const void*, GlyphPath>& threadGlyphPaths() {
    // rejectOversize keeps a path heavier than the whole budget out; pdfGlyphOutlinePath handles
    // that case.
    thread_local PdfBudgetedCache<const void*, GlyphPath> cache({
        .weigher = [](const GlyphPath& g) { return size_t(g.path.elementCount()) * 32 + 192; },
        .maxWeight = kGlyphPathCacheBytes,
        .maxEntries = kGlyphPathCacheEntries,
        .disposer = {},
        .cloner = {},
        .onEvicted = {},
        .rejectOversize = true,
        .clearsUnderMemoryPressure = true,
    });
    return cache;
}

}  // namespace

// Order decides ties: gothic names are checked first, then Calibri, Courier and Mono, then "sans",
// and only after that the serif flag, so a name containing "sans" stays heros even with serif set.
// The Calibri, Courier, Mono, Times and Serif tests are case-sensitive on the original name, while
// the others use the lowercased copy. Examples: "CourierNew" gives cursor, and "Arial,Bold" with
// serif false gives heros.
PdfBundledSubstitute pdfBundledSubstituteFor(std::string_view name, bool serif) {
    std::string l = lower(name);
    for (const char* s : {"centurygothic", "century gothic", "avantgarde", "avant garde",
                          "texgyreadventor", "tex gyre adventor", "urwgothic", "urw gothic"})
        if (contains(l, s)) return PdfBundledSubstitute::adventor;
    if (contains(name, "Calibri") || contains(name, "Carlito"))
        return PdfBundledSubstitute::carlito;
    if (contains(name, "Courier") || contains(name, "Mono")) return PdfBundledSubstitute::cursor;
    if (contains(l, "sans")) return PdfBundledSubstitute::heros;
    if (serif || contains(name, "Times") || contains(name, "Serif"))
        return PdfBundledSubstitute::termes;
    // Substrings of common serif family names, matched against the lowercased name.
    static const char* const serifNames[] = {"minion",
                                             "garamond",
                                             "georgia",
                                             "palatino",
                                             "palladio",
                                             "bookantiqua",
                                             "book antiqua",
                                             "cambria",
                                             "constantia",
                                             "caslon",
                                             "baskerville",
                                             "bodoni",
                                             "didot",
                                             "centuryschoolbook",
                                             "century schoolbook",
                                             "newcenturyschlbk",
                                             "schoolbook",
                                             "bookman",
                                             "goudy",
                                             "sabon",
                                             "janson",
                                             "plantin",
                                             "perpetua",
                                             "utopia",
                                             "charter",
                                             "cochin",
                                             "jenson",
                                             "stonesrf",
                                             "stoneserif",
                                             "mercury",
                                             "merriweather",
                                             "liberationserif",
                                             "dejavuserif",
                                             "notoserif",
                                             "sourceserif",
                                             "ptserif",
                                             "droidserif",
                                             "tinos",
                                             "termes",
                                             "nimbusrom",
                                             "nimbus roman"};
    for (const char* s : serifNames)
        if (contains(l, s)) return PdfBundledSubstitute::termes;
    // Anything unrecognised falls back to the sans face.
    return PdfBundledSubstitute::heros;
}

// Case-sensitive: "BOLD" or "bold" in a name is not detected.
bool pdfSubstituteIsBold(std::string_view name) {
    return contains(name, "Bold");
}
bool pdfSubstituteIsItalic(std::string_view name) {
    return contains(name, "Italic") || contains(name, "Oblique");
}

QRawFont pdfFallbackFace() {
    // The leading '|' keeps this key from matching a file-name key or an installed-family key.
    const QString key = QStringLiteral("|fallback");
    auto& faces = threadFaces();
    if (auto it = faces.find(key); it != faces.end()) return it->second;
    QRawFont font;
    for (const QString& path :
         {QDir(pdfCanvasFontDirectory()).filePath("DroidSansFallbackFull.ttf"),
          QStringLiteral("/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf"),
          QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc")}) {
        // The candidates are tried in order, and the first that exists and loads wins; if none
        // does, an invalid font is cached and returned.
        if (!QFileInfo::exists(path)) continue;
        font = QRawFont(path, 1000, QFont::PreferNoHinting);
        if (font.isValid()) break;
    }
    faces.emplace(key, font);
    return font;
}

void pdfReleaseCanvasFontCaches() {
    threadFaces().clear();
    threadGlyphPaths().clear();
    // Assigning a fresh value drops both bitmap maps, the byte count and the remembered outlines
    // together.
    threadGlyphBitmaps() = GlyphBitmaps();
}

void pdfSetPreferInstalledFaces(bool prefer) {
    // Faces already cached stay cached, but later lookups use different keys, so the new setting
    // applies from the next call on.
    preferInstalled().store(prefer);
}

void pdfSetCanvasFontDirectory(const QString& directory) {
    std::lock_guard lock(directoryMutex());
    directoryOverride() = directory;
}

// An explicit override wins. Otherwise data/assets/fonts is tried beside the program, then one
// level up (from the current directory when there is no application object); the result is empty
// when neither is a directory.
QString pdfCanvasFontDirectory() {
    {
        std::lock_guard lock(directoryMutex());
        if (!directoryOverride().isEmpty()) return directoryOverride();
    }
    QString app = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    for (const char* relative : {"data/assets/fonts", "../data/assets/fonts"}) {
        QDir dir(app.isEmpty() ? QDir::currentPath() : app);
        QString candidate = dir.filePath(QString::fromLatin1(relative));
        if (QFileInfo(candidate).isDir()) return QDir::cleanPath(candidate);
    }
    return {};
}

QRawFont pdfSubstituteFace(std::string_view fontName, bool serif) {
    // Indexed by the enum's order (heros, termes, cursor, carlito, adventor); the carlito slot is
    // never read, because that branch builds its own name.
    static const std::array<const char*, 5> stems = {"texgyreheros", "texgyretermes",
                                                     "texgyrecursor", "Carlito", "texgyreadventor"};
    QString file;
    const char* installed = nullptr;
    bool bold = pdfSubstituteIsBold(fontName), italic = pdfSubstituteIsItalic(fontName);
    if (contains(fontName, "Symbol") || contains(fontName, "ZapfDingbats") ||
        contains(fontName, "Dingbats")) {
        // Symbol and dingbat names ignore the installed-face preference and always use this
        // bundled file.
        file = "DejaVuSans.ttf";
    } else {
        auto face = pdfBundledSubstituteFor(fontName, serif);
        if (preferInstalled().load()) installed = installedFamilyFor(face);
        if (face == PdfBundledSubstitute::carlito) {
            file = QString("Carlito-%1.ttf")
                       .arg(bold && italic ? "BoldItalic"
                            : bold         ? "Bold"
                            : italic       ? "Italic"
                                           : "Regular");
        } else {
            // Example: "Helvetica-BoldOblique" gives heros with bold and italic, so the file is
            // "texgyreheros-bolditalic.otf".
            file = QString("%1-%2.otf")
                       .arg(stems[static_cast<size_t>(face)])
                       .arg(bold && italic ? "bolditalic"
                            : bold         ? "bold"
                            : italic       ? "italic"
                                           : "regular");
        }
    }
    // Keyed by what was asked, so that switching the preference takes effect.
    QString key = installed ? QString("%1|%2|%3").arg(installed).arg(bold).arg(italic) : file;
    auto& faces = threadFaces();
    auto it = faces.find(key);
    if (it != faces.end()) return it->second;
    // With installed null, installedFace returns an invalid font at once, so only the bundled file
    // is loaded.
    QRawFont font = installedFace(installed, bold, italic);
    if (!font.isValid())
        font =
            QRawFont(QDir(pdfCanvasFontDirectory()).filePath(file), 1000, QFont::PreferNoHinting);
    // The result is stored even when invalid, so a missing asset is not reopened on each call.
    faces.emplace(key, font);
    return font;
}

const QPainterPath& pdfGlyphOutlinePath(const PdfPath& outline) {
    auto& cache = threadGlyphPaths();
    // Looked up by object identity; the stored entry keeps the outline alive, so that identity
    // cannot be reused by a different outline while cached.
    if (const GlyphPath* hit = cache.lookup(outline.identity())) return hit->path;
    GlyphPath entry{outline, pdfToQPainterPath(outline)};
    // put can refuse an entry that is too heavy, and peek confirms what was actually stored before
    // a reference into the cache is returned.
    if (cache.put(outline.identity(), entry))
        if (const GlyphPath* stored = cache.peek(outline.identity())) return stored->path;
    // Too heavy to keep: hand out this use's copy.
    thread_local QPainterPath uncached;
    // This reference is overwritten by the next uncached call on this thread, so callers must use
    // it before then.
    uncached = std::move(entry.path);
    return uncached;
}

namespace {

// The glyph filled as the page would fill it: the same transform, the same fraction of a
// pixel. None when it is too large to keep.
std::optional<PdfGlyphBitmap> fillGlyph(const QPainterPath& path, const QTransform& linear,
                                        int phase, QRgb color) {
    // The phase shifts the glyph by a quarter pixel per step: phase 2 moves it 0.5 px right.
    // `linear` has no translation, so the bounds are relative to the origin's pixel.
    const QTransform toImage = linear * QTransform::fromTranslate(phase / 4.0, 0);
    const QRectF bounds = toImage.map(path).controlPointRect();
    PdfGlyphBitmap bitmap;
    if (!path.isEmpty() && bounds.isValid()) {
        // Rounded outward to whole pixels. Example: x bounds from -0.3 to 10.2 give left -1 and
        // right 11, so the image is 12 pixels wide.
        const int left = int(std::floor(bounds.left())), top = int(std::floor(bounds.top()));
        const int right = int(std::ceil(bounds.right())), bottom = int(std::ceil(bounds.bottom()));
        // Too large: the caller fills the outline instead, and nothing is cached.
        if (right - left > kMaxGlyphBitmapSide || bottom - top > kMaxGlyphBitmapSide)
            return std::nullopt;
        // A glyph with no area comes back as a bitmap with a null image and is still cached, so it
        // is not filled again.
        if (right > left && bottom > top) {
            // Filled on one scratch image per thread and copied out: an image that was painted
            // on keeps its paint engine (tens of KB) for as long as it lives.
            thread_local QImage scratch;
            const QSize size(right - left, bottom - top);
            // The scratch image only grows, to the largest width and height seen on this thread.
            if (scratch.width() < size.width() || scratch.height() < size.height()) {
                scratch = QImage(std::max(scratch.width(), size.width()),
                                 std::max(scratch.height(), size.height()),
                                 QImage::Format_ARGB32_Premultiplied);
                if (scratch.isNull()) return std::nullopt;
            }
            {
                QPainter painter(&scratch);
                // Source mode clears the region to transparent; the scratch still holds the
                // previous glyph's pixels.
                painter.setCompositionMode(QPainter::CompositionMode_Source);
                painter.fillRect(QRect(QPoint(0, 0), size), Qt::transparent);
                painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
                painter.setRenderHint(QPainter::Antialiasing);
                // Mapped first, so that curves are flattened in pixels, not in em units.
                painter.fillPath((toImage * QTransform::fromTranslate(-left, -top)).map(path),
                                 QColor::fromRgba(color));
            }
            // The painter has closed at the end of the block above; copying the region leaves the
            // cached image free of scratch's paint engine.
            bitmap.image = scratch.copy(QRect(QPoint(0, 0), size));
            if (bitmap.image.isNull()) return std::nullopt;
            // The image's top-left corner relative to the glyph origin's whole pixel, used by the
            // caller to place the blit.
            bitmap.offset = QPoint(left, top);
        }
    }
    return bitmap;
}

}  // namespace

// A two-step lookup: the object's address leads to its content hash through the memo, and the hash
// with the transform, phase and colour leads to the entry. The memo holds each outline so that its
// address is not reused while remembered, and it is emptied wholesale at kMaxRememberedOutlines.
const PdfGlyphBitmap* pdfGlyphBitmap(const PdfPath& outline, const QTransform& linear, int phase,
                                     QRgb color) {
    auto& cache = threadGlyphBitmaps();
    auto known = cache.hashes.find(outline.identity());
    if (known == cache.hashes.end()) {
        if (cache.hashes.size() >= kMaxRememberedOutlines) cache.hashes.clear();
        known = cache.hashes.emplace(outline.identity(), std::pair(outline, outlineHash(outline)))
                    .first;
    }
    const GlyphBitmapKey key{known->second.second, linear.m11(), linear.m12(), linear.m21(),
                             linear.m22(),         phase,        color};
    if (auto it = cache.entries.find(key); it != cache.entries.end()) {
        GlyphBitmapEntry& entry = it->second;
        // The same outline object, or one of the same shape (a hash is no proof).
        if (entry.outline.isSameObject(outline)) return &entry.bitmap;
        if (entry.outline.sameSegments(outline)) {
            // Same shape in a newer object: the entry now holds this one, releasing the old one.
            entry.outline = outline;
            return &entry.bitmap;
        }
        // A true hash collision: the old entry is dropped, with its image size taken off the count
        // (never below zero), and the glyph is filled afresh.
        cache.bytes -= std::min(cache.bytes, size_t(entry.bitmap.image.sizeInBytes()));
        cache.entries.erase(it);
    }
    // The outline goes through the per-thread path cache first, so it is converted once.
    auto bitmap = fillGlyph(pdfGlyphOutlinePath(outline), linear, phase, color);
    if (!bitmap) return nullptr;
    const size_t weight = size_t(bitmap->image.sizeInBytes()) + outline.byteSize() + 128;
    // Over budget, both maps are emptied rather than evicted one by one; every pointer handed out
    // earlier, including face glyphs, then dangles.
    if (cache.bytes + weight > kGlyphBitmapCacheBytes) {
        cache.entries.clear();
        cache.faceEntries.clear();
        cache.bytes = 0;
    }
    cache.bytes += weight;
    // The key is always absent at this point (it was missing, or it was erased above), so this
    // always inserts.
    auto [it, inserted] = cache.entries.emplace(key, GlyphBitmapEntry{outline, std::move(*bitmap)});
    (void)inserted;
    return &it->second.bitmap;
}

// Family, style name, weight and style joined with '|'; faces that agree on all four share cached
// glyph images.
QString pdfFaceIdentity(const QRawFont& face) {
    return face.familyName() + u'|' + face.styleName() + u'|' + QString::number(face.weight()) +
           u'|' + QString::number(int(face.style()));
}

const PdfGlyphBitmap* pdfFaceGlyphBitmap(const QRawFont& face, const QString& identity,
                                         quint32 index, const QTransform& linear, int phase,
                                         QRgb color) {
    auto& cache = threadGlyphBitmaps();
    FaceGlyphKey key{identity,     index,        linear.m11(), linear.m12(),
                     linear.m21(), linear.m22(), phase,        color};
    // Unlike outline glyphs there is no content check: the identity and index alone decide a hit.
    if (auto it = cache.faceEntries.find(key); it != cache.faceEntries.end()) return &it->second;
    QPainterPath path = face.pathForGlyph(index);
    // Filled non-zero, like embedded outlines converted by pdfToQPainterPath's default rule.
    path.setFillRule(Qt::WindingFill);
    auto bitmap = fillGlyph(path, linear, phase, color);
    if (!bitmap) return nullptr;
    // No outline is held, so only the image and a fixed 128 bytes are counted.
    const size_t weight = size_t(bitmap->image.sizeInBytes()) + 128;
    if (cache.bytes + weight > kGlyphBitmapCacheBytes) {
        cache.entries.clear();
        cache.faceEntries.clear();
        cache.bytes = 0;
    }
    cache.bytes += weight;
    return &cache.faceEntries.emplace(std::move(key), std::move(*bitmap)).first->second;
}

}  // namespace chalkor
