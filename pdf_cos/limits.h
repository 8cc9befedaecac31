#pragma once
// The object layer's caps on outside input, each with the reason for its value. Files are hostile:
// these keep a crafted file from exhausting the stack, memory or time.

#include <cstddef>
#include <cstdint>

namespace chalkor::limits {

// Nesting of arrays and dictionaries in one object. Real files stay far below; the cap keeps
// the recursive parser, printer and graph walks off the end of the stack.
inline constexpr int kMaxObjectDepth = 256;

// Hops when following a chain of references.
inline constexpr int kMaxReferenceHops = 1000;

// Object loads in progress inside one another (an indirect /Length, an object stream, its
// /DecodeParms, each loading the next). Real files nest three or four; past this a load reads
// as null, so a chain of thousands cannot overflow the stack (render workers have small ones).
inline constexpr int kMaxNestedObjectLoads = 16;
// An indirect /Length is resolved only while fewer loads than this are in progress; deeper,
// the data runs to "endstream" as if /Length were absent.
inline constexpr int kMaxNestedLengthLoads = 4;

// Decoded size of one object stream: they carry only small objects (a few hundred per stream
// in real files, well under a megabyte); the cap keeps a bomb from filling memory and time.
inline constexpr size_t kMaxObjectStreamBytes = size_t(16) << 20;
// Decoded object streams held at once per document (data plus index); the least recently used
// are dropped past this and decoded again on need.
inline constexpr size_t kMaxHeldObjectStreamBytes = size_t(64) << 20;
// Bytes decoded for object streams over a document's life, redecoding included: dropping and
// decoding again must not turn into unbounded work.
inline constexpr uint64_t kMaxObjectStreamDecodeWork = uint64_t(1) << 30;
// Entries of one object stream's index (16 bytes each); real streams hold a few hundred.
inline constexpr int64_t kMaxObjectStreamEntries = int64_t(1) << 20;

// Decoded size of one stream after the whole filter chain: the ceiling of every budget below.
inline constexpr size_t kMaxDecodedStreamBytes = size_t(1) << 30;  // 1 GiB

// Budgets of one stream's filter chain by what the stream is for: the bytes written by all of
// its stages together (before predictors), checked as they are written. A decompression bomb,
// one stage or four deep, stops at its stream's budget.
// Page and form content, patterns, appearances and anything not recognised: drawings of
// whole maps reach tens of megabytes.
inline constexpr size_t kMaxDecodedContentBytes = size_t(256) << 20;
// Object streams hold objects without their streams; huge files stay in the tens of MB.
inline constexpr size_t kMaxDecodedObjectStreamBytes = size_t(256) << 20;
// Cross-reference streams: twenty bytes a row for ten million objects.
inline constexpr size_t kMaxDecodedXrefStreamBytes = size_t(256) << 20;
// Embedded font programs: the largest CJK fonts are about 30 MB.
inline constexpr size_t kMaxDecodedFontBytes = size_t(128) << 20;
// XMP metadata (sometimes with a thumbnail inside).
inline constexpr size_t kMaxDecodedMetadataBytes = size_t(32) << 20;
// An image whose width and height are known may write twice its largest sample size (every
// component 16 bits when the colour space is not a plain name, and one byte a row for the
// PNG predictor) plus this much for headers and profiles of compressed data; at most
// kMaxDecodedStreamBytes.
inline constexpr size_t kImageDecodeSlackBytes = size_t(4) << 20;

// Expansion of one stage: output bytes per input byte that real data reaches. Past it a stage
// stops, unless it decodes an image of known size (bounded by its budget instead). Every
// stage may write kExpansionAllowanceBytes whatever its input, so small streams never trip.
// All stages of a chain together write at most as much as its most expanding stage could
// alone: real files never chain two expanding filters, while a bomb multiplies them.
inline constexpr uint64_t kMaxFlateExpansion = 1000;  // deflate's own maximum is about 1032
inline constexpr uint64_t kMaxLzwExpansion = 1000;
inline constexpr uint64_t kMaxRunLengthExpansion = 128;
inline constexpr uint64_t kMaxAscii85Expansion = 4;  // 'z' is four zero bytes
inline constexpr uint64_t kMaxAsciiHexExpansion = 1;
inline constexpr uint64_t kMaxCcittExpansion = 4096;  // a blank 300 dpi A4 row costs one bit
inline constexpr size_t kExpansionAllowanceBytes = size_t(1) << 20;

// Predictor parameters: bounded so that row buffers stay small.
inline constexpr int64_t kMaxPredictorColors = 32;
inline constexpr int64_t kMaxPredictorColumns = 1 << 24;

// CCITT fax images: Columns x Rows, checked before any allocation.
inline constexpr int64_t kMaxCcittColumns = 1 << 20;
inline constexpr int64_t kMaxCcittPixels = int64_t(1) << 30;
// Decoded rows of one fax image: time goes per row, and a narrow image spends one bit a row.
// 131072 rows is eleven metres at 300 dpi.
inline constexpr int64_t kMaxCcittRows = int64_t(1) << 17;

// Pixels of one decoded image (full, mask or up-sampled mask), checked before allocating; the
// image codecs here and the image layer above share it.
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
// Arithmetic decisions of one decode taken after a coder's data ran out (it reads fill bytes
// then). Real streams end within a few hundred thousand (encoders flush, some strip trailing
// bytes); a region claimed far beyond its data stops here, long before the work cap.
inline constexpr uint64_t kMaxJbig2DecisionsPastEnd = uint64_t(1) << 22;
// Lines of one custom Huffman code table.
inline constexpr int64_t kMaxJbig2TableLines = int64_t(1) << 16;
// Decoded globals kept per thread for images that share them, each at most this large.
inline constexpr size_t kJbig2GlobalsCacheEntries = 8;
inline constexpr int64_t kMaxJbig2CachedGlobalsBytes = int64_t(1) << 24;  // 16 MiB

// Short keywords remembered per thread by the lexer; unknown ones past this are not kept.
inline constexpr size_t kMaxInternedKeywords = 4096;

// Applied incremental updates a document remembers for rollback.
inline constexpr size_t kMaxAppliedUpdates = 256;

// Revisions whose redefined object numbers a document remembers, so that derived caches (the
// page index) can keep what an update did not touch; older changes mean "rebuild".
inline constexpr size_t kMaxRememberedRedefinitions = 64;

// Highest object number the updater gives out; a trailer /Size above it (and above every number
// the file uses) is implausible and ignored. ISO 32000's limit for indirect objects.
inline constexpr int64_t kMaxObjectNumber = 8388607;

// Objects one deep copy between documents may create (a page with its resources is a few
// thousand); a reference graph that fans out further is refused.
inline constexpr size_t kMaxCopiedObjects = 1000000;

// Least room a revision store reserves for appended updates beyond the file; untouched room is
// address space, not resident memory, and 16 MB hold thousands of ink strokes.
inline constexpr size_t kRevisionStoreMinHeadroom = size_t(16) << 20;

// Entries of one cross-reference stream row: each /W width is at most 8 bytes (64 bits).
inline constexpr int64_t kMaxXrefFieldWidth = 8;

// JPEG 2000 (JPXDecode through OpenJPEG), checked from the codestream's SIZ marker and main
// header before the library allocates. A flat image of 64 M pixels fits in a few hundred bytes,
// so no ratio to the data size can stand in for these.
// Components of one image: real files carry colour channels plus alpha; each costs a plane.
inline constexpr int kMaxJpxComponents = 64;
// Tiles, and tiles x components: the library keeps coding parameters (a few KB) per tile and
// per tile-component before it reads any data.
inline constexpr int64_t kMaxJpxTiles = int64_t(1) << 14;
inline constexpr int64_t kMaxJpxTileComponents = int64_t(1) << 14;
// Working memory of one decode: the library holds a 32-bit sample per component and pixel at
// the decoded resolution (the decoded pixels themselves are capped by kMaxImagePixels).
inline constexpr uint64_t kMaxJpxWorkingBytes = uint64_t(1) << 30;  // 1 GiB
// Problems (library errors and warnings) kept from one decode; the rest are counted.
inline constexpr size_t kMaxJpxProblems = 16;

}  // namespace chalkor::limits
