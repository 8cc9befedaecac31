#pragma once
// Separable and non-separable blend modes. The order is the serialised index of render commands.

#include <cstdint>
#include <optional>
#include <string_view>

namespace chalkor {

enum class PdfBlendMode : uint8_t {
    normal,
    multiply,
    screen,
    overlay,
    darken,
    lighten,
    colorDodge,
    colorBurn,
    hardLight,
    softLight,
    difference,
    exclusion,
    hue,
    saturation,
    color,
    luminosity,
};
inline constexpr int kPdfBlendModeCount = 16;

// The PDF name ("Multiply", "ColorDodge"; "Compatible" reads as normal), or none.
std::optional<PdfBlendMode> pdfBlendModeFromName(std::string_view name);
// The PDF name of a mode ("Normal", "Multiply", ...).
std::string_view pdfBlendModeName(PdfBlendMode mode);

}  // namespace chalkor
