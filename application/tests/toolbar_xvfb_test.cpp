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
#include <array>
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
    // Builds a multimap from the driver's report. For example, the line "pen-point 12 34" becomes
    // key "pen-point" with value {"12","34"}. Blank lines and lines of spaces alone are dropped.
    // Equal keys are inserted after their existing equals, so repeated keys keep report order;
    // later code relies on this when it takes the first and last pen point by index.
    std::multimap<QString, QStringList> lines;
    for (const QString& line : output.split('\n', Qt::SkipEmptyParts)) {
        QStringList words = line.trimmed().split(' ', Qt::SkipEmptyParts);
        if (words.isEmpty()) continue;
        const QString key = words.takeFirst();
        lines.emplace(key, words);
    }
    return lines;
}

// Gives the words of the first line with `key`, or an empty list when the key is absent, so a
// missing report line fails the caller's comparison instead of crashing.
QStringList first(const std::multimap<QString, QStringList>& r, const QString& key) {
    auto it = r.find(key);
    return it == r.end() ? QStringList() : it->second;
}

// Gives the word lists of every line with `key`, in the order the driver printed them; the list is
// empty when the key never appears.
std::vector<QStringList> all(const std::multimap<QString, QStringList>& r, const QString& key) {
    std::vector<QStringList> out;
    auto [a, b] = r.equal_range(key);
    for (auto it = a; it != b; ++it) out.push_back(it->second);
    return out;
}

class ToolbarOnScreen : public ::testing::Test {
protected:
    // Each test needs a virtual X server, X input, qpdf and pdftoppm. When any is absent the test
    // is skipped or failed through SKIP_OR_FAIL before the driver binary is looked for.
    void SetUp() override {
        if (std::string missing =
                test::missingOracle({"xvfb-run", "xdotool", "qpdf", "pdftoppm"}, true);
            !missing.empty())
            SKIP_OR_FAIL(missing);
        // The driver is taken from the build tree, so the binary must be built before these tests
        // run.
        driver_ = QString(CHALKOR_BINARY_DIR) + "/application/chalkor_board_driver";
        ASSERT_TRUE(QFileInfo(driver_).isExecutable()) << driver_.toStdString();
        ASSERT_TRUE(home_.isValid());
        shots_ = QString(CHALKOR_BINARY_DIR) + "/screenshots/toolbar";
        QDir().mkpath(shots_);
        // The X environment is derived from the temporary home, which must stay valid for as long
        // as env_ is used.
        env_ = test::xcbEnvironment(home_);
    }

    // Runs the driver inside xvfb-run. "-a" lets xvfb-run choose a free display, and "-s" passes
    // the screen geometry WxHxDepth to the server. The default 1400x900x24 is replaced only by the
    // layout test.
    Finished drive(const QStringList& arguments, const QString& screen = "1400x900x24") {
        // The xvfb-run options come first and the driver path with its own arguments last, so
        // everything after the driver reaches the driver and not xvfb-run.
        QStringList all = {"-a", "-s", "-screen 0 " + screen, driver_};
        all += arguments;
        // The driver's report is its standard output alone.
        return runProgram("xvfb-run", all, env_, 240000, false);
    }

    // Runs an inline Python script with the system environment rather than env_, so pikepdf runs
    // outside the virtual display. On a non-zero exit it returns "python failed: " followed by the
    // output, so exact comparisons such as == "ok" fail and print the reason.
    QString python(const QString& script, const QStringList& arguments) {
        const Finished r = runProgram("/usr/bin/python3", QStringList{"-c", script} + arguments,
                                      QProcessEnvironment::systemEnvironment(), 60000);
        return r.exitCode == 0 ? r.output.trimmed() : "python failed: " + r.output;
    }

    // A structural check of a saved file by qpdf, with its output attached when it fails.
    void expectQpdfCheckPasses(const QString& pdf) {
        const Finished r =
            runProgram("qpdf", {"--check", pdf}, QProcessEnvironment::systemEnvironment(), 60000);
        EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
    }

    // The only working copy written beside `original`.
    QString workingCopy(const QString& folder, const QString& stem) {
        // Matches "<stem>_*.pdf" only, so the untouched "<stem>.pdf" itself is never returned. An
        // empty string comes back both when no copy was written and when several were, and each
        // caller's ASSERT_FALSE then stops the test.
        const QStringList copies = QDir(folder).entryList({stem + "_*.pdf"}, QDir::Files);
        return copies.size() == 1 ? QDir(folder).filePath(copies[0]) : QString();
    }

    // Shared body of the two shape tests, run once with an unturned page and once with a quarter
    // turn.
    void drawShapesOnBlankPage(int rotation);

    // A writable copy of template `index` in `folder`, named `stem`.pdf; empty when it failed.
    QString templateCopy(const QTemporaryDir& folder, const QString& stem, int index) {
        // Resolves the template's PDF among the assets installed in the build tree; at() throws
        // when `index` is out of range.
        const QString asset = installedAssetPath(QString(CHALKOR_BINARY_DIR) + "/data/assets",
                                                 chalkorTemplates().at(size_t(index)).pdfAsset());
        const QString copy = folder.filePath(stem + ".pdf");
        if (!QFile::copy(asset, copy)) return {};
        // The copy is made owner-readable and owner-writable before the driver opens it.
        QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return copy;
    }

    // Absolute path of the driver binary, checked to be executable in SetUp.
    QString driver_;
    // Folder where the driver writes its screenshots and where the tests read them back by fixed
    // file names.
    QString shots_;
    // Temporary home for the driver's process; it is removed when the fixture is destroyed.
    QTemporaryDir home_;
    // Environment for the driver. The layout test adds QT_SCALE_FACTOR to it for one run and
    // removes it again.
    QProcessEnvironment env_;
};

TEST_F(ToolbarOnScreen, PenInRedAndHighlighterFromTheToolBarUndoRedoAndSave) {
    // The lecture PDF comes from the external corpus; without it the test is skipped or failed
    // rather than run on another file.
    const QString corpus = QDir(CHALKOR_CORPUS_DIR).filePath(kLecture);
    if (!QFileInfo(corpus).isFile()) SKIP_OR_FAIL("corpus file missing: " << corpus.toStdString());
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString original = folder.filePath("lecture.pdf");
    // The driver works on a copy in a temporary folder, so the corpus file is never written.
    ASSERT_TRUE(QFile::copy(corpus, original));

    const Finished r = drive({"toolbar", shots_, original});
    ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
    const auto report = parse(r.output);
    EXPECT_EQ(first(report, "armed-after-draw"), QStringList{"ink"})
        << "the Draw chip arms the pen";
    EXPECT_EQ(first(report, "armed-after-highlight"), QStringList{"highlight"});
    // Pen stroke and highlight make two revisions; undo drops one and redo restores it, so the
    // count goes 2, 1, 2.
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
    // The output has one line per Ink annotation, in /Annots order, so inks[0] is the pen stroke
    // and inks[1] the highlight.
    const QStringList inks = python(script, {copy}).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(inks.size(), 2) << inks.join('\n').toStdString();
    auto numbers = [](const QString& line) {
        std::vector<double> v;
        for (const QString& w : line.split(' ', Qt::SkipEmptyParts)) v.push_back(w.toDouble());
        return v;
    };
    // Each vector holds eight numbers: red, green, blue, opacity, then the x and y of the first
    // point and of the last point.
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
    // A tolerance of 1.5 points between a saved coordinate and the reported pointer position.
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
    // Rendered at 72 dpi, so one pixel is one PDF point. pdftoppm names the page "render-1.png"
    // after the root and page number.
    ASSERT_EQ(runProgram("pdftoppm", {"-r", "72", "-f", "1", "-l", "1", "-png", copy, png},
                         QProcessEnvironment::systemEnvironment(), 60000)
                  .exitCode,
              0);
    const QImage rendered(png + "-1.png");
    ASSERT_FALSE(rendered.isNull());
    // Along the stroke, the lightest pixel is the highlight over paper (text under it is darker).
    const double x0 = markerPoints[0][0].toDouble(), x1 = markerPoints[1][0].toDouble();
    // PDF y grows upward and image rows grow downward. At 72 dpi the row is therefore the image
    // height minus the page y of the highlight's first point.
    const int y = int(rendered.height() - markerPoints[0][1].toDouble());
    QColor lightest(0, 0, 0);
    // The scan stays four pixels inside each end of the stroke. If the stroke is shorter than
    // eight pixels, or was drawn right to left, the loop does not run and `lightest` stays black,
    // which fails the translucency check.
    for (int x = int(x0) + 4; x < int(x1) - 4; ++x) {
        const QColor c = rendered.pixelColor(x, y);
        // Pixels are ranked by their red channel alone.
        if (c.red() > lightest.red()) lightest = c;
    }
    EXPECT_GT(lightest.red(), 0x1E + 40) << "not translucent";
    EXPECT_LT(lightest.red(), 235) << "no highlight drawn";
    // Blue must exceed red by at least 30 so that a grey highlight, or a bare page, does not pass.
    EXPECT_GT(lightest.blue(), lightest.red() + 30) << "not the highlighter's blue";

    // On screen: the highlight is gone after Ctrl+Z and back after Ctrl+Y (and the save).
    const QStringList undoneAt = first(report, "highlight-window-undone");
    const QStringList savedAt = first(report, "highlight-window-saved");
    // Each window position holds two words, x and y, in screenshot pixels.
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
    // Below 20 after undo means no highlight is left; above 40 after redo and save means it is
    // back.
    EXPECT_LT(blueness(undone, undoneAt), 20) << "the undone highlight still shows";
    EXPECT_GT(blueness(saved, savedAt), 40) << "the redone highlight does not show";
    EXPECT_FALSE(QImage(shots_ + "/toolbar.png").isNull());
    EXPECT_FALSE(QImage(shots_ + "/toolbar-pen-red.png").isNull());
}

// Draws every shape by its key on a blank page turned by `rotation` degrees, saves, and checks
// the saved file (pikepdf: subtype, /Rect and points in page space), its renders by pdftoppm and
// mutool, and the screenshot taken before saving.
void ToolbarOnScreen::drawShapesOnBlankPage(int rotation) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const ChalkorTemplate& blank = chalkorTemplates().at(0);
    const QString asset =
        installedAssetPath(QString(CHALKOR_BINARY_DIR) + "/data/assets", blank.pdfAsset());
    // The stem carries the rotation, for example "shapes90", so the two runs write to different
    // files and screenshots.
    const QString stem = QString("shapes%1").arg(rotation);
    const QString original = folder.filePath(stem + ".pdf");
    ASSERT_TRUE(QFile::copy(asset, original)) << asset.toStdString();
    // Makes the copy owner-writable so that pikepdf and the driver can rewrite it.
    QFile::setPermissions(original, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (rotation != 0) {
        // Sets /Rotate on the first page in place. The script prints "ok" only after the save
        // succeeds, so anything else stops the test.
        const QString turned = python(
            "import sys, pikepdf\n"
            "pdf = pikepdf.open(sys.argv[1], allow_overwriting_input=True)\n"
            "pdf.pages[0].obj.Rotate = int(sys.argv[2])\n"
            "pdf.save(sys.argv[1])\n"
            "print('ok')\n",
            {original, QString::number(rotation)});
        ASSERT_EQ(turned, "ok");
    }

    const Finished r = drive({"shapes", shots_, original});
    ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
    const auto report = parse(r.output);
    // Maps each key to the tool it must arm. keys.at throws on a key not listed here, which ends
    // the test with an exception.
    const std::map<QString, QString> keys = {{"r", "rectangle"},
                                             {"o", "ellipse"},
                                             {"l", "line"},
                                             {"a", "arrow"},
                                             {"shift+d", "cloudPolygon"},
                                             {"shift+g", "constructionSegment"},
                                             {"shift+l", "polyline"},
                                             {"shift+y", "polygon"}};
    const auto armed = all(report, "armed");
    // The driver reports eleven arm events while only eight keys are mapped, so some tools are
    // armed more than once. Each event must be exactly a key followed by the tool it armed.
    ASSERT_EQ(armed.size(), 11u) << r.output.toStdString();
    for (const auto& a : armed) {
        ASSERT_EQ(a.size(), 2);
        EXPECT_EQ(a[1], keys.at(a[0])) << "key " << a[0].toStdString();
    }
    const QString copy = workingCopy(folder.path(), stem);
    ASSERT_FALSE(copy.isEmpty()) << r.output.toStdString();
    expectQpdfCheckPasses(copy);
    // Per annotation: subtype, /Rect, and the geometry that says where it was drawn.
    const char* script =
        "import sys, pikepdf\n"
        "pdf = pikepdf.open(sys.argv[1])\n"
        "print('rotate', int(pdf.pages[0].obj.get('/Rotate', 0)))\n"
        "for a in pdf.pages[0].obj.get('/Annots', []):\n"
        "    geo = a.get('/L') or a.get('/Vertices') or []\n"
        "    le = str(a.LE[1]) if '/LE' in a else '-'\n"
        "    print(str(a.Subtype)[1:], '/BE' in a, le, ' '.join('%.2f' % float(v) for v in a.Rect),"
        " '|', ' '.join('%.2f' % float(v) for v in geo))\n";
    // Each annotation line holds: subtype without the slash, True or False for /BE, the second /LE
    // end style or "-", the four /Rect numbers, "|", then the /L or /Vertices numbers.
    QStringList annots = python(script, {copy}).split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(annots.isEmpty());
    // The script first prints the page's rotation; taking it off leaves only annotation lines.
    EXPECT_EQ(annots.takeFirst(), QString("rotate %1").arg(rotation));
    const auto shapes = all(report, "shape");
    // Eleven drawn shapes, the same number as the arm events.
    ASSERT_EQ(shapes.size(), 11u) << r.output.toStdString();
    // The segment is a figure: its line, a tick across each end and its length beside it.
    for (int k = 0; k < annots.size(); ++k)
        if (annots[k].startsWith("Line") && k + 3 < annots.size() &&
            annots[k + 3].startsWith("FreeText")) {
            EXPECT_TRUE(annots[k + 1].startsWith("Line") && annots[k + 2].startsWith("Line"))
                << annots.join('\n').toStdString();
            annots.erase(annots.begin() + k + 1, annots.begin() + k + 4);
        }
    // After the collapse, row i must describe shape i in drawing order.
    ASSERT_EQ(annots.size(), int(shapes.size())) << annots.join('\n').toStdString();
    const std::map<QString, QString> subtype = {
        {"rectangle", "Square"},  {"ellipse", "Circle"},       {"line", "Line"},
        {"arrow", "Line"},        {"cloudPolygon", "Polygon"}, {"constructionSegment", "Line"},
        {"polyline", "PolyLine"}, {"polygon", "Polygon"}};
    for (size_t i = 0; i < shapes.size(); ++i) {
        const QStringList& s = shapes[i];
        // Needs at least subtype, border flag, end style, four /Rect numbers and the bar, which is
        // eight fields.
        const QStringList fields = annots[int(i)].split(' ', Qt::SkipEmptyParts);
        SCOPED_TRACE(s.join(' ').toStdString() + " → " + annots[int(i)].toStdString());
        ASSERT_GE(fields.size(), 8);
        EXPECT_EQ(fields[0], subtype.at(s[0]));
        // Only the cloud polygon carries a /BE border effect.
        EXPECT_EQ(fields[1] == "True", s[0] == "cloudPolygon");
        // Only the arrow ends in a closed arrowhead, read from the second /LE entry.
        EXPECT_EQ(fields[2] == "/ClosedArrow", s[0] == "arrow");
        // The dragged or clicked points (Shift applied), in page space.
        std::vector<double> xs, ys;
        // The report gives the tool name followed by x y pairs. For {"line", x1, y1, x2, y2}, k
        // takes the values 1 and 3, giving two points.
        for (int k = 1; k + 1 < s.size(); k += 2)
            xs.push_back(s[k].toDouble()), ys.push_back(s[k + 1].toDouble());
        const double l = *std::min_element(xs.begin(), xs.end()),
                     r2 = *std::max_element(xs.begin(), xs.end());
        const double b = *std::min_element(ys.begin(), ys.end()),
                     t = *std::max_element(ys.begin(), ys.end());
        // /Rect is left, bottom, right, top in page space.
        const double rl = fields[3].toDouble(), rb = fields[4].toDouble(),
                     rr = fields[5].toDouble(), rt = fields[6].toDouble();
        if (s[0] == "rectangle" || s[0] == "ellipse") {
            // The box is the dragged extent itself; the stroke is drawn inside it.
            EXPECT_NEAR(rl, l, 1.0);
            EXPECT_NEAR(rb, b, 1.0);
            EXPECT_NEAR(rr, r2, 1.0);
            EXPECT_NEAR(rt, t, 1.0);
            continue;
        }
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
        // When the annotation has no /L or /Vertices there is nothing after the bar and this check
        // is skipped. Clouds are also left out of the exact-point comparison.
        if (bar >= 0 && bar + 1 < fields.size() && s[0] != "cloudPolygon") {
            const QStringList geo = fields.mid(bar + 1);
            // Same number of coordinates saved as pointer coordinates reported, compared one by
            // one within 1 point.
            ASSERT_EQ(geo.size(), s.size() - 1);
            for (int k = 0; k < geo.size(); ++k)
                EXPECT_NEAR(geo[k].toDouble(), s[k + 1].toDouble(), 1.0) << "coordinate " << k;
        }
    }

    // Every shape shows at its probe (a point on its outline, in fractions of the page as it is
    // shown, which is also how the renderers turn it): in pdftoppm's and mutool's renders of the
    // saved file and in the screenshot taken before saving. Inside the first rectangle the paper
    // stays white (shapes are not filled).
    // Clouds scallop about their outline: they are looked for a little wider.
    auto inkNear = [](const QImage& image, double x, double y, int reach = 3) {
        // 765 is the RGB sum of white. The window of (2·reach+1)² pixels around the point is
        // searched for its darkest pixel, skipping positions outside the image, and it counts as
        // ink when the sum is below 600.
        int darkest = 765;
        for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -reach; dx <= reach; ++dx) {
                const int px = int(std::lround(x)) + dx, py = int(std::lround(y)) + dy;
                if (px < 0 || py < 0 || px >= image.width() || py >= image.height()) continue;
                const QColor c = image.pixelColor(px, py);
                darkest = std::min(darkest, c.red() + c.green() + c.blue());
            }
        return darkest < 600;
    };
    // Each probe holds the tool name, x and y as fractions of the shown page, then x and y in
    // screenshot pixels.
    const auto probes = all(report, "probe");
    ASSERT_EQ(probes.size(), shapes.size());
    std::vector<std::pair<QString, QImage>> renders;
    const QString base = folder.filePath("render");
    ASSERT_EQ(runProgram("pdftoppm", {"-r", "72", "-f", "1", "-l", "1", "-png", copy, base},
                         QProcessEnvironment::systemEnvironment(), 60000)
                  .exitCode,
              0);
    renders.push_back({"pdftoppm", QImage(base + "-1.png")});
    // mutool is checked only after pdftoppm has rendered. When mutool is absent, the rest of the
    // test, including the screenshot checks, is skipped or failed.
    if (QStandardPaths::findExecutable("mutool").isEmpty())
        SKIP_OR_FAIL("mutool is missing (scripts/deps.sh installs mupdf-tools)");
    const QString mu = folder.filePath("mutool.png");
    ASSERT_EQ(runProgram("mutool", {"draw", "-q", "-r", "72", "-o", mu, copy, "1"},
                         QProcessEnvironment::systemEnvironment(), 60000)
                  .exitCode,
              0);
    renders.push_back({"mutool", QImage(mu)});
    for (const auto& [name, image] : renders) {
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        // A turned page renders turned: wider than tall for a quarter turn of a portrait page.
        EXPECT_EQ(image.width() > image.height(), rotation % 180 != 0) << name.toStdString();
        // Fractions are scaled to each render's own size, so the same probe works for both
        // renderers at any page size or turn.
        for (const auto& p : probes)
            EXPECT_TRUE(inkNear(image, p[1].toDouble() * image.width(),
                                p[2].toDouble() * image.height(), p[0] == "cloudPolygon" ? 7 : 3))
                << name.toStdString() << ": no " << p[0].toStdString() << " at "
                << p[1].toStdString() << " " << p[2].toStdString();
        // Uses the default reach of 3 pixels.
        EXPECT_FALSE(inkNear(image, 0.2 * image.width(), 0.15 * image.height()))
            << name.toStdString() << ": the rectangle is filled";
    }
    // The screenshot the driver saved before saving the file; its probes are already in pixels.
    const QImage shot(shots_ + "/shapes-" + stem + ".png");
    ASSERT_FALSE(shot.isNull());
    for (const auto& p : probes)
        EXPECT_TRUE(inkNear(shot, p[3].toDouble(), p[4].toDouble(), p[0] == "cloudPolygon" ? 7 : 3))
            << "on screen: no " << p[0].toStdString() << " at " << p[3].toStdString() << " "
            << p[4].toStdString();
}

TEST_F(ToolbarOnScreen, ShapeToolsArmedByTheirKeysDrawWhereDragged) {
    drawShapesOnBlankPage(0);
}

TEST_F(ToolbarOnScreen, ShapesOnATurnedPageLandWhereDragged) {
    drawShapesOnBlankPage(90);
}

TEST_F(ToolbarOnScreen, TextBoxesAreTypedOnThePageInFourScripts) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Template 0 is copied to "text.pdf", so the working copy is looked for under the stem "text".
    const QString original = templateCopy(folder, "text", 0);
    ASSERT_FALSE(original.isEmpty());
    // pdftotext is checked after the template copy but before the driver runs, so a missing tool
    // costs no X session.
    if (QStandardPaths::findExecutable("pdftotext").isEmpty())
        SKIP_OR_FAIL("pdftotext is missing (scripts/deps.sh installs poppler-utils)");

    const Finished r = drive({"textbox", shots_, original});
    ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
    const auto report = parse(r.output);
    EXPECT_EQ(first(report, "armed"), QStringList{"freeText"});
    // The typed text travels hex-encoded because parse splits on spaces; decoding gives back the
    // UTF-8 string with its spaces and newlines. value(0) yields an empty string when the line is
    // absent.
    const QString typed =
        QString::fromUtf8(QByteArray::fromHex(first(report, "typed").value(0).toLatin1()));
    const QString shown =
        QString::fromUtf8(QByteArray::fromHex(first(report, "editor-text").value(0).toLatin1()));
    // The editor's contents must match the typed text exactly, so any key lost on the way shows
    // here.
    ASSERT_EQ(shown, typed) << "the keys did not all reach the text box";
    EXPECT_EQ(first(report, "revisions-after-first"), QStringList{"1"}) << "Escape commits";
    EXPECT_EQ(first(report, "revisions-after-second"), QStringList{"2"})
        << "a click elsewhere commits the second box and starts no third";
    // Every "editor-open" report must say "no", so the editor was closed at each point the driver
    // checked.
    for (const auto& open : all(report, "editor-open")) EXPECT_EQ(open, QStringList{"no"});

    const QString copy = workingCopy(folder.path(), "text");
    ASSERT_FALSE(copy.isEmpty()) << r.output.toStdString();
    expectQpdfCheckPasses(copy);
    const char* script =
        "import sys, pikepdf\n"
        "pdf = pikepdf.open(sys.argv[1])\n"
        "for a in pdf.pages[0].obj.get('/Annots', []):\n"
        "    print(str(a.Subtype)[1:], ' '.join('%.2f' % float(v) for v in a.Rect),"
        " str(a.Contents).encode('utf-8').hex())\n";
    // Each line holds: subtype, four /Rect numbers, and /Contents as hex of its UTF-8, so that
    // text with spaces stays one field.
    const QStringList annots = python(script, {copy}).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(annots.size(), 2) << annots.join('\n').toStdString();
    // Both annotations must split into exactly six fields. The first is the dragged box with the
    // typed text and the second is the tapped box holding "Second box".
    const QStringList box = annots[0].split(' '), tapped = annots[1].split(' ');
    ASSERT_EQ(box.size(), 6);
    ASSERT_EQ(tapped.size(), 6);
    EXPECT_EQ(box[0], "FreeText");
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromHex(box[5].toLatin1())), typed);
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromHex(tapped[5].toLatin1())), "Second box");
    // The box lies where it was dragged (page space, within a point).
    const QStringList dragged = first(report, "box");
    ASSERT_EQ(dragged.size(), 4);
    // The drag may go in any direction, so its two corners are sorted with min and max before they
    // are compared with /Rect left, bottom, right, top.
    EXPECT_NEAR(box[1].toDouble(), std::min(dragged[0].toDouble(), dragged[2].toDouble()), 1.0);
    EXPECT_NEAR(box[2].toDouble(), std::min(dragged[1].toDouble(), dragged[3].toDouble()), 1.0);
    EXPECT_NEAR(box[3].toDouble(), std::max(dragged[0].toDouble(), dragged[2].toDouble()), 1.0);
    EXPECT_NEAR(box[4].toDouble(), std::max(dragged[1].toDouble(), dragged[3].toDouble()), 1.0);
    // The tapped box has its top-left corner at the tap.
    const QStringList tapAt = first(report, "tap");
    ASSERT_EQ(tapAt.size(), 2);
    // tapped[1] is the left edge and tapped[4] the top edge of the /Rect, which are compared with
    // the tap's x and y.
    EXPECT_NEAR(tapped[1].toDouble(), tapAt[0].toDouble(), 1.0);
    EXPECT_NEAR(tapped[4].toDouble(), tapAt[1].toDouble(), 1.0);

    // poppler reads every line back out of the appearance streams.
    const Finished text = runProgram("pdftotext", {"-f", "1", "-l", "1", copy, "-"},
                                     QProcessEnvironment::systemEnvironment(), 60000);
    ASSERT_EQ(text.exitCode, 0);
    const QString extracted = text.output;
    // Each typed line must appear in pdftotext's output, either as typed or reversed.
    for (const QString& line : typed.split('\n')) {
        QString reversed = line;
        std::reverse(reversed.begin(), reversed.end());
        // Right-to-left text may come out in display order.
        EXPECT_TRUE(extracted.contains(line) || extracted.contains(reversed))
            << line.toStdString() << " not in:\n"
            << extracted.toStdString();
    }
    EXPECT_TRUE(extracted.contains("Second box")) << extracted.toStdString();
    EXPECT_FALSE(QImage(shots_ + "/textbox.png").isNull());
}

TEST_F(ToolbarOnScreen, BoldAndColouredTextSurvivesSaveReopenAndEdit) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString original = templateCopy(folder, "rich", 0);
    ASSERT_FALSE(original.isEmpty());
    if (QStandardPaths::findExecutable("pdftotext").isEmpty())
        SKIP_OR_FAIL("pdftotext is missing (scripts/deps.sh installs poppler-utils)");
    // Spans of /RC: text, bold, colour; and /Contents.
    const char* script =
        "import sys, re, pikepdf\n"
        "pdf = pikepdf.open(sys.argv[1])\n"
        "a = [x for x in pdf.pages[0].obj.get('/Annots', []) if x.Subtype == '/FreeText']\n"
        "print('count', len(a))\n"
        "print('contents', str(a[0].Contents).replace(' ', '_'))\n"
        "for style, text in re.findall(r'<span style=\"([^\"]*)\">([^<]*)</span>', str(a[0].RC)):\n"
        "    print('span', text.replace(' ', '_'), 'bold' if 'font-weight:bold' in style else "
        "'normal', re.search('color:#([0-9a-f]{6})', style).group(1))\n";
    // Runs the span script on a PDF and parses its lines into "count", "contents" and "span"
    // entries.
    auto spans = [&](const QString& pdf) { return parse(python(script, {pdf})); };

    // Typed, styled and saved.
    Finished r = drive({"richtext", shots_, original});
    ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
    const QString copy = workingCopy(folder.path(), "rich");
    ASSERT_FALSE(copy.isEmpty()) << r.output.toStdString();
    expectQpdfCheckPasses(copy);
    // One FreeText must be saved, with four spans in order: "Bold" in bold, then a space, "red" in
    // e53935, and " plain".
    auto saved = spans(copy);
    EXPECT_EQ(first(saved, "count"), QStringList{"1"});
    EXPECT_EQ(first(saved, "contents"), QStringList{"Bold_red_plain"});
    const auto firstSpans = all(saved, "span");
    ASSERT_EQ(firstSpans.size(), 4u) << r.output.toStdString();
    EXPECT_EQ(firstSpans[0], (QStringList{"Bold", "bold", "1e88e5"}));
    EXPECT_EQ(firstSpans[1], (QStringList{"_", "normal", "1e88e5"}));
    EXPECT_EQ(firstSpans[2], (QStringList{"red", "normal", "e53935"}));
    EXPECT_EQ(firstSpans[3], (QStringList{"_plain", "normal", "1e88e5"}));

    // Reopened from the saved copy: the box opens with its runs, " again" is typed at the end.
    const QString reopened = folder.filePath("reopened.pdf");
    ASSERT_TRUE(QFile::copy(copy, reopened));
    // The second run opens a copy of the saved file rather than the driver's working copy, so the
    // styling must come back from the saved file alone.
    r = drive({"richedit", shots_, reopened});
    ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
    // Four seeded runs are reported when the saved box is opened; field 1 of the first and field 2
    // of the third are checked against the bold font and the red colour.
    const auto seeded = all(parse(r.output), "seeded");
    ASSERT_EQ(seeded.size(), 4u) << r.output.toStdString();
    EXPECT_EQ(seeded[0][1], "Helvetica-Bold");
    EXPECT_EQ(seeded[2][2], "e53935");
    // The edit is one revision, and the saved file must still hold a single FreeText rather than a
    // second box.
    EXPECT_EQ(first(parse(r.output), "revisions"), QStringList{"1"});
    const QString edited = workingCopy(folder.path(), "reopened");
    ASSERT_FALSE(edited.isEmpty()) << r.output.toStdString();
    expectQpdfCheckPasses(edited);
    saved = spans(edited);
    EXPECT_EQ(first(saved, "count"), QStringList{"1"}) << "the edit replaced the box";
    EXPECT_EQ(first(saved, "contents"), QStringList{"Bold_red_plain_again"});
    const auto editedSpans = all(saved, "span");
    ASSERT_EQ(editedSpans.size(), 4u);
    EXPECT_EQ(editedSpans[0], (QStringList{"Bold", "bold", "1e88e5"}));
    EXPECT_EQ(editedSpans[2], (QStringList{"red", "normal", "e53935"}));
    // The appended text joins the last plain span, so the span count stays four.
    EXPECT_EQ(editedSpans[3], (QStringList{"_plain_again", "normal", "1e88e5"}));

    // Readers draw it: poppler extracts the text; its render has red ink and blue ink.
    const Finished text = runProgram("pdftotext", {"-f", "1", "-l", "1", edited, "-"},
                                     QProcessEnvironment::systemEnvironment(), 60000);
    EXPECT_TRUE(text.output.contains("Bold red plain again")) << text.output.toStdString();
    const QString png = folder.filePath("rich");
    // Rendered at 144 dpi, twice the resolution of the other renders, so there are more pixels to
    // count.
    ASSERT_EQ(runProgram("pdftoppm", {"-r", "144", "-f", "1", "-l", "1", "-png", edited, png},
                         QProcessEnvironment::systemEnvironment(), 60000)
                  .exitCode,
              0);
    const QImage rendered(png + "-1.png");
    ASSERT_FALSE(rendered.isNull());
    int red = 0, blue = 0;
    for (int y = 0; y < rendered.height(); ++y)
        for (int x = 0; x < rendered.width(); ++x) {
            const QColor c = rendered.pixelColor(x, y);
            // A pixel counts as red when red is high while green and blue are low, and as blue
            // when blue is high while red is low. The page must have more than 20 red and more
            // than 40 blue pixels.
            if (c.red() > 180 && c.green() < 110 && c.blue() < 110) ++red;
            if (c.blue() > 180 && c.red() < 110) ++blue;
        }
    EXPECT_GT(red, 20);
    EXPECT_GT(blue, 40);
}

TEST_F(ToolbarOnScreen, ATriangleOnGraphPaperIsConstructedWithItsAnglesLabelled) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Template 1 is copied under the stem "graph".
    const QString original = templateCopy(folder, "graph", 1);
    ASSERT_FALSE(original.isEmpty());
    if (QStandardPaths::findExecutable("pdftotext").isEmpty())
        SKIP_OR_FAIL("pdftotext is missing (scripts/deps.sh installs poppler-utils)");

    const Finished r = drive({"triangle", shots_, original});
    ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
    const auto report = parse(r.output);
    const auto armed = all(report, "armed");
    // Two arm events: the segment tool first, then the angle tool.
    ASSERT_EQ(armed.size(), 2u);
    EXPECT_EQ(armed[0], QStringList{"constructionSegment"});
    EXPECT_EQ(armed[1], QStringList{"constructionAngle"});
    // Three segments and three angles: six undo steps.
    EXPECT_EQ(first(report, "revisions"), QStringList{"6"}) << r.output.toStdString();

    const QString copy = workingCopy(folder.path(), "graph");
    ASSERT_FALSE(copy.isEmpty()) << r.output.toStdString();
    expectQpdfCheckPasses(copy);
    // The long lines (sides and arms; ticks are short), and every label.
    const char* script =
        "import sys, math, pikepdf\n"
        "pdf = pikepdf.open(sys.argv[1])\n"
        "for a in pdf.pages[0].obj.get('/Annots', []):\n"
        "    if a.Subtype == '/Line':\n"
        "        l = [float(v) for v in a.L]\n"
        "        if math.hypot(l[2] - l[0], l[3] - l[1]) > 20:\n"
        "            print('line', *('%.3f' % v for v in l))\n"
        "    elif a.Subtype == '/FreeText':\n"
        "        print('label', str(a.Contents).replace(' ', '_'))\n"
        "    elif a.Subtype == '/PolyLine':\n"
        "        print('arc', len(a.Vertices) // 2)\n";
    const QStringList items = python(script, {copy}).split('\n', Qt::SkipEmptyParts);
    std::vector<std::array<double, 4>> lines;
    QStringList labels;
    int arcs = 0;
    for (const QString& item : items) {
        // Each item becomes, for example, {"line", x1, y1, x2, y2}; a "line" item with any other
        // field count is ignored.
        const QStringList f = item.split(' ');
        if (f[0] == "line" && f.size() == 5)
            lines.push_back({f[1].toDouble(), f[2].toDouble(), f[3].toDouble(), f[4].toDouble()});
        else if (f[0] == "label")
            labels << f[1];
        else if (f[0] == "arc")
            ++arcs;
    }
    // Three PolyLines, one per angle.
    EXPECT_EQ(arcs, 3) << items.join('\n').toStdString();
    // The first three lines are the sides, and the snapped ends close the triangle exactly.
    ASSERT_GE(lines.size(), 3u) << items.join('\n').toStdString();
    std::vector<std::pair<double, double>> corners;
    for (int i = 0; i < 3; ++i) {
        corners.push_back({lines[i][0], lines[i][1]});
        // The end of side i must equal the start of the next side within 0.001, and side 2 wraps
        // round to side 0, so the snapped corners close the triangle.
        EXPECT_NEAR(lines[i][2], lines[(i + 1) % 3][0], 1e-3) << "side " << i << " is not closed";
        EXPECT_NEAR(lines[i][3], lines[(i + 1) % 3][1], 1e-3) << "side " << i << " is not closed";
    }
    // The corners lie where the pointer went.
    const auto reported = all(report, "corner");
    ASSERT_EQ(reported.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(corners[i].first, reported[i][0].toDouble(), 1.0);
        EXPECT_NEAR(corners[i].second, reported[i][1].toDouble(), 1.0);
    }
    // The true angles at the corners and the lengths of the sides, from the saved geometry.
    QStringList expected;
    double sum = 0;
    for (int i = 0; i < 3; ++i) {
        const auto [vx, vy] = corners[i];
        // a is the previous corner and b the next. atan2 of their cross and dot products around v
        // gives the angle between the two arms; taking the absolute value keeps it between 0 and
        // 180 degrees.
        const auto [ax, ay] = corners[(i + 2) % 3];
        const auto [bx, by] = corners[(i + 1) % 3];
        const double angle = std::abs(std::atan2((ax - vx) * (by - vy) - (ay - vy) * (bx - vx),
                                                 (ax - vx) * (bx - vx) + (ay - vy) * (by - vy))) *
                             180 / std::acos(-1.0);
        sum += angle;
        expected << QString::number(angle, 'f', 1) + QString::fromUtf8("°");
        // Points to centimetres: a side 144 points long is 144·2.54/72 = 5.08, labelled "5.1_cm".
        // Each corner adds its angle and the length of the side from it to the next corner.
        const double cm = std::hypot(bx - vx, by - vy) * 2.54 / 72;
        expected << QString::number(cm, 'f', 1) + "_cm";
    }
    // The three computed angles must sum to 180 within 1e-6.
    EXPECT_NEAR(sum, 180, 1e-6);
    // Both lists are sorted so that the labels are compared as a set with repeats, whatever order
    // they were saved in.
    std::sort(expected.begin(), expected.end());
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, expected) << "labels: " << labels.join(' ').toStdString()
                                << "\nexpected: " << expected.join(' ').toStdString();
    // Another reader shows them: poppler extracts the angle labels from the appearances, and
    // draws the sides.
    const Finished text = runProgram("pdftotext", {"-f", "1", "-l", "1", copy, "-"},
                                     QProcessEnvironment::systemEnvironment(), 60000);
    ASSERT_EQ(text.exitCode, 0);
    // Underscores are turned back into spaces because pdftotext prints the labels with their
    // spaces.
    for (const QString& label : expected)
        EXPECT_TRUE(text.output.contains(QString(label).replace('_', ' ')))
            << label.toStdString() << " not in:\n"
            << text.output.toStdString();
    const QString png = folder.filePath("triangle");
    ASSERT_EQ(runProgram("pdftoppm", {"-r", "72", "-f", "1", "-l", "1", "-png", copy, png},
                         QProcessEnvironment::systemEnvironment(), 60000)
                  .exitCode,
              0);
    const QImage rendered(png + "-1.png");
    ASSERT_FALSE(rendered.isNull());
    // The render is kept beside the screenshots so a failure can be looked at.
    rendered.save(shots_ + "/triangle-pdftoppm.png");
    for (int i = 0; i < 3; ++i) {
        // The midpoint of each side in page space. At 72 dpi it maps to the pixel column mx and to
        // the row found by subtracting my from the image height.
        const double mx = (lines[i][0] + lines[i][2]) / 2, my = (lines[i][1] + lines[i][3]) / 2;
        int darkest = 765;
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const QColor c =
                    rendered.pixelColor(int(mx) + dx, rendered.height() - int(my) + dy);
                darkest = std::min(darkest, c.red() + c.green() + c.blue());
            }
        // The darkest pixel in a 5 by 5 window must have an RGB sum below 450.
        EXPECT_LT(darkest, 450) << "side " << i << " not drawn by pdftoppm";
    }
    EXPECT_FALSE(QImage(shots_ + "/triangle.png").isNull());
}

TEST_F(ToolbarOnScreen, EveryToolStaysReachableFromSmallToLargeScreens) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Template 1 is copied straight from the installed assets and its permissions are not changed.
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
        // The scale factor is put into the shared env_ for this run only and is removed right
        // after, so the next case and later drives start unscaled.
        env_.insert("QT_SCALE_FACTOR", c.scale);
        const Finished r = drive({"layout", shots_, original, c.width, c.height}, c.screen);
        env_.remove("QT_SCALE_FACTOR");
        ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
        // The "buttons" report must hold three counts. The first must be at least 19 and the third
        // must be "0".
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
