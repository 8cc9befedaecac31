#pragma once
// Caps of the page render pipeline, in one place. Page boxes come from outside files, so every
// raster size is bounded here before anything is allocated.

#include <cstddef>
#include <cstdint>

namespace chalkor::render_limits {

// Render threads per document: more gain nothing on desktop machines and multiply memory.
inline constexpr int kMaxWorkers = 4;
// Documents smaller than this are served by one thread.
inline constexpr int kPoolMinPages = 12;

// A base raster covers the whole page: at most 4 megapixels and 8192 pixels on a side.
inline constexpr double kBaseRasterMaxPixels = 4194304;
inline constexpr double kBaseRasterMaxSide = 8192;
// An exact region raster: at most 16 megapixels.
inline constexpr double kRegionRasterMaxPixels = 16777216;
// No raster of any kind is larger than this on a side.
inline constexpr int kRasterMaxSide = 16384;
// The smallest ratio asked for; the area caps still win over it.
inline constexpr double kMinRatio = 0.05;
// Page sides (points) are clamped to this before any size is computed: user units can make
// boxes absurdly large, and products of such sides must stay finite.
inline constexpr double kMaxPageSidePoints = 1e9;

// Detail tiles: 512 pixels square on a ladder of half-octave rungs, ratio 2^(rung / 2).
inline constexpr int kTileSize = 512;
inline constexpr int kLowestRung = -8;
inline constexpr int kHighestRung = 18;
// A page's pixel grid at a tile rung must have int coordinates; deeper zooms get no detail.
inline constexpr int64_t kMaxTileGridSide = int64_t(1) << 30;
// Share of the tile budget the visible tiles may take; the rest keeps recent tiles.
inline constexpr double kTileForegroundShare = 0.75;
// Tiles of one page at once in flight, so a deep zoom does not flood the workers.
inline constexpr int kMaxTilesInFlight = 8;

// A detail raster is needed when the wanted ratio exceeds the base raster's by this factor.
inline constexpr double kDetailThreshold = 1.05;

// Base rasters of the previous drawing of edited pages, kept until the new ones land.
inline constexpr size_t kPreviousRasterEntries = 8;

// Previews: the longest side of a page's low-resolution image.
inline constexpr int kPreviewSide = 200;

// Byte budgets of the caches on the GUI side.
inline constexpr size_t kRecordCacheBytes = 72u << 20;  // encoded command lists
inline constexpr size_t kRecordCacheEntries = 64;
inline constexpr size_t kBaseRasterBytes = 256u << 20;  // live base rasters
inline constexpr size_t kTileCacheBytes = 192u << 20;   // detail tiles
inline constexpr size_t kPreviewBytes = 32u << 20;      // previews, bounded by bytes too
inline constexpr size_t kPreviewEntries = 300;
// Scenes (decoded commands and images) a worker keeps for further rasters of the same page.
inline constexpr size_t kWorkerSceneBytes = 64u << 20;
inline constexpr size_t kWorkerSceneEntries = 4;
// A worker's image decode cache is emptied after a job that leaves it above this; each thread
// has its own, so the canvas default (meant for one thread) would multiply by the pool size.
inline constexpr size_t kWorkerImageCacheBytes = 128u << 20;

}  // namespace chalkor::render_limits
