#pragma once
// Every cap on outside input lives here, with the reason for its value. Files are hostile:
// these keep a crafted file from exhausting the stack, memory or time.

#include <cstddef>
#include <cstdint>

namespace chalkor::limits {

// Nesting of arrays and dictionaries in one object. Real files stay far below; the cap keeps
// the recursive parser, printer and graph walks off the end of the stack.
inline constexpr int kMaxObjectDepth = 256;

// Hops when following a chain of references.
inline constexpr int kMaxReferenceHops = 1000;

// Decoded size of one stream after the whole filter chain (a decompression bomb stops here).
inline constexpr size_t kMaxDecodedStreamBytes = size_t(1) << 30;  // 1 GiB

// Predictor parameters: bounded so that row buffers stay small.
inline constexpr int64_t kMaxPredictorColors = 32;
inline constexpr int64_t kMaxPredictorColumns = 1 << 24;

// CCITT fax images: Columns x Rows, checked before any allocation.
inline constexpr int64_t kMaxCcittColumns = 1 << 20;
inline constexpr int64_t kMaxCcittPixels = int64_t(1) << 30;

// Pixels of one decoded image (full, mask or up-sampled mask), checked before allocating.
inline constexpr int64_t kMaxImagePixels = int64_t(1) << 28;  // 268 M pixels, ~1 GiB RGBA

// JBIG2 decoding. Pixels of one bitmap (page, region, collective symbol or pattern bitmap),
// checked before it is allocated: a page header may claim 2^32 x 2^32.
inline constexpr int64_t kMaxJbig2BitmapPixels = int64_t(1) << 28;
// Bytes of all bitmaps alive in one decode (one byte per pixel): symbol dictionaries can hold
// many small bitmaps whose sum matters more than any one of them.
inline constexpr int64_t kMaxJbig2DecodeBytes = int64_t(1) << 29;  // 512 MiB
// Symbols of one dictionary or text region, and patterns of one pattern dictionary.
inline constexpr int64_t kMaxJbig2Symbols = int64_t(1) << 20;
// Pixel operations of one decode (decoded, copied or composed): counts claimed by segment
// headers (instances, grid cells) cost time even when the data has run out.
inline constexpr int64_t kMaxJbig2Work = int64_t(1) << 28;  // a few seconds at worst
// Lines of one custom Huffman code table.
inline constexpr int64_t kMaxJbig2TableLines = int64_t(1) << 16;
// Decoded globals kept per thread for images that share them, each at most this large.
inline constexpr size_t kJbig2GlobalsCacheEntries = 8;
inline constexpr int64_t kMaxJbig2CachedGlobalsBytes = int64_t(1) << 24;  // 16 MiB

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

// Short keywords remembered per thread by the lexer; unknown ones past this are not kept.
inline constexpr size_t kMaxInternedKeywords = 4096;

// Applied incremental updates a document remembers for rollback.
inline constexpr size_t kMaxAppliedUpdates = 256;

// Entries of one cross-reference stream row: each /W width is at most 8 bytes (64 bits).
inline constexpr int64_t kMaxXrefFieldWidth = 8;

// Font programs (TrueType, CFF, Type 1) and CMaps. Real fonts stay far below each of these.
// Nested TrueType composite glyphs (components of components).
inline constexpr int kMaxTrueTypeCompositeDepth = 5;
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

// Nesting of lists and maps in one message between the host and the application; the decoder
// recurses per level, and a real message nests a handful deep.
inline constexpr int kMaxMessageNestingDepth = 64;

// JPEG decoding: scans of one progressive file (thousands of tiny scans cost time out of all
// proportion) and the decoder's working memory (coefficient buffers of progressive files).
inline constexpr int kMaxJpegScans = 1000;
inline constexpr size_t kMaxJpegMemoryBytes = size_t(1) << 30;  // 1 GiB
// A JPEG spends a few bits on every 8 x 8 block even when flat, so a file claiming more pixels
// than this per byte of data is refused before its header size is allocated.
inline constexpr uint64_t kMaxJpegPixelsPerByte = 4096;

// Nesting of recorded command lists (soft-mask lists and tiled cells inside each other).
// Comparison, description and replay recurse once per level.
inline constexpr int kMaxRenderCommandNesting = 64;

}  // namespace chalkor::limits
