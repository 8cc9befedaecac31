/*
 * Records outline segments as a verb list plus a flat coordinate list, and replays them through an
 * affine map into any sink. append uses the same replay, with this outline itself as the sink.
 */
#include "pdf_graphics/fonts/glyph_outline.h"

namespace chalkor {

void GlyphOutline::moveTo(double x, double y) {
    verbs_.push_back(kMove);
    coords_.insert(coords_.end(), {x, y});
}
void GlyphOutline::lineTo(double x, double y) {
    verbs_.push_back(kLine);
    coords_.insert(coords_.end(), {x, y});
}
void GlyphOutline::quadTo(double x1, double y1, double x, double y) {
    verbs_.push_back(kQuad);
    coords_.insert(coords_.end(), {x1, y1, x, y});
}
void GlyphOutline::curveTo(double x1, double y1, double x2, double y2, double x, double y) {
    verbs_.push_back(kCubic);
    coords_.insert(coords_.end(), {x1, y1, x2, y2, x, y});
}
void GlyphOutline::closePath() {
    verbs_.push_back(kClose);
}

// k walks coords_ in step with verbs_, moving on by coordsOf for each verb. Because of this, the
// two vectors must be filled only through the recording methods. Each point (x, y) maps to (a x +
// c y + e, b x + d y + f).
void GlyphOutline::replay(GlyphOutlineSink& sink, double a, double b, double c, double d, double e,
                          double f) const {
    size_t k = 0;
    auto px = [&](size_t i) { return a * coords_[i] + c * coords_[i + 1] + e; };
    auto py = [&](size_t i) { return b * coords_[i] + d * coords_[i + 1] + f; };
    for (uint8_t v : verbs_) {
        switch (v) {
            case kMove:
                sink.moveTo(px(k), py(k));
                break;
            case kLine:
                sink.lineTo(px(k), py(k));
                break;
            case kQuad:
                sink.quadTo(px(k), py(k), px(k + 2), py(k + 2));
                break;
            case kCubic:
                sink.curveTo(px(k), py(k), px(k + 2), py(k + 2), px(k + 4), py(k + 4));
                break;
            // kClose, and any other verb value, closes the path and uses no coordinates.
            default:
                sink.closePath();
                break;
        }
        k += coordsOf(v);
    }
}

// This works because GlyphOutline is itself a sink: the mapped segments are recorded onto this
// outline's own vectors.
void GlyphOutline::append(const GlyphOutline& other, double a, double b, double c, double d,
                          double e, double f) {
    other.replay(*this, a, b, c, d, e, f);
}

}  // namespace chalkor
