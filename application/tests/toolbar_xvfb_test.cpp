// End to end under a virtual X server with real X input: the board's tool bar is clicked, the
// pen and the highlighter draw, Ctrl+Z and Ctrl+Y take the highlight back and forth, the shape
// tools are armed by their keys and dragged, and the window is laid out at 1024 x 600 and at
// 3840 x 2160 (scale 2). The driver (application/e2e/board_driver.cpp) hosts the real main page
// and reports where it drew; the saved files are read by qpdf, pikepdf and pdftoppm.
// Screenshots are kept in <build>/screenshots/toolbar.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>
#include <map>

#include "application/template_catalog.h"
#include "application/tests/xvfb_support.h"

namespace chalkor {
namespace {

using test::Finished;
using test::runProgram;

constexpr const char* kLecture = "sample-files/004-pdflatex-4-pages__pdflatex-4-pages.pdf";

// The driver's report: every line "key value…", keys may repeat.
std::multimap<QString, QStringList> parse(const QString& output) {
    std::multimap<QString, QStringList> lines;
    for (const QString& line : output.split('\n', Qt::SkipEmptyParts)) {
        QStringList words = line.trimmed().split(' ', Qt::SkipEmptyParts);
        if (words.isEmpty()) continue;
        const QString key = words.takeFirst();
        lines.emplace(key, words);
    }
    return lines;
}

QStringList first(const std::multimap<QString, QStringList>& r, const QString& key) {
    auto it = r.find(key);
    return it == r.end() ? QStringList() : it->second;
}

std::vector<QStringList> all(const std::multimap<QString, QStringList>& r, const QString& key) {
    std::vector<QStringList> out;
    auto [a, b] = r.equal_range(key);
    for (auto it = a; it != b; ++it) out.push_back(it->second);
    return out;
}

class ToolbarOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"xvfb-run", "xdotool", "qpdf", "pdftoppm"})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                SKIP_OR_FAIL(tool << " is missing (scripts/deps.sh installs it)");
        if (runProgram("/usr/bin/python3", {"-c", "import pikepdf"},
                       QProcessEnvironment::systemEnvironment(), 30000)
                .exitCode != 0)
            SKIP_OR_FAIL("pikepdf is missing (scripts/deps.sh installs python3-pikepdf)");
        driver_ = QString(CHALKOR_BINARY_DIR) + "/application/chalkor_board_driver";
        ASSERT_TRUE(QFileInfo(driver_).isExecutable()) << driver_.toStdString();
        ASSERT_TRUE(home_.isValid());
        shots_ = QString(CHALKOR_BINARY_DIR) + "/screenshots/toolbar";
        QDir().mkpath(shots_);
        env_ = test::xcbEnvironment(home_);
    }

    Finished drive(const QStringList& arguments, const QString& screen = "1400x900x24") {
        QStringList all = {"-a", "-s", "-screen 0 " + screen, driver_};
        all += arguments;
        // The driver's report is its standard output alone.
        return runProgram("xvfb-run", all, env_, 240000, false);
    }

    QString python(const QString& script, const QStringList& arguments) {
        const Finished r = runProgram("/usr/bin/python3", QStringList{"-c", script} + arguments,
                                      QProcessEnvironment::systemEnvironment(), 60000);
        return r.exitCode == 0 ? r.output.trimmed() : "python failed: " + r.output;
    }

    void expectQpdfCheckPasses(const QString& pdf) {
        const Finished r =
            runProgram("qpdf", {"--check", pdf}, QProcessEnvironment::systemEnvironment(), 60000);
        EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
    }

    // The only working copy written beside `original`.
    QString workingCopy(const QString& folder, const QString& stem) {
        const QStringList copies = QDir(folder).entryList({stem + "_*.pdf"}, QDir::Files);
        return copies.size() == 1 ? QDir(folder).filePath(copies[0]) : QString();
    }

    QString driver_;
    QString shots_;
    QTemporaryDir home_;
    QProcessEnvironment env_;
};

TEST_F(ToolbarOnScreen, PenInRedAndHighlighterFromTheToolBarUndoRedoAndSave) {
    const QString corpus = QDir(CHALKOR_CORPUS_DIR).filePath(kLecture);
    if (!QFileInfo(corpus).isFile()) SKIP_OR_FAIL("corpus file missing: " << corpus.toStdString());
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString original = folder.filePath("lecture.pdf");
    ASSERT_TRUE(QFile::copy(corpus, original));

    const Finished r = drive({"toolbar", shots_, original});
    ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
    const auto report = parse(r.output);
    EXPECT_EQ(first(report, "armed-after-draw"), QStringList{"ink"})
        << "the Draw chip arms the pen";
    EXPECT_EQ(first(report, "armed-after-highlight"), QStringList{"highlight"});
    EXPECT_EQ(first(report, "revisions-after-drawing"), QStringList{"2"});
    EXPECT_EQ(first(report, "revisions-after-undo"), QStringList{"1"});
    EXPECT_EQ(first(report, "revisions-after-redo"), QStringList{"2"});

    const QString copy = workingCopy(folder.path(), "lecture");
    ASSERT_FALSE(copy.isEmpty()) << r.output.toStdString();
    expectQpdfCheckPasses(copy);
    // Each Ink: colour, opacity, first and last point of its first stroke.
    const char* script =
        "import sys, pikepdf\n"
        "pdf = pikepdf.open(sys.argv[1])\n"
        "for a in pdf.pages[0].obj.get('/Annots', []):\n"
        "    if a.get('/Subtype') != '/Ink': continue\n"
        "    s = [float(v) for v in a.InkList[0]]\n"
        "    c = [round(float(v), 3) for v in a.C]\n"
        "    print(c[0], c[1], c[2], float(a.get('/CA', 1)), s[0], s[1], s[-2], s[-1])\n";
    const QStringList inks = python(script, {copy}).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(inks.size(), 2) << inks.join('\n').toStdString();
    auto numbers = [](const QString& line) {
        std::vector<double> v;
        for (const QString& w : line.split(' ', Qt::SkipEmptyParts)) v.push_back(w.toDouble());
        return v;
    };
    const std::vector<double> pen = numbers(inks[0]), marker = numbers(inks[1]);
    ASSERT_EQ(pen.size(), 8u);
    ASSERT_EQ(marker.size(), 8u);
    // Red 0xE53935, opaque.
    EXPECT_NEAR(pen[0], 0xE5 / 255.0, 0.002);
    EXPECT_NEAR(pen[1], 0x39 / 255.0, 0.002);
    EXPECT_NEAR(pen[2], 0x35 / 255.0, 0.002);
    EXPECT_EQ(pen[3], 1.0);
    // The highlighter is translucent.
    EXPECT_NEAR(marker[3], 0.45, 1e-6);
    // Where the pointer went, in page space.
    const auto penPoints = all(report, "pen-point");
    const auto markerPoints = all(report, "highlight-point");
    ASSERT_EQ(penPoints.size(), 3u);
    ASSERT_EQ(markerPoints.size(), 2u);
    auto near = [](double a, const QString& b) { return std::abs(a - b.toDouble()) < 1.5; };
    EXPECT_TRUE(near(pen[4], penPoints[0][0]) && near(pen[5], penPoints[0][1]))
        << inks[0].toStdString();
    EXPECT_TRUE(near(pen[6], penPoints[2][0]) && near(pen[7], penPoints[2][1]))
        << inks[0].toStdString();
    EXPECT_TRUE(near(marker[4], markerPoints[0][0]) && near(marker[5], markerPoints[0][1]))
        << inks[1].toStdString();
    EXPECT_TRUE(near(marker[6], markerPoints[1][0]) && near(marker[7], markerPoints[1][1]))
        << inks[1].toStdString();

    // pdftoppm draws the highlight translucent over the page: lighter than the opaque colour,
    // darker than paper, at the middle of the stroke.
    const QString png = folder.filePath("render");
    ASSERT_EQ(runProgram("pdftoppm", {"-r", "72", "-f", "1", "-l", "1", "-png", copy, png},
                         QProcessEnvironment::systemEnvironment(), 60000)
                  .exitCode,
              0);
    const QImage rendered(png + "-1.png");
    ASSERT_FALSE(rendered.isNull());
    // Along the stroke, the lightest pixel is the highlight over paper (text under it is darker).
    const double x0 = markerPoints[0][0].toDouble(), x1 = markerPoints[1][0].toDouble();
    const int y = int(rendered.height() - markerPoints[0][1].toDouble());
    QColor lightest(0, 0, 0);
    for (int x = int(x0) + 4; x < int(x1) - 4; ++x) {
        const QColor c = rendered.pixelColor(x, y);
        if (c.red() > lightest.red()) lightest = c;
    }
    EXPECT_GT(lightest.red(), 0x1E + 40) << "not translucent";
    EXPECT_LT(lightest.red(), 235) << "no highlight drawn";
    EXPECT_GT(lightest.blue(), lightest.red() + 30) << "not the highlighter's blue";

    // On screen: the highlight is gone after Ctrl+Z and back after Ctrl+Y (and the save).
    const QStringList undoneAt = first(report, "highlight-window-undone");
    const QStringList savedAt = first(report, "highlight-window-saved");
    ASSERT_EQ(undoneAt.size(), 2);
    ASSERT_EQ(savedAt.size(), 2);
    const QImage undone(shots_ + "/after-undo.png"), saved(shots_ + "/after-save.png");
    ASSERT_FALSE(undone.isNull());
    ASSERT_FALSE(saved.isNull());
    // The most blue over red within a few pixels of the highlight's middle.
    auto blueness = [&](const QImage& shot, const QStringList& at) {
        int most = 0;
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -6; dx <= 6; ++dx) {
                const QColor c = shot.pixelColor(at[0].toInt() + dx, at[1].toInt() + dy);
                most = std::max(most, c.blue() - c.red());
            }
        return most;
    };
    EXPECT_LT(blueness(undone, undoneAt), 20) << "the undone highlight still shows";
    EXPECT_GT(blueness(saved, savedAt), 40) << "the redone highlight does not show";
    EXPECT_FALSE(QImage(shots_ + "/toolbar.png").isNull());
    EXPECT_FALSE(QImage(shots_ + "/toolbar-pen-red.png").isNull());
}

TEST_F(ToolbarOnScreen, ShapeToolsArmedByTheirKeysDrawWhereDragged) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const ChalkorTemplate& blank = chalkorTemplates().at(0);
    const QString asset =
        installedAssetPath(QString(CHALKOR_BINARY_DIR) + "/data/assets", blank.pdfAsset());
    const QString original = folder.filePath("shapes.pdf");
    ASSERT_TRUE(QFile::copy(asset, original)) << asset.toStdString();
    QFile::setPermissions(original, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    const Finished r = drive({"shapes", shots_, original});
    ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
    const auto report = parse(r.output);
    const std::map<QString, QString> keys = {{"r", "rectangle"},
                                             {"o", "ellipse"},
                                             {"l", "line"},
                                             {"a", "arrow"},
                                             {"shift+d", "cloudPolygon"},
                                             {"shift+g", "constructionSegment"},
                                             {"shift+l", "polyline"},
                                             {"shift+y", "polygon"}};
    const auto armed = all(report, "armed");
    ASSERT_EQ(armed.size(), keys.size()) << r.output.toStdString();
    for (const auto& a : armed) {
        ASSERT_EQ(a.size(), 2);
        EXPECT_EQ(a[1], keys.at(a[0])) << "key " << a[0].toStdString();
    }
    const QString copy = workingCopy(folder.path(), "shapes");
    ASSERT_FALSE(copy.isEmpty()) << r.output.toStdString();
    expectQpdfCheckPasses(copy);
    // Per annotation: subtype, /Rect, and the geometry that says where it was drawn.
    const char* script =
        "import sys, pikepdf\n"
        "pdf = pikepdf.open(sys.argv[1])\n"
        "for a in pdf.pages[0].obj.get('/Annots', []):\n"
        "    geo = a.get('/L') or a.get('/Vertices') or []\n"
        "    le = str(a.LE[1]) if '/LE' in a else '-'\n"
        "    print(str(a.Subtype)[1:], '/BE' in a, le, ' '.join('%.2f' % float(v) for v in a.Rect),"
        " '|', ' '.join('%.2f' % float(v) for v in geo))\n";
    const QStringList annots = python(script, {copy}).split('\n', Qt::SkipEmptyParts);
    const auto shapes = all(report, "shape");
    ASSERT_EQ(annots.size(), int(shapes.size())) << annots.join('\n').toStdString();
    const std::map<QString, QString> subtype = {
        {"rectangle", "Square"},  {"ellipse", "Circle"},       {"line", "Line"},
        {"arrow", "Line"},        {"cloudPolygon", "Polygon"}, {"constructionSegment", "Line"},
        {"polyline", "PolyLine"}, {"polygon", "Polygon"}};
    for (size_t i = 0; i < shapes.size(); ++i) {
        const QStringList& s = shapes[i];
        const QStringList fields = annots[int(i)].split(' ', Qt::SkipEmptyParts);
        SCOPED_TRACE(s.join(' ').toStdString() + " → " + annots[int(i)].toStdString());
        ASSERT_GE(fields.size(), 8);
        EXPECT_EQ(fields[0], subtype.at(s[0]));
        EXPECT_EQ(fields[1] == "True", s[0] == "cloudPolygon");
        EXPECT_EQ(fields[2] == "/ClosedArrow", s[0] == "arrow");
        // The dragged or clicked points, in page space.
        std::vector<double> xs, ys;
        for (int k = 1; k + 1 < s.size(); k += 2)
            xs.push_back(s[k].toDouble()), ys.push_back(s[k + 1].toDouble());
        const double l = *std::min_element(xs.begin(), xs.end()),
                     r2 = *std::max_element(xs.begin(), xs.end());
        const double b = *std::min_element(ys.begin(), ys.end()),
                     t = *std::max_element(ys.begin(), ys.end());
        const double rl = fields[3].toDouble(), rb = fields[4].toDouble(),
                     rr = fields[5].toDouble(), rt = fields[6].toDouble();
        // The /Rect holds the drawn extent, grown by at most the stroke and its ends (arrow
        // heads, cloud arcs).
        const double grow = s[0] == "cloudPolygon" || s[0] == "arrow" ? 24 : 4;
        EXPECT_LE(rl, l + 1);
        EXPECT_LE(rb, b + 1);
        EXPECT_GE(rr, r2 - 1);
        EXPECT_GE(rt, t - 1);
        EXPECT_GE(rl, l - grow);
        EXPECT_GE(rb, b - grow);
        EXPECT_LE(rr, r2 + grow);
        EXPECT_LE(rt, t + grow);
        // Lines and point shapes keep their points exactly (within a point of the pointer).
        const int bar = int(fields.indexOf("|"));
        if (bar >= 0 && bar + 1 < fields.size() && s[0] != "cloudPolygon") {
            const QStringList geo = fields.mid(bar + 1);
            ASSERT_EQ(geo.size(), s.size() - 1);
            for (int k = 0; k < geo.size(); ++k)
                EXPECT_NEAR(geo[k].toDouble(), s[k + 1].toDouble(), 1.0) << "coordinate " << k;
        }
    }
    EXPECT_FALSE(QImage(shots_ + "/shapes.png").isNull());
}

TEST_F(ToolbarOnScreen, EveryToolStaysReachableFromSmallToLargeScreens) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const ChalkorTemplate& graph = chalkorTemplates().at(1);
    const QString original = folder.filePath("graph.pdf");
    ASSERT_TRUE(QFile::copy(
        installedAssetPath(QString(CHALKOR_BINARY_DIR) + "/data/assets", graph.pdfAsset()),
        original));
    struct Case {
        const char* screen;
        const char* scale;
        const char* width;
        const char* height;
    };
    for (const Case& c :
         {Case{"1400x900x24", "1", "1024", "600"}, Case{"3840x2160x24", "2", "1920", "1080"}}) {
        SCOPED_TRACE(c.screen);
        env_.insert("QT_SCALE_FACTOR", c.scale);
        const Finished r = drive({"layout", shots_, original, c.width, c.height}, c.screen);
        env_.remove("QT_SCALE_FACTOR");
        ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
        const QStringList counts = first(parse(r.output), "buttons");
        ASSERT_EQ(counts.size(), 3) << r.output.toStdString();
        // The bar's nine, the shapes' eight, more colours and the style menu.
        EXPECT_GE(counts[0].toInt(), 19) << "the bar and the shapes strip";
        EXPECT_EQ(counts[2], "0") << r.output.toStdString();
        const QImage shot(shots_ + QString("/layout-%1x%2.png").arg(c.width, c.height));
        ASSERT_FALSE(shot.isNull());
        // Scaled twice on the large screen: the picture has the screen's pixels.
        EXPECT_EQ(shot.width(), QString(c.width).toInt() * QString(c.scale).toInt());
    }
}

}  // namespace
}  // namespace chalkor
