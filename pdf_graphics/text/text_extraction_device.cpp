/*
 * Collects text runs and, when enabled, image requests while a page is replayed into it, and
 * ignores every other drawing call. drawText stops accepting runs once the per-page limit is
 * reached and records a single problem. A tiled cell is replayed once per offset, either directly
 * or through a translating device. This happens only when needed() finds text or images in the
 * cell's command list or in nested cells, and each list's answer is cached until reset.
 */
#include "pdf_graphics/text/text_extraction_device.h"

#include "pdf_graphics/limits.h"
#include "pdf_graphics/replay.h"
#include "pdf_graphics/translating_device.h"

namespace chalkor {

// Call between pages. The cache is cleared as well, because changing collectImages changes which
// lists count as needed.
void PdfTextExtractionDevice::reset(bool collectImages) {
    collectImages_ = collectImages;
    full_ = false;
    depth_ = 0;
    runs_.clear();
    images_.clear();
    problems_.clear();
    needed_.clear();
    seenLists_.clear();
}

void PdfTextExtractionDevice::drawImage(const PdfImageRequestPtr& request) {
    if (collectImages_ && request) images_.push_back(request);
}

void PdfTextExtractionDevice::drawText(const PdfTextRunPtr& run) {
    if (!run || full_) return;
    // full_ ensures the problem is recorded only once; later runs return early at the first check.
    if (runs_.size() >= limits::kMaxTextRunsPerPage) {
        full_ = true;
        problems_.push_back("Text runs past " + std::to_string(limits::kMaxTextRunsPerPage) +
                            " on one page were dropped");
        return;
    }
    runs_.push_back(run);
}

bool PdfTextExtractionDevice::needed(const PdfCommandListPtr& commands, int depth) {
    // Lists nested deeper than the limit count as not needed and are not cached.
    if (!commands || depth > limits::kMaxRenderCommandNesting) return false;
    auto it = needed_.find(commands.get());
    if (it != needed_.end()) return it->second;
    // Provisionally false, so that a list reaching itself ends the scan.
    needed_[commands.get()] = false;
    seenLists_.push_back(commands);
    bool result = false;
    for (const auto& command : *commands) {
        if (!command) continue;
        if (command->kind() == PdfRenderCommandKind::drawText ||
            (collectImages_ && command->kind() == PdfRenderCommandKind::drawImage)) {
            result = true;
            break;
        }
        if (const auto* cell = command->as<PdfDrawTiledCellCommand>()) {
            // A cell with no offsets is never replayed, so its contents cannot make the outer list
            // needed.
            if (!cell->dx.empty() && needed(cell->commands, depth + 1)) {
                result = true;
                break;
            }
        }
    }
    needed_[commands.get()] = result;
    return result;
}

void PdfTextExtractionDevice::drawTiledCell(
    const std::shared_ptr<const PdfDrawTiledCellCommand>& command) {
    // The depth check comes before needed() and the increment, which bounds recursion through
    // cells that replay cells.
    if (!command || full_ || depth_ >= limits::kMaxRenderCommandNesting) return;
    if (!needed(command->commands, 0)) return;
    ++depth_;
    // Leave restores depth_ on every exit from this method, including an exception thrown by
    // replay.
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{depth_};
    for (size_t i = 0; i < command->dx.size() && !full_; ++i) {
        double dx = command->dx[i], dy = command->dy[i];
        // A zero offset replays straight into this device and skips the translating wrapper.
        if (dx == 0 && dy == 0) {
            replayCommands(*command->commands, *this);
        } else {
            TranslatingPdfDevice translated(*this, dx, dy);
            replayCommands(*command->commands, translated);
        }
    }
}

}  // namespace chalkor
