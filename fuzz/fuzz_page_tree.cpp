// Hostile page trees: cycles, duplicate kids, lying counts, broken boxes. Every lookup either
// answers or throws the documented errors; page(i) must agree with pages()[i].
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "pdf_document/document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace chalkor;
    std::shared_ptr<PdfDocument> doc;
    try {
        doc = PdfDocument::open(Bytes::copyOf(std::span<const uint8_t>(data, size)));
    } catch (const CosException&) {
        return 0;
    }
    try {
        auto lookups = PdfDocument::fromCos(doc->cos());
        int count = doc->pageCount();
        const auto& pages = doc->pages();
        for (int i = count - 1; i >= 0 && i >= count - 8; --i) {
            auto page = lookups->page(i);
            if (page->dictionary() != pages[static_cast<size_t>(i)]->dictionary()) std::abort();
            page->mediaBox();
            page->cropBox();
            page->rotation();
            page->resources();
            page->annotationDictionaries();
            page->contentBytes();
        }
        try {
            lookups->page(count);
            std::abort();  // past the end must throw
        } catch (const std::out_of_range&) {
        }
    } catch (const CosException&) {
    }
    return 0;
}
