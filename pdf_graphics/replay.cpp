/*
 * Turns recorded command lists back into the PdfDevice calls they came from. replayCommands and
 * replayCommandsCancellable both run through replayList, which bounds nesting with a thread-local
 * counter, and replayCommand dispatches a single command by its kind. Nested lists re-enter
 * replayList: a soft mask's list from the callback the device invokes, a tiled cell's list once
 * per offset. Because mask lists replay from inside a device callback, depth is held per thread
 * rather than passed down as an argument.
 */
#include "pdf_graphics/replay.h"

#include <algorithm>

#include "pdf_graphics/limits.h"
#include "pdf_graphics/translating_device.h"

namespace chalkor {

namespace {

// Nesting of lists being replayed on this thread (mask lists replay from device callbacks).
thread_local int replayDepth = 0;

// RAII depth counter. entered records whether this guard incremented, so the destructor undoes
// only its own step, and the count stays balanced when the limit is hit or a device call throws.
// With limit N, the list N+1 levels deep sees replayDepth == N and is skipped silently.
struct DepthGuard {
    bool entered;
    DepthGuard() : entered(replayDepth < limits::kMaxRenderCommandNesting) {
        if (entered) ++replayDepth;
    }
    ~DepthGuard() {
        if (entered) --replayDepth;
    }
};

// Clamping end lets the default of size_t max mean "to the end"; a start at or past end runs no
// commands. Null entries are skipped.
void replayList(const PdfCommandList& commands, PdfDevice& device, size_t start, size_t end) {
    DepthGuard guard;
    if (!guard.entered) return;
    end = std::min(end, commands.size());
    for (size_t i = start; i < end; ++i)
        if (commands[i]) replayCommand(commands[i], device);
}

// With a sink, the whole cell goes to it once and no offsets are replayed here. Otherwise the list
// replays once per offset. For example, dx = {0, 10} and dy = {0, 0} draws it once directly and
// once through a device shifted by (10, 0).
void replayTiledCell(const std::shared_ptr<const PdfDrawTiledCellCommand>& cell,
                     PdfDevice& device) {
    if (PdfTiledCellSink* sink = device.tiledCellSink()) {
        sink->drawTiledCell(cell);
        return;
    }
    for (size_t i = 0; i < cell->dx.size(); ++i) {
        double dx = cell->dx[i], dy = cell->dy[i];
        // A zero offset skips building a TranslatingPdfDevice wrapper.
        if (dx == 0 && dy == 0) {
            replayList(*cell->commands, device, 0, cell->commands->size());
        } else {
            TranslatingPdfDevice shifted(device, dx, dy);
            replayList(*cell->commands, shifted, 0, cell->commands->size());
        }
    }
}

}  // namespace

void replayCommands(const PdfCommandList& commands, PdfDevice& device, size_t start, size_t end) {
    replayList(commands, device, start, end);
}

// Does not touch the depth counter itself; only lists entered through replayList count. Inside
// each case, as<T>() cannot return null because the switch already matched the kind.
void replayCommand(const PdfRenderCommandPtr& pointer, PdfDevice& device) {
    if (!pointer) return;
    const PdfRenderCommand& command = *pointer;
    switch (command.kind()) {
        case PdfRenderCommandKind::save:
            device.save();
            return;
        case PdfRenderCommandKind::restore:
            device.restore();
            return;
        case PdfRenderCommandKind::fillPath: {
            auto c = command.as<PdfFillPathCommand>();
            device.fillPath(c->path, c->color, c->rule, c->alpha);
            return;
        }
        case PdfRenderCommandKind::strokePath: {
            auto c = command.as<PdfStrokePathCommand>();
            device.strokePath(c->path, c->color, c->stroke, c->alpha);
            return;
        }
        case PdfRenderCommandKind::clipPath: {
            auto c = command.as<PdfClipPathCommand>();
            device.clipPath(c->path, c->rule);
            return;
        }
        case PdfRenderCommandKind::fillPathGradient: {
            auto c = command.as<PdfFillPathGradientCommand>();
            device.fillPathGradient(c->path, c->rule, c->gradient, c->alpha);
            return;
        }
        case PdfRenderCommandKind::fillMesh: {
            auto c = command.as<PdfFillMeshCommand>();
            device.fillMesh(c->mesh, c->alpha);
            return;
        }
        case PdfRenderCommandKind::drawImage:
            device.drawImage(command.as<PdfDrawImageCommand>()->request);
            return;
        case PdfRenderCommandKind::drawText:
            device.drawText(command.as<PdfDrawTextCommand>()->run);
            return;
        case PdfRenderCommandKind::setBlendMode:
            device.setBlendMode(command.as<PdfSetBlendModeCommand>()->mode);
            return;
        case PdfRenderCommandKind::setOverprint: {
            auto c = command.as<PdfSetOverprintCommand>();
            // setOverprint takes mode between the two flags, unlike the command's field order.
            device.setOverprint(c->fillOverprint, c->mode, c->strokeOverprint);
            return;
        }
        case PdfRenderCommandKind::beginGroup: {
            auto c = command.as<PdfBeginGroupCommand>();
            // Arguments go in reverse of the command's constructor order.
            device.beginTransparencyGroup(c->backdrop, c->bounds, c->isolated, c->knockout,
                                          c->alpha);
            return;
        }
        case PdfRenderCommandKind::endGroup:
            device.endGroup();
            return;
        case PdfRenderCommandKind::beginSoftMasked:
            device.beginSoftMasked();
            return;
        case PdfRenderCommandKind::endSoftMasked: {
            auto c = command.as<PdfEndSoftMaskedCommand>();
            // The lambda holds its own reference to the mask list, so the list stays alive as long
            // as the callback does. device is captured by reference, so the callback must not
            // outlive it. The mask list replays into that same device, one level deeper.
            PdfCommandListPtr mask = c->maskCommands;
            // transferOffset is passed before transferScale.
            device.endSoftMasked(
                c->bounds, [mask, &device] { replayList(*mask, device, 0, mask->size()); },
                c->luminosity, c->backdrop, c->transferOffset, c->transferScale);
            return;
        }
        case PdfRenderCommandKind::drawTiledCell: {
            // The sink may keep the command, so it gets a shared reference.
            replayTiledCell(std::static_pointer_cast<const PdfDrawTiledCellCommand>(pointer),
                            device);
            return;
        }
    }
}

void replayCommandsCancellable(const PdfCommandList& commands, PdfDevice& device,
                               const PdfCancellationToken& token,
                               const std::function<void()>& yield) {
    // For 2500 commands the slices are [0, 1024), [1024, 2048) and [2048, 2500), and yield and the
    // cancellation check each run three times, before each slice. An empty list calls neither.
    // Nested lists inside a slice are not split, so a cancel is noticed only at the next slice
    // start.
    for (size_t start = 0; start < commands.size(); start += kPdfReplaySliceSize) {
        if (yield) yield();
        token.throwIfCancelled();
        replayList(commands, device, start, std::min(commands.size(), start + kPdfReplaySliceSize));
    }
}

}  // namespace chalkor
