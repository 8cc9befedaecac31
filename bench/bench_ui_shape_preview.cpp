// Latency from a pointer move to the rectangle's preview painted on screen, while a rectangle is
// dragged on the first page of a 1,000-page board in the real main page. Each move is sent as
// the platform would send it, and the clock stops when the event loop has painted and flushed
// the page's layer. Printed beside it: the same measure for a bare widget that paints one
// rectangle (what any preview costs on this platform) and the 16.7 ms frame budget.
//
//   xvfb-run -a build/bench/bench_ui_shape_preview      (or QT_QPA_PLATFORM=offscreen)
#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

#include "application/board_overlays.h"
#include "application/main_page.h"
#include "application/session_documents.h"
#include "application/session_editor.h"
#include "host/messaging/messenger.h"
#include "pdf_document/tests/letter_pages.h"

using namespace chalkor;

namespace {

using Clock = std::chrono::steady_clock;

// Counts the paints of one widget.
class PaintWatch : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

class BareRectangle : public QWidget {
public:
    QPointF from{50, 50}, to{50, 50};
    void mouseMoveEvent(QMouseEvent* e) override {
        to = e->position();
        update();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(0x1E, 0x88, 0xE5), 2));
        p.drawRect(QRectF(from, to).normalized());
    }
};

struct Stats {
    double median, p95, worst;
};

// Sends `moves` pointer moves with the button held and times each to its painted frame.
Stats measure(QWidget* target, int moves) {
    PaintWatch watch;
    target->installEventFilter(&watch);
    auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, at, target->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(target, &e);
    };
    send(QEvent::MouseButtonPress, {50, 50}, Qt::LeftButton, Qt::LeftButton);
    QApplication::processEvents();
    std::vector<double> ms;
    for (int i = 1; i <= moves; ++i) {
        const QPointF at(50 + (i % 200), 50 + (i % 150) * 0.8);
        const int before = watch.paints;
        const auto t0 = Clock::now();
        send(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
        while (watch.paints == before) QApplication::processEvents(QEventLoop::AllEvents, 5);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    send(QEvent::MouseButtonRelease, {50, 50}, Qt::LeftButton, Qt::NoButton);
    target->removeEventFilter(&watch);
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back()};
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTemporaryDir folder;
    const QString file = folder.filePath("thousand.pdf");
    {
        // A page of lecture-like text on each of the 1,000 pages.
        const Bytes bytes = test_documents::letterPagesWith(1000, [](int page) {
            std::string content = "BT /F1 11 Tf 72 720 Td 14 TL\n";
            for (int line = 0; line < 40; ++line)
                content += "(Page " + std::to_string(page + 1) + ", line " +
                           std::to_string(line + 1) + " of the lecture notes) '\n";
            return content + "ET\n";
        });
        std::ofstream(file.toStdString(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    Messenger messenger;
    MainPageOptions options;
    options.assetsDir = QString(CHALKOR_BINARY_DIR) + "/data/assets";
    MainPage page(messenger.appSide(), options);
    page.resize(1280, 800);
    page.show();
    if (!QTest::qWaitForWindowExposed(&page)) return 2;
    QString error;
    if (!page.openFile(file, &error)) {
        std::fprintf(stderr, "open: %s\n", error.toUtf8().constData());
        return 2;
    }
    auto* documents = dynamic_cast<SessionDocuments*>(&page.documents());
    auto session = documents->manager().activeSession();
    auto* editor = dynamic_cast<SessionEditor*>(page.findChild<QWidget*>("chalkor-editor"));
    if (!editor || !session) return 2;
    session->editing().setTool(PdfEditTool::rectangle);
    if (!QTest::qWaitFor([&] { return editor->pipeline()->idle(); }, 20000))
        std::fprintf(stderr, "the pages were still rendering when measuring began\n");
    QTest::qWait(300);
    PdfToolOverlay* overlay = editor->overlays()->toolOverlayFor(0);
    if (!overlay) return 2;
    const int pages = session->editing().document()->pageCount();

    BareRectangle bare;
    bare.resize(overlay->size());
    bare.show();
    if (!QTest::qWaitForWindowExposed(&bare)) return 2;

    const int moves = 400;
    const Stats board = measure(overlay, moves);
    const Stats reference = measure(&bare, moves);
    const double frame = 1000.0 / 60;
    std::printf("platform %s, %d pages, %d moves\n",
                QApplication::platformName().toUtf8().constData(), pages, moves);
    std::printf("shape preview on the board:   median %6.2f ms, 95th %6.2f ms, worst %6.2f ms\n",
                board.median, board.p95, board.worst);
    std::printf("bare widget (reference):      median %6.2f ms, 95th %6.2f ms, worst %6.2f ms\n",
                reference.median, reference.p95, reference.worst);
    std::printf(
        "ratio to the reference (median) %.2f; median %.1f%% of a 16.7 ms frame; "
        "95th within a frame: %s\n",
        board.median / std::max(reference.median, 1e-6), 100 * board.median / frame,
        board.p95 <= frame ? "yes" : "no");
    return 0;
}
