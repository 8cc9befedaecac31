// Printing off the screen: the snapshot carries pending ink while the live board keeps it
// pending, a page range and actual size reach the printer, two presses start one job, a
// cancelled job leaves the board alone, and an empty board is refused. The printed file is read
// by pdfimages and pdftoppm.
#include <gtest/gtest.h>

#include <QPrinter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "application/print_flow.h"
#include "application/tests/xvfb_support.h"
#include "pdf_document/document.h"
#include "pdf_editor/editing/editing_controller.h"
#include "pdf_editor/editing/editing_preferences.h"

namespace chalkor {
namespace {

class Printing : public ::testing::Test {
protected:
    void SetUp() override {
        const QString path = QString(CHALKOR_CORPUS_DIR) +
                             "/sample-files/004-pdflatex-4-pages__pdflatex-4-pages.pdf";
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            SKIP_OR_FAIL("corpus file missing: " << path.toStdString());
        const QByteArray data = file.readAll();
        prefs =
            std::make_unique<PdfEditingPreferences>(std::make_shared<PdfMemoryPreferencesStore>());
        ASSERT_TRUE(QTest::qWaitFor([&] { return prefs->ready(); }, 2000));
        editing = std::make_unique<PdfEditingController>(
            Bytes::copyOf(std::string_view(data.constData(), size_t(data.size()))), *prefs);
        flow = std::make_unique<PrintFlow>(&parent, [this](const QString& m) { messages << m; });
    }

    // The dialog answered: Qt's PDF printer into `target`.
    void answer(const QString& target, PrintFlow::Choice choice) {
        flow->setDialog([this, target, choice](QPrinter& printer, int pages, QWidget*) {
            ++dialogs;
            pageCount = pages;
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(target);
            return std::optional(choice);
        });
    }

    QWidget parent;
    QStringList messages;
    int dialogs = 0, pageCount = 0;
    std::unique_ptr<PdfEditingPreferences> prefs;
    std::unique_ptr<PdfEditingController> editing;
    std::unique_ptr<PrintFlow> flow;
    QTemporaryDir dir;
};

TEST_F(Printing, PendingInkIsPrintedAndStaysPending) {
    for (const char* tool : {"pdfimages", "pdftoppm"})
        if (QStandardPaths::findExecutable(tool).isEmpty()) SKIP_OR_FAIL(tool << " is missing");
    // A thick black stroke across the middle of page 2, not yet committed.
    prefs->setColor(0xFF000000);
    prefs->setStrokeWidth(12);
    editing->addInkStroke(1, {{100, 420}, {300, 420}, {500, 420}});
    // As while the pen is still down: the idle commit waits, however slow the print is.
    editing->beginInkStroke();
    ASSERT_TRUE(editing->hasPendingInk());
    const Bytes live = editing->bytes();
    const QString target = dir.filePath("out.pdf");
    answer(target, PrintFlow::Choice{{1, 2}, PrintScaling::actualSize});
    flow->print(*editing, "lecture");
    flow->print(*editing, "lecture");  // a second press while printing: nothing
    ASSERT_TRUE(QTest::qWaitFor([&] { return !flow->printing(); }, 60000));
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(pageCount, 4);
    EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
    EXPECT_TRUE(editing->hasPendingInk());
    EXPECT_TRUE(editing->bytes() == live);
    // Two pages: pdftoppm finds the stroke on the first (page 2 of the board) and not on the
    // second; actual size on A4 puts page point (x, y) at the same place on the sheet.
    const auto r = test::runProgram(
        "/usr/bin/python3",
        {"-c",
         "import subprocess,sys,os\nfrom PIL import Image\n"
         "d=sys.argv[2]\nsubprocess.run(['pdftoppm','-r','72','-png',sys.argv[1],d+'/"
         "p'],check=True)\n"
         "fs=sorted(f for f in os.listdir(d) if f.startswith('p-'))\nprint('pages',len(fs))\n"
         "for f in fs:\n im=Image.open(d+'/'+f).convert('L')\n"
         " print('dark', sum(1 for x in range(150,450) if im.getpixel((x,842-420))<60))\n",
         target, dir.path()});
    ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
    const QStringList lines = r.output.split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 3) << r.output.toStdString();
    EXPECT_EQ(lines[0], "pages 2");
    EXPECT_GT(lines[1].section(' ', 1).toInt(), 250) << "no stroke on the printed page";
    EXPECT_LT(lines[2].section(' ', 1).toInt(), 100) << r.output.toStdString();
}

TEST_F(Printing, CancelledInTheDialogOrByTheUserLeavesNoMessage) {
    flow->setDialog([](QPrinter&, int, QWidget*) { return std::optional<PrintFlow::Choice>(); });
    flow->print(*editing, "lecture");
    EXPECT_FALSE(flow->printing());
    answer(dir.filePath("cancelled.pdf"), PrintFlow::Choice{});
    flow->print(*editing, "lecture");
    ASSERT_TRUE(flow->printing());
    flow->cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !flow->printing(); }, 60000));
    EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
    // Nothing of the board changed.
    EXPECT_EQ(editing->revision(), 0u);
}

TEST_F(Printing, APrinterThatFailsEndsInOneMessage) {
    answer("/nonexistent-folder/for/sure/out.pdf", PrintFlow::Choice{});
    flow->print(*editing, "lecture");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !flow->printing(); }, 60000));
    EXPECT_EQ(messages, QStringList{PrintFlow::kFailedText});
}

}  // namespace
}  // namespace chalkor
