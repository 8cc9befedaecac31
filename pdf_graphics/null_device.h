#pragma once
// A device that draws nothing and counts what it receives: for fuzzing, benchmarks and tests
// of the interpreter's bookkeeping (save/restore balance, groups, masks).

#include <algorithm>
#include <cstdint>

#include "pdf_graphics/device.h"

namespace chalkor {

class PdfNullDevice : public PdfDevice {
public:
    struct Counts {
        int64_t saves = 0, restores = 0, fills = 0, strokes = 0, clips = 0, gradients = 0,
                meshes = 0, images = 0, texts = 0, glyphs = 0, groups = 0, endGroups = 0,
                softMasked = 0, endSoftMasked = 0, tiledCells = 0;
        // Deepest save nesting seen, and the nesting now (saves minus restores).
        int64_t maxDepth = 0, depth = 0;
    };
    const Counts& counts() const { return counts_; }

    void save() override {
        ++counts_.saves;
        counts_.maxDepth = std::max(counts_.maxDepth, ++counts_.depth);
    }
    void restore() override {
        ++counts_.restores;
        --counts_.depth;
    }
    void fillPath(const PdfPath&, const PdfColor&, PdfFillRule, double) override {
        ++counts_.fills;
    }
    void strokePath(const PdfPath&, const PdfColor&, const PdfStroke&, double) override {
        ++counts_.strokes;
    }
    void clipPath(const PdfPath&, PdfFillRule) override { ++counts_.clips; }
    void fillPathGradient(const PdfPath&, PdfFillRule, const PdfGradientPtr&, double) override {
        ++counts_.gradients;
    }
    void fillMesh(const PdfMeshPtr&, double) override { ++counts_.meshes; }
    void drawImage(const PdfImageRequestPtr&) override { ++counts_.images; }
    void drawText(const PdfTextRunPtr& run) override {
        ++counts_.texts;
        if (run && run->glyphs) counts_.glyphs += int64_t(run->glyphs->size());
    }
    void setBlendMode(PdfBlendMode) override {}
    void setOverprint(bool, int, bool) override {}
    void beginGroup(bool, double) override { ++counts_.groups; }
    void endGroup() override { ++counts_.endGroups; }
    void beginSoftMasked() override { ++counts_.softMasked; }
    // The mask is drawn too: its content is work the interpreter must bound.
    void endSoftMasked(const PdfRect&, const PdfDrawMaskFn& drawMask, bool, double, double,
                       double) override {
        ++counts_.endSoftMasked;
        if (drawMask) drawMask();
    }

protected:
    Counts counts_;
};

}  // namespace chalkor
