// End to end under a virtual X server with real X input: a stroke is drawn with the pen, the
// select tool (key V) picks it only where its ink is, a drag moves it, Delete removes it and
// Ctrl+Z brings it back. After each step the board is saved and the file is read with pikepdf:
// the stroke's /Rect and /InkList must have moved by the drag in page space, on an upright page
// and on a page turned by 90 degrees.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>

#include "application/template_catalog.h"
#include "application/tests/xvfb_support.h"

namespace chalkor {
namespace {

using test::Finished;
using test::runProgram;

QStringList value(const QString& output, const QString& key) {
    for (const QString& line : output.split('\n', Qt::SkipEmptyParts)) {
        QStringList words = line.trimmed().split(' ', Qt::SkipEmptyParts);
        if (!words.isEmpty() && words.takeFirst() == key) return words;
    }
    return {};
}

// Every Ink of page 1: its /Rect and the first point of every stroke.
struct Ink {
    std::vector<double> rect;
    std::vector<double> firstPoints;
};

std::vector<Ink> inksOf(const QString& pdf) {
    const char* script =
        "import sys, pikepdf\n"
        "pdf = pikepdf.open(sys.argv[1])\n"
        "for a in pdf.pages[0].obj.get('/Annots', []):\n"
        "    if a.get('/Subtype') != '/Ink': continue\n"
        "    pts = []\n"
        "    for s in a.InkList: pts += [float(s[0]), float(s[1]), float(s[-2]), float(s[-1])]\n"
        "    print(' '.join('%.3f' % float(v) for v in a.Rect), '|', ' '.join('%.3f' % v for v in "
        "pts))\n";
    const Finished r = runProgram("/usr/bin/python3", {"-c", script, pdf},
                                  QProcessEnvironment::systemEnvironment(), 60000);
    std::vector<Ink> out;
    if (r.exitCode != 0) return out;
    for (const QString& line : r.output.split('\n', Qt::SkipEmptyParts)) {
        const QStringList halves = line.split('|');
        if (halves.size() != 2) continue;
        Ink ink;
        for (const QString& v : halves[0].split(' ', Qt::SkipEmptyParts))
            ink.rect.push_back(v.toDouble());
        for (const QString& v : halves[1].split(' ', Qt::SkipEmptyParts))
            ink.firstPoints.push_back(v.toDouble());
        out.push_back(ink);
    }
    return out;
}

class SelectionOnScreen : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        for (const char* tool : {"xvfb-run", "xdotool", "qpdf"})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                SKIP_OR_FAIL(tool << " is missing (scripts/deps.sh installs it)");
        if (runProgram("/usr/bin/python3", {"-c", "import pikepdf"},
                       QProcessEnvironment::systemEnvironment(), 30000)
                .exitCode != 0)
            SKIP_OR_FAIL("pikepdf is missing (scripts/deps.sh installs python3-pikepdf)");
        driver_ = QString(CHALKOR_BINARY_DIR) + "/application/chalkor_board_driver";
        ASSERT_TRUE(QFileInfo(driver_).isExecutable()) << driver_.toStdString();
        ASSERT_TRUE(home_.isValid());
    }

    QString driver_;
    QTemporaryDir home_;
};

TEST_P(SelectionOnScreen, StrokePickedByItsInkMovesDeletesAndComesBack) {
    const int rotation = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString asset = installedAssetPath(QString(CHALKOR_BINARY_DIR) + "/data/assets",
                                             chalkorTemplates().at(0).pdfAsset());
    const QString original = folder.filePath("board.pdf");
    if (rotation == 0) {
        ASSERT_TRUE(QFile::copy(asset, original));
    } else {
        ASSERT_EQ(
            runProgram("qpdf", {"--rotate=+" + QString::number(rotation) + ":1", asset, original})
                .exitCode,
            0);
    }
    QFile::setPermissions(original, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString out = folder.filePath("out");
    const Finished r = runProgram(
        "xvfb-run", {"-a", "-s", "-screen 0 1400x900x24", driver_, "select", out, original},
        test::xcbEnvironment(home_), 240000, false);
    ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
    const std::string log = r.output.toStdString();
    EXPECT_EQ(value(r.output, "armed"), QStringList{"select"}) << log;
    EXPECT_EQ(value(r.output, "picked-on-empty"), QStringList{"0"})
        << "a click inside the stroke's box, away from its ink, picks nothing\n"
        << log;
    EXPECT_EQ(value(r.output, "picked-on-ink"), QStringList{"1"}) << log;

    const QStringList from = value(r.output, "drag-from"), to = value(r.output, "drag-to");
    ASSERT_EQ(from.size(), 2);
    ASSERT_EQ(to.size(), 2);
    const double dx = to[0].toDouble() - from[0].toDouble();
    const double dy = to[1].toDouble() - from[1].toDouble();
    // A drag to the right on screen: along page x upright, along page y on a page turned by 90
    // degrees clockwise.
    if (rotation == 0) {
        EXPECT_GT(dx, 30);
        EXPECT_NEAR(dy, 0, 0.5);
    } else {
        EXPECT_GT(dy, 30);
        EXPECT_NEAR(dx, 0, 0.5);
    }

    const auto drawn = inksOf(out + "/drawn.pdf");
    const auto moved = inksOf(out + "/moved.pdf");
    const auto deleted = inksOf(out + "/deleted.pdf");
    const auto restored = inksOf(out + "/restored.pdf");
    ASSERT_EQ(drawn.size(), 1u) << log;
    ASSERT_EQ(moved.size(), 1u) << log;
    ASSERT_EQ(drawn[0].rect.size(), 4u);
    ASSERT_EQ(moved[0].rect.size(), 4u);
    ASSERT_EQ(drawn[0].firstPoints.size(), moved[0].firstPoints.size());
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(moved[0].rect[size_t(k)] - drawn[0].rect[size_t(k)], k % 2 ? dy : dx, 1.0)
            << "/Rect[" << k << "]";
    for (size_t k = 0; k < drawn[0].firstPoints.size(); ++k)
        EXPECT_NEAR(moved[0].firstPoints[k] - drawn[0].firstPoints[k], k % 2 ? dy : dx, 1.0)
            << "/InkList coordinate " << k;
    EXPECT_TRUE(deleted.empty()) << "Delete removes the stroke";
    ASSERT_EQ(restored.size(), 1u) << "Ctrl+Z brings it back";
    EXPECT_EQ(restored[0].rect, moved[0].rect);
    for (const char* step : {"drawn", "moved", "deleted", "restored"})
        EXPECT_EQ(runProgram("qpdf", {"--check", out + "/" + step + ".pdf"}).exitCode, 0) << step;
}

INSTANTIATE_TEST_SUITE_P(PageRotations, SelectionOnScreen, ::testing::Values(0, 90),
                         [](const auto& info) { return "Rotated" + std::to_string(info.param); });

}  // namespace
}  // namespace chalkor
