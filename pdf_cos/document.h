#pragma once
// A parsed PDF file: a lazily loading object store addressed by object number, with recovery
// of damaged cross-references, object streams, a bounded cache of decoded stream data and
// in-place absorption (and rollback) of appended incremental updates.
//
// A document is used by one thread at a time and takes no locks.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf_cos/bytes.h"
#include "pdf_cos/object.h"
#include "pdf_cos/parser.h"
#include "pdf_cos/xref.h"

namespace chalkor {

class StandardSecurityHandler;

// Why an object read as null although the cross-reference lists it, or was found elsewhere;
// or, with number < 0, a problem of the document as a whole met by a layer above.
struct CosLoadProblem {
    int64_t number = 0;
    int64_t generation = 0;
    std::string message;
};

// What the page tree needs to know of a node: whether /Type is directly the name Page and
// whether a /Kids key is present.
struct CosPageTreeNodePeek {
    bool typedPage = false;
    bool hasKids = false;
};

// Counters of one document, for diagnostics and the command-line tools.
struct CosDocumentStats {
    int xrefRecoveryTriggered = 0;
    int objectRescueScanBuilt = 0;
    int holeReadsRefused = 0;
    int objectsRescued = 0;   // found by the rescue scan after the listed offset failed
    int64_t nodesPeeked = 0;  // dictionaries read by peekPageTreeNode without being built
    // The first problems met while loading (at most kMaxRecordedProblems), each once: a broken
    // font or stream met on every page is listed the first time.
    std::vector<CosLoadProblem> problems;
    size_t problemCount = 0;  // listed ones and those past the list
    static constexpr size_t kMaxRecordedProblems = 1000;
};

class CosDocument : public std::enable_shared_from_this<CosDocument> {
public:
    // The whole decoded cache of one document, and the largest result that enters it.
    static constexpr size_t decodedStreamCacheBudgetBytes = 16777216;
    static constexpr size_t decodedStreamCacheItemCapBytes = 1048576;

    // Opens a file; falls back to rebuilding the cross-reference by scanning when the file's
    // own is unusable. populatedRanges (flat sorted start0, end0, start1, end1 ...; ends
    // exclusive) marks a sparse buffer: reads outside these spans are refused.
    // Throws CosParseException, CosPasswordException, UnsupportedEncryptionException.
    static std::shared_ptr<CosDocument> open(
        Bytes bytes, std::string password = "",
        std::optional<std::vector<int64_t>> populatedRanges = std::nullopt);

    // Opens newBytes (this document's bytes plus appended data) as a separate document with an
    // empty password, reusing this document's security handler when the encryption is
    // unchanged. This document is left untouched.
    std::shared_ptr<CosDocument> openAppended(Bytes newBytes) const;

    CosDocument(const CosDocument&) = delete;
    CosDocument& operator=(const CosDocument&) = delete;
    ~CosDocument();

    // Process-unique identity (caches elsewhere key by (id, number, generation)).
    uint64_t id() const { return id_; }

    // Cached load; CosNull for free, missing or unreadable objects.
    CosPtr getObject(int64_t number, int64_t generation = 0);
    CosPtr getObject(const CosObjectId& id) { return getObject(id.number, id.generation); }
    // Follows references (at most limits::kMaxReferenceHops, else "reference cycle").
    CosPtr resolve(const CosPtr& object);
    // The reference under which this very object (identity) was loaded or stored. None for
    // the shared constants.
    std::optional<CosObjectId> referenceTo(const CosObject* object) const;
    std::optional<CosObjectId> referenceTo(const CosPtr& object) const {
        return referenceTo(object.get());
    }
    // Resolved /Root; throws "document has no /Root catalog".
    CosDictPtr catalog();
    // Reads /Type and the presence of /Kids of a dictionary object from its bytes (an object
    // stream decoded once) without building it, so a walk over a large page tree does not
    // build every page. A cached object answers from itself. None when the object is not a
    // well-formed dictionary there (not a dictionary, a stream, damaged, a sparse buffer): the
    // caller loads it the ordinary way, which decides and reports.
    std::optional<CosPageTreeNodePeek> peekPageTreeNode(int64_t number, int64_t generation);

    // A resolve function bound to this document (valid while the document lives).
    const CosResolveFn& resolver() const { return resolveFn_; }

    const CosDictPtr& trailer() const { return trailer_; }
    const CosXrefMap& xref() const { return xref_; }
    const Bytes& bytes() const { return bytes_; }
    int64_t startxref() const { return startxref_; }
    int64_t headerOffset() const { return headerOffset_; }
    std::optional<CosXrefEntry> xrefEntry(int64_t number) const;
    // Resolved trailer /Size when it is an integer, else 0.
    int64_t declaredSize();
    // The bytes after "%PDF-" up to the first whitespace byte ("1.7").
    std::string version() const;
    std::optional<std::vector<int64_t>> populatedRanges() const { return populatedRanges_; }
    // Incremented each time cached objects are evicted by an update or rollback.
    int64_t revision() const { return revision_; }
    // The object numbers redefined since that revision, or none when they are no longer known
    // (more than limits::kMaxRememberedRedefinitions revisions ago).
    std::optional<std::set<int64_t>> redefinedSince(int64_t revision) const;
    // True when the cross-reference was rebuilt by scanning the file.
    bool wasRepaired() const { return repaired_; }
    // True when the file has no "%PDF-" in its first 1024 bytes and was opened by scanning.
    bool headerMissing() const { return headerMissing_; }
    // The sections of the newest cross-reference chain, newest first (empty when repaired).
    const std::vector<CosXrefSectionInfo>& xrefSections() const { return sections_; }

    const std::shared_ptr<StandardSecurityHandler>& securityHandler() const { return security_; }
    bool isEncrypted() const { return security_ != nullptr; }
    // Object number of an indirect /Encrypt dictionary (never decrypted).
    std::optional<int64_t> encryptObjectNumber() const { return encryptObjectNumber_; }

    // Decrypts and decodes through the decoded cache; stops before stopBeforeFilter when given.
    // Throws UnsupportedFilterException or CosParseException for undecodable data.
    Bytes decodeStreamData(const CosStreamPtr& stream,
                           std::optional<std::string> stopBeforeFilter = std::nullopt);
    // Caches already decoded bytes for stream (no stop filter), even above the item cap.
    void seedDecodedStreamData(const CosStreamPtr& stream, Bytes decoded);
    // Empties the decoded cache; returns the number of bytes it held.
    size_t trimDecodedStreamCache();
    size_t decodedCacheBytes() const { return decodedBytes_; }
    size_t decodedCacheEntries() const { return decodedCache_.size(); }

    // Absorbs an appended update in place (newBytes must start with the current bytes and be
    // longer); returns the object numbers it redefines.
    std::set<int64_t> applyIncrementalUpdate(Bytes newBytes);
    // Undoes applied updates back to a previous length: (numbers, updates undone), or none.
    std::optional<std::pair<std::set<int64_t>, int>> rollbackTo(size_t length);

    // Puts object into the object cache under reference (replacing what was cached) and
    // records it in the reverse map. Throws std::invalid_argument for an object that another
    // document loaded or stored (or that holds one directly): copy it with CosObjectCopier.
    // Also for an object already stored here under another reference.
    void store(const CosObjectId& reference, CosPtr object);
    // The same checks as store, without storing.
    void checkStorable(const CosObjectId& reference, const CosPtr& object) const;
    // Throws std::invalid_argument when object, or an object it holds directly, was loaded or
    // stored by another document.
    void checkNotForeign(const CosPtr& object) const;
    // The tag this document puts on the objects it loads and stores.
    uint32_t ownerTag() const { return uint32_t(id_); }

    const CosDocumentStats& stats() const { return stats_; }
    // Records a problem in stats().problems: the object layer's own, and those of the layers
    // above (an image that could not be decoded, a budget that ran out). number < 0 when no
    // object is concerned.
    void noteProblem(int64_t number, int64_t generation, std::string message);
    // The same, under the name the image layer uses.
    void reportProblem(int64_t number, int64_t generation, std::string message) {
        noteProblem(number, generation, std::move(message));
    }
    // Bytes searched for "endstream" behind streams whose /Length is wrong.
    size_t endstreamBytesScanned() const { return endstreams_.bytesScanned(); }
    // The message of the last failure that made open fall back to recovery (empty if none).
    const std::string& recoveryReason() const { return recoveryReason_; }
    // Runs listener with id() when the document is destroyed, on the thread destroying it (the
    // one that used it): per-thread caches keyed by the id release their entries then. A
    // listener is registered once per tag. It must not throw.
    void onClose(const void* tag, std::function<void(uint64_t id)> listener);

    // Optional sink for trace lines (off when empty).
    void setTraceSink(std::function<void(const std::string&)> sink) { trace_ = std::move(sink); }

private:
    struct Private {};

public:
    explicit CosDocument(Private);

private:
    struct ObjectStream {
        Bytes data;
        uint64_t lastUse = 0;
        size_t held = 0;  // data plus index, counted once when parsed
        int64_t first = 0;
        std::vector<std::pair<int64_t, int64_t>> index;  // (object number, offset from first)
        std::unordered_map<int64_t, size_t> byNumber;    // built on the first index miss
    };
    struct AppliedUpdate {
        size_t previousLength = 0;
        int64_t previousStartxref = 0;
        CosDictPtr previousTrailer;
        std::vector<std::pair<int64_t, std::optional<CosXrefEntry>>> previousEntries;
        size_t previousRangeCount = 0;
        int64_t previousRangeEnd = 0;
        size_t previousSectionCount = 0;
    };
    struct DecodedKey {
        CosStreamPtr stream;  // held strongly: the key's identity cannot be reused
        std::optional<std::string> stop;
        bool operator==(const DecodedKey& o) const { return stream == o.stream && stop == o.stop; }
    };
    struct DecodedKeyHash {
        size_t operator()(const DecodedKey& k) const {
            size_t h = std::hash<const void*>()(k.stream.get());
            if (k.stop) h ^= std::hash<std::string>()(*k.stop) * 31 + 7;
            return h;
        }
    };
    using DecodedList = std::list<std::pair<DecodedKey, Bytes>>;

    static std::shared_ptr<CosDocument> openImpl(Bytes bytes, const std::string& password,
                                                 std::optional<std::vector<int64_t>> ranges,
                                                 const CosDocument* previous);
    static std::shared_ptr<CosDocument> recover(Bytes bytes, int64_t headerOffset,
                                                const std::string& password,
                                                const std::string& reason,
                                                std::optional<std::vector<int64_t>> ranges,
                                                const CosDocument* previous);
    void setUpEncryption(const std::string& password, const CosDocument* previous);

    CosPtr loadObject(int64_t number, int64_t generation);
    CosPtr parseAt(int64_t number, int64_t offset, int64_t* fileGeneration, std::string* error);
    CosPtr loadCompressed(int64_t number, const CosXrefEntry& entry);
    // Position of a compressed object inside its (decoded) object stream; throws when absent.
    int64_t compressedPosition(ObjectStream& os, int64_t number, const CosXrefEntry& entry);
    ObjectStream* objectStream(int64_t streamNumber);
    const CosXrefMap& rescueScan();
    // Scans for object headers and "trailer" keywords.
    void scanFile(CosXrefMap& objects, std::vector<int64_t>* trailers) const;
    // End of the populated span holding position, or -1 when outside every span.
    int64_t spanEndFor(int64_t position) const;

    CosPtr cached(int64_t number, int64_t generation) const;
    void putCached(int64_t number, int64_t generation, const CosPtr& object);
    void clearCaches();
    void evict(const std::set<int64_t>& numbers);
    void putDecoded(DecodedKey key, Bytes data);

    uint64_t id_;
    Bytes bytes_;
    int64_t headerOffset_ = 0;
    std::optional<std::vector<int64_t>> populatedRanges_;
    CosXrefMap xref_;
    CosDictPtr trailer_;
    int64_t startxref_ = 0;
    int64_t revision_ = 0;
    bool repaired_ = false;
    bool headerMissing_ = false;
    std::vector<CosXrefSectionInfo> sections_;

    std::unordered_map<uint64_t, CosPtr> objectCache_;
    std::map<CosObjectId, CosPtr> wideObjectCache_;
    // Generations other than 0 under which a number is in objectCache_, so that eviction
    // touches only the evicted numbers.
    std::unordered_map<int64_t, std::vector<int64_t>> otherGenerations_;
    // Identity -> reference; the value holds the key object strongly.
    std::unordered_map<const CosObject*, std::pair<CosPtr, CosObjectId>> reverse_;
    std::unordered_map<int64_t, std::unique_ptr<ObjectStream>> objectStreams_;
    uint64_t objectStreamClock_ = 0;
    size_t objectStreamHeld_ = 0;
    std::unordered_map<int64_t, std::string> failedObjectStreams_;  // number -> why
    uint64_t objectStreamDecodeWork_ = 0;
    int loadDepth_ = 0;
    CosResolveFn lengthResolveFn_;  // the parser's: resolves /Length only at shallow nesting
    void dropObjectStreamsOver(size_t budget, int64_t keep);
    void recountObjectStreams();

    DecodedList decodedCache_;
    std::unordered_map<DecodedKey, DecodedList::iterator, DecodedKeyHash> decodedIndex_;
    size_t decodedBytes_ = 0;

    std::shared_ptr<StandardSecurityHandler> security_;
    std::optional<int64_t> encryptObjectNumber_;
    CosDictPtr inlinedEncrypt_;
    std::unordered_set<int64_t> loading_;
    std::optional<CosXrefMap> rescue_;
    std::vector<AppliedUpdate> appliedUpdates_;
    // (revision after the eviction, numbers evicted), oldest first.
    std::deque<std::pair<int64_t, std::set<int64_t>>> redefinitions_;
    bool holeLogged_ = false;
    CosEndstreamIndex endstreams_;

    CosResolveFn resolveFn_;
    CosDocumentStats stats_;
    std::unordered_set<std::string> problemKeys_;  // of the problems listed
    std::string recoveryReason_;
    std::function<void(const std::string&)> trace_;
    std::vector<std::pair<const void*, std::function<void(uint64_t)>>> closeListeners_;

    static std::atomic<uint64_t> nextId_;
};

}  // namespace chalkor
