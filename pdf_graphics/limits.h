#pragma once
// Caps of the graphics layer (content interpretation, text extraction), each with the reason for
// its value. (Caps of the parsers beneath — colour, functions, fonts, shadings — live in
// pdf_cos/limits.h.)

#include <cstddef>
#include <cstdint>

#include "pdf_cos/limits.h"

namespace chalkor::limits {

// Nested content runs: forms, Type 3 glyphs, pattern cells, soft-mask groups and annotation
// appearances all count toward this one depth. Real files nest a few levels; a form that draws
// itself stops here.
inline constexpr int kMaxContentNesting = 16;

// Operations of one page, nested runs included. Heavy real pages stay in the low millions;
// fan-out (a form drawing itself many times at every level) ends here with a reported problem.
inline constexpr int64_t kMaxPageOperations = int64_t(1) << 25;

// A nested run (form, glyph, pattern cell, mask, appearance) costs this many operations besides
// its own: it copies the state, clips and opens a cursor, and fan-out is made of such runs.
inline constexpr int64_t kNestedRunOperations = 32;
// A nested stream also costs one operation per this many bytes, so that huge streams without
// operators still count against the page budget.
inline constexpr int64_t kContentBytesPerOperation = 1024;

// Cancellation is checked once per this many operations.
inline constexpr int64_t kCancellationInterval = 64;

// Graphics states on the save stack. Each costs a few hundred bytes; 10^7 "q" would need
// gigabytes. Saves beyond this are counted, not stored, and their "Q" only uncounts them.
inline constexpr size_t kMaxSaveDepth = 4096;

// Points of one path under construction (16 bytes each): a crafted path stops growing here.
inline constexpr size_t kMaxPathPoints = size_t(1) << 22;

// Glyph outlines collected for one text clip (render modes 4-7).
inline constexpr size_t kMaxTextClipGlyphs = size_t(1) << 16;

// Tiling: up to this many cells are drawn by replaying one recorded cell; beyond it the cells
// are too fine to see and the area is filled with the cell's colour instead.
inline constexpr int64_t kMaxTilingCells = int64_t(1) << 18;
// Below this many cells each cell is interpreted directly (recording would not pay).
inline constexpr int64_t kDirectTilingCells = 4;

// Parsed fonts per thread (least recently used beyond this are dropped).
inline constexpr size_t kMaxCachedFonts = 128;

// Decoded nested streams (forms, glyph procedures, patterns) kept per interpreter, in bytes;
// a form drawn many times is decoded once.
inline constexpr size_t kMaxContentCacheBytes = size_t(64) << 20;

// Nesting of optional-content visibility expressions (/VE arrays inside each other).
inline constexpr int kMaxVisibilityExpressionDepth = 32;

// Elements of one dash array that are used (more only slow strokers down).
inline constexpr size_t kMaxDashEntries = 64;

// Problems one page reports to the document's diagnostics (the rest are counted).
inline constexpr int kMaxProblemsPerPage = 16;

// Text runs kept for one page. Nested tiled cells multiply their runs (1,000 offsets of a cell
// of 1,000 offsets is 10^6 runs); real pages stay below a few tens of thousands.
inline constexpr size_t kMaxTextRunsPerPage = 200000;

// UTF-16 units of one page text (about 32 MiB); beyond it the remaining runs are dropped.
inline constexpr size_t kMaxPageTextUnits = size_t(1) << 24;

// Text pieces of one page that reflow analyses into lines and columns (its grouping compares
// pieces with every open line band); a page with more is reflowed as its drawn lines.
inline constexpr size_t kMaxReflowPieces = 10000;

// A user's regular expression on page text: ICU's time limit (in its match steps, roughly
// milliseconds) and backtracking stack per match, so that a catastrophic pattern stops.
inline constexpr int32_t kRegexTimeLimit = 2000;
inline constexpr int32_t kRegexStackLimitBytes = 1 << 20;

}  // namespace chalkor::limits
