#pragma once
// A device that captures every call as a render command for later replay.

#include <vector>

#include "pdf_graphics/device.h"
#include "pdf_graphics/render_command.h"

namespace chalkor {

class RecordingPdfDevice final : public PdfDevice, public PdfTiledCellSink {
public:
    RecordingPdfDevice() = default;
    RecordingPdfDevice(const RecordingPdfDevice&) = delete;
    RecordingPdfDevice& operator=(const RecordingPdfDevice&) = delete;

    const PdfCommandList& commands() const { return commands_; }
    // Moves the list out; the device records into a fresh list afterwards.
    PdfCommandList takeCommands();
    // Every image request seen, including those inside recorded cells and mask lists.
    const std::vector<PdfImageRequestPtr>& images() const { return images_; }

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
    // Recorded with isolated false and no bounds or backdrop.
    void beginGroup(bool knockout, double alpha) override;
    void beginTransparencyGroup(const std::optional<PdfColor>& backdrop,
                                const std::optional<PdfRect>& bounds, bool isolated, bool knockout,
                                double alpha) override;
    void endGroup() override;
    void beginSoftMasked() override;
    // Records the mask by redirecting recording into a fresh list while drawMask runs.
    void endSoftMasked(const PdfRect& bounds, const PdfDrawMaskFn& drawMask, bool luminosity,
                       double backdrop, double transferOffset, double transferScale) override;
    PdfTiledCellSink* tiledCellSink() override { return this; }
    void drawTiledCell(const std::shared_ptr<const PdfDrawTiledCellCommand>& command) override;
    // Commands and the paths they hold, estimated as they are recorded.
    size_t retainedBytes() const override { return retained_; }

private:
    // A command's own block, its handle in the list and the allocator's share.
    static constexpr size_t kCommandBytes = 96;
    void append(PdfRenderCommandPtr command, size_t extra = 0) {
        retained_ += kCommandBytes + extra;
        target_->push_back(std::move(command));
    }

    PdfCommandList commands_;
    // Where commands go: commands_, or a mask list while endSoftMasked records.
    PdfCommandList* target_ = &commands_;
    std::vector<PdfImageRequestPtr> images_;
    size_t retained_ = 0;
};

}  // namespace chalkor
