#pragma once
// Remembers where each document was being read: the viewer's viewport is written to the editing
// preferences under the document's key 400 ms after it last changed (and at once when the
// application is hidden or suspended), and restored when the document is shown again. A stored
// viewport that cannot be read, or holds a number that is not finite, is ignored.

#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <optional>
#include <string>

#include "pdf_editor/viewer/viewport.h"

namespace chalkor {

class PdfEditingPreferences;
class PdfViewerController;

class PdfViewportMemory : public QObject {
    Q_OBJECT

public:
    static constexpr int kWriteDelayMs = 400;

    // Both must outlive the memory (or it be disposed first).
    PdfViewportMemory(std::string documentKey, PdfEditingPreferences& preferences,
                      PdfViewerController& controller, QObject* parent = nullptr);
    ~PdfViewportMemory() override;

    const std::string& documentKey() const { return key_; }
    // Writes what is pending, switches to `key` and restores what is stored for it.
    void rekey(std::string key);
    // Writes the pending viewport now.
    void flush();
    // Flushes and stops following the controller.
    void dispose();

private:
    void restore();
    void onViewportChanged();
    void write();

    std::string key_;
    PdfEditingPreferences& preferences_;
    PdfViewerController& controller_;
    std::optional<PdfViewport> pending_;
    QTimer writeTimer_;
    QMetaObject::Connection viewportConnection_, stateConnection_;
    // Bumped by every rekey, so that a restore waiting for the preferences to load for an
    // earlier key does nothing.
    int generation_ = 0;
    bool disposed_ = false;
};

}  // namespace chalkor
