// The application's half of the window-close handshake, and what the page shows.
#include "application/main_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <optional>

#include "application/main_app.h"
#include "host/messaging/messenger.h"
#include "host/testing/queued_events.h"

namespace chalkor {
namespace {

// Records how one host call was answered: the reply kind comes from whichever of the three result
// callbacks fired. Only a success carries a value; error and not-implemented replies leave it
// default-constructed.
struct Answer {
    MethodReply::Kind kind;
    EncodableValue value;
};

class WindowCloseChannel : public ::testing::Test {
protected:
    // Asks as the host does and returns the answer once it arrives.
    std::optional<Answer> ask(const std::string& method = "requestClose") {
        // Stays empty until a callback runs. The wait below also ends as soon as the close dialog
        // is visible, so an empty result can mean the page is still explaining as well as that no
        // reply came within five seconds.
        std::optional<Answer> answer;
        host.invokeMethod(
            method, EncodableValue(),
            std::make_unique<MethodResultFunctions>(
                [&](const EncodableValue& v) {
                    answer = Answer{MethodReply::Kind::success, v};
                },
                [&](const std::string&, const std::optional<std::string>&, const EncodableValue&) {
                    answer = Answer{MethodReply::Kind::error, {}};
                },
                [&] {
                    answer = Answer{MethodReply::Kind::notImplemented, {}};
                }));
        (void)QTest::qWaitFor([&] { return answer.has_value() || closeDialog(); }, 5000);
        return answer;
    }

    // Searches visible top-level windows first, then the page's own children, so the named message
    // box is found either way it is parented. Returns null when neither has it, and skips the
    // second search once the page has been reset.
    QMessageBox* closeDialog() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "chalkor-close-documents-dialog" && w->isVisible())
                return qobject_cast<QMessageBox*>(w);
        if (page) return page->findChild<QMessageBox*>("chalkor-close-documents-dialog");
        return nullptr;
    }

    // Declared before the two ends that use its sides, so it is built before them and destroyed
    // after them.
    Messenger messenger;
    MethodChannel host{messenger.hostSide(), "chalkor/window_close"};
    // The page answers on the app side, and the host channel above calls it by the channel name
    // "chalkor/window_close".
    std::unique_ptr<MainPage> page = std::make_unique<MainPage>(messenger.appSide());
};

// With no document open the page replies at once with success and true, and shows no dialog.
TEST_F(WindowCloseChannel, NoDocumentOpenMeansYes) {
    auto answer = ask();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, MethodReply::Kind::success);
    EXPECT_EQ(answer->value, EncodableValue(true));
}

// Only "requestClose" is handled; any other method name on this channel gets the not-implemented
// reply.
TEST_F(WindowCloseChannel, OtherMethodsAreNotImplemented) {
    auto answer = ask("close");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, MethodReply::Kind::notImplemented);
}

TEST_F(WindowCloseChannel, OpenDocumentsMeanNoAfterTheExplanation) {
    page->setHasOpenDocumentsForTesting(true);
    page->show();
    std::optional<Answer> answer;
    // The error and not-implemented callbacks are null, so only a success reply can be recorded
    // here.
    host.invokeMethod("requestClose", EncodableValue(),
                      std::make_unique<MethodResultFunctions>(
                          [&](const EncodableValue& v) {
                              answer = Answer{MethodReply::Kind::success, v};
                          },
                          nullptr, nullptr));
    ASSERT_TRUE(QTest::qWaitFor([&] { return closeDialog() != nullptr; }, 5000));
    QMessageBox* dialog = closeDialog();
    EXPECT_EQ(dialog->windowTitle(), "Chalkor");
    EXPECT_EQ(dialog->text(), "Please close all open documents before exiting Chalkor.");
    EXPECT_TRUE(dialog->isModal());
    // An answer sent before the dialog closed would have been delivered by now.
    ASSERT_TRUE(testing::processQueuedEvents());
    // The queued events have just been flushed, so an empty answer shows the reply is held back
    // while the modal dialog is up.
    EXPECT_FALSE(answer) << "answered before the dialog closed";
    // Dismissing the dialog with Ok releases the held reply, which is false because documents are
    // still open.
    dialog->button(QMessageBox::Ok)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    EXPECT_EQ(answer->value, EncodableValue(false));
}

TEST_F(WindowCloseChannel, PageGoneWhileExplainingMeansNo) {
    page->setHasOpenDocumentsForTesting(true);
    page->show();
    std::optional<Answer> answer;
    host.invokeMethod("requestClose", EncodableValue(),
                      std::make_unique<MethodResultFunctions>(
                          [&](const EncodableValue& v) {
                              answer = Answer{MethodReply::Kind::success, v};
                          },
                          nullptr, nullptr));
    ASSERT_TRUE(QTest::qWaitFor([&] { return closeDialog() != nullptr; }, 5000));
    // Destroying the page while its dialog is showing must still answer the pending request, and
    // the answer is false.
    page.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    EXPECT_EQ(answer->value, EncodableValue(false));
}

TEST_F(WindowCloseChannel, NoHandlerAfterThePageIsGone) {
    // With the page gone the channel has no handler left, so even "requestClose" comes back as not
    // implemented.
    page.reset();
    auto answer = ask();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, MethodReply::Kind::notImplemented);
}

TEST(MainApp, ShowsTitleAndHomeScreenInEnglish) {
    // The application keeps its preferences in the platform's folder: a test one here.
    QStandardPaths::setTestModeEnabled(true);
    Messenger messenger;
    // Built over the app side alone. The checks below show the page still starts on the home
    // screen with no document open, whatever the second and third arguments hold.
    MainApp app(messenger.appSide(), {"/data", "/data/assets"}, {"--some", "args"});
    ASSERT_NE(app.page(), nullptr);
    EXPECT_EQ(app.page()->windowTitle(), "Chalkor");
    EXPECT_EQ(app.locale().language(), QLocale::English);
    EXPECT_EQ(QLocale().language(), QLocale::English);
    auto* title = app.page()->findChild<QLabel*>("chalkor-title");
    auto* welcome = app.page()->findChild<QLabel*>("chalkor-welcome");
    ASSERT_TRUE(title && welcome);
    EXPECT_EQ(title->text(), "Chalkor");
    EXPECT_EQ(welcome->text(), "Welcome to Chalkor");
    EXPECT_TRUE(app.page()->showHome());
    EXPECT_FALSE(app.page()->hasOpenDocuments());
}

}  // namespace
}  // namespace chalkor
