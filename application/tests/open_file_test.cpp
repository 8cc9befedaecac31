// Files named on the command line: the first one opens in the page viewer of the main page, and
// a page with an open document answers the host's close request as before (no, after the
// explanation).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <optional>

#include "application/main_app.h"
#include "host/messaging/messenger.h"
#include "pdf_document/tests/letter_pages.h"
#include "pdf_editor/viewer/viewer_widget.h"

namespace chalkor {
namespace {

class OpenFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Twelve letter pages, written to twelve.pdf for each test.
        const Bytes bytes = test_documents::letterPages(12);
        QFile file(pdf);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    }

    QTemporaryDir dir;
    // `dir` is declared before this member, so it is created before filePath uses it.
    QString pdf = dir.filePath("twelve.pdf");
    Messenger messenger;
};

TEST_F(OpenFile, TheFirstFileNamedOpensInTheViewer) {
    const QString missing = dir.filePath("missing.pdf");
    // The checks below expect twelve.pdf's twelve pages in the viewer; missing.pdf does not exist
    // and other.pdf is never written.
    MainApp app(messenger.appSide(), {}, {"-platform", missing, pdf, dir.filePath("other.pdf")});
    MainPage* page = app.page();
    // The files open once the event loop runs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->viewer() != nullptr; }, 5000));
    EXPECT_TRUE(page->hasOpenDocuments());
    EXPECT_EQ(page->viewerController()->pageCount(), 12);
    page->resize(900, 700);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page));
    auto* field = page->findChild<QLineEdit*>("pdf-page-number-field");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), "1");

    // Going to a page by number.
    field->setFocus();
    // The field shows one-based numbers and the controller counts from zero, so typing "9" must
    // end on page 8.
    field->setText("9");
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return page->viewerController()->currentPage() == 8; }, 3000));
    EXPECT_EQ(field->text(), "9");

    // The header's button enters presentation; the header goes while presenting.
    auto* present = page->findChild<QToolButton*>("pdf-shell-presentation-enter");
    ASSERT_TRUE(present);
    present->click();
    EXPECT_TRUE(page->viewerController()->isPresenting());
    EXPECT_FALSE(page->findChild<QWidget*>("pdf-shell-header")->isVisible());
    // Escape on the viewer leaves presentation and brings the header back.
    QTest::keyClick(page->viewer(), Qt::Key_Escape);
    EXPECT_FALSE(page->viewerController()->isPresenting());
    EXPECT_TRUE(page->findChild<QWidget*>("pdf-shell-header")->isVisible());
}

TEST_F(OpenFile, AFileThatCannotBeOpenedIsReportedAndNothingOpens) {
    QFile junk(dir.filePath("junk.pdf"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a pdf at all");
    junk.close();
    // A fresh MainPage for each path; only the prefix and the file name are checked, since the
    // description after the name differs between a missing file and one that is not a PDF.
    for (const QString& path : {dir.filePath("missing.pdf"), junk.fileName()}) {
        MainPage page(messenger.appSide());
        QString error;
        EXPECT_FALSE(page.openFile(path, &error));
        EXPECT_TRUE(error.startsWith("Could not open PDF: " + QFileInfo(path).fileName() + " "))
            << error.toStdString();
        // The status label shows exactly the text returned in `error`.
        EXPECT_EQ(page.findChild<QLabel*>("chalkor-status")->text(), error);
        EXPECT_EQ(page.viewer(), nullptr);
        EXPECT_FALSE(page.hasOpenDocuments());
    }
}

TEST_F(OpenFile, AnOpenDocumentRefusesTheCloseAfterTheExplanation) {
    // Plays the host's side of the "chalkor/window_close" channel.
    MethodChannel host{messenger.hostSide(), "chalkor/window_close"};
    auto page = std::make_unique<MainPage>(messenger.appSide());
    ASSERT_TRUE(page->openFile(pdf));
    page->show();
    std::optional<EncodableValue> answer;
    // Only the success callback is set; it stores the page's answer to the close request.
    host.invokeMethod("requestClose", EncodableValue(),
                      std::make_unique<MethodResultFunctions>(
                          [&](const EncodableValue& v) { answer = v; }, nullptr, nullptr));
    QMessageBox* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            dialog = page->findChild<QMessageBox*>("chalkor-close-documents-dialog");
            return dialog != nullptr;
        },
        5000));
    EXPECT_EQ(dialog->text(), MainPage::kCloseDialogText);
    // Pressing OK on the explanation lets the page answer; false means the close is refused.
    dialog->button(QMessageBox::Ok)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    EXPECT_EQ(*answer, EncodableValue(false));
    // Tearing the page down with its viewer and render threads is clean.
    page.reset();
}

}  // namespace
}  // namespace chalkor
