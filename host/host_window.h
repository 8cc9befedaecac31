#pragma once
// A top-level window of the host: created hidden, hosts one child content view that fills it,
// and quits the program when it goes away if asked to.

#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

namespace chalkor {

class HostWindow : public QWidget {
public:
    HostWindow();
    ~HostWindow() override;

    // Creates the window hidden at `origin` with `size` (logical pixels); false when its
    // content cannot be created.
    bool create(const QString& title, const QPoint& origin, const QSize& size);

    void setQuitOnClose(bool quitOnClose) { quitOnClose_ = quitOnClose; }
    bool isDestroyed() const { return destroyed_; }
    QWidget* childContent() const { return child_; }

    // Logical pixels; Qt scales them with the monitor's DPI.
    static constexpr int kMinimumWidth = 800;
    static constexpr int kMinimumHeight = 600;

protected:
    virtual bool onCreate() { return true; }
    // Releases what the window holds; runs once, when the window goes away.
    virtual void onDestroy() {}

    // Makes `content` a child filling the client area, with the keyboard focus.
    void setChildContent(QWidget* content);
    // The window goes away: tear-down, hide, and quit when `quitOnClose` is set.
    void destroyWindow();

    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
#ifdef _WIN32
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
#endif

private:
    QPointer<QWidget> child_;
    bool quitOnClose_ = false;
    bool destroyed_ = false;
};

}  // namespace chalkor
