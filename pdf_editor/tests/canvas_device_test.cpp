/*
 * Tests the Qt-backed PDF drawing device, and the page, image and glyph code around it, by drawing
 * into small images and reading the pixels back. Most tests use Canvas, a white 100 x 100 point
 * page at one pixel per point, together with draw, which wraps a CanvasPdfDevice over that image,
 * runs a body of device calls and then calls finish, so pixels are read only after finish.
 * Table-driven cases compare colours within a tolerance through near, or compare whole images
 * rendered two ways: recorded and replayed, plain and compact encodings, tiled and replayed per
 * offset, kept and fresh target images. The image tests build small PDF files in memory and, where
 * pdftoppm is installed, compare against its output.
 */
#include "pdf_editor/canvas/canvas_device.h"

#include <QFontDatabase>

#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "pdf_cos/document.h"
#include "pdf_document/document.h"
#include "pdf_editor/canvas/canvas_fonts.h"
#include "pdf_editor/canvas/canvas_images.h"
#include "pdf_editor/canvas/page_recording.h"
#include "pdf_editor/canvas/page_renderer.h"
#include "pdf_graphics/command_codec.h"
#include "pdf_graphics/image/decoded_pixels.h"
#include "pdf_graphics/recording_device.h"
#include "pdf_graphics/replay.h"
#include "pdf_graphics/translating_device.h"

namespace chalkor {
namespace {

// A 100 x 100 page at one pixel per point, white.
struct Canvas {
    // The constructor fills the image white, because a newly made QImage holds undefined pixels.
    QImage image{100, 100, QImage::Format_ARGB32_Premultiplied};
    // The media box runs 0 to 100 each way, with rotation 0 and a final factor of 1;
    // PageTransformTable shows that a factor of 2 doubles the pixel size.
    PdfPageFrame geometry{PdfRect(0, 0, 100, 100), 0, 1};
    Canvas() { image.fill(Qt::white); }
    // Pixel at page point (x, y), y up.
    QColor at(double x, double y) const {
        // This uses the same page-to-device matrix as the device, so y flips: page (20, 20) maps
        // to pixel (20, 80), and fractions are truncated to a whole pixel.
        PdfPoint p = pdfPageToDeviceMatrix(geometry, 1).apply(x, y);
        return image.pixelColor(int(p.x), int(p.y));
    }
};

PdfPath rect(double l, double b, double r, double t) {
    return PdfPath::fromRect({l, b, r, t});
}

::testing::AssertionResult near(const QColor& c, int r, int g, int b, int tolerance = 2) {
    // Only red, green and blue are compared, so alpha never decides a check.
    if (std::abs(c.red() - r) <= tolerance && std::abs(c.green() - g) <= tolerance &&
        std::abs(c.blue() - b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << c.red() << "," << c.green() << "," << c.blue()
                                         << " want " << r << "," << g << "," << b;
}

void draw(Canvas& canvas, const std::function<void(PdfDevice&)>& body) {
    // Scale 1 keeps Canvas's one pixel per point, so page points and pixel indices line up.
    CanvasPdfDevice device(canvas.image, pdfPageToDeviceMatrix(canvas.geometry, 1));
    body(device);
    // Every test reads pixels only after this call has run.
    device.finish();
}

TEST(CanvasDeviceTest, FillsAndClips) {
    Canvas c;
    draw(c, [](PdfDevice& d) {
        d.save();
        // Clip to the left half, then fill a red square across both halves; the restore lifts the
        // clip again before the blue fill.
        d.clipPath(rect(0, 0, 50, 100), PdfFillRule::nonzero);
        d.fillPath(rect(10, 10, 90, 90), PdfColor(1, 0, 0), PdfFillRule::nonzero, 1);
        d.restore();
        // Blue at half alpha over white mixes to about 127, 127, 255.
        d.fillPath(rect(60, 60, 70, 70), PdfColor(0, 0, 1), PdfFillRule::nonzero, 0.5);
    });
    EXPECT_TRUE(near(c.at(20, 20), 255, 0, 0));
    // x 65 lies right of the clip edge at 50 but inside the red square, so white here shows that
    // the clip held.
    EXPECT_TRUE(near(c.at(70 - 5, 20), 255, 255, 255)) << "clipped away";
    EXPECT_TRUE(near(c.at(65, 65), 127, 127, 255));
    EXPECT_TRUE(near(c.at(5, 5), 255, 255, 255));
}

TEST(CanvasDeviceTest, DashPatternPieces) {
    struct Case {
        const char* name;
        std::vector<double> dashes;
        double phase;
        std::vector<std::pair<double, double>> pieces;
    };
    // Trace of [3] phase 4: the pattern is 3 on and 3 off with period 6, and phase 4 starts 1 into
    // the off part. The line is therefore off to 2, on 2..5, off 5..8, and on from 8 until the
    // line ends at 10. [4 2] phase 5 starts 1 into its 2-unit gap, which gives on 1..5 and 7..10.
    const Case cases[] = {
        {"[3] phase 4", {3}, 4, {{2, 5}, {8, 10}}},
        {"[2 1] phase 0", {2, 1}, 0, {{0, 2}, {3, 5}, {6, 8}, {9, 10}}},
        {"[4 2] phase 5", {4, 2}, 5, {{1, 5}, {7, 10}}},
    };
    auto line = PdfPath::fromSegments({PdfMoveTo{0, 0}, PdfLineTo{10, 0}});
    for (const auto& k : cases) {
        auto dashed = pdfDashPath(line, k.dashes, k.phase, 0.01);
        ASSERT_TRUE(dashed) << k.name;
        std::vector<std::pair<double, double>> pieces;
        // Each dash is rebuilt as a start and end along x, since the line runs along y 0. A move
        // opens a piece, and every later element moves that piece's end.
        for (int i = 0; i < dashed->elementCount(); ++i) {
            auto e = dashed->elementAt(i);
            if (e.isMoveTo())
                pieces.push_back({e.x, e.x});
            else
                pieces.back().second = e.x;
        }
        ASSERT_EQ(pieces.size(), k.pieces.size()) << k.name;
        for (size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_NEAR(pieces[i].first, k.pieces[i].first, 1e-9) << k.name << " piece " << i;
            EXPECT_NEAR(pieces[i].second, k.pieces[i].second, 1e-9) << k.name << " piece " << i;
        }
    }
    // Zero-length dashes show as dots; a pattern without length leaves the path solid.
    auto dots = pdfDashPath(line, {0, 2}, 0, 0.01);
    ASSERT_TRUE(dots);
    // Dots at 0, 2, 4, 6 and 8, each a move and a line; the walk stops at the end.
    EXPECT_EQ(dots->elementCount(), 2 * 5);
    EXPECT_FALSE(pdfDashPath(line, {0, 0}, 0, 0.01));
}

// Darkness summed over the canvas, in pixels of full ink.
double inkArea(const QImage& image) {
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) sum += (255 - qGray(image.pixel(x, y))) / 255.0;
    return sum;
}

TEST(CanvasDeviceTest, ZeroLengthSubpathsAreDotsUnderRoundCaps) {
    using S = std::vector<PdfPathSegment>;
    const PdfMoveTo m{50, 50};
    const PdfLineTo l{50, 50};
    struct Case {
        const char* name;
        S segments;
        int cap;
        std::vector<double> dashes;
        bool dot;
    };
    const Case cases[] = {
        {"line to the same point", {m, l}, 1, {}, true},
        {"curve of no length", {m, PdfCubicTo{50, 50, 50, 50, 50, 50}}, 1, {}, true},
        {"closed single point", {m, PdfClosePath{}}, 1, {}, true},
        {"rectangle of no size", {m, l, l, l, PdfClosePath{}}, 1, {}, true},
        {"dashed", {m, l}, 1, {5, 5}, true},
        {"butt cap", {m, l}, 0, {}, false},
        {"square cap", {m, l}, 2, {}, false},
        {"a move alone", {m}, 1, {}, false},
    };
    // Under a round cap a dot is a disc whose diameter is the stroke width: pi * 20 * 20 / 4 gives
    // about 314 pixels, which is checked within 4 %.
    const double width = 20, area = std::numbers::pi * width * width / 4;
    for (const auto& k : cases) {
        Canvas c;
        draw(c, [&](PdfDevice& d) {
            d.strokePath(PdfPath::fromSegments(k.segments), PdfColor(0, 0, 0),
                         PdfStroke{.width = width, .cap = k.cap, .dashArray = k.dashes}, 1);
        });
        if (k.dot) {
            EXPECT_TRUE(near(c.at(50, 50), 0, 0, 0)) << k.name;
            // Points 8.5 from the centre lie inside the radius-10 disc, and points 12 away lie
            // outside it. (42, 42) is about 11.3 away along the diagonal, so it tells a round dot
            // from a square one of half-side 10.
            for (auto [x, y] : {std::pair{41.5, 50.0}, {58.5, 50}, {50, 41.5}, {50, 58.5}})
                EXPECT_TRUE(near(c.at(x, y), 0, 0, 0)) << k.name << " at " << x << "," << y;
            for (auto [x, y] : {std::pair{38.0, 50.0}, {62, 50}, {50, 38}, {50, 62}, {42, 42}})
                EXPECT_TRUE(near(c.at(x, y), 255, 255, 255)) << k.name << " at " << x << "," << y;
            EXPECT_NEAR(inkArea(c.image), area, area * 0.04) << k.name;
        } else {
            // Butt and square caps, and a lone move, are all expected to leave no ink at all.
            EXPECT_EQ(inkArea(c.image), 0) << k.name;
        }
    }
}

TEST(CanvasDeviceTest, DotsAndLinesOfOnePathAreOnePaint) {
    // A dot, then a subpath that a close leaves at the dot's place: a line from there on. At
    // half alpha the overlap is as light as the rest, as the stroke is painted once.
    Canvas c;
    draw(c, [](PdfDevice& d) {
        // The trailing move and line to the same point add a second dot at (50, 80), well away
        // from the line.
        auto path = PdfPath::fromSegments({PdfMoveTo{20, 50}, PdfClosePath{}, PdfLineTo{80, 50},
                                           PdfMoveTo{50, 80}, PdfLineTo{50, 80}});
        PdfStroke round;
        round.width = 10;
        round.cap = 1;
        d.strokePath(path, PdfColor(0, 0, 0), round, 0.5);
    });
    // Both dots, the middle of the line and its end all read as half grey, about 127 for black at
    // half alpha over white. Overlapping parts are not darker.
    for (auto [x, y] : {std::pair{20.0, 50.0}, {50, 50}, {80, 50}, {50, 80}})
        EXPECT_TRUE(near(c.at(x, y), 127, 127, 127)) << x << "," << y;
    // (50, 65) lies between the line at y 50 and the dot at y 80, outside both 5-point half
    // widths.
    EXPECT_TRUE(near(c.at(50, 65), 255, 255, 255));
}

TEST(CanvasDeviceTest, KnockoutGroupReplacesWithinTheGroup) {
    Canvas plain, knockout;
    for (bool ko : {false, true}) {
        Canvas& c = ko ? knockout : plain;
        draw(c, [ko](PdfDevice& d) {
            // Only the fourth argument, knockout, differs between the two canvases; the group
            // bounds cover the whole page.
            d.beginTransparencyGroup(std::nullopt, PdfRect(0, 0, 100, 100), true, ko, 1);
            d.fillPath(rect(10, 10, 60, 60), PdfColor(1, 0, 0), PdfFillRule::nonzero, 0.5);
            d.fillPath(rect(40, 40, 90, 90), PdfColor(0, 0, 1), PdfFillRule::nonzero, 0.5);
            d.endGroup();
        });
    }
    // Where both overlap: with knockout only the blue at half alpha over white.
    EXPECT_TRUE(near(knockout.at(50, 50), 127, 127, 255));
    // Without knockout, blue is composited over the red inside the group, so the overlap is not
    // plain blue over white.
    EXPECT_FALSE(near(plain.at(50, 50), 127, 127, 255));
    // Outside the overlap only red shows: red at half alpha over white gives 255, 127, 127.
    EXPECT_TRUE(near(knockout.at(20, 20), 255, 127, 127));
}

TEST(CanvasDeviceTest, SoftMasks) {
    struct Case {
        const char* name;
        bool luminosity;
        double backdrop;
        std::function<void(PdfDevice&)> mask;
        int expectedGreen;  // content is black; white shows where the mask is 0
    };
    const Case cases[] = {
        // A luminosity mask whose group paints nothing leaves the backdrop's luminance.
        {"luminosity, empty mask, backdrop 1", true, 1.0, [](PdfDevice&) {}, 0},
        {"luminosity, empty mask, backdrop 0", true, 0.0, [](PdfDevice&) {}, 255},
        {"luminosity, green mask", true, 0.0,
         [](PdfDevice& d) {
             // Green's luminance weight is 0.59, so 41 % of the white stays: 255 * 0.41 is about
             // 105.
             d.fillPath(rect(0, 0, 100, 100), PdfColor(0, 1, 0), PdfFillRule::nonzero, 1);
         },
         // 0.59 of the content shows.
         105},
        {"alpha, half", false, 0.0,
         [](PdfDevice& d) {
             // An alpha mask takes the group's alpha. At 0.5 half the black comes through, and 255
             // * 0.5 is about 128.
             d.fillPath(rect(0, 0, 100, 100), PdfColor(0, 0, 0), PdfFillRule::nonzero, 0.5);
         },
         128},
    };
    for (const auto& k : cases) {
        Canvas c;
        draw(c, [&](PdfDevice& d) {
            // The masked content is drawn between beginSoftMasked and endSoftMasked. The mask body
            // runs as the callback passed to endSoftMasked, after the content has been drawn.
            d.beginSoftMasked();
            d.fillPath(rect(0, 0, 100, 100), PdfColor(0, 0, 0), PdfFillRule::nonzero, 1);
            d.endSoftMasked(
                PdfRect(0, 0, 100, 100), [&] { k.mask(d); }, k.luminosity, k.backdrop, 0, 1);
        });
        // Reading only green is enough, because the content and the page are both grey.
        EXPECT_NEAR(c.at(50, 50).green(), k.expectedGreen, 2) << k.name;
    }
}

TEST(CanvasDeviceTest, NonSeparableBlendModes) {
    // Backdrop (0.2, 0.4, 0.6) under opaque red, with each mode's result by the PDF formulas.
    struct Case {
        PdfBlendMode mode;
        int r, g, b;
    };
    const Case cases[] = {
        // Values from a separate implementation of the formulas (SetLum, SetSat, ClipColor
        // with the 0.3/0.59/0.11 weights).
        {PdfBlendMode::hue, 164, 62, 62},   {PdfBlendMode::saturation, 0, 114, 228},
        {PdfBlendMode::color, 255, 23, 23}, {PdfBlendMode::luminosity, 35, 86, 137},
        {PdfBlendMode::multiply, 51, 0, 0}, {PdfBlendMode::screen, 255, 102, 153},
    };
    for (const auto& k : cases) {
        Canvas c;
        draw(c, [&](PdfDevice& d) {
            d.fillPath(rect(0, 0, 100, 100), PdfColor(0.2, 0.4, 0.6), PdfFillRule::nonzero, 1);
            d.setBlendMode(k.mode);
            // Traces for the separable modes: multiply is backdrop times source per channel, so
            // 0.2*1, 0.4*0 and 0.6*0 give 51, 0, 0. Screen is b + s - b*s, which gives 255, 102,
            // 153. For luminosity, the backdrop's luminance 0.362 drops to red's 0.3, shifting
            // every channel by -0.062 to 35, 86, 137.
            d.fillPath(rect(20, 20, 80, 80), PdfColor(1, 0, 0), PdfFillRule::nonzero, 1);
        });
        EXPECT_TRUE(near(c.at(50, 50), k.r, k.g, k.b, 3)) << pdfBlendModeName(k.mode);
    }
}

TEST(CanvasDeviceTest, MeshVerticesKeepTheirColours) {
    Canvas c;
    auto mesh = std::make_shared<PdfMesh>();
    mesh->vertices = {{0, 0, PdfColor(1, 0, 0)},
                      {100, 0, PdfColor(0, 1, 0)},
                      {0, 100, PdfColor(0, 0, 1)},
                      {100, 100, PdfColor(1, 1, 1)}};
    // The two triangles split the square along the diagonal from (100, 0) to (0, 100), so the
    // centre sits on the edge they share.
    mesh->triangles = {0, 1, 2, 1, 2, 3};
    draw(c, [&](PdfDevice& d) { d.fillMesh(mesh, 1); });
    // (1, 1) lies near the red corner, and a tolerance of 8 allows the small share of green and
    // blue there.
    EXPECT_TRUE(near(c.at(1, 1), 250, 3, 3, 8));
    EXPECT_TRUE(near(c.at(98.5, 1), 3, 250, 3, 8));
    // The centre lies on the shared edge, halfway between green and blue.
    EXPECT_TRUE(near(c.at(50, 50), 0, 128, 128, 8));
    // (75, 75) lies in the second triangle, with weights 0.25 green, 0.25 blue and 0.5 white. That
    // gives red 0.5 * 255, about 128, and green and blue 0.75 * 255, about 191.
    EXPECT_TRUE(near(c.at(75, 75), 128, 191, 191, 12));
}

TEST(PageRendererTest, PageTransformTable) {
    struct Case {
        int rotation;
        PdfPoint page, device;
    };
    // At rotation 90 the device image is 792 wide and 612 tall, so page (0, 792) lands at (792,
    // 0). At 270 the page origin lands at the far corner (792, 612).
    const Case cases[] = {
        {0, {0, 792}, {0, 0}},     {0, {612, 0}, {612, 792}}, {90, {0, 792}, {792, 0}},
        {90, {0, 0}, {0, 0}},      {180, {0, 0}, {612, 0}},   {270, {0, 0}, {792, 612}},
        {270, {612, 792}, {0, 0}},
    };
    for (const auto& k : cases) {
        PdfPageFrame g{PdfRect(0, 0, 612, 792), k.rotation, 1};
        PdfPoint p = pdfPageToDeviceMatrix(g, 1).apply(k.page);
        EXPECT_NEAR(p.x, k.device.x, 1e-9) << k.rotation;
        EXPECT_NEAR(p.y, k.device.y, 1e-9) << k.rotation;
    }
    PdfPageFrame turned{PdfRect(0, 0, 612, 792), 90, 1};
    EXPECT_EQ(pdfPageImageSize(turned, 1), QSize(792, 612));
    PdfPageFrame units{PdfRect(10, 20, 110, 70), 0, 2};
    // A 100 x 50 box at factor 2 gives 200 x 100 pixels; the box's offset of (10, 20) does not
    // change the size.
    EXPECT_EQ(pdfPageImageSize(units, 1), QSize(200, 100));
}

TEST(PageRendererTest, OversizedRequestIsAnErrorNotACrop) {
    PdfPageFrame wide{PdfRect(0, 0, 20000, 100), 0, 1};
    // 20000 points at scale 1 is refused with an error, while the 10000-pixel width at scale 0.5
    // is accepted.
    EXPECT_THROW(pdfPageImageSize(wide, 1), PdfRenderSizeError);
    EXPECT_EQ(pdfPageImageSize(wide, 0.5), QSize(10000, 50));
}

TEST(PageRendererTest, PageColourWithAlphaBlendsWithWhite) {
    PdfPageFrame g{PdfRect(0, 0, 10, 10), 0, 1};
    PdfPageRenderPlan plan;
    plan.pageColor = PdfColor(0, 0, 1);
    plan.pageAlpha = 0.5;
    QImage image = pdfRenderPageImage(g, {}, {}, 1, plan);
    // A blue page colour at half alpha, blended with white, gives 128, 128, 255 everywhere.
    EXPECT_TRUE(near(image.pixelColor(5, 5), 128, 128, 255));
}

// Rendering into a kept image gives the pixels of a fresh one, whatever it held before; an
// image shared with a copy is never written through, and a different size gets a new buffer.
TEST(PageRendererTest, RenderingIntoAKeptImageEqualsAFreshRender) {
    RecordingPdfDevice rec;
    rec.fillPath(rect(10, 10, 60, 40), PdfColor(0, 0.5, 1), PdfFillRule::nonzero, 0.6);
    rec.strokePath(PdfPath::fromSegments({PdfMoveTo{0, 0}, PdfLineTo{100, 80}}), PdfColor(1, 0, 0),
                   PdfStroke{}.copyWith({.width = 3}), 1);
    // The commands are recorded once and rendered many times at scale 1.5, both with the default
    // plan and with a tinted page colour.
    const PdfCommandList commands = rec.commands();
    const PdfPageFrame page{PdfRect(0, 0, 100, 80), 0, 1};
    PdfPageRenderPlan tinted;
    tinted.pageColor = PdfColor(1, 1, 0.5);
    for (const PdfPageRenderPlan& plan : {PdfPageRenderPlan{}, tinted}) {
        const QImage fresh = pdfRenderPageImage(page, commands, {}, 1.5, plan);

        QImage kept(fresh.size(), QImage::Format_ARGB32_Premultiplied);
        // The black fill shows that the render overwrites every old pixel rather than drawing over
        // it.
        kept.fill(Qt::black);
        const uchar* buffer = kept.constBits();
        pdfRenderPageInto(kept, page, commands, {}, 1.5, plan);
        EXPECT_EQ(kept, fresh);
        EXPECT_EQ(kept.constBits(), buffer) << "same size and format: the buffer is kept";

        QImage shared = kept;
        shared.fill(Qt::green);  // detaches `shared` only
        QImage held(fresh.size(), QImage::Format_ARGB32_Premultiplied);
        held.fill(Qt::blue);
        // target shares held's pixel buffer, so the render has to detach target instead of writing
        // into the pixels that held sees.
        QImage target = held;
        pdfRenderPageInto(target, page, commands, {}, 1.5, plan);
        EXPECT_EQ(target, fresh);
        EXPECT_EQ(held.pixelColor(0, 0), QColor(Qt::blue)) << "a copy's pixels are not written";

        // A 10 x 10 image has the wrong size; the render still leaves it equal to fresh in both
        // size and pixels.
        QImage small(10, 10, QImage::Format_ARGB32_Premultiplied);
        pdfRenderPageInto(small, page, commands, {}, 1.5, plan);
        EXPECT_EQ(small, fresh);
        QImage otherFormat(fresh.size(), QImage::Format_RGB32);
        pdfRenderPageInto(otherFormat, page, commands, {}, 1.5, plan);
        EXPECT_EQ(otherFormat, fresh);
    }
}

// The same commands replay to the same pixels whether they crossed as plain or compact bytes.
TEST(CanvasDeviceTest, PlainAndCompactEncodingsReplayIdentically) {
    RecordingPdfDevice rec;
    rec.save();
    rec.clipPath(rect(5, 5, 95, 95), PdfFillRule::nonzero);
    rec.fillPath(rect(0, 0, 60, 60), PdfColor(1, 0, 0), PdfFillRule::nonzero, 1);
    rec.save();
    rec.setBlendMode(PdfBlendMode::multiply);
    rec.fillPath(rect(30, 30, 100, 100), PdfColor(0, 1, 0), PdfFillRule::nonzero, 0.7);
    rec.restore();
    rec.setBlendMode(PdfBlendMode::normal);
    rec.beginSoftMasked();
    rec.strokePath(PdfPath::fromSegments({PdfMoveTo{0, 50}, PdfLineTo{100, 50}}), PdfColor(),
                   PdfStroke{}.copyWith({.width = 6, .dashArray = std::vector<double>{4, 2}}), 1);
    rec.endSoftMasked(
        PdfRect(0, 0, 100, 100),
        [&] { rec.fillPath(rect(0, 0, 50, 100), PdfColor(1, 1, 1), PdfFillRule::nonzero, 1); },
        true, 0, 0, 1);
    rec.restore();
    QImage images[2];
    for (int compact = 0; compact < 2; ++compact) {
        PdfCommandEncodeOptions options;
        // Only compactStateScopes varies between the two passes, so any difference in the images
        // comes from the encoding.
        options.compactStateScopes = compact == 1;
        auto bytes = serializeCommands(rec.commands(), options);
        ASSERT_TRUE(bytes);
        auto commands = deserializeCommands(Bytes::adopt(std::move(*bytes)));
        images[compact] = pdfRenderPageImage({PdfRect(0, 0, 100, 100), 0, 1}, commands, {}, 1);
    }
    // Both decodings must replay the nested saves, the blend mode changes and the soft mask to
    // identical pixels.
    EXPECT_EQ(images[0], images[1]);
}

TEST(CanvasDeviceTest, SubstituteFacesComeFromTheAssets) {
    // Font lookup is pointed at the bundled assets, whose directory the build supplies as
    // CHALKOR_FONT_ASSETS.
    pdfSetCanvasFontDirectory(CHALKOR_FONT_ASSETS);
    struct Case {
        const char* name;
        bool serif;
        PdfBundledSubstitute face;
    };
    const Case cases[] = {
        {"Courier-Bold", false, PdfBundledSubstitute::cursor},
        {"Georgia-Italic", false, PdfBundledSubstitute::termes},
        {"ArialMT", false, PdfBundledSubstitute::heros},
        {"Calibri", false, PdfBundledSubstitute::carlito},
        {"CenturyGothic", false, PdfBundledSubstitute::adventor},
        {"Foo", true, PdfBundledSubstitute::termes},
    };
    // With installed faces turned off, only the bundled substitutes are chosen, so results do not
    // depend on the machine's fonts. The setting is turned back on afterwards for the tests that
    // expect it.
    pdfSetPreferInstalledFaces(false);
    for (const auto& k : cases) {
        // An unknown name falls back by the serif flag, so Foo with true gets termes.
        EXPECT_EQ(pdfBundledSubstituteFor(k.name, k.serif), k.face) << k.name;
        EXPECT_TRUE(pdfSubstituteFace(k.name, k.serif).isValid())
            << k.name << " (font assets missing? scripts/deps.sh installs them)";
    }
    EXPECT_EQ(pdfSubstituteFace("Helvetica", false).familyName(), "TeX Gyre Heros");
    pdfSetPreferInstalledFaces(true);
    // Text in a face that is not embedded is drawn at its PDF position.
    Canvas c;
    auto run = std::make_shared<PdfTextRun>();
    run->text = u"HH";
    // Em size 40 at origin (10, 30). The char offsets put the two letters at 0 and 0.75 em, which
    // is x 10 and x 40.
    run->matrix = PdfMatrix(40, 0, 0, 40, 10, 30);
    run->fontName = "Helvetica";
    run->advance = 1.5;
    run->charOffsets = std::vector<double>{0, 0.75, 1.5};
    draw(c, [&](PdfDevice& d) { d.drawText(run); });
    int dark = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) dark += c.image.pixelColor(x, y).red() < 128;
    // More than 200 dark pixels show that glyphs were drawn, and (5, 50), left of the origin, must
    // stay white.
    EXPECT_GT(dark, 200);
    EXPECT_TRUE(near(c.at(5, 50), 255, 255, 255));
}

// Every glyph of a run lands where its own outline, moved to its origin, is filled: the run's
// path is built from the cached outlines in place, with repeats, open and closed outlines. The
// origins lie on the glyph grid already, so placing them moves nothing.
TEST(CanvasDeviceTest, RunGlyphsLandWhereTheirOutlinesAreFilledAlone) {
    const PdfPath triangle =
        PdfPath::fromSegments({PdfMoveTo{0, 0}, PdfLineTo{0.6, 0}, PdfLineTo{0.3, 0.7}});
    const PdfPath drop = PdfPath::fromSegments(
        {PdfMoveTo{0.1, 0}, PdfLineTo{0.5, 0}, PdfCubicTo{0.7, 0.4, 0.4, 0.8, 0.3, 0.8},
         PdfCubicTo{0.1, 0.6, 0.0, 0.3, 0.1, 0}, PdfClosePath{}});
    struct Glyph {
        double x, y;
        const PdfPath* outline;
    };
    const Glyph glyphs[] = {{0, 0, &triangle}, {1, 0, &drop}, {2, 0, &triangle},
                            {0, 1, &drop},     {1, 1, &drop}, {2.5, 1, &triangle}};
    const PdfMatrix m(25, 0, 4, 25, 8, 20);  // sheared, as an oblique face is
    auto run = std::make_shared<PdfTextRun>();
    run->matrix = m;
    run->color = PdfColor(0, 0, 0);
    // glyphs is emplaced so that the run carries explicit outlines; no text is set on it.
    run->glyphs.emplace();
    for (const auto& g : glyphs) {
        PdfGlyphPlacement placed;
        placed.x = g.x;
        placed.y = g.y;
        placed.outline = *g.outline;
        run->glyphs->push_back(placed);
    }
    Canvas asRun, alone;
    draw(asRun, [&](PdfDevice& d) { d.drawText(run); });
    draw(alone, [&](PdfDevice& d) {
        for (const auto& g : glyphs) {
            std::vector<PdfPathSegment> moved;
            // Each glyph keeps m's linear part and moves its origin to m applied to the glyph
            // position. Glyph (1, 0) starts at (33, 20), and (0, 1) at (12, 45) because of the
            // shear.
            PdfMatrix at(m.a(), m.b(), m.c(), m.d(), m.apply(g.x, g.y).x, m.apply(g.x, g.y).y);
            auto place = [&](double x, double y) { return at.apply(x, y); };
            for (const auto& segment : g.outline->segments()) {
                if (auto* s = std::get_if<PdfMoveTo>(&segment)) {
                    auto p = place(s->x, s->y);
                    moved.push_back(PdfMoveTo{p.x, p.y});
                } else if (auto* l = std::get_if<PdfLineTo>(&segment)) {
                    auto p = place(l->x, l->y);
                    moved.push_back(PdfLineTo{p.x, p.y});
                } else if (auto* c = std::get_if<PdfCubicTo>(&segment)) {
                    auto p1 = place(c->x1, c->y1), p2 = place(c->x2, c->y2),
                         p3 = place(c->x3, c->y3);
                    moved.push_back(PdfCubicTo{p1.x, p1.y, p2.x, p2.y, p3.x, p3.y});
                } else {
                    moved.push_back(PdfClosePath{});
                }
            }
            d.fillPath(PdfPath::fromSegments(moved), PdfColor(0, 0, 0), PdfFillRule::nonzero, 1);
        }
    });
    int worst = 0, dark = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            QColor a = asRun.image.pixelColor(x, y), b = alone.image.pixelColor(x, y);
            worst = std::max(worst, std::abs(a.red() - b.red()));
            dark += a.red() < 128;
        }
    // The run and the single fills may differ by up to 2 in red per pixel. More than 300 dark
    // pixels rules out both images being blank.
    EXPECT_LE(worst, 2);
    EXPECT_GT(dark, 300);
}

TEST(CanvasDeviceTest, GlyphsSitOnThePixelGrid) {
    // A square glyph at a fractional origin lands on whole pixel rows, as cached glyph bitmaps
    // do; huge glyphs stay where the PDF puts them.
    struct Case {
        double size, x, y, from, to;  // square from..to em
        bool snapped;
    };
    // The three small sizes must snap, so that no row is partly covered even at fractional origins
    // such as 40.4. The 400-unit glyph is expected to keep its fractional edges, which leave grey
    // rows.
    const Case cases[] = {{10, 20.3, 40.4, 0.1, 0.6, true},
                          {10, 20.125, 40.6, 0.1, 0.6, true},
                          {40, 5.3, 40.4, 0.05, 0.5, true},
                          {400, 5.3, 5.4, 0.01, 0.15, false}};
    for (const auto& k : cases) {
        Canvas c;
        auto run = std::make_shared<PdfTextRun>();
        run->text = u"x";
        run->matrix = PdfMatrix(k.size, 0, 0, k.size, k.x, k.y);
        run->glyphs.emplace();
        PdfGlyphPlacement g;
        g.outline = rect(k.from, k.from, k.to, k.to);
        g.text = u"x";
        run->glyphs->push_back(g);
        draw(c, [&](PdfDevice& d) { d.drawText(run); });
        // Partly covered rows: grey in the glyph's middle column.
        int column = int(k.x + (k.from + k.to) / 2 * k.size), partialRows = 0;
        for (int y = 0; y < 100; ++y) {
            int v = c.image.pixelColor(column, y).red();
            // Values within 8 of either end are ignored, so rounding near black or white does not
            // count as partial coverage.
            partialRows += v > 8 && v < 247;
        }
        EXPECT_EQ(partialRows == 0, k.snapped) << k.size << " at " << k.x << "," << k.y;
    }
}

TEST(CanvasDeviceTest, StandardFontsPreferTheInstalledUrwFaces) {
    pdfSetCanvasFontDirectory(CHALKOR_FONT_ASSETS);
    // The test is skipped, not failed, on machines without these faces.
    if (!QFontDatabase::hasFamily("Nimbus Sans"))
        GTEST_SKIP()
            << "URW base-35 fonts not installed (scripts/deps.sh installs fonts-urw-base35)";
    struct Case {
        const char* name;
        const char* family;  // prefix: Qt may append the foundry
        bool bold, italic;
    };
    const Case cases[] = {
        {"Helvetica", "Nimbus Sans", false, false},
        {"Helvetica-BoldOblique", "Nimbus Sans", true, true},
        {"ArialMT", "Nimbus Sans", false, false},
        {"Times-Roman", "Nimbus Roman", false, false},
        {"Times-BoldItalic", "Nimbus Roman", true, true},
        {"Courier-Oblique", "Nimbus Mono PS", false, true},
        {"AvantGarde-BookOblique", "URW Gothic", false, true},
        {"Calibri-Bold", "Carlito", true, false},  // no URW original: the bundled face
        {"Symbol", "DejaVu Sans", false, false},
    };
    for (const auto& k : cases) {
        QRawFont face = pdfSubstituteFace(k.name, false);
        ASSERT_TRUE(face.isValid()) << k.name;
        EXPECT_TRUE(face.familyName().startsWith(k.family))
            << k.name << ": " << face.familyName().toStdString();
        // A weight of DemiBold or heavier counts as bold, and any style other than normal counts
        // as italic or oblique.
        EXPECT_EQ(face.weight() >= QFont::DemiBold, k.bold) << k.name;
        EXPECT_EQ(face.style() != QFont::StyleNormal, k.italic) << k.name;
        EXPECT_EQ(face.pixelSize(), 1000) << k.name;
    }
    pdfSetPreferInstalledFaces(false);
    EXPECT_EQ(pdfSubstituteFace("Helvetica-BoldOblique", false).familyName(), "TeX Gyre Heros");
    pdfSetPreferInstalledFaces(true);
}

}  // namespace
}  // namespace chalkor

namespace chalkor {
namespace {

TEST(CanvasImagesTest, DecodeSizeCapsTable) {
    struct Case {
        int w, h, ew, eh;
    };
    // These cases show a longest side of 8192 and an area no larger than 4096 squared. 10000 x
    // 1000 keeps its 10:1 shape at 8192 x 819, and 10000 x 4000 becomes 6477 x 2590, about 16.78
    // million pixels, just under 4096 squared. Small images are unchanged.
    const Case cases[] = {
        {10000, 1000, 8192, 819}, {10000, 4000, 6477, 2590}, {6000, 6000, 4096, 4096},
        {4097, 4096, 4096, 4095}, {100, 50, 100, 50},
    };
    for (const auto& k : cases) {
        auto size = pdfCeilingImageSize(k.w, k.h);
        EXPECT_EQ(size, std::make_pair(k.ew, k.eh)) << k.w << "x" << k.h;
    }
    // Drawn at 100 x 100 pixels, a 1000 x 1000 image decodes at 200 x 200 with headroom 2; one
    // that would save under 10 % keeps its size.
    EXPECT_EQ(cappedImagePixelSize(1000, 1000, 100, 100, 1, 2), std::make_pair(200, 200));
    // Going from 210 to 200 would keep about 91 % of the pixels (40000 of 44100), a saving under
    // 10 %, so the size stays at 210.
    EXPECT_EQ(cappedImagePixelSize(210, 210, 100, 100, 1, 2), std::make_pair(210, 210));
}

// A one-object image document: object 4 is a 2 x 1 RGB image (red, blue).
std::shared_ptr<CosDocument> imageDocument() {
    std::string objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>",
        std::string("<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceRGB "
                    "/BitsPerComponent 8 /Length 6 >>\nstream\n") +
            std::string("\xff\x00\x00\x00\x00\xff", 6) + "\nendstream",
    };
    std::string pdf = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < 4; ++i) {
        // Each object's byte offset is noted before the object is written, for the cross-reference
        // table.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = pdf.size();
    // Entry 0 heads the free list, and the table's five entries cover objects 0 to 4.
    pdf += "xref\n0 5\n0000000000 65535 f \n";
    for (size_t o : offsets) {
        char line[32];
        // Each entry is a 10-digit offset, generation 00000, n, and a space before the newline: 20
        // bytes in all.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        pdf += line;
    }
    pdf += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return CosDocument::open(Bytes::copyOf(std::string_view(pdf)));
}

TEST(GlyphBitmapsTest, SharedByOutlinesOfTheSameShapeAndFilledLikeTheOutline) {
    // Every page's commands bring new outline objects: images are found by shape, not object.
    const PdfPath a = PdfPath::fromRect(PdfRect(0, 0, 500, 700));
    const PdfPath b = PdfPath::fromRect(PdfRect(0, 0, 500, 700));
    const PdfPath other = PdfPath::fromRect(PdfRect(0, 0, 400, 700));
    const QTransform linear(0.02, 0, 0, -0.02, 0, 0);  // 20 px an em, y down
    const QRgb black = qRgba(0, 0, 0, 255);
    const PdfGlyphBitmap* first = pdfGlyphBitmap(a, linear, 0, black);
    ASSERT_TRUE(first);
    const QImage image = first->image;
    // Another path object with the same shape returns the very same cached bitmap pointer.
    EXPECT_EQ(pdfGlyphBitmap(b, linear, 0, black), first);
    EXPECT_NE(pdfGlyphBitmap(other, linear, 0, black)->image.size(), image.size());
    // 10 x 14 pixels of full coverage, from the origin up.
    EXPECT_EQ(first->offset, QPoint(0, -14));
    // 500 x 700 units at 0.02 pixels per unit comes to 10 x 14 pixels.
    EXPECT_EQ(image.size(), QSize(10, 14));
    EXPECT_EQ(image.pixelColor(5, 7), QColor(0, 0, 0));
    // A quarter pixel to the right: the edges are partly covered.
    const PdfGlyphBitmap* shifted = pdfGlyphBitmap(a, linear, 1, black);
    ASSERT_TRUE(shifted);
    EXPECT_EQ(shifted->image.size(), QSize(11, 14));
    // Shifted a quarter pixel, the left column keeps 0.75 coverage and a new eleventh column gets
    // 0.25.
    EXPECT_NEAR(shifted->image.pixelColor(0, 7).alphaF(), 0.75, 0.02);
    EXPECT_NEAR(shifted->image.pixelColor(10, 7).alphaF(), 0.25, 0.02);
    // Too large to keep: the caller fills the outline.
    EXPECT_FALSE(pdfGlyphBitmap(a, QTransform(2, 0, 0, -2, 0, 0), 0, black));
}

TEST(CanvasImagesTest, AnImageIsDecodedForItsLargestUseAndItsFinerMask) {
    // A 2 x 2 colour under a 2000 x 300 1-bit soft mask, drawn small and then ten times larger:
    // decoded once, at the larger use's size (set by the mask, not by the 2 x 2 image).
    auto mask = CosDictionary::make();
    for (auto [key, value] : {std::pair{"Width", 2000}, {"Height", 300}, {"BitsPerComponent", 1}})
        mask->set(key, cosInt(value));
    mask->set("ColorSpace", cosName("DeviceGray"));
    auto image = CosDictionary::make();
    for (auto [key, value] : {std::pair{"Width", 2}, {"Height", 2}, {"BitsPerComponent", 8}})
        image->set(key, cosInt(value));
    image->set("ColorSpace", cosName("DeviceRGB"));
    image->set("SMask",
               CosStream::make(mask, Bytes::copyOf(std::string(size_t(250) * 300, '\xF0'))));
    // 12 bytes is 2 x 2 RGB at 8 bits per component.
    auto stream = CosStream::make(image, Bytes::copyOf(std::string(12, '\x80')));
    std::vector<PdfImageRequestPtr> requests;
    for (double scale : {1.0, 10.0}) {
        auto request = std::make_shared<PdfImageRequest>();
        request->stream = stream;
        // The image is drawn at 25 x 3 points at scale 1 and at 250 x 30 at scale 10. With ratio
        // and headroom both 1, the larger use sets the decoded size.
        request->transform = PdfMatrix(25 * scale, 0, 0, 3 * scale, 0, 0);
        requests.push_back(request);
    }
    PdfCanvasImageOptions options;
    options.maxImagePixelRatio = 1;
    options.imageDecodeHeadroom = 1;
    auto images = decodeCanvasImages(nullptr, requests, options);
    ASSERT_EQ(images.size(), 1u);
    // 250 x 30 matches the larger use. The mask's 2000 x 300 samples allow that size; the 2 x 2
    // colour samples alone would not.
    EXPECT_EQ(images.begin()->second.size(), QSize(250, 30));
    // Half of every 8 mask samples is set: half covered.
    EXPECT_NEAR(images.begin()->second.pixelColor(100, 15).alpha(), 127, 1);
}

TEST(CanvasImagesTest, ReferencedImageIsUsedOnlyAtItsRevision) {
    auto document = imageDocument();
    auto request = std::make_shared<PdfImageRequest>();
    // Object 4 at generation 0 is the image that imageDocument wrote.
    request->reference = CosObjectId{4, 0};
    request->stream = cosCast<CosStream>(document->getObject(4));
    request->transform = PdfMatrix(10, 0, 0, 10, 0, 0);
    // The image crosses as bytes, carrying the revision of the sender's document.
    PdfCommandEncodeOptions options;
    options.document = document.get();
    auto bytes = serializeCommands({std::make_shared<PdfDrawImageCommand>(request)}, options);
    ASSERT_TRUE(bytes);
    auto commands = deserializeCommands(Bytes::adopt(std::move(*bytes)));
    auto received = commands[0]->as<PdfDrawImageCommand>()->request;
    // Serialising with options.document stamps the request with that document's revision, and it
    // must survive the round trip.
    ASSERT_TRUE(received->referenceRevision);
    EXPECT_EQ(*received->referenceRevision, document->revision());

    std::vector<PdfImageRequestPtr> requests;
    collectImageRequests(commands, requests);
    auto images = decodeCanvasImages(document.get(), requests);
    ASSERT_EQ(images.size(), 1u);
    QImage image = images.begin()->second;
    EXPECT_EQ(image.size(), QSize(2, 1));
    EXPECT_EQ(image.pixelColor(0, 0), QColor(255, 0, 0));
    EXPECT_EQ(image.pixelColor(1, 0), QColor(0, 0, 255));

    auto stale = std::make_shared<PdfImageRequest>(*received);
    stale->referenceRevision = document->revision() + 1;
    // A request that claims a revision other than the document's current one gets nothing decoded.
    EXPECT_TRUE(decodeCanvasImages(document.get(), {stale}).empty());

    // Drawn through the page renderer: left half red, right half blue.
    QImage page = pdfRenderPageImage({PdfRect(0, 0, 10, 10), 0, 1}, commands, images, 2);
    // At scale 2 the 10-point page is 20 pixels wide and the image spans all of it. x 3 falls in
    // the left sample and x 16 in the right one.
    EXPECT_EQ(page.pixelColor(3, 10), QColor(255, 0, 0));
    EXPECT_EQ(page.pixelColor(16, 10), QColor(0, 0, 255));
}

// A one-page file whose page (8 x 6 points per image pixel ... 80 x 60) draws one image.
std::string shortImagePdf(const std::string& imageDict, const std::string& data) {
    std::string objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 80 60] /Contents 5 0 R "
        "/Resources << /XObject << /Im 4 0 R >> >> >>",
        "<< /Type /XObject /Subtype /Image /Width 8 /Height 6 " + imageDict + " /Length " +
            std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream",
        "<< /Length 26 >>\nstream\nq 80 0 0 60 0 0 cm /Im Do Q\nendstream",
    };
    std::string pdf = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < 5; ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = pdf.size();
    pdf += "xref\n0 6\n0000000000 65535 f \n";
    for (size_t o : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        pdf += line;
    }
    pdf += "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

std::string deflated(const std::string& data) {
    // compressBound gives the worst-case output size. compress2 at level 6 sets size to the bytes
    // it actually used, and the resize keeps only those.
    uLongf size = compressBound(uLong(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size,
              reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()), 6);
    out.resize(size);
    return out;
}

// Image data shorter than the image draws the rows it holds; the rest of the image reads as
// all ones (white here), and the document's diagnostics say why. pdftoppm draws the same.
TEST(CanvasImagesTest, ShortImageDataDrawsTheRowsItHolds) {
    // Sample values change with position, so each present pixel can be matched to its own sample.
    std::string grey(48, '\0'), rgb(144, '\0');
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = char(i * 5);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = char(i * 7 % 200);
    // PNG "None" rows of one-bit grey, every second pixel black.
    std::string bits;
    std::string alternate;  // those pixels as grey samples
    for (int y = 0; y < 6; ++y) bits += std::string("\x00\x55", 2);
    for (int i = 0; i < 48; ++i) alternate += char(i % 2 ? 255 : 0);
    struct Case {
        const char* name;
        std::string dict;
        std::string data;
        int rows;  // image rows present whole
        int comps;
        std::string samples;  // the image's samples, where present
    };
    // The row counts follow from each cut. 8 * 2 + 3 grey bytes hold two whole 8-sample rows, and
    // 24 + 5 RGB bytes hold one whole 24-byte row. 8 PNG bytes are four rows, each a filter byte
    // plus one data byte.
    const Case cases[] = {
        {"raw grey, cut inside row 3", "/ColorSpace /DeviceGray /BitsPerComponent 8",
         grey.substr(0, 8 * 2 + 3), 2, 1, grey},
        {"flate rgb, stream ends inside row 2",
         "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode",
         deflated(rgb.substr(0, 24 + 5)), 1, 3, rgb},
        {"predictor grey 1, four rows",
         "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /FlateDecode /DecodeParms "
         "<< /Predictor 15 /Columns 8 /BitsPerComponent 1 >>",
         deflated(bits.substr(0, 8)), 4, 1, alternate},
    };
    // pdftoppm is only an extra comparison. Without it the checks of our own rendering still run,
    // and the test is marked skipped at the end.
    const bool oracle = std::system("pdftoppm -v >/dev/null 2>&1") == 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string pdf = shortImagePdf(c.dict, c.data);
        auto document = PdfDocument::open(Bytes::copyOf(std::string_view(pdf)));
        const auto& page = *document->pages().at(0);
        PdfPageRecording recording = pdfRecordPage(*document, page, false);
        std::vector<PdfImageRequestPtr> requests;
        collectImageRequests(recording.commands, requests);
        auto images = decodeCanvasImages(document->cos().get(), requests);
        ASSERT_EQ(images.size(), 1u);
        QImage ours = pdfRenderPageImage(PdfPageFrame::of(page), recording.commands, images, 1);
        bool reported = false;
        // The document's problem list must contain the short-data message for every case.
        for (const auto& p : document->cos()->stats().problems)
            reported = reported ||
                       p.message.find("image data too short for its size") != std::string::npos;
        EXPECT_TRUE(reported);
        // The centre of each image pixel (10 x 10 device pixels each): present rows carry the
        // data, the last row is white.
        auto at = [](const QImage& image, int x, int y) {
            return image.pixelColor(x * 10 + 5, y * 10 + 5);
        };
        for (int y = 0; y < c.rows; ++y)
            for (int x = 0; x < 8; ++x) {
                // This indexes the full sample ramp as (row * 8 + column) times the number of
                // components.
                size_t i = (size_t(y) * 8 + size_t(x)) * size_t(c.comps);
                int r = uint8_t(c.samples[i]);
                int g = c.comps == 3 ? uint8_t(c.samples[i + 1]) : r;
                int b = c.comps == 3 ? uint8_t(c.samples[i + 2]) : r;
                // Upscaling blends a little of the neighbours into each centre.
                EXPECT_TRUE(near(at(ours, x, y), r, g, b, 32)) << x << "," << y;
            }
        // Row 5 lies beyond every case's data, so it must read pure white with zero tolerance.
        for (int x = 0; x < 8; ++x) EXPECT_TRUE(near(at(ours, x, 5), 255, 255, 255, 0)) << x;
        if (!oracle) continue;
        namespace fs = std::filesystem;
        const fs::path dir =
            fs::temp_directory_path() / ("chalkor-short-image-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::ofstream(dir / "in.pdf", std::ios::binary) << pdf;
        // At 72 dpi one point is one pixel, matching scale 1 here, so both images are sampled at
        // the same pixel centres.
        ASSERT_EQ(std::system(("pdftoppm -r 72 -png -singlefile '" + (dir / "in.pdf").string() +
                               "' '" + (dir / "out").string() + "' 2>/dev/null")
                                  .c_str()),
                  0);
        QImage theirs((dir / "out.png").string().c_str());
        fs::remove_all(dir);
        ASSERT_EQ(theirs.size(), ours.size());
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) {
                QColor t = at(theirs, x, y);
                EXPECT_TRUE(near(at(ours, x, y), t.red(), t.green(), t.blue(), 32))
                    << "pdftoppm at " << x << "," << y;
            }
    }
    if (!oracle) GTEST_SKIP() << "pdftoppm (poppler-utils) is needed to compare with poppler";
}

// Premultiplied RGBA from the decoder becomes the painter's 0xAARRGGBB words unchanged.
TEST(CanvasImagesTest, DecodedRgbaKeepsEveryChannel) {
    const uint8_t rgba[][4] = {
        {255, 0, 0, 255}, {0, 128, 0, 128}, {10, 20, 30, 40}, {0, 0, 0, 0}, {1, 2, 250, 255}};
    auto pixels = std::make_shared<PdfDecodedPixels>();
    pixels->width = int(std::size(rgba));
    pixels->height = 1;
    for (const auto& p : rgba) pixels->bytes.insert(pixels->bytes.end(), p, p + 4);
    auto request = std::make_shared<PdfImageRequest>();
    request->pixels = pixels;
    auto images = decodeCanvasImages(nullptr, {request});
    ASSERT_EQ(images.size(), 1u);
    const QImage& image = images.begin()->second;
    ASSERT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
    // Reading raw 32-bit words checks the packing as well as the values; qRgba puts alpha in the
    // top byte, then red, green and blue.
    const auto* words = reinterpret_cast<const uint32_t*>(image.constScanLine(0));
    for (size_t i = 0; i < std::size(rgba); ++i)
        EXPECT_EQ(words[i], qRgba(rgba[i][0], rgba[i][1], rgba[i][2], rgba[i][3])) << i;
}

TEST(CanvasImagesTest, DecodedPixelsOutliveTheReceivedBuffer) {
    auto request = std::make_shared<PdfImageRequest>();
    auto pixels = std::make_shared<PdfDecodedPixels>();
    pixels->width = 512;
    pixels->height = 512;
    pixels->bytes.assign(size_t(512) * 512 * 4, 200);
    request->pixels = pixels;
    request->stream = CosStream::make(CosDictionary::make(), Bytes());
    request->inlineImage = true;
    PdfCommandList commands;
    {
        auto bytes = serializeCommands({std::make_shared<PdfDrawImageCommand>(request)});
        ASSERT_TRUE(bytes);
        Bytes received = Bytes::adopt(std::move(*bytes));
        commands = deserializeCommands(received);
    }
    // The buffer is gone; the request's pixels are its own.
    const auto& out = commands[0]->as<PdfDrawImageCommand>()->request->pixels;
    ASSERT_TRUE(out);
    EXPECT_EQ(out->bytes.size(), pixels->bytes.size());
    // 12345 lies well inside the 512 * 512 * 4 bytes, so this reads a sample that would only hold
    // 200 if the data survived.
    EXPECT_EQ(out->bytes[12345], 200);
}

}  // namespace
}  // namespace chalkor

namespace chalkor {
namespace {

// A cell drawn at many offsets from one tile lands where replaying it at each offset does, also
// inside a group whose layer starts away from the page's corner.
TEST(CanvasDeviceTest, TiledCellTileMatchesReplayAtEveryOffset) {
    PdfCommandList cell = {
        PdfSaveCommand::instance(),
        std::make_shared<PdfClipPathCommand>(rect(0, 0, 10, 10), PdfFillRule::nonzero),
        std::make_shared<PdfFillPathCommand>(rect(1, 1, 6, 6), PdfColor(1, 0, 0),
                                             PdfFillRule::nonzero, 1),
        std::make_shared<PdfFillPathCommand>(rect(5, 5, 9, 9), PdfColor(0, 0, 1),
                                             PdfFillRule::nonzero, 0.5),
        PdfRestoreCommand::instance(),
    };
    // 36 offsets in all: x from 10 to 60 and y from 20 to 70, in steps of 10.
    std::vector<double> dx, dy;
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 6; ++i) {
            dx.push_back(10 + i * 10);
            dy.push_back(20 + j * 10);
        }
    auto command = std::make_shared<const PdfDrawTiledCellCommand>(
        std::make_shared<const PdfCommandList>(cell), dx, dy);
    for (bool grouped : {false, true}) {
        Canvas tiled, replayed;
        auto body = [&](PdfDevice& d, bool viaSink) {
            if (grouped)
                d.beginTransparencyGroup(std::nullopt, PdfRect(5, 15, 95, 95), true, false, 1);
            if (viaSink) {
                // The tiled path draws all 36 offsets through one command, while the other path
                // replays the cell once per offset through a translating device.
                d.tiledCellSink()->drawTiledCell(command);
            } else {
                for (size_t k = 0; k < dx.size(); ++k) {
                    TranslatingPdfDevice moved(d, dx[k], dy[k]);
                    replayCommands(cell, moved);
                }
            }
            if (grouped) d.endGroup();
        };
        draw(tiled, [&](PdfDevice& d) { body(d, true); });
        draw(replayed, [&](PdfDevice& d) { body(d, false); });
        // The images must match exactly, pixel for pixel, both on the page and inside the group.
        EXPECT_EQ(tiled.image, replayed.image) << (grouped ? "in a group" : "on the page");
        // (13, 23) is the first offset (10, 20) plus (3, 3), which lies inside that cell's red
        // square.
        EXPECT_TRUE(near(tiled.at(13, 23), 255, 0, 0)) << grouped;
    }
}

}  // namespace
}  // namespace chalkor

namespace chalkor {
namespace {

// Damaged or hostile lists: the device keeps drawing the page and never breaks.
TEST(CanvasDeviceTest, UnbalancedAndDeepListsTable) {
    auto fill = [](PdfDevice& d) {
        d.fillPath(rect(40, 40, 60, 60), PdfColor(0, 0, 1), PdfFillRule::nonzero, 1);
    };
    struct Case {
        const char* name;
        std::function<void(PdfDevice&)> body;
        bool blueShows;
    };
    const Case cases[] = {
        {"end group without begin",
         [&](PdfDevice& d) {
             d.endGroup();
             fill(d);
         },
         true},
        {"restore without save",
         [&](PdfDevice& d) {
             d.restore();
             fill(d);
         },
         true},
        {"mask without masked content",
         [&](PdfDevice& d) {
             fill(d);
             d.endSoftMasked(
                 PdfRect(0, 0, 100, 100), [] {}, true, 0, 0, 1);
         },
         true},
        {"groups left open",
         [&](PdfDevice& d) {
             // These groups and the soft mask are never closed; the fill inside them is still
             // expected to reach the page by the end of draw.
             d.beginGroup(false, 1);
             d.beginSoftMasked();
             d.beginGroup(true, 1);
             fill(d);
         },
         true},
        {"200 nested groups",
         [&](PdfDevice& d) {
             // Two hundred levels test depth; the fill after they are all closed must show as
             // well.
             for (int i = 0; i < 200; ++i) d.beginGroup(false, 1);
             fill(d);
             for (int i = 0; i < 200; ++i) d.endGroup();
             fill(d);
         },
         true},
        {"mask that throws",
         [&](PdfDevice& d) {
             d.beginSoftMasked();
             fill(d);
             try {
                 // The mask callback throws inside endSoftMasked. The device must stay usable so
                 // that the fill after the catch still draws.
                 d.endSoftMasked(
                     PdfRect(0, 0, 100, 100), [] { throw std::runtime_error("broken mask"); },
                     false, 0, 0, 1);
             } catch (const std::runtime_error&) {
             }
             fill(d);
         },
         true},
    };
    for (const auto& k : cases) {
        Canvas c;
        draw(c, k.body);
        // AssertionResult converts to bool only explicitly, so the colour check is turned into a
        // plain flag and compared with blueShows.
        EXPECT_EQ(near(c.at(50, 50), 0, 0, 255).operator bool(), k.blueShows) << k.name;
        // Every case must leave the corner white, with no stray ink from broken nesting.
        EXPECT_TRUE(near(c.at(5, 5), 255, 255, 255)) << k.name;
    }
}

}  // namespace
}  // namespace chalkor
