#pragma once
// Caps of the document model on outside input, each with the reason for its value. The object
// and graphics layers' caps live in pdf_cos/limits.h and pdf_graphics/limits.h under the same
// namespace.

#include <cstddef>

#include "pdf_graphics/limits.h"

namespace chalkor::limits {

// Nodes of one name tree read when merging named destinations; a real tree with a million
// names has a few thousand nodes, so a larger walk is a loop or a hostile fan-out.
inline constexpr size_t kMaxNameTreeNodes = 100000;
// Levels of a name tree (balanced trees need about log32 of their size).
inline constexpr int kMaxNameTreeDepth = 64;
// Top-level outline items followed along one /Next chain when an outline is imported.
inline constexpr int kMaxOutlineSiblings = 100000;
// Names kept from one name tree.
inline constexpr size_t kMaxNameTreeEntries = 1000000;
// Suffixes tried to make an imported name unique ("_2", "_3", ...) before giving up.
inline constexpr int kMaxUniqueNameAttempts = 100000;

}  // namespace chalkor::limits
