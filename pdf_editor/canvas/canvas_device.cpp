/*
 * Renders PDF drawing operations into a QImage through QPainter, keeping a stack of layers (the
 * target image at the base, owned images for transparency groups, soft masks and scratch blends),
 * a stack of clips with save marks, and a stack of group scopes. Every drawing call goes through
 * paint(), which sets a Qt composition mode when one matches the blend and otherwise draws into a
 * scratch layer that pdfBlendRow blends by hand. Groups push layers that compose onto the layer
 * below when endGroup pops them. A soft mask needs beginSoftMasked, the masked content, then
 * endSoftMasked, which draws the mask into its own layer and multiplies it into the content.
 * finish(), also run by the destructor, composes any layers left open and ends the base painter.
 */
#include "pdf_editor/canvas/canvas_device.h"

#include <QLinearGradient>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "pdf_editor/canvas/canvas_fonts.h"
#include "pdf_graphics/limits.h"
#include "pdf_graphics/replay.h"
#include "pdf_graphics/translating_device.h"

namespace chalkor {

// One entry of the clip stack, kept in user space so that applyState can set it on a layer at any
// origin; isRect picks the rectangle found by isAxisRect, otherwise the general path is used.
struct CanvasPdfDevice::ClipState {
    bool isRect = false;
    QRectF rect;
    QPainterPath path;
};

// One image on the layer stack. origin is the device-pixel position of the image's top-left
// corner, so a layer pixel is the device pixel minus origin.
struct CanvasPdfDevice::LayerState {
    QImage* image = nullptr;  // the target for the base layer, else owned
    QImage owned;
    QPoint origin;
    // Null whenever the image is null (empty area or a cap reached); paint, fillMesh and
    // drawTiledCellFromRaster then draw nothing on this layer.
    std::unique_ptr<QPainter> painter;
    // How the layer goes onto the one below when it closes.
    double alpha = 1;
    PdfBlendMode blend = PdfBlendMode::normal;
    bool replace = false;  // composited with Source (a group's backdrop holder)
    // The base layer draws straight onto the target image and is never counted in layerBytes_.
    bool isBase = false;
};

namespace {

// Glyphs smaller than this many device pixels per em are placed on the pixel grid, and below
// the second size on quarter pixels horizontally.
constexpr double kSnapGlyphsBelowPixels = 256;
// Worked: at 20 pixels per em origins snap to quarter pixels across and whole pixels down, at 100
// to whole pixels both ways, and at 300 they are not moved.
constexpr double kQuarterPixelGlyphsBelowPixels = 34;
// Filled glyphs below this many device pixels per em are drawn from cached images; larger ones
// fill their outlines (few of them, and their images would be large).
constexpr double kBitmapGlyphsBelowPixels = 160;

// Qt's affine constructor takes the same six components in the same order as PdfMatrix's a to f.
QTransform toQt(const PdfMatrix& m) {
    return QTransform(m.a(), m.b(), m.c(), m.d(), m.e(), m.f());
}

// A non-finite alpha becomes opaque and a finite one is clamped: 1.7 gives 1, NaN gives 1.
QColor toQColor(const PdfColor& c, double alpha) {
    PdfColor k = c.clamped();
    double a = std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 1.0;
    return QColor::fromRgbF(float(k.r()), float(k.g()), float(k.b()), float(a));
}

// Unlike toQColor, a non-finite value becomes 0, so a NaN opacity paints nothing.
double clamp01(double v) {
    return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
}

// Returning nullopt makes paint and compose blend the pixels by hand instead of through Qt.
std::optional<QPainter::CompositionMode> qtBlend(PdfBlendMode mode) {
    switch (mode) {
        case PdfBlendMode::normal:
            return QPainter::CompositionMode_SourceOver;
        case PdfBlendMode::multiply:
            return QPainter::CompositionMode_Multiply;
        case PdfBlendMode::screen:
            return QPainter::CompositionMode_Screen;
        case PdfBlendMode::overlay:
            return QPainter::CompositionMode_Overlay;
        case PdfBlendMode::darken:
            return QPainter::CompositionMode_Darken;
        case PdfBlendMode::lighten:
            return QPainter::CompositionMode_Lighten;
        case PdfBlendMode::hardLight:
            return QPainter::CompositionMode_HardLight;
        case PdfBlendMode::difference:
            return QPainter::CompositionMode_Difference;
        case PdfBlendMode::exclusion:
            return QPainter::CompositionMode_Exclusion;
        default:
            // Colour dodge, burn and soft light differ from PDF's formulas in Qt; the four
            // non-separable modes Qt lacks. All are blended by hand.
            return std::nullopt;
    }
}

// Separable blend functions on 0..1 values (backdrop b, source s).
double blendChannel(PdfBlendMode mode, double b, double s) {
    switch (mode) {
        case PdfBlendMode::multiply:
            return b * s;
        case PdfBlendMode::screen:
            return b + s - b * s;
        case PdfBlendMode::overlay:
            // Overlay is hard light with backdrop and source exchanged: b 0.8, s 0.3 becomes
            // hardLight(0.3, 0.8), that is screen(0.3, 0.6) = 0.3 + 0.6 - 0.18 = 0.72.
            return blendChannel(PdfBlendMode::hardLight, s, b);
        case PdfBlendMode::darken:
            return std::min(b, s);
        case PdfBlendMode::lighten:
            return std::max(b, s);
        // The two early returns keep the division away from 1 - s = 0. Worked: b 0.4, s 0.5 gives
        // 0.8; with s 0.8 it gives 2.0, capped to 1.
        case PdfBlendMode::colorDodge:
            if (b <= 0) return 0;
            if (s >= 1) return 1;
            return std::min(1.0, b / (1 - s));
        // The s <= 0 test keeps the division away from zero. Worked: b 0.6, s 0.5 gives 1 - min(1,
        // 0.8) = 0.2.
        case PdfBlendMode::colorBurn:
            if (b >= 1) return 1;
            if (s <= 0) return 0;
            return 1 - std::min(1.0, (1 - b) / s);
        case PdfBlendMode::hardLight:
            return s <= 0.5 ? b * 2 * s : blendChannel(PdfBlendMode::screen, b, 2 * s - 1);
        // A source up to 0.5 darkens the backdrop; above it the result moves toward d, a
        // polynomial below 0.25 and a square root above. Both give 0.5 at b 0.25, so b 0.25, s 1
        // yields 0.5 from either side.
        case PdfBlendMode::softLight: {
            if (s <= 0.5) return b - (1 - 2 * s) * b * (1 - b);
            double d = b <= 0.25 ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
            return b + (2 * s - 1) * (d - b);
        }
        case PdfBlendMode::difference:
            return std::fabs(b - s);
        case PdfBlendMode::exclusion:
            return b + s - 2 * b * s;
        // Normal, and the non-separable modes, which blendPixel handles before reaching here,
        // return the source unchanged.
        default:
            return s;
    }
}

// Unpremultiplied colour with components nominally in 0..1, used by the non-separable blend
// helpers.
struct Rgb {
    double r, g, b;
};
// Weighted luminance: white gives 1, pure red 0.3, pure green 0.59.
double lum(Rgb c) {
    return 0.3 * c.r + 0.59 * c.g + 0.11 * c.b;
}
// Pulls components that left 0..1 back toward the luminance while keeping it. Worked: (1.2, 0.9,
// 0.9) has l 0.99 and max 1.2, so red becomes 1.0 and green and blue about 0.986.
Rgb clipColor(Rgb c) {
    double l = lum(c);
    double n = std::min({c.r, c.g, c.b}), x = std::max({c.r, c.g, c.b});
    if (n < 0) {
        double d = l - n;
        if (d > 0) c = {l + (c.r - l) * l / d, l + (c.g - l) * l / d, l + (c.b - l) * l / d};
    }
    if (x > 1) {
        double d = x - l;
        if (d > 0)
            c = {l + (c.r - l) * (1 - l) / d, l + (c.g - l) * (1 - l) / d,
                 l + (c.b - l) * (1 - l) / d};
    }
    return c;
}
// Shifts every component by the same amount so the colour takes luminance l, then clips the result
// back into range.
Rgb setLum(Rgb c, double l) {
    double d = l - lum(c);
    return clipColor({c.r + d, c.g + d, c.b + d});
}
double sat(Rgb c) {
    return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b});
}
// Sorting pointers rather than values writes the new minimum, middle and maximum back into their
// own channels. Worked: (0.2, 0.6, 0.4) with s 0.5 becomes (0, 0.5, 0.25); a grey colour becomes
// black.
Rgb setSat(Rgb c, double s) {
    double* v[3] = {&c.r, &c.g, &c.b};
    std::sort(v, v + 3, [](double* a, double* b) { return *a < *b; });
    double &mn = *v[0], &md = *v[1], &mx = *v[2];
    if (mx > mn) {
        md = (md - mn) * s / (mx - mn);
        mx = s;
    } else {
        md = mx = 0;
    }
    mn = 0;
    return c;
}

// Hue, saturation, color and luminosity mix whole colours; every other mode is applied channel by
// channel.
Rgb blendPixel(PdfBlendMode mode, Rgb b, Rgb s) {
    switch (mode) {
        case PdfBlendMode::hue:
            return setLum(setSat(s, sat(b)), lum(b));
        case PdfBlendMode::saturation:
            return setLum(setSat(b, sat(s)), lum(b));
        case PdfBlendMode::color:
            return setLum(s, lum(b));
        case PdfBlendMode::luminosity:
            return setLum(b, lum(s));
        default:
            return {blendChannel(mode, b.r, s.r), blendChannel(mode, b.g, s.g),
                    blendChannel(mode, b.b, s.b)};
    }
}

// True only for a single subpath of line segments with four points, or five when the last repeats
// the first, that sit on the four distinct corners of a box of positive width and height. Closes
// add no point, and any curve or second move rejects the path.
bool isAxisRect(const PdfPath& path, QRectF& out) {
    double xs[5], ys[5];
    int n = 0;
    bool sawMove = false;
    PdfPathCursor c = path.cursor();
    while (c.moveNext()) {
        switch (c.verb()) {
            case PdfPathVerb::moveTo:
                if (sawMove) return false;
                sawMove = true;
                [[fallthrough]];
            case PdfPathVerb::lineTo:
                if (n == 5) return false;
                xs[n] = c.x();
                ys[n] = c.y();
                ++n;
                break;
            case PdfPathVerb::cubicTo:
                return false;
            case PdfPathVerb::close:
                break;
        }
    }
    // A fifth point equal to the first is an explicit return to the start and is dropped.
    if (n == 5 && xs[4] == xs[0] && ys[4] == ys[0]) n = 4;
    if (n != 4) return false;
    double x0 = std::min({xs[0], xs[1], xs[2], xs[3]}), x1 = std::max({xs[0], xs[1], xs[2], xs[3]});
    double y0 = std::min({ys[0], ys[1], ys[2], ys[3]}), y1 = std::max({ys[0], ys[1], ys[2], ys[3]});
    if (!(x1 > x0) || !(y1 > y0)) return false;
    // Each point indexes a corner with bit 0 for the right edge and bit 1 for the top; all four
    // corners must be present.
    bool corner[4] = {false, false, false, false};
    for (int i = 0; i < 4; ++i) {
        bool lx = xs[i] == x0, hx = xs[i] == x1, ly = ys[i] == y0, hy = ys[i] == y1;
        if (!(lx || hx) || !(ly || hy)) return false;
        corner[(hx ? 1 : 0) + (hy ? 2 : 0)] = true;
    }
    if (!(corner[0] && corner[1] && corner[2] && corner[3])) return false;
    out = QRectF(QPointF(x0, y0), QPointF(x1, y1));
    return true;
}

// Flattens a path into polylines (one per subpath) with a closed flag.
struct Polyline {
    // Points in path order; a closed polyline ends with its start point repeated.
    std::vector<QPointF> points;
    bool closed = false;
};
// Curves are split at even steps of t, their count from the control polygon's length: length 100
// at tolerance 0.2 gives sqrt(500) + 1, so 23 steps, clamped to 1..256.
std::vector<Polyline> flatten(const PdfPath& path, double tolerance) {
    std::vector<Polyline> out;
    QPointF current, start;
    PdfPathCursor c = path.cursor();
    // A segment with no open polyline (none yet, or after a close) starts one at the current
    // point, which after a close is the subpath's start.
    auto ensure = [&] {
        if (out.empty() || out.back().closed) {
            out.push_back({{current}, false});
        }
    };
    while (c.moveNext()) {
        switch (c.verb()) {
            case PdfPathVerb::moveTo:
                current = start = QPointF(c.x(), c.y());
                out.push_back({{current}, false});
                break;
            case PdfPathVerb::lineTo:
                ensure();
                current = QPointF(c.x(), c.y());
                out.back().points.push_back(current);
                break;
            case PdfPathVerb::cubicTo: {
                ensure();
                QPointF p0 = current, p1(c.x1(), c.y1()), p2(c.x2(), c.y2()), p3(c.x3(), c.y3());
                double len =
                    QLineF(p0, p1).length() + QLineF(p1, p2).length() + QLineF(p2, p3).length();
                int steps = std::clamp(int(std::sqrt(len / std::max(tolerance, 1e-9)) + 1), 1, 256);
                for (int i = 1; i <= steps; ++i) {
                    double t = double(i) / steps, u = 1 - t;
                    out.back().points.push_back(u * u * u * p0 + 3 * u * u * t * p1 +
                                                3 * u * t * t * p2 + t * t * t * p3);
                }
                current = p3;
                break;
            }
            case PdfPathVerb::close:
                // A close appends the start point once; a second close in a row adds nothing.
                if (!out.empty() && !out.back().closed) {
                    out.back().points.push_back(start);
                    out.back().closed = true;
                }
                current = start;
                break;
        }
    }
    return out;
}

// Under round caps a subpath whose points all coincide ("m p l p", a curve of no length, "m p h",
// a rectangle of no size) is a dot one line width across. Qt strokes nothing for a subpath of
// zero length, so such a subpath becomes a line this long, which Qt caps like any other. One
// stroke of the whole path keeps overlapping dots and lines from darkening each other.
constexpr double kDotLength = 0.001;

// Two walks over the path: the first only asks whether any subpath is a dot and returns nullopt
// when none is, so ordinary paths are stroked unchanged; the second rebuilds the path, each dot
// replaced by a move and a short line and every other subpath copied as it was. Worked: "m 5 5 l 5
// 5" becomes "m 5 5 l 5.001 5".
std::optional<PdfPath> withRoundCapDots(const PdfPath& path) {
    // A subpath starts at a move, or at the start point of the one before when a segment
    // follows a close. It draws when it has a segment or a close.
    struct Walk {
        double sx = 0, sy = 0;
        // sx, sy are the subpath's start; open, whether one is in progress; drawn, whether it has
        // a segment or close; same, whether every point so far equals the start; moved, whether it
        // began with a move.
        bool open = false, drawn = false, same = true, moved = false;
        void start(double x, double y, bool move) {
            sx = x, sy = y, open = true, drawn = false, same = true, moved = move;
        }
        void point(double x, double y) {
            drawn = true;
            same = same && x == sx && y == sy;
        }
        bool dot() const { return open && drawn && same; }
    };
    // Reports every segment to onSegment and every subpath end to onSubpathEnd: before a move,
    // after a close and once at the end. An end reported before any subpath has open false, so it
    // is never a dot.
    auto visit = [&](auto&& onSegment, auto&& onSubpathEnd) {
        Walk w;
        PdfPathCursor c = path.cursor();
        while (c.moveNext()) {
            const PdfPathVerb verb = c.verb();
            if (verb == PdfPathVerb::moveTo) {
                onSubpathEnd(w);
                w.start(c.x(), c.y(), true);
            } else if (!w.open) {
                w.start(w.sx, w.sy, false);
            }
            if (verb == PdfPathVerb::lineTo) {
                w.point(c.x(), c.y());
            } else if (verb == PdfPathVerb::cubicTo) {
                w.point(c.x1(), c.y1());
                w.point(c.x2(), c.y2());
                w.point(c.x3(), c.y3());
            } else if (verb == PdfPathVerb::close) {
                w.drawn = true;
            }
            onSegment(c.segment());
            if (verb == PdfPathVerb::close) {
                onSubpathEnd(w);
                w.open = false;
            }
        }
        onSubpathEnd(w);
    };
    bool any = false;
    visit([](const PdfPathSegment&) {}, [&](const Walk& w) { any = any || w.dot(); });
    if (!any) return std::nullopt;
    std::vector<PdfPathSegment> out, pending;
    // pending gathers the current subpath's segments; at its end they are either replaced by a dot
    // or appended to out, and cleared in both cases.
    visit([&](const PdfPathSegment& s) { pending.push_back(s); },
          [&](const Walk& w) {
              if (w.dot()) {
                  out.push_back(PdfMoveTo{w.sx, w.sy});
                  out.push_back(PdfLineTo{w.sx + kDotLength, w.sy});
              } else if (!pending.empty()) {
                  // A subpath that followed a close starts where the close left it, even when a
                  // dot took the place of that subpath.
                  if (w.open && !w.moved) out.push_back(PdfMoveTo{w.sx, w.sy});
                  out.insert(out.end(), pending.begin(), pending.end());
              }
              pending.clear();
          });
    return PdfPath::fromSegments(std::move(out));
}

}  // namespace

// Each verb maps to the matching QPainterPath call; even-odd selects Qt's odd-even fill and any
// other rule winding fill.
QPainterPath pdfToQPainterPath(const PdfPath& path, PdfFillRule rule) {
    QPainterPath out;
    out.setFillRule(rule == PdfFillRule::evenOdd ? Qt::OddEvenFill : Qt::WindingFill);
    PdfPathCursor c = path.cursor();
    while (c.moveNext()) {
        switch (c.verb()) {
            case PdfPathVerb::moveTo:
                out.moveTo(c.x(), c.y());
                break;
            case PdfPathVerb::lineTo:
                out.lineTo(c.x(), c.y());
                break;
            case PdfPathVerb::cubicTo:
                out.cubicTo(c.x1(), c.y1(), c.x2(), c.y2(), c.x3(), c.y3());
                break;
            case PdfPathVerb::close:
                out.closeSubpath();
                break;
        }
    }
    return out;
}

// Negative and non-finite entries are dropped and an odd count is repeated once: [3] becomes [3,
// 3]. nullopt means no usable pattern or more than the dash cap, and the caller then strokes
// undashed.
std::optional<QPainterPath> pdfDashPath(const PdfPath& path, const std::vector<double>& dashes,
                                        double phase, double tolerance) {
    std::vector<double> pattern;
    for (double d : dashes)
        if (std::isfinite(d) && d >= 0) pattern.push_back(d);
    if (pattern.size() % 2 == 1) pattern.insert(pattern.end(), pattern.begin(), pattern.end());
    double total = 0;
    for (double d : pattern) total += d;
    if (pattern.empty() || !(total > 0)) return std::nullopt;
    QPainterPath out;
    size_t pieces = 0;
    for (const auto& line : flatten(path, tolerance)) {
        // The pattern restarts for every subpath.
        double ph = std::isfinite(phase) ? std::fmod(std::fabs(phase), total) : 0;
        size_t index = 0;
        bool on = true;
        // The ph > 0 test keeps a zero phase from skipping a zero-length first dash.
        while (ph >= pattern[index] && ph > 0) {
            ph -= pattern[index];
            index = (index + 1) % pattern.size();
            on = !on;
        }
        double remaining = pattern[index] - ph;
        bool open = false;
        // Cuts each flattened segment at pattern boundaries; at is the distance walked along this
        // segment and remaining what is left of the current entry, both carried from one segment
        // to the next.
        for (size_t i = 1; i < line.points.size(); ++i) {
            QPointF a = line.points[i - 1], b = line.points[i];
            double segment = QLineF(a, b).length();
            double at = 0;
            while (true) {
                double step = std::min(remaining, segment - at);
                // A zero-length segment maps both ends onto a rather than dividing by zero.
                QPointF from = a + (b - a) * (segment > 0 ? at / segment : 0);
                QPointF to = a + (b - a) * (segment > 0 ? (at + step) / segment : 0);
                if (on) {
                    if (!open) {
                        out.moveTo(from);
                        open = true;
                        // Counts dashes started, so a fine pattern on a long path stops at the
                        // cap.
                        if (++pieces > graphics_limits::kMaxDashSegments) return std::nullopt;
                    }
                    out.lineTo(to);
                }
                at += step;
                remaining -= step;
                // The current entry is used up: its dash ends and the next entry begins.
                if (remaining <= 1e-9) {
                    if (on && open) {
                        // A zero-length dash still shows its caps.
                        QPointF end = out.currentPosition();
                        QPointF dir = segment > 0 ? (b - a) / segment : QPointF(1, 0);
                        // The dash is extended by 0.001 along the segment, or along x on a
                        // zero-length segment.
                        if (pattern[index] < 0.001) out.lineTo(end + dir * 0.001);
                    }
                    index = (index + 1) % pattern.size();
                    on = !on;
                    open = false;
                    remaining = pattern[index];
                    // Skips the end-of-segment test, so a zero-length gap is passed in the same
                    // loop and the next dash starts at this point.
                    if (remaining <= 0 && !on) continue;
                }
                // The segment is done; an open dash stays open, so it continues across the joint
                // into the next segment as one subpath.
                if (at >= segment - 1e-12) break;
            }
        }
    }
    return out;
}

// Both rows are premultiplied ARGB32. Colours are unpremultiplied to blend, then combined by
// source-over compositing with the blended colour where both overlap, giving premultiplied output.
// Worked: opaque red at opacity 0.5 on opaque white in multiply gives red 255, green and blue 128,
// alpha 255.
void pdfBlendRow(uint32_t* dst, const uint32_t* src, int count, PdfBlendMode mode, double opacity) {
    for (int i = 0; i < count; ++i) {
        uint32_t s = src[i];
        double as = double(qAlpha(s)) / 255.0 * opacity;
        // A transparent source pixel, or zero opacity, leaves the destination as it is and keeps
        // the divisions by sa away from zero.
        if (as <= 0) continue;
        uint32_t d = dst[i];
        double ab = double(qAlpha(d)) / 255.0;
        double sa = double(qAlpha(s)) / 255.0;
        Rgb cs{qRed(s) / 255.0 / sa, qGreen(s) / 255.0 / sa, qBlue(s) / 255.0 / sa};
        // Over a transparent backdrop the colour is black, which the ab factors then weight to
        // nothing.
        Rgb cb = ab > 0 ? Rgb{qRed(d) / 255.0 / ab, qGreen(d) / 255.0 / ab, qBlue(d) / 255.0 / ab}
                        : Rgb{0, 0, 0};
        Rgb bl = blendPixel(mode, cb, cs);
        double ao = as + ab - as * ab;
        auto channel = [&](double s1, double b1, double m) {
            // Clamping to ao keeps each channel no larger than the alpha, as premultiplied pixels
            // must be.
            double v = as * (1 - ab) * s1 + as * ab * clamp01(m) + (1 - as) * ab * b1;
            return int(std::lround(std::clamp(v, 0.0, ao) * 255));
        };
        dst[i] = qRgba(channel(cs.r, cb.r, bl.r), channel(cs.g, cb.g, bl.g),
                       channel(cs.b, cb.b, bl.b), int(std::lround(ao * 255)));
    }
}

// base_ is the user-to-device transform in Qt form and deviceScale_ sets hairline widths and dash
// tolerance. The base layer wraps the target at origin (0, 0); a null target gets no painter, so
// nothing draws.
CanvasPdfDevice::CanvasPdfDevice(QImage& target, const PdfMatrix& userToDevice,
                                 const PdfCanvasImages* images)
    : target_(target), userToDevice_(userToDevice), base_(toQt(userToDevice)), images_(images) {
    deviceScale_ = userToDevice.scaleFactor();
    auto layer = std::make_unique<LayerState>();
    layer->image = &target_;
    layer->isBase = true;
    pushLayer(std::move(layer));
}

CanvasPdfDevice::~CanvasPdfDevice() {
    finish();
}

// Runs once. Layers left open are composed top down onto the ones below, then the base painter is
// ended so the target holds every pixel.
void CanvasPdfDevice::finish() {
    if (finished_) return;
    finished_ = true;
    while (layers_.size() > 1) {
        auto layer = popLayer();
        compose(*layer, top());
    }
    if (!layers_.empty()) layers_.back()->painter.reset();
}

// Worked: for a layer at origin (100, 50), a point at device (120, 60) lands on layer pixel (20,
// 10).
QTransform CanvasPdfDevice::userToLayer(const LayerState& layer) const {
    return base_ * QTransform::fromTranslate(-layer.origin.x(), -layer.origin.y());
}

// Sets the transform, the whole clip stack, full opacity and source-over on a layer's painter.
// Needed after a painter is made, after compose has changed it, and after clips are dropped. The
// first clip replaces any earlier one and the rest intersect.
void CanvasPdfDevice::applyState(LayerState& layer) {
    QPainter* p = layer.painter.get();
    if (!p) return;
    p->setTransform(userToLayer(layer));
    p->setClipping(false);
    bool first = true;
    for (const auto& clip : clips_) {
        if (clip.isRect)
            p->setClipRect(clip.rect, first ? Qt::ReplaceClip : Qt::IntersectClip);
        else
            p->setClipPath(clip.path, first ? Qt::ReplaceClip : Qt::IntersectClip);
        first = false;
    }
    p->setOpacity(1);
    p->setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// A null image gives a layer with no painter. Worked: 1000 by 800 pixels is 3,200,000 bytes,
// checked with the bytes already held against the cap, as is the depth of the stack.
QImage CanvasPdfDevice::newLayerImage(QSize size) {
    // Past the depth or byte cap a layer draws nowhere: its content is dropped, the page lives.
    int64_t bytes = int64_t(size.width()) * size.height() * 4;
    if (int(layers_.size()) >= graphics_limits::kMaxCanvasLayers || size.isEmpty() ||
        layerBytes_ + bytes > graphics_limits::kMaxCanvasLayerBytes)
        return {};
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    if (!image.isNull()) image.fill(Qt::transparent);
    return image;
}

// The owned image's bytes are counted here and subtracted in popLayer, a null image counting 0.
void CanvasPdfDevice::pushLayer(std::unique_ptr<LayerState> layer) {
    if (!layer->isBase) {
        layer->image = &layer->owned;
        layerBytes_ += int64_t(layer->owned.sizeInBytes());
    }
    if (!layer->image->isNull()) {
        layer->painter = std::make_unique<QPainter>(layer->image);
        layer->painter->setRenderHint(QPainter::Antialiasing, true);
        layer->painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    }
    layers_.push_back(std::move(layer));
    applyState(*layers_.back());
}

// Ends the painter first so every drawn pixel is in the image before compose reads it; the caller
// takes ownership.
std::unique_ptr<CanvasPdfDevice::LayerState> CanvasPdfDevice::popLayer() {
    auto layer = std::move(layers_.back());
    layers_.pop_back();
    layer->painter.reset();
    if (!layer->isBase) layerBytes_ -= int64_t(layer->owned.sizeInBytes());
    return layer;
}

// With a Qt mode, or for a backdrop holder, the layer is drawn onto the one below at its origin
// with its opacity, then that painter's state is reset by applyState. The Source mode of a holder
// replaces the pixels beneath, transparency included.
void CanvasPdfDevice::compose(LayerState& layer, LayerState& onto) {
    if (layer.image->isNull() || onto.image->isNull()) return;
    auto qt = qtBlend(layer.blend);
    if (layer.replace || qt) {
        QPainter* p = onto.painter.get();
        p->setTransform(QTransform::fromTranslate(-onto.origin.x(), -onto.origin.y()));
        p->setOpacity(clamp01(layer.alpha));
        p->setCompositionMode(layer.replace ? QPainter::CompositionMode_Source : *qt);
        p->drawImage(layer.origin, *layer.image);
        applyState(onto);
        return;
    }
    // By hand: the destination painter must not hold pending work on the pixels.
    QRect area = QRect(layer.origin, layer.image->size()) & QRect(onto.origin, onto.image->size());
    if (area.isEmpty()) return;
    // Pixels are written directly, so the painter is ended and then restarted with its hints and
    // state.
    onto.painter->end();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto* d = reinterpret_cast<uint32_t*>(onto.image->scanLine(y - onto.origin.y())) +
                  (area.left() - onto.origin.x());
        auto* s =
            reinterpret_cast<const uint32_t*>(layer.image->constScanLine(y - layer.origin.y())) +
            (area.left() - layer.origin.x());
        pdfBlendRow(d, s, area.width(), layer.blend, clamp01(layer.alpha));
    }
    onto.painter->begin(onto.image);
    onto.painter->setRenderHint(QPainter::Antialiasing, true);
    onto.painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    applyState(onto);
}

// The layer's area: the parent layer's rectangle cut by the group bounds and by the bounding box
// of every clip, all mapped to device pixels, grown by one pixel and cut to the parent again.
// Empty gives a layer without image.
QRect CanvasPdfDevice::layerRectFor(const std::optional<PdfRect>& bounds) const {
    const LayerState& parent = *layers_.back();
    QRect area(parent.origin, parent.image->size());
    if (parent.image->isNull()) return {};
    QRectF device = QRectF(area);
    if (bounds && bounds->isFinite()) {
        PdfRect b = bounds->normalized();
        device &= base_.mapRect(QRectF(QPointF(b.left(), b.bottom()), QPointF(b.right(), b.top())));
    }
    for (const auto& clip : clips_)
        device &= base_.mapRect(clip.isRect ? clip.rect : clip.path.boundingRect());
    if (device.isEmpty()) return {};
    return device.toAlignedRect().adjusted(-1, -1, 1, 1) & area;
}

bool CanvasPdfDevice::knockoutInnermost() const {
    return !scopes_.empty() && scopes_.back().knockout;
}

// Inside a knockout group each element replaces what the group drew before it (Source). Overprint
// under the normal blend is drawn as Darken; images never overprint. nullopt leaves the blend to
// paint's hand path.
std::optional<QPainter::CompositionMode> CanvasPdfDevice::compositionFor(Element element) const {
    if (knockoutInnermost()) return QPainter::CompositionMode_Source;
    bool overprint = element == Element::fill     ? fillOverprint_
                     : element == Element::stroke ? strokeOverprint_
                                                  : false;
    if (overprint && blend_ == PdfBlendMode::normal) return QPainter::CompositionMode_Darken;
    return qtBlend(blend_);
}

// Every drawing call goes through here. For a blend Qt lacks, the element is drawn on a scratch
// layer over its bounds in device pixels grown by 2 and cut to the layer, then blended onto the
// layer by compose.
template <class Draw>
void CanvasPdfDevice::paint(Element element, const QRectF& userBounds, Draw&& draw) {
    LayerState& layer = top();
    if (!layer.painter) return;
    if (auto mode = compositionFor(element)) {
        layer.painter->setCompositionMode(*mode);
        draw(*layer.painter);
        layer.painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
        return;
    }
    // A blend mode Qt lacks: draw normally onto a scratch layer and blend that by hand.
    QRect area(layer.origin, layer.image->size());
    QRect rect = base_.mapRect(userBounds).toAlignedRect().adjusted(-2, -2, 2, 2) & area;
    if (rect.isEmpty()) return;
    auto scratch = std::make_unique<LayerState>();
    scratch->origin = rect.topLeft();
    scratch->owned = newLayerImage(rect.size());
    scratch->blend = blend_;
    pushLayer(std::move(scratch));
    draw(*top().painter);
    auto done = popLayer();
    compose(*done, top());
}

// Only the number of clips is saved; blend, overprint and colours are not.
void CanvasPdfDevice::save() {
    saves_.push_back(clips_.size());
}

// A restore without a save is ignored. The result is held at the innermost group's clip count:
// with 5 clips, a saved count of 2 and a group begun with 3, clips are cut to 3.
void CanvasPdfDevice::restore() {
    if (saves_.empty()) return;
    size_t n = saves_.back();
    saves_.pop_back();
    // A group's own clip outlives a restore inside it only until the group ends.
    size_t floor = scopes_.empty() ? 0 : scopes_.back().clipsBefore;
    n = std::max(n, std::min(floor, clips_.size()));
    if (n < clips_.size()) {
        clips_.resize(n);
        applyState(top());
    }
}

// The clip goes onto the stack and is set on the top painter alone; a lower layer receives it from
// applyState when it is drawn on again.
void CanvasPdfDevice::clipPath(const PdfPath& path, PdfFillRule rule) {
    ClipState clip;
    if (isAxisRect(path, clip.rect))
        clip.isRect = true;
    else
        clip.path = pdfToQPainterPath(path, rule);
    clips_.push_back(std::move(clip));
    if (QPainter* p = top().painter.get()) {
        const auto& c = clips_.back();
        if (c.isRect)
            p->setClipRect(c.rect, clips_.size() == 1 ? Qt::ReplaceClip : Qt::IntersectClip);
        else
            p->setClipPath(c.path, clips_.size() == 1 ? Qt::ReplaceClip : Qt::IntersectClip);
    }
}

// The control-point rectangle bounds the element for paint's scratch area.
void CanvasPdfDevice::fillPath(const PdfPath& path, const PdfColor& color, PdfFillRule rule,
                               double alpha) {
    if (path.isEmpty()) return;
    QPainterPath qp = pdfToQPainterPath(path, rule);
    paint(Element::fill, qp.controlPointRect(),
          [&](QPainter& p) { p.fillPath(qp, toQColor(color, alpha)); });
}

// Caps 1 and 2 are round and square, any other flat; joins 1 and 2 are round and bevel, any other
// miter. A non-finite width counts as 0. Worked: width 0.5 at device scale 1.5 is 0.75 pixels, so
// a one-pixel cosmetic pen is used.
void CanvasPdfDevice::strokePath(const PdfPath& path, const PdfColor& color,
                                 const PdfStroke& stroke, double alpha) {
    if (path.isEmpty()) return;
    double width = std::isfinite(stroke.width) ? std::fabs(stroke.width) : 0;
    QPen pen(toQColor(color, alpha));
    if (!(width * deviceScale_ >= 1)) {
        // Thinner than a pixel: one device pixel wide at any zoom.
        pen.setCosmetic(true);
        pen.setWidthF(1.0);
    } else {
        pen.setWidthF(width);
    }
    pen.setCapStyle(stroke.cap == 1 ? Qt::RoundCap : stroke.cap == 2 ? Qt::SquareCap : Qt::FlatCap);
    pen.setJoinStyle(stroke.join == 1   ? Qt::RoundJoin
                     : stroke.join == 2 ? Qt::BevelJoin
                                        : Qt::SvgMiterJoin);
    // PDF's limit is the miter length over the line width. Qt's stroker bevels where the
    // distance from the join point to the tip exceeds limit x width / 2: the same ratio.
    pen.setMiterLimit(std::max(1.0, std::isfinite(stroke.miterLimit) ? stroke.miterLimit : 10.0));
    std::optional<PdfPath> dotted;
    if (stroke.cap == 1) dotted = withRoundCapDots(path);
    const PdfPath& outline = dotted ? *dotted : path;
    QPainterPath qp;
    bool dashed = false;
    // Only a positive entry turns dashing on; an all-zero array strokes solid.
    for (double d : stroke.dashArray)
        if (d > 0) dashed = true;
    if (dashed) {
        // A flattening tolerance of 0.2 device pixels, expressed in user units.
        double tolerance = 0.2 / std::max(deviceScale_, 1e-6);
        if (auto d = pdfDashPath(outline, stroke.dashArray, stroke.dashPhase, tolerance)) {
            qp = std::move(*d);
        } else {
            qp = pdfToQPainterPath(outline);
        }
    } else {
        qp = pdfToQPainterPath(outline);
    }
    // Bounds for paint's scratch area, padded by twice the width plus 2 units.
    QRectF bounds = qp.controlPointRect().adjusted(-width * 2 - 2, -width * 2 - 2, width * 2 + 2,
                                                   width * 2 + 2);
    paint(Element::stroke, bounds, [&](QPainter& p) { p.strokePath(qp, pen); });
}

// Stops are clamped to 0..1 and made non-decreasing: [0.2, 0.1] becomes [0.2, 0.2]. A colour
// without stops fills flat.
void CanvasPdfDevice::fillPathGradient(const PdfPath& path, PdfFillRule rule,
                                       const PdfGradientPtr& gradient, double alpha) {
    if (path.isEmpty() || !gradient) return;
    const PdfGradient& g = *gradient;
    QGradientStops stops;
    size_t n = std::min(g.colors.size(), g.stops.size());
    if (n == 0 && !g.colors.empty()) {
        stops.push_back({0, toQColor(g.colors[0], 1)});
        stops.push_back({1, toQColor(g.colors[0], 1)});
    }
    double last = -1;
    for (size_t i = 0; i < n; ++i) {
        double pos = std::clamp(g.stops[i], 0.0, 1.0);
        if (pos < last) pos = last;
        last = pos;
        stops.push_back({pos, toQColor(g.colors[i], 1)});
    }
    if (stops.isEmpty()) return;
    // Nothing is painted beyond an end that does not extend.
    constexpr double kEdge = 1e-5;
    // A transparent stop is put at the end and the real colour moved 0.00001 inward, so pad spread
    // paints nothing past a non-extended end.
    if (!g.extendStart) {
        QColor c = stops.front().second;
        c.setAlpha(0);
        double pos = stops.front().first;
        stops.front().first = std::min(1.0, pos + kEdge);
        stops.prepend({pos, c});
    }
    if (!g.extendEnd) {
        QColor c = stops.back().second;
        c.setAlpha(0);
        double pos = stops.back().first;
        stops.back().first = std::max(0.0, pos - kEdge);
        stops.append({pos, c});
    }
    std::unique_ptr<QGradient> qg;
    const auto& k = g.coords;
    // Linear coords are x0 y0 x1 y1. Radial ones are x0 y0 r0 x1 y1 r1; the end circle becomes
    // Qt's centre and radius, the start circle its focal point and focal radius.
    if (!g.radial && k.size() >= 4) {
        qg = std::make_unique<QLinearGradient>(QPointF(k[0], k[1]), QPointF(k[2], k[3]));
    } else if (g.radial && k.size() >= 6) {
        qg = std::make_unique<QRadialGradient>(QPointF(k[3], k[4]), std::max(0.0, k[5]),
                                               QPointF(k[0], k[1]), std::max(0.0, k[2]));
    } else {
        return;
    }
    qg->setStops(stops);
    qg->setSpread(QGradient::PadSpread);
    QBrush brush(*qg);
    // The brush maps gradient space to user space; the painter transform then maps to the layer.
    brush.setTransform(toQt(g.matrix));
    QPainterPath qp = pdfToQPainterPath(path, rule);
    paint(Element::fill, qp.controlPointRect(), [&](QPainter& p) {
        p.setOpacity(clamp01(alpha));
        p.fillPath(qp, brush);
        p.setOpacity(1);
    });
}

// Triangles are shaded in software into a scratch image in layer pixels, each pixel mixing its
// triangle's three vertex colours, then drawn through paint. triangles lists three vertex indices
// per triangle; the count drawn is capped.
void CanvasPdfDevice::fillMesh(const PdfMeshPtr& mesh, double alpha) {
    if (!mesh || mesh->triangles.size() < 3 || top().image->isNull()) return;
    const PdfMesh& m = *mesh;
    LayerState& layer = top();
    QTransform t = userToLayer(layer);
    // Device bounds of the mesh, within the layer.
    std::vector<QPointF> points;
    points.reserve(m.vertices.size());
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (const auto& v : m.vertices) {
        QPointF p = t.map(QPointF(v.x, v.y));
        points.push_back(p);
        // Non-finite vertices stay in points so indices still match, but do not widen the bounds.
        if (!std::isfinite(p.x()) || !std::isfinite(p.y())) continue;
        minX = std::min(minX, p.x());
        minY = std::min(minY, p.y());
        maxX = std::max(maxX, p.x());
        maxY = std::max(maxY, p.y());
    }
    if (!(maxX >= minX) || !(maxY >= minY)) return;
    QRectF bounds(QPointF(minX, minY), QPointF(maxX, maxY));
    QRect rect =
        bounds.toAlignedRect().adjusted(-1, -1, 1, 1) & QRect(QPoint(0, 0), layer.image->size());
    if (rect.isEmpty()) return;
    QImage scratch(rect.size(), QImage::Format_ARGB32_Premultiplied);
    scratch.fill(Qt::transparent);
    size_t triangles = std::min(m.triangles.size() / 3, graphics_limits::kMaxCanvasMeshTriangles);
    for (size_t i = 0; i < triangles; ++i) {
        uint32_t ia = m.triangles[3 * i], ib = m.triangles[3 * i + 1], ic = m.triangles[3 * i + 2];
        if (ia >= points.size() || ib >= points.size() || ic >= points.size()) continue;
        QPointF a = points[ia] - rect.topLeft(), b = points[ib] - rect.topLeft(),
                c = points[ic] - rect.topLeft();
        // Twice the signed area; dividing the weights by it makes them independent of the winding
        // order, and degenerate triangles are skipped.
        double area = (b.x() - a.x()) * (c.y() - a.y()) - (c.x() - a.x()) * (b.y() - a.y());
        if (!std::isfinite(area) || std::fabs(area) < 1e-12) continue;
        PdfColor ca = m.vertices[ia].color.clamped(), cb = m.vertices[ib].color.clamped(),
                 cc = m.vertices[ic].color.clamped();
        int x0 = std::max(0, int(std::floor(std::min({a.x(), b.x(), c.x()}))));
        int x1 = std::min(scratch.width() - 1, int(std::ceil(std::max({a.x(), b.x(), c.x()}))));
        int y0 = std::max(0, int(std::floor(std::min({a.y(), b.y(), c.y()}))));
        int y1 = std::min(scratch.height() - 1, int(std::ceil(std::max({a.y(), b.y(), c.y()}))));
        for (int y = y0; y <= y1; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(scratch.scanLine(y));
            // Each pixel is sampled at its centre.
            double py = y + 0.5;
            for (int x = x0; x <= x1; ++x) {
                double px = x + 0.5;
                // Barycentric weights; pixels on a shared edge are drawn by both triangles,
                // which leaves no seam.
                double wa = ((b.x() - px) * (c.y() - py) - (c.x() - px) * (b.y() - py)) / area;
                double wb = ((c.x() - px) * (a.y() - py) - (a.x() - px) * (c.y() - py)) / area;
                double wc = 1 - wa - wb;
                constexpr double eps = -1e-9;
                if (wa < eps || wb < eps || wc < eps) continue;
                auto mix = [&](double u, double v, double w) {
                    return std::clamp(int(std::lround((wa * u + wb * v + wc * w) * 255)), 0, 255);
                };
                row[x] = qRgba(mix(ca.r(), cb.r(), cc.r()), mix(ca.g(), cb.g(), cc.g()),
                               mix(ca.b(), cb.b(), cc.b()), 255);
            }
        }
    }
    // The scratch rectangle in user space, which bounds the element for paint.
    QRectF userBounds = t.inverted().mapRect(QRectF(rect));
    QPointF devicePosition = QPointF(rect.topLeft() + layer.origin);
    paint(Element::fill, userBounds, [&](QPainter& p) {
        QTransform saved = p.transform();
        // From device pixels into whichever layer the painter draws on.
        p.setTransform(base_.inverted() * saved);
        p.setOpacity(clamp01(alpha));
        p.drawImage(devicePosition, scratch);
        p.setOpacity(1);
        p.setTransform(saved);
    });
}

// Draws only images already decoded into images_ under pdfImageKey; a missing or null entry draws
// nothing.
void CanvasPdfDevice::drawImage(const PdfImageRequestPtr& request) {
    if (!request || !images_) return;
    auto it = images_->find(pdfImageKey(*request));
    if (it == images_->end() || it->second.isNull()) return;
    const QImage* image = &it->second;
    QImage colored;
    if (request->isMask) {
        // The image's coverage painted in the fill colour.
        colored = QImage(image->size(), QImage::Format_ARGB32_Premultiplied);
        colored.fill(toQColor(request->fillColor, 1));
        QPainter p(&colored);
        // DestinationIn keeps the fill colour only where the mask image has coverage.
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.drawImage(0, 0, *image);
        p.end();
        image = &colored;
    }
    const PdfMatrix& m = request->transform;
    // A non-finite or singular matrix draws nothing.
    if (!m.isFinite() || std::fabs(m.determinant()) < 1e-12) return;
    // The unit square, first row at the top.
    QTransform unit =
        QTransform(1.0 / image->width(), 0, 0, -1.0 / image->height(), 0, 1) * toQt(m);
    QRectF userBounds = unit.mapRect(QRectF(0, 0, image->width(), image->height()));
    paint(Element::image, userBounds, [&](QPainter& p) {
        QTransform saved = p.transform();
        QTransform full = unit * saved;
        // An upright image covers whole device pixels, as other renderers draw it: its edges
        // are moved outward to the pixel grid instead of being blended with the page.
        bool upright = (std::fabs(full.m12()) < 1e-9 && std::fabs(full.m21()) < 1e-9) ||
                       (std::fabs(full.m11()) < 1e-9 && std::fabs(full.m22()) < 1e-9);
        if (upright) {
            QRectF area = full.mapRect(QRectF(0, 0, image->width(), image->height()));
            QRectF grid(QPointF(std::floor(area.left()), std::floor(area.top())),
                        QPointF(std::ceil(area.right()), std::ceil(area.bottom())));
            // The image is stretched so its device rectangle fills the enclosing pixel grid: x
            // from 10.3 to 20.6 becomes 10 to 21, a scale of 11 / 10.3.
            if (area.width() > 0 && area.height() > 0 && grid.width() < 1e7 && grid.height() < 1e7)
                full = full * QTransform::fromTranslate(-area.left(), -area.top()) *
                       QTransform::fromScale(grid.width() / area.width(),
                                             grid.height() / area.height()) *
                       QTransform::fromTranslate(grid.left(), grid.top());
        }
        p.setTransform(full);
        p.setOpacity(clamp01(request->alpha));
        p.drawImage(QPointF(0, 0), *image);
        p.setOpacity(1);
        p.setTransform(saved);
    });
}

// Builds the glyph shapes into one path and then fills, shades and strokes it. Small plain fills
// are blitted from cached bitmaps instead; glyphs come from the run's outlines or, without them,
// from a substitute face placed on the PDF's positions.
void CanvasPdfDevice::drawText(const PdfTextRunPtr& runPtr) {
    if (!runPtr || runPtr->invisible) return;
    const PdfTextRun& run = *runPtr;
    const PdfMatrix& m = run.matrix;
    QPainterPath glyphs;
    glyphs.setFillRule(Qt::WindingFill);
    // Glyphs are placed as glyph caches place their bitmaps: the origin floored to a whole
    // device pixel, horizontally to a quarter pixel for small sizes. Stems and baselines come out
    // as crisp as in other readers' pages. Huge glyphs, which no cache keeps, stay where they are.
    PdfMatrix toDevice = m.concat(userToDevice_);
    double emPixels = toDevice.scaleFactor();
    std::optional<PdfMatrix> fromDevice = userToDevice_.inverted();
    bool snap = fromDevice && emPixels > 0 && emPixels < kSnapGlyphsBelowPixels;
    double xSteps = emPixels < kQuarterPixelGlyphsBelowPixels ? 4 : 1;
    // Snaps in device space and maps back to user space. Worked at 12 pixels per em: device
    // (103.37, 57.9) becomes (103.25, 57).
    auto place = [&](PdfPoint o) {
        if (!snap) return o;
        PdfPoint d = userToDevice_.apply(o.x, o.y);
        return fromDevice->apply(std::floor(d.x * xSteps) / xSteps, std::floor(d.y));
    };
    // Small text filled in plain colour: each glyph is filled once per size, rotation, phase
    // and colour, and its image blitted at every later use.
    const bool blit = run.filled && !run.gradient && !run.strokeColor && snap &&
                      emPixels < kBitmapGlyphsBelowPixels &&
                      compositionFor(Element::fill) == QPainter::CompositionMode_SourceOver;
    QPainter* painter = blit ? top().painter.get() : nullptr;
    if (blit && !painter) return;
    // The painter's transform, user space to layer pixels, places each glyph bitmap.
    const QTransform world = painter ? painter->worldTransform() : QTransform();
    const QColor color = toQColor(run.color, run.alpha);
    // Blits one glyph whose units `toUser` maps into user space; false when it must be filled
    // as an outline (an origin off the quarter-pixel grid, or too large an image).
    auto blitGlyph = [&](const QTransform& toUser, auto&& bitmapFor) {
        const QTransform placed = toUser * world;
        // Origins sit on quarter pixels across and whole pixels down (a layer moves them by
        // whole pixels).
        const double quarters = placed.dx() * 4;
        const double qx = std::round(quarters), y = std::round(placed.dy());
        if (!(std::fabs(quarters - qx) < 1e-3 && std::fabs(placed.dy() - y) < 1e-3 &&
              std::fabs(qx) < 1e9 && std::fabs(y) < 1e9))
            return false;
        const int64_t q = int64_t(qx);
        const int64_t whole = q >= 0 ? q / 4 : -((-q + 3) / 4);
        // Only the linear part keys the bitmap: size, rotation and skew.
        const QTransform linear(placed.m11(), placed.m12(), placed.m21(), placed.m22(), 0, 0);
        const PdfGlyphBitmap* bitmap = bitmapFor(linear, int(q - whole * 4));
        // A null bitmap makes the caller fill the outline; a bitmap with a null image draws
        // nothing yet counts as done.
        if (!bitmap) return false;
        if (!bitmap->image.isNull()) {
            // The bitmap is placed in layer pixels with an identity transform, which is then put
            // back.
            painter->setWorldTransform(QTransform());
            painter->drawImage(QPoint(int(whole) + bitmap->offset.x(), int(y) + bitmap->offset.y()),
                               bitmap->image);
            painter->setWorldTransform(world);
        }
        return true;
    };
    if (blit && run.glyphs) {
        for (const auto& g : *run.glyphs) {
            if (!g.outline || g.outline->isEmpty()) continue;
            // The glyph origin from its position through the text matrix, snapped as above.
            PdfPoint o = place(m.apply(g.x, g.y));
            const QTransform t(m.a(), m.b(), m.c(), m.d(), o.x, o.y);
            if (!blitGlyph(t, [&](const QTransform& linear, int phase) {
                    return pdfGlyphBitmap(*g.outline, linear, phase, color.rgba());
                }))
                painter->fillPath(t.map(pdfGlyphOutlinePath(*g.outline)), color);
        }
        return;
    }
    if (run.glyphs) {
        for (const auto& g : *run.glyphs) {
            if (!g.outline || g.outline->isEmpty()) continue;
            PdfPoint o = place(m.apply(g.x, g.y));
            QTransform t(m.a(), m.b(), m.c(), m.d(), o.x, o.y);
            // The cached outline's elements appended and moved in place: the same elements as
            // adding a mapped copy, without building that copy for every glyph.
            const QPainterPath& outline = pdfGlyphOutlinePath(*g.outline);
            if (outline.isEmpty()) continue;
            // addPath drops a trailing move of the path it extends.
            int from = glyphs.elementCount();
            if (from > 0 && glyphs.elementAt(from - 1).isMoveTo()) --from;
            glyphs.addPath(outline);
            // The appended elements are moved by the glyph's transform in place.
            for (int i = from, n = glyphs.elementCount(); i < n; ++i) {
                const QPainterPath::Element e = glyphs.elementAt(i);
                qreal x, y;
                t.map(e.x, e.y, &x, &y);
                glyphs.setElementPositionAt(i, x, y);
            }
        }
    } else {
        // Not embedded: a bundled face placed on the positions the PDF gives.
        QRawFont face = pdfSubstituteFace(run.fontName, run.serif);
        if (!face.isValid() || run.text.empty()) return;
        QString text = QString::fromUtf16(run.text.data(), qsizetype(run.text.size()));
        QList<quint32> indexes = face.glyphIndexesForString(text);
        QList<QPointF> advances = face.advancesForGlyphIndexes(indexes);
        // Characters the substitute lacks (CJK text of a font that is not embedded) come from
        // the fallback face.
        std::vector<bool> fromFallback(size_t(indexes.size()), false);
        QRawFont fallback;
        // Walks UTF-16 units in step with glyph indexes, one glyph per character and two units per
        // surrogate pair. A missing glyph (index 0) that is not a space is looked up in the
        // fallback face.
        for (qsizetype i = 0, unit = 0; i < indexes.size() && unit < text.size(); ++i) {
            const qsizetype length = text[unit].isHighSurrogate() && unit + 1 < text.size() ? 2 : 1;
            if (indexes[i] == 0 && !text[unit].isSpace()) {
                if (!fallback.isValid()) fallback = pdfFallbackFace();
                if (fallback.isValid()) {
                    QList<quint32> one = fallback.glyphIndexesForString(text.mid(unit, length));
                    if (!one.isEmpty() && one[0] != 0) {
                        indexes[i] = one[0];
                        advances[i] = fallback.advancesForGlyphIndexes(one).value(0);
                        fromFallback[size_t(i)] = true;
                    }
                }
            }
            unit += length;
        }
        const auto* offsets = run.charOffsets ? &*run.charOffsets : nullptr;
        double natural = 0;
        for (const auto& a : advances) natural += a.x() / 1000.0;
        // Worked: a PDF advance of 4.5 over a natural width of 5 gives a spread of 0.9.
        double spread = natural > 0 && run.advance > 0 ? run.advance / natural : 1;
        double x = 0;
        QString faceIdentity, fallbackIdentity;
        // Glyph i belongs to UTF-16 unit position `unit`.
        qsizetype unit = 0;
        for (qsizetype i = 0; i < indexes.size(); ++i) {
            double advance = advances[i].x() / 1000.0;
            // Without offsets, positions are squeezed by the spread when the substitute is wider
            // and never stretched.
            double at = x * std::min(spread, 1.0);
            double scale = 1;
            // With offsets per UTF-16 unit, the PDF width is the gap to the next offset less
            // character spacing, and word spacing for a space. Worked: offsets 0 and 0.6, advance
            // 0.5 shifts the glyph 0.05 right; advance 0.7 scales it to about 0.857.
            if (offsets && size_t(unit) + 1 < offsets->size()) {
                at = (*offsets)[size_t(unit)];
                double pdfWidth = (*offsets)[size_t(unit) + 1] - at - run.charSpacing;
                if (text[unit] == u' ') pdfWidth -= run.wordSpacing;
                // A wider substitute is compressed, a narrower one centred; never stretched.
                if (pdfWidth > 0 && advance > 0 && std::fabs(advance - pdfWidth) > 0.02) {
                    if (advance > pdfWidth)
                        scale = pdfWidth / advance;
                    else
                        at += (pdfWidth - advance) / 2;
                }
            } else if (spread < 1) {
                scale = spread;
            }
            const QRawFont& from = fromFallback[size_t(i)] ? fallback : face;
            PdfPoint o = m.apply(at, 0), snapped = place(o);
            // Glyph units are 1/1000 em with y pointing down, so the y scale is negative; the
            // glyph is squeezed, moved to at, taken through the text matrix and shifted by the
            // snap.
            QTransform em = QTransform::fromScale(scale / 1000.0, -1 / 1000.0) *
                            QTransform::fromTranslate(at, 0) * toQt(m) *
                            QTransform::fromTranslate(snapped.x - o.x, snapped.y - o.y);
            if (blit) {
                if (faceIdentity.isEmpty()) faceIdentity = pdfFaceIdentity(face);
                if (fallbackIdentity.isEmpty() && fallback.isValid())
                    fallbackIdentity = pdfFaceIdentity(fallback);
                const QString& identity = &from == &face ? faceIdentity : fallbackIdentity;
                if (!blitGlyph(em, [&](const QTransform& linear, int phase) {
                        return pdfFaceGlyphBitmap(from, identity, indexes[i], linear, phase,
                                                  color.rgba());
                    }))
                    glyphs.addPath(em.map(from.pathForGlyph(indexes[i])));
            } else {
                glyphs.addPath(em.map(from.pathForGlyph(indexes[i])));
            }
            x += advance;
            unit += text[unit].isHighSurrogate() && unit + 1 < text.size() ? 2 : 1;
            if (unit >= text.size()) break;
        }
    }
    // Nothing to draw when no glyph added an outline.
    if (glyphs.isEmpty()) return;
    QRectF bounds = glyphs.controlPointRect();
    if (run.filled) {
        // The gradient fills the glyphs' bounding rectangle through a clip made of the glyph path.
        if (run.gradient) {
            // The shading paints through the glyph shapes.
            PdfPath placeholder = PdfPath::fromRect(
                PdfRect(bounds.left(), bounds.top(), bounds.right(), bounds.bottom()));
            save();
            ClipState clip;
            clip.path = glyphs;
            clips_.push_back(std::move(clip));
            applyState(top());
            fillPathGradient(placeholder, PdfFillRule::nonzero, run.gradient, run.alpha);
            restore();
            // save() recorded the count before the clip: restore dropped it.
        } else {
            paint(Element::fill, bounds,
                  [&](QPainter& p) { p.fillPath(glyphs, toQColor(run.color, run.alpha)); });
        }
    }
    // The stroke uses the same one-pixel hairline rule as strokePath.
    if (run.strokeColor) {
        QPen pen(toQColor(*run.strokeColor, run.strokeAlpha));
        double width = std::fabs(run.strokeWidth);
        if (width * deviceScale_ < 1) {
            pen.setCosmetic(true);
            pen.setWidthF(1.0);
        } else {
            pen.setWidthF(width);
        }
        paint(Element::stroke, bounds.adjusted(-width, -width, width, width),
              [&](QPainter& p) { p.strokePath(glyphs, pen); });
    }
}

// Applies to elements painted afterwards and to the layer of the next group begun.
void CanvasPdfDevice::setBlendMode(PdfBlendMode mode) {
    blend_ = mode;
}

// The int parameter is unused.
void CanvasPdfDevice::setOverprint(bool fillOverprint, int, bool strokeOverprint) {
    fillOverprint_ = fillOverprint;
    strokeOverprint_ = strokeOverprint;
}

// A non-isolated group with no backdrop and no bounds.
void CanvasPdfDevice::beginGroup(bool knockout, double alpha) {
    beginTransparencyGroup(std::nullopt, std::nullopt, false, knockout, alpha);
}

// A group inside a knockout group inherits that group's backdrop; an isolated group has none. With
// a backdrop and bounds a replace layer filled with the backdrop goes under the group's layer, and
// endGroup pops both. clipsBefore is taken before the bounds clip, so endGroup drops that clip.
void CanvasPdfDevice::beginTransparencyGroup(const std::optional<PdfColor>& backdropIn,
                                             const std::optional<PdfRect>& boundsIn, bool isolated,
                                             bool knockout, double alpha) {
    std::optional<PdfRect> bounds;
    if (boundsIn && boundsIn->isFinite()) bounds = boundsIn->normalized();
    std::optional<PdfColor> backdrop = backdropIn;
    if (knockoutInnermost() && scopes_.back().backdrop) backdrop = scopes_.back().backdrop;
    if (isolated) backdrop.reset();
    _Scope scope;
    scope.knockout = knockout;
    scope.backdrop = backdrop;
    scope.clipsBefore = clips_.size();
    // An empty rectangle still pushes a layer, without image, so endGroup pops the count recorded
    // in the scope.
    auto makeLayer = [&](double layerAlpha, PdfBlendMode mode, bool replace) {
        auto layer = std::make_unique<LayerState>();
        QRect rect = layerRectFor(bounds);
        if (!rect.isEmpty()) {
            layer->origin = rect.topLeft();
            layer->owned = newLayerImage(rect.size());
        }
        layer->alpha = layerAlpha;
        layer->blend = mode;
        layer->replace = replace;
        pushLayer(std::move(layer));
    };
    if (backdrop && bounds) {
        clipPath(PdfPath::fromRect(*bounds), PdfFillRule::nonzero);
        makeLayer(1, PdfBlendMode::normal, true);
        if (top().painter)
            top().painter->fillPath(pdfToQPainterPath(PdfPath::fromRect(*bounds)),
                                    toQColor(*backdrop, 1));
        // The group's layer composes with the group alpha and the blend mode current when the
        // group begins.
        makeLayer(alpha, blend_, false);
        scope.layers = 2;
    } else {
        makeLayer(alpha, blend_, false);
        scope.layers = 1;
    }
    scopes_.push_back(scope);
}

// Soft-mask scopes are closed only by finishSoftMaskComposite. Clips opened in the group are
// dropped before its layers compose; the loop never pops the base layer.
void CanvasPdfDevice::endGroup() {
    if (scopes_.empty() || scopes_.back().softMask) return;
    _Scope scope = scopes_.back();
    scopes_.pop_back();
    if (clips_.size() > scope.clipsBefore) clips_.resize(scope.clipsBefore);
    for (int i = 0; i < scope.layers && layers_.size() > 1; ++i) {
        auto layer = popLayer();
        applyState(top());
        compose(*layer, top());
    }
}

// The masked content goes into a layer over the parent's whole visible area. The current blend is
// kept in the scope and restored when the content composes; inside, content draws with the normal
// blend.
void CanvasPdfDevice::beginSoftMasked() {
    _Scope scope;
    scope.softMask = true;
    scope.savedBlend = blend_;
    scope.clipsBefore = clips_.size();
    auto layer = std::make_unique<LayerState>();
    QRect rect = int(layers_.size()) >= graphics_limits::kMaxCanvasLayers
                     ? QRect()
                     : layerRectFor(std::nullopt);
    if (!rect.isEmpty()) {
        layer->origin = rect.topLeft();
        layer->owned = newLayerImage(rect.size());
    }
    layer->blend = blend_;
    pushLayer(std::move(layer));
    scope.layers = 1;
    scopes_.push_back(scope);
    blend_ = PdfBlendMode::normal;
}

// The mask layer shares the content layer's origin and size, so finishSoftMaskComposite reads both
// at the same pixel positions.
void CanvasPdfDevice::beginSoftMaskComposite(const PdfRect& bounds, bool luminosity,
                                             double backdrop, double transferOffset,
                                             double transferScale) {
    // Groups the content left open close first; a mask without masked content masks nothing.
    while (!scopes_.empty() && !scopes_.back().softMask) endGroup();
    // With no open content scope an empty content layer is begun, which the mask then masks.
    if (scopes_.empty()) beginSoftMasked();
    blend_ = PdfBlendMode::normal;
    LayerState& content = top();
    auto mask = std::make_unique<LayerState>();
    if (!content.image->isNull()) {
        mask->origin = content.origin;
        mask->owned = newLayerImage(content.image->size());
    }
    pushLayer(std::move(mask));
    if (luminosity && top().painter && bounds.isFinite()) {
        // Where the mask group paints nothing, the backdrop decides.
        double v = clamp01(backdrop);
        top().painter->fillPath(pdfToQPainterPath(PdfPath::fromRect(bounds.normalized())),
                                QColor::fromRgbF(float(v), float(v), float(v), 1));
    }
    _Scope scope;
    scope.clipsBefore = clips_.size();
    scope.softMask = true;
    // No layer count, so endGroup never pops the mask layer.
    scope.layers = 0;
    scope.maskLayer = true;
    scope.luminosity = luminosity;
    scope.transferOffset = transferOffset;
    scope.transferScale = transferScale;
    scopes_.push_back(scope);
}

// Pops the mask scope and layer, then the content scope and layer, multiplies each content pixel
// by the mask value through the transfer table, and composes the content with the blend saved by
// beginSoftMasked.
void CanvasPdfDevice::finishSoftMaskComposite() {
    // Close what the mask content left open, down to the mask layer's scope.
    while (!scopes_.empty() && !scopes_.back().softMask) endGroup();
    if (scopes_.size() < 2 || !scopes_.back().maskLayer) return;
    _Scope params = scopes_.back();
    scopes_.pop_back();  // the mask layer's scope
    if (clips_.size() > scopes_.back().clipsBefore) clips_.resize(scopes_.back().clipsBefore);
    auto mask = popLayer();
    _Scope contentScope = scopes_.back();
    scopes_.pop_back();
    auto content = popLayer();
    blend_ = contentScope.savedBlend;
    applyState(top());
    if (!content->image->isNull() && !mask->image->isNull()) {
        // Worked: offset 0.2 and scale 0.5 map mask value 255 to 0.7, that is 179.
        bool custom = params.transferScale != 1 || params.transferOffset != 0;
        int table[256];
        for (int v = 0; v < 256; ++v) {
            double x = v / 255.0;
            if (custom) x = params.transferOffset + params.transferScale * x;
            table[v] = std::clamp(int(std::lround(clamp01(x) * 255)), 0, 255);
        }
        for (int y = 0; y < content->image->height(); ++y) {
            auto* c = reinterpret_cast<uint32_t*>(content->image->scanLine(y));
            const auto* k = reinterpret_cast<const uint32_t*>(mask->image->constScanLine(y));
            for (int x = 0; x < content->image->width(); ++x) {
                uint32_t mk = k[x];
                int v;
                if (params.luminosity) {
                    // Luminosity with the interpreter's weights, over a transparent (black)
                    // backdrop outside the mask's bounds.
                    double l = 0.3 * qRed(mk) + 0.59 * qGreen(mk) + 0.11 * qBlue(mk);
                    // A transparent mask pixel gives 0, or the table's value for 0 under a custom
                    // transfer.
                    v = qAlpha(mk) == 0 ? (custom ? table[0] : 0)
                                        : table[std::clamp(int(std::lround(l)), 0, 255)];
                } else {
                    v = table[qAlpha(mk)];
                }
                // A value of 255 leaves the pixel as it is.
                if (v == 255) continue;
                uint32_t px = c[x];
                // All four channels are scaled alike, keeping premultiplied form, with rounding:
                // channel 200 at value 128 becomes 100.
                auto mul = [v](int ch) { return (ch * v + 127) / 255; };
                c[x] = qRgba(mul(qRed(px)), mul(qGreen(px)), mul(qBlue(px)), mul(qAlpha(px)));
            }
        }
    }
    compose(*content, top());
}

// drawMask draws the mask content into the mask layer. If it throws, the composite is still
// finished so the scope and layer stacks stay matched, and the exception continues.
void CanvasPdfDevice::endSoftMasked(const PdfRect& bounds, const PdfDrawMaskFn& drawMask,
                                    bool luminosity, double backdrop, double transferOffset,
                                    double transferScale) {
    beginSoftMaskComposite(bounds, luminosity, backdrop, transferOffset, transferScale);
    if (drawMask) {
        try {
            drawMask();
        } catch (...) {
            finishSoftMaskComposite();
            throw;
        }
    }
    finishSoftMaskComposite();
}

// dx and dy hold one offset per cell. The cell is rasterised once and stamped when possible;
// otherwise its commands are replayed at each offset, directly for a zero offset.
void CanvasPdfDevice::drawTiledCell(const std::shared_ptr<const PdfDrawTiledCellCommand>& command) {
    if (!command) return;
    if (drawTiledCellFromRaster(*command)) return;
    for (size_t i = 0; i < command->dx.size(); ++i) {
        double dx = command->dx[i], dy = command->dy[i];
        if (dx == 0 && dy == 0) {
            replayCommands(*command->commands, *this);
        } else {
            TranslatingPdfDevice moved(*this, dx, dy);
            replayCommands(*command->commands, moved);
        }
    }
}

// Needs at least 16 cells, a painter, the normal blend, no knockout and no overprint. The first
// command after leading saves must be a clip, whose control bounds become the tile; the tile may
// be at most 2048 pixels a side.
bool CanvasPdfDevice::drawTiledCellFromRaster(const PdfDrawTiledCellCommand& command) {
    // Few cells replay faster than they rasterise; blending and knockout need every cell drawn
    // into what lies beneath.
    constexpr size_t kMinRasterCells = 16;
    constexpr int kMaxCellSide = 2048;
    LayerState& layer = top();
    if (command.dx.size() < kMinRasterCells || !layer.painter || blend_ != PdfBlendMode::normal ||
        knockoutInnermost() || fillOverprint_ || strokeOverprint_)
        return false;
    // The cell clips itself to its box before it draws: that clip bounds the tile.
    std::optional<PdfRect> box;
    for (const auto& c : *command.commands) {
        if (!c || c->kind() == PdfRenderCommandKind::save) continue;
        if (auto clip = c->as<PdfClipPathCommand>()) box = clip->path.controlBounds();
        break;
    }
    if (!box || box->isEmpty() || !box->isFinite()) return false;
    QRectF device = base_.mapRect(
        QRectF(QPointF(box->left(), box->bottom()), QPointF(box->right(), box->top())));
    QRect tileRect = device.toAlignedRect();
    if (tileRect.isEmpty() || tileRect.width() > kMaxCellSide || tileRect.height() > kMaxCellSide)
        return false;
    QImage tile(tileRect.size(), QImage::Format_ARGB32_Premultiplied);
    if (tile.isNull()) return false;
    tile.fill(Qt::transparent);
    {
        // A separate device draws the cell with the page matrix shifted so the tile's top-left is
        // pixel (0, 0).
        CanvasPdfDevice cell(tile, userToDevice_.translated(-tileRect.left(), -tileRect.top()),
                             images_);
        replayCommands(*command.commands, cell);
        cell.finish();
    }
    QPainter& p = *layer.painter;
    p.setTransform(QTransform());
    // Offsets are mapped as differences, which removes the translation in base_.
    QPointF zero = base_.map(QPointF(0, 0));
    for (size_t i = 0; i < command.dx.size(); ++i) {
        QPointF d = base_.map(QPointF(command.dx[i], command.dy[i])) - zero;
        if (!std::isfinite(d.x()) || !std::isfinite(d.y()) || std::fabs(d.x()) > 1e7 ||
            std::fabs(d.y()) > 1e7)
            continue;
        // Whole-pixel steps, so that neighbouring cells meet without resampling.
        QPoint at = tileRect.topLeft() + QPoint(int(std::lround(d.x())), int(std::lround(d.y()))) -
                    layer.origin;
        p.drawImage(at, tile);
    }
    // Puts back the user-to-layer transform that the stamping replaced.
    p.setTransform(userToLayer(layer));
    return true;
}

}  // namespace chalkor
