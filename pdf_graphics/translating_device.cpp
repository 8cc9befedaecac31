/*
 * Forwards every device call to target_ with its geometry shifted by (dx_, dy_). This covers
 * paths, gradient matrices, mesh vertices, image and text matrices, group and mask bounds, and
 * tiled-cell offsets. Gradients, meshes, images and text runs are copied before shifting, and the
 * copies go to the target, leaving the caller's objects untouched. Calls without geometry (save,
 * restore, blend mode, overprint, group starts and ends, beginSoftMasked) pass through unchanged.
 */
#include "pdf_graphics/translating_device.h"

#include "pdf_graphics/render_command.h"

namespace chalkor {

PdfGradientPtr TranslatingPdfDevice::translateGradient(const PdfGradientPtr& gradient, double dx,
                                                       double dy) {
    // A null gradient is passed on as null. Otherwise only the copy's matrix moves; its stops and
    // colours are kept.
    if (!gradient) return gradient;
    auto copy = std::make_shared<PdfGradient>(*gradient);
    copy->matrix = gradient->matrix.translated(dx, dy);
    return copy;
}

PdfMeshPtr TranslatingPdfDevice::translateMesh(const PdfMeshPtr& mesh, double dx, double dy) {
    // Every vertex of the copy is moved, and a null mesh is passed on as null.
    if (!mesh) return mesh;
    auto copy = std::make_shared<PdfMesh>(*mesh);
    for (auto& v : copy->vertices) {
        v.x += dx;
        v.y += dy;
    }
    return copy;
}

PdfImageRequestPtr TranslatingPdfDevice::translateImage(const PdfImageRequestPtr& request,
                                                        double dx, double dy) {
    if (!request) return request;
    // The shift goes into a new request built by withTransform, leaving the caller's request
    // unchanged.
    return std::make_shared<const PdfImageRequest>(
        request->withTransform(request->transform.translated(dx, dy)));
}

PdfTextRunPtr TranslatingPdfDevice::translateTextRun(const PdfTextRunPtr& run, double dx,
                                                     double dy) {
    if (!run) return run;
    auto copy = std::make_shared<PdfTextRun>(*run);
    // The copy's matrix is shifted, while charOffsets, glyph positions and advances are in em
    // units before the matrix and so stay as they are.
    copy->matrix = run->matrix.translated(dx, dy);
    // A shading-pattern fill is placed in user space as well.
    copy->gradient = translateGradient(run->gradient, dx, dy);
    return copy;
}

void TranslatingPdfDevice::save() {
    target_.save();
}
void TranslatingPdfDevice::restore() {
    target_.restore();
}

void TranslatingPdfDevice::fillPath(const PdfPath& path, const PdfColor& color, PdfFillRule rule,
                                    double alpha) {
    target_.fillPath(path.translated(dx_, dy_), color, rule, alpha);
}

void TranslatingPdfDevice::strokePath(const PdfPath& path, const PdfColor& color,
                                      const PdfStroke& stroke, double alpha) {
    target_.strokePath(path.translated(dx_, dy_), color, stroke, alpha);
}

void TranslatingPdfDevice::clipPath(const PdfPath& path, PdfFillRule rule) {
    target_.clipPath(path.translated(dx_, dy_), rule);
}

void TranslatingPdfDevice::fillPathGradient(const PdfPath& path, PdfFillRule rule,
                                            const PdfGradientPtr& gradient, double alpha) {
    // The gradient is shifted together with the path so the shading stays aligned with the shape
    // it fills.
    target_.fillPathGradient(path.translated(dx_, dy_), rule, translateGradient(gradient, dx_, dy_),
                             alpha);
}

void TranslatingPdfDevice::fillMesh(const PdfMeshPtr& mesh, double alpha) {
    target_.fillMesh(translateMesh(mesh, dx_, dy_), alpha);
}

void TranslatingPdfDevice::drawImage(const PdfImageRequestPtr& request) {
    target_.drawImage(translateImage(request, dx_, dy_));
}

void TranslatingPdfDevice::drawText(const PdfTextRunPtr& run) {
    target_.drawText(translateTextRun(run, dx_, dy_));
}

void TranslatingPdfDevice::setBlendMode(PdfBlendMode mode) {
    target_.setBlendMode(mode);
}

void TranslatingPdfDevice::setOverprint(bool fillOverprint, int overprintMode,
                                        bool strokeOverprint) {
    target_.setOverprint(fillOverprint, overprintMode, strokeOverprint);
}

void TranslatingPdfDevice::beginGroup(bool knockout, double alpha) {
    target_.beginGroup(knockout, alpha);
}

void TranslatingPdfDevice::beginTransparencyGroup(const std::optional<PdfColor>& backdrop,
                                                  const std::optional<PdfRect>& bounds,
                                                  bool isolated, bool knockout, double alpha) {
    // Unshifted bounds would clip a group inside a replayed glyph or tiling cell to the first
    // cell.
    std::optional<PdfRect> shifted;
    if (bounds) shifted = bounds->translated(dx_, dy_);
    target_.beginTransparencyGroup(backdrop, shifted, isolated, knockout, alpha);
}

void TranslatingPdfDevice::endGroup() {
    target_.endGroup();
}

void TranslatingPdfDevice::beginSoftMasked() {
    target_.beginSoftMasked();
}

void TranslatingPdfDevice::endSoftMasked(const PdfRect& bounds, const PdfDrawMaskFn& drawMask,
                                         bool luminosity, double backdrop, double transferOffset,
                                         double transferScale) {
    // drawMask draws through this device, so the mask content is displaced already.
    target_.endSoftMasked(bounds.translated(dx_, dy_), drawMask, luminosity, backdrop,
                          transferOffset, transferScale);
}

PdfTiledCellSink* TranslatingPdfDevice::tiledCellSink() {
    // This device offers itself as a sink only when the target has one, so callers see the same
    // answer they would get from the target.
    return target_.tiledCellSink() ? this : nullptr;
}

void TranslatingPdfDevice::drawTiledCell(
    const std::shared_ptr<const PdfDrawTiledCellCommand>& command) {
    PdfTiledCellSink* sink = target_.tiledCellSink();
    // Nothing is drawn for a null command or when the target has no sink.
    if (!command || !sink) return;
    // Only the per-cell offsets move. The cell's commands are passed on as they are, since each
    // copy is placed by its offset.
    std::vector<double> dx = command->dx, dy = command->dy;
    for (auto& v : dx) v += dx_;
    for (auto& v : dy) v += dy_;
    sink->drawTiledCell(std::make_shared<const PdfDrawTiledCellCommand>(command->commands, dx, dy));
}

}  // namespace chalkor
