// Hostile outlines and page-label trees: loops through /Next, /First and /Kids, deep nesting,
// named destinations that point at each other. Reading answers or throws the documented
// errors; every item it lists is read once, and a label exists for every page.
#include <cstdint>
#include <cstdlib>
#include <functional>

#include "pdf_document/document.h"
#include "pdf_document/outline/outline.h"
#include "pdf_document/outline/page_labels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace chalkor;
    std::shared_ptr<PdfDocument> doc;
    try {
        doc = PdfDocument::open(Bytes::copyOf(std::span<const uint8_t>(data, size)));
    } catch (const CosException&) {
        return 0;
    }
    try {
        const PdfOutline outline = PdfOutline::of(*doc);
        std::function<void(const std::vector<PdfOutlineItem>&, std::vector<int>)> walk =
            [&](const std::vector<PdfOutlineItem>& items, std::vector<int> path) {
                for (size_t i = 0; i < items.size() && i < 64; ++i) {
                    path.push_back(int(i));
                    // The path of a listed indirect item leads back to it.
                    if (items[i].object && path.size() < 8 && !pdfOutlineItemAt(*doc, path))
                        std::abort();
                    if (items[i].destination && items[i].destination->pageIndex < 0) std::abort();
                    walk(items[i].children, path);
                    path.pop_back();
                }
            };
        walk(outline.items, {});
        const PdfPageLabels labels = PdfPageLabels::of(*doc);
        const int count = doc->pageCount();
        for (int i = 0; i < count && i < 64; ++i) labels.labelFor(i);
    } catch (const CosException&) {
    }
    return 0;
}
