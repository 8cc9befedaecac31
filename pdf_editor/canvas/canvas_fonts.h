#pragma once
// Faces for text the canvas draws: outlines of embedded glyphs (cached per outline), and the
// bundled substitutes for fonts that are not embedded, loaded from the application's font
// assets (TeX Gyre, Carlito, DejaVu; copied into data/assets/fonts by the build).

#include <QImage>
#include <QPainterPath>
#include <QRawFont>
#include <QString>
#include <string>
#include <string_view>

#include "pdf_graphics/path.h"

namespace chalkor {

enum class PdfBundledSubstitute { heros, termes, cursor, carlito, adventor };

// The substitute face for a font name: adventor for Century Gothic and Avant Garde, carlito for
// Calibri, cursor for Courier and monospaced names, heros for sans names, termes for serif
// names (or the serif flag), heros otherwise.
PdfBundledSubstitute pdfBundledSubstituteFor(std::string_view name, bool serif = false);
bool pdfSubstituteIsBold(std::string_view name);
bool pdfSubstituteIsItalic(std::string_view name);

// Whether the standard substitutes come from the installed URW faces (Nimbus Sans, Nimbus Roman,
// Nimbus Mono PS, URW Gothic) when the system has them, as other readers here do; the bundled
// TeX Gyre faces serve otherwise. On by default; off gives the same pages on every machine.
void pdfSetPreferInstalledFaces(bool prefer);

// Where the font assets are looked for: set explicitly, else data/assets/fonts beside or above
// the running program.
void pdfSetCanvasFontDirectory(const QString& directory);
QString pdfCanvasFontDirectory();

// The face at pixel size 1000 (one em = 1000 units, y down), for the calling thread; invalid
// when neither an installed face nor the asset is there. Names with "Symbol" or "ZapfDingbats" fall
// back to DejaVu Sans.
QRawFont pdfSubstituteFace(std::string_view fontName, bool serif);

// The face for characters the substitute lacks (CJK text of fonts that are not embedded): Droid
// Sans Fallback from the font assets, else the distribution's Droid Sans Fallback or Noto Sans
// CJK; invalid when none is there. Pixel size 1000, for the calling thread.
QRawFont pdfFallbackFace();

// Drops the calling thread's faces and glyph paths. A thread that outlives the application
// object (a pool thread) calls it when its work is done: faces must not be released after the
// font database is gone.
void pdfReleaseCanvasFontCaches();

// The outline in em units as a Qt path (non-zero), cached per outline for the calling thread.
const QPainterPath& pdfGlyphOutlinePath(const PdfPath& outline);

// A glyph filled once at one device size and rotation (`linear`: em units to device pixels, no
// translation), one quarter-pixel phase (0..3, horizontal) and one premultiplied-by-nothing
// colour, to be blitted wherever it shows again: `offset` is where the image's top left corner
// lies from the whole device pixel of the glyph's origin. Cached per thread within a byte
// budget; null for a glyph too large to keep (the caller fills its outline instead). The
// pointer is valid until the next call.
struct PdfGlyphBitmap {
    QImage image;  // ARGB32 premultiplied; null for a glyph that covers no pixel
    QPoint offset;
};
const PdfGlyphBitmap* pdfGlyphBitmap(const PdfPath& outline, const QTransform& linear, int phase,
                                     QRgb color);
// The same for a glyph of a substitute face (linear maps the face's units, 1000 an em, y up),
// keyed by the face's identity (pdfFaceIdentity, computed once per run).
QString pdfFaceIdentity(const QRawFont& face);
const PdfGlyphBitmap* pdfFaceGlyphBitmap(const QRawFont& face, const QString& identity,
                                         quint32 index, const QTransform& linear, int phase,
                                         QRgb color);

}  // namespace chalkor
