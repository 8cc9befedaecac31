#include "pdf_editor/canvas/canvas_fonts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <mutex>
#include <unordered_map>

#include "pdf_editor/budgeted_cache.h"
#include "pdf_editor/canvas/canvas_device.h"

namespace chalkor {

namespace {

// Converted glyph outlines kept per thread: enough for the glyphs of many fonts.
constexpr size_t kGlyphPathCacheEntries = 65536;
constexpr size_t kGlyphPathCacheBytes = size_t(32) << 20;

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}
bool contains(std::string_view s, std::string_view part) {
    return s.find(part) != s.npos;
}

std::mutex& directoryMutex() {
    static std::mutex m;
    return m;
}
QString& directoryOverride() {
    static QString dir;
    return dir;
}

std::atomic<bool>& preferInstalled() {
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
            return nullptr;
    }
    return nullptr;
}

// The installed face, or an invalid font when the family is absent or the font database hands
// back another family or style (it substitutes silently).
QRawFont installedFace(const char* family, bool bold, bool italic) {
    if (!family || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return {};
    if (!QFontDatabase::hasFamily(QString::fromLatin1(family))) return {};
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(1000);
    font.setBold(bold);
    font.setItalic(italic);
    font.setStyleStrategy(QFont::NoFontMerging);
    font.setHintingPreference(QFont::PreferNoHinting);
    QRawFont raw = QRawFont::fromFont(font);
    // Families installed by more than one foundry are named "Family [foundry]".
    QString name = QString::fromLatin1(family);
    if (!raw.isValid() || (raw.familyName() != name && !raw.familyName().startsWith(name + " [")))
        return {};
    if ((raw.weight() >= QFont::DemiBold) != bold) return {};
    if ((raw.style() != QFont::StyleNormal) != italic) return {};
    return raw;
}

struct GlyphPath {
    PdfPath keep;  // holds the outline alive, so its identity is not reused while cached
    QPainterPath path;
};

std::unordered_map<QString, QRawFont>& threadFaces() {
    thread_local std::unordered_map<QString, QRawFont> faces;
    return faces;
}

PdfBudgetedCache<const void*, GlyphPath>& threadGlyphPaths() {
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
    return PdfBundledSubstitute::heros;
}

bool pdfSubstituteIsBold(std::string_view name) {
    return contains(name, "Bold");
}
bool pdfSubstituteIsItalic(std::string_view name) {
    return contains(name, "Italic") || contains(name, "Oblique");
}

void pdfReleaseCanvasFontCaches() {
    threadFaces().clear();
    threadGlyphPaths().clear();
}

void pdfSetPreferInstalledFaces(bool prefer) {
    preferInstalled().store(prefer);
}

void pdfSetCanvasFontDirectory(const QString& directory) {
    std::lock_guard lock(directoryMutex());
    directoryOverride() = directory;
}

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
    static const std::array<const char*, 5> stems = {"texgyreheros", "texgyretermes",
                                                     "texgyrecursor", "Carlito", "texgyreadventor"};
    QString file;
    const char* installed = nullptr;
    bool bold = pdfSubstituteIsBold(fontName), italic = pdfSubstituteIsItalic(fontName);
    if (contains(fontName, "Symbol") || contains(fontName, "ZapfDingbats") ||
        contains(fontName, "Dingbats")) {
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
    QRawFont font = installedFace(installed, bold, italic);
    if (!font.isValid())
        font =
            QRawFont(QDir(pdfCanvasFontDirectory()).filePath(file), 1000, QFont::PreferNoHinting);
    faces.emplace(key, font);
    return font;
}

const QPainterPath& pdfGlyphOutlinePath(const PdfPath& outline) {
    auto& cache = threadGlyphPaths();
    if (const GlyphPath* hit = cache.lookup(outline.identity())) return hit->path;
    GlyphPath entry{outline, pdfToQPainterPath(outline)};
    if (cache.put(outline.identity(), entry))
        if (const GlyphPath* stored = cache.peek(outline.identity())) return stored->path;
    // Too heavy to keep: hand out this use's copy.
    thread_local QPainterPath uncached;
    uncached = std::move(entry.path);
    return uncached;
}

}  // namespace chalkor
