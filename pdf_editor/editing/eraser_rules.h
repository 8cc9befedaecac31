#pragma once
// Which ink the eraser may cut: what the user cannot see, or has marked read-only or locked,
// stays; with a colour filter set, only ink of that colour goes.

#include <cstdint>

namespace chalkor {

class PdfAnnotation;

// /F bits that keep ink from the eraser.
namespace pdf_eraser_flags {
constexpr int64_t hidden = 2;
constexpr int64_t readOnly = 64;
constexpr int64_t locked = 128;
}  // namespace pdf_eraser_flags

// `colorFilter` is 0xRRGGBB, or -1 for every colour (ink without a colour passes no filter).
bool pdfEraserMayCut(const PdfAnnotation& annotation, int64_t colorFilter);

}  // namespace chalkor
