#pragma once
// Caps of the document model on outside input and on what it is asked to write (annotations,
// free text, embedded fonts, page import), each with the reason for its value. The object and
// graphics layers' caps live in pdf_cos/limits.h and pdf_graphics/limits.h under the same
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
// Outline items read from one document, and how deep they nest: real outlines have a few
// thousand items a few levels deep; more is a loop through fresh objects or a hostile fan-out.
inline constexpr int kMaxOutlineItems = 1 << 20;
inline constexpr int kMaxOutlineDepth = 256;
// Page-label ranges and number-tree nodes read: one range per page of a huge document at most.
inline constexpr size_t kMaxPageLabelRanges = size_t(1) << 20;
inline constexpr size_t kMaxNumberTreeNodes = 100000;
// Suffixes tried to make an imported name unique ("_2", "_3", ...) before giving up.
inline constexpr int kMaxUniqueNameAttempts = 100000;

// /Kids entries one walk of a page tree examines. A real tree lists each of its nodes and pages
// once (there are at most kMaxObjectNumber objects); /Kids arrays shared by many nodes let a
// few megabytes list millions of entries again and again.
inline constexpr int64_t kMaxPageTreeKidEntries = int64_t(1) << 24;
// Objects loaded to find page objects when the catalog's page tree is gone or reaches no page
// (a repaired file whose /Pages object was lost): a file with this many objects and no tree is
// a wreck or an attack, and each load costs a parse.
inline constexpr size_t kMaxPageScanObjects = size_t(1) << 20;
// Ancestors followed up the /Parent chain of a page found that way, for what it inherits:
// balanced trees of millions of pages are about twenty levels deep.
inline constexpr int kMaxPageParentHops = 256;

// Points of one ink annotation: a minute of 240 Hz pen input is far fewer; past this the
// appearance stream would outgrow what readers draw at interactive speed.
inline constexpr size_t kMaxInkPoints = 1'000'000;
// Code points of one free text box: far beyond any box on a page; bounds the wrapping work,
// which measures each candidate line.
inline constexpr size_t kMaxFreeTextCodePoints = 1'000'000;
// Styled spans of one /RC string read from a file: a box styled word by word has a few hundred.
inline constexpr size_t kMaxRichTextSpans = 10'000;
// Tokens of a /DA string read from a file: real ones hold about ten.
inline constexpr size_t kMaxDefaultAppearanceTokens = 4096;
// Bytes of a font file offered for embedding: the largest CJK TrueType fonts are about 20 MB.
inline constexpr size_t kMaxEmbeddedFontFileBytes = size_t(64) << 20;
// Nesting of composite TrueType glyphs followed while subsetting: real fonts nest two deep.
inline constexpr int kMaxCompositeGlyphDepth = 16;

// Pixels of one picture embedded into a document: the object layer's image cap, so that every
// embedded image can be read back by this engine.
inline constexpr int64_t kMaxEmbeddedImagePixels = int64_t(1) << 28;
// Bytes of the samples of one picture read for embedding (with its alpha): 64 megapixels of
// 8-bit RGBA; every photo a camera or phone takes fits.
inline constexpr uint64_t kMaxEmbeddedImageSampleBytes = uint64_t(256) << 20;
// Bytes of one picture file offered for embedding: a 100-megapixel photo is about 50 MB.
inline constexpr size_t kMaxEmbeddedImageFileBytes = size_t(256) << 20;
// Bytes of an ICC profile taken from a picture file: real profiles are a few kilobytes, the
// largest printer profiles a few megabytes.
inline constexpr size_t kMaxEmbeddedIccProfileBytes = size_t(16) << 20;

}  // namespace chalkor::limits
