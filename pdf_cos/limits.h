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

// Decoded size of one stream after the whole filter chain (a decompression bomb stops here).
inline constexpr size_t kMaxDecodedStreamBytes = size_t(1) << 30;  // 1 GiB

// Predictor parameters: bounded so that row buffers stay small.
inline constexpr int64_t kMaxPredictorColors = 32;
inline constexpr int64_t kMaxPredictorColumns = 1 << 24;

// CCITT fax images: Columns x Rows, checked before any allocation.
inline constexpr int64_t kMaxCcittColumns = 1 << 20;
inline constexpr int64_t kMaxCcittPixels = int64_t(1) << 30;

// Short keywords remembered per thread by the lexer; unknown ones past this are not kept.
inline constexpr size_t kMaxInternedKeywords = 4096;

// Applied incremental updates a document remembers for rollback.
inline constexpr size_t kMaxAppliedUpdates = 256;

// Entries of one cross-reference stream row: each /W width is at most 8 bytes (64 bits).
inline constexpr int64_t kMaxXrefFieldWidth = 8;

}  // namespace chalkor::limits
