#pragma once
// Collects new and changed objects of an open document and writes them as an incremental
// update: the document's bytes stay as they are and the objects, a new cross-reference section
// of the same kind as the file's newest one and a new trailer are appended.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pdf_cos/bytes.h"
#include "pdf_cos/document.h"
#include "pdf_cos/object.h"

namespace chalkor {

class CosRevisionStore;

class CosIncrementalUpdater {
public:
    explicit CosIncrementalUpdater(std::shared_ptr<CosDocument> document);

    const std::shared_ptr<CosDocument>& document() const { return document_; }

    // Gives object the next free number (generation 0), records it as changed and stores it in
    // the document, so that resolve finds it before saving. Throws std::invalid_argument for
    // another document's object (copy it with CosObjectCopier) and std::length_error when the
    // object numbers are used up.
    std::shared_ptr<CosReference> addObject(CosPtr object);
    // Records an object loaded from (or stored into) the document under its reference. Throws
    // std::invalid_argument "object was not loaded from this document; use addObject".
    std::shared_ptr<CosReference> markChanged(const CosPtr& object);
    // Records object as the new content of number; the document's cache is not touched.
    void replaceObject(int64_t number, CosPtr object);
    // An extra entry of the new trailer, written after the standard ones.
    void setTrailerEntry(const std::string& key, CosPtr value);

    bool hasChanges() const { return !changed_.empty() || !trailerAdditions_.empty(); }
    int64_t nextObjectNumber() const { return nextObjectNumber_; }
    const std::map<int64_t, CosPtr>& changedObjects() const { return changed_; }

    // Only the appended bytes. Objects are serialized now, so later edits to a recorded object
    // are saved; calling it twice gives the same tail (up to fresh AES IVs). Throws
    // std::invalid_argument, before producing anything, for an object that cannot be written
    // (a non-finite real, nesting past the cap).
    Bytes saveTail() const;
    // The document's bytes followed by saveTail(): a copy of the whole file. Editing appends to
    // a revision store instead.
    Bytes save() const;
    // Appends saveTail() to store, whose current revision must be the document's bytes, and
    // returns the new revision's snapshot (for CosDocument::applyIncrementalUpdate). Costs the
    // size of the update.
    Bytes appendTo(CosRevisionStore& store) const;

    // /W of a cross-reference stream: a one-byte type, then four offset bytes and two
    // generation bytes unless the largest value of a field needs more (offsets of 2^32 and up).
    static std::array<int, 3> xrefStreamWidths(int64_t largestSecond, int64_t largestThird);

private:
    int64_t takeNumber();
    int64_t generationOf(int64_t number) const;
    bool writeXrefStream() const;

    std::shared_ptr<CosDocument> document_;
    std::map<int64_t, CosPtr> changed_;
    std::vector<std::pair<std::string, CosPtr>> trailerAdditions_;
    int64_t nextObjectNumber_ = 1;
};

}  // namespace chalkor
