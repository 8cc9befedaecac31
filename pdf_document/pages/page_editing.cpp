/*
 * Edits the page list of the document held by a PdfEditor: blank pages, removal, reordering,
 * moving, rotation, imports from another document, duplicates of its own pages, and extraction to
 * a new file. Structural edits take one path. materialise turns the current pages into Leaf
 * records, writing inherited attributes onto each page. The caller edits that list, and rebuild
 * writes one flat /Pages root whose /Kids are the leaves in order. Imports go through
 * PdfPageImporter, which copies page dictionaries with a CosObjectCopier that leaves other pages,
 * the page tree and the catalog behind, then merges document-level data. New objects are added
 * through the editor's updater, and existing objects that change are marked changed.
 */
#include "pdf_document/pages/page_editing.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>

#include "pdf_cos/document_builder.h"
#include "pdf_cos/errors.h"
#include "pdf_cos/object_copy.h"
#include "pdf_document/pages/document_data.h"

namespace chalkor {

namespace {

// Throws invalid_argument with the argument's name in front of the message.
void require(bool ok, const std::string& argument, const std::string& message) {
    if (!ok) throw std::invalid_argument(argument + ": " + message);
}

// Valid indices run from 0 to count - 1.
void requireIndex(int index, int count, const std::string& argument) {
    if (index < 0 || index >= count)
        throw std::out_of_range(argument + ": page index " + std::to_string(index) +
                                " out of range (document has " + std::to_string(count) + " pages)");
}

// A position may equal count, which means after the last page.
void requirePosition(int at, int count) {
    if (at < 0 || at > count)
        throw std::out_of_range("at: position " + std::to_string(at) + " outside 0.." +
                                std::to_string(count));
}

CosPtr num(double v) {
    // Whole values below 1e9 in magnitude are written as integers, and the bound keeps the int64
    // conversion in range. Example: 612.0 becomes 612 while 612.5 stays real.
    if (std::fabs(v) < 1e9 && v == std::floor(v)) return cosInt(int64_t(v));
    return cosReal(v);
}

CosArrayPtr boxArray(const PdfRect& r) {
    return CosArray::make({num(r.left()), num(r.bottom()), num(r.right()), num(r.top())});
}

std::string formatPoints(double v) {
    // to_string writes six decimals, so trailing zeros and a bare point are cut. Example:
    // "595.000000" becomes "595", "0.500000" becomes "0.5".
    std::string s = std::to_string(v);
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    return s;
}

int normalisedRotation(int64_t degrees) {
    // C++ % keeps the sign of the left operand, so 360 is added before a second %. Example: -90
    // gives 270, 450 gives 90.
    return int(((degrees % 360) + 360) % 360);
}

}  // namespace

// One import from a source document into the editor's document.
class PdfPageImporter {
public:
    // copier_ is declared after source_, so source_ is already set when the copier's initialiser
    // reads it.
    PdfPageImporter(PdfEditor& editor, std::shared_ptr<PdfDocument> source,
                    const PdfPageImportOptions& options, bool sameFile)
        : editor_(editor),
          source_(std::move(source)),
          options_(options),
          sameFile_(sameFile),
          copier_(source_->cos(), editor.updater(), copyOptions(source_.get())) {}

    std::vector<PdfPageOperations::Leaf> importPages(const std::vector<int>& indices) {
        CosDocument& sourceCos = *source_->cos();
        std::vector<PdfPagePtr> pages;
        std::vector<PdfPageOperations::Leaf> leaves;
        std::set<int> imported(indices.begin(), indices.end());
        std::set<CosObjectId> importedIds;
        for (int index : indices) {
            auto page = source_->page(index);
            // Each new page is added as an empty object first, so its reference exists before any
            // data is copied.
            auto dictionary = CosDictionary::make();
            auto reference = editor_.updater().addObject(dictionary);
            // Anything in the copied data that points to an imported page points to its copy.
            if (auto id = sourceCos.referenceTo(page->dictionary())) {
                // Every imported page is remembered before fillPage runs, so a link on one page to
                // another imported page, even one copied later in this loop, reaches the copy.
                copier_.remember(*id, reference);
                importedIds.insert(*id);
            }
            pages.push_back(page);
            leaves.push_back({dictionary, reference, false, true});
        }
        if (sameFile_) {
            // Within one file the other pages are still there: links keep their targets.
            const auto& all = source_->pages();
            // In the same file, each page that is not imported is mapped to its own id, so links
            // to it keep their target instead of being left behind.
            for (int i = 0; i < int(all.size()); ++i) {
                if (imported.count(i)) continue;
                if (auto id = sourceCos.referenceTo(all[i]->dictionary()))
                    copier_.remember(*id, std::make_shared<CosReference>(*id));
            }
        }
        // Filling waits until every mapping above is in place.
        for (size_t i = 0; i < pages.size(); ++i) fillPage(*pages[i], *leaves[i].dictionary);
        // Document-level data is merged only from another file; within one file it is already
        // there.
        if (options_.documentData && !sameFile_) {
            PdfDocumentDataMerger merger(editor_, *source_, copier_, importedIds);
            auto renamed = merger.mergeNamedDestinations();
            for (const auto& leaf : leaves) merger.renameLinks(leaf.dictionary, renamed);
            merger.mergeOptionalContent();
            merger.mergeOutline();
            // The new leaves are not in the page tree yet, so this count is the target's before
            // the import.
            if (editor_.document()->pageCount() == 0) merger.copyOutputIntents();
        }
        return leaves;
    }

private:
    // Pages that are not imported, the page tree and the catalog stay behind.
    static CosCopyOptions copyOptions(PdfDocument* source) {
        return pdfCopyLeavingPagesBehind(source);
    }

    void fillPage(PdfPage& page, CosDictionary& out) {
        // /Parent is set by rebuild, and /Annots is dropped when annotations are not wanted.
        for (const auto& [key, value] : *page.dictionary()) {
            if (key == "Parent") continue;
            if (key == "Annots" && !options_.annotations) continue;
            out.set(key, copier_.copy(value));
        }
        out.set("Type", cosName("Page"));
        // Whatever was copied is checked; when it is not a dictionary, the inherited resources (or
        // an empty dictionary) are used, because the source's page tree is not copied.
        if (!cosCast<CosDictionary>(editor_.cos().resolve(out.get("Resources")))) {
            const auto& inherited = page.inherited().resources;
            out.set("Resources", inherited ? copier_.copy(inherited) : CosDictionary::make());
        }
        if (!out.get("MediaBox")) out.set("MediaBox", boxArray(page.mediaBox()));
        // A crop box equal to the media box needs no entry, and a rotation of 0 needs none either.
        if (!out.get("CropBox") && !(page.cropBox() == page.mediaBox()))
            out.set("CropBox", boxArray(page.cropBox()));
        if (!out.get("Rotate") && page.rotation() != 0) out.set("Rotate", cosInt(page.rotation()));
    }

    PdfEditor& editor_;
    std::shared_ptr<PdfDocument> source_;
    PdfPageImportOptions options_;
    bool sameFile_;
    CosObjectCopier copier_;
};

std::vector<PdfPageOperations::Leaf> PdfPageOperations::materialise() {
    CosDocument& cos = editor_.cos();
    // Throws when the catalog has no /Pages dictionary.
    auto root = cosCast<CosDictionary>(cos.resolve(cos.catalog()->get("Pages")));
    if (!root) throw CosParseException("catalog has no /Pages tree");
    const auto& pages = editor_.document()->pages();
    std::vector<Leaf> leaves;
    for (const auto& page : pages) {
        auto id = cos.referenceTo(page->dictionary());
        // Each page must be an indirect object, since /Kids refers to pages by reference.
        if (!id) throw CosParseException("page dictionary is not an indirect object");
        leaves.push_back({page->dictionary(), std::make_shared<CosReference>(*id), false, false});
    }
    // Each page keeps what it inherited; what the root itself carries would otherwise still
    // reach it, so a value that differs from the root's is written too.
    const bool rootRotates = root->get("Rotate") != nullptr;
    const bool rootCrops = root->get("CropBox") != nullptr;
    for (size_t i = 0; i < pages.size(); ++i) {
        const PdfPage& page = *pages[i];
        CosDictionary& d = *leaves[i].dictionary;
        bool changed = false;
        if (!d.get("Resources")) {
            const auto& inherited = page.inherited().resources;
            if (inherited) {
                auto id = cos.referenceTo(inherited);
                // An indirect inherited dictionary is written as a reference, so pages keep
                // sharing one resources object.
                d.set("Resources", id ? CosPtr(std::make_shared<CosReference>(*id)) : inherited);
            } else {
                d.set("Resources", CosDictionary::make());
            }
            changed = true;
        }
        if (!d.get("MediaBox")) {
            d.set("MediaBox", boxArray(page.mediaBox()));
            changed = true;
        }
        if (!d.get("CropBox") && (rootCrops || !(page.cropBox() == page.mediaBox()))) {
            d.set("CropBox", boxArray(page.cropBox()));
            changed = true;
        }
        if (!d.get("Rotate") && (rootRotates || page.rotation() != 0)) {
            d.set("Rotate", cosInt(page.rotation()));
            changed = true;
        }
        // Recorded so that rebuild marks only the existing pages whose dictionaries were written
        // to.
        leaves[i].changed = changed;
    }
    return leaves;
}

void PdfPageOperations::rebuild(const std::vector<Leaf>& leaves, bool orderOnly) {
    CosDocument& cos = editor_.cos();
    CosIncrementalUpdater& updater = editor_.updater();
    auto catalog = cos.catalog();
    CosPtr rawRoot = catalog->get("Pages");
    auto root = cosCast<CosDictionary>(cos.resolve(rawRoot));
    if (!root) throw CosParseException("catalog has no /Pages tree");
    std::shared_ptr<CosReference> rootRef;
    auto rootId = cos.referenceTo(root);
    // A catalog whose /Pages is a page itself gets a real root; the page becomes its kid.
    const bool rootIsPage =
        std::any_of(leaves.begin(), leaves.end(),
                    [&](const Leaf& leaf) { return leaf.dictionary == root; }) ||
        root->typeName() == "Page";
    // A root that is itself a page is replaced by a new root; the page stays in the list as a
    // leaf.
    if (rootIsPage) {
        root = CosDictionary::make();
        rootId.reset();
        rootRef = updater.addObject(root);
        catalog->set("Pages", rootRef);
        updater.markChanged(catalog);
    } else if (rawRoot->isReference() && rootId) {
        rootRef = std::make_shared<CosReference>(*rootId);
    } else {
        // A root held directly in the catalog becomes an object the pages can point to.
        auto fresh = CosDictionary::make();
        for (const auto& [key, value] : *root) fresh->set(key, value);
        root = fresh;
        rootRef = updater.addObject(root);
        catalog->set("Pages", rootRef);
        updater.markChanged(catalog);
    }
    const bool rootRotates = root->get("Rotate") != nullptr;
    const bool rootCrops = root->get("CropBox") != nullptr;
    auto kids = CosArray::make();
    for (const auto& leaf : leaves) {
        CosDictionary& d = *leaf.dictionary;
        bool changed = leaf.changed;
        if (leaf.isNew) {
            // A new page must not pick up the root's rotation or crop box.
            if (rootRotates && !d.get("Rotate")) d.set("Rotate", cosInt(0));
            if (rootCrops && !d.get("CropBox")) d.set("CropBox", d.get("MediaBox"));
        }
        auto parent = cosCast<CosReference>(d.get("Parent"));
        // Parents are compared by object id; any page whose /Parent is elsewhere is repointed.
        if (!parent || parent->id() != rootRef->id()) {
            d.set("Parent", rootRef);
            changed = true;
        }
        // New pages were added as objects already, so only existing pages are marked.
        if (changed && !leaf.isNew) updater.markChanged(leaf.dictionary);
        kids->push(leaf.reference);
    }
    // The root becomes the top of a flat, one-level tree; intermediate /Pages nodes are no longer
    // in it.
    root->remove("Parent");
    root->set("Type", cosName("Pages"));
    root->set("Kids", kids);
    root->set("Count", cosInt(int64_t(leaves.size())));
    // Only a reused indirect root needs marking; a new root was added as an object.
    if (rootId && rawRoot->isReference()) updater.markChanged(root);
    // Cached page data is dropped so that later lookups read the rebuilt tree.
    editor_.document()->invalidatePageCache();
    editor_.recordStructureChange(orderOnly);
}

void PdfPageOperations::insertBlankPage(int at, double width, double height) {
    // NaN, infinite, zero and negative sizes are rejected.
    if (!(std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0))
        throw std::invalid_argument("page dimensions must be positive (" + formatPoints(width) +
                                    " × " + formatPoints(height) + ")");
    // at may equal the page count, which appends.
    requirePosition(at, editor_.document()->pageCount());
    auto leaves = materialise();
    auto page = CosDictionary::make();
    page->set("Type", cosName("Page"));
    page->set("MediaBox", boxArray(PdfRect(0, 0, width, height)));
    page->set("Resources", CosDictionary::make());
    auto reference = editor_.updater().addObject(page);
    leaves.insert(leaves.begin() + at, Leaf{page, reference, false, true});
    rebuild(leaves, false);
}

void PdfPageOperations::removePage(int index) {
    removePages({index});
}

void PdfPageOperations::removePages(const std::vector<int>& indices) {
    const int count = editor_.document()->pageCount();
    // All indices are checked before any change; the set merges duplicates, so [2, 2] removes one
    // page.
    std::set<int> dropped;
    for (int index : indices) {
        requireIndex(index, count, "indices");
        dropped.insert(index);
    }
    if (dropped.empty()) return;
    // Example: with 3 pages, removing {0, 1, 2} throws.
    if (int(dropped.size()) >= count)
        throw std::invalid_argument("cannot remove every page of a document");
    auto leaves = materialise();
    std::vector<Leaf> kept;
    for (int i = 0; i < int(leaves.size()); ++i)
        if (!dropped.count(i)) kept.push_back(leaves[i]);
    rebuild(kept, false);
    editor_.recordDestructive();
}

void PdfPageOperations::reorderPages(const std::vector<int>& order) {
    const int count = editor_.document()->pageCount();
    // Sized max(count, 0), so a negative count cannot give a bad size.
    std::vector<bool> seen(size_t(std::max(count, 0)), false);
    // The order must be as long as the page count and name each page exactly once. Example: with 3
    // pages, [2, 0, 1] passes and [0, 0, 1] fails.
    bool permutation = int(order.size()) == count;
    for (int index : order) {
        if (!permutation) break;
        if (index < 0 || index >= count || seen[size_t(index)])
            permutation = false;
        else
            seen[size_t(index)] = true;
    }
    require(permutation, "order", "must be a permutation of 0.." + std::to_string(count - 1));
    std::vector<int> identity(static_cast<size_t>(count));
    std::iota(identity.begin(), identity.end(), 0);
    // The identity order changes nothing and records nothing.
    if (order == identity) return;
    auto leaves = materialise();
    std::vector<Leaf> reordered;
    for (int index : order) reordered.push_back(leaves[size_t(index)]);
    // true marks the change as a reordering only.
    rebuild(reordered, true);
}

void PdfPageOperations::movePage(int from, int to) {
    const int count = editor_.document()->pageCount();
    requireIndex(from, count, "from");
    requireIndex(to, count, "to");
    if (from == to) return;
    std::vector<int> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    // Example: moving 0 to 2 in four pages turns [0, 1, 2, 3] into [1, 2, 0, 3].
    order.erase(order.begin() + from);
    order.insert(order.begin() + to, from);
    reorderPages(order);
}

void PdfPageOperations::rotatePages(const std::vector<int>& indices, int degrees) {
    // Negative multiples and 0 pass.
    require(degrees % 90 == 0, "degrees", "must be a multiple of 90");
    auto document = editor_.document();
    const int count = document->pageCount();
    std::set<int> chosen;
    for (int index : indices) {
        requireIndex(index, count, "indices");
        chosen.insert(index);
    }
    CosDocument& cos = editor_.cos();
    // Every chosen page is checked first, so a failure leaves none rotated.
    for (int index : chosen)
        if (!cos.referenceTo(document->page(index)->dictionary()))
            throw CosParseException("page dictionary is not an indirect object");
    for (int index : chosen) {
        auto page = document->page(index);
        // rotation() already reads odd values (-90, 450, 45) as one of the four.
        const int rotation = normalisedRotation(int64_t(page->rotation()) + degrees);
        auto own = cosCast<CosInteger>(cos.resolve(page->dictionary()->get("Rotate")));
        // Skipped only when the page's own direct /Rotate already holds the value; a /Rotate held
        // by reference is replaced by a direct integer.
        if (own && own->value() == rotation && !page->dictionary()->get("Rotate")->isReference())
            continue;
        page->dictionary()->set("Rotate", cosInt(rotation));
        editor_.updater().markChanged(page->dictionary());
        editor_.recordContentPage(index);
    }
    // Checks whether the editor has any changes, not only ones from this call.
    if (editor_.hasChanges()) document->invalidatePageCache();
}

int PdfPageOperations::appendPagesFrom(const std::shared_ptr<PdfDocument>& source, int at,
                                       const std::optional<std::vector<int>>& indices,
                                       const PdfPageImportOptions& options) {
    if (!source) throw std::invalid_argument("source: no document");
    // Rejects both the same document object and a different document over the same CosDocument.
    require(source != editor_.document() && source->cos() != editor_.document()->cos(), "source",
            "source is this document; use movePage/reorderPages to rearrange within a file");
    std::vector<int> chosen;
    // Without indices, every source page is imported in order.
    if (indices) {
        chosen = *indices;
    } else {
        chosen.resize(size_t(source->pageCount()));
        std::iota(chosen.begin(), chosen.end(), 0);
    }
    return importPages(source, at, chosen, options, false);
}

int PdfPageOperations::insertPagesFromBytes(const Bytes& bytes, int at,
                                            const std::string& password) {
    return appendPagesFrom(PdfDocument::open(bytes, password), at);
}

int PdfPageOperations::duplicatePages(const std::vector<int>& pages, bool copyAnnotations) {
    const int count = editor_.document()->pageCount();
    std::set<int> valid;
    // Unlike removePages, indices out of range are dropped silently, and duplicates are merged.
    for (int index : pages)
        if (index >= 0 && index < count) valid.insert(index);
    if (valid.empty()) return 0;
    // The copies come from a second opening of the same bytes (with this edit's changes so
    // far), so the copier reads the originals while new objects go into this document.
    Bytes bytes = editor_.hasChanges() ? editor_.save() : editor_.cos().bytes();
    auto source = PdfDocument::fromCos(editor_.cos().openAppended(bytes));
    PdfPageImportOptions options;
    options.documentData = false;
    options.annotations = copyAnnotations;
    // The copies go in after the highest selected page, in ascending order. Example: in a 5-page
    // document, {3, 1} puts copies of pages 1 and 3 at positions 4 and 5.
    return importPages(source, *valid.rbegin() + 1, {valid.begin(), valid.end()}, options, true);
}

int PdfPageOperations::importPages(const std::shared_ptr<PdfDocument>& source, int at,
                                   const std::vector<int>& indices,
                                   const PdfPageImportOptions& options, bool sameFile) {
    // The position and every index are checked before anything is changed.
    requirePosition(at, editor_.document()->pageCount());
    const int sourceCount = source->pageCount();
    for (int index : indices) requireIndex(index, sourceCount, "indices");
    // An empty selection returns 0 after validation.
    if (indices.empty()) return 0;
    auto leaves = materialise();
    PdfPageImporter importer(editor_, source, options, sameFile);
    auto imported = importer.importPages(indices);
    // The imported leaves are inserted as a block at the chosen position.
    leaves.insert(leaves.begin() + at, imported.begin(), imported.end());
    rebuild(leaves, false);
    return int(imported.size());
}

CosCopyOptions pdfCopyLeavingPagesBehind(PdfDocument* source) {
    CosCopyOptions options;
    // Leaves behind dictionaries typed Page, Pages or Catalog, and any dictionary that is a page
    // of the source even without a /Type.
    options.leaveBehind = [source](const CosPtr& object) {
        auto dict = cosCast<CosDictionary>(object);
        if (!dict) return false;
        auto type = dict->typeName();
        if (type == "Page" || type == "Pages" || type == "Catalog") return true;
        return source->pageIndexOf(dict) >= 0;
    };
    return options;
}

Bytes PdfPageExtraction::extractPages(const std::shared_ptr<PdfDocument>& source,
                                      const std::vector<int>& indices) {
    if (!source) throw std::invalid_argument("source: no document");
    require(!indices.empty(), "indices", "select at least one page");
    const int count = source->pageCount();
    for (int index : indices) requireIndex(index, count, "indices");
    // The pages are imported into an empty file through the usual path, and the objects of
    // that edit are then written out once as a file of their own, under the same numbers.
    CosDocumentBuilder stub;
    auto root = CosDictionary::make();
    root->set("Type", cosName("Pages"));
    root->set("Kids", CosArray::make());
    root->set("Count", cosInt(0));
    auto catalog = CosDictionary::make();
    catalog->set("Type", cosName("Catalog"));
    auto catalogRef = stub.add(catalog);
    catalog->set("Pages", stub.add(root));
    auto target = PdfDocument::open(stub.build(catalogRef));
    PdfEditor editor(target);
    PdfPageImportOptions options;
    options.documentData = false;
    // The pages are copied without document-level data.
    PdfPageOperations(editor).appendPagesFrom(source, 0, indices, options);
    std::shared_ptr<CosReference> info;
    if (auto sourceInfo = source->cos()->trailer()->get("Info")) {
        // /Info is copied with default options into the same edit, so it gets a number in the same
        // range.
        CosObjectCopier copier(source->cos(), editor.updater());
        info = cosCast<CosReference>(copier.copy(sourceInfo));
    }

    // The map is ordered by object number, so objects are added to the builder in number order.
    std::map<int64_t, CosPtr> objects = editor.updater().changedObjects();
    // Objects 1 and 2, which the edit may have left unchanged, are taken from the target.
    for (int64_t number : {int64_t(1), int64_t(2)})
        if (!objects.count(number)) objects[number] = target->cos()->getObject(number, 0);
    CosDocumentBuilder builder;
    int64_t expected = 1;
    for (const auto& [number, object] : objects) {
        // The builder assigns numbers in the order objects are added, so a gap would shift them; a
        // gap throws instead.
        if (number != expected++)
            throw std::logic_error("extracted objects are not numbered contiguously");
        builder.add(object);
    }
    std::string version = source->version();
    const size_t point = version.find('.');
    // Only a version of the form digits.digits is kept. Example: "1.4" is kept, while "1.4.1",
    // "1." or an empty string falls back to "1.7".
    const bool plain = point != std::string::npos && point > 0 && point + 1 < version.size() &&
                       version.find_first_not_of("0123456789.") == std::string::npos &&
                       version.find('.', point + 1) == std::string::npos;
    return builder.build(catalogRef, info, plain ? version : "1.7");
}

}  // namespace chalkor
