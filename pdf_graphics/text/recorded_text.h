#pragma once
// A text-only capture of a recorded command list: what a render worker keeps so that it can
// answer text requests without interpreting the page again. Runs are compacted (outlines and
// paints dropped), one per source run; tiled cells keep their offsets and are expanded only
// while iterating. Immutable once built.

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "pdf_graphics/render_command.h"
#include "pdf_graphics/text/page_text.h"

namespace chalkor {

class PdfRecordedText {
public:
    struct Sequence;

    PdfRecordedText() = default;

    // Throws std::invalid_argument("Recorded text contains a cyclic tiled cell") when a tiled
    // cell's list contains itself. Lists nested deeper than limits::kMaxRenderCommandNesting
    // are not entered.
    static PdfRecordedText capture(const PdfCommandList& commands);

    // Visits the runs in drawing order, each cell's runs once per offset (moved by it); stops
    // when visit returns false.
    void forEachRun(const std::function<bool(const PdfTextRunPtr&)>& visit) const;
    // Estimated bytes retained, for the caller's cache budget.
    size_t sizeEstimate() const { return sizeEstimate_; }

    // The page text assembled from the runs as extraction does from interpreted ones; runs
    // past limits::kMaxTextRunsPerPage are dropped with a problem.
    PdfPageText pageText(int pageIndex) const;

private:
    std::shared_ptr<const Sequence> root_;
    size_t sizeEstimate_ = 32;
};

}  // namespace chalkor
