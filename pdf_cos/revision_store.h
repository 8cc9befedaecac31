#pragma once
// The bytes of every revision of one document in one append-only store. A revision is a prefix
// length of the store; its snapshot is an immutable Bytes view that keeps the storage alive.
//
// Appending an update writes only the update's bytes: the storage is reserved with room to grow
// (untouched room costs address space, not resident memory) and never moves under a view.
// When the room runs out, a larger block is allocated and the bytes copied once; views into the
// old block keep that block alive. Undo and redo move between recorded prefixes without touching
// bytes. Appending after an undo discards the redo revisions; their bytes are overwritten in
// place only when no snapshot that reaches into them is still alive, else the kept prefix is
// copied into a fresh block, so no snapshot ever sees its bytes change.
//
// The store belongs to one thread; its snapshots may be handed to any thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "pdf_cos/bytes.h"

namespace chalkor {

class CosRevisionStore {
public:
    // Copies initial once (the first revision). reserveBytes is extra room beyond it; 0 picks
    // the default (half the file, at least limits::kRevisionStoreMinHeadroom).
    explicit CosRevisionStore(std::span<const uint8_t> initial, size_t reserveBytes = 0);
    explicit CosRevisionStore(const Bytes& initial, size_t reserveBytes = 0)
        : CosRevisionStore(initial.span(), reserveBytes) {}

    CosRevisionStore(const CosRevisionStore&) = delete;
    CosRevisionStore& operator=(const CosRevisionStore&) = delete;

    // Length of the current revision.
    size_t length() const { return lengths_[current_]; }
    // The current revision as an immutable view.
    Bytes snapshot() const { return snapshotOf(length()); }
    // Any recorded revision (also one that can be redone); throws std::out_of_range otherwise.
    Bytes snapshot(size_t length) const;

    // Appends update as a new revision after the current one and returns its snapshot. When
    // the update equals the next redo revision's bytes, that revision is simply re-entered.
    Bytes append(std::span<const uint8_t> update);
    Bytes append(const Bytes& update) { return append(update.span()); }

    // Lengths of the recorded revisions, oldest first (redo revisions included).
    const std::vector<size_t>& revisions() const { return lengths_; }
    size_t currentIndex() const { return current_; }
    // Makes the recorded revision of this length current; false when there is none.
    bool rollbackTo(size_t length);
    // Re-enters the next recorded revision; false when there is none.
    bool redo();
    bool canRedo() const { return current_ + 1 < lengths_.size(); }

    // Bytes the current block can hold, and how often bytes were copied into a new block.
    size_t capacity() const;
    int blockCopies() const { return blockCopies_; }

private:
    struct Block;
    struct Pin;

    Bytes snapshotOf(size_t length) const;
    // True while some snapshot reaches beyond length.
    bool viewedBeyond(size_t length) const;
    void moveToNewBlock(size_t keep, size_t needed);

    std::shared_ptr<Block> block_;
    size_t written_ = 0;  // bytes of the block in use (the longest recorded revision)
    std::vector<size_t> lengths_;
    size_t current_ = 0;
    size_t headroom_ = 0;
    int blockCopies_ = 0;
    // Live snapshots of the current block by their length; pruned as they expire.
    mutable std::map<size_t, std::weak_ptr<Pin>> pins_;
};

}  // namespace chalkor
