#pragma once
// Replays recorded command lists into a device.

#include <cstddef>
#include <functional>
#include <limits>

#include "pdf_graphics/cancellation.h"
#include "pdf_graphics/device.h"
#include "pdf_graphics/render_command.h"

namespace chalkor {

// Calls the device operation of each command in [start, end) (clamped to the list). Groups go
// to beginTransparencyGroup; a soft mask's list is replayed into the same device from the
// drawMask callback; a tiled cell goes to the device's PdfTiledCellSink, or is replayed once per
// offset (through a TranslatingPdfDevice unless the offset is (0, 0)). Lists nested deeper than
// limits::kMaxRenderCommandNesting are not entered.
void replayCommands(const PdfCommandList& commands, PdfDevice& device, size_t start = 0,
                    size_t end = std::numeric_limits<size_t>::max());
void replayCommand(const PdfRenderCommandPtr& command, PdfDevice& device);

// Replays in slices of 1024 commands; before each slice calls yield (when given) and throws
// PdfCancelledException when the token is set.
inline constexpr size_t kPdfReplaySliceSize = 1024;
void replayCommandsCancellable(const PdfCommandList& commands, PdfDevice& device,
                               const PdfCancellationToken& token,
                               const std::function<void()>& yield = {});

}  // namespace chalkor
