// Drives the real main page on an X server with real X input (xdotool), for the end-to-end
// tests of the tool bar: it finds buttons and pages by their names and positions, moves the
// pointer and presses keys through the X server, and reports what a tester needs to check the
// saved file: where each stroke and shape was drawn, in page space, and where the file went.
//
//   chalkor_board_driver toolbar OUT_DIR FILE   pen in red, highlighter, undo, redo, save
//   chalkor_board_driver shapes OUT_DIR FILE    every shape tool by its shortcut, then save
//   chalkor_board_driver layout OUT_DIR FILE W H   the window at W x H (logical pixels)
//   chalkor_board_driver select OUT_DIR FILE    a stroke picked by its ink, dragged, deleted,
//                                               brought back; each step saved to OUT_DIR
//   chalkor_board_driver paste OUT_DIR FILE OTHER   a stroke drawn in FILE's tab, copied, pasted
//                                               into OTHER's tab; both saved to OUT_DIR
//
// Lines of the report: "key value…"; screenshots go to OUT_DIR.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cmath>
#include <cstdio>
#include <functional>

#include "application/main_page.h"
#include "application/session_documents.h"
#include "application/session_editor.h"
#include "host/messaging/messenger.h"
#include "pdf_document/document.h"
#include "pdf_editor/editing/annotation_selection.h"
#include "pdf_editor/editing/tool_catalog.h"

using namespace chalkor;

namespace {

void report(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

[[noreturn]] void fail(const QString& why) {
    std::fprintf(stderr, "driver: %s\n", why.toUtf8().constData());
    std::exit(2);
}

void xdo(const QStringList& arguments) {
    QProcess p;
    p.start("xdotool", arguments);
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        fail("xdotool " + arguments.join(' ') + " failed");
}

// Lets the X events arrive and the page render.
void settle(int ms = 250) {
    QTest::qWait(ms);
}

QPoint global(QWidget* w, QPointF local) {
    return w->mapToGlobal(local.toPoint());
}

// X speaks in device pixels; Qt's global positions are logical ones.
void moveTo(QPoint p) {
    const double scale = qApp->primaryScreen()->devicePixelRatio();
    xdo({"mousemove", QString::number(std::lround(p.x() * scale)),
         QString::number(std::lround(p.y() * scale))});
}

void click(QWidget* w) {
    if (!w || !w->isVisible()) fail("cannot click a hidden widget");
    moveTo(global(w, QRectF(w->rect()).center()));
    settle(80);
    xdo({"click", "1"});
    settle();
}

void key(const QString& keys) {
    xdo({"key", keys});
    settle();
}

template <typename T = QWidget>
T* named(QWidget& root, const QString& name) {
    T* w = root.findChild<T*>(name);
    if (!w) fail("no widget " + name);
    return w;
}

// A drag through the X server, sampled like a hand; `points` in the widget's coordinates.
void drag(QWidget* w, const std::vector<QPointF>& points, int steps = 16) {
    moveTo(global(w, points.front()));
    settle(60);
    xdo({"mousedown", "1"});
    for (size_t k = 1; k < points.size(); ++k)
        for (int i = 1; i <= steps; ++i) {
            const QPointF p = points[k - 1] + (points[k] - points[k - 1]) * (double(i) / steps);
            moveTo(global(w, p));
            QTest::qWait(12);
        }
    xdo({"mouseup", "1"});
    settle();
}

QString pagePoint(const PdfPageGeometry& g, QPointF view) {
    const PdfPoint p = g.toPagePoint(PdfPoint{view.x(), view.y()});
    return QString("%1 %2").arg(p.x, 0, 'f', 2).arg(p.y, 0, 'f', 2);
}

void shoot(QWidget& window, const QString& path, QRect area = {}) {
    QScreen* screen = window.screen();
    const QRect r = area.isNull() ? QRect(window.mapToGlobal(QPoint(0, 0)), window.size()) : area;
    const QPixmap shot = screen->grabWindow(0, r.x(), r.y(), r.width(), r.height());
    if (shot.isNull() || !shot.save(path)) fail("no screenshot " + path);
}

// Until the render threads have nothing left to do for the view (a busy machine renders
// slowly), and the last results are painted.
void waitForPages(SessionEditor& editor) {
    settle(100);
    const bool landed = QTest::qWaitFor([&] { return editor.pipeline()->idle(); }, 15000);
    if (!landed) report("pages-not-final-after 15 s");
    settle(300);
}

QRect globalRect(QWidget* w) {
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) fail("usage: chalkor_board_driver toolbar|shapes|layout OUT_DIR FILE");
    const QString scenario = args[1], out = args[2], file = args[3];
    QDir().mkpath(out);

    Messenger messenger;
    MainPageOptions options;
    options.assetsDir = QString(CHALKOR_BINARY_DIR) + "/data/assets";
    MainPage page(messenger.appSide(), options);
    int width = 1280, height = 800;
    if (scenario == "layout" && args.size() >= 6) width = args[4].toInt(), height = args[5].toInt();
    page.resize(width, height);
    page.move(0, 0);
    page.show();
    if (!QTest::qWaitForWindowExposed(&page)) fail("the window did not show");
    page.activateWindow();
    xdo({"windowfocus", QString::number(page.winId())});
    QString error;
    if (!page.openFile(file, &error)) fail("open: " + error);
    settle(1500);
    auto* documents = dynamic_cast<SessionDocuments*>(&page.documents());
    auto session = documents->manager().activeSession();
    auto* editor = dynamic_cast<SessionEditor*>(page.findChild<QWidget*>("chalkor-editor"));
    if (!editor) fail("no editor");
    auto& editing = session->editing();
    auto overlay = [&](int index) {
        PdfToolOverlay* o = editor->overlays()->toolOverlayFor(index);
        if (!o) fail("no overlay over page " + QString::number(index + 1));
        return o;
    };
    auto ink = [&](int index) {
        PdfInkOverlay* o = editor->overlays()->overlayFor(index);
        if (!o) fail("no ink overlay over page " + QString::number(index + 1));
        return o;
    };
    // Where the page shows now: the view may have zoomed since the last step.
    settle(500);
    const PdfPageGeometry g0 = ink(0)->pageGeometry();
    const double w = g0.viewWidth(), h = g0.viewHeight();
    report(QString("page-view %1 %2").arg(w).arg(h));
    report(QString("window %1 %2 min %3 %4")
               .arg(page.width())
               .arg(page.height())
               .arg(page.minimumSizeHint().width())
               .arg(page.minimumSizeHint().height()));

    // Saves (Ctrl+S) and keeps a copy of the working copy as OUT_DIR/NAME.pdf.
    auto keepSaved = [&](SessionEditor& shownEditor, DocumentSession& saved, const QString& name) {
        key("ctrl+s");
        waitForPages(shownEditor);
        const auto path = saved.workingPath();
        if (!path) fail("no working copy after saving");
        const QString target = out + "/" + name + ".pdf";
        QFile::remove(target);
        if (!QFile::copy(QString::fromStdString(path->string()), target))
            fail("cannot keep " + target);
        report("saved " + name + " " + target);
    };
    if (scenario == "toolbar") {
        click(named(page, "pdf-toolbar-group-draw"));
        report(QString("armed-after-draw %1")
                   .arg(editing.tool() ? pdfEditToolName(*editing.tool()) : "none"));
        click(named(page, "pdf-color-E53935"));
        shoot(page, out + "/toolbar-pen-red.png");
        const std::vector<QPointF> pen = {
            {w * 0.2, h * 0.3}, {w * 0.45, h * 0.34}, {w * 0.6, h * 0.3}};
        drag(ink(0), pen);
        for (const auto& p : pen) report("pen-point " + pagePoint(ink(0)->pageGeometry(), p));
        click(named(page, "pdf-tool-highlight"));
        report(QString("armed-after-highlight %1")
                   .arg(editing.tool() ? pdfEditToolName(*editing.tool()) : "none"));
        shoot(page, out + "/toolbar-highlight.png");
        const std::vector<QPointF> marker = {{w * 0.15, h * 0.5}, {w * 0.85, h * 0.5}};
        drag(ink(0), marker);
        for (const auto& p : marker)
            report("highlight-point " + pagePoint(ink(0)->pageGeometry(), p));
        // The middle of the highlight in page space; where it shows in the window is asked again
        // before each screenshot, since the view may have moved (the save's message takes room).
        const PdfPoint markerMid = ink(0)->pageGeometry().toPagePoint(
            PdfPoint{(marker[0].x() + marker[1].x()) / 2, (marker[0].y() + marker[1].y()) / 2});
        auto markerInWindow = [&](const char* name) {
            const PdfPoint v = ink(0)->pageGeometry().toViewOffset(markerMid.x, markerMid.y);
            const QPoint at =
                ink(0)->mapTo(&page, QPoint(int(std::lround(v.x)), int(std::lround(v.y))));
            report(QString("%1 %2 %3").arg(name).arg(at.x()).arg(at.y()));
        };
        settle(1400);  // the highlighter's strokes commit after a pause
        report(QString("revisions-after-drawing %1").arg(editing.revision()));
        key("ctrl+z");
        report(QString("revisions-after-undo %1").arg(editing.revision()));
        waitForPages(*editor);
        markerInWindow("highlight-window-undone");
        shoot(page, out + "/after-undo.png");
        key("ctrl+y");
        report(QString("revisions-after-redo %1").arg(editing.revision()));
        key("ctrl+s");
        waitForPages(*editor);
        markerInWindow("highlight-window-saved");
        shoot(page, out + "/after-save.png");
        shoot(page, out + "/toolbar.png", globalRect(editor->toolbar()));
    } else if (scenario == "shapes") {
        struct Shape {
            const char* keys;
            PdfEditTool tool;
            QRectF area;  // fractions of the page's view
        };
        const std::vector<Shape> shapes = {
            {"r", PdfEditTool::rectangle, {0.10, 0.10, 0.20, 0.10}},
            {"o", PdfEditTool::ellipse, {0.40, 0.10, 0.20, 0.10}},
            {"l", PdfEditTool::line, {0.70, 0.10, 0.20, 0.10}},
            {"a", PdfEditTool::arrow, {0.10, 0.30, 0.20, 0.10}},
            {"shift+d", PdfEditTool::cloudPolygon, {0.40, 0.30, 0.20, 0.10}},
            {"shift+g", PdfEditTool::constructionSegment, {0.70, 0.30, 0.20, 0.10}},
        };
        for (const auto& s : shapes) {
            key(s.keys);
            report(QString("armed %1 %2")
                       .arg(s.keys, editing.tool() ? pdfEditToolName(*editing.tool()) : "none"));
            const QPointF a(s.area.left() * w, s.area.top() * h);
            const QPointF b(s.area.right() * w, s.area.bottom() * h);
            drag(overlay(0), {a, b});
            report(QString("shape %1 %2 %3")
                       .arg(pdfEditToolName(s.tool), pagePoint(ink(0)->pageGeometry(), a),
                            pagePoint(ink(0)->pageGeometry(), b)));
        }
        // Point tools: clicks, the last one doubled.
        struct Points {
            const char* keys;
            PdfEditTool tool;
            std::vector<QPointF> points;
        };
        const std::vector<Points> pointShapes = {
            {"shift+l", PdfEditTool::polyline, {{0.1, 0.55}, {0.2, 0.62}, {0.3, 0.55}}},
            {"shift+y", PdfEditTool::polygon, {{0.45, 0.55}, {0.6, 0.55}, {0.52, 0.65}}},
        };
        for (const auto& s : pointShapes) {
            key(s.keys);
            report(QString("armed %1 %2")
                       .arg(s.keys, editing.tool() ? pdfEditToolName(*editing.tool()) : "none"));
            QString line = QString("shape %1").arg(pdfEditToolName(s.tool));
            for (size_t i = 0; i < s.points.size(); ++i) {
                const QPointF p(s.points[i].x() * w, s.points[i].y() * h);
                moveTo(global(overlay(0), p));
                settle(60);
                xdo({"click", "--repeat", i + 1 == s.points.size() ? "2" : "1", "--delay", "60",
                     "1"});
                settle(150);
                line += " " + pagePoint(ink(0)->pageGeometry(), p);
            }
            report(line);
        }
        report(QString("revisions %1").arg(editing.revision()));
        key("ctrl+s");
        settle(800);
        shoot(page, out + "/shapes.png");
    } else if (scenario == "layout") {
        click(named(page, "pdf-toolbar-group-shapes"));
        settle(300);
        shoot(page, out + QString("/layout-%1x%2.png").arg(width).arg(height));
        // Every button of the bar and the strip lies whole inside the window (or inside the
        // bar's scroll area, which scrolls to it).
        int shown = 0, clipped = 0;
        const QRect window(page.mapToGlobal(QPoint(0, 0)), page.size());
        for (QWidget* root : {static_cast<QWidget*>(editor->toolbar()), editor->toolbar()->strip()})
            for (QToolButton* b : root->findChildren<QToolButton*>()) {
                if (!b->isVisibleTo(root)) continue;
                ++shown;
                const QRect r(b->mapToGlobal(QPoint(0, 0)), b->size());
                if (!window.contains(r)) {
                    ++clipped;
                    report("clipped " + b->objectName());
                }
            }
        report(QString("buttons %1 clipped %2").arg(shown).arg(clipped));
        report(QString("window-now %1 %2 strip-min %3 toolbar-min %4")
                   .arg(page.width())
                   .arg(page.height())
                   .arg(editor->toolbar()->strip()->minimumSizeHint().width())
                   .arg(page.minimumSizeHint().width()));
    } else if (scenario == "select") {
        auto saveAs = [&](const QString& name) { keepSaved(*editor, *session, name); };
        auto picked = [&] { return QString::number(editing.selection().entries().size()); };
        click(named(page, "pdf-toolbar-group-draw"));
        // A V: its box holds empty space between the arms.
        const std::vector<QPointF> stroke = {
            {w * 0.30, h * 0.25}, {w * 0.40, h * 0.40}, {w * 0.50, h * 0.25}};
        drag(ink(0), stroke);
        settle(1400);  // the stroke commits after a pause
        report(QString("revisions-after-stroke %1").arg(editing.revision()));
        saveAs("drawn");
        key("v");
        report(QString("armed %1").arg(editing.tool() ? pdfEditToolName(*editing.tool()) : "none"));
        PdfSelectionOverlay* picks = editor->overlays()->selectionOverlayFor(0);
        if (!picks) fail("no selection overlay");
        // Inside the box, between the arms: nothing there.
        moveTo(global(picks, {w * 0.40, h * 0.27}));
        settle(80);
        xdo({"click", "1"});
        settle();
        report("picked-on-empty " + picked());
        // On the ink of the left arm.
        const QPointF on = (stroke[0] + stroke[1]) / 2;
        moveTo(global(picks, on));
        settle(80);
        xdo({"click", "1"});
        settle();
        report("picked-on-ink " + picked());
        shoot(page, out + "/select-picked.png");
        const QPointF to = on + QPointF(100, 0);
        const PdfPageGeometry g = picks->pageGeometry();
        drag(picks, {on, to});
        report("drag-from " + pagePoint(g, on));
        report("drag-to " + pagePoint(g, to));
        report(QString("revisions-after-move %1").arg(editing.revision()));
        report("picked-after-move " + picked());
        saveAs("moved");
        key("Delete");
        report(QString("revisions-after-delete %1").arg(editing.revision()));
        saveAs("deleted");
        key("ctrl+z");
        report(QString("revisions-after-undo %1").arg(editing.revision()));
        saveAs("restored");
    } else if (scenario == "paste") {
        if (args.size() < 5) fail("usage: chalkor_board_driver paste OUT_DIR FILE OTHER");
        if (!page.openFile(args[4], &error)) fail("open: " + error);
        settle(1500);
        // The shown tab's editor and its overlays.
        auto shown = [&]() -> SessionEditor* {
            for (auto* e : page.findChildren<QWidget*>("chalkor-editor"))
                if (auto* editor = dynamic_cast<SessionEditor*>(e); editor && e->isVisible())
                    return editor;
            fail("no editor shown");
        };
        auto keep = [&](const QString& name) {
            keepSaved(*shown(), *documents->manager().activeSession(), name);
        };
        key("ctrl+Tab");  // back to the first tab
        report("source-tab " +
               QString::fromStdString(documents->manager().activeSession()->name()));
        waitForPages(*shown());
        auto& source = documents->manager().activeSession()->editing();
        key("p");
        PdfInkOverlay* pen = shown()->overlays()->overlayFor(0);
        if (!pen) fail("no ink overlay");
        const std::vector<QPointF> stroke = {
            {w * 0.30, h * 0.30}, {w * 0.40, h * 0.42}, {w * 0.55, h * 0.28}};
        drag(pen, stroke);
        settle(1400);
        key("v");
        PdfSelectionOverlay* picks = shown()->overlays()->selectionOverlayFor(0);
        if (!picks) fail("no selection overlay");
        moveTo(global(picks, (stroke[0] + stroke[1]) / 2));
        settle(80);
        xdo({"click", "1"});
        settle();
        report(QString("picked %1").arg(source.selection().entries().size()));
        key("ctrl+c");
        keep("source");
        key("ctrl+Tab");
        report("target-tab " +
               QString::fromStdString(documents->manager().activeSession()->name()));
        waitForPages(*shown());
        auto& target = documents->manager().activeSession()->editing();
        click(named(*shown(), "pdf-toolbar-select"));
        report(QString("target-armed %1")
                   .arg(target.tool() ? pdfEditToolName(*target.tool()) : "none"));
        PdfSelectionOverlay* there = shown()->overlays()->selectionOverlayFor(0);
        if (!there) fail("no selection overlay in the second tab");
        moveTo(global(there, {w * 0.9, h * 0.9}));
        settle(80);
        xdo({"click", "1"});
        settle();
        key("ctrl+v");
        report(QString("pasted %1 revisions %2")
                   .arg(target.selection().entries().size())
                   .arg(target.revision()));
        keep("target");
        shoot(page, out + "/pasted.png");
    }
    for (const auto& tab : page.documents().tabs())
        report("saved-dirty " + QString(tab.dirty ? "yes" : "no"));
    report("done");
    return 0;
}
