/*
 * Implements the window's creation, content, tear-down and event hooks. create sizes and themes
 * the window before calling the subclass's onCreate, and the resize, activation and colour events
 * keep the child filling the window, keep it focused and keep the title bar coloured.
 */
#include "host/host_window.h"

#include <QCoreApplication>
#include <QEvent>
#include <QResizeEvent>

#include "host/window_theme.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace chalkor {

// With no parent and the Qt::Window flag, the widget is a top-level window.
HostWindow::HostWindow() : QWidget(nullptr, Qt::Window) {}

HostWindow::~HostWindow() = default;

bool HostWindow::create(const QString& title, const QPoint& origin, const QSize& size) {
    setWindowTitle(title);
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    setGeometry(QRect(origin, size));
    applyTitleBarTheme(this);
    return onCreate();
}

void HostWindow::setChildContent(QWidget* content) {
    // child_ is a QPointer, so it reads null once the content widget is deleted elsewhere, and the
    // event handlers below then skip it.
    child_ = content;
    if (!content) return;
    content->setParent(this);
    content->setGeometry(rect());
    content->show();
    content->setFocus();
}

void HostWindow::destroyWindow() {
    // destroyed_ makes the tear-down, hide and quit happen only once, even when destroyWindow is
    // reached again.
    if (destroyed_) return;
    destroyed_ = true;
    onDestroy();
    child_ = nullptr;
    hide();
    if (quitOnClose_) QCoreApplication::quit();
}

void HostWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (child_) child_->setGeometry(rect());
}

void HostWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && child_) child_->setFocus();
}

#ifdef _WIN32
bool HostWindow::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
    // Qt follows DPI changes and font changes itself; the title bar colour is ours.
    auto* msg = static_cast<MSG*>(message);
    if (msg && msg->message == WM_DWMCOLORIZATIONCOLORCHANGED) applyTitleBarTheme(this);
    return QWidget::nativeEvent(eventType, message, result);
}
#endif

}  // namespace chalkor
