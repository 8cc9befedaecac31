#pragma once
// The main window: hosts the application's view and closes only when the application agrees
// (the window-close handshake).

#include <functional>
#include <memory>

#include "host/close_request.h"
#include "host/engine.h"
#include "host/host_window.h"
#include "host/messaging/method_channel.h"
#include "host/view_controller.h"

namespace chalkor {

class MainWindow : public HostWindow {
public:
    // Makes the engine when the window is created; null (with `error` set) fails creation.
    using EngineFactory = std::function<std::unique_ptr<Engine>(QString* error)>;

    explicit MainWindow(EngineFactory engineFactory);
    ~MainWindow() override;

    ViewController* viewController() const { return viewController_.get(); }
    std::shared_ptr<const CloseRequestState> closeRequestState() const { return closeState_; }

protected:
    bool onCreate() override;
    void onDestroy() override;
    void closeEvent(QCloseEvent* event) override;

private:
    void startCloseRequest();
    void tearDown();

    EngineFactory engineFactory_;
    std::unique_ptr<ViewController> viewController_;
    std::unique_ptr<MethodChannel> closeChannel_;
    std::shared_ptr<CloseRequestState> closeState_;
};

}  // namespace chalkor
