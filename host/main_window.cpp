/*
 * Runs the engine's view inside the window and sends every user close through the application.
 * closeEvent refuses the first close and asks over the close channel; an approved reply queues a
 * second close, which closeEvent accepts. closeState_ is shared weakly with the reply handlers,
 * and tearDown drops it before the view and the engine.
 */
#include "host/main_window.h"

#include <QCloseEvent>
#include <QMetaObject>
#include <QPointer>
#include <cstdio>
#include <exception>

namespace chalkor {

MainWindow::MainWindow(EngineFactory engineFactory) : engineFactory_(std::move(engineFactory)) {}

MainWindow::~MainWindow() {
    // tearDown runs again here after onDestroy; resetting pointers that are already empty does
    // nothing.
    tearDown();
}

bool MainWindow::onCreate() {
    QString error;
    std::unique_ptr<Engine> engine;
    try {
        // A factory that throws is reported the same way as one that returns null with an error;
        // ViewController::create still decides whether the window can exist.
        if (engineFactory_) engine = engineFactory_(&error);
    } catch (const std::exception& e) {
        error = e.what();
    }
    QSize client = size();
    viewController_ = ViewController::create(client.width(), client.height(), std::move(engine));
    if (!viewController_) {
        if (!error.isEmpty()) std::fprintf(stderr, "%s\n", qUtf8Printable(error));
        std::fprintf(stderr, "Failed to create view controller.\n");
        return false;
    }
    closeState_ = std::make_shared<CloseRequestState>();
    closeChannel_ =
        std::make_unique<MethodChannel>(viewController_->engine().messenger(), kWindowCloseChannel);
    setChildContent(viewController_->view());

    QPointer<MainWindow> self(this);
    // The window is shown only when the first frame arrives; the QPointer and the isDestroyed
    // check make a late callback do nothing.
    viewController_->setNextFrameCallback([self] {
        if (self && !self->isDestroyed()) self->show();
    });
    viewController_->forceRedraw();
    return true;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    try {
        // exchange both reads and clears the approval, so one approved reply lets exactly one
        // close through.
        if (closeState_ && closeState_->closeApproved.exchange(false)) {
            event->accept();
            destroyWindow();
            return;
        }
        event->ignore();
        startCloseRequest();
    } catch (const std::exception& e) {
        event->ignore();
        std::fprintf(stderr, "Chalkor: close request failed: %s\n", e.what());
    } catch (...) {
        event->ignore();
    }
}

void MainWindow::startCloseRequest() {
    if (!closeChannel_ || !closeState_) return;
    bool idle = false;
    // Only the caller that moves requestInFlight from false to true goes on; repeated close clicks
    // while a request is waiting return here.
    if (!closeState_->requestInFlight.compare_exchange_strong(idle, true)) return;

    std::weak_ptr<CloseRequestState> weakState = closeState_;
    QPointer<MainWindow> window(this);
    auto refused = [weakState] {
        if (auto state = weakState.lock()) state->requestInFlight = false;
    };
    auto onSuccess = [weakState, window, refused](const EncodableValue& value) {
        auto state = weakState.lock();
        if (!state) return;
        const bool* approved = value.getIf<bool>();
        if (!approved || !*approved) {
            refused();
            return;
        }
        state->requestInFlight = false;
        state->closeApproved = true;
        // The close is queued rather than called, so closeEvent runs again later and finds the
        // approval; if the window is gone or the call cannot be queued, the approval is withdrawn.
        if (!window || !QMetaObject::invokeMethod(window.data(), "close", Qt::QueuedConnection))
            state->closeApproved = false;
    };
    auto onError = [refused](const std::string&, const std::optional<std::string>&,
                             const EncodableValue&) { refused(); };
    try {
        closeChannel_->invokeMethod(
            kRequestCloseMethod, EncodableValue(),
            std::make_unique<MethodResultFunctions>(onSuccess, onError, refused));
    } catch (...) {
        // requestInFlight is cleared before rethrowing so that a later close can ask again;
        // closeEvent catches the rethrown exception.
        closeState_->requestInFlight = false;
        throw;
    }
}

void MainWindow::onDestroy() {
    tearDown();
}

void MainWindow::tearDown() {
    // The channel and its state go first, so that late replies find nothing; then the view
    // and the engine.
    closeChannel_.reset();
    closeState_.reset();
    viewController_.reset();
}

}  // namespace chalkor
