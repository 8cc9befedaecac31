// The window-close handshake between the main window and an application.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

#include "host/close_request.h"
#include "host/main_window.h"
#include "host/messaging/method_channel.h"
#include "host/testing/queued_events.h"

namespace chalkor {
namespace {

// An application inside the test: answers "requestClose" as the test says.
struct FakeApp {
    // Each answer picks what the requestClose handler does: yes, no, null, number and text reply
    // with true, false, no value, int32 1 and the string "true"; error and notImplemented reply
    // that way; later keeps the result in pending for the test to answer; noHandler installs no
    // handler at all.
    enum class Answer { yes, no, null, number, text, error, notImplemented, noHandler, later };
    Answer answer = Answer::yes;
    int calls = 0;
    // Holds the unanswered result for Answer::later; shutdown resets it, so the result goes away
    // with the application.
    std::unique_ptr<MethodResult> pending;  // Answer::later
    std::unique_ptr<MethodChannel> channel;
    QWidget* view = nullptr;
    bool shutDown = false;
};

// The entry point is a plain function pointer with no user data, so the fixture's SetUp publishes
// its FakeApp here; fakeEntry dereferences it without a check, so it must be set before any fake
// engine starts.
FakeApp* gFake = nullptr;

bool fakeEntry(const ChalkorAppStart* start, ChalkorAppInstance* instance) {
    FakeApp* app = gFake;
    app->view = new QWidget();
    // The channel is opened on the messenger the host passes in start, under the same channel name
    // the host uses for close requests.
    app->channel = std::make_unique<MethodChannel>(*start->messenger, kWindowCloseChannel);
    if (app->answer != FakeApp::Answer::noHandler) {
        app->channel->setMethodCallHandler([app](const MethodCall& call, auto result) {
            // Any other method on this channel fails the test; ASSERT_EQ returns from the lambda,
            // so such a call is neither counted nor answered.
            ASSERT_EQ(call.method, kRequestCloseMethod);
            ++app->calls;
            switch (app->answer) {
                case FakeApp::Answer::yes:
                    result->success(true);
                    break;
                case FakeApp::Answer::no:
                    result->success(false);
                    break;
                case FakeApp::Answer::null:
                    result->success();
                    break;
                case FakeApp::Answer::number:
                    result->success(int32_t(1));
                    break;
                case FakeApp::Answer::text:
                    result->success("true");
                    break;
                case FakeApp::Answer::error:
                    result->error("busy", "documents open");
                    break;
                case FakeApp::Answer::notImplemented:
                    result->notImplemented();
                    break;
                case FakeApp::Answer::later:
                    // Moving the result out keeps the call open: the host sees no reply until the
                    // test calls pending->success.
                    app->pending = std::move(result);
                    break;
                case FakeApp::Answer::noHandler:
                    break;
            }
        });
    }
    // The host gets the FakeApp itself as app and hands it back to shutdown, which is why shutdown
    // can cast the void pointer to FakeApp.
    instance->app = app;
    instance->rootView = app->view;
    // Shutdown order: drop any pending result and the handler before the channel, then delete the
    // view; shutDown lets tests see that teardown reached the application.
    instance->shutdown = [](void* p) {
        auto* a = static_cast<FakeApp*>(p);
        a->pending.reset();
        a->channel->setMethodCallHandler(nullptr);
        a->channel.reset();
        delete a->view;
        a->view = nullptr;
        a->shutDown = true;
    };
    return true;
}

// An entry point that reports failure, so Engine::start gives no engine and MainWindow::create
// fails.
bool refusingEntry(const ChalkorAppStart*, ChalkorAppInstance*) {
    return false;
}

ProjectPaths buildPaths() {
    // Paths beside CHALKOR_BINARY_DIR, so the real-application tests load the app library from the
    // data folder there.
    return ProjectPaths::forExecutableDir(CHALKOR_BINARY_DIR);
}

// Counts the close requests the host sends.
struct Harness {
    std::unique_ptr<MainWindow> window;
    int requests = 0;

    explicit Harness(MainWindow::EngineFactory factory)
        : window(std::make_unique<MainWindow>(std::move(factory))) {}

    bool create() {
        if (!window->create("Chalkor", QPoint(10, 10), QSize(1280, 720))) return false;
        // Installed after create, so it counts only sends made afterwards; host-side sends on the
        // close channel are the close requests, counted whether or not the application answers.
        window->viewController()->engine().messengerPair().setObserver(
            [this](Messenger::Side side, const std::string& channel) {
                if (side == Messenger::Side::host && channel == kWindowCloseChannel) ++requests;
            });
        return true;
    }
    // True only while a close request awaits its answer; a window without close-request state,
    // such as after teardown, counts as not in flight.
    bool inFlight() const {
        auto state = window->closeRequestState();
        return state && state->requestInFlight;
    }
};

MainWindow::EngineFactory fakeFactory() {
    // Starts the engine on fakeEntry, which reads gFake, so this factory is only usable inside the
    // CloseHandshake fixture.
    return [](QString* error) { return Engine::start(&fakeEntry, buildPaths(), {}, error); };
}

MainWindow::EngineFactory realAppFactory() {
    // Loads the real application library from the data folder, passing one command-line argument
    // through to it.
    return [](QString* error) { return Engine::start(buildPaths(), {"--ignored"}, error); };
}

class CloseHandshake : public ::testing::Test {
protected:
    // Each test owns its FakeApp; setting and clearing gFake around the test keeps fakeEntry from
    // reaching the fake of an earlier test.
    void SetUp() override { gFake = &fake; }
    void TearDown() override { gFake = nullptr; }
    FakeApp fake;
};

TEST_F(CloseHandshake, WindowIsShownOnceTheFirstFrameIsReady) {
    Harness h(fakeFactory());
    ASSERT_TRUE(h.create());
    EXPECT_FALSE(h.window->isVisible());  // hidden until the view has drawn a frame
    // The window appears only after the application's view has drawn, so the wait stands in for
    // the first frame.
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.window->isVisible(); }, 5000));
    EXPECT_EQ(h.window->windowTitle(), "Chalkor");
    EXPECT_EQ(h.window->size(), QSize(1280, 720));
    EXPECT_EQ(h.window->minimumSize(), QSize(800, 600));
    // The application's root view becomes the window's content and fills it, which is checked
    // again after a resize.
    EXPECT_EQ(h.window->childContent(), fake.view);
    EXPECT_EQ(fake.view->geometry(), h.window->rect());
    h.window->resize(900, 700);
    EXPECT_EQ(fake.view->geometry(), h.window->rect());
}

TEST_F(CloseHandshake, ApprovedCloseNeedsOneRoundTrip) {
    Harness h(fakeFactory());
    ASSERT_TRUE(h.create());
    h.window->show();
    // The window closes itself only once the answer true comes back, hence the wait on isDestroyed
    // rather than on close's return value.
    EXPECT_FALSE(h.window->close());  // the first attempt only asks
    EXPECT_TRUE(h.window->isVisible());
    EXPECT_TRUE(h.inFlight());
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.window->isDestroyed(); }, 5000));
    EXPECT_FALSE(h.window->isVisible());
    EXPECT_EQ(h.requests, 1);
    EXPECT_EQ(fake.calls, 1);
    // Tear-down dropped the state and shut the application down.
    EXPECT_EQ(h.window->closeRequestState(), nullptr);
    EXPECT_EQ(h.window->viewController(), nullptr);
    EXPECT_TRUE(fake.shutDown);
}

TEST_F(CloseHandshake, TwoQuickClicksSendOneRequest) {
    Harness h(fakeFactory());
    ASSERT_TRUE(h.create());
    h.window->show();
    EXPECT_FALSE(h.window->close());
    // This click comes while the first request is in flight, so it must not send another; requests
    // stays 1.
    EXPECT_FALSE(h.window->close());
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.window->isDestroyed(); }, 5000));
    EXPECT_EQ(h.requests, 1);
    EXPECT_EQ(fake.calls, 1);
}

TEST_F(CloseHandshake, AnyAnswerButTrueKeepsTheWindowOpen) {
    struct Case {
        const char* name;
        FakeApp::Answer answer;
    };
    // Every reply other than the boolean true, including errors, unimplemented methods and a
    // channel with no handler, must leave the window open.
    const Case cases[] = {
        {"false", FakeApp::Answer::no},
        {"no value", FakeApp::Answer::null},
        {"a number", FakeApp::Answer::number},
        {"the text true", FakeApp::Answer::text},
        {"an error", FakeApp::Answer::error},
        {"not implemented", FakeApp::Answer::notImplemented},
        {"no handler at all", FakeApp::Answer::noHandler},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset the fake for each case; the previous window and application went away with the
        // previous iteration's Harness.
        fake = FakeApp();
        fake.answer = c.answer;
        Harness h(fakeFactory());
        ASSERT_TRUE(h.create());
        h.window->show();
        EXPECT_FALSE(h.window->close());
        // Seeing the request finish does not prove that no close follows, so processQueuedEvents
        // also drains whatever the answer queued.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !h.inFlight(); }, 5000));
        // A wrongly posted close would have been delivered by now.
        ASSERT_TRUE(testing::processQueuedEvents());
        EXPECT_TRUE(h.window->isVisible());
        EXPECT_FALSE(h.window->isDestroyed());
        EXPECT_FALSE(h.window->closeRequestState()->closeApproved);
        // A later click asks again.
        EXPECT_FALSE(h.window->close());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !h.inFlight(); }, 5000));
        // After a refused answer a new click sends a new request: two in total.
        EXPECT_EQ(h.requests, 2);
        EXPECT_TRUE(h.window->isVisible());
    }
}

TEST_F(CloseHandshake, ClicksWhileTheApplicationThinksAreIgnored) {
    fake.answer = FakeApp::Answer::later;
    Harness h(fakeFactory());
    ASSERT_TRUE(h.create());
    h.window->show();
    EXPECT_FALSE(h.window->close());
    // With Answer::later the handler keeps the result, so the request stays in flight until the
    // test answers through fake.pending.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.pending != nullptr; }, 5000));
    EXPECT_FALSE(h.window->close());
    EXPECT_FALSE(h.window->close());
    // Any second request the clicks wrongly sent would have arrived by now.
    ASSERT_TRUE(testing::processQueuedEvents());
    EXPECT_EQ(h.requests, 1);
    EXPECT_TRUE(h.inFlight());
    ASSERT_TRUE(fake.pending);
    // Answering true only now lets the held request finish and the window close, still after a
    // single request.
    fake.pending->success(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.window->isDestroyed(); }, 5000));
    EXPECT_EQ(h.requests, 1);
}

TEST_F(CloseHandshake, WindowGoneWhileARequestIsInFlight) {
    fake.answer = FakeApp::Answer::later;
    {
        Harness h(fakeFactory());
        ASSERT_TRUE(h.create());
        h.window->show();
        h.window->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return fake.pending != nullptr; }, 5000));
    }  // the window, its state and the application go; the pending answer is dropped
    // The Harness is gone with a request still open; draining the queue shows that nothing queued
    // for the destroyed window breaks the loop, and shutdown has run.
    ASSERT_TRUE(testing::processQueuedEvents());
    EXPECT_TRUE(fake.shutDown);
}

TEST_F(CloseHandshake, RealApplicationWithoutDocumentsClosesAfterOneRoundTrip) {
    Harness h(realAppFactory());
    // A failure here most often means no library at appLibraryPath, so the message names that
    // path.
    ASSERT_TRUE(h.create()) << "is " << buildPaths().appLibraryPath.toStdString() << " built?";
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.window->isVisible(); }, 5000));
    EXPECT_FALSE(h.window->close());
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.window->isDestroyed(); }, 5000));
    EXPECT_EQ(h.requests, 1);
}

// Three ways creation fails: no library in an empty folder, an entry point that returns false, and
// a factory that returns no engine.
TEST_F(CloseHandshake, CreationFailsWithoutAnApplication) {
    QTemporaryDir empty;
    Harness missing([&](QString* error) {
        return Engine::start(ProjectPaths::forExecutableDir(empty.path()), {}, error);
    });
    EXPECT_FALSE(missing.create());
    Harness refusing(
        [](QString* error) { return Engine::start(&refusingEntry, buildPaths(), {}, error); });
    EXPECT_FALSE(refusing.create());
    // A factory that yields a null engine without setting error; create must still fail and the
    // window must stay hidden.
    Harness none([](QString*) { return std::unique_ptr<Engine>(); });
    EXPECT_FALSE(none.create());
    EXPECT_FALSE(none.window->isVisible());
}

// Runs a copy of the program from a temporary folder, where there is no data folder beside it and
// so no app library; it must report this on standard error and exit with code 1.
TEST(ChalkorProgram, EndsWithExitCodeOneWhenTheApplicationLibraryIsMissing) {
    const QString program = QDir(CHALKOR_BINARY_DIR).filePath("Chalkor");
    if (!QFile::exists(program))
        GTEST_SKIP() << "Chalkor is not built at " << program.toStdString();
    QTemporaryDir dir;
    const QString copy = QDir(dir.path()).filePath("Chalkor");
    ASSERT_TRUE(QFile::copy(program, copy));
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen Qt platform lets the program run without a display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.start(copy, {});
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_TRUE(err.contains("Failed to create view controller.")) << err.toStdString();
    EXPECT_TRUE(err.contains("app.so")) << err.toStdString();
}

}  // namespace
}  // namespace chalkor
