/*
 * Turns the images that page commands draw into premultiplied QImages for the canvas, keyed by
 * pdfImageKey. collectImageRequests and hasImageDraws walk a command list together with its
 * soft-mask and tiled-cell sublists. decodeCanvasImages then records each key's largest drawn
 * scale and decodes each distinct key once, at a size capped by that scale and by the side and
 * pixel ceilings. In-memory pixels are converted directly. Stream images pass through a
 * per-thread, byte-budgeted cache keyed by document, revision, key and target size. A failing
 * image is left out and noted on the document, except for allocation failures and logic errors,
 * which propagate.
 */
#include "pdf_editor/canvas/canvas_images.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_set>

#include "pdf_cos/document.h"
#include "pdf_editor/budgeted_cache.h"
#include "pdf_graphics/image/decoded_pixels.h"
#include "pdf_graphics/image/image_decoder.h"
#include "pdf_graphics/image/jpeg_decoder.h"
#include "pdf_graphics/limits.h"

namespace chalkor {

namespace {

// Longest side and pixel count an image is decoded at for the canvas.
constexpr int kMaxDecodedSide = 8192;
// Equal to 4096 × 4096, so an image at the 8192 side cap can be at most 2048 pixels on its other
// side.
constexpr int64_t kMaxDecodedPixels = 16777216;
// The image cache of one thread: decoded images stay while pages of the same document render.
constexpr size_t kImageCacheBytes = size_t(256) << 20;

// Mixes each byte by xor and then multiply; it only distinguishes in-memory and inline images
// inside keys.
uint32_t fnv1a(const uint8_t* data, size_t size) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i) {
        h ^= data[i];
        h *= 16777619u;
    }
    return h;
}

PdfBudgetedCache<std::string, QImage>& imageCache() {
    // No entry limit, only the byte budget; rejectOversize keeps an image heavier than the whole
    // budget out of the cache.
    thread_local PdfBudgetedCache<std::string, QImage> cache({
        .weigher = [](const QImage& image) { return size_t(image.sizeInBytes()); },
        .maxWeight = kImageCacheBytes,
        .maxEntries = std::nullopt,
        .disposer = {},
        .cloner = {},
        .onEvicted = {},
        .rejectOversize = true,
        .clearsUnderMemoryPressure = true,
    });
    return cache;
}

// Reads the full key, else the abbreviation (inline images use the short names), resolving
// references when a document is given. Non-finite values, values below 1 and values above 1e9 give
// none, and the rest are rounded: 2.6 gives 3.
std::optional<int> intEntry(CosDocument* document, const CosDictionary& dict, const char* key,
                            const char* abbreviation) {
    CosPtr value = dict.get(key);
    if (!value && abbreviation) value = dict.get(abbreviation);
    if (value && document) value = document->resolve(value);
    if (!value) return std::nullopt;
    auto number = value->numberValue();
    if (!number || !std::isfinite(*number) || *number < 1 || *number > 1e9) return std::nullopt;
    return static_cast<int>(std::lround(*number));
}

uint32_t argbWord(const uint8_t* rgba) {
    // Reorders R, G, B, A bytes into one 0xAARRGGBB word with no arithmetic, since the input is
    // already premultiplied: {10, 20, 30, 40} gives 0x280A141E.
    return uint32_t(rgba[3]) << 24 | uint32_t(rgba[0]) << 16 | uint32_t(rgba[1]) << 8 | rgba[2];
}

bool rgbaSizeFits(const PdfDecodedPixels& pixels) {
    // Only a buffer of exactly four bytes per pixel is accepted, so the loops below never read
    // past its end.
    return pixels.width > 0 && pixels.height > 0 &&
           pixels.bytes.size() == size_t(pixels.width) * size_t(pixels.height) * 4;
}

// Premultiplied RGBA bytes straight into the painter's native 0xAARRGGBB words: one pass,
// no intermediate image.
QImage imageFromPixels(const PdfDecodedPixels& pixels) {
    if (!rgbaSizeFits(pixels)) return {};
    QImage image(pixels.width, pixels.height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return {};
    const size_t row = size_t(pixels.width) * 4;
    for (int y = 0; y < pixels.height; ++y) {
        const uint8_t* in = pixels.bytes.data() + row * size_t(y);
        // Rows of this format are native 32-bit words, so each pixel is written as one word.
        auto* out = reinterpret_cast<uint32_t*>(image.scanLine(y));
        for (int x = 0; x < pixels.width; ++x, in += 4) out[x] = argbWord(in);
    }
    return image;
}

// The same for pixels no one else holds: the words are rearranged in place and the image
// takes over the buffer, so a large image is not held twice.
QImage imageTakingPixels(PdfDecodedPixels&& pixels) {
    if (!rgbaSizeFits(pixels)) return {};
    // The vector is moved to the heap so that the QImage's cleanup function can delete it whenever
    // its last copy goes.
    auto holder = std::make_unique<std::vector<uint8_t>>(std::move(pixels.bytes));
    uint8_t* data = holder->data();
    const size_t count = size_t(pixels.width) * size_t(pixels.height);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t word = argbWord(data + i * 4);
        // Stored in native byte order, which is how Format_ARGB32_Premultiplied reads its words.
        std::memcpy(data + i * 4, &word, 4);
    }
    QImage image(
        data, pixels.width, pixels.height, qsizetype(pixels.width) * 4,
        QImage::Format_ARGB32_Premultiplied,
        [](void* buffer) { delete static_cast<std::vector<uint8_t>*>(buffer); }, holder.get());
    if (image.isNull()) return {};
    // Released only once the image exists; if construction failed, the unique_ptr still frees the
    // buffer on return.
    holder.release();  // the image frees it with its last copy
    return image;
}

// JPEG data whose header claims more than the caps is refused before anything is decoded.
bool jpegHeaderWithinCaps(const PdfImageContext& context, const CosStreamPtr& stream) {
    // Only a first filter of DCTDecode is checked. An encrypted payload cannot be parsed here, and
    // an unreadable header is passed on, so both go through.
    auto filters = pdfImageFilters(context, *stream->dictionary());
    if (filters.empty() || (filters[0] != "DCTDecode" && filters[0] != "DCT")) return true;
    if (stream->payloadEncrypted()) return true;
    auto info = pdfReadJpegInfo(stream->data().span());
    if (!info) return true;  // the decoder reports what it cannot read
    return int64_t(info->width) * int64_t(info->height) <= limits::kMaxImagePixels;
}

}  // namespace

// The target for each axis is ceil(scale × ratio × factor). Example: a 4000×3000 image drawn
// 200×150 units large, with ratio 2 and factor 1.5, targets 600×450. That is below both sides and
// fits both caps, and 270,000 is under 90% of 12,000,000, so 600×450 is returned.
std::pair<int, int> cappedImagePixelSize(int width, int height, double scaleX, double scaleY,
                                         double ratio, double factor) {
    // Non-positive sizes or factors, and NaN (which fails every > test), leave the size unchanged.
    if (width <= 0 || height <= 0 || !(scaleX > 0) || !(scaleY > 0) || !(ratio > 0) ||
        !(factor > 0))
        return {width, height};
    double tw = std::ceil(scaleX * ratio * factor), th = std::ceil(scaleY * ratio * factor);
    // When neither axis would shrink, the image is decoded at full size; when one axis would, the
    // other is clamped to its original length.
    if (!(tw < width) && !(th < height)) return {width, height};
    tw = std::min<double>(tw, width);
    th = std::min<double>(th, height);
    double larger = std::max(tw, th);
    if (larger > kMaxDecodedSide) {
        double s = kMaxDecodedSide / larger;
        tw = std::max(1.0, std::floor(tw * s));
        th = std::max(1.0, std::floor(th * s));
    }
    if (tw * th > double(kMaxDecodedPixels)) {
        double s = std::sqrt(double(kMaxDecodedPixels) / (tw * th));
        tw = std::max(1.0, std::floor(tw * s));
        th = std::max(1.0, std::floor(th * s));
    }
    // A reduction that keeps 90% or more of the pixels is not worth resampling, so the full size
    // is kept.
    if (tw * th >= 0.9 * double(width) * double(height)) return {width, height};
    return {static_cast<int>(tw), static_cast<int>(th)};
}

// Scales down, keeping the aspect ratio, first to the side cap and then to the pixel cap, never
// above the original size or below 1. Example: 20000×1000 scales by 0.4096 to 8192×409.
std::pair<int, int> pdfCeilingImageSize(int width, int height) {
    double w = width, h = height;
    double longer = std::max(w, h);
    if (longer > kMaxDecodedSide) {
        double s = kMaxDecodedSide / longer;
        w = std::clamp(std::floor(w * s), 1.0, double(width));
        h = std::clamp(std::floor(h * s), 1.0, double(height));
    }
    if (w * h > double(kMaxDecodedPixels)) {
        double s = std::sqrt(double(kMaxDecodedPixels) / (w * h));
        w = std::clamp(std::floor(w * s), 1.0, double(width));
        h = std::clamp(std::floor(h * s), 1.0, double(height));
    }
    return {static_cast<int>(w), static_cast<int>(h)};
}

// A referenced image is keyed by object number and generation, in-memory pixels by size and
// content hash, and an inline stream by its dictionary text, length and hash. A request with none
// of the three gets an empty key.
std::string pdfImageKey(const PdfImageRequest& request) {
    std::string key;
    if (request.reference) {
        key = "ref:" + std::to_string(request.reference->number) + ":" +
              std::to_string(request.reference->generation);
    } else if (request.pixels) {
        const auto& p = *request.pixels;
        key = "pixels:" + std::to_string(p.width) + "x" + std::to_string(p.height) + ":" +
              std::to_string(fnv1a(p.bytes.data(), p.bytes.size()));
    } else if (request.stream) {
        const auto& data = request.stream->data();
        key = "inline:" +
              (request.stream->dictionary() ? request.stream->dictionary()->toString()
                                            : std::string()) +
              ":" + std::to_string(data.size()) + ":" +
              std::to_string(fnv1a(data.data(), data.size()));
    }
    // When both pixels and a reference are present, the size separates pixel sets decoded from the
    // same object.
    if (request.pixels && request.reference)
        key += ":" + std::to_string(request.pixels->width) + "x" +
               std::to_string(request.pixels->height);
    // The same image requested as luminosity data is decoded separately.
    if (request.luminosity) key += ":luminosity";
    return key;
}

void collectImageRequests(const PdfCommandList& commands, std::vector<PdfImageRequestPtr>& into,
                          bool distinctCells) {
    // Where each cell list's requests landed in `into`: a repeated cell copies them instead of
    // walking the list again, so shared cells nested in shared cells cost no more than once.
    std::unordered_map<const PdfCommandList*, std::pair<size_t, size_t>> cells;
    size_t repeats = 0;
    std::function<void(const PdfCommandList&, int)> walk = [&](const PdfCommandList& list,
                                                               int depth) {
        // Lists nested deeper than the limit are skipped without notice.
        if (depth > limits::kMaxRenderCommandNesting) return;
        for (const auto& c : list) {
            if (!c) continue;
            if (auto image = c->as<PdfDrawImageCommand>()) {
                if (image->request) into.push_back(image->request);
            } else if (auto mask = c->as<PdfEndSoftMaskedCommand>()) {
                walk(*mask->maskCommands, depth + 1);
            } else if (auto cell = c->as<PdfDrawTiledCellCommand>()) {
                const PdfCommandList* key = cell->commands.get();
                auto seen = cells.find(key);
                if (seen == cells.end()) {
                    size_t first = into.size();
                    walk(*cell->commands, depth + 1);
                    cells.emplace(key, std::make_pair(first, into.size()));
                } else if (!distinctCells) {
                    auto [first, last] = seen->second;
                    // Written as a subtraction so nothing overflows; once the repeat allowance
                    // would be passed, repeats is pinned at the maximum and every later repeat is
                    // skipped.
                    if (last - first > graphics_limits::kMaxImageRequestRepeats - repeats) {
                        repeats = graphics_limits::kMaxImageRequestRepeats;
                        continue;
                    }
                    repeats += last - first;
                    for (size_t i = first; i < last; ++i) {
                        // Copied before the push: a reference into `into` would dangle if
                        // push_back reallocated.
                        PdfImageRequestPtr again = into[i];
                        into.push_back(std::move(again));
                    }
                }
            }
        }
    };
    walk(commands, 0);
}

// Returns at the first image command carrying a request; each cell list is walked at most once.
bool hasImageDraws(const PdfCommandList& commands) {
    std::unordered_set<const PdfCommandList*> cells;
    std::function<bool(const PdfCommandList&, int)> walk = [&](const PdfCommandList& list,
                                                               int depth) {
        if (depth > limits::kMaxRenderCommandNesting) return false;
        for (const auto& c : list) {
            if (!c) continue;
            if (auto image = c->as<PdfDrawImageCommand>()) {
                if (image->request) return true;
            } else if (auto mask = c->as<PdfEndSoftMaskedCommand>()) {
                if (walk(*mask->maskCommands, depth + 1)) return true;
            } else if (auto cell = c->as<PdfDrawTiledCellCommand>()) {
                if (cells.insert(cell->commands.get()).second && walk(*cell->commands, depth + 1))
                    return true;
            }
        }
        return false;
    };
    return walk(commands, 0);
}

PdfCanvasImages decodeCanvasImages(CosDocument* document,
                                   const std::vector<PdfImageRequestPtr>& requests,
                                   const PdfCanvasImageOptions& options) {
    PdfCanvasImages out;
    std::optional<PdfImageContext> documentContext;
    // An image drawn several times is decoded once, for its largest use.
    std::unordered_map<std::string, std::pair<double, double>> largestUse;
    for (const auto& request : requests) {
        if (!request) continue;
        const PdfMatrix& m = request->transform;
        // The lengths of the transform's two columns, i.e. how large the unit image square is
        // drawn along each axis: [200 0 0 150] gives 200 and 150.
        double sx = std::hypot(m.a(), m.b()), sy = std::hypot(m.c(), m.d());
        auto [it, fresh] = largestUse.try_emplace(pdfImageKey(*request), sx, sy);
        if (!fresh) {
            it->second.first = std::max(it->second.first, sx);
            it->second.second = std::max(it->second.second, sy);
        }
    }
    for (const auto& request : requests) {
        if (!request) continue;
        std::string key = pdfImageKey(*request);
        // Each key is decoded once, for its largest use recorded above.
        if (out.count(key)) continue;
        // In-memory pixels are converted as they are, with no cache and no size caps.
        if (request->pixels) {
            QImage image = imageFromPixels(*request->pixels);
            if (!image.isNull()) out.emplace(key, std::move(image));
            continue;
        }
        CosStreamPtr stream;
        std::string cacheKey;
        if (request->reference) {
            // A reference taken from another revision may name another object now.
            if (!document ||
                (request->referenceRevision && *request->referenceRevision != document->revision()))
                continue;
            stream = cosCast<CosStream>(document->getObject(*request->reference));
            // Document id and revision in the key keep the same object number from another
            // document or revision from matching.
            cacheKey = "doc" + std::to_string(document->id()) + ":rev" +
                       std::to_string(document->revision()) + ":" + key;
        } else {
            stream = request->stream;
            cacheKey = key;
        }
        if (!stream || !stream->dictionary()) continue;
        // Built lazily, once per call, and only if a stream image needs it.
        if (!documentContext)
            documentContext = document ? pdfImageContext(*document) : pdfInMemoryImageContext();
        const PdfImageContext& context = *documentContext;
        const CosDictionary& dict = *stream->dictionary();
        auto width = intEntry(document, dict, "Width", "W");
        auto height = intEntry(document, dict, "Height", "H");
        if (!width || !height) continue;
        // A mask with more pixels than its image sets the size the pair is decoded at.
        for (const char* maskKey : {"SMask", "Mask"}) {
            auto mask = cosCast<CosStream>(document ? document->resolve(dict.get(maskKey))
                                                    : dict.get(maskKey));
            if (!mask || !mask->dictionary()) continue;
            auto mw = intEntry(document, *mask->dictionary(), "Width", nullptr);
            auto mh = intEntry(document, *mask->dictionary(), "Height", nullptr);
            if (mw && mh && int64_t(*mw) * *mh > int64_t(*width) * *height) {
                width = mw;
                height = mh;
            }
            break;
        }
        std::pair<int, int> target{*width, *height};
        // Always present, because the first pass added every key.
        auto [sx, sy] = largestUse[key];
        // The display-based cap applies only with a positive ratio option and positive drawn
        // scales; the ceiling below always applies.
        if (options.maxImagePixelRatio && *options.maxImagePixelRatio > 0 && sx > 0 && sy > 0)
            target = cappedImagePixelSize(*width, *height, sx, sy, *options.maxImagePixelRatio,
                                          options.imageDecodeHeadroom);
        target = pdfCeilingImageSize(target.first, target.second);
        // Masks are applied to the pixels here, never deferred; the key says so, so that an
        // image decoded with a deferred mask elsewhere is never taken for this one.
        cacheKey += ":" + std::to_string(target.first) + "x" + std::to_string(target.second) +
                    ":masks-applied";
        auto& cache = imageCache();
        if (auto hit = cache.take(cacheKey)) {
            out.emplace(key, std::move(*hit));
            continue;
        }
        try {
            if (!jpegHeaderWithinCaps(context, stream)) continue;
            std::optional<PdfDecodedPixels> pixels;
            // At full size the plain pixel decoder is used; any other target asks the decoder to
            // produce that size directly.
            if (target.first == *width && target.second == *height)
                pixels = decodePdfImagePixels(context, stream, request->luminosity);
            else
                pixels = decodePdfImage(context, stream, target.first, target.second,
                                        request->luminosity);
            if (!pixels) continue;
            QImage image = imageTakingPixels(std::move(*pixels));
            if (image.isNull()) continue;
            // Cache and result share the pixels through QImage's implicit sharing, without a copy.
            cache.put(cacheKey, image);
            out.emplace(key, std::move(image));
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::logic_error&) {
            throw;
        } catch (const std::exception& e) {
            // An undecodable image is left out; the rest of the page is drawn, and the reason
            // goes to the document's diagnostics.
            if (document)
                document->noteProblem(request->reference ? request->reference->number : 0,
                                      request->reference ? request->reference->generation : 0,
                                      std::string("image not drawn: ") + e.what());
        }
    }
    return out;
}

size_t pdfCanvasImageCacheBytes() {
    // The weight of the calling thread's image cache only.
    return imageCache().totalWeight();
}
void pdfClearCanvasImageCache() {
    imageCache().clear();
}

}  // namespace chalkor
