#pragma once
// Caps of the document layer on what it is asked to write or read back (annotations, free text,
// embedded fonts), each with the reason for its value. The object layer's caps live in
// pdf_cos/limits.h and the graphics layer's in pdf_graphics/limits.h, under the same namespace.

#include <cstddef>

namespace chalkor::limits {

// Points of one ink annotation: a minute of 240 Hz pen input is far fewer; past this the
// appearance stream would outgrow what readers draw at interactive speed.
inline constexpr size_t kMaxInkPoints = 1'000'000;
// Code points of one free text box: far beyond any box on a page; bounds the wrapping work,
// which measures each candidate line.
inline constexpr size_t kMaxFreeTextCodePoints = 1'000'000;
// Tokens of a /DA string read from a file: real ones hold about ten.
inline constexpr size_t kMaxDefaultAppearanceTokens = 4096;
// Bytes of a font file offered for embedding: the largest CJK TrueType fonts are about 20 MB.
inline constexpr size_t kMaxEmbeddedFontFileBytes = size_t(64) << 20;
// Nesting of composite TrueType glyphs followed while subsetting: real fonts nest two deep.
inline constexpr int kMaxCompositeGlyphDepth = 16;

}  // namespace chalkor::limits
