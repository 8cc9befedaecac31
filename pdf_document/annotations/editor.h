#pragma once
// The write context of one edit: the document, its incremental updater, and the record of which
// pages the edit touched.

#include <memory>
#include <optional>
#include <set>

#include "pdf_cos/bytes.h"
#include "pdf_cos/incremental_updater.h"
#include "pdf_document/document.h"

namespace chalkor {

// Which pages an edit touched; a null set means every page.
struct PdfEditImpact {
    std::optional<std::set<int>> visualPages = std::set<int>{};
    std::optional<std::set<int>> contentPages = std::set<int>{};
    std::optional<std::set<int>> annotationPages = std::set<int>{};
    bool pageStructureChanged = false;
    bool orderOnly = false;
    bool destructive = false;

    bool operator==(const PdfEditImpact&) const = default;
    // Repaint everything.
    static PdfEditImpact all() {
        PdfEditImpact i;
        i.visualPages = i.contentPages = i.annotationPages = std::nullopt;
        return i;
    }
};

class PdfEditor {
public:
    explicit PdfEditor(std::shared_ptr<PdfDocument> document);

    const std::shared_ptr<PdfDocument>& document() const { return document_; }
    CosIncrementalUpdater& updater() { return updater_; }
    CosDocument& cos() const { return *document_->cos(); }

    bool hasChanges() const { return updater_.hasChanges(); }
    Bytes save() const { return updater_.save(); }
    Bytes saveTail() const { return updater_.saveTail(); }
    // Empty without changes; all pages when something changed but nothing was recorded.
    PdfEditImpact impact() const;

    void recordAnnotationPage(int page, bool visual = true);
    void recordContentPage(int page);
    void recordStructureChange(bool orderOnly);
    void recordDestructive() { destructive_ = true; }
    // A change of document-level data (outline, page labels) that repaints no page.
    void recordMetadataChange() { recorded_ = true; }
    // A copy of the catalog written with this edit: every change of document-level data in one
    // edit goes into the same copy, so none replaces another's. Throws std::logic_error when the
    // catalog has no object number.
    CosDictPtr changedCatalog();
    // The catalog as this edit sees it: the changed copy once there is one.
    CosDictPtr catalog() const { return catalog_ ? catalog_ : document_->catalog(); }

private:
    std::shared_ptr<PdfDocument> document_;
    CosIncrementalUpdater updater_;
    std::set<int> visual_, content_, annotations_;
    bool recorded_ = false;
    bool structure_ = false;
    bool orderOnly_ = true;
    bool destructive_ = false;
    CosDictPtr catalog_;
};

}  // namespace chalkor
