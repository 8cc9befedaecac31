#pragma once
// Forwards every call to another device with all geometry displaced by (dx, dy): path points,
// gradient and image matrices, text run matrices, mesh vertices and group and mask bounds.
// Everything else passes unchanged.

#include "pdf_graphics/device.h"

namespace chalkor {

class TranslatingPdfDevice final : public PdfDevice, public PdfTiledCellSink {
public:
    // The target must outlive this device.
    TranslatingPdfDevice(PdfDevice& target, double dx, double dy)
        : target_(target), dx_(dx), dy_(dy) {}

    double dx() const { return dx_; }
    double dy() const { return dy_; }

    void save() override;
    void restore() override;
    void fillPath(const PdfPath& path, const PdfColor& color, PdfFillRule rule,
                  double alpha) override;
    void strokePath(const PdfPath& path, const PdfColor& color, const PdfStroke& stroke,
                    double alpha) override;
    void clipPath(const PdfPath& path, PdfFillRule rule) override;
    void fillPathGradient(const PdfPath& path, PdfFillRule rule, const PdfGradientPtr& gradient,
                          double alpha) override;
    void fillMesh(const PdfMeshPtr& mesh, double alpha) override;
    void drawImage(const PdfImageRequestPtr& request) override;
    void drawText(const PdfTextRunPtr& run) override;
    void setBlendMode(PdfBlendMode mode) override;
    void setOverprint(bool fillOverprint, int overprintMode, bool strokeOverprint) override;
    void beginGroup(bool knockout, double alpha) override;
    void beginTransparencyGroup(const std::optional<PdfColor>& backdrop,
                                const std::optional<PdfRect>& bounds, bool isolated, bool knockout,
                                double alpha) override;
    void endGroup() override;
    void beginSoftMasked() override;
    void endSoftMasked(const PdfRect& bounds, const PdfDrawMaskFn& drawMask, bool luminosity,
                       double backdrop, double transferOffset, double transferScale) override;
    // A sink exactly when the target is one: the cell goes on with shifted offsets.
    PdfTiledCellSink* tiledCellSink() override;
    void drawTiledCell(const std::shared_ptr<const PdfDrawTiledCellCommand>& command) override;

    // The displaced copies this device forwards (shared with tests and other wrappers).
    static PdfGradientPtr translateGradient(const PdfGradientPtr& gradient, double dx, double dy);
    static PdfMeshPtr translateMesh(const PdfMeshPtr& mesh, double dx, double dy);
    static PdfImageRequestPtr translateImage(const PdfImageRequestPtr& request, double dx,
                                             double dy);
    static PdfTextRunPtr translateTextRun(const PdfTextRunPtr& run, double dx, double dy);

private:
    PdfDevice& target_;
    double dx_;
    double dy_;
};

}  // namespace chalkor
