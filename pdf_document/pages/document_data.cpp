/*
 * Merges the document-level data that imported pages rely on from a source document into the
 * editor's target. It covers named destinations that lead to imported pages, optional content
 * groups with their default states, outline items and output intents. Each merge reads the source
 * through its own CosDocument and copies values with the copier the pages were copied with. It
 * writes rebuilt dictionaries into the target as new objects through the editor's updater and
 * marks the catalog changed. mergeNamedDestinations returns the renamings that renameLinks then
 * applies to the new pages, so it has to run first.
 */
#include "pdf_document/pages/document_data.h"

#include <algorithm>
#include <functional>
#include <map>
#include <unordered_set>

#include "pdf_cos/errors.h"
#include "pdf_document/limits.h"

namespace chalkor {

namespace {

// Resolves a reference first, so callers can pass either a direct dictionary or a reference to
// one; a missing value or another type gives null.
CosDictPtr dictOf(CosDocument& cos, const CosPtr& value) {
    return cosCast<CosDictionary>(cos.resolve(value));
}

CosArrayPtr arrayOf(CosDocument& cos, const CosPtr& value) {
    return cosCast<CosArray>(cos.resolve(value));
}

// Only an indirect reference yields an id, so callers that key on ids skip objects held directly
// in an array.
std::optional<CosObjectId> idOf(const CosPtr& value) {
    if (auto ref = cosCast<CosReference>(value)) return ref->id();
    return std::nullopt;
}

// The page a destination points to: [page /XYZ ...], or a dictionary whose /D is that array.
std::optional<CosObjectId> destinationPage(CosDocument& cos, const CosPtr& destination) {
    CosPtr resolved = cos.resolve(destination);
    // The dictionary form is unwrapped to its /D before the array test.
    if (auto dict = cosCast<CosDictionary>(resolved)) resolved = cos.resolve(dict->get("D"));
    auto array = cosCast<CosArray>(resolved);
    if (!array || array->empty()) return std::nullopt;
    // The page must be a reference; an empty array, or a first element that is a direct object
    // (such as a page number), gives no page, and callers then drop the destination.
    return idOf(array->at(0));
}

// Whether each optional content group is on in the default configuration of its document.
std::function<bool(const CosObjectId&)> defaultStates(CosDocument& cos, const CosDictPtr& oc) {
    // Without a /D configuration nothing is listed and baseOn stays true, so every group reads as
    // on.
    auto config = oc ? dictOf(cos, oc->get("D")) : nullptr;
    bool baseOn = true;
    std::set<CosObjectId> on, off;
    if (config) {
        if (auto base = cosCast<CosName>(cos.resolve(config->get("BaseState"))))
            baseOn = base->value() != "OFF";
        for (const auto& [key, into] : {std::pair{"ON", &on}, std::pair{"OFF", &off}})
            if (auto list = arrayOf(cos, config->get(key)))
                for (const auto& item : *list)
                    if (auto id = idOf(item)) into->insert(*id);
    }
    // The sets are captured by value, so the function outlives this call. OFF is tested before ON,
    // so a group in both lists is off. Example: BaseState /OFF with ON [5 0 R] makes group 5 on
    // and every other group off.
    return [baseOn, on, off](const CosObjectId& id) {
        if (off.count(id)) return false;
        if (on.count(id)) return true;
        return baseOn;
    };
}

}  // namespace

std::vector<std::pair<std::string, CosPtr>> PdfDocumentDataMerger::readNameTree(
    CosDocument& cos, const CosPtr& root) {
    std::vector<std::pair<std::string, CosPtr>> entries;
    // Holds the resolved node objects, so a node reached twice is read once and a cycle ends.
    std::unordered_set<const CosObject*> seen;
    // Each node is kept with its depth, so the walk is iterative and its depth can be capped.
    std::vector<std::pair<CosDictPtr, int>> stack;
    if (auto node = dictOf(cos, root)) stack.emplace_back(node, 0);
    size_t nodes = 0;
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        if (!seen.insert(node.get()).second) continue;  // a node listed twice, or a loop
        // Passing the node cap ends the whole walk and returns the entries gathered so far.
        if (++nodes > limits::kMaxNameTreeNodes) break;
        if (auto names = arrayOf(cos, node->get("Names"))) {
            // /Names is flat key/value pairs; i + 1 < size drops a trailing key that has no value.
            for (size_t i = 0; i + 1 < names->size(); i += 2) {
                auto key = cosCast<CosString>(cos.resolve(names->at(i)));
                // A key that is not a string is skipped together with its value.
                if (!key) continue;
                if (entries.size() >= limits::kMaxNameTreeEntries) return entries;
                // The value is stored as it appears in the tree, possibly still a reference.
                entries.emplace_back(key->bytes(), names->at(i + 1));
            }
        }
        // A node at the depth cap still gives its own /Names, but its /Kids are not read.
        if (depth >= limits::kMaxNameTreeDepth) continue;
        if (auto kids = arrayOf(cos, node->get("Kids"))) {
            // Kids are pushed last-to-first, so the leftmost is popped first and keys come out in
            // tree order. Example: Kids [A B] pushes B, then A, and A is read first.
            for (size_t i = kids->size(); i-- > 0;)
                if (auto kid = dictOf(cos, kids->at(i))) stack.emplace_back(kid, depth + 1);
        }
    }
    return entries;
}

std::map<std::string, std::string> PdfDocumentDataMerger::mergeNamedDestinations() {
    CosDocument& source = *source_.cos();
    CosDocument& target = editor_.cos();
    auto sourceCatalog = source.catalog();
    std::vector<std::pair<std::string, CosPtr>> candidates;
    // Candidates come from both the /Names /Dests tree and the older catalog /Dests dictionary.
    if (auto names = dictOf(source, sourceCatalog->get("Names")))
        candidates = readNameTree(source, names->get("Dests"));
    if (auto old = dictOf(source, sourceCatalog->get("Dests")))
        for (const auto& [key, value] : *old) candidates.emplace_back(key, value);
    std::vector<std::pair<std::string, CosPtr>> chosen;
    for (auto& [name, destination] : candidates) {
        auto page = destinationPage(source, destination);
        // importedPages_ holds source ids, so the test uses the source's page reference before
        // copying.
        if (page && importedPages_.count(*page)) chosen.emplace_back(name, destination);
    }
    // When nothing qualifies, the target is left untouched.
    if (chosen.empty()) return {};

    auto catalog = target.catalog();
    auto targetNames = dictOf(target, catalog->get("Names"));
    // The target's own entries are kept and written back, together with the new ones, in the tree
    // rebuilt below.
    auto entries = targetNames ? readNameTree(target, targetNames->get("Dests"))
                               : std::vector<std::pair<std::string, CosPtr>>{};
    // Names in the target's old /Dests dictionary are reserved too, so a new name collides with
    // neither form.
    std::set<std::string> taken;
    for (const auto& entry : entries) taken.insert(entry.first);
    if (auto old = dictOf(target, catalog->get("Dests")))
        for (const auto& entry : *old) taken.insert(entry.first);

    std::map<std::string, std::string> renamed;
    for (const auto& [name, destination] : chosen) {
        std::string unique = name;
        // Example: with "intro" and "intro_2" taken, the destination is written as "intro_3".
        for (int n = 2; taken.count(unique); ++n) {
            // Past the attempt cap the merge throws rather than write a clashing name.
            if (n > limits::kMaxUniqueNameAttempts)
                throw CosParseException("no free name for the destination " + name);
            unique = name + "_" + std::to_string(n);
        }
        taken.insert(unique);
        // The destination is copied with the pages' copier, so its page reference is resolved by
        // that copier's mappings.
        entries.emplace_back(unique, copier_.copy(destination));
        if (unique != name) renamed.emplace(name, unique);
    }
    // Name tree keys are read in sorted byte order; stable_sort keeps equal keys in their
    // insertion order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The tree is rewritten as one node holding every pair; the target's former node structure is
    // no longer referenced from /Names.
    auto flat = CosArray::make();
    for (const auto& [name, destination] : entries) {
        flat->push(CosString::make(name));
        flat->push(destination);
    }
    auto tree = CosDictionary::make();
    tree->set("Names", flat);
    // The other name trees (embedded files, JavaScript, ...) stay as they were.
    auto names = CosDictionary::make();
    // The other entries are carried over as they are; only /Dests is replaced.
    if (targetNames)
        for (const auto& [key, value] : *targetNames) names->set(key, value);
    names->set("Dests", editor_.updater().addObject(tree));
    catalog->set("Names", editor_.updater().addObject(names));
    editor_.updater().markChanged(catalog);
    return renamed;
}

void PdfDocumentDataMerger::renameLinks(const CosDictPtr& page,
                                        const std::map<std::string, std::string>& renamed) {
    // With no renamings there is nothing to change.
    if (renamed.empty()) return;
    CosDocument& target = editor_.cos();
    // The new name, when value names a renamed destination.
    auto rename = [&](const CosPtr& value) -> CosPtr {
        std::optional<std::string> name;
        if (auto s = cosCast<CosString>(value)) name = s->bytes();
        if (auto n = cosCast<CosName>(value)) name = n->value();
        if (!name) return nullptr;
        auto it = renamed.find(*name);
        if (it == renamed.end()) return nullptr;
        return CosString::make(it->second);
    };
    // Only the page's annotations are looked at.
    auto annots = arrayOf(target, page->get("Annots"));
    if (!annots) return;
    for (const auto& item : *annots) {
        auto annot = dictOf(target, item);
        if (!annot) continue;
        // The value is resolved first, so a /Dest held by reference is also matched; the
        // replacement is written directly.
        if (auto fresh = rename(target.resolve(annot->get("Dest")))) annot->set("Dest", fresh);
        auto action = dictOf(target, annot->get("A"));
        auto kind = action ? cosCast<CosName>(target.resolve(action->get("S"))) : nullptr;
        // Only GoTo actions name a destination in this document.
        if (kind && kind->value() == "GoTo")
            if (auto fresh = rename(target.resolve(action->get("D")))) action->set("D", fresh);
    }
}

void PdfDocumentDataMerger::mergeOptionalContent() {
    CosDocument& source = *source_.cos();
    CosDocument& target = editor_.cos();
    auto sourceOc = dictOf(source, source.catalog()->get("OCProperties"));
    auto sourceGroups = sourceOc ? arrayOf(source, sourceOc->get("OCGs")) : nullptr;
    // Without source groups, the target's /OCProperties stays as it was.
    if (!sourceGroups || sourceGroups->empty()) return;
    auto catalog = target.catalog();
    auto targetOc = dictOf(target, catalog->get("OCProperties"));
    auto targetGroups = targetOc ? arrayOf(target, targetOc->get("OCGs")) : nullptr;
    auto targetConfig = targetOc ? dictOf(target, targetOc->get("D")) : nullptr;
    auto sourceConfig = dictOf(source, sourceOc->get("D"));

    auto groups = CosArray::make();
    auto on = CosArray::make();
    auto off = CosArray::make();
    // Ids already listed, so a group that reaches the list twice (the same copy of a shared group)
    // is listed once, with the state it had first.
    std::set<CosObjectId> listed;
    auto add = [&](const CosPtr& reference, bool isOn) {
        auto id = idOf(reference);
        // A group held directly, not by reference, is skipped.
        if (!id || !listed.insert(*id).second) return;
        groups->push(reference);
        (isOn ? on : off)->push(reference);
    };
    // Target groups go in first, each with the state it had in the target.
    auto targetState = defaultStates(target, targetOc);
    if (targetGroups)
        for (const auto& item : *targetGroups)
            if (auto id = idOf(item)) add(item, targetState(*id));
    auto sourceState = defaultStates(source, sourceOc);
    for (const auto& item : *sourceGroups)
        if (auto id = idOf(item)) add(copier_.copy(item), sourceState(*id));

    auto config = CosDictionary::make();
    if (targetConfig)
        for (const auto& [key, value] : *targetConfig)
            if (key != "BaseState" && key != "ON" && key != "OFF" && key != "AS" && key != "Order")
                config->set(key, value);
    // With BaseState OFF and explicit ON and OFF arrays, each group's state is written out.
    // Example: a target group left on only by BaseState ON now appears in ON.
    config->set("BaseState", cosName("OFF"));
    config->set("ON", on);
    config->set("OFF", off);
    // Usage applications and the layer panel's order: both documents' entries.
    for (const char* key : {"AS", "Order"}) {
        // Target items come first, then the copied source items.
        auto merged = CosArray::make();
        if (targetConfig)
            if (auto list = arrayOf(target, targetConfig->get(key)))
                for (const auto& item : *list) merged->push(item);
        if (sourceConfig)
            if (auto list = arrayOf(source, sourceConfig->get(key)))
                for (const auto& item : *list) merged->push(copier_.copy(item));
        // An empty merge leaves the key out.
        if (!merged->empty()) config->set(key, merged);
    }
    auto properties = CosDictionary::make();
    if (targetOc)
        for (const auto& [key, value] : *targetOc)
            if (key != "OCGs" && key != "D") properties->set(key, value);
    properties->set("OCGs", groups);
    properties->set("D", config);
    catalog->set("OCProperties", editor_.updater().addObject(properties));
    editor_.updater().markChanged(catalog);
}

void PdfDocumentDataMerger::mergeOutline() {
    CosDocument& source = *source_.cos();
    CosDocument& target = editor_.cos();
    CosPtr sourceRootEntry = source.catalog()->get("Outlines");
    auto sourceRoot = dictOf(source, sourceRootEntry);
    // A source without an outline, or with an outline that has no items, adds nothing.
    if (!sourceRoot || !sourceRoot->get("First")) return;
    // Null when the source root is held directly, in which case it is not remembered below.
    auto sourceRootId = source.referenceTo(sourceRoot);

    auto catalog = target.catalog();
    auto root = dictOf(target, catalog->get("Outlines"));
    std::shared_ptr<CosReference> rootRef;
    // An indirect target root is edited in place; otherwise a new indirect root is built from its
    // keys.
    if (root && target.referenceTo(root)) {
        rootRef = std::make_shared<CosReference>(*target.referenceTo(root));
    } else {
        auto fresh = CosDictionary::make();
        if (root)
            for (const auto& [key, value] : *root) fresh->set(key, value);
        fresh->set("Type", cosName("Outlines"));
        root = fresh;
        rootRef = editor_.updater().addObject(root);
        catalog->set("Outlines", rootRef);
        editor_.updater().markChanged(catalog);
    }
    // The copied items' /Parent names the target's root; the chain below them is copied whole.
    if (sourceRootId) copier_.remember(*sourceRootId, rootRef);
    // Copying /First also copies the items reachable from it.
    auto first = copier_.copy(sourceRoot->get("First"));
    if (!cosCast<CosReference>(first)) return;

    // The last of the target's items, and the last of the copies, by walking /Next.
    auto lastOf = [](CosDocument& cos, const CosPtr& start) -> CosPtr {
        // Walks /Next to its end with a step cap and a seen set against loops, returning the last
        // item as it was stored.
        CosPtr last;
        std::unordered_set<const CosObject*> seen;
        CosPtr at = start;
        for (int i = 0; i < limits::kMaxOutlineSiblings; ++i) {
            auto item = dictOf(cos, at);
            if (!item || !seen.insert(item.get()).second) break;
            last = at;
            at = item->get("Next");
            if (!at) break;
        }
        return last;
    };
    CosPtr previous = root->get("First") ? lastOf(target, root->get("First")) : nullptr;
    auto previousItem = previous ? dictOf(target, previous) : nullptr;
    // The copies are chained after the target's last item only when that item is indirect; with no
    // target items, or a direct last item, the copies become the first top-level item instead.
    if (previousItem && cosCast<CosReference>(previous) && target.referenceTo(previousItem)) {
        previousItem->set("Next", first);
        editor_.updater().markChanged(previousItem);
        // The first copy points back to the item it now follows.
        dictOf(target, first)->set("Prev", previous);
    } else {
        root->set("First", first);
    }
    // /Last is the end of the copied chain.
    root->set("Last", lastOf(target, first));
    // Visible items: each top-level item plus the open descendants its /Count announces.
    int64_t visible = 0;
    std::unordered_set<const CosObject*> seen;
    CosPtr at = root->get("First");
    for (int i = 0; at && i < limits::kMaxOutlineSiblings; ++i) {
        auto item = dictOf(target, at);
        if (!item || !seen.insert(item.get()).second) break;
        auto count = cosCast<CosInteger>(target.resolve(item->get("Count")));
        // A positive /Count means an open item with that many visible descendants; zero, negative
        // or absent adds nothing. Example: Counts 3, -2 and none give 4 + 1 + 1 = 6.
        visible += 1 + (count && count->value() > 0 ? count->value() : 0);
        at = item->get("Next");
    }
    root->set("Count", cosInt(visible));
    editor_.updater().markChanged(root);
}

void PdfDocumentDataMerger::copyOutputIntents() {
    CosPtr intents = source_.cos()->catalog()->get("OutputIntents");
    auto catalog = editor_.cos().catalog();
    // A target that already has output intents keeps them, and nothing is done when the source has
    // none.
    if (!intents || catalog->get("OutputIntents")) return;
    catalog->set("OutputIntents", copier_.copy(intents));
    editor_.updater().markChanged(catalog);
}

}  // namespace chalkor
