#pragma once
// The document handle every higher layer holds: one CosDocument plus the page tree. Pages are
// found lazily by index through the tree's /Count values; every count used to skip a subtree is
// checked against the leaves really below it (once per revision), and when one lies the tree is
// walked leaf by leaf instead, so page(i) and pages()[i] agree. A lookup far into the tree
// (index kFarLookupIndex and up) would check nearly the whole tree piece by piece, so it does
// the one full walk instead and answers from its index: no lookup costs more than one walk,
// and every later lookup of the revision is answered from the index.
//
// Not thread-safe: one thread per document, like the CosDocument beneath.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf_cos/bytes.h"
#include "pdf_cos/document.h"
#include "pdf_cos/object.h"
#include "pdf_document/page.h"

namespace chalkor {

class PdfDocument : public std::enable_shared_from_this<PdfDocument> {
public:
    // CosDocument::open plus empty page caches; throws what it throws. The page tree is not
    // touched.
    static std::shared_ptr<PdfDocument> open(
        Bytes bytes, std::string password = "",
        std::optional<std::vector<int64_t>> populatedRanges = std::nullopt);
    // Wraps an object layer that is already open.
    static std::shared_ptr<PdfDocument> fromCos(std::shared_ptr<CosDocument> cos);

    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    // A new document over CosDocument::openAppended; this one stays valid.
    std::shared_ptr<PdfDocument> openAppended(Bytes newBytes) const;
    // Applies the update to the shared CosDocument in place and returns a new wrapper with
    // empty page caches.
    std::shared_ptr<PdfDocument> withIncrementalUpdate(Bytes newBytes);
    // In place; returns the redefined object numbers.
    std::set<int64_t> applyIncrementalUpdate(Bytes newBytes);
    // CosDocument::rollbackTo; page caches are dropped when an update was undone.
    std::optional<std::pair<std::set<int64_t>, int>> rollbackTo(size_t length);
    // Drops every page cache and takes the current revision.
    void invalidatePageCache();

    const std::shared_ptr<CosDocument>& cos() const { return cos_; }
    CosDictPtr catalog() { return cos_->catalog(); }
    std::string version() const { return cos_->version(); }

    // Number of reachable leaves (a page object listed twice counts once). When the catalog's
    // /Pages is gone or its tree reaches no page, the file's page objects (/Type /Page) count
    // instead, in file order, and the document's diagnostics say so.
    int pageCount();
    // Throws std::out_of_range ("Invalid value" for a negative index, "page index N out of
    // range: document has only M reachable pages" past the end) and
    // CosParseException("catalog has no /Pages tree") when there is no tree and the file holds
    // no page object either.
    PdfPagePtr page(int index);
    // All pages in order.
    const std::vector<PdfPagePtr>& pages();
    // Index of that page object (identity), -1 if it is not a leaf of the tree.
    int pageIndexOf(const CosDictPtr& pageDictionary);

    // Counters for tests and diagnostics.
    struct Stats {
        int countedLookups = 0;     // lookups answered by the counted descent
        int fullWalks = 0;          // full walks of the tree
        int liesDetected = 0;       // counted descents abandoned because a /Count lied
        int64_t walkedNodes = 0;    // tree nodes visited by full walks
        int64_t verifiedNodes = 0;  // tree nodes visited to check the counts of skipped subtrees
        int64_t skippedLeafChecks = 0;     // skipped leaves checked for being listed twice
        int indexKeptAcrossRevisions = 0;  // updates that left the tree alone
        int64_t leavesLoaded = 0;          // leaves of the full walk built as dictionaries
        int64_t kidsBuilt = 0;  // kids built to be read (interior nodes, what a peek cannot read)
    };
    // From this index on a lookup indexes the whole tree in one walk instead of checking the
    // counts of the subtrees it skips (which would cost about as much, and again per lookup).
    static constexpr int kFarLookupIndex = 1024;
    const Stats& stats() const { return stats_; }

private:
    struct Private {};

public:
    PdfDocument(Private, std::shared_ptr<CosDocument> cos);

private:
    // A leaf of the tree. The walk learns that an object is a page by peeking at its bytes, so
    // the dictionary is loaded only when the page is asked for (null until then).
    struct Leaf {
        CosDictPtr dictionary;
        PdfInheritedPageAttributesPtr inherited;
        std::optional<CosObjectId> id;  // none for a page written directly into /Kids
    };
    struct PtrHash {
        size_t operator()(const CosDictPtr& p) const { return std::hash<const void*>()(p.get()); }
    };
    // Identity of a node: its object id, or the address of a direct dictionary.
    struct NodeKey {
        int64_t number = -1;
        int64_t generation = 0;
        const void* direct = nullptr;
        bool operator==(const NodeKey& o) const {
            return number == o.number && generation == o.generation && direct == o.direct;
        }
    };
    struct NodeKeyHash {
        size_t operator()(const NodeKey& k) const {
            return std::hash<int64_t>()(k.number * 65599 + k.generation) ^
                   std::hash<const void*>()(k.direct);
        }
    };
    using NodeSet = std::unordered_set<NodeKey, NodeKeyHash>;
    // One /Kids entry as the walks see it; dictionary null for a leaf known by peeking only.
    struct Kid {
        NodeKey key;
        bool leaf = false;
        CosDictPtr dictionary;
        std::optional<CosObjectId> id;
    };
    std::optional<Kid> readKid(const CosPtr& entry, bool needDictionary);
    NodeKey keyOf(const CosDictPtr& dictionary);
    // The leaf's dictionary, loaded on first use.
    const CosDictPtr& leafDictionary(size_t index);

    void refresh();
    bool keepIndexAcrossRevision();
    // The catalog's /Pages when it resolves to a dictionary, else null.
    CosDictPtr treeRoot();
    // The file's page objects in file order, for a tree that is gone or reaches no page.
    std::vector<Leaf> pagesFoundByScanning();
    // What a page found that way inherits along its /Parent chain.
    // Each node's result is kept in memo, so pages under one parent climb it once.
    using ParentMemo = std::unordered_map<CosDictPtr, PdfInheritedPageAttributesPtr, PtrHash>;
    PdfInheritedPageAttributesPtr inheritedFromParents(const CosDictPtr& page, ParentMemo& memo);
    // Records a node of the tree met a second time (a loop, or a page listed twice).
    void noteRevisit(const CosPtr& entry);
    bool isLeaf(const CosDictPtr& node);
    std::optional<int64_t> usableCount(const CosDictPtr& node);
    // The distinct leaves under node when there are exactly `count` of them, else null;
    // remembered per node until the caches drop. Leaves are peeked at, not built.
    const std::vector<NodeKey>* verifiedLeaves(const CosDictPtr& node, int64_t count);
    PdfInheritedPageAttributesPtr merge(const PdfInheritedPageAttributesPtr& inherited,
                                        const CosDictPtr& node);
    CosPtr resolveQuietly(const CosPtr& object);
    PdfPagePtr makePage(const CosDictPtr& dictionary, PdfInheritedPageAttributesPtr inherited);
    // The counted descent: the page, or null when it found nothing or a count lied.
    PdfPagePtr countedLookup(int index);
    const std::vector<Leaf>& leaves();

    std::shared_ptr<CosDocument> cos_;
    int64_t seenRevision_ = 0;
    std::unordered_map<int, PdfPagePtr> pageMap_;
    std::optional<std::vector<Leaf>> leaves_;
    // Node identity -> index.
    std::unordered_map<NodeKey, int, NodeKeyHash> leafIndex_;
    std::optional<std::vector<PdfPagePtr>> pages_;
    // What the full walk read: the object numbers of nodes, kids arrays and inherited
    // attributes (pages excluded), each leaf's own reference, and the catalog's number.
    std::unordered_set<int64_t> walkDependencies_;
    std::vector<std::optional<CosObjectId>> leafIds_;
    int64_t rootNumber_ = -1;
    bool leavesFromScan_ = false;                      // leaves_ came from pagesFoundByScanning
    std::unordered_set<int64_t>* tracking_ = nullptr;  // set while the full walk runs
    std::unordered_map<CosDictPtr, std::optional<std::vector<NodeKey>>, PtrHash> countChecks_;
    Stats stats_;
};

}  // namespace chalkor
