#pragma once
// The one way an object crosses from one document into another: a deep copy in which every
// indirect object of the source gets a new number in the target, references between them are
// kept (cycles included), and stream payloads are decrypted with the source's key so that the
// target writes them under its own encryption. Page import, clipboards and the annotation
// library all copy through it.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf_cos/document.h"
#include "pdf_cos/incremental_updater.h"
#include "pdf_cos/object.h"

namespace chalkor {

struct CosCopyOptions {
    // Keys left out of every copied dictionary (for example "Parent" of a page, "P" of an
    // annotation), so that a copy does not drag the source's page tree along.
    std::vector<std::string> droppedKeys;
    // Indirect objects that stay behind: a reference to one copies as null. Page import uses it
    // so that a link to a page that is not imported loses its target instead of dragging the
    // page (and the page tree) along. Called once per source object, with the object loaded.
    std::function<bool(const CosPtr& object)> leaveBehind = nullptr;
};

class CosObjectCopier {
public:
    // Objects are added to target's document through target. source must outlive the copier.
    CosObjectCopier(std::shared_ptr<CosDocument> source, CosIncrementalUpdater& target,
                    CosCopyOptions options = {});

    // A reference, or an object the source loaded as an indirect object, becomes a reference
    // to its copy in the target; any other value becomes a direct copy. Copying the same source
    // object again (also through later calls) gives the same reference. Throws
    // CosParseException when the source graph exceeds limits::kMaxCopiedObjects objects.
    CosPtr copy(const CosPtr& object);

    // From now on a reference to source copies as target (a reference into the target's
    // document, or null). Page import primes the pages it creates this way, so that anything
    // that points to an imported page points to its copy.
    void remember(const CosObjectId& source, CosPtr target);

    // Source objects copied or remembered so far.
    size_t copiedObjects() const { return copies_.size(); }

private:
    // A reference to the copy, or null for an object left behind.
    CosPtr copyIndirect(const CosObjectId& id);
    CosPtr copyDirect(const CosPtr& object, int depth);
    void fill(const CosPtr& source, const CosPtr& shell, const CosObjectId& sourceId);
    void drain();

    std::shared_ptr<CosDocument> source_;
    CosIncrementalUpdater& target_;
    CosCopyOptions options_;
    std::unordered_set<std::string> dropped_;
    std::unordered_map<CosObjectId, CosPtr, CosObjectIdHash> copies_;
    // Shells made but not yet filled: (source object, shell, source id).
    std::vector<std::tuple<CosPtr, CosPtr, CosObjectId>> pending_;
};

}  // namespace chalkor
