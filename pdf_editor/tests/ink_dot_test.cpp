// Dots: a tap of the pen, a one-point stroke and strokes of no length. The overlay shows the
// dot while the pen is down and while the stroke waits for its commit, the page raster shows
// it after the commit at the same place and size, and the saved file draws it alike in
// chalkor-cli render, pdftoppm and mutool.
#include <gtest/gtest.h>

#include <QPainter>
#include <QPointingDevice>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <numbers>

#include "pdf_document/annotations/annotation_editing.h"
#include "pdf_document/document.h"
#include "pdf_document/tests/letter_pages.h"
#include "pdf_document/tests/oracle_tools.h"
#include "pdf_editor/canvas/page_recording.h"
#include "pdf_editor/canvas/page_renderer.h"
#include "pdf_editor/editing/ink_overlay.h"

namespace chalkor {
namespace {

using test_documents::letterPages;

// Darkness (0 white .. 1 black) of every pixel of an image over white.
struct Darkness {
    // values holds width*height darkness entries row by row, so at(x, y) reads index y*width + x
    // with no bounds check; callers keep x and y inside the image.
    int width = 0, height = 0;
    std::vector<double> values;
    double at(int x, int y) const { return values[size_t(y) * width + x]; }

    // Paints the image onto an opaque white RGB32 canvas first, so transparent overlay pixels read
    // as white (darkness 0) instead of by their stored colour. Each pixel then goes through Qt's
    // gray value: gray 255 gives 0 and gray 0 gives 1.
    static Darkness of(const QImage& image) {
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter(&flat).drawImage(0, 0, image);
        Darkness d{flat.width(), flat.height(), {}};
        d.values.reserve(size_t(d.width) * d.height);
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x)
                d.values.push_back(1 - qGray(flat.pixel(x, y)) / 255.0);
        return d;
    }
    // Reads the first three bytes of each raster pixel as red, green and blue. It applies the same
    // gray formula, so external renders and Qt images give comparable darkness.
    static Darkness of(const test_oracles::Raster& r) {
        Darkness d{r.width, r.height, {}};
        d.values.reserve(size_t(d.width) * d.height);
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x) {
                const unsigned char* p = r.at(x, y);
                d.values.push_back(1 - qGray(p[0], p[1], p[2]) / 255.0);
            }
        return d;
    }
};

// The ink within `radius` pixels of (cx, cy): summed darkness and its centroid (pixel centres).
struct Dot {
    // area is summed darkness, the ink counted in fully dark pixels. x and y hold
    // darkness-weighted sums until dotNear divides them into a centroid.
    double area = 0, x = 0, y = 0;
    // Treats the ink as a uniform disc, so area = pi*(d/2)^2*opacity and d =
    // 2*sqrt(area/(pi*opacity)). A solid 12-pixel dot has area about 113.1 and gives back 12. A
    // 24-pixel disc at opacity 0.5 has area about 226.2 and, given 0.5, also gives back 24.
    double diameter(double opacity = 1) const {
        return 2 * std::sqrt(area / (std::numbers::pi * opacity));
    }
};

// Scans the bounding square clipped to the image, then keeps only pixels whose centres (x+0.5,
// y+0.5) lie within radius of (cx, cy). It sums their darkness and darkness-weighted positions.
Dot dotNear(const Darkness& d, double cx, double cy, double radius) {
    Dot dot;
    for (int y = std::max(0, int(cy - radius)); y <= std::min(d.height - 1, int(cy + radius)); ++y)
        for (int x = std::max(0, int(cx - radius)); x <= std::min(d.width - 1, int(cx + radius));
             ++x) {
            const double px = x + 0.5, py = y + 0.5;
            if (std::hypot(px - cx, py - cy) > radius) continue;
            const double v = d.at(x, y);
            dot.area += v;
            dot.x += v * px;
            dot.y += v * py;
        }
    // Turns the weighted sums into the centroid. With no ink, area stays 0, the position stays (0,
    // 0) and diameter() gives 0.
    if (dot.area > 0) dot.x /= dot.area, dot.y /= dot.area;
    return dot;
}

// ---- The overlay while drawing and while the stroke waits; the page after the commit ----

class InkDots : public ::testing::Test {
protected:
    // Builds the controller only after the preferences report ready. The colour, opacity and width
    // are set after setTool, which brings the ink tool's own style, so black, full opacity and
    // width 12 are the values in force.
    void SetUp() override {
        prefs =
            std::make_unique<PdfEditingPreferences>(std::make_shared<PdfMemoryPreferencesStore>());
        ASSERT_TRUE(QTest::qWaitFor([&] { return prefs->ready(); }, 2000));
        controller = std::make_unique<PdfEditingController>(letterPages(1), *prefs);
        controller->setTool(PdfEditTool::ink);  // brings the ink tool's own style
        prefs->setColor(0xFF000000);
        prefs->setOpacity(1);
        prefs->setStrokeWidth(12);
        // With 612 view pixels for 612 points, test positions are page points measured down from
        // the top of the page.
        overlay = std::make_unique<PdfInkOverlay>(*controller, *prefs, 0);
        // One view pixel per point.
        overlay->setPageGeometry(PdfPageGeometry(PdfRect(0, 0, 612, 792), 0, 612));
        overlay->show();
    }

    // Moves carry no triggering button but report the left button held. Only a release reports no
    // buttons held, as in a real drag.
    void mouse(QEvent::Type type, QPointF pos) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons buttons =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, pos, overlay->mapToGlobal(pos), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(overlay.get(), &e);
    }
    // One static stylus with position and pressure capabilities serves every call, so all tablet
    // events come from the same device. A release reports no buttons held.
    void pen(QEvent::Type type, QPointF pos, double pressure) {
        static QPointingDevice device(
            "dot pen", 4343, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen,
            QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 3);
        QTabletEvent e(type, &device, pos, overlay->mapToGlobal(pos), pressure, 0, 0, 0, 0, 0,
                       Qt::NoModifier, Qt::LeftButton,
                       type == QEvent::TabletRelease ? Qt::NoButton : Qt::LeftButton);
        QCoreApplication::sendEvent(overlay.get(), &e);
    }
    Darkness screen() { return Darkness::of(overlay->grab().toImage()); }

    std::unique_ptr<PdfEditingPreferences> prefs;
    std::unique_ptr<PdfEditingController> controller;
    std::unique_ptr<PdfInkOverlay> overlay;
};

double totalInk(const Darkness& d) {
    double total = 0;
    for (double v : d.values) total += v;
    return total;
}

// Dots of the given diameters (view pixels) centred where given, and no ink beside them.
::testing::AssertionResult showsDots(const Darkness& d,
                                     const std::vector<std::pair<QPointF, double>>& dots) {
    // inDots collects the ink within each expected dot plus a 3-pixel margin for antialiasing.
    // Whatever totalInk finds beyond that counts as stray ink.
    double inDots = 0;
    for (const auto& [at, diameter] : dots) {
        const Dot dot = dotNear(d, at.x(), at.y(), diameter / 2 + 3);
        inDots += dot.area;
        // Each dot must be within 1 pixel of the wanted diameter, with its centroid within half a
        // pixel of the wanted centre.
        if (std::fabs(dot.diameter() - diameter) > 1 ||
            std::hypot(dot.x - at.x(), dot.y - at.y()) > 0.5)
            return ::testing::AssertionFailure()
                   << "dot of diameter " << dot.diameter() << " at " << dot.x << "," << dot.y
                   << "; wanted " << diameter << " at " << at.x() << "," << at.y();
    }
    // More than half a fully dark pixel's worth of ink outside the dots fails the check.
    if (totalInk(d) - inDots > 0.5)
        return ::testing::AssertionFailure() << totalInk(d) - inDots << " pixels of ink elsewhere";
    return ::testing::AssertionSuccess();
}

TEST_F(InkDots, ATapShowsWhileDrawingWhilePendingAndAfterTheCommit) {
    const QPointF mouseAt(100, 100), penAt(200, 100);
    // Width 12 comes from SetUp. A full-pressure pen dot is expected at 1.6 times the width, 19.2
    // pixels, while the mouse dot is exactly the width.
    const double width = 12, fullPressure = width * 1.6;

    mouse(QEvent::MouseButtonPress, mouseAt);
    ASSERT_TRUE(overlay->isDrawing());
    EXPECT_TRUE(showsDots(screen(), {{mouseAt, width}})) << "the mouse is down";
    mouse(QEvent::MouseMove, mouseAt);  // a hand resting in place
    EXPECT_TRUE(showsDots(screen(), {{mouseAt, width}})) << "a move on the spot";
    mouse(QEvent::MouseButtonRelease, mouseAt);
    // The release adds a pending stroke without a document revision, and the overlay must keep
    // drawing it.
    ASSERT_EQ(controller->strokesOn(0).size(), 1u);
    EXPECT_TRUE(showsDots(screen(), {{mouseAt, width}})) << "pending";

    pen(QEvent::TabletPress, penAt, 1.0);
    EXPECT_TRUE(showsDots(screen(), {{mouseAt, width}, {penAt, fullPressure}})) << "pen down";
    pen(QEvent::TabletMove, penAt, 1.0);
    EXPECT_TRUE(showsDots(screen(), {{mouseAt, width}, {penAt, fullPressure}})) << "pen resting";
    // The release reports pressure 0, yet the pen dot is still expected at the full-pressure
    // diameter.
    pen(QEvent::TabletRelease, penAt, 0);
    ASSERT_EQ(controller->strokesOn(0).size(), 2u);
    // Kept so the committed raster below can be compared with what the overlay showed.
    const Darkness pending = screen();
    EXPECT_TRUE(showsDots(pending, {{mouseAt, width}, {penAt, fullPressure}})) << "both pending";

    // The commit turns both pending strokes into revision 1.
    controller->finishInk();
    ASSERT_EQ(controller->revision(), 1u);
    // Committed, the dots stay on the overlay until the page's raster holds them; then the
    // overlay hands over to the page.
    EXPECT_TRUE(showsDots(screen(), {{mouseAt, width}, {penAt, fullPressure}})) << "committed";
    // Retiring at the current revision hands the strokes to the page raster, and from then on the
    // overlay must draw nothing.
    controller->retireCommittedInk(controller->revision());
    EXPECT_LT(totalInk(screen()), 0.5) << "the overlay hands over to the page";
    // The page raster that replaces the overlay, at the same scale: the same dots.
    auto document = controller->document();
    const PdfPage& page = *document->pages().at(0);
    // Renders the committed page at scale 1 through the editor's own recording and renderer,
    // matching the overlay's one pixel per point.
    const PdfPageRecording recording = pdfRecordPage(*document, page, true);
    const Darkness raster = Darkness::of(
        pdfRenderPageImage(PdfPageFrame::of(page), recording.commands, PdfCanvasImages{}, 1));
    EXPECT_TRUE(showsDots(raster, {{mouseAt, width}, {penAt, fullPressure}})) << "committed";
    // Compares overlay and raster dots directly, which is tighter than showsDots: diameters must
    // agree within 0.7 pixel and centroids within 0.3 pixel.
    for (const QPointF at : {mouseAt, penAt}) {
        const Dot shown = dotNear(pending, at.x(), at.y(), 14);
        const Dot committed = dotNear(raster, at.x(), at.y(), 14);
        EXPECT_NEAR(committed.diameter(), shown.diameter(), 0.7) << at.x();
        EXPECT_NEAR(committed.x, shown.x, 0.3) << at.x();
        EXPECT_NEAR(committed.y, shown.y, 0.3) << at.x();
    }
}

// ---- The saved file in three renderers ----

TEST(InkDotRender, DotsAgreeInChalkorPdftoppmAndMutool) {
    using namespace test_oracles;
    // qpdf checks the saved file's structure, and pdftoppm and mutool give the reference renders.
    // Any of them missing skips the test.
    for (const char* tool : {"pdftoppm", "mutool", "qpdf"})
        if (!hasTool(tool)) GTEST_SKIP() << tool << " is not installed (scripts/deps.sh)";
    const std::string cli = std::string(CHALKOR_BINARY_DIR) + "/tools/chalkor-cli";
    if (!std::filesystem::exists(cli)) GTEST_SKIP() << "chalkor-cli not built at " << cli;

    // points are offsets from the case's place. pressures, when present, hold one value per point.
    // dot is the expected diameter in points.
    struct Case {
        const char* name;
        std::vector<PdfPoint> points;  // all at the case's place
        std::optional<std::vector<double>> pressures;
        double width;
        double dot;  // expected diameter in points
        double opacity = 1;
    };
    // Full pressure is expected at 1.6 times the width (6 gives 9.6) and zero pressure at 0.4
    // times (6 gives 2.4). The two-point tap at 0.25 and 0.75 is expected at the plain width, 6.
    const std::vector<Case> cases = {
        {"one point, width 2", {{0, 0}}, std::nullopt, 2, 2},
        {"one point, width 6", {{0, 0}}, std::nullopt, 6, 6},
        {"one point, width 12", {{0, 0}}, std::nullopt, 12, 12},
        {"two equal points (a tap)", {{0, 0}, {0, 0}}, std::nullopt, 6, 6},
        {"three equal points", {{0, 0}, {0, 0}, {0, 0}}, std::nullopt, 6, 6},
        {"one point at full pressure", {{0, 0}}, std::vector<double>{1}, 6, 9.6},
        {"one point at no pressure", {{0, 0}}, std::vector<double>{0}, 6, 2.4},
        {"a pressure tap", {{0, 0}, {0, 0}}, std::vector<double>{0.25, 0.75}, 6, 6},
        {"translucent", {{0, 0}}, std::nullopt, 12, 12, 0.5},
    };
    // Lays the cases out six to a row, 90 points apart from x = 80, with rows 100 points down from
    // y = 700. Case 6 sits at (80, 600) and case 8 at (260, 600).
    auto place = [](size_t i) {
        return PdfPoint{80.0 + 90.0 * double(i % 6), 700.0 - 100.0 * double(i / 6)};
    };
    PdfEditor editor(PdfDocument::open(letterPages(1)));
    PdfAnnotationEditing editing(editor);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& k = cases[i];
        std::vector<PdfPoint> points;
        // Moves each case's points to its place. Every case becomes one annotation with a single
        // ink list.
        for (const auto& p : k.points) points.push_back({p.x + place(i).x, p.y + place(i).y});
        PdfAnnotationStyleSpec style;
        style.color = 0x000000;
        style.width = k.width;
        style.opacity = k.opacity;
        std::optional<std::vector<std::vector<double>>> pressures;
        if (k.pressures) pressures = std::vector<std::vector<double>>{*k.pressures};
        editing.addInk(0, {points}, style, pressures);
    }
    ScratchDir dir("ink-dots");
    const std::string pdf = dir.write("dots.pdf", editor.save());
    EXPECT_EQ(run("qpdf --check " + quoted(pdf) + " >/dev/null").status, 0);

    // 144 dpi is 2 pixels per point, so a Letter page renders at 1224 x 1584, which is checked for
    // all three renderers.
    const int dpi = 144;
    const double scale = dpi / 72.0;
    QProcess render;
    render.start(QString::fromStdString(cli),
                 {"render", QString::fromStdString(pdf), "-r", QString::number(dpi), "-o",
                  QString::fromStdString((dir / "ours").string())});
    ASSERT_TRUE(render.waitForFinished(120000));
    ASSERT_EQ(render.exitCode(), 0) << render.readAllStandardError().toStdString();
    // Page 1 is read from the output prefix with -1.png appended.
    const QImage oursImage(QString::fromStdString((dir / "ours-1.png").string()));
    ASSERT_FALSE(oursImage.isNull());
    const std::pair<const char*, Darkness> renders[] = {
        {"chalkor-cli", Darkness::of(oursImage)},
        {"pdftoppm", Darkness::of(pdftoppm(dir, pdf, 1, dpi))},
        {"mutool", Darkness::of(mutool(dir, pdf, 1, dpi))},
    };
    for (const auto& [who, d] : renders)
        ASSERT_EQ(std::pair(d.width, d.height), std::pair(1224, 1584)) << who;

    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& k = cases[i];
        // PDF y runs up from the bottom and image y runs down, so the centre row is (792 - y) *
        // scale. Case 0 at (80, 700) lands at pixel (160, 184).
        const double cx = place(i).x * scale, cy = (792 - place(i).y) * scale;
        const double want = k.dot * scale;
        std::vector<double> diameters;
        for (const auto& [who, d] : renders) {
            // Dividing by the case's opacity offsets the lighter ink of the translucent case,
            // whose expected diameter is 24 pixels.
            const Dot dot = dotNear(d, cx, cy, want / 2 + 3);
            diameters.push_back(dot.diameter(k.opacity));
            // Each renderer must land within 1.2 pixels of the wanted diameter and 0.6 pixel of
            // the centre. chalkor-cli must also stay within 1 pixel of each of the others.
            EXPECT_NEAR(dot.diameter(k.opacity), want, 1.2) << k.name << " in " << who;
            EXPECT_NEAR(dot.x, cx, 0.6) << k.name << " in " << who;
            EXPECT_NEAR(dot.y, cy, 0.6) << k.name << " in " << who;
        }
        std::printf("[dots] %-28s want %5.2f px: chalkor %5.2f, pdftoppm %5.2f, mutool %5.2f\n",
                    k.name, want, diameters[0], diameters[1], diameters[2]);
        EXPECT_NEAR(diameters[0], diameters[1], 1) << k.name << ": ours against pdftoppm";
        EXPECT_NEAR(diameters[0], diameters[2], 1) << k.name << ": ours against mutool";
    }
    // Blank beyond the dots.
    for (const auto& [who, d] : renders) {
        double stray = 0;
        // Sums darkness at every pixel farther than its dot radius plus 3 pixels from every case
        // centre.
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x) {
                bool near = false;
                for (size_t i = 0; i < cases.size() && !near; ++i)
                    near = std::hypot(x + 0.5 - place(i).x * scale,
                                      y + 0.5 - (792 - place(i).y) * scale) <=
                           cases[i].dot * scale / 2 + 3;
                if (!near) stray += d.at(x, y);
            }
        EXPECT_LT(stray, 0.5) << who << " draws ink away from the dots";
    }
}

}  // namespace
}  // namespace chalkor
