#pragma once
// The text of one page: one UTF-16 string in drawing order, and extracted runs that tie every
// range of it back to page geometry. Search, selection, copy and reflow read it. Immutable once
// built, so it can be shared between threads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pdf_graphics/geometry.h"
#include "pdf_graphics/text_run.h"

namespace chalkor {

// One piece of the page text.
struct PdfExtractedRun {
    // Exactly as it stands in the page text.
    std::u16string text;
    // UTF-16 offset of text in the page text.
    size_t start = 0;
    std::optional<int64_t> mcid;
    // Em space -> user space, moved along the baseline so that the piece starts at x = 0.
    PdfMatrix matrix;
    // Advance in em units.
    double width = 0;
    // The em box [0, width] x [descent, ascent] under matrix.
    PdfRect bounds;
    double descent = -0.25;
    // 1.0 when the piece's line holds CJK characters.
    double ascent = 0.75;
    // Em offset of every UTF-16 unit of text plus a final end offset, or none.
    std::optional<std::vector<double>> charOffsets;
    bool rightToLeft = false;
};

struct PdfTextQuad {
    // (x0, descent), (x1, descent), (x1, ascent), (x0, ascent), each under the run matrix.
    std::array<PdfPoint, 4> points{};
    bool rightToLeft = false;
    PdfRect bounds() const;
};

struct PdfTextMatch {
    int pageIndex = 0;
    // UTF-16 offsets into the page text, end exclusive.
    size_t start = 0;
    size_t end = 0;
    std::vector<PdfRect> rects;
    std::vector<PdfTextQuad> quads;
};

// A search that could not finish: a regular expression that ran out of its time or stack
// limit. A pattern that does not compile is not an error; it finds nothing.
class PdfTextSearchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PdfPageText {
public:
    PdfPageText() = default;
    PdfPageText(int pageIndex, std::u16string text, std::vector<PdfExtractedRun> runs,
                std::vector<std::string> problems = {});

    // Assembles the page text from runs in drawing order: separators from geometry,
    // right-to-left lines in logical order. Runs past limits::kMaxTextRunsPerPage are dropped
    // with a problem.
    static PdfPageText fromRuns(int pageIndex, const std::vector<PdfTextRunPtr>& runs,
                                std::vector<std::string> problems = {});

    int pageIndex() const { return pageIndex_; }
    const std::u16string& text() const { return text_; }
    const std::vector<PdfExtractedRun>& runs() const { return runs_; }
    // Why the text may be incomplete (runs dropped at a cap), for the caller's diagnostics.
    const std::vector<std::string>& problems() const { return problems_; }

    // Non-overlapping matches in text order. An empty query or a regular expression that does
    // not compile finds nothing; a regular expression that runs out of its limits throws
    // PdfTextSearchError.
    std::vector<PdfTextMatch> findAll(const std::u16string& query, bool caseSensitive, bool regex,
                                      bool wholeWord) const;
    // Quads covering the UTF-16 range [start, end).
    std::vector<PdfTextQuad> quadsFor(size_t start, size_t end) const;
    // The text of the runs whose box centre lies inside rect.
    std::u16string textIn(const PdfRect& rect) const;
    // The page-text offset nearest to a user-space point, or -1 without text.
    int64_t positionNear(double x, double y) const;

private:
    PdfTextMatch matchAt(size_t start, size_t end) const;

    int pageIndex_ = 0;
    std::u16string text_;
    std::vector<PdfExtractedRun> runs_;
    std::vector<std::string> problems_;
};

// The text to put on the clipboard: each paragraph holding right-to-left text is wrapped in
// bidi isolates, so that it keeps its direction wherever it is pasted.
std::u16string pdfBidiIsolateForCopy(const std::u16string& text);

}  // namespace chalkor
