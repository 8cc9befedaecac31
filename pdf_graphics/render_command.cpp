/*
 * Defines the shared empty-state command singletons, structural equality over render commands and
 * command lists, a debug text dump, and collection of the image requests a command list draws.
 * Equality and the dump both recurse into the nested lists held by soft-mask end commands and
 * tiled cells. A depth counter is carried through that recursion, and past
 * limits::kMaxRenderCommandNesting the recursion stops: comparison answers false and the dump
 * prints "...". Image collection walks the same nesting with an explicit stack and skips lists
 * deeper than the limit.
 */
#include "pdf_graphics/render_command.h"

#include <stdexcept>

#include "pdf_graphics/limits.h"

namespace chalkor {

namespace {

// Each command type T gets one function-local static instance, created on first call with
// thread-safe initialization. Every list then holds that same object, and the identity check in
// sameCommandAt short-circuits for it.
template <class T>
const PdfRenderCommandPtr& sharedInstance() {
    static const PdfRenderCommandPtr instance = std::make_shared<const T>();
    return instance;
}

bool sameOptionalPath(const std::optional<PdfPath>& a, const std::optional<PdfPath>& b) {
    // Two absent outlines are equal. An absent outline never equals a present one.
    if (a.has_value() != b.has_value()) return false;
    return !a || a->sameSegments(*b);
}

bool sameGlyphs(const std::vector<PdfGlyphPlacement>& a, const std::vector<PdfGlyphPlacement>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Outlines are compared by their segments, so a packed path and a segment-list path with
        // equal points compare equal.
        if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].text != b[i].text ||
            a[i].advance != b[i].advance || !sameOptionalPath(a[i].outline, b[i].outline))
            return false;
    }
    return true;
}

bool sameCommandsAt(const PdfCommandList& a, const PdfCommandList& b, int depth);

bool sameCommandAt(const PdfRenderCommand& a, const PdfRenderCommand& b, int depth) {
    // The same object is equal to itself without any field being inspected.
    if (&a == &b) return true;
    // Matching kinds make the as<T>() casts below agree on both sides.
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case PdfRenderCommandKind::save:
        case PdfRenderCommandKind::restore:
        case PdfRenderCommandKind::endGroup:
        case PdfRenderCommandKind::beginSoftMasked:
            return true;
        case PdfRenderCommandKind::fillPath: {
            auto x = a.as<PdfFillPathCommand>(), y = b.as<PdfFillPathCommand>();
            return x->color == y->color && x->rule == y->rule && x->alpha == y->alpha &&
                   x->path.sameSegments(y->path);
        }
        case PdfRenderCommandKind::strokePath: {
            auto x = a.as<PdfStrokePathCommand>(), y = b.as<PdfStrokePathCommand>();
            return x->color == y->color && x->stroke == y->stroke && x->alpha == y->alpha &&
                   x->path.sameSegments(y->path);
        }
        case PdfRenderCommandKind::clipPath: {
            auto x = a.as<PdfClipPathCommand>(), y = b.as<PdfClipPathCommand>();
            return x->rule == y->rule && x->path.sameSegments(y->path);
        }
        case PdfRenderCommandKind::fillPathGradient: {
            auto x = a.as<PdfFillPathGradientCommand>(), y = b.as<PdfFillPathGradientCommand>();
            return x->rule == y->rule && x->alpha == y->alpha &&
                   pdfSameGradient(x->gradient.get(), y->gradient.get()) &&
                   x->path.sameSegments(y->path);
        }
        case PdfRenderCommandKind::fillMesh: {
            auto x = a.as<PdfFillMeshCommand>(), y = b.as<PdfFillMeshCommand>();
            // Both meshes null counts as equal; exactly one null does not. Otherwise the mesh
            // values themselves are compared.
            if (x->alpha != y->alpha || !x->mesh != !y->mesh) return false;
            return !x->mesh || *x->mesh == *y->mesh;
        }
        case PdfRenderCommandKind::drawImage:
            return pdfSameImageRequest(a.as<PdfDrawImageCommand>()->request.get(),
                                       b.as<PdfDrawImageCommand>()->request.get());
        case PdfRenderCommandKind::drawText:
            return pdfSameTextRun(a.as<PdfDrawTextCommand>()->run.get(),
                                  b.as<PdfDrawTextCommand>()->run.get());
        case PdfRenderCommandKind::setBlendMode:
            return a.as<PdfSetBlendModeCommand>()->mode == b.as<PdfSetBlendModeCommand>()->mode;
        case PdfRenderCommandKind::setOverprint: {
            auto x = a.as<PdfSetOverprintCommand>(), y = b.as<PdfSetOverprintCommand>();
            return x->fillOverprint == y->fillOverprint &&
                   x->strokeOverprint == y->strokeOverprint && x->mode == y->mode;
        }
        case PdfRenderCommandKind::beginGroup: {
            auto x = a.as<PdfBeginGroupCommand>(), y = b.as<PdfBeginGroupCommand>();
            return x->alpha == y->alpha && x->knockout == y->knockout &&
                   x->isolated == y->isolated && x->bounds == y->bounds &&
                   x->backdrop == y->backdrop;
        }
        case PdfRenderCommandKind::endSoftMasked: {
            auto x = a.as<PdfEndSoftMaskedCommand>(), y = b.as<PdfEndSoftMaskedCommand>();
            // The mask lists are compared one level deeper, so the nesting limit applies to them.
            return x->luminosity == y->luminosity && x->bounds == y->bounds &&
                   x->backdrop == y->backdrop && x->transferScale == y->transferScale &&
                   x->transferOffset == y->transferOffset &&
                   sameCommandsAt(*x->maskCommands, *y->maskCommands, depth + 1);
        }
        case PdfRenderCommandKind::drawTiledCell: {
            auto x = a.as<PdfDrawTiledCellCommand>(), y = b.as<PdfDrawTiledCellCommand>();
            // Offsets are compared as whole vectors, in order. The cell's list is never null,
            // because the constructor substitutes an empty one.
            return x->dx == y->dx && x->dy == y->dy &&
                   sameCommandsAt(*x->commands, *y->commands, depth + 1);
        }
    }
    // Reached only for a kind value that none of the cases names.
    return false;
}

bool sameCommandsAt(const PdfCommandList& a, const PdfCommandList& b, int depth) {
    // An identical list is equal before the depth check, so even an over-deep list equals itself.
    if (&a == &b) return true;
    // Beyond the nesting limit, distinct lists compare unequal whatever they contain.
    if (depth > limits::kMaxRenderCommandNesting) return false;
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // A null entry matches only a null entry at the same position.
        if (!a[i] || !b[i]) {
            if (a[i] != b[i]) return false;
            continue;
        }
        if (!sameCommandAt(*a[i], *b[i], depth)) return false;
    }
    return true;
}

std::string describeOptionalRect(const std::optional<PdfRect>& r) {
    return r ? r->toString() : "none";
}

void describe(const PdfCommandList& commands, int depth, std::string& out) {
    // Two spaces per level, so the first mask list inside a top-level command is indented by 2 and
    // a list nested inside that one by 4.
    std::string indent(static_cast<size_t>(depth) * 2, ' ');
    if (depth > limits::kMaxRenderCommandNesting) {
        out += indent + "...\n";
        return;
    }
    for (const auto& command : commands) {
        out += indent;
        if (!command) {
            out += "null\n";
            continue;
        }
        const PdfRenderCommand& c = *command;
        switch (c.kind()) {
            case PdfRenderCommandKind::save:
                out += "save";
                break;
            case PdfRenderCommandKind::restore:
                out += "restore";
                break;
            case PdfRenderCommandKind::fillPath: {
                auto x = c.as<PdfFillPathCommand>();
                // The fill rule is printed as its integer value, and booleans elsewhere print as 1
                // or 0 through std::to_string.
                out += "fillPath " + x->color.toString() + " rule " + std::to_string(int(x->rule)) +
                       " alpha " + pdfFormatDouble(x->alpha) + " [" + x->path.toString() + "]";
                break;
            }
            case PdfRenderCommandKind::strokePath: {
                auto x = c.as<PdfStrokePathCommand>();
                // Only the stroke width is shown; the other stroke fields do not appear.
                out += "strokePath " + x->color.toString() + " width " +
                       pdfFormatDouble(x->stroke.width) + " alpha " + pdfFormatDouble(x->alpha) +
                       " [" + x->path.toString() + "]";
                break;
            }
            case PdfRenderCommandKind::clipPath: {
                auto x = c.as<PdfClipPathCommand>();
                out += "clipPath rule " + std::to_string(int(x->rule)) + " [" + x->path.toString() +
                       "]";
                break;
            }
            case PdfRenderCommandKind::fillPathGradient: {
                auto x = c.as<PdfFillPathGradientCommand>();
                out += "fillPathGradient " +
                       (x->gradient ? x->gradient->matrix.toString() : std::string("none")) + " [" +
                       x->path.toString() + "]";
                break;
            }
            case PdfRenderCommandKind::fillMesh: {
                auto x = c.as<PdfFillMeshCommand>();
                out += "fillMesh " + std::to_string(x->mesh ? x->mesh->vertices.size() : 0) +
                       " vertices alpha " + pdfFormatDouble(x->alpha);
                break;
            }
            case PdfRenderCommandKind::drawImage: {
                auto x = c.as<PdfDrawImageCommand>();
                out += "drawImage " +
                       (x->request ? x->request->transform.toString() : std::string("none"));
                break;
            }
            case PdfRenderCommandKind::drawText: {
                auto x = c.as<PdfDrawTextCommand>();
                out += "drawText " + (x->run ? x->run->matrix.toString() + " " +
                                                   std::to_string(x->run->text.size()) + " units"
                                             : std::string("none"));
                break;
            }
            case PdfRenderCommandKind::setBlendMode:
                out += "setBlendMode " +
                       std::string(pdfBlendModeName(c.as<PdfSetBlendModeCommand>()->mode));
                break;
            case PdfRenderCommandKind::setOverprint: {
                auto x = c.as<PdfSetOverprintCommand>();
                out += "setOverprint " + std::to_string(x->fillOverprint) + " " +
                       std::to_string(x->strokeOverprint) + " " + std::to_string(x->mode);
                break;
            }
            case PdfRenderCommandKind::beginGroup: {
                auto x = c.as<PdfBeginGroupCommand>();
                out += "beginGroup alpha " + pdfFormatDouble(x->alpha) + " knockout " +
                       std::to_string(x->knockout) + " isolated " + std::to_string(x->isolated) +
                       " bounds " + describeOptionalRect(x->bounds) + " backdrop " +
                       (x->backdrop ? x->backdrop->toString() : std::string("none"));
                break;
            }
            case PdfRenderCommandKind::endGroup:
                out += "endGroup";
                break;
            case PdfRenderCommandKind::beginSoftMasked:
                out += "beginSoftMasked";
                break;
            case PdfRenderCommandKind::endSoftMasked: {
                auto x = c.as<PdfEndSoftMaskedCommand>();
                out += "endSoftMasked luminosity " + std::to_string(x->luminosity) + " bounds " +
                       x->bounds.toString() + " backdrop " + pdfFormatDouble(x->backdrop) +
                       " transfer " + pdfFormatDouble(x->transferScale) + " " +
                       pdfFormatDouble(x->transferOffset) + "\n";
                // The header line already ends in a newline, and continue skips the shared newline
                // after the switch, so the nested lines follow directly.
                describe(*x->maskCommands, depth + 1, out);
                continue;
            }
            case PdfRenderCommandKind::drawTiledCell: {
                auto x = c.as<PdfDrawTiledCellCommand>();
                out += "drawTiledCell";
                for (size_t i = 0; i < x->dx.size(); ++i)
                    out +=
                        " (" + pdfFormatDouble(x->dx[i]) + ", " + pdfFormatDouble(x->dy[i]) + ")";
                out += "\n";
                describe(*x->commands, depth + 1, out);
                continue;
            }
        }
        out += "\n";
    }
}

}  // namespace

const PdfRenderCommandPtr& PdfSaveCommand::instance() {
    return sharedInstance<PdfSaveCommand>();
}
const PdfRenderCommandPtr& PdfRestoreCommand::instance() {
    return sharedInstance<PdfRestoreCommand>();
}
const PdfRenderCommandPtr& PdfEndGroupCommand::instance() {
    return sharedInstance<PdfEndGroupCommand>();
}
const PdfRenderCommandPtr& PdfBeginSoftMaskedCommand::instance() {
    return sharedInstance<PdfBeginSoftMaskedCommand>();
}

PdfDrawTiledCellCommand::PdfDrawTiledCellCommand(PdfCommandListPtr commands, std::vector<double> dx,
                                                 std::vector<double> dy)
    : PdfRenderCommand(kKind),
      commands(commands ? std::move(commands) : std::make_shared<const PdfCommandList>()),
      dx(std::move(dx)),
      dy(std::move(dy)) {
    // dx[i] and dy[i] pair up as one offset, so the two vectors must have equal length. For
    // example, dx {0, 10} with dy {0} throws.
    if (this->dx.size() != this->dy.size())
        throw std::invalid_argument("tiled cell offsets differ in length");
}

bool pdfSameGradient(const PdfGradient* a, const PdfGradient* b) {
    if (a == b) return true;
    if (!a || !b) return false;
    // inkAt is compared only by whether it is set on both sides, not by what it does.
    return a->radial == b->radial && a->coords == b->coords && a->colors == b->colors &&
           a->stops == b->stops && a->matrix == b->matrix && a->extendStart == b->extendStart &&
           a->extendEnd == b->extendEnd && bool(a->inkAt) == bool(b->inkAt);
}

bool pdfSameImageRequest(const PdfImageRequest* a, const PdfImageRequest* b) {
    if (a == b) return true;
    if (!a || !b) return false;
    return a->stream == b->stream && a->reference == b->reference && a->pixels == b->pixels &&
           a->pixelWidth == b->pixelWidth && a->pixelHeight == b->pixelHeight &&
           a->inlineImage == b->inlineImage && a->luminosity == b->luminosity &&
           a->transform == b->transform && a->alpha == b->alpha && a->isMask == b->isMask &&
           a->fillColor == b->fillColor;
}

bool pdfSameTextRun(const PdfTextRun* a, const PdfTextRun* b) {
    if (a == b) return true;
    if (!a || !b) return false;
    // Glyph lists matter only when both runs have them; a run with glyphs never equals one
    // without.
    if (a->glyphs.has_value() != b->glyphs.has_value()) return false;
    if (a->glyphs && !sameGlyphs(*a->glyphs, *b->glyphs)) return false;
    return a->text == b->text && a->matrix == b->matrix && a->color == b->color &&
           pdfSameGradient(a->gradient.get(), b->gradient.get()) && a->filled == b->filled &&
           a->strokeColor == b->strokeColor && a->strokeWidth == b->strokeWidth &&
           a->alpha == b->alpha && a->strokeAlpha == b->strokeAlpha &&
           a->invisible == b->invisible && a->advance == b->advance &&
           a->trimmedAdvance == b->trimmedAdvance && a->leadingBlank == b->leadingBlank &&
           a->charSpacing == b->charSpacing && a->wordSpacing == b->wordSpacing &&
           a->fontName == b->fontName && a->serif == b->serif && a->fontSize == b->fontSize &&
           a->charOffsets == b->charOffsets && a->mcid == b->mcid;
}

bool pdfSameCommand(const PdfRenderCommand& a, const PdfRenderCommand& b) {
    return sameCommandAt(a, b, 0);
}

bool pdfSameCommands(const PdfCommandList& a, const PdfCommandList& b) {
    return sameCommandsAt(a, b, 0);
}

std::string pdfDescribeCommands(const PdfCommandList& commands) {
    std::string out;
    describe(commands, 0, out);
    return out;
}

void pdfCollectImageRequests(const PdfCommandList& commands, std::vector<PdfImageRequestPtr>& out) {
    // Iterative, with the nesting bounded like replay.
    std::vector<std::pair<const PdfCommandList*, int>> pending = {{&commands, 0}};
    while (!pending.empty()) {
        auto [list, depth] = pending.back();
        pending.pop_back();
        // Over-deep lists are dropped silently, so their images are not reported.
        if (depth > limits::kMaxRenderCommandNesting) continue;
        // Walk in reverse onto the stack so that images come out in drawing order.
        std::vector<std::pair<const PdfCommandList*, int>> nested;
        for (const auto& c : *list) {
            if (!c) continue;
            if (auto image = c->as<PdfDrawImageCommand>()) {
                if (image->request) out.push_back(image->request);
            } else if (auto mask = c->as<PdfEndSoftMaskedCommand>()) {
                nested.push_back({mask->maskCommands.get(), depth + 1});
            } else if (auto cell = c->as<PdfDrawTiledCellCommand>()) {
                nested.push_back({cell->commands.get(), depth + 1});
            }
        }
        // Pushing in reverse makes the first nested list the next one popped, so sibling nested
        // lists are visited in their original order.
        for (auto it = nested.rbegin(); it != nested.rend(); ++it) pending.push_back(*it);
    }
}

}  // namespace chalkor
