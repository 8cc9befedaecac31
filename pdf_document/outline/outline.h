#pragma once
// Document navigation: destinations (explicit or named), the outline (bookmark tree) and its
// editing. Reading never changes the document and tolerates damage: a malformed entry counts
// as absent. Editing goes through the write context and replaces every dictionary it changes.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pdf_document/annotations/editor.h"
#include "pdf_document/document.h"

namespace chalkor {

// A resolved target: a page and the view the file asks for there.
struct PdfDestination {
    int pageIndex = 0;
    std::string fit = "Fit";  // "XYZ", "Fit", "FitH", "FitBH", "FitR", ... as written
    std::vector<std::optional<double>> params;

    // The page-space top the view should show, when the fit names one.
    std::optional<double> top() const;
    // A name, string, dictionary (/D), array or reference; none when it leads to no page.
    static std::optional<PdfDestination> parse(PdfDocument& document, const CosPtr& value);
};

struct PdfOutlineItem {
    std::string title;
    std::optional<PdfDestination> destination;
    bool isOpen = true;
    bool bold = false;
    bool italic = false;
    std::optional<std::array<double, 3>> color;
    std::vector<PdfOutlineItem> children;
    std::optional<CosObjectId> object;  // the item's dictionary, when it is an indirect object
};

struct PdfOutline {
    std::vector<PdfOutlineItem> items;
    bool empty() const { return items.empty(); }
    // A snapshot of the current revision; each dictionary appears once however the chains loop.
    static PdfOutline of(PdfDocument& document);
};

// The catalog's /Dests entries, then the string keys of the /Names /Dests tree not yet present.
std::map<std::string, CosPtr> pdfNamedDestinations(PdfDocument& document);

// The item at a path of child indices from the top level; none when the path leads nowhere.
std::optional<CosObjectId> pdfOutlineItemAt(PdfDocument& document, const std::vector<int>& path);

// Outline changes in one edit (one instance per edit: it keeps the items it rewrote). Items are
// addressed by their object ids. Argument errors are
// std::invalid_argument "item: is not an outline item"; a page without an object number is
// std::logic_error "page <index> has no object reference".
class PdfOutlineEditing {
public:
    explicit PdfOutlineEditing(PdfEditor& editor) : editor_(editor) {}

    // A new item, last child of parent (the top level when none), pointing at the page.
    CosObjectId addOutlineItem(const std::string& title, bool open, int pageIndex,
                               const std::optional<CosObjectId>& parent = std::nullopt);
    // Unlinks the item with its subtree; the objects stay in the file, unreferenced.
    void removeOutlineItem(const CosObjectId& item);
    void setOutlineTitle(const CosObjectId& item, const std::string& title);
    // /Dest := [page /Fit]; an /A the item had goes.
    void setOutlineDestination(const CosObjectId& item, int pageIndex);
    void setOutlineStyle(const CosObjectId& item, bool open);
    // Moves the item (with its subtree) to be child number `index` of parent (the top level
    // when none); an item cannot move into its own subtree.
    void moveOutlineItem(const CosObjectId& item, const std::optional<CosObjectId>& parent,
                         int index);

private:
    CosDictPtr item(const CosObjectId& id);
    CosObjectId ensureRoot();
    std::vector<CosObjectId> children(const CosObjectId& parent);
    void relink(const CosObjectId& parent, const std::vector<CosObjectId>& children);
    void stage(const CosObjectId& id, CosDictPtr dictionary);
    std::shared_ptr<CosReference> pageReference(int pageIndex);
    int64_t recount(const CosObjectId& id, int depth);
    bool isOpen(const CosObjectId& id, const CosDictPtr& dictionary) const;
    CosObjectId parentOf(const CosObjectId& id);

    PdfEditor& editor_;
    // Open flags chosen during this edit, consulted before the sign of /Count.
    std::map<int64_t, bool> openStates_;
    // Dictionaries as this edit has rewritten them (copies; the document's stay untouched).
    std::map<CosObjectId, CosDictPtr> staged_;
    // The root once this edit made one (the document's catalog still has the old entry).
    std::optional<CosObjectId> rootId_;
};

}  // namespace chalkor
