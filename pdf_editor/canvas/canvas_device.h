#pragma once
// CanvasPdfDevice draws device operations with QPainter onto a premultiplied QImage. Qt's
// painter gives paths, clips, gradients, images and the separable blend modes; transparency
// groups, soft masks, the non-separable blend modes, PDF dashing and Gouraud meshes are done
// here, on layers of our own.

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <memory>
#include <optional>
#include <vector>

#include "pdf_editor/canvas/canvas_images.h"
#include "pdf_graphics/device.h"

namespace chalkor {

class CanvasPdfDevice final : public PdfDevice, public PdfTiledCellSink {
public:
    // Draws onto target (Format_ARGB32_Premultiplied) with userToDevice mapping default user
    // space onto its pixels. images may be null (no image is then drawn).
    CanvasPdfDevice(QImage& target, const PdfMatrix& userToDevice,
                    const PdfCanvasImages* images = nullptr);
    ~CanvasPdfDevice() override;
    CanvasPdfDevice(const CanvasPdfDevice&) = delete;
    CanvasPdfDevice& operator=(const CanvasPdfDevice&) = delete;

    // Closes layers a damaged list left open and flushes the painter; the target then holds
    // the page. Called by the destructor too.
    void finish();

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
    PdfTiledCellSink* tiledCellSink() override { return this; }
    void drawTiledCell(const std::shared_ptr<const PdfDrawTiledCellCommand>& command) override;

    // The two halves of endSoftMasked for callers that draw the mask themselves.
    void beginSoftMaskComposite(const PdfRect& bounds, bool luminosity, double backdrop,
                                double transferOffset, double transferScale);
    void finishSoftMaskComposite();

    struct LayerState;
    struct ClipState;

private:
    enum class Element { fill, stroke, image };
    LayerState& top() { return *layers_.back(); }
    void pushLayer(std::unique_ptr<LayerState> layer);
    // A transparent layer image, or a null one beyond the layer caps.
    QImage newLayerImage(QSize size);
    std::unique_ptr<LayerState> popLayer();
    void applyState(LayerState& layer);
    void compose(LayerState& layer, LayerState& onto);
    QRect layerRectFor(const std::optional<PdfRect>& bounds) const;
    QTransform userToLayer(const LayerState& layer) const;
    bool knockoutInnermost() const;
    // Paints through the current blend mode: directly when Qt has it, else via a scratch layer
    // composited by hand.
    template <class Draw>
    void paint(Element element, const QRectF& userBounds, Draw&& draw);
    std::optional<QPainter::CompositionMode> compositionFor(Element element) const;
    // Many cells in normal blending: the cell rasterised once, its tile drawn at every offset.
    bool drawTiledCellFromRaster(const PdfDrawTiledCellCommand& command);

    QImage& target_;
    PdfMatrix userToDevice_;
    QTransform base_;
    double deviceScale_ = 1;
    const PdfCanvasImages* images_;
    std::vector<std::unique_ptr<LayerState>> layers_;
    // Clips in user space, innermost last; saves record the count to go back to.
    std::vector<ClipState> clips_;
    std::vector<size_t> saves_;
    PdfBlendMode blend_ = PdfBlendMode::normal;
    bool fillOverprint_ = false;
    bool strokeOverprint_ = false;
    // One entry per open group or soft-masked scope.
    struct _Scope {
        bool knockout = false;
        int layers = 0;
        std::optional<PdfColor> backdrop;
        size_t clipsBefore = 0;
        PdfBlendMode savedBlend = PdfBlendMode::normal;
        bool softMask = false;
        // The scope of a mask being drawn, with how its values become alpha.
        bool maskLayer = false;
        bool luminosity = false;
        double transferOffset = 0;
        double transferScale = 1;
    };
    std::vector<_Scope> scopes_;
    bool finished_ = false;
    int64_t layerBytes_ = 0;
};

// Converts a path in user space; the fill rule becomes the path's fill rule.
QPainterPath pdfToQPainterPath(const PdfPath& path, PdfFillRule rule = PdfFillRule::nonzero);

// PDF dashing of a path in user space: the dashed pieces as open subpaths. Curves are
// flattened to within `tolerance` user units. A pattern without positive total returns none
// (the path is then stroked solid).
std::optional<QPainterPath> pdfDashPath(const PdfPath& path, const std::vector<double>& dashes,
                                        double phase, double tolerance);

// Blends a source pixel row onto a destination row (both premultiplied ARGB32) with any PDF
// blend mode, the source scaled by opacity first.
void pdfBlendRow(uint32_t* dst, const uint32_t* src, int count, PdfBlendMode mode, double opacity);

}  // namespace chalkor
