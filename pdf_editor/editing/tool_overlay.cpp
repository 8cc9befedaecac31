/*
 * Covers one page with a transparent widget that turns pointer and key input into annotations
 * through the editing controller, according to the active tool. Point tools add a draft point on
 * each press and finish on a double click or Enter; drag tools record the press and current point,
 * and on release call drag or, for short moves, tap. The text tool opens an inline
 * PdfTextBoxEditor whose close callback commits through closeTextBox. Painting draws the snap grid
 * and rulers, then the point draft or the drag preview with its readout, and a controller listener
 * repaints on each change and forwards colour requests to an open text box.
 */
#include "pdf_editor/editing/tool_overlay.h"
#include "pdf_editor/l10n/catalogue.h"

#include <QInputDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "pdf_document/annotations/annotation.h"
#include "pdf_editor/editing/construction.h"
#include "pdf_editor/editing/editor_commands.h"
#include "pdf_editor/editing/page_aids.h"

namespace chalkor {

namespace {

// Answers prompts with modal Qt input dialogs; notices go to the callback given at creation, or
// nowhere when it is empty.
class DialogPrompts : public PdfToolPrompts {
public:
    explicit DialogPrompts(std::function<void(QString)> notice) : notice_(std::move(notice)) {}

    std::optional<std::string> askText(QWidget* parent, const QString& title, const QString& label,
                                       const QString& initial, bool multiline) override {
        bool ok = false;
        const QString text =
            multiline
                ? QInputDialog::getMultiLineText(parent, title, label, initial, &ok)
                : QInputDialog::getText(parent, title, label, QLineEdit::Normal, initial, &ok);
        // A cancelled dialog gives no answer; an accepted empty one gives an empty string.
        if (!ok) return std::nullopt;
        return text.toStdString();
    }

    std::optional<std::string> askLink(QWidget* parent, int pageCount) override {
        bool ok = false;
        const QString text = QInputDialog::getText(
            parent, chalkorText("Link"),
            chalkorText("Web address, or a page number from 1 to %1:").arg(pageCount),
            QLineEdit::Normal, "https://", &ok);
        if (!ok) return std::nullopt;
        const QString trimmed = text.trimmed();
        // A whole number becomes "#" and the number, which drag reads as a page; anything else is
        // kept as typed, trimmed. Example: " 3 " gives "#3", later page index 2.
        bool number = false;
        const int page = trimmed.toInt(&number);
        if (number) return "#" + std::to_string(page);
        return trimmed.toStdString();
    }

    void notice(const QString& text) override {
        if (notice_) notice_(text);
    }

private:
    std::function<void(QString)> notice_;
};

QColor penColor(const PdfEditingPreferences& preferences) {
    QColor c = QColor::fromRgb(preferences.color() & 0xFFFFFF);
    // Opacity is held between 0.1 and 1, so even a zero opacity leaves the preview visible.
    c.setAlphaF(float(std::clamp(preferences.opacity(), 0.1, 1.0)));
    return c;
}

}  // namespace

std::shared_ptr<PdfToolPrompts> pdfDialogToolPrompts(std::function<void(QString)> notice) {
    return std::make_shared<DialogPrompts>(std::move(notice));
}

PdfToolOverlay::PdfToolOverlay(PdfEditingController& controller, int page,
                               std::shared_ptr<PdfToolPrompts> prompts, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      page_(page),
      prompts_(std::move(prompts)),
      geometry_(PdfRect(0, 0, 1, 1), 0, 1) {
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::CrossCursor);
    // The draft of a point tool is painted from the controller.
    listener_ = controller_.addListener([this] {
        const auto& request = controller_.textRestyleRequest();
        if (textBox_ && request.serial != restyleSeen_) {
            restyleSeen_ = request.serial;
            textBox_->applyColor(int(request.color & 0xFFFFFF));
        }
        update();
    });
}

PdfToolOverlay::~PdfToolOverlay() {
    // What was typed is kept when the page's layer goes away under it.
    closeTextBox(true);
    // Unregistered so the controller never calls back into this widget once it is gone.
    controller_.removeListener(listener_);
}

void PdfToolOverlay::setPageGeometry(const PdfPageGeometry& geometry) {
    geometry_ = geometry;
    // Rounded up so the widget covers the whole fractional page.
    resize(int(std::ceil(geometry.viewWidth())), int(std::ceil(geometry.viewHeight())));
    update();
}

QPointF PdfToolOverlay::clampIntoPage(QPointF view) const {
    return {std::clamp(view.x(), 0.0, geometry_.viewWidth()),
            std::clamp(view.y(), 0.0, geometry_.viewHeight())};
}

QPointF PdfToolOverlay::snapToFigures(QPointF view) const {
    const auto tool = controller_.tool();
    // Only construction tools snap to figures; all others get the point back unchanged.
    if (!tool || !pdfToolConstructs(*tool)) return view;
    std::vector<PdfPoint> candidates;
    if (const auto& draft = controller_.pointDraft(); draft && draft->page == page_)
        candidates = draft->points;
    try {
        for (const PdfAnnotation& a : pdfPageAnnotations(controller_.document(), page_)) {
            if (a.subtype() == "Line") {
                // The ticks across a segment's ends are no corners to build on.
                auto l = a.line();
                if (l && l->size() == 2 &&
                    std::hypot((*l)[1].x - (*l)[0].x, (*l)[1].y - (*l)[0].y) >= 9)
                    candidates.insert(candidates.end(), l->begin(), l->end());
            } else if (a.subtype() == "PolyLine" || a.subtype() == "Polygon") {
                if (auto v = a.vertices())
                    candidates.insert(candidates.end(), v->begin(), v->end());
            }
        }
    } catch (const std::exception& e) {
        // A damaged /Annots leaves nothing to snap to; drawing goes on.
        qWarning("Chalkor: page annotations unreadable for snapping: %s", e.what());
    }
    QPointF best = view;
    // kSnapDistance is in view pixels; on a tie the later candidate wins because the test is <=.
    double nearest = kSnapDistance;
    for (const PdfPoint& p : candidates) {
        const PdfPoint v = geometry_.toViewOffset(p.x, p.y);
        const double d = std::hypot(v.x - view.x(), v.y - view.y());
        if (d <= nearest) nearest = d, best = QPointF(v.x, v.y);
    }
    return best;
}

QPointF PdfToolOverlay::placed(QPointF view, bool alt) const {
    view = clampIntoPage(view);
    // A figure's corner takes precedence over the grid, and Alt turns off only grid snapping, not
    // corner snapping.
    const QPointF corner = snapToFigures(view);
    if (corner != view) return corner;
    const auto& p = controller_.preferences();
    // Clamped again, since a grid point can fall past the page edge.
    return clampIntoPage(pdfSnapPointToGrid(geometry_, view, p.doubleValue("gridSpacing"),
                                            p.boolValue("snapToGrid") && !alt));
}

PdfPoint PdfToolOverlay::toPage(QPointF view) const {
    return geometry_.toPagePoint(PdfPoint{view.x(), view.y()});
}

QPointF PdfToolOverlay::constrained(QPointF end, bool shift) const {
    // A constraint needs a press to measure from; without Shift the end stays free.
    if (!shift || !press_) return end;
    const auto tool = controller_.tool();
    const QPointF d = end - *press_;
    if (tool && pdfToolDragsLine(*tool)) {
        // Line tools keep the drag's length and round its direction to a multiple of 45°: a drag
        // of (10, 3) lies at about 16.7°, rounds to 0° and ends at (10.44, 0) from the press.
        const double angle =
            std::round(std::atan2(d.y(), d.x()) / (std::numbers::pi / 4)) * (std::numbers::pi / 4);
        const double length = std::hypot(d.x(), d.y());
        return clampIntoPage(*press_ + QPointF(std::cos(angle), std::sin(angle)) * length);
    }
    // Other tools get a square of side max(|dx|, |dy|) that keeps the drag's signs, so (-30, 10)
    // becomes (-30, 30).
    const double side = std::max(std::abs(d.x()), std::abs(d.y()));
    return clampIntoPage(*press_ + QPointF(d.x() < 0 ? -side : side, d.y() < 0 ? -side : side));
}

void PdfToolOverlay::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    // While a text box is open, or just after it closed on this click, the press only ends the box
    // and commits its text.
    if (swallowPress_ || textBox_) {
        swallowPress_ = false;
        closeTextBox(true);
        return;
    }
    const auto tool = controller_.tool();
    if (!tool) return;
    const QPointF at = placed(event->position(), event->modifiers() & Qt::AltModifier);
    // Point tools record the point at once and keep no press state.
    if (pdfToolCollectsPoints(*tool)) {
        controller_.addDraftPoint(page_, toPage(at));
        return;
    }
    press_ = at;
    current_ = at;
    // Shift is read again on each move, so it can be pressed in mid-drag.
    shift_ = event->modifiers() & Qt::ShiftModifier;
    update();
}

Qt::CursorShape PdfToolOverlay::cursorFor(QPointF view) const {
    const auto tool = controller_.tool();
    if (!tool) return Qt::ArrowCursor;
    if (*tool == PdfEditTool::note) return Qt::PointingHandCursor;
    // Over a text box the text tool types into it.
    if (*tool == PdfEditTool::freeText && !press_) {
        const PdfPoint p = toPage(view);
        try {
            for (const PdfAnnotation& a : pdfPageAnnotations(controller_.document(), page_)) {
                const PdfRect r = a.rect();
                // Plain FreeText boxes only: those with an IT entry are skipped, as editTextBoxAt
                // also does.
                if (a.subtype() == "FreeText" && !a.dictionary()->get("IT") && p.x >= r.left() &&
                    p.x <= r.right() && p.y >= r.bottom() && p.y <= r.top())
                    return Qt::IBeamCursor;
            }
        } catch (const std::exception&) {
            // Unreadable annotations: the plain cursor.
        }
    }
    return Qt::CrossCursor;
}

void PdfToolOverlay::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    // Synthesized events, such as those made from touch, leave the cursor shape alone.
    if (event->source() == Qt::MouseEventNotSynthesized) {
        const Qt::CursorShape shape = cursorFor(event->position());
        if (cursor().shape() != shape) setCursor(shape);
    }
    // The hover point drives the rulers, the draft's rubber band and the angle readout.
    hover_ = clampIntoPage(event->position());
    if (press_) {
        shift_ = event->modifiers() & Qt::ShiftModifier;
        current_ = constrained(*hover_, shift_);
    }
    update();
}

void PdfToolOverlay::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // A release with no recorded press (a point tool, or a press swallowed by a text box) does
    // nothing.
    if (event->button() != Qt::LeftButton || !press_) return;
    const QPointF from = *press_;
    QPointF to =
        constrained(clampIntoPage(event->position()), event->modifiers() & Qt::ShiftModifier);
    // A constrained end keeps its direction; a free one lands on the grid or a figure's corner.
    if (!(event->modifiers() & Qt::ShiftModifier))
        to = placed(to, event->modifiers() & Qt::AltModifier);
    press_.reset();
    update();
    const auto tool = controller_.tool();
    if (!tool) return;
    const QPointF d = to - from;
    // Line tools count a drag by its length; box tools need both width and height of at least
    // kMinimumDrag, so a long but flat drag still counts as a tap.
    const bool dragged = pdfToolDragsLine(*tool)
                             ? std::hypot(d.x(), d.y()) >= kMinimumDrag
                             : std::abs(d.x()) >= kMinimumDrag && std::abs(d.y()) >= kMinimumDrag;
    // A drag with a tool that draws neither a box nor a line is handled as a tap at the release
    // point.
    if (dragged && (pdfToolDragsRectangle(*tool) || pdfToolDragsLine(*tool)))
        drag(from, to);
    else
        tap(to);
}

void PdfToolOverlay::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    const auto tool = controller_.tool();
    // For tools that do not collect points, the second click acts as a fresh press.
    if (!tool || !pdfToolCollectsPoints(*tool)) {
        mousePressEvent(event);
        return;
    }
    // The first click of the pair placed the point already.
    attempt([this] { return controller_.finishDraft(); });
}

void PdfToolOverlay::keyPressEvent(QKeyEvent* event) {
    // Escape ends a drag or a point draft; with neither, the key goes on to the base class.
    if (event->key() == Qt::Key_Escape && (press_ || controller_.pointDraft())) {
        press_.reset();
        controller_.cancelDraft();
        update();
        event->accept();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        controller_.pointDraft()) {
        attempt([this] { return controller_.finishDraft(); });
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The callable's result is not used here; exceptions become notices (a separate one when memory
// ran out), and the controller's last failure, if any, is logged afterwards.
void PdfToolOverlay::attempt(const std::function<bool()>& create) {
    try {
        create();
    } catch (const std::bad_alloc&) {
        prompts_->notice(chalkorText("There was not enough memory to add this to the page."));
    } catch (const std::exception& e) {
        qWarning("Chalkor: an annotation could not be added: %s", e.what());
        prompts_->notice(chalkorText("This could not be added to the page."));
    }
    if (!controller_.lastFailure().empty()) {
        qWarning("Chalkor: %s", controller_.lastFailure().c_str());
    }
}

void PdfToolOverlay::drag(QPointF from, QPointF to) {
    const PdfEditTool tool = *controller_.tool();
    const PdfPoint a = toPage(from), b = toPage(to);
    // Normalized so that left < right and bottom < top whichever way the drag went.
    const PdfRect rect = PdfRect::normalized(a.x, a.y, b.x, b.y);
    using T = PdfEditTool;
    // The drawn outline stays on the page until the page's new raster shows the shape.
    auto keep = [&](std::vector<PdfPoint> outline, bool made) {
        if (made) controller_.keepAfterimage(page_, {std::move(outline)});
    };
    // Five points, the last repeating the first, so the outline is closed.
    const std::vector<PdfPoint> box = {{rect.left(), rect.bottom()},
                                       {rect.right(), rect.bottom()},
                                       {rect.right(), rect.top()},
                                       {rect.left(), rect.top()},
                                       {rect.left(), rect.bottom()}};
    auto ellipseOf = [](const PdfRect& r) {
        std::vector<PdfPoint> points;
        const double cx = (r.left() + r.right()) / 2, cy = (r.bottom() + r.top()) / 2;
        // There are 65 points, i from 0 to 64, so the last equals the first and the ring closes.
        for (int i = 0; i <= 64; ++i) {
            const double t = i * 2 * std::numbers::pi / 64;
            points.push_back({cx + r.width() / 2 * std::cos(t), cy + r.height() / 2 * std::sin(t)});
        }
        return points;
    };
    bool made = false;
    switch (tool) {
        case T::rectangle:
            // made is captured by reference, so after attempt returns it holds the controller's
            // result, and only a created shape leaves an afterimage; an exception leaves it false.
            attempt([&] { return made = controller_.addRectangle(page_, rect); });
            keep(box, made);
            break;
        case T::ellipse:
            attempt([&] { return made = controller_.addEllipse(page_, rect); });
            keep(ellipseOf(rect), made);
            break;
        case T::cloudPolygon:
            attempt([&] { return made = controller_.addCloudPolygon(page_, rect); });
            keep(box, made);
            break;
        case T::line:
            attempt([&] { return made = controller_.addLine(page_, a, b, false); });
            keep({a, b}, made);
            break;
        case T::constructionSegment:
            attempt([&] { return made = controller_.addConstructionSegment(page_, a, b); });
            keep({a, b}, made);
            break;
        case T::arrow:
            attempt([&] { return made = controller_.addLine(page_, a, b, true); });
            keep({a, b}, made);
            break;
        case T::constructionCircle: {
            // From the centre out: the drag's length is the radius.
            const double r = std::hypot(b.x - a.x, b.y - a.y);
            // The radius is measured in page units, and the circle's bounds are cut to the page
            // box, so a circle running off the page is stored clipped.
            const PdfRect circle =
                PdfRect(a.x - r, a.y - r, a.x + r, a.y + r).intersect(geometry_.pageBox());
            attempt([&] { return made = controller_.addEllipse(page_, circle); });
            keep(ellipseOf(circle), made);
            break;
        }
        case T::freeText:
            // The text box works in view coordinates; its page rectangle is only made when it
            // closes.
            openTextBox(QRectF(from, to).normalized());
            break;
        case T::stamp: {
            auto text = prompts_->askText(this, chalkorText("Stamp"), chalkorText("Stamp text:"),
                                          "APPROVED", false);
            // An empty or cancelled answer adds nothing.
            if (text && !text->empty())
                attempt([&] { return controller_.addStamp(page_, rect, *text); });
            break;
        }
        case T::link: {
            const int count = controller_.document()->pageCount();
            auto target = prompts_->askLink(this, count);
            if (!target || target->empty()) break;
            if ((*target)[0] == '#') {
                const int number = std::atoi(target->c_str() + 1);
                // The typed number is 1-based and must name an existing page; it is stored as a
                // 0-based index.
                if (number < 1 || number > count) {
                    prompts_->notice(chalkorText("There is no page %1 in this document.")
                                         .arg(QString::fromStdString(target->substr(1))));
                    break;
                }
                attempt([&] { return controller_.addLinkToPage(page_, rect, number - 1); });
            } else {
                attempt([&] { return controller_.addLinkToUri(page_, rect, *target); });
            }
            break;
        }
        default:
            // Any other tool is treated as a click at the drag's end.
            tap(to);
            break;
    }
}

void PdfToolOverlay::tap(QPointF at) {
    const PdfEditTool tool = *controller_.tool();
    const PdfPoint p = toPage(at);
    using T = PdfEditTool;
    switch (tool) {
        case T::note: {
            auto text =
                prompts_->askText(this, chalkorText("Note"), chalkorText("Note:"), "", true);
            if (text && !text->empty())
                attempt([&] { return controller_.addNote(page_, p.x, p.y, *text); });
            break;
        }
        case T::freeText: {
            // A tap on a box types in it; elsewhere a new box opens.
            if (editTextBoxAt(at)) break;
            // The default box: 200 wide at this zoom, room for a line and a half.
            const double s = geometry_.scale();
            double size = controller_.preferences().doubleValue("fontSize");
            // A missing, zero, negative or NaN size falls back to 14, since each of these fails
            // the > 0 test.
            if (!(size > 0)) size = 14;
            // Example: 14 pt at scale 1 gives a box 200 by 30.4 view pixels with its top left at
            // the tap.
            openTextBox(QRectF(at, QSizeF(200 * s, (1.6 * size + 8) * s)));
            break;
        }
        case T::stamp: {
            auto text = prompts_->askText(this, chalkorText("Stamp"), chalkorText("Stamp text:"),
                                          "APPROVED", false);
            // Unlike the dragged stamp, an accepted empty text is passed on to the controller.
            if (text) attempt([&] { return controller_.placeStamp(page_, *text, p.x, p.y); });
            break;
        }
        case T::count:
            attempt([&] { return controller_.addCountMark(page_, p.x, p.y); });
            break;
        default:
            // A tool the board does not support reports so, and a drag-only tool tapped without a
            // drag gets a hint; any other tool does nothing.
            if (!pdfBoardToolWorks(tool))
                prompts_->notice(chalkorText("%1 is not available on the board yet.")
                                     .arg(chalkorText(pdfToolLabel(tool).c_str())));
            else if (pdfToolDragsRectangle(tool) || pdfToolDragsLine(tool))
                prompts_->notice(chalkorText("%1: drag on the page to draw it.")
                                     .arg(chalkorText(pdfToolLabel(tool).c_str())));
            break;
    }
}

void PdfToolOverlay::openTextBox(QRectF viewBox, CosDictPtr existing,
                                 std::vector<PdfFreeTextRun> seed) {
    // Any open box is committed first, so at most one editor exists at a time.
    closeTextBox(true);
    // Kept whole on the page: moved in where it fits, cut to the page where it does not.
    const QRectF page(0, 0, geometry_.viewWidth(), geometry_.viewHeight());
    // Example: on a page 600 wide, a box at left 500 and width 200 moves to left 400; a box wider
    // than the page is first cut to 600.
    viewBox.setWidth(std::min(viewBox.width(), page.width()));
    viewBox.setHeight(std::min(viewBox.height(), page.height()));
    viewBox.moveLeft(std::clamp(viewBox.left(), 0.0, page.width() - viewBox.width()));
    viewBox.moveTop(std::clamp(viewBox.top(), 0.0, page.height() - viewBox.height()));
    textBox_ =
        new PdfTextBoxEditor(this, viewBox, controller_.freeTextBaseRun(), geometry_.scale(),
                             existing != nullptr, [this](PdfTextBoxEditor::Close how) {
                                 // A click on the page took the focus: that press only
                                 // ends the box.
                                 swallowPress_ = true;
                                 // The flag lasts until the next turn of the event loop, long
                                 // enough for the press that took the focus to arrive and be
                                 // swallowed.
                                 QTimer::singleShot(0, this, [this] { swallowPress_ = false; });
                                 // Reached from inside the editor's own close, which has already
                                 // used up its callback, so closeTextBox's own close call does
                                 // nothing.
                                 closeTextBox(how == PdfTextBoxEditor::Close::commit);
                             });
    if (!seed.empty()) textBox_->seed(seed);
    editedBox_ = existing;
    seededRuns_ = std::move(seed);
    // A colour picked while typing colours the selection: requests from now on count.
    restyleSeen_ = controller_.textRestyleRequest().serial;
    // The controller is told that typing is under way; closeTextBox clears it again.
    controller_.setEditingText(true);
    textBox_->show();
    textBox_->setFocus(Qt::OtherFocusReason);
    update();
}

bool PdfToolOverlay::editTextBoxAt(QPointF view) {
    const PdfPoint p = toPage(view);
    try {
        const auto annotations = pdfPageAnnotations(controller_.document(), page_);
        // Walked from the end so that the box painted last, on top, wins where boxes overlap.
        for (auto it = annotations.rbegin(); it != annotations.rend(); ++it) {
            const PdfAnnotation& a = *it;
            // Callouts keep their leaders through other means; plain boxes are typed over.
            if (a.subtype() != "FreeText" || a.dictionary()->get("IT")) continue;
            const PdfRect r = a.rect();
            if (p.x < r.left() || p.x > r.right() || p.y < r.bottom() || p.y > r.top()) continue;
            const PdfFreeTextRun base = controller_.freeTextBaseRun();
            std::vector<PdfFreeTextRun> runs;
            if (auto rich = a.richContent())
                runs = parseFreeTextRichContent(*rich, base.font, base.size, base.color);
            if (runs.empty()) {
                PdfFreeTextRun plain = base;
                plain.text = a.contents().value_or("");
                // A box with no readable text is passed over, and the search goes on below it.
                if (plain.text.empty()) continue;
                runs.push_back(plain);
            }
            const PdfRect v = geometry_.toViewRect(r);
            // The page rect's bottom and top become view y values, so the corners are rebuilt and
            // normalized before the editor opens over them.
            openTextBox(
                QRectF(QPointF(v.left(), v.bottom()), QPointF(v.right(), v.top())).normalized(),
                a.dictionary(), std::move(runs));
            return true;
        }
    } catch (const std::exception& e) {
        qWarning("Chalkor: page annotations unreadable: %s", e.what());
    }
    return false;
}

void PdfToolOverlay::closeTextBox(bool commit) {
    if (!textBox_) return;
    PdfTextBoxEditor* editor = textBox_;
    // Cleared first, so any call that reaches here again returns at once.
    textBox_ = nullptr;
    controller_.setEditingText(false);
    editor->close(PdfTextBoxEditor::Close::cancel);  // no second close through the callback
    // Everything is read before deleteLater, and deletion waits because this may run inside the
    // editor's own key or focus handler.
    const std::string text = editor->committedText();
    const std::vector<PdfFreeTextRun> runs = editor->runs();
    const bool styled = editor->hasStyles();
    const QRectF box = editor->viewBox();
    const CosDictPtr existing = std::move(editedBox_);
    const std::vector<PdfFreeTextRun> before = std::move(seededRuns_);
    editor->deleteLater();
    setFocus(Qt::OtherFocusReason);
    // An emptied box keeps its text; an unchanged one is left alone.
    if (!commit || text.empty()) return;
    const PdfRect rect =
        geometry_.toPageRect(PdfRect(box.left(), box.bottom(), box.right(), box.top()));
    if (existing) {
        // Equal means the same number of runs with equal text and style in order; an existing box
        // left this way is not rewritten.
        const bool same =
            runs.size() == before.size() &&
            std::equal(runs.begin(), runs.end(), before.begin(), [](const auto& a, const auto& b) {
                return a.text == b.text && a.sameStyle(b);
            });
        if (!same)
            attempt([&] { return controller_.replaceFreeText(page_, existing, rect, runs); });
        return;
    }
    // Any run off the base style makes a rich box; otherwise only the plain text is saved.
    if (styled)
        attempt([&] { return controller_.addFreeTextRich(page_, rect, runs); });
    else
        attempt([&] { return controller_.addFreeText(page_, rect, text); });
}

void PdfToolOverlay::paintReadout(QPainter& painter, QPointF anchor, const QString& text) {
    painter.save();
    QFont font = painter.font();
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    const QSizeF size(metrics.horizontalAdvance(text) + 20, metrics.height() + 10);
    // The chip sits 16 px right of and 36 px above the anchor before clamping.
    QRectF chip(anchor + QPointF(16, -36), size);
    // Kept inside the page's layer so that it never hides under the next page.
    chip.moveLeft(std::clamp(chip.left(), 0.0, std::max(0.0, width() - chip.width())));
    chip.moveTop(std::clamp(chip.top(), 0.0, std::max(0.0, height() - chip.height())));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(0xE6202124));
    painter.drawRoundedRect(chip, 6, 6);
    painter.setPen(Qt::white);
    painter.drawText(chip, Qt::AlignCenter, text);
    painter.restore();
    // The last readout text is kept until the next paint clears it.
    readout_ = text;
}

void PdfToolOverlay::paintEvent(QPaintEvent*) {
    readout_.clear();
    QPainter painter(this);
    // The aids lie under everything drawn here.
    const auto& preferences = controller_.preferences();
    const QColor primary(0x1E, 0x88, 0xE5);
    if (preferences.boolValue("showSnapGrid"))
        pdfPaintSnapGrid(painter, geometry_, preferences.doubleValue("gridSpacing"), 1, primary);
    if (preferences.boolValue("showPageRulers"))
        pdfPaintPageRulers(painter, geometry_, 1, hover_, palette().color(QPalette::Window),
                           palette().color(QPalette::WindowText), primary);
    const auto tool = controller_.tool();
    // With no tool only the aids are painted.
    if (!tool) return;
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke width in points times the view scale, never under one pixel.
    QPen pen(penColor(preferences), std::max(1.0, preferences.strokeWidth() * geometry_.scale()));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const auto& draft = controller_.pointDraft();
    if (draft && draft->page == page_) {
        QPainterPath path;
        for (size_t i = 0; i < draft->points.size(); ++i) {
            const PdfPoint v = geometry_.toViewOffset(draft->points[i].x, draft->points[i].y);
            if (i == 0)
                path.moveTo(v.x, v.y);
            else
                path.lineTo(v.x, v.y);
        }
        // The rubber band runs from the last point to the pointer.
        if (hover_) path.lineTo(*hover_);
        // A polygon draft closes back to its first point once it has two or more points.
        if (draft->tool == PdfEditTool::polygon && draft->points.size() > 1) path.closeSubpath();
        painter.drawPath(path);
        painter.setBrush(pen.color());
        for (const auto& point : draft->points) {
            const PdfPoint v = geometry_.toViewOffset(point.x, point.y);
            painter.drawEllipse(QPointF(v.x, v.y), 3, 3);
        }
        // The angle so far: arm A's end, the vertex, and the pointer as arm B's end.
        if (draft->tool == PdfEditTool::constructionAngle && draft->points.size() == 2 && hover_) {
            const double sweep =
                pdfConstructionSweep(draft->points[1], draft->points[0], toPage(*hover_));
            paintReadout(painter, *hover_,
                         QString::fromStdString(pdfConstructionAngleLabel(sweep)));
        }
        // A draft on this page replaces any drag preview.
        return;
    }
    if (!press_) return;
    if (pdfToolDragsLine(*tool)) {
        // Length in centimetres and direction in degrees, counter-clockwise from the right.
        const PdfPoint a = toPage(*press_), b = toPage(current_);
        const QPointF d = current_ - *press_;
        // y is negated because view y grows downwards, so a drag up and to the right by equal
        // steps reads 45.0°.
        const double degrees = std::atan2(-d.y(), d.x()) * 180 / std::numbers::pi;
        paintReadout(painter, current_,
                     QString::fromStdString(pdfConstructionLengthLabel(a, b)) +
                         QString::fromUtf8(" \u00B7 %1\u00B0").arg(degrees, 0, 'f', 1));
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
    }
    // Normalized so that a drag up or to the left still gives a positive size.
    const QRectF box = QRectF(*press_, current_).normalized();
    using T = PdfEditTool;
    switch (*tool) {
        case T::ellipse:
            painter.drawEllipse(box);
            break;
        case T::line:
        case T::arrow:
        case T::constructionSegment:
            painter.drawLine(*press_, current_);
            break;
        case T::constructionCircle: {
            const QPointF d = current_ - *press_;
            const double r = std::hypot(d.x(), d.y());
            painter.drawEllipse(*press_, r, r);
            break;
        }
        case T::rectangle:
        case T::cloudPolygon:
            painter.drawRect(box);
            break;
        default: {
            // Every other tool with a press, such as stamp, link or text box, shows a thin dashed
            // frame in the accent colour instead of its shape.
            QPen dashed(QColor(0x1E, 0x88, 0xE5), 1.5, Qt::DashLine);
            painter.setPen(dashed);
            painter.drawRect(box);
            break;
        }
    }
}

}  // namespace chalkor
