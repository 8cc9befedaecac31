#pragma once
// Text runs built by hand for the text extraction tests: glyph by glyph, with character
// offsets, at a position and size in user space.

#include <memory>
#include <string>
#include <vector>

#include "pdf_graphics/text/unicode_text.h"
#include "pdf_graphics/text_run.h"

namespace chalkor::testing {

struct RunSpec {
    std::u16string text;
    double x = 0;
    double y = 0;
    double size = 10;
    // Advance of every glyph in em units.
    double glyphAdvance = 0.5;
    bool glyphs = true;
    bool offsets = true;
};

// One glyph per code point, each glyphAdvance wide, placed left to right.
inline PdfTextRunPtr makeRun(const RunSpec& spec) {
    auto run = std::make_shared<PdfTextRun>();
    run->text = spec.text;
    run->matrix = PdfMatrix(spec.size, 0, 0, spec.size, spec.x, spec.y);
    run->fontSize = spec.size;
    std::vector<PdfGlyphPlacement> placements;
    std::vector<double> offsets;
    double x = 0;
    size_t n = 0;
    for (size_t i = 0; i < spec.text.size(); i += n) {
        text::codePointAt(spec.text, i, &n);
        PdfGlyphPlacement g;
        g.x = x;
        g.text = spec.text.substr(i, n);
        placements.push_back(g);
        for (size_t k = 0; k < n; ++k) offsets.push_back(x);
        x += spec.glyphAdvance;
    }
    offsets.push_back(x);
    run->advance = x;
    if (spec.glyphs) run->glyphs = std::move(placements);
    if (spec.offsets) run->charOffsets = std::move(offsets);
    return run;
}

inline PdfTextRunPtr makeRun(const std::u16string& text, double x, double y, double size = 10) {
    return makeRun(RunSpec{text, x, y, size});
}

// The x where a run of this text drawn at x0 ends.
inline double endOf(const std::u16string& text, double x0, double size = 10, double advance = 0.5) {
    return x0 + double(text.size()) * advance * size;
}

}  // namespace chalkor::testing
