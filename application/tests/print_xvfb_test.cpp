// End to end under a virtual X server with real X input: a stroke is drawn, the Print button of
// the page commands opens the system print dialog, which is filled in by keyboard and mouse
// (Qt's PDF printer, an output file, pages 1 to 2) and confirmed. The printed file is read by
// poppler: two pages, one image each, each the original page as pdftoppm draws it, the stroke
// on the first. Screenshots of the dialog are kept in <build>/screenshots/print.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "application/tests/xvfb_support.h"

namespace chalkor {
namespace {

using test::Finished;
using test::runProgram;

constexpr const char* kLecture = "sample-files/004-pdflatex-4-pages__pdflatex-4-pages.pdf";

// The printed pages against pdftoppm's renders of the original at the print resolution: each
// page's one image is nearest its own original page (a page range that slips shows), within what
// two rasterizers and JPEG make of text, and the stroke shows where the pen went on page 1.
constexpr const char* kCheck = R"(
import subprocess, sys, os
from PIL import Image, ImageChops, ImageStat
printed, original, work = sys.argv[1], sys.argv[2], sys.argv[3]
points = [tuple(map(float, p.split(","))) for p in sys.argv[4:]]
subprocess.run(["pdfimages", "-png", printed, os.path.join(work, "img")], check=True)
subprocess.run(["pdftoppm", "-r", "200", "-f", "1", "-l", "3", "-png", original,
                os.path.join(work, "orig")], check=True)
imgs = sorted(f for f in os.listdir(work) if f.startswith("img-"))
origs = sorted(f for f in os.listdir(work) if f.startswith("orig-"))
print("images", len(imgs))
def load(f):
    return Image.open(os.path.join(work, f)).convert("L")
def mean(a, b):
    small = (a.size[0] // 4, a.size[1] // 4)
    return ImageStat.Stat(ImageChops.difference(a.resize(small), b.resize(small))).mean[0]
for i, f in enumerate(imgs):
    a = load(f)
    print("size", i + 1, a.size[0], a.size[1])
    d = [mean(a, load(o)) for o in origs]
    print("nearest", i + 1, d.index(min(d)) + 1, "%.2f" % min(d))
first, orig = load(imgs[0]), load(origs[0])
scale = 200 / 72
marked = 0
for x, y in points:
    px, py = int(x * scale), int((842 - y) * scale)
    darkest = min(first.getpixel((px + dx, py + dy)) for dx in range(-4, 5) for dy in range(-4, 5))
    under = min(orig.getpixel((px + dx, py + dy)) for dx in range(-4, 5) for dy in range(-4, 5))
    if under - darkest > 60:
        marked += 1
print("stroke", marked, len(points))
)";

TEST(PrintOnScreen, ThePrintDialogPrintsAPageRangeToAPdfFile) {
    for (const char* tool : {"xvfb-run", "xdotool", "pdftoppm", "pdfimages", "pdfinfo"})
        if (QStandardPaths::findExecutable(tool).isEmpty())
            SKIP_OR_FAIL(tool << " is missing (scripts/deps.sh installs it)");
    if (runProgram("/usr/bin/python3", {"-c", "import PIL"}).exitCode != 0)
        SKIP_OR_FAIL("PIL is missing (scripts/deps.sh installs python3-pil)");
    const QString corpus = QDir(CHALKOR_CORPUS_DIR).filePath(kLecture);
    if (!QFileInfo(corpus).isFile()) SKIP_OR_FAIL("corpus file missing: " << corpus.toStdString());
    QTemporaryDir home, work;
    ASSERT_TRUE(home.isValid() && work.isValid());
    const QString original = work.filePath("lecture.pdf");
    ASSERT_TRUE(QFile::copy(corpus, original));
    const QString shots = QString(CHALKOR_BINARY_DIR) + "/screenshots/print";
    QDir().mkpath(shots);
    const QString driver = QString(CHALKOR_BINARY_DIR) + "/application/chalkor_board_driver";
    const Finished run = runProgram(
        "xvfb-run", {"-a", "-s", "-screen 0 1400x900x24", driver, "print", shots, original},
        test::xcbEnvironment(home), 240000, false);
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    QStringList points;
    QString printed;
    for (const QString& line : run.output.split('\n')) {
        const QStringList w = line.split(' ', Qt::SkipEmptyParts);
        if (w.size() == 3 && w[0] == "pen-point") points << w[1] + "," + w[2];
        if (w.size() == 2 && w[0] == "printed") printed = w[1];
        if (w.size() >= 1 && w[0] == "message") {
            EXPECT_EQ(w.size(), 1) << "the window reported: " << line.toStdString();
        }
    }
    ASSERT_FALSE(printed.isEmpty()) << run.output.toStdString();
    ASSERT_TRUE(QFileInfo(printed).isFile()) << run.output.toStdString();
    const Finished info = runProgram("pdfinfo", {printed});
    EXPECT_TRUE(info.output.contains(QRegularExpression("Pages:\\s+2\\n")))
        << info.output.toStdString();
    const Finished check = runProgram(
        "/usr/bin/python3", QStringList{"-c", kCheck, printed, original, work.path()} + points);
    ASSERT_EQ(check.exitCode, 0) << check.output.toStdString();
    const QString out = check.output;
    EXPECT_TRUE(out.contains("images 2\n")) << out.toStdString();
    // The print resolution: an A4 page of 595 x 842 pt at 200 dpi.
    EXPECT_TRUE(out.contains("size 1 1654 2339")) << out.toStdString();
    for (int page : {1, 2}) {
        const QRegularExpressionMatch m =
            QRegularExpression(QString("nearest %1 (\\d+) ([\\d.]+)").arg(page)).match(out);
        ASSERT_TRUE(m.hasMatch()) << out.toStdString();
        EXPECT_EQ(m.captured(1).toInt(), page) << "printed page " << page << " shows another page";
        EXPECT_LT(m.captured(2).toDouble(), 3.0) << out.toStdString();
    }
    const QRegularExpressionMatch stroke = QRegularExpression("stroke (\\d+) 3").match(out);
    ASSERT_TRUE(stroke.hasMatch()) << out.toStdString();
    EXPECT_GE(stroke.captured(1).toInt(), 2) << "the stroke is not on the printed page";
}

}  // namespace
}  // namespace chalkor
