#pragma once
// Code-point helpers for page text (UTF-16): bidi kinds, a case fold that keeps lengths, word
// characters, CJK detection and repair of lone surrogates. ICU provides the character data.

#include <cstddef>
#include <string>

namespace chalkor::text {

enum class BidiKind { none, ltr, rtl, neutral };

// The code point starting at i (a lone surrogate is returned as it is) and its UTF-16 length.
char32_t codePointAt(const std::u16string& s, size_t i, size_t* length);
// The code point ending just before i (i > 0).
char32_t codePointBefore(const std::u16string& s, size_t i);
void appendCodePoint(std::u16string& s, char32_t c);

// R and AL (and the historic right-to-left blocks) -> rtl, L -> ltr, all others none.
BidiKind strongBidiKind(char32_t c);
// Kind of a code point in running text: marks take the previous kind.
BidiKind bidiKind(char32_t c, BidiKind previous);
BidiKind firstStrongKind(const std::u16string& s);
// Whether any unit could be right-to-left or a combining mark.
bool mayHaveRtl(const std::u16string& s);
bool hasCjk(const std::u16string& s);

// Simple case fold of one code point that never changes its UTF-16 length (U+0130 -> "i",
// "ẞ" -> "ß"; full folding would turn them into two units and shift later offsets).
char32_t foldCase(char32_t c);
std::u16string foldCase(const std::u16string& s);

// Letters, digits and marks of any script, and "_".
bool isWordChar(char32_t c);
bool isBidiFormattingControl(char32_t c);
bool isWhiteSpace(char32_t c);
// Trimmed of Unicode white space at both ends.
std::u16string trimmed(const std::u16string& s);

// Every unpaired surrogate replaced by U+FFFD, one unit for one, so offsets stay valid.
bool hasLoneSurrogate(const std::u16string& s);
std::u16string replaceLoneSurrogates(std::u16string s);

std::string toUtf8(const std::u16string& s);
std::u16string fromUtf8(const std::string& s);

}  // namespace chalkor::text
