#pragma once
// Page text assembly, search, quads, positions and reflow on runs built from arbitrary data:
// each record is a unit count, that many UTF-16 units (lone surrogates, bidi controls and
// right-to-left letters included), a position and flags; what remains is the query. Nothing
// may throw except PdfTextSearchError, and every extracted run must stand in the page text.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdf_graphics/text/page_text.h"
#include "pdf_graphics/text/reflow.h"

namespace chalkor::fuzz {

inline int pageTextOneInput(const uint8_t* data, size_t size) {
    size_t i = 0;
    std::vector<PdfTextRunPtr> runs;
    while (i + 4 <= size && runs.size() < 64) {
        size_t units = data[i] % 16;
        uint8_t flags = data[i + 1];
        double x = data[i + 2], y = data[i + 3];
        i += 4;
        if (flags & 0x80) break;
        auto run = std::make_shared<PdfTextRun>();
        for (size_t k = 0; k < units && i + 1 < size; ++k, i += 2)
            run->text.push_back(char16_t(data[i] | (data[i + 1] << 8)));
        double scale = (flags & 1) ? 0 : 1 + (flags >> 4);
        run->matrix = PdfMatrix(scale, (flags & 2) ? 0.5 : 0, 0, scale, x, y);
        run->advance = (flags & 4) ? 0 : 0.5 * double(run->text.size());
        if (flags & 8) {
            std::vector<PdfGlyphPlacement> glyphs;
            std::vector<double> offsets;
            for (size_t k = 0; k < run->text.size(); ++k) {
                PdfGlyphPlacement g;
                g.x = 0.5 * double(k);
                g.text = run->text.substr(k, 1);
                glyphs.push_back(g);
                offsets.push_back(g.x);
            }
            offsets.push_back(run->advance);
            run->glyphs = std::move(glyphs);
            run->charOffsets = std::move(offsets);
        }
        runs.push_back(std::move(run));
    }
    std::u16string query;
    for (; i + 1 < size; i += 2) query.push_back(char16_t(data[i] | (data[i + 1] << 8)));

    PdfPageText page = PdfPageText::fromRuns(0, runs);
    for (const auto& run : page.runs())
        if (run.start + run.text.size() > page.text().size() ||
            page.text().compare(run.start, run.text.size(), run.text) != 0)
            __builtin_trap();
    for (bool regex : {false, true}) {
        try {
            for (const auto& m : page.findAll(query, (size & 1) != 0, regex, (size & 2) != 0))
                if (m.end <= m.start || m.end > page.text().size()) __builtin_trap();
        } catch (const PdfTextSearchError&) {
        }
    }
    page.quadsFor(0, page.text().size());
    page.positionNear(double(size % 300), double(size % 200));
    page.textIn(PdfRect(0, 0, 128, 128));
    pdfBidiIsolateForCopy(page.text());
    PdfTextReflower::reflow(page, {});
    return 0;
}

}  // namespace chalkor::fuzz
