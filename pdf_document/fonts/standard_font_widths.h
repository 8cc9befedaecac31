#pragma once
// Advance widths (1/1000 em) of the Latin base fonts for WinAnsiEncoding codes 32...255
// (generated data, see standard_font_widths.cpp).

#include <array>
#include <cstdint>

namespace chalkor::standard_font_widths {

extern const std::array<uint16_t, 224> kHelvetica;
extern const std::array<uint16_t, 224> kHelveticaBold;
extern const std::array<uint16_t, 224> kHelveticaOblique;
extern const std::array<uint16_t, 224> kHelveticaBoldOblique;
extern const std::array<uint16_t, 224> kTimesRoman;
extern const std::array<uint16_t, 224> kTimesBold;
extern const std::array<uint16_t, 224> kTimesItalic;
extern const std::array<uint16_t, 224> kTimesBoldItalic;
extern const std::array<uint16_t, 224> kCourier;
extern const std::array<uint16_t, 224> kCourierBold;
extern const std::array<uint16_t, 224> kCourierOblique;
extern const std::array<uint16_t, 224> kCourierBoldOblique;

}  // namespace chalkor::standard_font_widths
