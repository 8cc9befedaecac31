#pragma once
// The rendering intents of colour conversion (/RI, /Intent).

#include <cstdint>

namespace chalkor {

enum class PdfRenderingIntent : uint8_t {
    perceptual,
    relativeColorimetric,
    saturation,
    absoluteColorimetric,
};

}  // namespace chalkor
