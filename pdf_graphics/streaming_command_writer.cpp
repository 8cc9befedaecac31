/*
 * Encodes each device call straight into one Encoder buffer that starts with a format version byte
 * and the root list's 32-bit command count. A stack of frames holds the root list and one nested
 * list per soft mask being drawn. Each frame has its own count, the offset of that count, and a
 * ScopeCompactor. A save is held back until a protected command (clip, group, soft-mask start,
 * tiled cell) needs it, and a restore is written only when the compactor says so. Mask counts are
 * patched when the mask closes, and the root count only in snapshot's copy. After any exception
 * during encoding, broken_ stops all further writing.
 */
#include "pdf_graphics/streaming_command_writer.h"

#include <stdexcept>
#include <utility>

#include "pdf_cos/document.h"
#include "pdf_graphics/command_encoder.h"
#include "pdf_graphics/limits.h"

namespace chalkor {

using namespace command_encoding;

// One list being written: where its count goes, how many commands it has, and its own
// compaction of saves and restores.
struct PdfStreamingCommandWriter::Frame {
    // Offset of the four-byte count placeholder of this list in the encoder buffer.
    size_t countAt = 0;
    // Commands written into this list, including each deferred save written before a protected
    // command.
    uint32_t count = 0;
    ScopeCompactor scopes;
};

namespace {

PdfCommandEncodeOptions writerOptions(CosDocument* document) {
    PdfCommandEncodeOptions options;
    // Compaction is done here by the frames' ScopeCompactors, so the output matches what
    // serializeCommands writes in compact form.
    options.compactStateScopes = true;
    options.document = document;
    // A page must not fail as a whole for one image that cannot travel.
    options.imagePlaceholders = true;
    return options;
}

}  // namespace

PdfStreamingCommandWriter::PdfStreamingCommandWriter(std::shared_ptr<CosDocument> document)
    : document_(std::move(document)),
      encoder_(std::make_unique<Encoder>(writerOptions(document_.get()))) {
    // The version byte comes first, so the root count sits right after it; countAt is read before
    // the placeholder is written.
    encoder_->byte(kPdfCommandFormatVersion);
    auto root = std::make_unique<Frame>();
    root->countAt = encoder_->size();
    encoder_->u32(0);
    frames_.push_back(std::move(root));
}

PdfStreamingCommandWriter::~PdfStreamingCommandWriter() = default;

std::vector<uint8_t> PdfStreamingCommandWriter::snapshot() const {
    // An open mask list still has a zero count in the buffer, so a copy taken now would not
    // decode.
    if (frames_.size() != 1) throw std::logic_error("snapshot inside a soft mask");
    if (broken_) throw std::logic_error("the command writer failed while encoding");
    const std::vector<uint8_t>& bytes = encoder_->bytes();
    std::vector<uint8_t> out(bytes.begin(), bytes.end());
    const uint32_t count = frames_.front()->count;
    // Patches the root count into the copy only, as a big-endian number: 258 is written as 00 00
    // 01 02. The live buffer keeps its placeholder.
    for (size_t s = 0; s < 4; ++s)
        out[frames_.front()->countAt + s] = static_cast<uint8_t>(count >> (24 - 8 * s));
    return out;
}

size_t PdfStreamingCommandWriter::retainedBytes() const {
    return encoder_->size();
}

uint32_t PdfStreamingCommandWriter::commandCount() const {
    // Counts the root list only; commands inside an open mask are not included until that mask
    // closes.
    return frames_.front()->count;
}

PdfCommandList PdfStreamingCommandWriter::takeTextCommands() {
    collectingText_ = false;
    PdfCommandList out = std::move(textCommands_);
    // Clears the moved-from list so that it is known to be empty.
    textCommands_.clear();
    return out;
}

// Encodes one command into the current list, first writing the saves it needs when it
// changes state that a restore undoes.
template <class Write>
void PdfStreamingCommandWriter::emit(bool protectedCommand, Write&& write) {
    // After a failed encoding every later command is dropped without an error; snapshot reports
    // the failure.
    if (broken_) return;
    Frame& f = frame();
    try {
        if (protectedCommand) {
            // Pending saves are written only before a command that a restore would have to undo;
            // each of them counts as a command.
            for (size_t k = f.scopes.emitPending(); k > 0; --k) {
                encoder_->byte(tagSave);
                ++f.count;
            }
        }
        write();
        ++f.count;
    } catch (...) {
        // Part of a command may be in the buffer and the paint memo may be ahead of it.
        broken_ = true;
        throw;
    }
}

void PdfStreamingCommandWriter::save() {
    frame().scopes.save();
}

void PdfStreamingCommandWriter::restore() {
    // Not protected: a restore never forces held-back saves out, and it writes bytes only when its
    // matching save was written.
    if (frame().scopes.restore()) emit(false, [&] { encoder_->byte(tagRestore); });
}

void PdfStreamingCommandWriter::fillPath(const PdfPath& path, const PdfColor& color,
                                         PdfFillRule rule, double alpha) {
    // Fills, strokes and other unprotected commands draw under the current state, so the saves
    // held back for them are not written.
    emit(false, [&] { encoder_->fillPath(path, color, rule, alpha); });
}

void PdfStreamingCommandWriter::strokePath(const PdfPath& path, const PdfColor& color,
                                           const PdfStroke& stroke, double alpha) {
    emit(false, [&] { encoder_->strokePath(path, color, stroke, alpha); });
}

void PdfStreamingCommandWriter::clipPath(const PdfPath& path, PdfFillRule rule) {
    emit(true, [&] { encoder_->clipPath(path, rule); });
}

void PdfStreamingCommandWriter::fillPathGradient(const PdfPath& path, PdfFillRule rule,
                                                 const PdfGradientPtr& gradient, double alpha) {
    emit(false, [&] {
        // A null gradient is encoded as a default PdfGradient, so the command is still written and
        // counted; meshes, images and text runs are handled the same way.
        encoder_->fillPathGradient(path, rule, gradient ? *gradient : PdfGradient{}, alpha);
    });
}

void PdfStreamingCommandWriter::fillMesh(const PdfMeshPtr& mesh, double alpha) {
    emit(false, [&] { encoder_->fillMesh(mesh ? *mesh : PdfMesh{}, alpha); });
}

void PdfStreamingCommandWriter::drawImage(const PdfImageRequestPtr& request) {
    // The request is recorded before encoding, so images() lists it even when the encoding then
    // throws.
    if (request) images_.push_back(request);
    emit(false, [&] { encoder_->drawImage(request ? *request : PdfImageRequest{}); });
}

void PdfStreamingCommandWriter::drawText(const PdfTextRunPtr& run) {
    emit(false, [&] { encoder_->drawText(run ? *run : PdfTextRun{}); });
    // Only top-level text is collected, not text drawn inside a mask list, and only until
    // takeTextCommands is called.
    if (collectingText_ && frames_.size() == 1)
        textCommands_.push_back(std::make_shared<const PdfDrawTextCommand>(run));
}

void PdfStreamingCommandWriter::setBlendMode(PdfBlendMode mode) {
    emit(false, [&] { encoder_->setBlendMode(mode); });
}

void PdfStreamingCommandWriter::setOverprint(bool fillOverprint, int overprintMode,
                                             bool strokeOverprint) {
    // The encoder takes the two flags first and the mode last.
    emit(false, [&] { encoder_->setOverprint(fillOverprint, strokeOverprint, overprintMode); });
}

void PdfStreamingCommandWriter::beginGroup(bool knockout, double alpha) {
    // Protected: a group must start inside any saves held back before it.
    emit(true, [&] { encoder_->beginGroup(alpha, knockout, false, std::nullopt, std::nullopt); });
}

void PdfStreamingCommandWriter::beginTransparencyGroup(const std::optional<PdfColor>& backdrop,
                                                       const std::optional<PdfRect>& bounds,
                                                       bool isolated, bool knockout, double alpha) {
    emit(true, [&] { encoder_->beginGroup(alpha, knockout, isolated, bounds, backdrop); });
}

void PdfStreamingCommandWriter::endGroup() {
    emit(false, [&] { encoder_->byte(tagEndGroup); });
}

void PdfStreamingCommandWriter::beginSoftMasked() {
    emit(true, [&] { encoder_->byte(tagBeginSoftMasked); });
}

void PdfStreamingCommandWriter::endSoftMasked(const PdfRect& bounds, const PdfDrawMaskFn& drawMask,
                                              bool luminosity, double backdrop,
                                              double transferOffset, double transferScale) {
    if (broken_) return;
    // The same bound serializeCommands has for mask lists, checked before anything is written.
    if (frames_.size() > size_t(limits::kMaxRenderCommandNesting))
        throw std::length_error("render commands nested too deeply to encode");
    Frame& parent = frame();
    try {
        // The header goes into the parent list; the mask commands then follow in a new list whose
        // count is patched when it closes.
        encoder_->endSoftMaskedHeader(luminosity, bounds, backdrop, transferScale, transferOffset);
        auto mask = std::make_unique<Frame>();
        mask->countAt = encoder_->size();
        encoder_->u32(0);
        frames_.push_back(std::move(mask));
    } catch (...) {
        broken_ = true;
        throw;
    }
    // However drawMask ends, the mask list gets its count and the command counts once in its
    // own list, so that the writer is back in the parent with a decodable buffer.
    struct Close {
        PdfStreamingCommandWriter& writer;
        Frame& parent;
        ~Close() {
            const Frame& mask = *writer.frames_.back();
            writer.encoder_->patchU32(mask.countAt, mask.count);
            writer.frames_.pop_back();
            ++parent.count;
        }
    } close{*this, parent};
    if (drawMask) drawMask();
}

void PdfStreamingCommandWriter::drawTiledCell(
    const std::shared_ptr<const PdfDrawTiledCellCommand>& command) {
    if (!command) return;
    // Images inside the cell's commands are recorded before encoding, as drawImage does.
    pdfCollectImageRequests(*command->commands, images_);
    // Nesting depth of the current list: 0 at the root, one more for each open mask.
    const int depth = static_cast<int>(frames_.size()) - 1;
    emit(true,
         [&] { encoder_->drawTiledCell(command->dx, command->dy, command->commands, depth); });
    if (collectingText_ && frames_.size() == 1) textCommands_.push_back(command);
}

}  // namespace chalkor
