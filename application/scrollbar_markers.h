#pragma once
// Marks along the page viewer's vertical scroll bar: the bookmarks of the outline (when the
// "showScrollbarChapters" preference is on) and the pages that carry annotations. A click
// within a few pixels of a mark goes there; elsewhere the bar scrolls as usual. Hovering a mark
// tells its bookmark path ("Chapter › Section") or its page.

#include <QWidget>
#include <vector>

#include "pdf_editor/editing/editing_controller.h"
#include "pdf_editor/viewer/viewer_controller.h"

class QScrollBar;

namespace chalkor {

struct PdfScrollbarMarker {
    enum class Kind { outline, annotation };
    Kind kind = Kind::outline;
    double position = 0;  // fraction 0 ... 1 along the track
    QString label;
    int page = 0;
    std::optional<double> top;  // page-space top to show
};

// The marks of a document laid out in `strip` (outline marks only with `chapters`).
std::vector<PdfScrollbarMarker> pdfScrollbarMarkers(PdfDocument& document,
                                                    const PdfViewerController& viewer,
                                                    bool chapters);

class PdfScrollbarMarkers : public QWidget {
public:
    // Pixels around a mark that a click takes as meaning it.
    static constexpr int kHitSlop = 5;
    PdfScrollbarMarkers(PdfEditingController& editing, PdfViewerController& viewer,
                        QScrollBar* bar);
    ~PdfScrollbarMarkers() override;

    const std::vector<PdfScrollbarMarker>& markers() const { return markers_; }
    // Where a mark sits on the bar, in the bar's coordinates.
    int markerY(const PdfScrollbarMarker& m) const;
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const PdfScrollbarMarker* markerNear(int y) const;
    void go(const PdfScrollbarMarker& m);

    PdfEditingController& editing_;
    PdfViewerController& viewer_;
    QScrollBar* bar_;
    std::vector<PdfScrollbarMarker> markers_;
    int listener_ = 0, preferencesListener_ = 0;
};

}  // namespace chalkor
