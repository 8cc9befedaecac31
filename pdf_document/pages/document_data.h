#pragma once
// The document-level data that imported pages depend on, merged into the target after the
// pages are copied: named destinations that point to imported pages, and optional content
// groups (layers) with their default states.

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pdf_cos/object_copy.h"
#include "pdf_document/annotations/editor.h"

namespace chalkor {

class PdfDocumentDataMerger {
public:
    // importedPages: the source's object ids of the pages being imported. copier is the one the
    // pages were copied with, so shared objects keep one copy.
    PdfDocumentDataMerger(PdfEditor& editor, PdfDocument& source, CosObjectCopier& copier,
                          std::set<CosObjectId> importedPages)
        : editor_(editor),
          source_(source),
          copier_(copier),
          importedPages_(std::move(importedPages)) {}

    // Adds every source named destination whose page is imported; a name the target already
    // uses gets "_2", "_3", ... Returns those renamings (source name -> name written).
    std::map<std::string, std::string> mergeNamedDestinations();
    // Links of a copied page that name a renamed destination (/Dest, or /D of a GoTo action)
    // are pointed at the new name, so they keep leading to the imported page.
    void renameLinks(const CosDictPtr& page, const std::map<std::string, std::string>& renamed);
    // The target's /OCProperties gets the union of both documents' groups, each keeping the
    // default state it had in its own document.
    void mergeOptionalContent();
    // The source's top-level outline items (with their subtrees) appended after the target's.
    void mergeOutline();
    // The source's /OutputIntents, when the target has none (used for a target that had no
    // pages before the import).
    void copyOutputIntents();

    // The entries of a name tree, depth first; stops at
    // the caps of pdf_document/limits.h.
    static std::vector<std::pair<std::string, CosPtr>> readNameTree(CosDocument& cos,
                                                                    const CosPtr& root);

private:
    PdfEditor& editor_;
    PdfDocument& source_;
    CosObjectCopier& copier_;
    std::set<CosObjectId> importedPages_;
};

}  // namespace chalkor
