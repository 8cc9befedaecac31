#pragma once
// A device that encodes every operation into a command buffer while the interpreter draws, so
// that a render worker can ship a partial page before the page is finished. The bytes are those
// serializeCommands writes for the same calls recorded, in compact form, with the document,
// image placeholders and no image decoding.

#include <cstdint>
#include <memory>
#include <vector>

#include "pdf_graphics/device.h"
#include "pdf_graphics/render_command.h"

namespace chalkor {

class CosDocument;

namespace command_encoding {
class Encoder;
class ScopeCompactor;
}  // namespace command_encoding

class PdfStreamingCommandWriter final : public PdfDevice, public PdfTiledCellSink {
public:
    // Images of `document` travel as references; it may be null (every image then travels as
    // its stream, or as a placeholder).
    explicit PdfStreamingCommandWriter(std::shared_ptr<CosDocument> document);
    ~PdfStreamingCommandWriter() override;
    PdfStreamingCommandWriter(const PdfStreamingCommandWriter&) = delete;
    PdfStreamingCommandWriter& operator=(const PdfStreamingCommandWriter&) = delete;

    // A complete buffer of what was drawn so far; saves that still protect nothing are not in
    // it. std::logic_error "snapshot inside a soft mask" while a mask is being drawn, and
    // std::logic_error when an earlier operation failed half-way through its encoding.
    std::vector<uint8_t> snapshot() const;
    // Top-level commands written so far.
    uint32_t commandCount() const;
    // Every image request drawn, including those inside drawn cells and their mask lists.
    const std::vector<PdfImageRequestPtr>& images() const { return images_; }
    // The text and tiled-cell commands drawn at the top level, once: afterwards the list is
    // empty and no more are collected.
    PdfCommandList takeTextCommands();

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
    // Written with isolated false and no bounds or backdrop.
    void beginGroup(bool knockout, double alpha) override;
    void beginTransparencyGroup(const std::optional<PdfColor>& backdrop,
                                const std::optional<PdfRect>& bounds, bool isolated, bool knockout,
                                double alpha) override;
    void endGroup() override;
    void beginSoftMasked() override;
    // The mask is drawn into this writer as a nested list with its own save/restore
    // compaction. When drawMask throws, the list is closed with what was drawn and the
    // exception propagates.
    void endSoftMasked(const PdfRect& bounds, const PdfDrawMaskFn& drawMask, bool luminosity,
                       double backdrop, double transferOffset, double transferScale) override;
    PdfTiledCellSink* tiledCellSink() override { return this; }
    void drawTiledCell(const std::shared_ptr<const PdfDrawTiledCellCommand>& command) override;
    // The bytes written so far.
    size_t retainedBytes() const override;

private:
    struct Frame;
    template <class Write>
    void emit(bool protectedCommand, Write&& write);
    Frame& frame() { return *frames_.back(); }

    std::shared_ptr<CosDocument> document_;
    std::unique_ptr<command_encoding::Encoder> encoder_;
    // The root list, then one per soft mask being drawn.
    std::vector<std::unique_ptr<Frame>> frames_;
    std::vector<PdfImageRequestPtr> images_;
    PdfCommandList textCommands_;
    bool collectingText_ = true;
    // An encoding stopped half-way (out of memory, nesting too deep): the buffer is unusable.
    bool broken_ = false;
};

}  // namespace chalkor
