// Drives the real main page on an X server with real X input (xdotool), for the end-to-end
// tests of the tool bar: it finds buttons and pages by their names and positions, moves the
// pointer and presses keys through the X server, and reports what a tester needs to check the
// saved file: where each stroke and shape was drawn, in page space, and where the file went.
//
//   chalkor_board_driver toolbar OUT_DIR FILE   pen in red, highlighter, undo, redo, save
//   chalkor_board_driver shapes OUT_DIR FILE    every shape tool by its shortcut, then save
//   chalkor_board_driver layout OUT_DIR FILE W H   the window at W x H (logical pixels)
//   chalkor_board_driver screens OUT_DIR FILE   the home screen and the board, in the language of
//                                               the environment (LANG)
//   chalkor_board_driver print OUT_DIR FILE     a pending stroke, then Print: the print dialog
//                                               to a PDF file with the pages 1-2
//   chalkor_board_driver textbox OUT_DIR FILE   text boxes typed in four scripts
//   chalkor_board_driver triangle OUT_DIR FILE  a triangle of segments, its angles constructed
//   chalkor_board_driver richtext|richedit OUT_DIR FILE   a box with bold and red words; the
//                                               box opened again and typed on
//   chalkor_board_driver select OUT_DIR FILE    a stroke picked by its ink, dragged, deleted,
//                                               brought back; each step saved to OUT_DIR
//   chalkor_board_driver paste OUT_DIR FILE OTHER   a stroke drawn in FILE's tab, copied, pasted
//                                               into OTHER's tab; both saved to OUT_DIR
//   chalkor_board_driver thumbnails OUT_DIR FILE   drag page 5's tile before page 2, save,
//                                                  undo, save again
//
// Lines of the report: "key value…"; screenshots go to OUT_DIR.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPrintDialog>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <cmath>
#include <cstdio>
#include <functional>

#include "application/editor_panels.h"
#include "application/main_page.h"
#include "application/page_thumbnails.h"
#include "application/print_flow.h"
#include "application/session_documents.h"
#include "application/session_editor.h"
#include "host/messaging/messenger.h"
#include "pdf_document/annotations/annotation_editing.h"
#include "pdf_document/document.h"
#include "pdf_editor/editing/annotation_selection.h"
#include "pdf_editor/editing/tool_catalog.h"
#include "pdf_editor/l10n/catalogue.h"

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
    // xdotool reads the text it types in the locale's encoding.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "C.UTF-8");
    p.setProcessEnvironment(env);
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

// Types `text` through the X server. Characters the keyboard map lacks (Greek, Arabic, CJK) are
// first given keys of their own: xdotool would map them for a moment only, and the program reads
// the map after that moment has passed.
void typeText(const QString& text) {
    QList<uint> missing;
    for (uint c : text.toUcs4())
        if (c > 0x7E && !missing.contains(c)) missing << c;
    if (!missing.isEmpty()) {
        const QString file = QDir::temp().filePath(
            QString("chalkor-keymap-%1.xkb").arg(QCoreApplication::applicationPid()));
        QProcess dump;
        dump.start("xkbcomp", {"-xkb", qEnvironmentVariable("DISPLAY"), file});
        if (!dump.waitForFinished(10000) || dump.exitCode() != 0)
            fail("xkbcomp cannot read the map");
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly)) fail("no keymap");
        QString map = QString::fromUtf8(in.readAll());
        in.close();
        const qsizetype symbols = map.indexOf("xkb_symbols");
        const qsizetype keycodes = map.indexOf("xkb_keycodes");
        const qsizetype end = map.indexOf("\n};", symbols);
        if (symbols < 0 || keycodes < 0 || end < 0) fail("unreadable keymap");
        // Keys without symbols first, then F13 to F24, which nothing here uses.
        QStringList spare;
        const QString codes = map.mid(keycodes, map.indexOf("xkb_types") - keycodes);
        const QString bound = map.mid(symbols, end - symbols);
        QRegularExpression name("<(\\w+)>\\s*=\\s*\\d+;");
        for (auto it = name.globalMatch(codes); it.hasNext();) {
            const QString n = it.next().captured(1);
            if (!QRegularExpression("key\\s+<" + n + ">").match(bound).hasMatch()) spare << n;
        }
        for (int f = 13; f <= 24; ++f) spare << QString("FK%1").arg(f);
        if (spare.size() < missing.size()) fail("not enough spare keys for " + text);
        QString keys;
        for (int i = 0; i < missing.size(); ++i)
            keys += QString("\n    key <%1> { [ U%2 ] };")
                        .arg(spare[i])
                        .arg(missing[i], 4, 16, QChar('0'))
                        .toUpper()
                        .replace("KEY", "key");
        map.insert(end, keys);
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) fail("cannot write the keymap");
        out.write(map.toUtf8());
        out.close();
        QProcess load;
        load.start("xkbcomp", {"-w", "0", file, qEnvironmentVariable("DISPLAY")});
        if (!load.waitForFinished(10000) || load.exitCode() != 0)
            fail("xkbcomp cannot load the map: " + QString::fromUtf8(load.readAllStandardError()));
        QFile::remove(file);
        settle(600);
    }
    xdo({"type", "--delay", "60", text});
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
    // The interface speaks the language of the environment, as the program does.
    report("language " + QString::fromStdString(installChalkorCatalogue(options.assetsDir)));
    MainPage page(messenger.appSide(), options);
    int width = 1280, height = 800;
    if (scenario == "layout" && args.size() >= 6) width = args[4].toInt(), height = args[5].toInt();
    page.resize(width, height);
    page.move(0, 0);
    page.show();
    if (!QTest::qWaitForWindowExposed(&page)) fail("the window did not show");
    page.activateWindow();
    xdo({"windowfocus", QString::number(page.winId())});
    const QString language = QString::fromStdString(installedCatalogue()->name());
    if (scenario == "screens") {
        settle(1500);
        shoot(page, out + "/" + language + "-home.png");
        report(
            QString("direction %1").arg(page.layoutDirection() == Qt::RightToLeft ? "rtl" : "ltr"));
    }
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
    if (scenario == "thumbnails") {
        if (!editor->panels()->shown("thumbnails"))
            click(named(page, "pdf-shell-thumbnails-toggle"));
        auto* list = named<PdfThumbnailList>(page, "pdf-thumbnail-list");
        auto* sidebar = editor->panels()->thumbnails();
        settle(300);
        if (!QTest::qWaitFor([&] { return sidebar->cache().idle(); }, 15000))
            report("thumbnails-not-final-after 15 s");
        settle(200);
        shoot(page, out + "/thumbnails-before.png", globalRect(list));
        // The part of a tile that shows in the list.
        auto tile = [&](int row) {
            return list->visualItemRect(list->item(row)).intersected(list->viewport()->rect());
        };
        // The wheel over the list until a good part of page 5's tile shows.
        moveTo(global(list->viewport(), QPointF(list->viewport()->width() / 2.0, 40)));
        for (int i = 0; i < 20 && tile(4).height() < 60; ++i) xdo({"click", "5"}), settle(120);
        settle(300);
        const QRect from = tile(4), to = list->visualItemRect(list->item(1));
        report(QString("tile-5 %1 %2 %3 %4")
                   .arg(from.x())
                   .arg(from.y())
                   .arg(from.width())
                   .arg(from.height()));
        if (from.height() < 20 || to.top() + to.height() / 4 < 4)
            fail("the tiles of pages 2 and 5 do not show");
        // From the middle of page 5's tile to the upper quarter of page 2's.
        drag(list->viewport(),
             {QPointF(from.center()), QPointF(to.center().x(), to.top() + to.height() / 4.0)});
        waitForPages(*editor);
        report(QString("revision-after-drag %1").arg(editing.revision()));
        QStringList selected;
        for (int p : sidebar->selectedPages()) selected << QString::number(p + 1);
        report("selected-after-drag " + selected.join(','));
        shoot(page, out + "/thumbnails-after-drag.png", globalRect(list));
        key("ctrl+s");
        settle(800);
        // The working copy as this save left it, for the test to read (the next save replaces it).
        const QFileInfo opened(file);
        const QStringList copies =
            opened.dir().entryList({opened.completeBaseName() + "_*.pdf"}, QDir::Files);
        if (copies.size() == 1)
            QFile::copy(opened.dir().filePath(copies[0]), opened.dir().filePath("after-drag.pdf"));
        report("saved-after-drag " + QString::number(copies.size()));
        key("ctrl+z");
        report(QString("revision-after-undo %1").arg(editing.revision()));
        waitForPages(*editor);
        shoot(page, out + "/thumbnails-after-undo.png", globalRect(list));
        key("ctrl+s");
        settle(800);
    } else if (scenario == "toolbar") {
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
        // Each shape is dragged over an area given in fractions of the page's view; with Shift
        // the driver works out the constrained end itself (squares, 45-degree lines).
        struct Shape {
            const char* keys;
            PdfEditTool tool;
            QRectF area;
            bool shift = false;
        };
        const std::vector<Shape> shapes = {
            {"r", PdfEditTool::rectangle, {0.10, 0.10, 0.20, 0.10}},
            {"o", PdfEditTool::ellipse, {0.40, 0.10, 0.20, 0.10}},
            {"l", PdfEditTool::line, {0.70, 0.10, 0.20, 0.10}},
            {"a", PdfEditTool::arrow, {0.10, 0.30, 0.20, 0.10}},
            {"shift+d", PdfEditTool::cloudPolygon, {0.40, 0.30, 0.20, 0.10}},
            {"shift+g", PdfEditTool::constructionSegment, {0.70, 0.30, 0.20, 0.10}},
            {"r", PdfEditTool::rectangle, {0.70, 0.45, 0.12, 0.05}, true},
            {"o", PdfEditTool::ellipse, {0.10, 0.70, 0.08, 0.04}, true},
            {"l", PdfEditTool::line, {0.40, 0.70, 0.25, 0.04}, true},
        };
        // Points on each outline, as fractions of the page's view, where a render must show ink.
        // Kept in page space: the view may zoom between the drawing and the screenshot.
        std::vector<std::pair<QString, PdfPoint>> probes;
        auto probeAt = [&](QPointF view) {
            return ink(0)->pageGeometry().toPagePoint(PdfPoint{view.x(), view.y()});
        };
        auto viewOf = [&](QPointF fraction) { return QPointF(fraction.x() * w, fraction.y() * h); };
        for (const auto& s : shapes) {
            key(s.keys);
            report(QString("armed %1 %2")
                       .arg(s.keys, editing.tool() ? pdfEditToolName(*editing.tool()) : "none"));
            const QPointF a = viewOf(s.area.topLeft());
            QPointF b = viewOf(s.area.bottomRight());
            if (s.shift) xdo({"keydown", "shift"});
            drag(overlay(0), {a, b});
            if (s.shift) xdo({"keyup", "shift"});
            if (s.shift) {
                const QPointF d = b - a;
                if (s.tool == PdfEditTool::line) {
                    const double step = std::acos(-1.0) / 4;
                    const double angle = std::round(std::atan2(d.y(), d.x()) / step) * step;
                    b = a + QPointF(std::cos(angle), std::sin(angle)) * std::hypot(d.x(), d.y());
                } else {
                    const double side = std::max(std::abs(d.x()), std::abs(d.y()));
                    b = a + QPointF(d.x() < 0 ? -side : side, d.y() < 0 ? -side : side);
                }
            }
            report(QString("shape %1 %2 %3")
                       .arg(pdfEditToolName(s.tool), pagePoint(ink(0)->pageGeometry(), a),
                            pagePoint(ink(0)->pageGeometry(), b)));
            const QString name = pdfEditToolName(s.tool);
            if (s.tool == PdfEditTool::rectangle || s.tool == PdfEditTool::ellipse ||
                s.tool == PdfEditTool::cloudPolygon)
                probes.push_back(
                    {name, probeAt(QPointF(std::min(a.x(), b.x()), (a.y() + b.y()) / 2))});
            else
                probes.push_back({name, probeAt((a + b) / 2)});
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
                const QPointF p = viewOf(s.points[i]);
                moveTo(global(overlay(0), p));
                settle(60);
                xdo({"click", "--repeat", i + 1 == s.points.size() ? "2" : "1", "--delay", "60",
                     "1"});
                settle(150);
                line += " " + pagePoint(ink(0)->pageGeometry(), p);
            }
            report(line);
            probes.push_back(
                {pdfEditToolName(s.tool), probeAt(viewOf((s.points[0] + s.points[1]) / 2))});
        }
        report(QString("revisions %1").arg(editing.revision()));
        waitForPages(*editor);
        shoot(page, out + "/shapes-" + QFileInfo(file).baseName() + ".png");
        // Where each probe shows in that screenshot, and in the page's own fractions.
        const PdfPageGeometry now = ink(0)->pageGeometry();
        for (const auto& [name, p] : probes) {
            const PdfPoint v = now.toViewOffset(p.x, p.y);
            const QPointF f(v.x / now.viewWidth(), v.y / now.viewHeight());
            const QPoint at = overlay(0)->mapTo(&page, QPointF(v.x, v.y).toPoint());
            report(QString("probe %1 %2 %3 %4 %5")
                       .arg(name)
                       .arg(f.x(), 0, 'f', 5)
                       .arg(f.y(), 0, 'f', 5)
                       .arg(at.x())
                       .arg(at.y()));
        }
        key("ctrl+s");
        settle(800);
    } else if (scenario == "textbox") {
        // A box dragged and typed in four scripts, closed with Escape; a second one placed by a
        // tap and closed by a click elsewhere on the page.
        key("t");
        report(QString("armed %1").arg(editing.tool() ? pdfEditToolName(*editing.tool()) : "none"));
        const QPointF a(w * 0.12, h * 0.15), b(w * 0.8, h * 0.4);
        drag(overlay(0), {a, b});
        if (!overlay(0)->textBoxEditor()) fail("no text box opened by the drag");
        report("box " + pagePoint(ink(0)->pageGeometry(), a) + " " +
               pagePoint(ink(0)->pageGeometry(), b));
        const QStringList lines = {"Hello board", QString::fromUtf8("Καλημέρα κόσμε"),
                                   QString::fromUtf8("مرحبا بالعالم"),
                                   QString::fromUtf8("你好世界")};
        for (int i = 0; i < lines.size(); ++i) {
            if (i > 0) key("Return");
            typeText(lines[i]);
            settle(200);
        }
        report("typed " + QString::fromLatin1(lines.join('\n').toUtf8().toHex()));
        report("editor-text " +
               QString::fromLatin1(overlay(0)->textBoxEditor()->toPlainText().toUtf8().toHex()));
        shoot(page, out + "/textbox-typing.png");
        key("Escape");
        report(QString("revisions-after-first %1").arg(editing.revision()));
        report(QString("editor-open %1").arg(overlay(0)->textBoxEditor() ? "yes" : "no"));
        const QPointF tapAt(w * 0.12, h * 0.6);
        moveTo(global(overlay(0), tapAt));
        settle(60);
        xdo({"click", "1"});
        settle();
        if (!overlay(0)->textBoxEditor()) fail("no text box opened by the tap");
        xdo({"type", "--delay", "60", "Second box"});
        settle(200);
        report("tap " + pagePoint(ink(0)->pageGeometry(), tapAt));
        moveTo(global(overlay(0), QPointF(w * 0.6, h * 0.8)));
        settle(60);
        xdo({"click", "1"});
        settle();
        report(QString("revisions-after-second %1").arg(editing.revision()));
        report(QString("editor-open %1").arg(overlay(0)->textBoxEditor() ? "yes" : "no"));
        waitForPages(*editor);
        shoot(page, out + "/textbox.png");
        key("ctrl+s");
        settle(800);
    } else if (scenario == "triangle") {
        // Three segments between three corners (each end lands on the last one drawn), then the
        // angle at each corner by three clicks: one arm's end, the corner, the other arm's end.
        const std::vector<QPointF> corners = {
            {w * 0.2, h * 0.55}, {w * 0.78, h * 0.6}, {w * 0.42, h * 0.22}};
        key("shift+g");
        report(QString("armed %1").arg(editing.tool() ? pdfEditToolName(*editing.tool()) : "none"));
        for (int i = 0; i < 3; ++i) {
            drag(overlay(0), {corners[i], corners[(i + 1) % 3]});
            report("corner " + pagePoint(ink(0)->pageGeometry(), corners[i]));
        }
        key("shift+w");
        report(QString("armed %1").arg(editing.tool() ? pdfEditToolName(*editing.tool()) : "none"));
        for (int i = 0; i < 3; ++i) {
            const QPointF arm = corners[(i + 2) % 3], vertex = corners[i],
                          other = corners[(i + 1) % 3];
            for (QPointF p : {arm, vertex, other}) {
                // A little off: the click finds the corner by snapping.
                moveTo(global(overlay(0), p + QPointF(3, -2)));
                settle(60);
                xdo({"click", "1"});
                settle(250);
            }
        }
        report(QString("revisions %1").arg(editing.revision()));
        waitForPages(*editor);
        shoot(page, out + "/triangle.png");
        key("ctrl+s");
        settle(800);
    } else if (scenario == "richtext" || scenario == "richedit") {
        // richtext: a box typed "Bold red plain", "Bold" made bold with Ctrl+B and "red" coloured
        // from the tool bar. richedit (on the saved copy): the box opened again by a click, its
        // runs reported, " again" typed at the end.
        auto reportRuns = [&](const char* key) {
            for (const auto& run : overlay(0)->textBoxEditor()->runs())
                report(QString("%1 %2 %3 %4")
                           .arg(key,
                                QString::fromLatin1(QByteArray::fromStdString(run.text).toHex()),
                                QString(pdfStandardFontBaseName(run.font)))
                           .arg(run.color, 6, 16, QChar('0')));
        };
        key("t");
        const QPointF a(w * 0.15, h * 0.2), b(w * 0.8, h * 0.3);
        if (scenario == "richtext") {
            drag(overlay(0), {a, b});
            if (!overlay(0)->textBoxEditor()) fail("no text box opened by the drag");
            typeText("Bold red plain");
            key("Home");
            for (int i = 0; i < 4; ++i) key("shift+Right");
            key("ctrl+b");
            key("Right");
            key("Right");
            for (int i = 0; i < 3; ++i) key("shift+Right");
            click(named(page, "pdf-color-E53935"));
            report(QString("editor-open-after-colour %1")
                       .arg(overlay(0)->textBoxEditor() ? "yes" : "no"));
            if (!overlay(0)->textBoxEditor()) fail("the colour click closed the box");
            reportRuns("run");
            key("End");
            shoot(page, out + "/richtext-typing.png");
            key("Escape");
        } else {
            moveTo(global(overlay(0), (a + b) / 2));
            settle(60);
            xdo({"click", "1"});
            settle();
            if (!overlay(0)->textBoxEditor()) fail("the click did not open the box");
            reportRuns("seeded");
            key("ctrl+End");
            typeText(" again");
            key("ctrl+Return");
        }
        report(QString("revisions %1").arg(editing.revision()));
        waitForPages(*editor);
        shoot(page, out + "/" + scenario + ".png");
        key("ctrl+s");
        settle(800);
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
    } else if (scenario == "screens") {
        waitForPages(*editor);
        shoot(page, out + "/" + language + "-board.png");
        auto* save = named<QToolButton>(page, "chalkor-save");
        auto* more = named<QToolButton>(page, "chalkor-more");
        report("save-tooltip " + save->toolTip());
        // Right to left, the title bar's buttons stand at the left of the window.
        report(QString("save-x %1 more-x %2 window %3")
                   .arg(save->mapTo(&page, QPoint(0, 0)).x())
                   .arg(more->mapTo(&page, QPoint(0, 0)).x())
                   .arg(page.width()));
    } else if (scenario == "print") {
        click(named(page, "pdf-toolbar-group-draw"));
        const std::vector<QPointF> pen = {
            {w * 0.2, h * 0.4}, {w * 0.5, h * 0.45}, {w * 0.8, h * 0.4}};
        drag(ink(0), pen);
        for (const auto& p : pen) report("pen-point " + pagePoint(ink(0)->pageGeometry(), p));
        report(QString("pending-before %1").arg(editing.hasPendingInk() ? "yes" : "no"));
        const QString target = out + "/printed.pdf";
        QFile::remove(target);
        // The dialog runs its own event loop: it is answered from a timer, by real input into
        // its fields, the way a user fills it in.
        bool answered = false;
        std::function<void()> answer = [&] {
            auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
            if (!dialog) {
                QTimer::singleShot(200, answer);
                return;
            }
            answered = true;
            settle(500);
            shoot(page, out + "/print-dialog.png", globalRect(dialog));
            // The printer: Qt's PDF output, when the list offers more.
            auto* printers = dialog->findChild<QComboBox*>("printers");
            if (printers && printers->count() > 1) {
                const int pdf = printers->count() - 1;
                click(printers);
                for (int i = printers->currentIndex(); i < pdf; ++i) key("Down");
                key("Return");
            }
            auto* file = dialog->findChild<QLineEdit*>("filename");
            if (!file || !file->isEnabled()) fail("the dialog offers no output file");
            click(file);
            key("ctrl+a");
            xdo({"type", "--delay", "20", target});
            settle();
            // The page range is among the options, folded away at first.
            for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
                if (b->isVisible() && b->text().remove('&').startsWith("Options")) click(b);
            settle(500);
            auto* range = dialog->findChild<QRadioButton*>("pagesRadioButton");
            auto* ranges = dialog->findChild<QLineEdit*>("pagesLineEdit");
            if (range && ranges && range->isEnabled()) {
                click(range);
                click(ranges);
                key("ctrl+a");
                xdo({"type", "--delay", "20", "1-2"});
            } else {
                auto* from = dialog->findChild<QWidget*>("from");
                auto* to = dialog->findChild<QWidget*>("to");
                auto* printRange = dialog->findChild<QRadioButton*>("printRange");
                if (!from || !to || !printRange) fail("the dialog offers no page range");
                click(printRange);
                click(from);
                key("ctrl+a");
                xdo({"type", "1"});
                click(to);
                key("ctrl+a");
                xdo({"type", "2"});
            }
            settle();
            shoot(page, out + "/print-dialog-filled.png", globalRect(dialog));
            QAbstractButton* ok = nullptr;
            for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
                if (b->isVisible() && b->text().remove('&') == "Print") ok = b;
            if (!ok) fail("no Print button in the dialog");
            click(ok);
        };
        QTimer::singleShot(300, answer);
        auto* bar = named<QToolBar>(page, "chalkor-page-commands");
        QAction* print = nullptr;
        for (QAction* a : bar->actions())
            if (a->objectName() == "chalkor-print") print = a;
        if (!print) fail("no Print command");
        click(bar->widgetForAction(print));
        if (!QTest::qWaitFor([&] { return answered; }, 20000)) fail("no print dialog");
        if (!QTest::qWaitFor([&] { return !page.printFlow().printing(); }, 60000))
            fail("the print did not end");
        report(QString("pending-after %1").arg(editing.hasPendingInk() ? "yes" : "no"));
        report(QString("revisions-after %1").arg(editing.revision()));
        report("message " + page.message());
        report("printed " + target);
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
