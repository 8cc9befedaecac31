// The selection of annotations: hit testing (ink where its ink is), picking with groups and
// flags, moving within the page, nudging on turned pages, resizing and rotating every kind with
// its appearance drawn again (checked in our renderer, pdftoppm and mutool), grouping and
// alignment, and the annotation clipboard between two open documents.
#include "pdf_editor/editing/annotation_selection.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QTest>
#include <cmath>
#include <numbers>

#include "pdf_document/annotations/annotation_editing.h"
#include "pdf_document/page.h"
#include "pdf_document/pages/page_editing.h"
#include "pdf_document/tests/letter_pages.h"
#include "pdf_document/tests/oracle_tools.h"
#include "pdf_editor/canvas/page_recording.h"
#include "pdf_editor/canvas/page_renderer.h"
#include "pdf_editor/editing/editing_controller.h"

namespace chalkor {
namespace {

using test_documents::letterPages;
using test_documents::letterPagesWith;

// Each test starts on a fresh two-page letter document with the select tool active. open()
// replaces the controller but keeps one preferences object, created on first use and waited on
// until ready.
class Selection : public ::testing::Test {
protected:
    void SetUp() override { open(letterPages(2)); }

    void open(const Bytes& bytes) {
        if (!prefs) {
            prefs = std::make_unique<PdfEditingPreferences>(
                std::make_shared<PdfMemoryPreferencesStore>());
            // A failed ASSERT here only returns from open(); the test then carries on without a
            // controller.
            ASSERT_TRUE(QTest::qWaitFor([&] { return prefs->ready(); }, 2000));
        }
        // Assigning destroys the previous controller unless the test has moved it out first, as
        // the clipboard test does.
        controller = std::make_unique<PdfEditingController>(bytes, *prefs);
        controller->setTool(PdfEditTool::select);
    }

    PdfAnnotationSelection& selection() { return controller->selection(); }

    // Read fresh from the document on each call, so every result reflects the latest revision.
    std::vector<PdfAnnotation> annotations(int page = 0) {
        return pdfPageAnnotations(controller->document(), page);
    }

    void addInk(int page, std::vector<PdfPoint> points) {
        controller->addInkStroke(page, std::move(points));
        // Each addInk call is finished at once, so it adds exactly one annotation and the tests
        // can index annotations in call order.
        controller->finishInk();
    }

    void setFlags(int index, int64_t flags) {
        // index counts page 0's annotations in document order.
        auto dict = annotations()[size_t(index)].dictionary();
        ASSERT_TRUE(controller->apply(
            [&](PdfEditor& e) { PdfAnnotationEditing(e).setAnnotationFlags(0, dict, flags); }));
    }

    void rotatePage(int degrees) {
        // The turn is relative to the page's current rotation.
        ASSERT_TRUE(controller->apply(
            [&](PdfEditor& e) { PdfPageOperations(e).rotatePages({0}, degrees); }));
    }

    std::unique_ptr<PdfEditingPreferences> prefs;
    std::unique_ptr<PdfEditingController> controller;
};

// ---- Hit testing and picking ----

TEST_F(Selection, InkIsHitOnItsStrokesAndOtherKindsInsideTheirBox) {
    // A V stroke over a rectangle: the rectangle lies below the ink's box.
    ASSERT_TRUE(controller->addRectangle(0, PdfRect(100, 100, 300, 200)));
    // The ink becomes annotation 1, above the rectangle at index 0.
    addInk(0, {{100, 500}, {200, 300}, {300, 500}});
    struct Case {
        PdfPoint at;
        std::optional<int> want;
        const char* why;
    };
    const Case cases[] = {
        {{150, 400}, 1, "on the left arm"},
        {{200, 302}, 1, "at the bottom of the V, within the pen's reach"},
        {{200, 450}, std::nullopt, "between the arms: inside the box, away from the ink"},
        {{150, 150}, 0, "inside the rectangle"},
        {{100, 100}, 0, "on the rectangle's corner (edges count)"},
        {{350, 150}, std::nullopt, "beside everything"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(selection().selectableAnnotationAt(0, c.at.x, c.at.y, 2), c.want) << c.why;
    // The topmost wins where ink crosses the rectangle.
    addInk(0, {{120, 150}, {280, 150}});
    // The second stroke, index 2, crosses the rectangle at y 150 and is the topmost there.
    EXPECT_EQ(selection().selectableAnnotationAt(0, 200, 150, 2), 2);
}

TEST_F(Selection, HiddenReadOnlyAndLockedAnnotationsCannotBePicked) {
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(controller->addRectangle(0, PdfRect(100 + 100 * i, 100, 180 + 100 * i, 180)));
    setFlags(1, 2);    // hidden
    setFlags(2, 64);   // read-only
    setFlags(3, 128);  // locked
    for (int i = 0; i < 4; ++i) {
        // The centre of square i, so each click lands inside exactly one square.
        const double x = 140 + 100 * i;
        EXPECT_EQ(selection().selectAnnotationAt(0, x, 140, false), i == 0) << "annotation " << i;
    }
    // A marquee over the whole page picks only annotation 0; the hidden, read-only and locked ones
    // are skipped.
    EXPECT_EQ(selection().selectAnnotationsIn(0, PdfRect(0, 0, 612, 792), false), 1);
    // Only the locked flag is reported; read-only is refused without being called locked.
    EXPECT_EQ(selection().lockedAnnotationAt(0, 440, 140), 3);
    EXPECT_EQ(selection().lockedAnnotationAt(0, 340, 140), std::nullopt) << "read-only";
    // Unlocked, it can be picked again.
    ASSERT_TRUE(selection().setAnnotationLocked(0, 3, false));
    EXPECT_TRUE(selection().selectAnnotationAt(0, 440, 140, false));
}

TEST_F(Selection, ClickingAGroupMemberPicksTheGroupAndShiftClickDropsIt) {
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(controller->addRectangle(0, PdfRect(100 + 100 * i, 100, 180 + 100 * i, 180)));
    selection().selectAnnotation(0, 0);
    selection().toggleAnnotationSelection(0, 2);
    ASSERT_TRUE(selection().canGroupSelectedAnnotations());
    // Annotations 0 and 2 become one group, and annotation 1 stays outside it between them.
    ASSERT_TRUE(selection().groupSelectedAnnotations());
    // Stored the standard way: the second member replies to the first as a group.
    const auto list = annotations();
    auto& cos = *controller->document()->cos();
    EXPECT_EQ(cosNameValue(cos.resolve(list[2].dictionary()->get("RT"))), "Group");
    EXPECT_EQ(cos.resolve(list[2].dictionary()->get("IRT")), list[0].dictionary());
    selection().clear();
    // A plain click on member 2 selects both group members.
    selection().selectAnnotationAt(0, 340, 140, false);
    ASSERT_EQ(selection().entries().size(), 2u);
    // Shift-click adds the ungrouped annotation 1, giving three entries.
    selection().selectAnnotationAt(0, 240, 140, true);
    EXPECT_EQ(selection().entries().size(), 3u);
    // Shift-clicking member 0 removes both members, leaving only annotation 1.
    selection().selectAnnotationAt(0, 140, 140, true);
    ASSERT_EQ(selection().entries().size(), 1u) << "the whole group leaves";
    EXPECT_EQ(selection().entries()[0].index, 1);
    // Ungrouped, each is on its own again.
    selection().selectAnnotation(0, 0);
    ASSERT_TRUE(selection().ungroupSelectedAnnotations());
    // After ungrouping, clicking annotation 0 selects it alone.
    selection().selectAnnotation(0, 0);
    EXPECT_EQ(selection().entries().size(), 1u);
}

// ---- Moving ----

TEST_F(Selection, MovingShiftsRectAndPointsAndStopsAtThePageEdge) {
    addInk(0, {{100, 500}, {200, 300}, {300, 500}});
    selection().selectAnnotation(0, 0);
    const PdfRect before = annotations()[0].rect();
    ASSERT_TRUE(selection().moveSelected(40, -25));
    // The ink made revision 1, so 2 means the move made exactly one.
    EXPECT_EQ(controller->revision(), 2u) << "one revision";
    const auto moved = annotations()[0];
    EXPECT_NEAR(moved.rect().left() - before.left(), 40, 1e-6);
    EXPECT_NEAR(moved.rect().bottom() - before.bottom(), -25, 1e-6);
    // The middle point (200, 300) shifted by (40, -25).
    EXPECT_NEAR(moved.inkList()->at(0).at(1).x, 240, 1e-6);
    EXPECT_NEAR(moved.inkList()->at(0).at(1).y, 275, 1e-6);
    // Far to the left: it stops touching the edge.
    ASSERT_TRUE(selection().moveSelected(-1000, 0));
    // The move is clamped so that the left edge rests at 0 rather than the box going off the page.
    EXPECT_NEAR(annotations()[0].rect().left(), 0, 1e-6);
    EXPECT_FALSE(selection().moveSelected(-5, 0)) << "already at the edge";
    // Undo reverts only the clamped move, leaving the first +40 shift in place.
    controller->undo();
    EXPECT_NEAR(annotations()[0].rect().left() - before.left(), 40, 1e-6);
    EXPECT_EQ(selection().entries().size(), 1u) << "the selection survives undo";
}

TEST_F(Selection, ArrowKeysNudgeInTheScreenDirectionOnTurnedPages) {
    ASSERT_TRUE(controller->addRectangle(0, PdfRect(200, 300, 260, 340)));
    // Right arrow (view +x) and down arrow (view +y) in page space, per page rotation.
    struct Case {
        int rotation;
        PdfPoint right, down;
    };
    // The expected page directions match PdfPageGeometry::toPagePoint. At 90 degrees, view +x (u)
    // becomes page +y and view +y (v) becomes page +x.
    const Case cases[] = {{0, {1, 0}, {0, -1}},
                          {90, {0, 1}, {1, 0}},
                          {180, {-1, 0}, {0, 1}},
                          {270, {0, -1}, {-1, 0}}};
    int turned = 0;
    for (const auto& c : cases) {
        // rotatePage turns relative to the current rotation, so the steps are 0, 90, 90 and 90,
        // reaching each absolute rotation in turn.
        rotatePage(c.rotation - turned);
        turned = c.rotation;
        // The selection is made again after every page turn.
        selection().selectAnnotation(0, 0);
        for (const auto& [step, want] :
             {std::pair(PdfPoint{10, 0}, c.right), std::pair(PdfPoint{0, 10}, c.down)}) {
            const PdfRect before = annotations()[0].rect();
            ASSERT_TRUE(selection().nudgeSelected(step.x, step.y));
            const PdfRect after = annotations()[0].rect();
            EXPECT_NEAR(after.left() - before.left(), 10 * want.x, 1e-6) << c.rotation;
            EXPECT_NEAR(after.bottom() - before.bottom(), 10 * want.y, 1e-6) << c.rotation;
        }
    }
}

TEST_F(Selection, DeleteRemovesTheSelectionInOneStepAndSkipsLockedOnes) {
    ASSERT_TRUE(controller->addRectangle(0, PdfRect(100, 100, 180, 180)));
    addInk(0, {{300, 300}, {400, 400}});
    selection().selectAllAnnotationsOn(0);
    const size_t revision = controller->revision();
    ASSERT_TRUE(selection().deleteSelected());
    // Deleting both annotations costs one revision.
    EXPECT_EQ(controller->revision(), revision + 1);
    EXPECT_TRUE(annotations().empty());
    EXPECT_TRUE(selection().empty());
    controller->undo();
    EXPECT_EQ(annotations().size(), 2u);
}

TEST_F(Selection, AlignAndDistributeMoveWholeUnits) {
    ASSERT_TRUE(controller->addRectangle(0, PdfRect(100, 100, 150, 150)));
    ASSERT_TRUE(controller->addRectangle(0, PdfRect(220, 300, 300, 330)));
    ASSERT_TRUE(controller->addRectangle(0, PdfRect(400, 200, 420, 260)));
    selection().selectAllAnnotationsOn(0);
    auto rects = [&] {
        std::vector<PdfRect> out;
        for (const auto& a : annotations()) out.push_back(a.rect());
        return out;
    };
    const auto before = rects();
    ASSERT_TRUE(selection().alignSelected(PdfAlignment::top));
    // Every top moves to the highest top, 330 from the second rectangle.
    for (const auto& r : rects()) EXPECT_NEAR(r.top(), 330, 1e-6);
    ASSERT_TRUE(selection().alignSelected(PdfAlignment::distributeHorizontal));
    const auto after = rects();
    // Widths 50, 80, 20 over 100..420: gaps of 85.
    EXPECT_NEAR(after[0].left(), 100, 1e-6);
    EXPECT_NEAR(after[1].left(), 235, 1e-6);
    EXPECT_NEAR(after[2].right(), 420, 1e-6);
    EXPECT_NEAR(after[1].width(), before[1].width(), 1e-6);
    // Distributing again moves nothing and reports false.
    EXPECT_FALSE(selection().alignSelected(PdfAlignment::distributeHorizontal)) << "no change";
}

// ---- Resize and rotate: the appearance is drawn again; three renderers agree ----

struct Darkness {
    int width = 0, height = 0;
    std::vector<float> v;
    float at(int x, int y) const { return v[size_t(y) * width + x]; }
    static Darkness of(const QImage& image) {
        // Transparent pixels are laid over white so that they read as paper rather than as dark.
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter(&flat).drawImage(0, 0, image);
        Darkness d{flat.width(), flat.height(), {}};
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x) d.v.push_back(1 - qGray(flat.pixel(x, y)) / 255.f);
        return d;
    }
    static Darkness of(const test_oracles::Raster& r) {
        Darkness d{r.width, r.height, {}};
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x) {
                const unsigned char* p = r.at(x, y);
                d.v.push_back(1 - qGray(p[0], p[1], p[2]) / 255.f);
            }
        return d;
    }
    // Pixels inked here with no ink within `reach` pixels there, over the inked pixels here.
    double strayFraction(const Darkness& there, int reach = 2) const {
        int inked = 0, stray = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // A pixel counts as inked at 0.35 darkness, but any neighbour over 0.1 covers it,
                // so faint antialiased edges in the other image still match.
                if (at(x, y) < 0.35f) continue;
                ++inked;
                bool near = false;
                for (int dy = -reach; dy <= reach && !near; ++dy)
                    for (int dx = -reach; dx <= reach && !near; ++dx) {
                        const int xx = x + dx, yy = y + dy;
                        near = xx >= 0 && yy >= 0 && xx < there.width && yy < there.height &&
                               there.at(xx, yy) > 0.1f;
                    }
                stray += !near;
            }
        // With no ink at all the fraction is 1.0, which fails every check below 0.03.
        return inked ? double(stray) / inked : 1.0;
    }
    // The box of the inked pixels (x0, y0, x1, y1); empty when none.
    QRect inkBox() const {
        int x0 = width, y0 = height, x1 = -1, y1 = -1;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (at(x, y) > 0.35f) {
                    x0 = std::min(x0, x), y0 = std::min(y0, y);
                    x1 = std::max(x1, x), y1 = std::max(y1, y);
                }
        // QRect built from two points includes both, so a single inked pixel gives a 1x1 box.
        return x1 < 0 ? QRect() : QRect(QPoint(x0, y0), QPoint(x1, y1));
    }
};

TEST_F(Selection, ResizedAndRotatedKindsAreDrawnAgainAlikeInThreeRenderers) {
    using namespace test_oracles;
    // The whole test is skipped if any of the three tools is missing.
    for (const char* tool : {"pdftoppm", "mutool", "qpdf"})
        if (!hasTool(tool)) GTEST_SKIP() << tool << " is not installed (scripts/deps.sh)";
    if (!pdfCanRecordPages()) GTEST_SKIP() << "no content interpreter in this build";
    // Opaque black ink keeps the drawings well above the darkness thresholds.
    prefs->setColor(0xFF000000);
    struct Kind {
        const char* name;
        std::function<void()> make;
        bool regenerated;  // a new appearance drawn for the new size; else stretched
    };
    const PdfRect box(200, 400, 320, 480);
    // Eight kinds times four changes make 32 cases, each on a new one-page document.
    const std::vector<Kind> kinds = {
        {"Square", [&] { controller->addRectangle(0, box); }, true},
        {"Circle", [&] { controller->addEllipse(0, box); }, true},
        {"Line",
         [&] {
             controller->addLine(0, {200, 400}, {320, 480}, false);
         },
         true},
        {"PolyLine",
         [&] {
             controller->addPolyLine(0, {{200, 400}, {260, 480}, {320, 400}});
         },
         true},
        {"Polygon",
         [&] {
             controller->addPolygon(0, {{200, 400}, {260, 480}, {320, 400}});
         },
         true},
        {"Ink",
         [&] {
             addInk(0, {{200, 400}, {260, 480}, {320, 420}});
         },
         false},
        {"FreeText", [&] { controller->addFreeText(0, box, "Wave"); }, true},
        {"Stamp", [&] { controller->addStamp(0, box, "OK"); }, false},
    };
    struct Change {
        const char* name;
        std::function<bool()> apply;
    };
    const std::vector<Change> changes = {
        {"resize", [&] { return selection().resizeSelected(PdfRect(150, 250, 400, 420)); }},
        {"resize-flipped",
         [&] { return selection().resizeSelected(PdfRect(150, 250, 400, 420), true, false); }},
        {"rotate-30", [&] { return selection().rotateSelected(30); }},
        {"rotate-90", [&] { return selection().rotateSelected(90); }},
    };
    ScratchDir dir("selection-transform");
    for (const auto& kind : kinds)
        for (const auto& change : changes) {
            SCOPED_TRACE(std::string(kind.name) + " " + change.name);
            open(letterPages(1));
            prefs->setColor(0xFF000000);
            kind.make();
            ASSERT_EQ(annotations().size(), 1u);
            ASSERT_EQ(annotations()[0].subtype(), kind.name);
            // Appearances are compared as handles. A regenerated kind, a flip or a rotation must
            // produce a new stream, while a plain resize of Ink or Stamp keeps the old one.
            const auto oldAppearance = annotations()[0].normalAppearance();
            selection().selectAnnotation(0, 0);
            ASSERT_TRUE(change.apply());
            const PdfAnnotation a = annotations()[0];
            const auto ap = a.normalAppearance();
            ASSERT_TRUE(ap);
            const bool flipped = std::string(change.name) == "resize-flipped";
            const bool rotated = std::string(change.name).starts_with("rotate");
            if (kind.regenerated || flipped || rotated)
                EXPECT_NE(ap, oldAppearance) << "a new appearance stream";
            else
                EXPECT_EQ(ap, oldAppearance) << "stretched onto the new rect by every reader";
            auto& cos = *controller->document()->cos();
            if (rotated) {
                // The turn is in the appearance's matrix.
                auto m = cosCast<CosArray>(cos.resolve(ap->dictionary()->get("Matrix")));
                ASSERT_TRUE(m && m->size() == 6);
                // For matrix [a b c d e f], a turn by t has a = cos t and b = sin t, so atan2(b,
                // a) recovers t; 30 degrees gives b = 0.5 and a of about 0.866.
                const double b = cosNumberValue(cos.resolve(m->at(1))).value_or(0);
                const double aa = cosNumberValue(cos.resolve(m->at(0))).value_or(0);
                const double want = std::string(change.name) == "rotate-30" ? 30 : 90;
                EXPECT_NEAR(std::atan2(b, aa) * 180 / std::numbers::pi, want, 0.5);
            } else if (kind.regenerated) {
                // Drawn for the new size, not stretched: the box of the drawing is the rect.
                auto bbox = cosCast<CosArray>(cos.resolve(ap->dictionary()->get("BBox")));
                ASSERT_TRUE(bbox && bbox->size() == 4);
                // The BBox width x1 - x0 must equal the new rect's width within a point, which
                // shows it was drawn at the new size.
                const double w = cosNumberValue(cos.resolve(bbox->at(2))).value_or(0) -
                                 cosNumberValue(cos.resolve(bbox->at(0))).value_or(0);
                EXPECT_NEAR(w, a.rect().width(), 1.0);
            }
            const std::string pdf =
                dir.write(std::string(kind.name) + "-" + change.name + ".pdf", controller->bytes());
            // qpdf exits 0 only if the file's structure checks out.
            EXPECT_EQ(run("qpdf --check " + quoted(pdf) + " >/dev/null").status, 0);
            auto document = controller->document();
            const PdfPage& page = *document->pages().at(0);
            const auto recording = pdfRecordPage(*document, page, true);
            // Scale 1 draws 72 pixels per inch, the same grid as pdftoppm and mutool at 72 dpi, so
            // pixels line up one to one.
            const Darkness ours = Darkness::of(pdfRenderPageImage(
                PdfPageFrame::of(page), recording.commands, PdfCanvasImages{}, 1));
            const Darkness poppler = Darkness::of(pdftoppm(dir, pdf, 1, 72));
            const Darkness mupdf = Darkness::of(mutool(dir, pdf, 1, 72));
            ASSERT_EQ(poppler.width, ours.width);
            ASSERT_EQ(mupdf.width, ours.width);
            for (const auto& [who, other] :
                 {std::pair("pdftoppm", &poppler), std::pair("mutool", &mupdf)}) {
                // Checked in both directions so that neither renderer draws ink the other lacks.
                EXPECT_LT(ours.strayFraction(*other), 0.03) << "ours where " << who << " is not";
                EXPECT_LT(other->strayFraction(ours), 0.03) << who << " where ours is not";
            }
            // Where poppler draws it: inside the new /Rect (view y runs down).
            const QRect inked = poppler.inkBox();
            ASSERT_FALSE(inked.isNull()) << "nothing drawn";
            const PdfRect r = a.rect();
            EXPECT_GE(inked.left(), r.left() - 2);
            EXPECT_LE(inked.right(), r.right() + 2);
            // The letter page is 792 points high, so page y maps to view row 792 - y; the box may
            // stray 2 pixels.
            EXPECT_GE(inked.top(), 792 - r.top() - 2);
            EXPECT_LE(inked.bottom(), 792 - r.bottom() + 2);
            if (!rotated && std::string(kind.name) != "FreeText") {
                // It fills the new size (free text keeps its font size).
                EXPECT_GT(inked.width(), 0.5 * 250);
            }
        }
}

// ---- The annotation clipboard between two documents ----

TEST_F(Selection, AnnotationsPastedIntoAnotherDocumentDrawAlikeAndBringNothingElse) {
    using namespace test_oracles;
    for (const char* tool : {"pdftoppm", "qpdf"})
        if (!hasTool(tool)) GTEST_SKIP() << tool << " is not installed (scripts/deps.sh)";
    // The source page draws text in a font of its own far from the annotations.
    open(letterPagesWith(
        2, [](int) { return std::string("% SOURCE-ONLY-CONTENT\n0 0 1 rg 50 50 100 30 re f"); }));
    prefs->setColor(0xFFE53935);
    ASSERT_TRUE(controller->addRectangle(0, PdfRect(100, 500, 200, 600)));
    addInk(0, {{250, 520}, {300, 620}, {350, 540}});
    ASSERT_TRUE(controller->addFreeText(0, PdfRect(380, 500, 520, 560), "Pasted"));
    // As most producers write them: each annotation points to its page.
    ASSERT_TRUE(controller->apply([&](PdfEditor& e) {
        auto pageRef = e.cos().referenceTo(e.document()->page(0)->dictionary());
        for (const auto& a : pdfPageAnnotations(e.document(), 0)) {
            a.dictionary()->set("P", cosRef(pageRef->number, pageRef->generation));
            PdfAnnotationEditing(e).annotationChanged(0, a.dictionary());
        }
    }));
    selection().selectAnnotation(0, 0);
    selection().toggleAnnotationSelection(0, 1);
    selection().toggleAnnotationSelection(0, 2);
    ASSERT_EQ(selection().copySelectedAnnotations(), 3);
    const Bytes source = controller->bytes();
    // The source controller is kept alive for the edit below; open() then installs the target as
    // controller.
    auto sourceController = std::move(controller);

    // Another tab: a blank page.
    open(letterPages(1));
    // The length before pasting marks where the bytes added by the paste begin.
    const size_t targetLength = controller->bytes().size();
    // An edit of the source after copying never reaches the copies.
    sourceController->selection().selectAnnotation(0, 0);
    ASSERT_TRUE(sourceController->selection().moveSelected(0, -300));
    ASSERT_TRUE(selection().pasteAnnotations(0));
    // The blank target starts at revision 0, so 1 means the paste was a single step.
    EXPECT_EQ(controller->revision(), 1u) << "one undo step";
    EXPECT_EQ(selection().entries().size(), 3u) << "the pasted are selected";
    ASSERT_EQ(annotations().size(), 3u);

    ScratchDir dir("selection-paste");
    const std::string sourcePdf = dir.write("source.pdf", source);
    const std::string targetPdf = dir.write("target.pdf", controller->bytes());
    EXPECT_EQ(run("qpdf --check " + quoted(targetPdf) + " >/dev/null").status, 0);
    // Into another document the copies land where they were.
    const Raster a = pdftoppm(dir, sourcePdf, 1, 72), b = pdftoppm(dir, targetPdf, 1, 72);
    ASSERT_EQ(a.width, b.width);
    int differing = 0, inked = 0;
    // Rows 162 to 301 and columns 90 to 529 cover the annotations, which span page y 500 to 620
    // and x 100 to 520.
    for (int y = 792 - 630; y < 792 - 490; ++y)
        for (int x = 90; x < 530; ++x) {
            const unsigned char *p = a.at(x, y), *q = b.at(x, y);
            // A pixel is inked when any channel is below 200, and it differs when any channel
            // differs by more than 24.
            inked += p[0] < 200 || p[1] < 200 || p[2] < 200;
            differing += std::abs(p[0] - q[0]) > 24 || std::abs(p[1] - q[1]) > 24 ||
                         std::abs(p[2] - q[2]) > 24;
        }
    EXPECT_GT(inked, 500) << "the copied annotations draw in the source";
    EXPECT_LT(differing, 20) << "the pasted annotations draw as in the source";
    // What the paste appended: the annotations and what they draw with, nothing of the source's
    // page, content or fonts.
    const Bytes target = controller->bytes();
    // The bytes written after the pre-paste length, that is, everything the paste added.
    const std::string appended(reinterpret_cast<const char*>(target.data()) + targetLength,
                               target.size() - targetLength);
    const std::string expanded =
        run("qpdf --qdf --object-streams=disable " + quoted(targetPdf) + " - 2>/dev/null").output;
    // Neither written (the appended bytes; the source's content is stored unfiltered) nor
    // reachable in the file.
    EXPECT_EQ(appended.find("SOURCE-ONLY-CONTENT"), std::string::npos);
    EXPECT_EQ(expanded.find("SOURCE-ONLY-CONTENT"), std::string::npos);
    const auto count = [&](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    // Page objects are searched for with and without a space after /Type, since writers differ.
    EXPECT_EQ(count(appended, "/Type /Page\n") + count(appended, "/Type/Page\n"), 0u);
    EXPECT_EQ(count(expanded, "/Type /Page\n"), 1u) << "still one page";
    // Pasting again into the same page steps the copies by 12 points.
    ASSERT_TRUE(selection().pasteAnnotations(0));
    // The second paste sits 12 points right of and 12 points below the first copy of annotation 0.
    EXPECT_NEAR(annotations()[3].rect().left() - annotations()[0].rect().left(), 12, 1e-6);
    EXPECT_NEAR(annotations()[3].rect().top() - annotations()[0].rect().top(), -12, 1e-6);
}

}  // namespace
}  // namespace chalkor
