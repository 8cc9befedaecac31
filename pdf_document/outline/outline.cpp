/*
 * Reads a document's destinations and outline, and edits the outline one change at a time. Reading
 * walks the catalog's /Outlines through each /First and /Next chain with OutlineReader, whose
 * visited set and item count span the whole walk. Each destination is resolved through
 * parseDestination, which consults the named destinations only when a name or string needs them.
 * PdfOutlineEditing copies every dictionary it touches into staged_ on first use. Each structural
 * change rebuilds the affected sibling list with relink, then rewrites every /Count from the root
 * with recount, and each rewritten dictionary goes to the updater through stage.
 */
#include "pdf_document/outline/outline.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "pdf_document/limits.h"
#include "pdf_document/pages/document_data.h"

namespace chalkor {

namespace {

CosDictPtr dictOf(CosDocument& cos, const CosPtr& value) {
    return cosCast<CosDictionary>(cos.resolve(value));
}

// Integers widen to double; anything else, null included, is no number.
std::optional<double> numberOf(const CosPtr& value) {
    if (auto i = cosCast<CosInteger>(value)) return double(i->value());
    if (auto r = cosCast<CosReal>(value)) return r->value();
    return std::nullopt;
}

// Named destinations are looked up many times while an outline is read: the trees are read
// once per reading.
class NamedLookup {
public:
    explicit NamedLookup(PdfDocument& document) : document_(document) {}
    CosPtr find(const std::string& name) {
        // The map is built on the first lookup only, so an outline whose destinations are all
        // explicit never reads the name trees.
        if (!names_) names_ = pdfNamedDestinations(document_);
        auto it = names_->find(name);
        return it == names_->end() ? nullptr : it->second;
    }

private:
    PdfDocument& document_;
    std::optional<std::map<std::string, CosPtr>> names_;
};

std::optional<PdfDestination> parseDestination(PdfDocument& document, const CosPtr& value,
                                               NamedLookup& names) {
    CosDocument& cos = *document.cos();
    // Unwrapping goes name or string first, then a /D dictionary, then the array, so a named entry
    // holding << /D [...] >> resolves fully; a name whose value is itself a string is looked up
    // once more.
    CosPtr resolved = cos.resolve(value);
    if (auto name = cosCast<CosName>(resolved)) resolved = cos.resolve(names.find(name->value()));
    if (auto string = cosCast<CosString>(resolved)) {
        // Name-tree keys are byte strings; a key written as UTF-16 matches by its text.
        CosPtr hit = names.find(string->bytes());
        if (!hit) hit = names.find(string->text());
        resolved = cos.resolve(hit);
    }
    if (auto dict = cosCast<CosDictionary>(resolved)) resolved = cos.resolve(dict->get("D"));
    auto array = cosCast<CosArray>(resolved);
    if (!array || array->empty()) return std::nullopt;
    CosPtr target = cos.resolve(array->at(0));
    PdfDestination d;
    if (auto page = cosCast<CosDictionary>(target)) {
        d.pageIndex = document.pageIndexOf(page);
    } else if (auto index = cosCast<CosInteger>(target)) {
        // An integer first element is taken as a page index as written; values above INT32_MAX are
        // refused here and negative ones below.
        if (index->value() > INT32_MAX) return std::nullopt;
        d.pageIndex = int(index->value());
    } else {
        return std::nullopt;
    }
    // A negative index, from pageIndexOf or from the file, means no page, so the destination
    // counts as absent.
    if (d.pageIndex < 0) return std::nullopt;
    // The fit is kept only when the second element is a name; otherwise the default "Fit" stays.
    if (array->size() >= 2)
        if (auto fit = cosCast<CosName>(cos.resolve(array->at(1)))) d.fit = fit->value();
    // Each element from the third on keeps its slot, a non-number as empty: [page /XYZ null 700 0]
    // gives params {none, 700, 0}, which top() reads as 700.
    for (size_t i = 2; i < array->size(); ++i)
        d.params.push_back(numberOf(cos.resolve(array->at(i))));
    return d;
}

// State shared by one whole outline walk: visited holds every dictionary already taken, so an item
// linked from two chains appears only where it is met first, and items counts across all levels
// against kMaxOutlineItems.
struct OutlineReader {
    PdfDocument& document;
    CosDocument& cos;
    NamedLookup names;
    std::unordered_set<const CosObject*> visited;
    size_t items = 0;

    std::vector<PdfOutlineItem> childrenOf(const CosDictPtr& node, int depth) {
        std::vector<PdfOutlineItem> list;
        // Past the depth cap the item itself is kept but its children are dropped.
        if (depth >= limits::kMaxOutlineDepth) return list;
        CosPtr at = node->get("First");
        while (at) {
            auto dict = dictOf(cos, at);
            // A link to a non-dictionary or to a dictionary already taken ends this sibling list,
            // which stops /Next loops and /First links back to an ancestor.
            if (!dict || !visited.insert(dict.get()).second) break;
            if (++items > limits::kMaxOutlineItems) break;
            PdfOutlineItem item = read(dict, at, depth);
            list.push_back(std::move(item));
            at = dict->get("Next");
        }
        return list;
    }

    PdfOutlineItem read(const CosDictPtr& dict, const CosPtr& entry, int depth) {
        PdfOutlineItem item;
        if (auto title = cosCast<CosString>(cos.resolve(dict->get("Title"))))
            item.title = title->text();
        // A /Dest key wins even when its value leads nowhere; an /A is read only without it, and
        // only a GoTo action gives a destination.
        if (dict->containsKey("Dest")) {
            item.destination = parseDestination(document, dict->get("Dest"), names);
        } else if (auto action = dictOf(cos, dict->get("A"))) {
            auto s = cosCast<CosName>(cos.resolve(action->get("S")));
            if (s && s->value() == "GoTo")
                item.destination = parseDestination(document, action->get("D"), names);
        }
        auto count = cosCast<CosInteger>(cos.resolve(dict->get("Count")));
        // Only a negative /Count marks the item closed; a missing or non-integer /Count leaves it
        // open.
        item.isOpen = !(count && count->value() < 0);
        if (auto flags = cosCast<CosInteger>(cos.resolve(dict->get("F")))) {
            // Bit value 2 of /F is bold and bit value 1 italic.
            item.bold = flags->value() & 2;
            item.italic = flags->value() & 1;
        }
        // A colour needs at least three entries; a non-numeric component reads as 0.
        if (auto c = cosCast<CosArray>(cos.resolve(dict->get("C"))); c && c->size() >= 3) {
            std::array<double, 3> rgb{};
            for (size_t i = 0; i < 3; ++i) rgb[i] = numberOf(cos.resolve(c->at(i))).value_or(0);
            item.color = rgb;
        }
        // Only an item reached through a reference has an object id; an inline dictionary has none
        // to edit.
        if (auto ref = cosCast<CosReference>(entry)) item.object = ref->id();
        // Recursing with depth + 1 lets childrenOf stop the nesting at kMaxOutlineDepth.
        item.children = childrenOf(dict, depth + 1);
        return item;
    }
};

}  // namespace

std::optional<double> PdfDestination::top() const {
    auto param = [&](size_t i) -> std::optional<double> {
        return i < params.size() ? params[i] : std::nullopt;
    };
    // The top's slot depends on the fit: XYZ is [left top zoom], FitH and FitBH [top], FitR [left
    // bottom right top]; a missing or null slot gives none.
    if (fit == "XYZ") return param(1);
    if (fit == "FitH" || fit == "FitBH") return param(0);
    if (fit == "FitR") return param(3);
    return std::nullopt;
}

std::optional<PdfDestination> PdfDestination::parse(PdfDocument& document, const CosPtr& value) {
    // Each call builds its own lookup, so every parse that meets a name or string reads the name
    // trees again.
    NamedLookup names(document);
    return parseDestination(document, value, names);
}

std::map<std::string, CosPtr> pdfNamedDestinations(PdfDocument& document) {
    CosDocument& cos = *document.cos();
    std::map<std::string, CosPtr> names;
    auto catalog = document.catalog();
    // emplace never overwrites, so a /Dests key hides the same key in the /Names tree, and within
    // the tree the first occurrence readNameTree returns is kept.
    if (auto old = dictOf(cos, catalog->get("Dests")))
        for (const auto& [key, value] : *old) names.emplace(key, value);
    if (auto tree = dictOf(cos, catalog->get("Names")))
        for (auto& [key, value] : PdfDocumentDataMerger::readNameTree(cos, tree->get("Dests")))
            names.emplace(key, value);
    return names;
}

PdfOutline PdfOutline::of(PdfDocument& document) {
    PdfOutline outline;
    CosDocument& cos = *document.cos();
    auto root = dictOf(cos, document.catalog()->get("Outlines"));
    if (!root) return outline;
    OutlineReader reader{document, cos, NamedLookup(document), {}, 0};
    // The root counts as visited, so a chain linking back to it stops there instead of listing it
    // as an item.
    reader.visited.insert(root.get());
    outline.items = reader.childrenOf(root, 0);
    return outline;
}

// Each index selects a child of the item found so far: path {1, 0} is the first child of the
// second top-level item. Only reference links are followed, and a loop met on any level ends the
// search with none.
std::optional<CosObjectId> pdfOutlineItemAt(PdfDocument& document, const std::vector<int>& path) {
    if (path.empty()) return std::nullopt;
    CosDocument& cos = *document.cos();
    auto node = dictOf(cos, document.catalog()->get("Outlines"));
    if (!node) return std::nullopt;
    std::optional<CosObjectId> found;
    for (int index : path) {
        if (index < 0 || !node) return std::nullopt;
        std::set<int64_t> seen;
        auto ref = cosCast<CosReference>(node->get("First"));
        // Hops along /Next index times; seen holds the items passed on this level, so a loop
        // returns none instead of circling.
        for (int i = 0; ref && i < index; ++i) {
            if (!seen.insert(ref->objectNumber()).second) return std::nullopt;
            auto dict = dictOf(cos, ref);
            if (!dict) return std::nullopt;
            ref = cosCast<CosReference>(dict->get("Next"));
            if (i + 1 >= limits::kMaxOutlineItems) return std::nullopt;
        }
        // Landing on an item already passed means the chain looped before reaching the index.
        if (!ref || (seen.count(ref->objectNumber()))) return std::nullopt;
        node = dictOf(cos, ref);
        if (!node) return std::nullopt;
        found = ref->id();
    }
    return found;
}

// --- Editing ------------------------------------------------------------------------------

CosDictPtr PdfOutlineEditing::item(const CosObjectId& id) {
    // The first access copies the document's entries into a fresh dictionary kept in staged_;
    // later accesses return that same copy, so edits made through it accumulate until stage writes
    // it. Any id that resolves to a dictionary is accepted.
    if (auto it = staged_.find(id); it != staged_.end()) return it->second;
    auto original = dictOf(editor_.cos(), std::make_shared<CosReference>(id));
    if (!original) throw std::invalid_argument("item: is not an outline item");
    auto copy = CosDictionary::make();
    for (const auto& [key, value] : *original) copy->set(key, value);
    staged_[id] = copy;
    return copy;
}

void PdfOutlineEditing::stage(const CosObjectId& id, CosDictPtr dictionary) {
    // Each call replaces the whole object in the updater, so staging the same id again writes its
    // latest state.
    staged_[id] = dictionary;
    editor_.updater().replaceObject(id.number, std::move(dictionary));
    editor_.recordMetadataChange();
}

CosObjectId PdfOutlineEditing::ensureRoot() {
    // Once found or made, the root id is reused for the rest of this edit.
    if (rootId_) return *rootId_;
    CosDocument& cos = editor_.cos();
    CosPtr entry = editor_.catalog()->get("Outlines");
    auto ref = cosCast<CosReference>(entry);
    // A reference to a non-dictionary falls through, and a new root replaces it.
    if (ref && dictOf(cos, ref)) return *(rootId_ = ref->id());
    // A root written inline (or none at all) becomes an object of its own.
    auto root = CosDictionary::make();
    if (auto inline_ = dictOf(cos, entry))
        for (const auto& [key, value] : *inline_) root->set(key, value);
    else
        root->set("Type", cosName("Outlines")), root->set("Count", cosInt(0));
    auto rootRef = editor_.updater().addObject(root);
    staged_[rootRef->id()] = root;
    editor_.changedCatalog()->set("Outlines", rootRef);
    editor_.recordMetadataChange();
    rootId_ = rootRef->id();
    return rootRef->id();
}

std::vector<CosObjectId> PdfOutlineEditing::children(const CosObjectId& parent) {
    std::vector<CosObjectId> list;
    std::set<int64_t> seen;
    // Links are read from the staged copies where this edit has any, so a list relink just rewrote
    // is seen as rewritten; a repeated object number or the item cap ends the list.
    auto ref = cosCast<CosReference>(item(parent)->get("First"));
    while (ref && list.size() < size_t(limits::kMaxOutlineItems)) {
        if (!seen.insert(ref->objectNumber()).second) break;
        list.push_back(ref->id());
        auto dict = staged_.count(ref->id()) ? staged_[ref->id()] : dictOf(editor_.cos(), ref);
        if (!dict) break;
        ref = cosCast<CosReference>(dict->get("Next"));
    }
    return list;
}

void PdfOutlineEditing::relink(const CosObjectId& parent, const std::vector<CosObjectId>& list) {
    auto parentDict = item(parent);
    auto parentRef = std::make_shared<CosReference>(parent);
    // Every child is checked before anything is written.
    std::vector<CosDictPtr> dicts;
    // item throws for an id that is not a dictionary, so one bad child aborts the relink before
    // the parent or any sibling changes.
    for (const auto& id : list) dicts.push_back(item(id));
    if (list.empty()) {
        parentDict->remove("First");
        parentDict->remove("Last");
    } else {
        parentDict->set("First", std::make_shared<CosReference>(list.front()));
        parentDict->set("Last", std::make_shared<CosReference>(list.back()));
    }
    stage(parent, parentDict);
    // Each child's /Parent, /Prev and /Next are rewritten from its place in the list; the first
    // loses /Prev and the last loses /Next.
    for (size_t i = 0; i < list.size(); ++i) {
        auto& d = dicts[i];
        d->set("Parent", parentRef);
        if (i == 0)
            d->remove("Prev");
        else
            d->set("Prev", std::make_shared<CosReference>(list[i - 1]));
        if (i + 1 == list.size())
            d->remove("Next");
        else
            d->set("Next", std::make_shared<CosReference>(list[i + 1]));
        stage(list[i], d);
    }
}

bool PdfOutlineEditing::isOpen(const CosObjectId& id, const CosDictPtr& dictionary) const {
    // A flag chosen in this edit wins over the sign of the item's /Count.
    if (auto it = openStates_.find(id.number); it != openStates_.end()) return it->second;
    auto count = cosCast<CosInteger>(editor_.cos().resolve(dictionary->get("Count")));
    return !(count && count->value() < 0);
}

// Post-order: children are counted first. The result is the number of descendants visible when
// this item is open, each child counting 1 plus its own result if the child is open. With children
// A (open, two leaves) and B (closed, one leaf), A gets /Count 2, B gets -1 and the parent 4.
// Items at the depth cap count as leaves.
int64_t PdfOutlineEditing::recount(const CosObjectId& id, int depth) {
    auto dict = item(id);
    auto list = depth < limits::kMaxOutlineDepth ? children(id) : std::vector<CosObjectId>{};
    if (list.empty()) {
        // Leaves lose /Count, but the root keeps /Count 0.
        if (depth > 0)
            dict->remove("Count");
        else
            dict->set("Count", cosInt(0));
        stage(id, dict);
        return 0;
    }
    int64_t sum = 0;
    for (const auto& child : list) {
        const int64_t visible = recount(child, depth + 1);
        sum += 1 + (isOpen(child, item(child)) ? visible : 0);
    }
    // The root's count is always positive; any other item's sign records whether it is open.
    const bool open = depth == 0 || isOpen(id, dict);
    dict->set("Count", cosInt(open ? sum : -sum));
    stage(id, dict);
    return sum;
}

std::shared_ptr<CosReference> PdfOutlineEditing::pageReference(int pageIndex) {
    auto& document = *editor_.document();
    // out_of_range for an index outside the pages; logic_error when the page's dictionary has no
    // object number to refer to.
    if (pageIndex < 0 || pageIndex >= document.pageCount())
        throw std::out_of_range("pageIndex: no such page");
    auto id = editor_.cos().referenceTo(document.page(pageIndex)->dictionary());
    if (!id)
        throw std::logic_error("page " + std::to_string(pageIndex) + " has no object reference");
    return std::make_shared<CosReference>(*id);
}

CosObjectId PdfOutlineEditing::parentOf(const CosObjectId& id) {
    // An item without a /Parent reference is taken to hang from the root.
    if (auto ref = cosCast<CosReference>(item(id)->get("Parent"))) return ref->id();
    return ensureRoot();
}

CosObjectId PdfOutlineEditing::addOutlineItem(const std::string& title, bool open, int pageIndex,
                                              const std::optional<CosObjectId>& parent) {
    const CosObjectId root = ensureRoot();
    const CosObjectId into = parent.value_or(root);
    // The parent is checked before any object is added, as the page is by pageReference, so a bad
    // argument leaves nothing behind.
    item(into);
    auto dest = CosArray::make({pageReference(pageIndex), cosName("Fit")});
    auto dict = CosDictionary::make();
    dict->set("Title", CosString::fromText(title));
    dict->set("Dest", dest);
    dict->set("Parent", std::make_shared<CosReference>(into));
    auto ref = editor_.updater().addObject(dict);
    staged_[ref->id()] = dict;
    // The open choice is kept for recount, which reads it to sign the item's /Count once the item
    // has children.
    openStates_[ref->objectNumber()] = open;
    auto list = children(into);
    list.push_back(ref->id());
    relink(into, list);
    recount(root, 0);
    return ref->id();
}

void PdfOutlineEditing::removeOutlineItem(const CosObjectId& id) {
    // Throws if the id is not a dictionary. The removed item keeps its own links and subtree; only
    // its parent's list is rebuilt.
    item(id);
    const CosObjectId parent = parentOf(id);
    auto list = children(parent);
    std::erase(list, id);
    relink(parent, list);
    recount(ensureRoot(), 0);
}

void PdfOutlineEditing::setOutlineTitle(const CosObjectId& id, const std::string& title) {
    auto dict = item(id);
    dict->set("Title", CosString::fromText(title));
    stage(id, dict);
}

void PdfOutlineEditing::setOutlineDestination(const CosObjectId& id, int pageIndex) {
    auto dict = item(id);
    dict->set("Dest", CosArray::make({pageReference(pageIndex), cosName("Fit")}));
    dict->remove("A");
    stage(id, dict);
}

void PdfOutlineEditing::setOutlineStyle(const CosObjectId& id, bool open) {
    // The item is staged although only its open flag changes; recount then writes the flag as the
    // sign of its /Count.
    stage(id, item(id));
    openStates_[id.number] = open;
    recount(ensureRoot(), 0);
}

void PdfOutlineEditing::moveOutlineItem(const CosObjectId& id,
                                        const std::optional<CosObjectId>& parent, int index) {
    const CosObjectId root = ensureRoot();
    const CosObjectId into = parent.value_or(root);
    // Refuse a move into the item's own subtree: the walk up from the new parent meets it.
    std::set<int64_t> seen;
    for (CosObjectId at = into; at != root;) {
        if (at == id) throw std::invalid_argument("parent: is inside the moved item");
        // A /Parent loop or a walk deeper than kMaxOutlineDepth ends the check without an error.
        if (!seen.insert(at.number).second || seen.size() > size_t(limits::kMaxOutlineDepth)) break;
        auto up = cosCast<CosReference>(item(at)->get("Parent"));
        if (!up) break;
        at = up->id();
    }
    // The item leaves its old list before the new list is read, so a move within one parent
    // indexes the list without it: moving A of [A, B, C] to index 2 gives [B, C, A].
    const CosObjectId from = parentOf(id);
    auto old = children(from);
    std::erase(old, id);
    relink(from, old);
    auto list = children(into);
    // Out-of-range indices clamp: -5 puts the item first, 99 last.
    index = std::clamp(index, 0, int(list.size()));
    list.insert(list.begin() + index, id);
    relink(into, list);
    recount(root, 0);
}

}  // namespace chalkor
