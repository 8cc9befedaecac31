#pragma once
// Files of Letter pages, the starting point of the editing and viewer tests and benchmarks.

#include <functional>
#include <string>
#include <string_view>

#include "pdf_cos/bytes.h"
#include "pdf_cos/document_builder.h"

namespace chalkor::test_documents {

// `pages` Letter pages; page i draws `contentOf(i)` (no /Contents when it is empty). The first
// page's /Annots is an (empty) indirect array when asked, as some producers write it.
inline Bytes letterPagesWith(int pages, const std::function<std::string(int)>& contentOf,
                             bool indirectFirstAnnots = false, int width = 612, int height = 792) {
    CosDocumentBuilder b;
    auto kids = CosArray::make();
    auto root = CosDictionary::make();
    auto rootRef = b.add(root);
    for (int i = 0; i < pages; ++i) {
        auto page = CosDictionary::make();
        page->set("Type", cosName("Page"));
        page->set("Parent", rootRef);
        page->set("MediaBox",
                  CosArray::make({cosInt(0), cosInt(0), cosInt(width), cosInt(height)}));
        if (i == 0 && indirectFirstAnnots) page->set("Annots", b.add(CosArray::make()));
        if (contentOf) {
            const std::string content = contentOf(i);
            if (!content.empty()) {
                auto d = CosDictionary::make();
                d->set("Length", cosInt(int64_t(content.size())));
                page->set("Contents",
                          b.add(CosStream::make(d, Bytes::copyOf(std::string_view(content)))));
            }
        }
        kids->push(b.add(page));
    }
    root->set("Type", cosName("Pages"));
    root->set("Kids", kids);
    root->set("Count", cosInt(pages));
    auto catalog = CosDictionary::make();
    catalog->set("Type", cosName("Catalog"));
    catalog->set("Pages", rootRef);
    return b.build(b.add(catalog));
}

// `pages` empty pages.
inline Bytes letterPages(int pages, bool indirectFirstAnnots = false) {
    return letterPagesWith(pages, nullptr, indirectFirstAnnots);
}

}  // namespace chalkor::test_documents
