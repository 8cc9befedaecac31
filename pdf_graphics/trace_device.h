#pragma once
// A device that writes every call as one line of indented text: saves, groups and masked
// content indent what they enclose. For debugging (chalkor-cli trace) and for tests that
// compare what a content stream draws.

#include <string>

#include "pdf_graphics/device.h"

namespace chalkor {

class PdfTraceDevice final : public PdfDevice, public PdfTiledCellSink {
public:
    struct Options {
        // Path segments of fills, strokes and clips.
        bool segments = true;
        // One line per glyph of text runs (origin, advance to the next, text, outline or not).
        bool glyphs = false;
    };
    PdfTraceDevice() = default;
    explicit PdfTraceDevice(Options options) : options_(options) {}

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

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

    // Numbers as the trace writes them: rounded to 1e-4, without trailing zeros.
    static std::string number(double v);

private:
    void line(const std::string& text);
    std::string pathText(const PdfPath& path) const;

    Options options_;
    std::string out_;
    int indent_ = 0;
};

}  // namespace chalkor
