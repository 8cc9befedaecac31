#pragma once
// Caps of the graphics layer on work that outside input drives, each with the reason for its
// value. The object layer's caps are in pdf_cos/limits.h.

#include <cstddef>
#include <cstdint>

namespace chalkor::limits {

// Text runs kept for one page. Nested tiled cells multiply their runs (1,000 offsets of a cell
// of 1,000 offsets is 10^6 runs); real pages stay below a few tens of thousands.
inline constexpr size_t kMaxTextRunsPerPage = 200000;

// UTF-16 units of one page text (about 32 MiB); beyond it the remaining runs are dropped.
inline constexpr size_t kMaxPageTextUnits = size_t(1) << 24;

// A user's regular expression on page text: ICU's time limit (in its match steps, roughly
// milliseconds) and backtracking stack per match, so that a catastrophic pattern stops.
inline constexpr int32_t kRegexTimeLimit = 2000;
inline constexpr int32_t kRegexStackLimitBytes = 1 << 20;

}  // namespace chalkor::limits
