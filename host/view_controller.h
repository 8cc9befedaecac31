#pragma once
// Owns the engine and presents the application's root view; tells the window when a frame of
// the view is ready.

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "host/engine.h"

class QWidget;

namespace chalkor {

class ViewController : public QObject {
public:
    // Takes the engine; null when there is no engine or no view (creation fails).
    static std::unique_ptr<ViewController> create(int width, int height,
                                                  std::unique_ptr<Engine> engine);
    ~ViewController() override;

    Engine& engine() { return *engine_; }
    QWidget* view() const { return view_; }

    // Runs once, queued, after the view's next frame has been drawn.
    void setNextFrameCallback(std::function<void()> callback);
    // Draws a new frame soon. While the window is hidden the frame is drawn off screen.
    void forceRedraw();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ViewController(std::unique_ptr<Engine> engine);
    void frameDrawn();

    std::unique_ptr<Engine> engine_;
    QPointer<QWidget> view_;
    std::function<void()> nextFrame_;
    bool redrawQueued_ = false;
};

}  // namespace chalkor
