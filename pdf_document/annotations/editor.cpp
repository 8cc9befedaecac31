/*
 * Wraps one document with an incremental updater and collects, through the record calls, which
 * pages an edit touched. impact() turns that record into a PdfEditImpact. changedCatalog lazily
 * replaces the catalog object with a single copy that later calls share.
 */
#include "pdf_document/annotations/editor.h"

#include <stdexcept>

namespace chalkor {

PdfEditor::PdfEditor(std::shared_ptr<PdfDocument> document)
    : document_(std::move(document)), updater_(document_->cos()) {}

PdfEditImpact PdfEditor::impact() const {
    if (!hasChanges()) return {};
    // Changes made without any record call are reported as touching every page.
    if (!recorded_) return PdfEditImpact::all();
    PdfEditImpact i;
    i.visualPages = visual_;
    i.contentPages = content_;
    i.annotationPages = annotations_;
    i.pageStructureChanged = structure_;
    // orderOnly_ starts true and is ANDed with each structure record, so one change that is not
    // order-only makes it false for the rest of the edit.
    i.orderOnly = structure_ && orderOnly_;
    i.destructive = destructive_;
    return i;
}

CosDictPtr PdfEditor::changedCatalog() {
    if (catalog_) return catalog_;
    auto catalog = document_->catalog();
    auto id = document_->cos()->referenceTo(catalog);
    if (!id) throw std::logic_error("the catalog has no object reference");
    auto copy = CosDictionary::make();
    // Copies entry by entry so the replacement keeps every key of the current catalog.
    for (const auto& [key, value] : *catalog) copy->set(key, value);
    updater_.replaceObject(id->number, copy);
    catalog_ = copy;
    return copy;
}

void PdfEditor::recordAnnotationPage(int page, bool visual) {
    recorded_ = true;
    annotations_.insert(page);
    if (visual) visual_.insert(page);
}

void PdfEditor::recordContentPage(int page) {
    recorded_ = true;
    content_.insert(page);
    visual_.insert(page);
}

void PdfEditor::recordStructureChange(bool orderOnly) {
    recorded_ = true;
    structure_ = true;
    orderOnly_ = orderOnly_ && orderOnly;
}

}  // namespace chalkor
