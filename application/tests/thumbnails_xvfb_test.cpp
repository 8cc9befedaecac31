// End to end under a virtual X server with real X input: in a 20-slide file the tile of slide 5
// is dragged before slide 2 in the thumbnails panel and the board is saved; qpdf --show-pages
// and pdftotext read the new order from the working copy. Ctrl+Z and a second save give the
// first order back. Screenshots are kept in <build>/screenshots/thumbnails.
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

// Twenty landscape slides, slide n showing "Slide n" in large letters.
constexpr const char* kMakeSlides =
    "import sys, pikepdf\n"
    "pdf = pikepdf.new()\n"
    "font = pdf.make_indirect(pikepdf.Dictionary(Type=pikepdf.Name.Font,\n"
    "    Subtype=pikepdf.Name.Type1, BaseFont=pikepdf.Name.Helvetica))\n"
    "for n in range(1, 21):\n"
    "    pdf.add_blank_page(page_size=(400, 300))\n"
    "    page = pdf.pages[-1]\n"
    "    page.Resources = pikepdf.Dictionary(Font=pikepdf.Dictionary(F1=font))\n"
    "    page.Contents = pdf.make_stream(b'BT /F1 48 Tf 60 130 Td (Slide %d) Tj ET' % n)\n"
    "pdf.save(sys.argv[1])\n";

class ThumbnailsOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string missing =
                test::missingOracle({"xvfb-run", "xdotool", "qpdf", "pdftotext"}, true);
            !missing.empty())
            SKIP_OR_FAIL(missing);
        driver_ = QString(CHALKOR_BINARY_DIR) + "/application/chalkor_board_driver";
        ASSERT_TRUE(QFileInfo(driver_).isExecutable()) << driver_.toStdString();
        ASSERT_TRUE(home_.isValid());
        shots_ = QString(CHALKOR_BINARY_DIR) + "/screenshots/thumbnails";
        QDir().mkpath(shots_);
    }

    // The page objects in order, as qpdf lists them.
    static QStringList pageObjects(const QString& pdf) {
        const Finished r = runProgram("qpdf", {"--show-pages", pdf},
                                      QProcessEnvironment::systemEnvironment(), 60000);
        QStringList objects;
        static const QRegularExpression line("^page \\d+: (\\d+ \\d+ R)",
                                             QRegularExpression::MultilineOption);
        for (auto it = line.globalMatch(r.output); it.hasNext();) objects << it.next().captured(1);
        return objects;
    }

    // Each page's text, as pdftotext reads it.
    static QStringList pageTexts(const QString& pdf) {
        const Finished r = runProgram("pdftotext", {"-layout", pdf, "-"},
                                      QProcessEnvironment::systemEnvironment(), 60000);
        QStringList pages = r.output.split('\f');
        for (QString& p : pages) p = p.simplified();
        while (!pages.isEmpty() && pages.last().isEmpty()) pages.removeLast();
        return pages;
    }

    QString driver_, shots_;
    QTemporaryDir home_;
};

TEST_F(ThumbnailsOnScreen, DraggingSlideFiveBeforeSlideTwoReordersTheSavedFileAndUndoRestores) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString original = folder.filePath("slides.pdf");
    ASSERT_EQ(runProgram("/usr/bin/python3", {"-c", kMakeSlides, original},
                         QProcessEnvironment::systemEnvironment(), 60000)
                  .exitCode,
              0);
    const QStringList before = pageObjects(original);
    ASSERT_EQ(before.size(), 20);
    QStringList slides;
    for (int n = 1; n <= 20; ++n) slides << QString("Slide %1").arg(n);
    ASSERT_EQ(pageTexts(original), slides);

    const Finished r = runProgram(
        "xvfb-run", {"-a", "-s", "-screen 0 1400x900x24", driver_, "thumbnails", shots_, original},
        test::xcbEnvironment(home_), 240000, false);
    ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains("revision-after-drag 1")) << r.output.toStdString();
    // The moved slide stays selected at its new place.
    EXPECT_TRUE(r.output.contains("selected-after-drag 2")) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains("revision-after-undo 0")) << r.output.toStdString();

    // After the drag and the first save: slide 5 second, the others shifted behind it.
    const QString moved = folder.filePath("after-drag.pdf");
    ASSERT_TRUE(QFileInfo(moved).isFile()) << r.output.toStdString();
    QStringList wantObjects = before, wantSlides = slides;
    wantObjects.move(4, 1);
    wantSlides.move(4, 1);
    EXPECT_EQ(pageObjects(moved), wantObjects);
    EXPECT_EQ(pageTexts(moved), wantSlides);
    // Saved as an update appended to the opened bytes.
    QFile in(original), out(moved);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly) && out.open(QIODevice::ReadOnly));
    EXPECT_TRUE(out.readAll().startsWith(in.readAll()));

    const QStringList copies = QDir(folder.path()).entryList({"slides_*.pdf"}, QDir::Files);
    ASSERT_EQ(copies.size(), 1) << r.output.toStdString();
    const QString copy = QDir(folder.path()).filePath(copies[0]);
    // The working copy holds the second save: the first order again.
    EXPECT_EQ(pageObjects(copy), before);
    EXPECT_EQ(pageTexts(copy), slides);
    ASSERT_EQ(runProgram("qpdf", {"--check", copy}, QProcessEnvironment::systemEnvironment(), 60000)
                  .exitCode,
              0);
}

}  // namespace
}  // namespace chalkor
