#pragma once
// One text-showing operation as handed to devices, text extraction and the text layers.
// Shared and immutable once built: hold it as PdfTextRunPtr.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_graphics/color.h"
#include "pdf_graphics/geometry.h"
#include "pdf_graphics/gradient.h"
#include "pdf_graphics/path.h"

namespace chalkor {

struct PdfGlyphPlacement {
    // Glyph origin in em units relative to the run origin, before the run matrix.
    double x = 0;
    double y = 0;
    // Outline in em units, y up; none for a glyph without outline.
    std::optional<PdfPath> outline;
    // The glyph's Unicode text (UTF-16, like the run's text).
    std::u16string text;
    // The glyph's own advance in em units (horizontal: its width; vertical: its displacement),
    // before character and word spacing.
    double advance = 0;
};

struct PdfTextRun {
    // The run's Unicode text, UTF-16 so that charOffsets index it directly.
    std::u16string text;
    // Em space -> user space ([Th*Tfs 0 0 Tfs 0 rise] x text matrix x CTM).
    PdfMatrix matrix;
    PdfColor color;
    // Set when the fill is a shading pattern.
    PdfGradientPtr gradient;
    // Whether glyph interiors are painted.
    bool filled = true;
    // Colour for outlining substituted text, else none.
    std::optional<PdfColor> strokeColor;
    // Line width in user space.
    double strokeWidth = 0;
    double alpha = 1.0;
    double strokeAlpha = 1.0;
    // Render modes 3 and 7, and runs already painted by a pattern fill.
    bool invisible = false;
    // Total advance in em units.
    double advance = 0;
    // Advance up to the end of the last non-blank character, only when it differs.
    std::optional<double> trimmedAdvance;
    // Advance before the first non-blank character, em units.
    double leadingBlank = 0;
    // Tc/Tfs and Tw/Tfs (em units).
    double charSpacing = 0;
    double wordSpacing = 0;
    // The font's base name.
    std::string fontName;
    // The font descriptor says serif (for substitution).
    bool serif = false;
    // Tfs.
    double fontSize = 0;
    // None when the font has no outlines.
    std::optional<std::vector<PdfGlyphPlacement>> glyphs;
    // Em offset of each UTF-16 unit of text plus a final end offset, or none.
    std::optional<std::vector<double>> charOffsets;
    // Marked-content identifier, or none.
    std::optional<int64_t> mcid;
};

using PdfTextRunPtr = std::shared_ptr<const PdfTextRun>;

// The one conversion from the fonts' UTF-8 to the runs' UTF-16. Offsets index UTF-16 units, so
// every damaged piece maps to exactly one U+FFFD: a lone surrogate (encoded or not), an invalid
// or truncated sequence (per byte that cannot start one), an overlong form.
void pdfAppendUtf16(std::string_view utf8, std::u16string& out);
std::u16string pdfUtf16FromUtf8(std::string_view utf8);

}  // namespace chalkor
