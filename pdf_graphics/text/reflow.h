#pragma once
// Reflow: the page text rearranged for a reading view, as paragraphs in reading order (columns
// detected, spanning titles first) with the page's images between them.

#include <string>
#include <variant>
#include <vector>

#include "pdf_graphics/geometry.h"
#include "pdf_graphics/image_request.h"
#include "pdf_graphics/text/page_text.h"

namespace chalkor {

struct PdfReflowBlock {
    // The paragraph.
    std::u16string text;
    PdfRect bounds;
    // Median of its lines' sizes.
    double fontSize = 0;
    bool isListItem = false;
};

struct PdfReflowImage {
    PdfImageRequestPtr request;
    PdfRect bounds;
};

using PdfReflowItem = std::variant<PdfReflowBlock, PdfReflowImage>;

struct PdfReflowPage {
    int pageIndex = 0;
    // In reading order.
    std::vector<PdfReflowItem> items;
};

// One visual line of the page; an intermediate of reflow, exposed for tests.
struct PdfReflowLine {
    std::u16string text;
    PdfRect bounds;
    // Median of its pieces' sizes.
    double fontSize = 0;
};

class PdfTextReflower {
public:
    // Pages with more than limits::kMaxReflowPieces non-blank runs are reflowed as their
    // drawn lines, one block each, in drawing order.
    static PdfReflowPage reflow(const PdfPageText& pageText,
                                const std::vector<PdfImageRequestPtr>& images);
    // Whether a line starts like a list item ("•", "-", "1.", "(a)", "iv)" then a word).
    static bool isListMarker(const std::u16string& line);
};

}  // namespace chalkor
