/*
 * Collects the controller's viewport changes into single delayed writes to the preferences, and
 * restores the stored viewport once the preferences are ready. A change only fills pending_ and
 * starts the timer. The timer, flush, rekey and dispose all go through write, which empties
 * pending_ before storing.
 */
#include "pdf_editor/viewer/viewport_memory.h"

#include <QGuiApplication>
#include <QPointer>

#include "pdf_editor/editing/editing_preferences.h"
#include "pdf_editor/viewer/viewer_controller.h"

namespace chalkor {

PdfViewportMemory::PdfViewportMemory(std::string documentKey, PdfEditingPreferences& preferences,
                                     PdfViewerController& controller, QObject* parent)
    : QObject(parent),
      key_(std::move(documentKey)),
      preferences_(preferences),
      controller_(controller) {
    writeTimer_.setSingleShot(true);
    writeTimer_.setInterval(kWriteDelayMs);
    connect(&writeTimer_, &QTimer::timeout, this, &PdfViewportMemory::write);
    viewportConnection_ = connect(&controller_, &PdfViewerController::viewportChanged, this,
                                  &PdfViewportMemory::onViewportChanged);
    // Only a GUI application reports an application state, so under a plain core application
    // nothing is written when the application is hidden or suspended.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        stateConnection_ =
            connect(app, &QGuiApplication::applicationStateChanged, this,
                    [this](Qt::ApplicationState state) {
                        if (state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended)
                            flush();
                    });
    restore();
}

PdfViewportMemory::~PdfViewportMemory() {
    dispose();
}

void PdfViewportMemory::restore() {
    const int generation = generation_;
    // The callback may run after the memory was deleted, disposed or rekeyed. The guard pointer,
    // disposed_ and the captured generation turn it into a no-op in those cases.
    QPointer<PdfViewportMemory> self(this);
    preferences_.whenReady([self, generation] {
        if (!self || self->disposed_ || self->generation_ != generation) return;
        auto stored = self->preferences_.viewportFor(self->key_);
        if (!stored) return;
        if (auto viewport = PdfViewport::fromStored(*stored))
            self->controller_.restoreViewport(*viewport);
    });
}

void PdfViewportMemory::onViewportChanged() {
    if (disposed_) return;
    if (auto viewport = controller_.captureViewport()) pending_ = viewport;
    // A running timer is not restarted. A burst of changes is therefore written 400 ms after its
    // first change, carrying the latest viewport.
    if (pending_ && !writeTimer_.isActive()) writeTimer_.start();
}

void PdfViewportMemory::write() {
    // flush calls write directly, so the timer is stopped here to drop its pending timeout.
    writeTimer_.stop();
    if (!pending_) return;
    const PdfViewport viewport = *pending_;
    pending_.reset();
    // The preferences ignore an empty key and an unchanged newest entry.
    if (viewport.isValid()) preferences_.setViewport(key_, viewport.toStored());
}

void PdfViewportMemory::flush() {
    if (pending_) write();
}

void PdfViewportMemory::rekey(std::string key) {
    if (disposed_) return;
    flush();
    key_ = std::move(key);
    pending_.reset();
    ++generation_;
    restore();
}

void PdfViewportMemory::dispose() {
    if (disposed_) return;
    flush();
    // This is set only after flushing, because flush itself does not check it. Afterwards
    // onViewportChanged and rekey return at once.
    disposed_ = true;
    disconnect(viewportConnection_);
    disconnect(stateConnection_);
}

}  // namespace chalkor
