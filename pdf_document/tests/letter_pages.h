#pragma once
// A file of empty Letter pages, the starting point of the editing tests and benchmarks.

#include "pdf_cos/bytes.h"
#include "pdf_cos/document_builder.h"

namespace chalkor::test_documents {

// `pages` empty pages; the first page's /Annots is an (empty) indirect array when asked, as some
// producers write it.
inline Bytes letterPages(int pages, bool indirectFirstAnnots = false) {
    CosDocumentBuilder b;
    auto kids = CosArray::make();
    auto root = CosDictionary::make();
    auto rootRef = b.add(root);
    for (int i = 0; i < pages; ++i) {
        auto page = CosDictionary::make();
        page->set("Type", cosName("Page"));
        page->set("Parent", rootRef);
        page->set("MediaBox", CosArray::make({cosInt(0), cosInt(0), cosInt(612), cosInt(792)}));
        if (i == 0 && indirectFirstAnnots) page->set("Annots", b.add(CosArray::make()));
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

}  // namespace chalkor::test_documents
