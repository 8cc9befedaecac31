#pragma once
// Caps of the graphics layer on outside input (images, colour, fonts, shadings, content walks,
// text extraction, the command codec and canvas rendering), each with the reason for its value.
// The object layer's caps live in pdf_cos/limits.h under the same namespace; the codec's and
// canvas's in chalkor::graphics_limits below.

#include <cstddef>
#include <cstdint>

#include "pdf_cos/limits.h"

namespace chalkor::limits {

// Pixels of one decoded image: limits::kMaxImagePixels of the object layer, whose codecs
// (CCITT, JBIG2, JPEG 2000) check the same cap.
// Bytes of any one image buffer (packed or unpacked samples, one row of them, RGBA pixels),
// checked before allocating: pixels alone do not bound it, a row can carry 32 components.
inline constexpr uint64_t kMaxImageBufferBytes = uint64_t(1) << 30;  // 1 GiB
// Image data shorter than its size has the rows it lacks filled in when it holds at least this
// fraction (1 / ratio) of the bytes needed: less is more likely a wrong size than a file cut
// short, and a tiny stream may not size a huge image.
inline constexpr uint64_t kMaxImageFillRatio = 64;

// Colour spaces, functions and shadings (pdf_graphics/color, pdf_graphics/shading).
// Nesting of colour spaces (Indexed base, Separation/DeviceN alternate, named lookups) and of
// functions (stitching, arrays); real files nest two or three deep.
inline constexpr int kMaxColorSpaceDepth = 16;
inline constexpr int kMaxFunctionDepth = 16;
// Inputs of one function: a sampled function interpolates over 2^inputs corners per call.
inline constexpr int kMaxFunctionInputs = 12;
// Outputs of one function (DeviceN allows 32 colorants; a little room above that).
inline constexpr int kMaxFunctionOutputs = 64;
// Samples (Size product x outputs) of one sampled function; beyond this it is rejected.
inline constexpr uint64_t kMaxSampledFunctionSamples = uint64_t(1) << 28;
// PostScript calculator: operand stack depth, procedure nesting, operations per evaluation
// (procedures can be duplicated and run repeatedly, so time needs its own bound) and program size.
inline constexpr size_t kMaxCalculatorStack = 1000;
inline constexpr int kMaxCalculatorNesting = 100;
inline constexpr int64_t kMaxCalculatorOperations = 100000;
inline constexpr size_t kMaxCalculatorProgramBytes = size_t(1) << 20;
// Entries of one ICC lookup table (grid points^inputs x outputs); 33^4 x 4 is about 4.7 M.
inline constexpr uint64_t kMaxIccClutEntries = uint64_t(1) << 24;
// Entries of one ICC curve table.
inline constexpr uint32_t kMaxIccCurveEntries = 1 << 16;
// Triangles and vertices of one shading (mesh types 4-7, function-based, radial cones); mesh
// building stops there, keeping what was built.
inline constexpr size_t kMaxShadingTriangles = size_t(1) << 20;
inline constexpr size_t kMaxShadingVertices = size_t(1) << 20;

// Font programs (TrueType, CFF, Type 1) and CMaps. Real fonts stay far below each of these.
// Nested TrueType composite glyphs (components of components).
inline constexpr int kMaxTrueTypeCompositeDepth = 5;
// Components visited and points moved for one TrueType glyph: K self-references nested to the
// depth cap would otherwise cost K^5.
inline constexpr int64_t kMaxTrueTypeGlyphOperations = int64_t(1) << 20;
// Type 2 charstring subroutine nesting (callsubr/callgsubr).
inline constexpr int kMaxType2SubrDepth = 10;
// Type 1 charstring subroutine nesting (callsubr, othersubr replacement included).
inline constexpr int kMaxType1SubrDepth = 30;
// Accent composition (seac, four-argument endchar): the parts may not compose again.
inline constexpr int kMaxAccentDepth = 1;
// Charstring operand stacks: 48 is the Type 2 limit; Type 1 fonts in the wild exceed its 24.
inline constexpr int kMaxType2Operands = 48;
inline constexpr int kMaxType1Operands = 256;
// Stem hints counted for hintmask byte lengths (Type 2 allows 96).
inline constexpr int kMaxType2Stems = 96;
// Operators executed for one glyph, subroutines included: stops exponential call trees.
inline constexpr int kMaxCharstringOperations = 1 << 18;
// Points of one glyph outline.
inline constexpr size_t kMaxGlyphPoints = size_t(1) << 18;
// Glyphs of one CFF font and entries of one INDEX.
inline constexpr size_t kMaxCffIndexCount = 1 << 20;
// Code space ranges and cidrange/cidchar/bfrange entries of one CMap.
inline constexpr int kMaxCmapCodespaceRanges = 256;
inline constexpr size_t kMaxCmapEntries = size_t(1) << 20;
// Codes one bfrange/cidrange may span (a range covers at most the 32-bit space after splitting).
inline constexpr uint32_t kMaxCmapRangeSpan = 1u << 16;
// Nesting of usecmap chains.
inline constexpr int kMaxCmapUseDepth = 8;

// JPEG decoding: scans of one progressive file (thousands of tiny scans cost time out of all
// proportion) and the decoder's working memory (coefficient buffers of progressive files).
inline constexpr int kMaxJpegScans = 1000;
inline constexpr size_t kMaxJpegMemoryBytes = size_t(1) << 30;  // 1 GiB
// A JPEG spends a few bits on every 8 x 8 block even when flat, so a file claiming more pixels
// than this per byte of data is refused before its header size is allocated.
inline constexpr uint64_t kMaxJpegPixelsPerByte = 4096;

// Content walks: operators run for one page, forms, patterns and glyph procedures included. A
// depth cap alone lets forms that draw the next one 100 times cost 100^depth.
inline constexpr int64_t kMaxContentOperationsPerPage = int64_t(1) << 24;

// Nesting of recorded command lists (soft-mask lists and tiled cells inside each other).
// Comparison, description and replay recurse once per level.
inline constexpr int kMaxRenderCommandNesting = 64;

// Content interpretation.

// Nested content runs: forms, Type 3 glyphs, pattern cells, soft-mask groups and annotation
// appearances all count toward this one depth. Real files nest a few levels; a form that draws
// itself stops here.
inline constexpr int kMaxContentNesting = 16;

// Operations of one page, nested runs included. Heavy real pages stay in the low millions;
// fan-out (a form drawing itself many times at every level) ends here with a reported problem.
inline constexpr int64_t kMaxPageOperations = int64_t(1) << 25;

// Bytes a recording device may keep of one page's drawing (commands, paths, runs). Heavy real
// pages (maps of a million paths) keep tens of megabytes; fan-out that draws a million tiny
// forms stops here with a reported problem instead of filling memory.
inline constexpr size_t kMaxPageRetainedBytes = size_t(192) << 20;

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

// Recorded Type 3 glyph drawings per interpreter (one per glyph, size and colour); beyond this
// glyphs are drawn directly.
inline constexpr size_t kMaxGlyphRecordings = 1024;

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

// ---- Command codec and canvas rendering ----

namespace chalkor::graphics_limits {

// Commands decoded from one render-command buffer, nested lists included: the decoder's work
// budget. A real page records well under a million.
inline constexpr size_t kMaxDecodedCommands = size_t(1) << 24;
// Nesting of COS objects inside an inline image dictionary of a command buffer; the decoder
// recurses per level.
inline constexpr int kMaxCommandCosDepth = 64;
// Pixels of one image carried in a command buffer (the decoder's pixel cap).
inline constexpr int64_t kMaxCommandImagePixels = int64_t(1) << 26;

// Side of a rendered page image in pixels; a larger request is refused, never cropped.
inline constexpr int kMaxRenderSide = 16384;
// Pixels of one rendered page image (and of each transparency layer over it).
inline constexpr int64_t kMaxRenderPixels = int64_t(1) << 28;

// Triangles of one mesh that the canvas rasterises; meshes beyond it draw their average colour.
inline constexpr size_t kMaxCanvasMeshTriangles = size_t(1) << 22;
// Open transparency layers of one canvas device (groups and soft masks nest).
inline constexpr int kMaxCanvasLayers = 64;
// Bytes of all open layers of one canvas device: deep nesting over a large page would otherwise
// hold one page-sized image per level.
inline constexpr int64_t kMaxCanvasLayerBytes = int64_t(1) << 30;
// Dash segments produced for one path before the stroke is drawn solid instead.
inline constexpr size_t kMaxDashSegments = size_t(1) << 20;
// Repeated image requests listed for tiled cells drawn more than once (shared cells nested in
// shared cells multiply); beyond it only requests not listed yet are added.
inline constexpr size_t kMaxImageRequestRepeats = size_t(1) << 20;

}  // namespace chalkor::graphics_limits
