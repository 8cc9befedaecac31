#pragma once
// Images decoded for the canvas: every image a command list draws becomes a premultiplied
// QImage at a size that suits the zoom, shared through one image cache per thread.

#include <QImage>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "pdf_graphics/image_request.h"
#include "pdf_graphics/render_command.h"

namespace chalkor {

class CosDocument;

// What the canvas device looks up: the image's reference (with the luminosity flag), or for an
// inline image its dictionary text and a digest of its data, or pixels already decoded.
std::string pdfImageKey(const PdfImageRequest& request);

// Decoded images of one scene, by pdfImageKey.
using PdfCanvasImages = std::unordered_map<std::string, QImage>;

struct PdfCanvasImageOptions {
    // Device pixels per user-space unit; images decode at their displayed size times the
    // headroom (never above their own size). None decodes at the own size, within the caps.
    std::optional<double> maxImagePixelRatio;
    double imageDecodeHeadroom = 2.0;
};

// Every image request of a list: draw-image commands, nested in mask lists and tiled cells.
// A cell list drawn by several cell commands is walked once with distinctCells; otherwise its
// requests repeat per command, the repeats bounded by graphics_limits::kMaxImageRequestRepeats
// (every distinct request is still listed).
void collectImageRequests(const PdfCommandList& commands, std::vector<PdfImageRequestPtr>& into,
                          bool distinctCells = false);
// Whether the list (nested lists included) draws any image.
bool hasImageDraws(const PdfCommandList& commands);

// Decodes the requests against the document (which resolves referenced images). A request made
// against another revision of the document than `document`'s current one is skipped, as is one
// that fails to decode: the page is then drawn without it.
PdfCanvasImages decodeCanvasImages(CosDocument* document,
                                   const std::vector<PdfImageRequestPtr>& requests,
                                   const PdfCanvasImageOptions& options = {});

// cappedImagePixelSize: the pixel size an image of (width, height) is decoded at when it is
// drawn with column lengths (scaleX, scaleY) at `ratio` pixels per unit with `factor` headroom.
std::pair<int, int> cappedImagePixelSize(int width, int height, double scaleX, double scaleY,
                                         double ratio, double factor);
// The size an image is decoded at without a ratio: 8192 per side, 16,777,216 in all.
std::pair<int, int> pdfCeilingImageSize(int width, int height);

// Bytes held by the thread's image cache, and a way to empty it (tests, memory pressure).
size_t pdfCanvasImageCacheBytes();
void pdfClearCanvasImageCache();

}  // namespace chalkor
