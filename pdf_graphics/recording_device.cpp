/*
 * Records every device call as an immutable render command, appended to whichever list target_
 * points at: normally commands_, or a soft mask's own list while endSoftMasked runs its callback.
 * Each append adds a fixed per-command estimate to retained_, and path-drawing commands also add
 * their path's byteSize(). Image requests are gathered into images_ as they arrive, from direct
 * draws and from the command lists of tiled cells.
 */
#include "pdf_graphics/recording_device.h"

#include <utility>

namespace chalkor {

PdfCommandList RecordingPdfDevice::takeCommands() {
    // A moved-from vector is valid but its contents are unspecified, so clear() is what guarantees
    // that recording restarts from an empty list. images_ and retained_ are left as they were.
    PdfCommandList out = std::move(commands_);
    commands_.clear();
    // Points recording back at commands_ even if a mask redirect was still active.
    target_ = &commands_;
    return out;
}

void RecordingPdfDevice::save() {
    // All save commands share one instance, so a save costs only kCommandBytes and no new
    // allocation.
    append(PdfSaveCommand::instance());
}
void RecordingPdfDevice::restore() {
    append(PdfRestoreCommand::instance());
}

void RecordingPdfDevice::fillPath(const PdfPath& path, const PdfColor& color, PdfFillRule rule,
                                  double alpha) {
    // The path's byteSize() is added for each command, even when several commands share the same
    // path data.
    append(std::make_shared<const PdfFillPathCommand>(path, color, rule, alpha), path.byteSize());
}

void RecordingPdfDevice::strokePath(const PdfPath& path, const PdfColor& color,
                                    const PdfStroke& stroke, double alpha) {
    append(std::make_shared<const PdfStrokePathCommand>(path, color, stroke, alpha),
           path.byteSize());
}

void RecordingPdfDevice::clipPath(const PdfPath& path, PdfFillRule rule) {
    append(std::make_shared<const PdfClipPathCommand>(path, rule), path.byteSize());
}

void RecordingPdfDevice::fillPathGradient(const PdfPath& path, PdfFillRule rule,
                                          const PdfGradientPtr& gradient, double alpha) {
    append(std::make_shared<const PdfFillPathGradientCommand>(path, rule, gradient, alpha),
           path.byteSize());
}

void RecordingPdfDevice::fillMesh(const PdfMeshPtr& mesh, double alpha) {
    append(std::make_shared<const PdfFillMeshCommand>(mesh, alpha));
}

void RecordingPdfDevice::drawImage(const PdfImageRequestPtr& request) {
    // A null request is still recorded as a command, but it is not listed in images_.
    if (request) images_.push_back(request);
    append(std::make_shared<const PdfDrawImageCommand>(request));
}

void RecordingPdfDevice::drawText(const PdfTextRunPtr& run) {
    append(std::make_shared<const PdfDrawTextCommand>(run));
}

void RecordingPdfDevice::setBlendMode(PdfBlendMode mode) {
    append(std::make_shared<const PdfSetBlendModeCommand>(mode));
}

void RecordingPdfDevice::setOverprint(bool fillOverprint, int overprintMode, bool strokeOverprint) {
    // The command's constructor takes the stroke flag before the mode, so the arguments are
    // reordered here.
    append(std::make_shared<const PdfSetOverprintCommand>(fillOverprint, strokeOverprint,
                                                          overprintMode));
}

void RecordingPdfDevice::beginGroup(bool knockout, double alpha) {
    append(std::make_shared<const PdfBeginGroupCommand>(alpha, knockout, false, std::nullopt,
                                                        std::nullopt));
}

void RecordingPdfDevice::beginTransparencyGroup(const std::optional<PdfColor>& backdrop,
                                                const std::optional<PdfRect>& bounds, bool isolated,
                                                bool knockout, double alpha) {
    append(
        std::make_shared<const PdfBeginGroupCommand>(alpha, knockout, isolated, bounds, backdrop));
}

void RecordingPdfDevice::endGroup() {
    append(PdfEndGroupCommand::instance());
}

void RecordingPdfDevice::beginSoftMasked() {
    append(PdfBeginSoftMaskedCommand::instance());
}

void RecordingPdfDevice::endSoftMasked(const PdfRect& bounds, const PdfDrawMaskFn& drawMask,
                                       bool luminosity, double backdrop, double transferOffset,
                                       double transferScale) {
    auto mask = std::make_shared<PdfCommandList>();
    PdfCommandList* saved = target_;
    // Calls made by drawMask, including drawImage, land in the mask list. They still add to
    // retained_, and their images still go into images_.
    target_ = mask.get();
    // The target is restored even when drawing the mask throws (cancellation).
    struct Restore {
        PdfCommandList*& target;
        PdfCommandList* saved;
        ~Restore() { target = saved; }
    } restoreTarget{target_, saved};
    if (drawMask) drawMask();
    // Restored before append so the end command goes into the outer list. The guard alone would
    // restore only at scope exit, after the append.
    target_ = saved;
    append(std::make_shared<const PdfEndSoftMaskedCommand>(
        luminosity, bounds, std::move(mask), backdrop, transferScale, transferOffset));
}

void RecordingPdfDevice::drawTiledCell(
    const std::shared_ptr<const PdfDrawTiledCellCommand>& command) {
    if (!command) return;
    // The cell's commands are recorded elsewhere, so their images are added here. Only
    // kCommandBytes is counted for the cell, not its inner lists.
    pdfCollectImageRequests(*command->commands, images_);
    append(command);
}
}  // namespace chalkor
