#include "pdf_editor/viewer/render_pipeline.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "pdf_document/annotations/annotation_editing.h"
#include "pdf_document/document.h"
#include "pdf_document/page.h"
#include "pdf_document/pages/page_editing.h"
#include "pdf_editor/canvas/canvas_images.h"
#include "pdf_editor/canvas/page_recording.h"
#include "pdf_editor/editing/editing_controller.h"
#include "pdf_editor/editing/editing_preferences.h"
#include "pdf_editor/editing/preferences_store.h"
#include "pdf_editor/viewer/raster_geometry.h"
#include "pdf_graphics/command_codec.h"

namespace chalkor {
namespace {

// A PDF whose pages are rewritten by appended incremental updates. Objects: 1 catalog,
// 2 page tree, 3 + 2i page i, 4 + 2i its content.
class RevisionedPdf {
public:
    using Content = std::function<std::string(int page, int drawing)>;

    RevisionedPdf(int pages, Content content, std::string mediaBox = "0 0 612 792",
                  std::string pageExtra = "")
        : pages_(pages), content_(std::move(content)), drawing_(size_t(pages), 0) {
        std::string& d = data_;
        d = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
        std::vector<size_t> offsets(size_t(3 + 2 * pages));
        offsets[1] = d.size();
        d += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
        offsets[2] = d.size();
        d += "2 0 obj\n<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [";
        for (int i = 0; i < pages; ++i) d += std::to_string(3 + 2 * i) + " 0 R ";
        d += "] >>\nendobj\n";
        for (int i = 0; i < pages; ++i) {
            offsets[size_t(3 + 2 * i)] = d.size();
            d += std::to_string(3 + 2 * i) + " 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [" +
                 mediaBox + "] " + pageExtra + " /Resources << >> /Contents " +
                 std::to_string(4 + 2 * i) + " 0 R >>\nendobj\n";
            offsets[size_t(4 + 2 * i)] = d.size();
            d += contentObject(i);
        }
        xref_ = d.size();
        d += "xref\n0 " + std::to_string(offsets.size()) + "\n0000000000 65535 f \n";
        for (size_t i = 1; i < offsets.size(); ++i) d += entry(offsets[i]);
        d += "trailer\n<< /Size " + std::to_string(offsets.size()) +
             " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref_) + "\n%%EOF\n";
        history_.push_back({data_, xref_, drawing_});
    }

    Bytes bytes() const { return Bytes::copyOf(std::string_view(data_)); }
    int drawingOf(int page) const { return drawing_[size_t(page)]; }
    int revisions() const { return int(history_.size()); }

    // Redraws `pages` in a new appended revision; returns the length shared with the previous.
    size_t update(const std::set<int>& pages) {
        size_t base = data_.size();
        int next = ++counter_;
        std::string section;
        std::vector<std::pair<int, size_t>> objects;
        for (int p : pages) {
            drawing_[size_t(p)] = next;
            objects.emplace_back(4 + 2 * p, data_.size() + section.size());
            section += contentObject(p);
        }
        size_t xref = data_.size() + section.size();
        section += "xref\n";
        for (auto [number, offset] : objects)
            section += std::to_string(number) + " 1\n" + entry(offset);
        section += "trailer\n<< /Size " + std::to_string(3 + 2 * pages_) + " /Root 1 0 R /Prev " +
                   std::to_string(xref_) + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        data_ += section;
        xref_ = xref;
        history_.push_back({data_, xref_, drawing_});
        return base;
    }

    // Back to an earlier revision (an undo); later updates append to it.
    void rollback(int revision) {
        history_.resize(size_t(revision) + 1);
        data_ = history_.back().data;
        xref_ = history_.back().xref;
        drawing_ = history_.back().drawing;
    }

private:
    struct State {
        std::string data;
        size_t xref;
        std::vector<int> drawing;
    };
    static std::string entry(size_t offset) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        return line;
    }
    std::string contentObject(int page) {
        std::string body = content_(page, drawing_[size_t(page)]);
        return std::to_string(4 + 2 * page) + " 0 obj\n<< /Length " + std::to_string(body.size()) +
               " >>\nstream\n" + body + "\nendstream\nendobj\n";
    }

    int pages_;
    Content content_;
    std::string data_;
    size_t xref_ = 0;
    std::vector<int> drawing_;
    std::vector<State> history_;
    int counter_ = 0;
};

// The colour a page is filled with in one drawing: distinct for every (page, drawing) pair
// used here, so a pixel tells which drawing an image came from.
QRgb fillOf(int page, int drawing) {
    return qRgb(40 + (drawing * 23) % 200, 30 + (page * 7) % 200, 90 + (drawing * 11) % 150);
}

std::string fillContent(int page, int drawing) {
    QRgb c = fillOf(page, drawing);
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "%.6f %.6f %.6f rg 0 0 612 792 re f 0 0 0 RG 3 w 50 50 m 560 740 l S",
                  qRed(c) / 255.0, qGreen(c) / 255.0, qBlue(c) / 255.0);
    return buf;
}

// Shapes that cross tile seams in every way: curves, hairlines, thick strokes, an axial
// shading, text-free so that no font decides the result.
std::string detailedContent(int, int) {
    std::string s;
    s += "0.9 0.95 1 rg 0 0 612 792 re f\n";
    for (int i = 0; i < 40; ++i) {
        double x = 20 + i * 14.3, y = 30 + i * 17.7;
        char buf[400];
        std::snprintf(buf, sizeof buf,
                      "%.3f %.3f %.3f RG %.2f w %.2f %.2f m %.2f %.2f %.2f %.2f %.2f %.2f c S\n"
                      "%.3f %.3f %.3f rg %.2f %.2f %.2f %.2f re f\n",
                      (i % 5) / 5.0, (i % 3) / 3.0, (i % 7) / 7.0, 0.2 + (i % 4) * 1.7, x, 20.0,
                      x + 80, y, 600 - x, 300 + y / 2, 612 - x, 780.0, (i % 2) * 0.8, (i % 4) / 4.0,
                      0.5, 127.3 + i * 3.1, 255.7 + i * 2.3, 11.9, 7.3);
        s += buf;
    }
    s += "q 1 0 0 1 0 0 cm 0.2 0.6 0.3 rg 306 396 m 406 396 l 356 496 l h f Q\n";
    s += "q 0.5 0 0 0.5 100 100 cm 0 0 1 RG 0.1 w 0 0 m 1224 1584 l S Q\n";
    return s;
}

bool pumpUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

std::vector<PdfPageFrame> framesOf(const Bytes& bytes) {
    auto document = PdfDocument::open(bytes);
    return PdfRenderPipeline::framesOf(*document);
}

PdfViewportRequest viewOf(std::vector<int> pages, double ppp, const PdfRenderPipeline& p) {
    PdfViewportRequest request;
    request.pixelsPerPoint = ppp;
    request.focusPage = pages.empty() ? 0 : pages.front();
    for (int page : pages) {
        auto [w, h] = pdfSafePageSize(p.frame(page));
        request.visible.push_back({page, QRectF(0, 0, w, h)});
    }
    return request;
}

// The same chain as chalkor-cli render and the workers: record, encode, decode, decode the
// images at the ratio, draw the region of the page's pixel grid.
QImage referenceRaster(const Bytes& bytes, int page, double ratio, QRect pixels = {}) {
    auto document = PdfDocument::open(bytes);
    const PdfPage& p = *document->pages().at(size_t(page));
    PdfPageRecording recording = pdfRecordPage(*document, p, true);
    PdfCommandEncodeOptions options;
    options.compactStateScopes = true;
    options.document = document->cos().get();
    options.imagePlaceholders = true;
    auto encoded = serializeCommands(recording.commands, options);
    if (!encoded) return {};
    PdfCommandList commands = deserializeCommands(Bytes::adopt(std::move(*encoded)));
    std::vector<PdfImageRequestPtr> requests;
    collectImageRequests(commands, requests);
    PdfCanvasImageOptions imageOptions;
    imageOptions.maxImagePixelRatio = ratio;
    imageOptions.imageDecodeHeadroom = 1.0;
    PdfCanvasImages images = decodeCanvasImages(document->cos().get(), requests, imageOptions);
    PdfPageFrame frame = PdfPageFrame::of(p);
    if (pixels.isEmpty()) return pdfRenderPageImage(frame, commands, images, ratio);
    return pdfRenderPageRegion(frame, commands, images, ratio, pixels);
}

struct PixelDiff {
    int64_t differing = 0;
    int maxChannel = 0;
};

PixelDiff compare(const QImage& a0, const QImage& b0) {
    QImage a = a0.convertToFormat(QImage::Format_ARGB32);
    QImage b = b0.convertToFormat(QImage::Format_ARGB32);
    PixelDiff d;
    if (a.size() != b.size()) {
        d.differing = -1;
        return d;
    }
    for (int y = 0; y < a.height(); ++y) {
        auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (pa[x] == pb[x]) continue;
            ++d.differing;
            d.maxChannel = std::max({d.maxChannel, std::abs(qRed(pa[x]) - qRed(pb[x])),
                                     std::abs(qGreen(pa[x]) - qGreen(pb[x])),
                                     std::abs(qBlue(pa[x]) - qBlue(pb[x])),
                                     std::abs(qAlpha(pa[x]) - qAlpha(pb[x]))});
        }
    }
    return d;
}

void printMemory(const PdfRenderPipeline& pipeline, const char* when) {
    for (const auto& line : pipeline.memoryReport())
        std::printf("[memory] %s: %-12s %10zu of %10zu bytes (%zu entries)\n", when,
                    line.name.c_str(), line.bytes, line.budget, line.entries);
}

// The fill colour of a whole-page image, read away from the page's diagonal line.
QRgb fillShown(const PdfPageImagePiece& piece) {
    const QImage& img = piece.image;
    return img.pixel(std::min(img.width() - 1, img.width() * 3 / 4),
                     std::min(img.height() - 1, img.height() * 3 / 4));
}

bool showsDrawing(const PdfPageImagePiece& piece, int page, int drawing) {
    QRgb px = fillShown(piece), want = fillOf(page, drawing);
    return std::abs(qRed(px) - qRed(want)) <= 2 && std::abs(qGreen(px) - qGreen(want)) <= 2 &&
           std::abs(qBlue(px) - qBlue(want)) <= 2;
}

// The same for a detail tile, read at whichever of its corners and centre lies farthest from
// the page's diagonal line (top-left coordinates (50, 742) to (560, 52)).
bool tileShowsDrawing(const PdfPageImagePiece& piece, int page, int drawing) {
    const QRectF& r = piece.region;
    auto distance = [](QPointF p) {
        QPointF a(50, 742), b(560, 52);
        QPointF ab = b - a, ap = p - a;
        double t = std::clamp(QPointF::dotProduct(ap, ab) / QPointF::dotProduct(ab, ab), 0.0, 1.0);
        QPointF d = p - (a + t * ab);
        return std::hypot(d.x(), d.y());
    };
    QPointF best;
    double far = -1;
    for (QPointF p :
         {r.topLeft() + QPointF(1, 1), r.topRight() + QPointF(-1, 1),
          r.bottomLeft() + QPointF(1, -1), r.bottomRight() + QPointF(-1, -1), r.center()}) {
        if (distance(p) > far) {
            far = distance(p);
            best = p;
        }
    }
    if (far < 6) return true;  // too close to the line to tell
    QPointF at = (best - r.topLeft());
    int x = std::clamp(int(at.x() / r.width() * piece.image.width()), 0, piece.image.width() - 1);
    int y =
        std::clamp(int(at.y() / r.height() * piece.image.height()), 0, piece.image.height() - 1);
    QRgb px = piece.image.pixel(x, y), want = fillOf(page, drawing);
    return std::abs(qRed(px) - qRed(want)) <= 2 && std::abs(qGreen(px) - qGreen(want)) <= 2 &&
           std::abs(qBlue(px) - qBlue(want)) <= 2;
}

// Random viewports, cancellations (viewports that drop pages), revision updates, undos,
// memory pressure and disposals. Whatever the provider hands out must always show the page's
// current drawing: a result of a superseded revision never reaches the screen.
TEST(RenderPipelineTest, RandomRecordCancelUpdateDisposeNeverShowsASupersededRevision) {
    const int pages = 16;
    RevisionedPdf pdf(pages, fillContent);
    std::mt19937 rng(20261217);
    PdfRenderPipelineOptions options;
    options.workerCount = 3;
    auto pipeline =
        std::make_unique<PdfRenderPipeline>(pdf.bytes(), framesOf(pdf.bytes()), options);
    int shownWrong = 0, checkedPieces = 0, notifications = 0, stalePieces = 0;
    double shownRatio = 1.0;
    auto check = [&](PdfRenderPipeline& p, int page) {
        auto [w, h] = pdfSafePageSize(p.frame(page));
        for (const auto& piece : p.piecesFor(page, QRectF(0, 0, w, h), shownRatio)) {
            // The previous drawing of an edited page, marked as such, while the new one is made.
            if (piece.stale) {
                ++stalePieces;
                continue;
            }
            ++checkedPieces;
            if (piece.region.width() < w - 1) {
                // A detail tile: read it at the point of its own area farthest from the line.
                if (!tileShowsDrawing(piece, page, pdf.drawingOf(page))) {
                    ++shownWrong;
                    ADD_FAILURE() << "a tile of page " << page << " is not of drawing "
                                  << pdf.drawingOf(page);
                }
                continue;
            }
            if (!showsDrawing(piece, page, pdf.drawingOf(page))) {
                ++shownWrong;
                ADD_FAILURE() << "page " << page << " shows colour " << std::hex << fillShown(piece)
                              << " instead of drawing " << std::dec << pdf.drawingOf(page);
            }
        }
    };
    auto hook = [&](PdfRenderPipeline& p) {
        p.onPageChanged = [&, raw = &p](int page) {
            ++notifications;
            check(*raw, page);
        };
    };
    hook(*pipeline);
    uint64_t stale = 0, applied = 0, cancelled = 0;
    auto harvest = [&](const PdfRenderPipeline& p) {
        stale += p.stats().staleDropped;
        applied += p.stats().resultsApplied;
        cancelled += p.stats().cancelled;
        EXPECT_EQ(p.stats().failures, 0u) << p.stats().lastFailure;
    };
    const double ratios[] = {0.3, 0.5, 1.0, 1.7, 2.5, 4.0};
    for (int step = 0; step < 400; ++step) {
        int op = int(rng() % 12);
        if (op <= 4) {
            int first = int(rng() % pages);
            int count = 1 + int(rng() % 3);
            std::vector<int> shown;
            for (int i = 0; i < count && first + i < pages; ++i) shown.push_back(first + i);
            shownRatio = ratios[rng() % 6];
            auto request = viewOf(shown, shownRatio, *pipeline);
            // Zoomed in, a window shows part of a page.
            if (shownRatio > 3) request.visible = {{first, QRectF(100, 200, 300, 250)}};
            pipeline->setViewport(request);
        } else if (op == 5) {
            pipeline->setViewport(viewOf({}, 1.0, *pipeline));  // cancels what runs
        } else if (op <= 7) {
            std::set<int> changed;
            int n = 1 + int(rng() % 3);
            for (int i = 0; i < n; ++i) changed.insert(int(rng() % pages));
            size_t base = pdf.update(changed);
            Bytes bytes = pdf.bytes();
            bool all = rng() % 4 == 0;
            pipeline->updateRevision(bytes, framesOf(bytes), base,
                                     all ? std::nullopt : std::optional(changed));
        } else if (op == 8 && pdf.revisions() > 2) {
            pdf.rollback(int(rng() % size_t(pdf.revisions() - 1)));
            Bytes bytes = pdf.bytes();
            pipeline->updateRevision(bytes, framesOf(bytes), 0, std::nullopt);
        } else if (op == 9) {
            harvest(*pipeline);
            pipeline =
                std::make_unique<PdfRenderPipeline>(pdf.bytes(), framesOf(pdf.bytes()), options);
            hook(*pipeline);
        } else if (op == 10) {
            pipeline->handleMemoryPressure();
        } else {
            pumpUntil([] { return false; }, int(rng() % 30));
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, int(rng() % 4));
        for (int page = 0; page < pages; ++page) check(*pipeline, page);
    }
    pipeline->setViewport(viewOf({3, 4}, 1.0, *pipeline));
    ASSERT_TRUE(pumpUntil([&] { return pipeline->idle(); }, 60000));
    shownRatio = 1.0;
    stalePieces = 0;
    for (int page = 0; page < pages; ++page) check(*pipeline, page);
    EXPECT_EQ(stalePieces, 0) << "a previous drawing outlived the new one";
    EXPECT_FALSE(pipeline->piecesFor(3, QRectF(0, 0, 612, 792), 1.0).empty());
    harvest(*pipeline);
    printMemory(*pipeline, "after the stress");
    pipeline.reset();
    std::printf(
        "[stress] %d notifications, %d pieces checked, %llu results applied, %llu stale "
        "dropped, %llu cancelled\n",
        notifications, checkedPieces, (unsigned long long)applied, (unsigned long long)stale,
        (unsigned long long)cancelled);
    EXPECT_EQ(shownWrong, 0);
    EXPECT_GT(checkedPieces, 100);
    EXPECT_GT(stale + cancelled, 0u);
}

// A worker takes jobs in order and serves each only at the revision it was made for: a record
// queued behind an update draws the new revision, and a job of the old revision that reaches it
// after the update is refused instead of being drawn from the new bytes.
TEST(RenderPipelineTest, WorkerServesJobsOnlyAtTheirOwnRevision) {
    RevisionedPdf pdf(2, fillContent);
    Bytes first = pdf.bytes();
    auto inbox = std::make_shared<PdfRenderInbox>();
    PdfRenderWorkerThread worker(7, first, 0, inbox);
    auto frame = framesOf(first)[1];
    auto raster = [&](uint64_t id, int64_t revision, const Bytes& commands) {
        PdfRenderJob job;
        job.kind = PdfRenderJobKind::raster;
        job.id = id;
        job.revision = revision;
        job.page = 1;
        job.commands = commands;
        job.frame = frame;
        job.ratio = 0.5;
        job.pixels = QRect(0, 0, 306, 396);
        return job;
    };
    PdfRenderJob record;
    record.kind = PdfRenderJobKind::record;
    record.id = 1;
    record.page = 1;
    worker.submit(record);
    size_t base = pdf.update({1});
    PdfRenderJob update;
    update.kind = PdfRenderJobKind::update;
    update.id = 2;
    update.revision = 1;
    update.bytes = pdf.bytes();
    update.baseLength = base;
    update.changedPages = std::set<int>{1};
    worker.submit(update);
    record.id = 3;
    record.revision = 1;
    worker.submit(record);
    record.id = 4;
    record.revision = 0;  // made before the update, arriving after it
    worker.submit(record);

    std::map<uint64_t, PdfRenderReply> replies;
    ASSERT_TRUE(pumpUntil(
        [&] {
            for (auto& r : inbox->takeAll()) replies[r.id] = std::move(r);
            return replies.count(4) > 0;
        },
        30000));
    EXPECT_EQ(replies[0].kind, PdfRenderReplyKind::updated);  // the document opened
    ASSERT_EQ(replies[1].kind, PdfRenderReplyKind::recorded);
    EXPECT_EQ(replies[2].kind, PdfRenderReplyKind::updated);
    ASSERT_EQ(replies[3].kind, PdfRenderReplyKind::recorded);
    EXPECT_EQ(replies[4].kind, PdfRenderReplyKind::failed);
    EXPECT_NE(replies[4].reason.find("revision"), std::string::npos) << replies[4].reason;

    // The record made after the update draws the new drawing.
    worker.submit(raster(5, 1, replies[3].commands));
    worker.submit(raster(6, 0, replies[1].commands));
    ASSERT_TRUE(pumpUntil(
        [&] {
            for (auto& r : inbox->takeAll()) replies[r.id] = std::move(r);
            return replies.count(6) > 0;
        },
        30000));
    ASSERT_EQ(replies[5].kind, PdfRenderReplyKind::rastered);
    PdfPageImagePiece piece{replies[5].image, QRectF(0, 0, 612, 792), true};
    EXPECT_TRUE(showsDrawing(piece, 1, pdf.drawingOf(1)));
    EXPECT_EQ(replies[6].kind, PdfRenderReplyKind::failed);
}

// An update the workers cannot follow is a reported failure; each failed worker is replaced
// by a fresh one, and the next good revision renders again.
TEST(RenderPipelineTest, FailedRevisionUpdateIsReportedAndTheWorkerReplaced) {
    RevisionedPdf pdf(14, fillContent);
    auto frames = framesOf(pdf.bytes());
    PdfRenderPipeline pipeline(pdf.bytes(), frames, {});
    pipeline.setViewport(viewOf({0}, 1.0, pipeline));
    ASSERT_TRUE(pumpUntil([&] { return pipeline.idle(); }, 30000));
    ASSERT_FALSE(pipeline.piecesFor(0, QRectF(0, 0, 612, 792), 1.0).empty());
    int workers = pipeline.liveWorkers();

    pipeline.updateRevision(Bytes::copyOf(std::string_view("this is not a PDF file")), frames,
                            pdf.bytes().size(), std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return pipeline.idle(); }, 30000));
    EXPECT_GE(pipeline.stats().failures, uint64_t(workers));
    EXPECT_EQ(pipeline.stats().workerReplacements, uint64_t(workers));
    EXPECT_NE(pipeline.stats().lastFailure.find("failed to follow revision"), std::string::npos)
        << pipeline.stats().lastFailure;
    // Nothing of the old revision is shown for the broken one.
    EXPECT_TRUE(pipeline.piecesFor(0, QRectF(0, 0, 612, 792), 1.0).empty());

    size_t base = pdf.update({0});
    (void)base;
    Bytes good = pdf.bytes();
    pipeline.updateRevision(good, framesOf(good), 0, std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return pipeline.idle(); }, 30000));
    auto pieces = pipeline.piecesFor(0, QRectF(0, 0, 612, 792), 1.0);
    ASSERT_FALSE(pieces.empty());
    EXPECT_TRUE(showsDrawing(pieces.back(), 0, pdf.drawingOf(0)));
    EXPECT_EQ(pipeline.liveWorkers(), workers);
}

// An edit through the editing controller re-renders exactly the page it changed, and the
// new drawing shows the edit.
TEST(RenderPipelineTest, FollowsTheEditingControllerPageByPage) {
    RevisionedPdf pdf(14, fillContent);
    PdfEditingPreferences prefs(std::make_shared<PdfMemoryPreferencesStore>());
    PdfEditingController controller(pdf.bytes(), prefs);
    PdfRenderPipeline pipeline(controller.bytes(),
                               PdfRenderPipeline::framesOf(*controller.document()), {});
    pipeline.setViewport(viewOf({1, 2, 3}, 1.0, pipeline));
    ASSERT_TRUE(pumpUntil([&] { return pipeline.idle(); }, 30000));
    uint64_t records = pipeline.stats().recordsDispatched;
    ASSERT_TRUE(controller.apply([](PdfEditor& e) {
        PdfAnnotationStyleSpec style;
        style.color = 0x000000;
        style.fill = 0xFFFFFF;
        PdfAnnotationEditing(e).addSquare(2, PdfRect(400, 100, 560, 300), style);
    }));
    pipeline.followController(controller);
    // Until the new drawing lands the page keeps its old raster, marked stale.
    auto meanwhile = pipeline.piecesFor(2, QRectF(0, 0, 612, 792), 1.0);
    ASSERT_EQ(meanwhile.size(), 1u);
    EXPECT_TRUE(meanwhile.front().stale);
    EXPECT_FALSE(pipeline.piecesFor(1, QRectF(0, 0, 612, 792), 1.0).empty());
    ASSERT_TRUE(pumpUntil([&] { return pipeline.idle(); }, 30000));
    EXPECT_EQ(pipeline.stats().recordsDispatched, records + 1);
    EXPECT_EQ(pipeline.stats().failures, 0u) << pipeline.stats().lastFailure;
    auto pieces = pipeline.piecesFor(2, QRectF(0, 0, 612, 792), 1.0);
    ASSERT_FALSE(pieces.empty());
    EXPECT_FALSE(pieces.front().stale);
    // The square's white interior covers the point where the fill colour is read.
    EXPECT_EQ(pieces.front().image.pixel(459, 594), qRgb(255, 255, 255));
}

// Pages that only move keep their rasters and previews under their new indexes: nothing is
// drawn again, and each index shows the page now there. A move that also changes a page's box
// starts over.
TEST(RenderPipelineTest, MovedPagesKeepTheirRastersUnderTheirNewIndexes) {
    RevisionedPdf pdf(8, fillContent);
    PdfEditingPreferences prefs(std::make_shared<PdfMemoryPreferencesStore>());
    PdfEditingController controller(pdf.bytes(), prefs);
    PdfRenderPipeline pipeline(controller.bytes(),
                               PdfRenderPipeline::framesOf(*controller.document()), {});
    pipeline.setViewport(viewOf({1, 2, 3}, 1.0, pipeline));
    ASSERT_TRUE(pumpUntil([&] { return pipeline.idle(); }, 30000));
    const uint64_t records = pipeline.stats().recordsDispatched;
    const uint64_t rasters = pipeline.stats().rastersDispatched;
    // Page 1 goes behind page 3: pages 2 and 3 move up one.
    ASSERT_TRUE(controller.apply([](PdfEditor& e) { PdfPageOperations(e).movePage(1, 3); }));
    pipeline.followController(controller);
    EXPECT_EQ(pipeline.stats().keyedReorders, 1u);
    const int wasAt[] = {2, 3, 1};  // the page that was at each of indexes 1, 2, 3
    for (int i = 1; i <= 3; ++i) {
        auto pieces = pipeline.piecesFor(i, QRectF(0, 0, 612, 792), 1.0);
        ASSERT_FALSE(pieces.empty()) << i;
        EXPECT_FALSE(pieces.back().stale) << i;
        EXPECT_TRUE(showsDrawing(pieces.back(), wasAt[i - 1], pdf.drawingOf(wasAt[i - 1]))) << i;
    }
    ASSERT_TRUE(pumpUntil([&] { return pipeline.idle(); }, 30000));
    EXPECT_EQ(pipeline.stats().recordsDispatched, records);
    EXPECT_EQ(pipeline.stats().rastersDispatched, rasters);
    EXPECT_EQ(pipeline.stats().failures, 0u) << pipeline.stats().lastFailure;
    // Undo moves them back, again without drawing.
    controller.undo();
    pipeline.followController(controller);
    EXPECT_EQ(pipeline.stats().keyedReorders, 2u);
    for (int i = 1; i <= 3; ++i) {
        auto pieces = pipeline.piecesFor(i, QRectF(0, 0, 612, 792), 1.0);
        ASSERT_FALSE(pieces.empty()) << i;
        EXPECT_TRUE(showsDrawing(pieces.back(), i, pdf.drawingOf(i))) << i;
    }
    ASSERT_TRUE(pumpUntil([&] { return pipeline.idle(); }, 30000));
    EXPECT_EQ(pipeline.stats().recordsDispatched, records);

    // Rotating a page changes its box: not a move, every page is drawn again.
    ASSERT_TRUE(controller.apply([](PdfEditor& e) { PdfPageOperations(e).rotatePages({2}, 90); }));
    pipeline.followController(controller);
    ASSERT_TRUE(pumpUntil([&] { return pipeline.idle(); }, 30000));
    EXPECT_EQ(pipeline.stats().keyedReorders, 2u);
    EXPECT_GT(pipeline.stats().recordsDispatched, records);
}

// Records cut at a command limit are cached under that limit: lifting the limit draws the
// whole page instead of serving the shortened record.
TEST(RenderPipelineTest, CommandLimitIsPartOfTheRecordKey) {
    auto content = [](int, int) {
        return std::string("1 0 0 rg 0 0 306 792 re f 0 0 1 rg 306 0 306 792 re f");
    };
    RevisionedPdf pdf(1, content);
    PdfRenderPipeline pipeline(pdf.bytes(), framesOf(pdf.bytes()), {});
    auto rightHalf = [&] {
        auto pieces = pipeline.piecesFor(0, QRectF(0, 0, 612, 792), 1.0);
        return pieces.empty() ? QRgb(0) : pieces.back().image.pixel(459, 396);
    };
    pipeline.setCommandLimit(1);
    pipeline.setViewport(viewOf({0}, 1.0, pipeline));
    ASSERT_TRUE(pumpUntil([&] { return pipeline.idle(); }, 30000));
    EXPECT_EQ(rightHalf(), qRgb(255, 255, 255));
    pipeline.setCommandLimit(std::nullopt);
    pipeline.setViewport(viewOf({0}, 1.0, pipeline));
    ASSERT_TRUE(pumpUntil([&] { return pipeline.idle(); }, 30000));
    EXPECT_EQ(rightHalf(), qRgb(0, 0, 255));
    EXPECT_EQ(pipeline.stats().recordsDispatched, 2u);
}

// Page boxes from the file decide raster sizes: every size is finite and within the caps,
// whatever the box, the user unit or the ratio.
TEST(RenderPipelineTest, RasterSizesFromPageBoxesAreFiniteAndClampedByArea) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        PdfPageFrame frame;
    };
    const Case cases[] = {
        {"letter", {PdfRect(0, 0, 612, 792), 0, 1}},
        {"rotated strip", {PdfRect(0, 0, 14400, 20), 90, 1}},
        {"user unit 75000", {PdfRect(0, 0, 14400, 14400), 0, 75000}},
        {"box of 1e300", {PdfRect(0, 0, 1e300, 1e300), 0, 1}},
        {"infinite box", {PdfRect(-inf, -inf, inf, inf), 0, 1}},
        {"empty box", {PdfRect(5, 5, 5, 5), 0, 1}},
        {"nan box", {PdfRect(nan, 0, 10, nan), 0, 1}},
    };
    const double ratios[] = {0.0001, 1, 100, 512, inf, nan, -3};
    for (const auto& c : cases)
        for (double ratio : ratios) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(ratio));
            for (auto [pixels, side] :
                 {std::pair(4194304.0, 8192.0), std::pair(16777216.0, 16384.0)}) {
                PdfRasterSize s = pdfClampedRasterSize(c.frame, ratio, pixels, side);
                EXPECT_TRUE(std::isfinite(s.ratio) && s.ratio > 0);
                EXPECT_GE(s.width, 1);
                EXPECT_GE(s.height, 1);
                EXPECT_LE(s.width, side);
                EXPECT_LE(s.height, side);
                EXPECT_LE(double(s.width) * s.height, pixels);
            }
            PdfPagePixels px = pdfPagePixels(c.frame, pdfRungRatio(pdfTileRung(ratio)));
            EXPECT_GE(px.width, 1);
            EXPECT_GE(px.height, 1);
        }
    // Through the pipeline: a page of 1e9 points renders a base raster within the caps.
    RevisionedPdf huge(1, fillContent, "0 0 14400 14400", "/UserUnit 75000");
    PdfRenderPipeline pipeline(huge.bytes(), framesOf(huge.bytes()), {});
    auto request = viewOf({0}, 4.0, pipeline);
    request.visible[0].region = QRectF(0, 0, 300, 300);
    pipeline.setViewport(request);
    ASSERT_TRUE(pumpUntil([&] { return pipeline.idle(); }, 30000));
    auto pieces = pipeline.piecesFor(0, request.visible[0].region, 4.0);
    ASSERT_FALSE(pieces.empty());
    for (const auto& piece : pieces) {
        EXPECT_LE(double(piece.image.width()) * piece.image.height(),
                  render_limits::kRegionRasterMaxPixels);
    }
    EXPECT_EQ(pipeline.stats().failures, 0u) << pipeline.stats().lastFailure;
}

TEST(RenderPipelineTest, PreviewCacheIsBoundedByBytesAsWellAsByCount) {
    PdfPagePreviewCache cache(300, 1u << 20);
    for (int page = 0; page < 20; ++page) {
        QImage image(200, 400, QImage::Format_ARGB32_Premultiplied);  // 320,000 bytes
        image.fill(Qt::white);
        cache.put(page, 0, image);
        EXPECT_LE(cache.bytes(), size_t(1u << 20));
    }
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_FALSE(cache.previewFor(19, 0).isNull());
    EXPECT_TRUE(cache.previewFor(0, 0).isNull());
    EXPECT_TRUE(cache.previewFor(19, 1).isNull());  // another drawing of the page
    QImage huge(1024, 1024, QImage::Format_ARGB32_Premultiplied);
    EXPECT_FALSE(cache.put(5, 0, huge));
    PdfPagePreviewCache counted(2, 1u << 30);
    for (int page = 0; page < 5; ++page) counted.put(page, 0, QImage(10, 10, QImage::Format_RGB32));
    EXPECT_EQ(counted.size(), 2u);
}

// Detail tiles cut from the page's pixel grid stitch into the region raster of the same area
// (within the anti-aliasing tolerance stated below).
TEST(RenderPipelineTest, StitchedTilesEqualTheRegionRaster) {
    RevisionedPdf pdf(1, detailedContent);
    PdfRenderPipeline pipeline(pdf.bytes(), framesOf(pdf.bytes()), {});
    const double ppp = 3.5;  // above the base raster's cap of 2.94; rung 4, ratio 4
    QRectF region(100, 150, 400, 500);
    PdfViewportRequest request;
    request.pixelsPerPoint = ppp;
    request.visible.push_back({0, region});
    pipeline.setViewport(request);
    ASSERT_TRUE(pumpUntil([&] { return pipeline.idle(); }, 60000));
    auto pieces = pipeline.piecesFor(0, region, ppp);
    const double r = pdfRungRatio(pdfTileRung(ppp));
    ASSERT_EQ(r, 4.0);
    QRect covered;
    std::vector<std::pair<QRect, QImage>> tiles;
    for (const auto& piece : pieces) {
        if (piece.region.width() >= 611) continue;  // the base raster
        QRect px(int(std::lround(piece.region.x() * r)), int(std::lround(piece.region.y() * r)),
                 piece.image.width(), piece.image.height());
        tiles.emplace_back(px, piece.image);
        covered = covered.united(px);
    }
    ASSERT_GE(tiles.size(), 9u);
    QImage stitched(covered.size(), QImage::Format_ARGB32_Premultiplied);
    stitched.fill(Qt::transparent);
    {
        QPainter painter(&stitched);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (const auto& [px, image] : tiles)
            painter.drawImage(px.topLeft() - covered.topLeft(), image);
    }
    QImage region0 = referenceRaster(pdf.bytes(), 0, r, covered);
    PixelDiff d = compare(stitched, region0);
    std::printf("[tiles] %zu tiles over %dx%d pixels: %lld pixels differ, max channel %d\n",
                tiles.size(), covered.width(), covered.height(), (long long)d.differing,
                d.maxChannel);
    // QPainter flattens curves and strokes in device coordinates on a 1/64-pixel grid, so
    // moving the origin by whole pixels moves intermediate points by up to a grid step: edge
    // pixels of anti-aliased shapes may differ by a few levels (measured: at most 7), inside
    // and outside shapes nothing differs. Anything beyond that (a seam, a gap, an offset tile)
    // changes whole rows or columns by far more.
    EXPECT_LE(d.maxChannel, 8);
    EXPECT_LE(double(d.differing), 0.005 * covered.width() * covered.height());
    QImage ref = region0.convertToFormat(QImage::Format_ARGB32);
    QImage got = stitched.convertToFormat(QImage::Format_ARGB32);
    int64_t flatDiffering = 0;
    for (int y = 1; y + 1 < ref.height(); ++y)
        for (int x = 1; x + 1 < ref.width(); ++x) {
            if (ref.pixel(x, y) == got.pixel(x, y)) continue;
            bool flat = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (ref.pixel(x + dx, y + dy) != ref.pixel(x, y)) flat = false;
            if (flat) ++flatDiffering;
        }
    EXPECT_EQ(flatDiffering, 0) << "pixels differ away from any edge";
}

// What the pipeline shows as a page's final raster equals chalkor-cli render of that page at
// the same scale: the built program when it is there, and always the chain it runs.
TEST(RenderPipelineTest, FinalRasterEqualsChalkorCliRender) {
    std::filesystem::path cli = std::filesystem::path(CHALKOR_BINARY_DIR) / "tools" / "chalkor-cli";
    bool haveCli = std::filesystem::exists(cli);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    RevisionedPdf generated(1, detailedContent);
    std::string generatedPath = dir.filePath("generated.pdf").toStdString();
    {
        std::ofstream out(generatedPath, std::ios::binary);
        Bytes b = generated.bytes();
        out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }
    struct Case {
        std::string path;
        int page;
    };
    std::vector<Case> cases = {{generatedPath, 0}};
    std::filesystem::path corpus = std::filesystem::path(CHALKOR_CORPUS_DIR) / "sample-files";
    for (auto [name, page] : {std::pair("004-pdflatex-4-pages__pdflatex-4-pages.pdf", 1),
                              std::pair("003-pdflatex-image__pdflatex-image.pdf", 0),
                              std::pair("023-cmyk-image__cmyk-image.pdf", 0)})
        if (std::filesystem::exists(corpus / name))
            cases.push_back({(corpus / name).string(), page});
    const double dpi = 108, scale = dpi / 72;
    int comparedWithCli = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::ifstream in(c.path, std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), {});
        Bytes bytes = Bytes::copyOf(std::string_view(data));
        PdfRenderPipeline pipeline(bytes, framesOf(bytes), {});
        pipeline.setViewport(viewOf({c.page}, scale, pipeline));
        ASSERT_TRUE(pumpUntil([&] { return pipeline.idle(); }, 60000));
        auto [w, h] = pdfSafePageSize(pipeline.frame(c.page));
        auto pieces = pipeline.piecesFor(c.page, QRectF(0, 0, w, h), scale);
        ASSERT_FALSE(pieces.empty());
        const auto& shown = pieces.front();
        EXPECT_TRUE(shown.exact);

        PixelDiff chain = compare(shown.image, referenceRaster(bytes, c.page, scale));
        EXPECT_EQ(chain.differing, 0);
        if (!haveCli) continue;
        std::string prefix = dir.filePath("out").toStdString();
        QProcess process;
        process.start(QString::fromStdString(cli.string()),
                      {"render", QString::fromStdString(c.path), "-f", QString::number(c.page + 1),
                       "-l", QString::number(c.page + 1), "-r", QString::number(dpi), "-o",
                       QString::fromStdString(prefix)});
        ASSERT_TRUE(process.waitForFinished(120000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        QDir out(dir.path());
        QStringList pngs = out.entryList({"out-*.png"});
        ASSERT_EQ(pngs.size(), 1);
        QImage expected(out.filePath(pngs.front()));
        out.remove(pngs.front());
        PixelDiff d = compare(shown.image, expected);
        std::printf("[cli] %s page %d: %dx%d, %lld pixels differ\n", c.path.c_str(), c.page + 1,
                    shown.image.width(), shown.image.height(), (long long)d.differing);
        EXPECT_EQ(d.differing, 0);
        ++comparedWithCli;
    }
    EXPECT_GE(cases.size(), 4u) << "corpus files missing under " << corpus;
    // The program is a dependency of this test; a build without it compares the chain only.
    if (!haveCli) GTEST_SKIP() << "chalkor-cli not built at " << cli << "; compared the chain only";
    EXPECT_EQ(comparedWithCli, int(cases.size()));
}

// Scrolling a long document page by page keeps every cache within its budget; printed.
TEST(RenderPipelineTest, ScrollingKeepsEveryCacheWithinItsBudget) {
    RevisionedPdf pdf(60, fillContent);
    PdfRenderPipelineOptions options;
    options.baseRasterBytes = 40u << 20;
    options.tileCacheBytes = 16u << 20;
    options.previewBytes = 1u << 20;
    options.recordCacheBytes = 64u << 10;
    PdfRenderPipeline pipeline(pdf.bytes(), framesOf(pdf.bytes()), options);
    for (int page = 0; page < 60; page += 2) {
        // The lower part of one page and the upper part of the next, zoomed in: base rasters
        // and detail tiles.
        PdfViewportRequest request;
        request.pixelsPerPoint = 4.0;
        request.focusPage = page;
        request.visible = {{page, QRectF(0, 592, 300, 200)}, {page + 1, QRectF(0, 0, 300, 150)}};
        pipeline.setViewport(request);
        ASSERT_TRUE(pumpUntil([&] { return pipeline.idle(); }, 30000));
        for (const auto& line : pipeline.memoryReport()) {
            EXPECT_LE(line.bytes, line.budget) << line.name;
        }
        EXPECT_GE(pipeline.piecesFor(page, request.visible[0].region, 4.0).size(), 2u);
    }
    printMemory(pipeline, "after scrolling 60 pages at 4x");
    EXPECT_EQ(pipeline.stats().failures, 0u) << pipeline.stats().lastFailure;
}

}  // namespace
}  // namespace chalkor
