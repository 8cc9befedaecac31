#pragma once
// Caps of the graphics layer on outside input, each with the reason it exists. The object
// layer's caps live in pdf_cos/limits.h.

#include <cstddef>
#include <cstdint>

namespace chalkor::graphics_limits {

// Commands decoded from one render-command buffer, nested lists included: the decoder's work
// budget. A real page records well under a million.
inline constexpr size_t kMaxDecodedCommands = size_t(1) << 24;
// Nesting of COS objects inside an inline image dictionary of a command buffer; the decoder
// recurses per level.
inline constexpr int kMaxCommandCosDepth = 64;
// Pixels of one image carried in a command buffer (the decoder's pixel cap).
inline constexpr int64_t kMaxCommandImagePixels = int64_t(1) << 26;

// Side of a rendered page image in pixels; a larger request is refused, never cropped.
inline constexpr int kMaxRenderSide = 16384;
// Pixels of one rendered page image (and of each transparency layer over it).
inline constexpr int64_t kMaxRenderPixels = int64_t(1) << 28;

// Triangles of one mesh that the canvas rasterises; meshes beyond it draw their average colour.
inline constexpr size_t kMaxCanvasMeshTriangles = size_t(1) << 22;
// Open transparency layers of one canvas device (groups and soft masks nest).
inline constexpr int kMaxCanvasLayers = 64;
// Dash segments produced for one path before the stroke is drawn solid instead.
inline constexpr size_t kMaxDashSegments = size_t(1) << 20;

}  // namespace chalkor::graphics_limits
