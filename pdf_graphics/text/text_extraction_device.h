#pragma once
// A device that draws nothing and collects what text extraction needs: every text run in call
// order (invisible ones included), and image requests when asked. Tiled cells are replayed
// only when they can hold text (or images), decided once per command list.

#include <string>
#include <unordered_map>
#include <vector>

#include "pdf_graphics/device.h"
#include "pdf_graphics/render_command.h"

namespace chalkor {

class PdfTextExtractionDevice final : public PdfDevice, public PdfTiledCellSink {
public:
    explicit PdfTextExtractionDevice(bool collectImages = false) : collectImages_(collectImages) {}

    // Forgets everything collected, for the next page.
    void reset(bool collectImages);

    const std::vector<PdfTextRunPtr>& runs() const { return runs_; }
    const std::vector<PdfImageRequestPtr>& images() const { return images_; }
    // Set when runs past limits::kMaxTextRunsPerPage were dropped.
    const std::vector<std::string>& problems() const { return problems_; }

    void save() override {}
    void restore() override {}
    void fillPath(const PdfPath&, const PdfColor&, PdfFillRule, double) override {}
    void strokePath(const PdfPath&, const PdfColor&, const PdfStroke&, double) override {}
    void clipPath(const PdfPath&, PdfFillRule) override {}
    void fillPathGradient(const PdfPath&, PdfFillRule, const PdfGradientPtr&, double) override {}
    void fillMesh(const PdfMeshPtr&, double) override {}
    void drawImage(const PdfImageRequestPtr& request) override;
    void drawText(const PdfTextRunPtr& run) override;
    void setBlendMode(PdfBlendMode) override {}
    void setOverprint(bool, int, bool) override {}
    void beginGroup(bool, double) override {}
    void endGroup() override {}
    void beginSoftMasked() override {}
    void endSoftMasked(const PdfRect&, const PdfDrawMaskFn&, bool, double, double,
                       double) override {}
    PdfTiledCellSink* tiledCellSink() override { return this; }
    void drawTiledCell(const std::shared_ptr<const PdfDrawTiledCellCommand>& command) override;

private:
    bool needed(const PdfCommandListPtr& commands, int depth);

    bool collectImages_;
    bool full_ = false;
    int depth_ = 0;
    std::vector<PdfTextRunPtr> runs_;
    std::vector<PdfImageRequestPtr> images_;
    std::vector<std::string> problems_;
    // Whether a command list can draw text (or images), by identity; the lists are kept alive
    // so that no address is reused while the answer is remembered.
    std::unordered_map<const PdfCommandList*, bool> needed_;
    std::vector<PdfCommandListPtr> seenLists_;
};

}  // namespace chalkor
