// End to end under a virtual X server: `Chalkor FILE` shows the file's first page inside its
// window as `chalkor-cli render` draws it at the same scale. The screenshot is kept in
// <build>/test-artifacts.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <cmath>

#include "application/tests/xvfb_support.h"
#include "pdf_cos/bytes.h"
#include "pdf_document/document.h"
#include "pdf_editor/canvas/page_renderer.h"
#include "pdf_editor/viewer/viewer_widget.h"

namespace chalkor {
namespace {

constexpr const char* kFile = "sample-files/004-pdflatex-4-pages__pdflatex-4-pages.pdf";

int gray(QRgb c) {
    return (qRed(c) * 299 + qGreen(c) * 587 + qBlue(c) * 114) / 1000;
}

TEST(FirstPageOnScreenCorpus, ChalkorShowsTheFirstPageAsTheCliRendersIt) {
    const QString pdf = QDir(CHALKOR_CORPUS_DIR).filePath(kFile);
    if (!QFileInfo(pdf).isFile()) SKIP_OR_FAIL("corpus file missing: " << pdf.toStdString());
    for (const char* tool : {"xvfb-run", "import"})
        if (QStandardPaths::findExecutable(tool).isEmpty())
            SKIP_OR_FAIL(tool << " is missing (scripts/deps.sh installs it)");
    const QString chalkor = QString(CHALKOR_BINARY_DIR) + "/Chalkor";
    const QString cli = QString(CHALKOR_BINARY_DIR) + "/tools/chalkor-cli";
    ASSERT_TRUE(QFileInfo(chalkor).isExecutable()) << chalkor.toStdString();
    ASSERT_TRUE(QFileInfo(cli).isExecutable()) << cli.toStdString();

    const QString artifacts = QString(CHALKOR_BINARY_DIR) + "/test-artifacts";
    QDir().mkpath(artifacts);
    const QString raw = artifacts + "/first_page_xvfb.ppm";
    QFile::remove(raw);

    // Screenshots every half second until two in a row are the same (rendering has finished),
    // at least two seconds in, at most thirty.
    const QString script = R"(
"$0" "$1" & pid=$!
have=0; i=0
while [ $i -lt 60 ]; do
  sleep 0.5; i=$((i+1))
  import -window root "ppm:$2.new" 2>/dev/null || continue
  if [ $have = 1 ] && [ $i -ge 4 ] && cmp -s "$2.new" "$2.old"; then break; fi
  mv "$2.new" "$2.old"; have=1
done
mv "$2.new" "$2"; rm -f "$2.old"
kill $pid; wait $pid 2>/dev/null; exit 0)";
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    // The tests run on the offscreen platform; the program must use the X server.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    run.setProcessEnvironment(env);
    run.start("xvfb-run",
              {"-a", "-s", "-screen 0 1400x900x24", "sh", "-c", script, chalkor, pdf, raw});
    ASSERT_TRUE(run.waitForFinished(90000)) << run.readAll().toStdString();
    const QImage screen(raw);
    ASSERT_FALSE(screen.isNull()) << "no screenshot: " << run.readAll().toStdString();
    screen.save(artifacts + "/first_page_xvfb.png");
    QFile::remove(raw);

    // The window sits at (10, 10), 1280 x 720. Find the page on the middle row of the window:
    // the first run of pixels that are not the viewer's background.
    const QRgb background = PdfViewerWidget::kBackground & 0xFFFFFF;
    auto bg = [&](int x, int y) { return (screen.pixel(x, y) & 0xFFFFFF) == background; };
    const int row = 10 + 360;
    int left = -1, right = -1;
    for (int x = 12; x < 10 + 1280 - 30; ++x) {
        if (left < 0 && !bg(x, row) && bg(x - 1, row)) left = x;
        if (left >= 0 && bg(x, row)) {
            right = x - 1;
            break;
        }
    }
    ASSERT_GT(left, 0) << "no page on the screen";
    ASSERT_GT(right, left + 100) << "no page on the screen";
    auto white = [&](int x, int y) { return (screen.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF; };
    int top = row, bottom = row;
    while (top > 10 && white(left + 3, top - 1)) --top;
    while (bottom < 10 + 720 - 1 && white(left + 3, bottom + 1)) ++bottom;
    const QRect page(left, top, right - left + 1, bottom - top + 1);
    // The whole first page shows inside the window.
    EXPECT_TRUE(QRect(10, 10, 1280, 720).contains(page));

    // The same page from the command line, at the window's scale.
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    auto document =
        PdfDocument::open(Bytes::copyOf(std::string_view(data.constData(), size_t(data.size()))));
    const PdfPageFrame frame = PdfPageFrame::of(*document->page(0));
    const double scale = page.width() / frame.width();
    const QString prefix = artifacts + "/first_page_cli";
    QProcess render;
    render.setProcessChannelMode(QProcess::MergedChannels);
    render.start(cli, {"render", pdf, "-f", "1", "-l", "1", "-r",
                       QString::number(scale * 72, 'f', 4), "-o", prefix});
    ASSERT_TRUE(render.waitForFinished(60000));
    ASSERT_EQ(render.exitCode(), 0) << render.readAll().toStdString();
    const QImage expected(prefix + "-1.png");
    ASSERT_FALSE(expected.isNull());
    EXPECT_NEAR(expected.height(), page.height(), 2.5);
    EXPECT_NEAR(expected.width(), page.width(), 2.5);

    const QImage shown = screen.copy(page);
    shown.save(artifacts + "/first_page_xvfb_page.png");
    const int w = std::min(shown.width(), expected.width());
    const int h = std::min(shown.height(), expected.height());
    double sum = 0;
    int far = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int d = std::abs(gray(shown.pixel(x, y)) - gray(expected.pixel(x, y)));
            sum += d;
            if (d > 64) ++far;
        }
    const double mean = sum / (double(w) * h);
    const double farShare = double(far) / (double(w) * h);
    std::printf(
        "first page on screen: %dx%d at (%d,%d), scale %.4f px/pt; against chalkor-cli "
        "render: mean gray difference %.3f, %.3f%% of pixels off by more than 64\n",
        page.width(), page.height(), page.left(), page.top(), scale, mean, farShare * 100);
    EXPECT_LT(mean, 3.0);
    EXPECT_LT(farShare, 0.01);
}

}  // namespace
}  // namespace chalkor
