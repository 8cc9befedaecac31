/*
 * Defines immutable command objects that each record one device call with its arguments. Each
 * object carries a PdfRenderCommandKind tag, set by the protected base constructor. as<T>()
 * compares that tag with T::kKind to downcast without RTTI. Commands travel as shared pointers to
 * const inside PdfCommandList, and whole lists are shared too, so an end-soft-mask command or a
 * tiled cell can own a nested list that replay walks recursively. The free functions at the end
 * compare, scan and print such lists, always descending into those nested lists.
 */
#pragma once
// Recorded device operations: one command per PdfDevice call, holding that call's arguments.
// Commands are immutable and shared (PdfRenderCommandPtr); lists nest for soft masks and tiled
// cells.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdf_graphics/blend_mode.h"
#include "pdf_graphics/color.h"
#include "pdf_graphics/geometry.h"
#include "pdf_graphics/gradient.h"
#include "pdf_graphics/image_request.h"
#include "pdf_graphics/mesh.h"
#include "pdf_graphics/path.h"
#include "pdf_graphics/stroke.h"
#include "pdf_graphics/text_run.h"

namespace chalkor {

// Each value is the kKind of exactly one concrete class below. replayCommand switches over all of
// them with no default case, so a new kind needs both a class here and a case there.
enum class PdfRenderCommandKind : uint8_t {
    save,
    restore,
    fillPath,
    strokePath,
    clipPath,
    fillPathGradient,
    fillMesh,
    drawImage,
    drawText,
    setBlendMode,
    setOverprint,
    beginGroup,
    endGroup,
    beginSoftMasked,
    endSoftMasked,
    drawTiledCell,
};

// Copying is deleted, so a command can only be shared through PdfRenderCommandPtr. The virtual
// destructor lets a derived command be destroyed through a base pointer.
class PdfRenderCommand {
public:
    virtual ~PdfRenderCommand() = default;
    PdfRenderCommand(const PdfRenderCommand&) = delete;
    PdfRenderCommand& operator=(const PdfRenderCommand&) = delete;

    PdfRenderCommandKind kind() const { return kind_; }
    // Checked downcast: nullptr when the kind differs.
    template <class T>
    const T* as() const {
        // The static_cast is sound because every subclass is final and passes its own kKind to the
        // base constructor, so a matching tag means the object really is a T. A new class that
        // reused another class's kKind would break this.
        return kind_ == T::kKind ? static_cast<const T*>(this) : nullptr;
    }

protected:
    // Protected, so only a subclass can set the tag, and only once, at construction.
    explicit PdfRenderCommand(PdfRenderCommandKind kind) : kind_(kind) {}

private:
    PdfRenderCommandKind kind_;
};

using PdfRenderCommandPtr = std::shared_ptr<const PdfRenderCommand>;
using PdfCommandList = std::vector<PdfRenderCommandPtr>;
using PdfCommandListPtr = std::shared_ptr<const PdfCommandList>;

// Save carries no arguments, so one object can serve every save in every list. Restore, end group
// and begin soft masked work the same way, and also offer instance().
class PdfSaveCommand final : public PdfRenderCommand {
public:
    static constexpr auto kKind = PdfRenderCommandKind::save;
    // The one shared instance.
    static const PdfRenderCommandPtr& instance();
    PdfSaveCommand() : PdfRenderCommand(kKind) {}
};

class PdfRestoreCommand final : public PdfRenderCommand {
public:
    static constexpr auto kKind = PdfRenderCommandKind::restore;
    static const PdfRenderCommandPtr& instance();
    PdfRestoreCommand() : PdfRenderCommand(kKind) {}
};

class PdfFillPathCommand final : public PdfRenderCommand {
public:
    static constexpr auto kKind = PdfRenderCommandKind::fillPath;
    PdfFillPathCommand(PdfPath path, PdfColor color, PdfFillRule rule, double alpha)
        : PdfRenderCommand(kKind), path(std::move(path)), color(color), rule(rule), alpha(alpha) {}
    // Held by value, so each command owns its path object; the constructor moves the argument in
    // rather than sharing it.
    const PdfPath path;
    const PdfColor color;
    const PdfFillRule rule;
    const double alpha;
};

class PdfStrokePathCommand final : public PdfRenderCommand {
public:
    static constexpr auto kKind = PdfRenderCommandKind::strokePath;
    PdfStrokePathCommand(PdfPath path, PdfColor color, PdfStroke stroke, double alpha)
        : PdfRenderCommand(kKind),
          path(std::move(path)),
          color(color),
          stroke(std::move(stroke)),
          alpha(alpha) {}
    const PdfPath path;
    const PdfColor color;
    const PdfStroke stroke;
    const double alpha;
};

class PdfClipPathCommand final : public PdfRenderCommand {
public:
    static constexpr auto kKind = PdfRenderCommandKind::clipPath;
    PdfClipPathCommand(PdfPath path, PdfFillRule rule)
        : PdfRenderCommand(kKind), path(std::move(path)), rule(rule) {}
    const PdfPath path;
    const PdfFillRule rule;
};

class PdfFillPathGradientCommand final : public PdfRenderCommand {
public:
    static constexpr auto kKind = PdfRenderCommandKind::fillPathGradient;
    PdfFillPathGradientCommand(PdfPath path, PdfFillRule rule, PdfGradientPtr gradient,
                               double alpha)
        : PdfRenderCommand(kKind),
          path(std::move(path)),
          rule(rule),
          gradient(std::move(gradient)),
          alpha(alpha) {}
    const PdfPath path;
    const PdfFillRule rule;
    const PdfGradientPtr gradient;
    const double alpha;
};

class PdfFillMeshCommand final : public PdfRenderCommand {
public:
    static constexpr auto kKind = PdfRenderCommandKind::fillMesh;
    PdfFillMeshCommand(PdfMeshPtr mesh, double alpha)
        : PdfRenderCommand(kKind), mesh(std::move(mesh)), alpha(alpha) {}
    const PdfMeshPtr mesh;
    const double alpha;
};

class PdfDrawImageCommand final : public PdfRenderCommand {
public:
    static constexpr auto kKind = PdfRenderCommandKind::drawImage;
    explicit PdfDrawImageCommand(PdfImageRequestPtr request)
        : PdfRenderCommand(kKind), request(std::move(request)) {}
    const PdfImageRequestPtr request;
};

class PdfDrawTextCommand final : public PdfRenderCommand {
public:
    static constexpr auto kKind = PdfRenderCommandKind::drawText;
    explicit PdfDrawTextCommand(PdfTextRunPtr run) : PdfRenderCommand(kKind), run(std::move(run)) {}
    const PdfTextRunPtr run;
};

class PdfSetBlendModeCommand final : public PdfRenderCommand {
public:
    static constexpr auto kKind = PdfRenderCommandKind::setBlendMode;
    explicit PdfSetBlendModeCommand(PdfBlendMode mode) : PdfRenderCommand(kKind), mode(mode) {}
    const PdfBlendMode mode;
};

class PdfSetOverprintCommand final : public PdfRenderCommand {
public:
    static constexpr auto kKind = PdfRenderCommandKind::setOverprint;
    // The field order here differs from PdfDevice::setOverprint, which replay calls as
    // (fillOverprint, mode, strokeOverprint); keep both in step when changing either.
    PdfSetOverprintCommand(bool fillOverprint, bool strokeOverprint, int mode)
        : PdfRenderCommand(kKind),
          fillOverprint(fillOverprint),
          strokeOverprint(strokeOverprint),
          mode(mode) {}
    const bool fillOverprint;
    const bool strokeOverprint;
    const int mode;
};

class PdfBeginGroupCommand final : public PdfRenderCommand {
public:
    static constexpr auto kKind = PdfRenderCommandKind::beginGroup;
    // replay passes these to beginTransparencyGroup in reverse order, as (backdrop, bounds,
    // isolated, knockout, alpha), so a change to either signature must be matched in
    // replayCommand.
    PdfBeginGroupCommand(double alpha, bool knockout, bool isolated, std::optional<PdfRect> bounds,
                         std::optional<PdfColor> backdrop)
        : PdfRenderCommand(kKind),
          alpha(alpha),
          knockout(knockout),
          isolated(isolated),
          bounds(bounds),
          backdrop(backdrop) {}
    const double alpha;
    const bool knockout;
    const bool isolated;
    // An empty optional means no bounds or backdrop were recorded; replay forwards both optionals
    // to the device unchanged.
    const std::optional<PdfRect> bounds;
    const std::optional<PdfColor> backdrop;
};

class PdfEndGroupCommand final : public PdfRenderCommand {
public:
    static constexpr auto kKind = PdfRenderCommandKind::endGroup;
    static const PdfRenderCommandPtr& instance();
    PdfEndGroupCommand() : PdfRenderCommand(kKind) {}
};

class PdfBeginSoftMaskedCommand final : public PdfRenderCommand {
public:
    static constexpr auto kKind = PdfRenderCommandKind::beginSoftMasked;
    static const PdfRenderCommandPtr& instance();
    PdfBeginSoftMaskedCommand() : PdfRenderCommand(kKind) {}
};

class PdfEndSoftMaskedCommand final : public PdfRenderCommand {
public:
    static constexpr auto kKind = PdfRenderCommandKind::endSoftMasked;
    // A null mask list is swapped for a fresh empty one here, which is what makes maskCommands
    // never null. Replay dereferences it inside the mask callback without a check.
    PdfEndSoftMaskedCommand(bool luminosity, PdfRect bounds, PdfCommandListPtr maskCommands,
                            double backdrop, double transferScale, double transferOffset)
        : PdfRenderCommand(kKind),
          luminosity(luminosity),
          bounds(bounds),
          maskCommands(maskCommands ? std::move(maskCommands)
                                    : std::make_shared<const PdfCommandList>()),
          backdrop(backdrop),
          transferScale(transferScale),
          transferOffset(transferOffset) {}
    const bool luminosity;
    const PdfRect bounds;
    // Never null.
    const PdfCommandListPtr maskCommands;
    // replay hands these to endSoftMasked as (backdrop, transferOffset, transferScale), so offset
    // comes before scale there, unlike the field order here.
    const double backdrop;
    const double transferScale;
    const double transferOffset;
};

class PdfDrawTiledCellCommand final : public PdfRenderCommand {
public:
    static constexpr auto kKind = PdfRenderCommandKind::drawTiledCell;
    // dx and dy must have equal lengths (std::invalid_argument otherwise).
    PdfDrawTiledCellCommand(PdfCommandListPtr commands, std::vector<double> dx,
                            std::vector<double> dy);
    // Never null; the cell is drawn once per (dx[i], dy[i]).
    const PdfCommandListPtr commands;
    // dx[i] pairs with dy[i]. Replay loops over dx.size() and indexes dy with the same i, which is
    // why the constructor rejects unequal lengths.
    const std::vector<double> dx;
    const std::vector<double> dy;
};

// Structural equality, descending into nested mask lists and tiled cells. Shared values
// (gradients, meshes, runs, image requests) compare by content; streams and decoded pixels by
// identity; a gradient's inkAt function only by whether it is set.
bool pdfSameGradient(const PdfGradient* a, const PdfGradient* b);
bool pdfSameImageRequest(const PdfImageRequest* a, const PdfImageRequest* b);
bool pdfSameTextRun(const PdfTextRun* a, const PdfTextRun* b);
bool pdfSameCommand(const PdfRenderCommand& a, const PdfRenderCommand& b);
bool pdfSameCommands(const PdfCommandList& a, const PdfCommandList& b);

// Appends the image requests of the list in drawing order, walking into mask lists and tiled
// cells (each time a cell is drawn) down to limits::kMaxRenderCommandNesting.
void pdfCollectImageRequests(const PdfCommandList& commands, std::vector<PdfImageRequestPtr>& out);

// One line per command, nested lists indented; for test failures and diagnostics.
std::string pdfDescribeCommands(const PdfCommandList& commands);

}  // namespace chalkor
