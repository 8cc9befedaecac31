// Adding one annotation through PdfEditor and writing its incremental update, on a 50-page and a
// 5,000-page file: ink, a free text box, a rectangle and a note. Prints the median of 100 adds
// for each and the ratio of the large file to the small one: the cost of an annotation must not
// grow with the file (the page is found through the page index, the update holds only the new
// objects and the page or /Annots array).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "pdf_document/annotations/annotation_editing.h"
#include "pdf_document/tests/letter_pages.h"

namespace chalkor {
namespace {

using test_documents::letterPages;

using Add = std::function<void(PdfAnnotationEditing&, int page, int round)>;

// Median over 100 rounds of: a fresh editor over the opened document, one add, the update's bytes.
double medianMicros(const Bytes& file, int page, const Add& add) {
    auto document = PdfDocument::open(file);
    document->page(page);  // the page index is built once, as an open viewer has it
    std::vector<double> times;
    size_t sink = 0;
    for (int i = 0; i < 100; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        PdfEditor editor(document);
        PdfAnnotationEditing editing(editor);
        add(editing, page, i);
        sink += editor.saveTail().size();
        const auto t1 = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    if (sink == 0) std::printf("(no bytes written)\n");
    std::nth_element(times.begin(), times.begin() + 50, times.end());
    return times[50];
}

}  // namespace
}  // namespace chalkor

int main() {
    using namespace chalkor;
    PdfAnnotationStyleSpec style;
    style.color = 0x1E88E5;
    style.width = 3;
    const std::vector<std::pair<const char*, Add>> kinds = {
        {"ink (60 points)",
         [&](PdfAnnotationEditing& e, int page, int i) {
             std::vector<PdfPoint> stroke;
             for (int k = 0; k < 60; ++k) stroke.push_back({100.0 + k * 3, 300.0 + (k % 7) + i});
             e.addInk(page, {stroke}, style);
         }},
        {"free text",
         [&](PdfAnnotationEditing& e, int page, int) {
             PdfFreeTextSpec spec;
             spec.text = "A line of board text that wraps in its box";
             e.addFreeText(page, PdfRect(100, 500, 260, 560), spec);
         }},
        {"rectangle", [&](PdfAnnotationEditing& e, int page,
                          int) { e.addSquare(page, PdfRect(100, 100, 200, 180), style); }},
        {"note",
         [&](PdfAnnotationEditing& e, int page, int) {
             e.addNote(page, {50, 700}, "note", PdfMarkSpec{});
         }},
    };
    const Bytes small = letterPages(50), large = letterPages(5000);
    for (const auto& [name, add] : kinds) {
        const double a = medianMicros(small, 25, add);
        const double b = medianMicros(large, 2500, add);
        std::printf(
            "add %-16s 50 pages: median %8.1f us   5,000 pages: median %8.1f us   "
            "ratio 5,000/50 %.2f\n",
            name, a, b, b / a);
    }
    return 0;
}
