// End to end under a virtual X server, driven by real X input events: Chalkor opens a corpus
// file (or the Graph Paper template from the home screen), P arms the pen, a mouse stroke draws,
// and Ctrl+S (Save As for the template) writes a file. The saved file is checked with qpdf and
// pikepdf; the opened file keeps its bytes. Screenshots are kept in <build>/test-artifacts/board.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>

#include "application/template_catalog.h"
#include "application/tests/xvfb_support.h"

namespace chalkor {
namespace {

using test::Finished;
using test::runProgram;

constexpr const char* kFile = "sample-files/004-pdflatex-4-pages__pdflatex-4-pages.pdf";

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Ink annotations per page of a file, as pikepdf reads them: "[1, 0, 0, 0]".
QString inkPerPage(const QString& pdf) {
    const char* script =
        "import sys, pikepdf\n"
        "pdf = pikepdf.open(sys.argv[1])\n"
        "print([sum(1 for a in p.obj.get('/Annots', []) if a.get('/Subtype') == '/Ink')"
        " for p in pdf.pages])\n";
    const Finished r = runProgram("/usr/bin/python3", {"-c", script, pdf},
                                  QProcessEnvironment::systemEnvironment(), 60000);
    return r.exitCode == 0 ? r.output.trimmed() : "pikepdf failed: " + r.output;
}

int gray(QRgb c) {
    return (qRed(c) * 299 + qGreen(c) * 587 + qBlue(c) * 114) / 1000;
}

// A point on the Graph Paper card, relative to the window: the middle card of the catalogue's
// first row. Down the window's middle line, the cards' white face is the first white run below
// the dark welcome banner; a point just inside its top edge is on the card.
QPoint graphPaperCard(const QImage& screen, const QRect& window) {
    const int x = window.center().x();
    int y = window.top() + 1;
    const int bottom = std::min(window.bottom(), screen.height() - 1);
    while (y < bottom && gray(screen.pixel(x, y)) > 80) ++y;   // down to the banner
    while (y < bottom && gray(screen.pixel(x, y)) <= 80) ++y;  // through it
    while (y < bottom && (screen.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF) ++y;
    int run = 0;
    while (y + run < bottom && (screen.pixel(x, y + run) & 0xFFFFFF) == 0xFFFFFF) ++run;
    if (y >= bottom || run < 12) return {};
    return {x - window.left(), y + 10 - window.top()};
}

class BoardOnScreenCorpus : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"xvfb-run", "xdotool", "import", "qpdf"})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                SKIP_OR_FAIL(tool << " is missing (scripts/deps.sh installs it)");
        if (!QFileInfo("/usr/bin/python3").isExecutable())
            SKIP_OR_FAIL("/usr/bin/python3 is missing");
        chalkor_ = QString(CHALKOR_BINARY_DIR) + "/Chalkor";
        ASSERT_TRUE(QFileInfo(chalkor_).isExecutable()) << chalkor_.toStdString();
        ASSERT_TRUE(home_.isValid());
        artifacts_ = QString(CHALKOR_BINARY_DIR) + "/test-artifacts/board";
        QDir().mkpath(artifacts_);
        // Its own settings and a program that uses the X server (the tests run offscreen).
        env_ = test::xcbEnvironment(home_);
    }

    // Runs the session script under xvfb-run.
    Finished session(const QStringList& arguments) {
        QStringList all = {
            "-a", "-s", "-screen 0 1400x900x24", "sh",
            QString(CHALKOR_SOURCE_DIR) + "/application/tests/board_xvfb_session.sh"};
        all += arguments;
        return runProgram("xvfb-run", all, env_, 120000);
    }

    void expectQpdfCheckPasses(const QString& pdf) {
        const Finished r =
            runProgram("qpdf", {"--check", pdf}, QProcessEnvironment::systemEnvironment(), 60000);
        EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
    }

    QString chalkor_;
    QString artifacts_;
    QTemporaryDir home_;
    QProcessEnvironment env_;
};

TEST_F(BoardOnScreenCorpus, PenStrokeAndCtrlSWriteAWorkingCopyBesideTheFile) {
    const QString corpus = QDir(CHALKOR_CORPUS_DIR).filePath(kFile);
    if (!QFileInfo(corpus).isFile()) SKIP_OR_FAIL("corpus file missing: " << corpus.toStdString());
    // The opened file lies in a folder of its own, so that its working copy can be found.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString original = folder.filePath("lecture.pdf");
    ASSERT_TRUE(QFile::copy(corpus, original));
    const QByteArray before = readAll(original);
    ASSERT_FALSE(before.isEmpty());

    const QString shots = artifacts_ + "/file";
    QDir().mkpath(shots);
    const Finished r = session({"file", chalkor_, original, shots});
    ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();

    EXPECT_EQ(readAll(original), before) << "the opened file changed";
    const QStringList others = QDir(folder.path())
                                   .entryList({"*.pdf"}, QDir::Files)
                                   .filter(QRegularExpression("^lecture_"));
    ASSERT_EQ(others.size(), 1) << "working copies: " << others.join(", ").toStdString() << "\n"
                                << r.output.toStdString();
    // Dated: stem, underscore, year-month-day.
    EXPECT_TRUE(QRegularExpression("^lecture_\\d{4}-\\d{2}-\\d{2}(_\\d+)?\\.pdf$")
                    .match(others[0])
                    .hasMatch())
        << others[0].toStdString();
    const QString copy = folder.filePath(others[0]);
    const QByteArray saved = readAll(copy);
    EXPECT_GT(saved.size(), before.size());
    EXPECT_TRUE(saved.startsWith(before)) << "the working copy does not extend the original";
    expectQpdfCheckPasses(copy);
    // The stroke was drawn over the middle of the pages, where the first page shows.
    EXPECT_EQ(inkPerPage(copy), "[1, 0, 0, 0]");
    EXPECT_FALSE(QImage(shots + "/editor.png").isNull());
}

TEST_F(BoardOnScreenCorpus, GraphPaperFromTheHomeScreenIsDrawnOnAndSavedAs) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString target = folder.filePath("graph board.pdf");
    const QString shots = artifacts_ + "/template";
    QDir().mkpath(shots);

    // The installed template and its bytes, which must stay as they are.
    const ChalkorTemplate* graph = nullptr;
    for (const auto& t : chalkorTemplates())
        if (t.name == "Graph Paper") graph = &t;
    ASSERT_NE(graph, nullptr);
    const QString asset =
        installedAssetPath(QString(CHALKOR_BINARY_DIR) + "/data/assets", graph->pdfAsset());
    const QByteArray templateBefore = readAll(asset);
    ASSERT_FALSE(templateBefore.isEmpty()) << asset.toStdString();

    // First the home screen alone, to find the Graph Paper card on it.
    const Finished look = session({"template", chalkor_, target, shots, "find", "0"});
    ASSERT_EQ(look.exitCode, 0) << look.output.toStdString();
    const QImage home(shots + "/home_screen.png");
    ASSERT_FALSE(home.isNull());
    const QStringList window = look.output.trimmed().split('\n').last().split(' ');
    ASSERT_EQ(window.size(), 4) << look.output.toStdString();
    const QPoint card = graphPaperCard(
        home, QRect(window[0].toInt(), window[1].toInt(), window[2].toInt(), window[3].toInt()));
    ASSERT_FALSE(card.isNull()) << "no Graph Paper card on the home screen";

    const Finished r = session({"template", chalkor_, target, shots, QString::number(card.x()),
                                QString::number(card.y())});
    ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
    ASSERT_TRUE(QFileInfo(target).isFile()) << "nothing saved at " << target.toStdString() << "\n"
                                            << r.output.toStdString();
    expectQpdfCheckPasses(target);
    // The board is the template with the stroke appended.
    EXPECT_TRUE(readAll(target).startsWith(templateBefore));
    EXPECT_EQ(inkPerPage(target), "[1]");
    EXPECT_EQ(readAll(asset), templateBefore) << "the template changed";
    EXPECT_FALSE(QImage(shots + "/editor.png").isNull());
}

}  // namespace
}  // namespace chalkor
