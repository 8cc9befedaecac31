#pragma once
// Text helpers shared by the object layer: UTF-8/UTF-16 conversion and PDFDocEncoding.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace chalkor::text {

// Code point of one PDFDocEncoding byte (undefined bytes map to their own value).
char32_t pdfDocToUnicode(uint8_t byte);

// Appends the UTF-8 form of a code point (surrogates and values past U+10FFFF become U+FFFD).
void appendUtf8(std::string& out, char32_t codePoint);

// Decodes UTF-8, replacing malformed sequences with U+FFFD.
std::u32string decodeUtf8(std::string_view utf8);
std::string encodeUtf8(std::u32string_view text);

// UTF-16 code units of text (surrogate pairs for code points past U+FFFF).
std::u16string toUtf16(std::u32string_view text);
// Decodes big-endian UTF-16 bytes (a trailing odd byte is dropped; lone surrogates are kept as
// U+FFFD in the UTF-8 output).
std::string utf16BeToUtf8(std::string_view bytes);

}  // namespace chalkor::text
