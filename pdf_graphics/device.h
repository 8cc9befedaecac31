#pragma once
// The drawing interface that every renderer, recorder and extractor implements. All coordinates
// are in the page's default user space (points, y up); devices apply their own page-to-pixel
// transform.

#include <functional>
#include <memory>
#include <optional>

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

class PdfDrawTiledCellCommand;
class PdfTiledCellSink;

// Draws the content of a soft mask into the device that received endSoftMasked.
using PdfDrawMaskFn = std::function<void()>;

class PdfDevice {
public:
    virtual ~PdfDevice() = default;

    // Push and pop clip, blend mode and overprint state.
    virtual void save() = 0;
    virtual void restore() = 0;

    virtual void fillPath(const PdfPath& path, const PdfColor& color, PdfFillRule rule,
                          double alpha) = 0;
    // The stroke is in user-space units.
    virtual void strokePath(const PdfPath& path, const PdfColor& color, const PdfStroke& stroke,
                            double alpha) = 0;
    // Intersects the clip with the path.
    virtual void clipPath(const PdfPath& path, PdfFillRule rule) = 0;
    virtual void fillPathGradient(const PdfPath& path, PdfFillRule rule,
                                  const PdfGradientPtr& gradient, double alpha) = 0;
    // Gouraud-shaded triangles within the current clip.
    virtual void fillMesh(const PdfMeshPtr& mesh, double alpha) = 0;
    virtual void drawImage(const PdfImageRequestPtr& request) = 0;
    virtual void drawText(const PdfTextRunPtr& run) = 0;

    // For following paints.
    virtual void setBlendMode(PdfBlendMode mode) = 0;
    // Only meaningful to overprint-aware devices.
    virtual void setOverprint(bool fillOverprint, int overprintMode, bool strokeOverprint) = 0;

    // Starts a transparency group composited at endGroup with this alpha and the blend mode
    // current now.
    virtual void beginGroup(bool knockout, double alpha) = 0;
    // The same with more information; devices that do not need it keep this default.
    virtual void beginTransparencyGroup(const std::optional<PdfColor>& backdrop,
                                        const std::optional<PdfRect>& bounds, bool isolated,
                                        bool knockout, double alpha) {
        (void)backdrop;
        (void)bounds;
        (void)isolated;
        beginGroup(knockout, alpha);
    }
    virtual void endGroup() = 0;

    // Starts content that a soft mask will modulate.
    virtual void beginSoftMasked() = 0;
    // Finishes masked content: the device renders the mask by calling drawMask (which draws
    // into this same device), derives per-pixel values (luminosity over the backdrop, or
    // alpha), maps each v to transferOffset + transferScale * v and composites with them.
    virtual void endSoftMasked(const PdfRect& bounds, const PdfDrawMaskFn& drawMask,
                               bool luminosity, double backdrop, double transferOffset,
                               double transferScale) = 0;

    // The device's tiled-cell capability, or null: cells are then replayed through
    // translating devices.
    virtual PdfTiledCellSink* tiledCellSink() { return nullptr; }

    // About how many bytes the device keeps of what it was drawn so far (recorders and
    // writers; zero for devices that keep nothing). The interpreter ends a page whose drawing
    // would be kept at more than its budget, so that fan-out bounds memory as well as time.
    virtual size_t retainedBytes() const { return 0; }
};

// Optional capability: draws a recorded cell once per offset of the command.
class PdfTiledCellSink {
public:
    virtual ~PdfTiledCellSink() = default;
    virtual void drawTiledCell(const std::shared_ptr<const PdfDrawTiledCellCommand>& command) = 0;
};

}  // namespace chalkor
