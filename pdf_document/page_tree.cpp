#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "pdf_document/document.h"

#include "pdf_document/limits.h"

namespace chalkor {

namespace {
const PdfInheritedPageAttributesPtr& noAttributes() {
    static const PdfInheritedPageAttributesPtr empty =
        std::make_shared<const PdfInheritedPageAttributes>();
    return empty;
}
}  // namespace

PdfDocument::PdfDocument(Private, std::shared_ptr<CosDocument> cos)
    : cos_(std::move(cos)), seenRevision_(cos_->revision()) {}

std::shared_ptr<PdfDocument> PdfDocument::open(Bytes bytes, std::string password,
                                               std::optional<std::vector<int64_t>> ranges) {
    return fromCos(CosDocument::open(std::move(bytes), std::move(password), std::move(ranges)));
}

std::shared_ptr<PdfDocument> PdfDocument::fromCos(std::shared_ptr<CosDocument> cos) {
    if (!cos) throw std::invalid_argument("no document");
    return std::make_shared<PdfDocument>(Private{}, std::move(cos));
}

std::shared_ptr<PdfDocument> PdfDocument::openAppended(Bytes newBytes) const {
    return fromCos(cos_->openAppended(std::move(newBytes)));
}

std::shared_ptr<PdfDocument> PdfDocument::withIncrementalUpdate(Bytes newBytes) {
    cos_->applyIncrementalUpdate(std::move(newBytes));
    return fromCos(cos_);
}

std::set<int64_t> PdfDocument::applyIncrementalUpdate(Bytes newBytes) {
    auto numbers = cos_->applyIncrementalUpdate(std::move(newBytes));
    refresh();  // keeps the page index when the update left the tree alone
    return numbers;
}

std::optional<std::pair<std::set<int64_t>, int>> PdfDocument::rollbackTo(size_t length) {
    auto result = cos_->rollbackTo(length);
    if (result && result->second > 0) refresh();
    return result;
}

void PdfDocument::invalidatePageCache() {
    pageMap_.clear();
    leaves_.reset();
    leafIds_.clear();
    walkDependencies_.clear();
    leafIndex_.clear();
    pages_.reset();
    countChecks_.clear();
    leavesFromScan_ = false;
    seenRevision_ = cos_->revision();
}

void PdfDocument::refresh() {
    // An update to the shared object layer (through any wrapper) redefines objects.
    if (cos_->revision() == seenRevision_) return;
    if (!keepIndexAcrossRevision()) invalidatePageCache();
}

bool PdfDocument::keepIndexAcrossRevision() {
    // The index of a full walk stays right when the update redefined none of the objects the
    // walk read (nodes, kids arrays, inherited attributes, the catalog); redefined pages are
    // re-read in place. An ink stroke changes one page, so the tree is not walked again.
    // Pages found by scanning depend on every object of the file.
    if (!leaves_ || leavesFromScan_) return false;
    auto changed = cos_->redefinedSince(seenRevision_);
    if (!changed) return false;
    for (int64_t number : *changed)
        if (walkDependencies_.count(number)) return false;
    try {
        if (cosCast<CosReference>(cos_->trailer()->get("Root")) == nullptr ||
            cosCast<CosReference>(cos_->trailer()->get("Root"))->objectNumber() != rootNumber_)
            return false;
    } catch (const CosParseException&) {
        return false;
    }
    std::vector<size_t> reread;
    for (size_t i = 0; i < leafIds_.size(); ++i) {
        const auto& id = leafIds_[i];
        if (!id || !changed->count(id->number)) continue;
        auto kid = readKid(cosRef(id->number, id->generation), false);
        if (!kid || !kid->leaf) return false;  // no longer a page: the tree changed
        reread.push_back(i);
    }
    for (size_t i : reread) {
        Leaf& leaf = (*leaves_)[i];
        leaf.dictionary = nullptr;  // read again when asked for
        pageMap_.erase(static_cast<int>(i));
        if (pages_) (*pages_)[i] = makePage(leafDictionary(i), leaf.inherited);
    }
    // Pages kept from before may list annotation dictionaries that the update redefined (an
    // erased stroke changes only its annotation): they read their /Annots again on next use.
    auto forget = [](const PdfPagePtr& page) {
        if (!page) return;
        page->annotationCache_.reset();
        page->annotationsSource_.reset();
        page->annotationsLength_ = -1;
    };
    for (auto& [index, page] : pageMap_) forget(page);
    if (pages_)
        for (auto& page : *pages_) forget(page);
    countChecks_.clear();
    seenRevision_ = cos_->revision();
    ++stats_.indexKeptAcrossRevisions;
    return true;
}

CosPtr PdfDocument::resolveQuietly(const CosPtr& object) {
    try {
        if (tracking_) {
            // The full walk notes every object it reads, so that an update can be checked
            // against them.
            CosPtr current = object;
            for (int hops = 0; current && current->isReference(); ++hops) {
                if (hops >= limits::kMaxReferenceHops) throw CosParseException("reference cycle");
                const auto& ref = static_cast<const CosReference&>(*current);
                tracking_->insert(ref.objectNumber());
                current = cos_->getObject(ref.objectNumber(), ref.generation());
            }
            return current ? current : CosNull::instance();
        }
        return cos_->resolve(object);
    } catch (const CosParseException&) {
        return CosNull::instance();  // a reference cycle reads as a broken kid
    }
}

CosDictPtr PdfDocument::treeRoot() {
    return cosCast<CosDictionary>(resolveQuietly(catalog()->get("Pages")));
}

void PdfDocument::noteRevisit(const CosPtr& entry) {
    auto ref = cosCast<CosReference>(entry);
    cos_->noteProblem(ref ? ref->objectNumber() : -1, ref ? ref->generation() : 0,
                      "page tree node reached twice (a loop or a page listed twice); skipped");
}

PdfInheritedPageAttributesPtr PdfDocument::inheritedFromParents(const CosDictPtr& page,
                                                                ParentMemo& memo) {
    std::vector<CosDictPtr> chain;
    std::unordered_set<CosDictPtr, PtrHash> seen;
    seen.insert(page);
    PdfInheritedPageAttributesPtr inherited = noAttributes();
    CosDictPtr node = page;
    for (int hops = 0; hops < limits::kMaxPageParentHops; ++hops) {
        auto parent = cosCast<CosDictionary>(resolveQuietly(node->get("Parent")));
        if (!parent || !seen.insert(parent).second) break;
        if (auto known = memo.find(parent); known != memo.end()) {
            inherited = known->second;
            break;
        }
        chain.push_back(parent);
        node = std::move(parent);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        inherited = merge(inherited, *it);
        memo.emplace(*it, inherited);
    }
    return inherited;
}

std::vector<PdfDocument::Leaf> PdfDocument::pagesFoundByScanning() {
    struct Found {
        int64_t position;  // of the object, or of its object stream
        int64_t index;     // inside that object stream
        CosDictPtr page;
    };
    // Copied: loading may add object-stream entries to a repaired document's table.
    std::vector<std::pair<int64_t, CosXrefEntry>> entries(cos_->xref().begin(), cos_->xref().end());
    std::vector<Found> found;
    size_t loaded = 0;
    for (const auto& [number, entry] : entries) {
        if (entry.type == CosXrefEntryType::free) continue;
        if (loaded++ == limits::kMaxPageScanObjects) {
            cos_->noteProblem(-1, 0,
                              "looking for page objects: stopped after " +
                                  std::to_string(limits::kMaxPageScanObjects) + " objects");
            break;
        }
        int64_t generation = entry.type == CosXrefEntryType::inUse ? entry.generation : 0;
        CosDictPtr dict;
        try {
            dict = cosCast<CosDictionary>(cos_->getObject(number, generation));
        } catch (const CosParseException&) {
            continue;  // unreadable: not a page anyone can show
        }
        if (!dict || dict->typeName() != "Page") continue;
        if (entry.type == CosXrefEntryType::inUse) {
            found.push_back({entry.offset, 0, std::move(dict)});
        } else {
            auto container = cos_->xrefEntry(entry.streamNumber);
            int64_t at = container && container->type == CosXrefEntryType::inUse ? container->offset
                                                                                 : INT64_MAX;
            found.push_back({at, entry.streamIndex, std::move(dict)});
        }
    }
    // Writers put pages in order (a linearized file its first page first), and object numbers
    // do not always follow: file order is the best guess left.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.position != b.position ? a.position < b.position : a.index < b.index;
    });
    std::vector<Leaf> leaves;
    ParentMemo memo;
    for (auto& f : found) {
        auto inherited = inheritedFromParents(f.page, memo);
        auto id = cos_->referenceTo(f.page);
        leaves.push_back({std::move(f.page), std::move(inherited), id});
    }
    return leaves;
}

PdfDocument::NodeKey PdfDocument::keyOf(const CosDictPtr& dictionary) {
    if (auto id = cos_->referenceTo(dictionary)) return NodeKey{id->number, id->generation};
    return NodeKey{-1, 0, dictionary.get()};
}

std::optional<PdfDocument::Kid> PdfDocument::readKid(const CosPtr& entry, bool needDictionary) {
    // A page is known from its /Type and /Kids, read from its bytes: walking a large tree does
    // not build every page. Interior nodes, and whatever the peek cannot read, load as usual.
    if (!needDictionary) {
        if (auto ref = cosCast<CosReference>(entry)) {
            if (auto peek = cos_->peekPageTreeNode(ref->objectNumber(), ref->generation());
                peek && (peek->typedPage || !peek->hasKids)) {
                CosObjectId id{ref->objectNumber(), ref->generation()};
                return Kid{NodeKey{id.number, id.generation}, true, nullptr, id};
            }
        }
    }
    ++stats_.kidsBuilt;
    auto dict = cosCast<CosDictionary>(resolveQuietly(entry));
    if (!dict) return std::nullopt;
    auto id = cos_->referenceTo(dict);
    NodeKey key = id ? NodeKey{id->number, id->generation} : NodeKey{-1, 0, dict.get()};
    bool leaf = isLeaf(dict);
    return Kid{key, leaf, std::move(dict), id};
}

const CosDictPtr& PdfDocument::leafDictionary(size_t index) {
    Leaf& leaf = (*leaves_)[index];
    if (!leaf.dictionary && leaf.id) {
        ++stats_.leavesLoaded;
        leaf.dictionary =
            cosCast<CosDictionary>(resolveQuietly(cosRef(leaf.id->number, leaf.id->generation)));
        if (!leaf.dictionary) {
            // Its bytes read as a page, the parser disagrees: an empty page keeps the indexes.
            cos_->noteProblem(leaf.id->number, leaf.id->generation,
                              "page object unreadable; shown as an empty page");
            leaf.dictionary = CosDictionary::make();
        }
    }
    return leaf.dictionary;
}

bool PdfDocument::isLeaf(const CosDictPtr& node) {
    auto type = node->get("Type");
    if (type && type->isName() && cosNameValue(type) == "Page") return true;
    return !node->containsKey("Kids");
}

std::optional<int64_t> PdfDocument::usableCount(const CosDictPtr& node) {
    auto count = cosIntegerValue(resolveQuietly(node->get("Count")));
    if (!count || *count < 0) return std::nullopt;
    return count;
}

const std::vector<PdfDocument::NodeKey>* PdfDocument::verifiedLeaves(const CosDictPtr& node,
                                                                     int64_t count) {
    auto known = countChecks_.find(node);
    if (known != countChecks_.end()) return known->second ? &*known->second : nullptr;
    // Collect the distinct leaves below node, stopping as soon as there are more than claimed.
    // A count too small or too large at any depth, a kid listed twice and a kid that points
    // back up all show as a difference.
    std::vector<NodeKey> found;
    bool lies = false;
    NodeSet seen;
    seen.insert(keyOf(node));
    std::vector<std::pair<CosArrayPtr, size_t>> stack;
    stack.push_back({cosCast<CosArray>(resolveQuietly(node->get("Kids"))), 0});
    int64_t examined = 0;
    while (!stack.empty()) {
        auto& [kids, next] = stack.back();
        if (!kids || next >= kids->size()) {
            stack.pop_back();
            continue;
        }
        if (++examined > limits::kMaxPageTreeKidEntries) {
            lies = true;  // too costly to confirm; the full walk has its own budget
            break;
        }
        auto kid = readKid(kids->at(next++), false);
        if (!kid) continue;
        ++stats_.verifiedNodes;
        if (!seen.insert(kid->key).second) {
            lies = true;  // listed twice: the written count cannot be what a walk sees
            break;
        }
        if (kid->leaf) {
            if (static_cast<int64_t>(found.size()) >= count) {
                lies = true;
                break;
            }
            found.push_back(kid->key);
        } else {
            stack.push_back({cosCast<CosArray>(resolveQuietly(kid->dictionary->get("Kids"))), 0});
        }
    }
    if (static_cast<int64_t>(found.size()) != count) lies = true;
    auto& slot = countChecks_[node];
    if (!lies) slot = std::move(found);
    return slot ? &*slot : nullptr;
}

PdfInheritedPageAttributesPtr PdfDocument::merge(const PdfInheritedPageAttributesPtr& inherited,
                                                 const CosDictPtr& node) {
    auto resources = cosCast<CosDictionary>(resolveQuietly(node->get("Resources")));
    auto mediaBox = cosCast<CosArray>(resolveQuietly(node->get("MediaBox")));
    auto cropBox = cosCast<CosArray>(resolveQuietly(node->get("CropBox")));
    auto rotation = cosIntegerValue(resolveQuietly(node->get("Rotate")));
    if (!resources && !mediaBox && !cropBox && !rotation) return inherited;
    auto merged = std::make_shared<PdfInheritedPageAttributes>(*inherited);
    if (resources) merged->resources = std::move(resources);
    if (mediaBox) merged->mediaBox = std::move(mediaBox);
    if (cropBox) merged->cropBox = std::move(cropBox);
    if (rotation) merged->rotation = rotation;
    return merged;
}

PdfPagePtr PdfDocument::makePage(const CosDictPtr& dictionary,
                                 PdfInheritedPageAttributesPtr inherited) {
    return PdfPagePtr(new PdfPage(weak_from_this(), cos_, dictionary, std::move(inherited)));
}

PdfPagePtr PdfDocument::countedLookup(int index) {
    struct Frame {
        CosDictPtr node;
        CosArrayPtr kids;
        size_t next = 0;
        PdfInheritedPageAttributesPtr inherited;
    };
    CosDictPtr root = treeRoot();
    if (!root) return nullptr;  // the full walk looks for pages elsewhere
    int64_t remaining = index;
    int64_t seedBudget = index;
    NodeSet visited;
    visited.insert(keyOf(root));
    if (isLeaf(root)) return remaining == 0 ? makePage(root, noAttributes()) : nullptr;

    std::vector<Frame> stack;
    stack.push_back({root, cosCast<CosArray>(resolveQuietly(root->get("Kids"))), 0,
                     merge(noAttributes(), root)});
    int64_t examined = 0;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (!frame.kids || frame.next >= frame.kids->size()) {
            stack.pop_back();
            continue;
        }
        if (++examined > limits::kMaxPageTreeKidEntries) return nullptr;  // the full walk decides
        size_t position = frame.next++;
        auto read = readKid(frame.kids->at(position), false);
        if (!read) continue;
        const bool leaf = read->leaf;
        CosDictPtr kid = read->dictionary;
        if (!leaf) {
            if (auto count = usableCount(kid)) {
                // A subtree skipped by its count must really hold that many leaves; otherwise
                // the page found would be another one than pages()[index]. (The check walks the
                // subtree once per revision; counts of subtrees entered only bound seeding.)
                if (remaining >= *count) {
                    const std::vector<NodeKey>* skipped = verifiedLeaves(kid, *count);
                    bool lies = !skipped;
                    // Skipped leaves count as visited, so a page object that is also listed
                    // elsewhere gets the one index the full walk gives it.
                    if (skipped) {
                        stats_.skippedLeafChecks += int64_t(skipped->size());
                        for (const auto& leafBelow : *skipped)
                            lies = lies || !visited.insert(leafBelow).second;
                    }
                    if (lies) {
                        ++stats_.liesDetected;
                        return nullptr;
                    }
                    remaining -= *count;
                    continue;
                }
                seedBudget = std::min(seedBudget, *count - remaining - 1);
            }
        }
        if (!visited.insert(read->key).second) {
            noteRevisit(frame.kids->at(position));
            continue;
        }
        if (!leaf) {
            Frame child{kid, cosCast<CosArray>(resolveQuietly(kid->get("Kids"))), 0,
                        merge(frame.inherited, kid)};
            stack.push_back(std::move(child));
            continue;
        }
        if (remaining > 0) {
            --remaining;
            continue;
        }
        if (!kid) kid = cosCast<CosDictionary>(resolveQuietly(frame.kids->at(position)));
        if (!kid) return nullptr;  // read as a page, unreadable as one: the full walk decides
        // Found. Following sibling pages are entered in advance; a seeded page counts as
        // visited, so a page object listed twice gets one index, as in the full walk.
        int64_t next = int64_t(index) + 1;
        for (size_t j = position + 1; j < frame.kids->size() && seedBudget > 0 && next <= INT32_MAX;
             ++j) {
            auto sibling = readKid(frame.kids->at(j), true);
            if (!sibling) continue;
            if (!sibling->leaf) break;
            if (!visited.insert(sibling->key).second) continue;
            if (!pageMap_.count(int(next)))
                pageMap_.emplace(int(next), makePage(sibling->dictionary, frame.inherited));
            ++next;
            --seedBudget;
        }
        return makePage(kid, frame.inherited);
    }
    return nullptr;
}

const std::vector<PdfDocument::Leaf>& PdfDocument::leaves() {
    if (leaves_) return *leaves_;
    ++stats_.fullWalks;
    struct Frame {
        CosArrayPtr kids;
        size_t next = 0;
        PdfInheritedPageAttributesPtr inherited;
    };
    std::vector<Leaf> out;
    std::unordered_set<int64_t> dependencies;
    tracking_ = &dependencies;
    struct StopTracking {
        std::unordered_set<int64_t>*& slot;
        ~StopTracking() { slot = nullptr; }
    } stop{tracking_};
    rootNumber_ = -1;
    if (auto root = cosCast<CosReference>(cos_->trailer()->get("Root"))) {
        rootNumber_ = root->objectNumber();
        dependencies.insert(rootNumber_);
    }
    CosDictPtr root = treeRoot();
    NodeSet visited;
    if (root) {
        visited.insert(keyOf(root));
        // Sized once from the written count (only a hint: the walk counts for itself).
        if (auto count = usableCount(root)) {
            const size_t expected = size_t(std::min<int64_t>(*count, int64_t(1) << 20));
            out.reserve(expected);
            visited.reserve(expected + expected / 8);
        }
    }
    if (!root) {
        // No tree to walk: pages are looked for below.
    } else if (isLeaf(root)) {
        out.push_back({root, noAttributes(), cos_->referenceTo(root)});
    } else {
        std::vector<Frame> stack;
        stack.push_back(
            {cosCast<CosArray>(resolveQuietly(root->get("Kids"))), 0, merge(noAttributes(), root)});
        int64_t examined = 0;
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (!frame.kids || frame.next >= frame.kids->size()) {
                stack.pop_back();
                continue;
            }
            if (++examined > limits::kMaxPageTreeKidEntries) {
                cos_->noteProblem(-1, 0,
                                  "page tree walk stopped after " +
                                      std::to_string(limits::kMaxPageTreeKidEntries) +
                                      " /Kids entries; pages listed later are not read");
                break;
            }
            const CosPtr& entry = frame.kids->at(frame.next++);
            auto kid = readKid(entry, false);
            if (!kid) continue;
            if (!visited.insert(kid->key).second) {
                noteRevisit(entry);
                continue;
            }
            ++stats_.walkedNodes;
            if (kid->leaf) {
                out.push_back({std::move(kid->dictionary), frame.inherited, kid->id});
            } else {
                Frame child{cosCast<CosArray>(resolveQuietly(kid->dictionary->get("Kids"))), 0,
                            merge(frame.inherited, kid->dictionary)};
                stack.push_back(std::move(child));
            }
        }
    }
    bool scanned = false;
    if (out.empty()) {
        // A repaired file may have lost its /Pages object, and a broken tree may lead nowhere;
        // the page objects still in the file are better than no document.
        out = pagesFoundByScanning();
        auto pagesEntry = cosCast<CosReference>(catalog()->get("Pages"));
        int64_t number = pagesEntry ? pagesEntry->objectNumber() : -1;
        int64_t generation = pagesEntry ? pagesEntry->generation() : 0;
        std::string what = root ? "the page tree reaches no page"
                                : "the catalog's /Pages is missing or not a dictionary";
        if (out.empty()) {
            if (!root) throw CosParseException("catalog has no /Pages tree");
            cos_->noteProblem(number, generation, what + " and the file holds no page object");
        } else {
            cos_->noteProblem(number, generation,
                              what + ": " + std::to_string(out.size()) +
                                  " page objects found in the file stand in for it");
            scanned = true;
        }
    }
    leafIndex_.clear();
    leafIds_.clear();
    leafIndex_.reserve(out.size());
    leafIds_.reserve(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        const auto& id = out[i].id;
        NodeKey key =
            id ? NodeKey{id->number, id->generation} : NodeKey{-1, 0, out[i].dictionary.get()};
        leafIndex_.emplace(key, static_cast<int>(i));
        leafIds_.push_back(id);
    }
    // A page's own object is not a dependency of the tree (it is re-read when redefined),
    // unless it is also read as something else.
    for (const auto& id : leafIds_)
        if (id) dependencies.erase(id->number);
    walkDependencies_ = std::move(dependencies);
    // Pages found earlier by counts that lied in a way no check could see give way to the walk.
    for (auto it = pageMap_.begin(); it != pageMap_.end();) {
        size_t i = static_cast<size_t>(it->first);
        bool same = false;
        if (i < out.size()) {
            if (out[i].dictionary)
                same = out[i].dictionary == it->second->dictionary();
            else
                same = out[i].id && cos_->referenceTo(it->second->dictionary()) == out[i].id;
            if (same && !out[i].dictionary) out[i].dictionary = it->second->dictionary();
        }
        if (!same)
            it = pageMap_.erase(it);
        else
            ++it;
    }
    leaves_ = std::move(out);
    leavesFromScan_ = scanned;
    return *leaves_;
}

int PdfDocument::pageCount() {
    refresh();
    return static_cast<int>(leaves().size());
}

PdfPagePtr PdfDocument::page(int index) {
    refresh();
    if (index < 0) throw std::out_of_range("Invalid value");
    if (pages_) {
        if (static_cast<size_t>(index) >= pages_->size()) throw std::out_of_range("Invalid value");
        return (*pages_)[static_cast<size_t>(index)];
    }
    auto known = pageMap_.find(index);
    if (known != pageMap_.end()) return known->second;
    if (!leaves_ && index < kFarLookupIndex) {
        if (PdfPagePtr found = countedLookup(index)) {
            ++stats_.countedLookups;
            pageMap_[index] = found;
            return found;
        }
    }
    // Far into the tree, or the counts were wrong or lied: the walk that ignores them decides.
    const auto& all = leaves();
    if (static_cast<size_t>(index) >= all.size())
        throw std::out_of_range("page index " + std::to_string(index) +
                                " out of range: document has only " + std::to_string(all.size()) +
                                " reachable pages");
    const Leaf& leaf = all[static_cast<size_t>(index)];
    PdfPagePtr found = makePage(leafDictionary(static_cast<size_t>(index)), leaf.inherited);
    pageMap_[index] = found;
    return found;
}

const std::vector<PdfPagePtr>& PdfDocument::pages() {
    refresh();
    if (pages_) return *pages_;
    const auto& all = leaves();
    std::vector<PdfPagePtr> list;
    list.reserve(all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        auto known = pageMap_.find(static_cast<int>(i));
        const CosDictPtr& dictionary = leafDictionary(i);
        if (known != pageMap_.end() && known->second->dictionary() == dictionary) {
            list.push_back(known->second);
        } else {
            list.push_back(makePage(dictionary, all[i].inherited));
            pageMap_[static_cast<int>(i)] = list.back();
        }
    }
    pages_ = std::move(list);
    return *pages_;
}

int PdfDocument::pageIndexOf(const CosDictPtr& pageDictionary) {
    refresh();
    if (!pageDictionary) return -1;
    leaves();
    auto it = leafIndex_.find(keyOf(pageDictionary));
    if (it == leafIndex_.end()) return -1;
    // Identity: the dictionary the leaf stands for now, not an older one of the same number.
    return leafDictionary(static_cast<size_t>(it->second)) == pageDictionary ? it->second : -1;
}

}  // namespace chalkor
