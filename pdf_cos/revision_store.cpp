/*
 * Holds a document's bytes as successive revisions in one growable block. lengths_ lists each
 * revision's end and current_ selects the active one. Snapshots wrap the block together with a
 * shared Pin. pins_ keeps one weak pin per length, so append can tell whether bytes past a point
 * are still viewed, and can then overwrite discarded redo bytes in place or copy into a new block.
 */
#include "pdf_cos/revision_store.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "pdf_cos/limits.h"

namespace chalkor {

// A raw buffer and its size; written_ tracks how much of it holds data.
struct CosRevisionStore::Block {
    // Default-initialised: the room beyond the written bytes is never touched, so it takes
    // address space but no resident pages.
    explicit Block(size_t size) : data(new uint8_t[size]), capacity(size) {}
    std::unique_ptr<uint8_t[]> data;
    size_t capacity;
};

// Every snapshot of one length shares a Pin, so a single weak entry tracks all of them.
struct CosRevisionStore::Pin {
    std::shared_ptr<Block> block;
};

namespace {

size_t headroomFor(size_t size, size_t requested) {
    // A nonzero request is used as given; otherwise half the initial size, at least the minimum:
    // 10 MB gives 5 MB.
    if (requested) return requested;
    return std::max(size / 2, limits::kRevisionStoreMinHeadroom);
}

size_t checkedSum(size_t a, size_t b) {
    // Throws instead of letting the capacity wrap around.
    if (b > SIZE_MAX - a) throw std::length_error("revision store too large");
    return a + b;
}

}  // namespace

CosRevisionStore::CosRevisionStore(std::span<const uint8_t> initial, size_t reserveBytes)
    : headroom_(headroomFor(initial.size(), reserveBytes)) {
    block_ = std::make_shared<Block>(checkedSum(initial.size(), headroom_));
    if (!initial.empty()) std::memcpy(block_->data.get(), initial.data(), initial.size());
    written_ = initial.size();
    // The initial bytes form the first revision, even when empty.
    lengths_.push_back(initial.size());
}

size_t CosRevisionStore::capacity() const {
    return block_->capacity;
}

Bytes CosRevisionStore::snapshotOf(size_t length) const {
    std::shared_ptr<Pin> pin;
    auto it = pins_.find(length);
    // A live pin for this length is reused; an expired one is replaced.
    if (it != pins_.end()) pin = it->second.lock();
    if (!pin) {
        pin = std::make_shared<Pin>(Pin{block_});
        pins_[length] = pin;
    }
    // Pins are cleared when the block changes, so the pin always holds block_.
    const uint8_t* data = block_->data.get();
    return Bytes::wrap(std::move(pin), data, length);
}

Bytes CosRevisionStore::snapshot(size_t length) const {
    if (!std::binary_search(lengths_.begin(), lengths_.end(), length))
        throw std::out_of_range("no revision of that length");
    return snapshotOf(length);
}

bool CosRevisionStore::viewedBeyond(size_t length) const {
    bool viewed = false;
    // Only lengths above the given one count; expired entries are pruned on the way.
    for (auto it = pins_.upper_bound(length); it != pins_.end();) {
        if (it->second.expired()) {
            it = pins_.erase(it);
        } else {
            viewed = true;
            ++it;
        }
    }
    return viewed;
}

void CosRevisionStore::moveToNewBlock(size_t keep, size_t needed) {
    auto block = std::make_shared<Block>(checkedSum(needed, headroom_));
    // Only the first keep bytes move; the discarded tail is left in the old block for whoever
    // still views it.
    if (keep) std::memcpy(block->data.get(), block_->data.get(), keep);
    block_ = std::move(block);
    pins_.clear();  // views of the old block keep it alive and are never written again
    written_ = keep;
    ++blockCopies_;
    // Room grows with the document so that copies stay rare (amortised O(1) per byte).
    headroom_ = std::max(headroom_, keep / 2);
}

Bytes CosRevisionStore::append(std::span<const uint8_t> update) {
    if (update.empty()) throw std::invalid_argument("an update appends at least one byte");
    const size_t start = length();
    const size_t end = checkedSum(start, update.size());
    // Appending exactly the next redo revision's bytes just advances to it without writing.
    if (canRedo() && lengths_[current_ + 1] == end && end <= written_ &&
        std::memcmp(block_->data.get() + start, update.data(), update.size()) == 0) {
        ++current_;
        return snapshotOf(end);
    }
    // Bytes past the current revision belong to redo revisions, which this update replaces.
    if (written_ > start) {
        // The redo revisions are discarded; their bytes may be reused only when nobody sees them.
        lengths_.resize(current_ + 1);
        if (viewedBeyond(start))
            moveToNewBlock(start, end);
        else
            written_ = start;
    }
    // Growing past capacity copies the current bytes into a block sized for end plus headroom.
    if (end > block_->capacity) moveToNewBlock(start, end);
    if (!update.empty()) std::memcpy(block_->data.get() + start, update.data(), update.size());
    written_ = end;
    lengths_.push_back(end);
    current_ = lengths_.size() - 1;
    return snapshotOf(end);
}

bool CosRevisionStore::rollbackTo(size_t length) {
    // Any recorded length can be selected; bytes are kept, so redo can step forward again.
    auto it = std::find(lengths_.begin(), lengths_.end(), length);
    if (it == lengths_.end()) return false;
    current_ = size_t(it - lengths_.begin());
    return true;
}

bool CosRevisionStore::redo() {
    if (!canRedo()) return false;
    ++current_;
    return true;
}

}  // namespace chalkor
