/*
 * Maps PDF blend mode names to PdfBlendMode values and back by their position in one table, so the
 * table order must match the enum's numbering.
 */
#include "pdf_graphics/blend_mode.h"

#include <array>

namespace chalkor {

namespace {
constexpr std::array<std::string_view, kPdfBlendModeCount> kNames = {
    "Normal",     "Multiply",   "Screen",    "Overlay",   "Darken",     "Lighten",
    "ColorDodge", "ColorBurn",  "HardLight", "SoftLight", "Difference", "Exclusion",
    "Hue",        "Saturation", "Color",     "Luminosity"};
}  // namespace

std::optional<PdfBlendMode> pdfBlendModeFromName(std::string_view name) {
    // "Compatible" is accepted as an alias for normal, but it is never produced.
    if (name == "Compatible") return PdfBlendMode::normal;
    for (size_t i = 0; i < kNames.size(); ++i)
        if (kNames[i] == name) return static_cast<PdfBlendMode>(i);
    return std::nullopt;
}

std::string_view pdfBlendModeName(PdfBlendMode mode) {
    auto i = static_cast<size_t>(mode);
    // An out-of-range value is named "Normal".
    return i < kNames.size() ? kNames[i] : "Normal";
}

}  // namespace chalkor
