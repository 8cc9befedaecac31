// The selection on screen (offscreen platform): the overlay's handles resize (Shift keeps the
// aspect) and rotate with real mouse events, the annotation menu offers what applies and acts
// in one undo step, and the properties panel restyles and places the selection.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <cmath>

#include "pdf_document/annotations/annotation_editing.h"
#include "pdf_document/page.h"
#include "pdf_document/tests/letter_pages.h"
#include "pdf_editor/canvas/page_recording.h"
#include "pdf_editor/canvas/page_renderer.h"
#include "pdf_editor/editing/annotation_menu.h"
#include "pdf_editor/editing/annotation_selection.h"
#include "pdf_editor/editing/editing_controller.h"
#include "pdf_editor/editing/page_clipboard.h"
#include "pdf_editor/editing/properties_panel.h"
#include "pdf_editor/editing/selection_overlay.h"

namespace chalkor {
namespace {

class SelectionUi : public ::testing::Test {
protected:
    void SetUp() override {
        prefs =
            std::make_unique<PdfEditingPreferences>(std::make_shared<PdfMemoryPreferencesStore>());
        ASSERT_TRUE(QTest::qWaitFor([&] { return prefs->ready(); }, 2000));
        controller = std::make_unique<PdfEditingController>(test_documents::letterPages(1), *prefs);
        PdfAnnotationSelection::clearAnnotationClipboard();
    }
    void TearDown() override { PdfAnnotationSelection::clearAnnotationClipboard(); }

    std::vector<PdfAnnotation> annotations() {
        return pdfPageAnnotations(controller->document(), 0);
    }
    PdfAnnotationSelection& selection() { return controller->selection(); }

    std::unique_ptr<PdfEditingPreferences> prefs;
    std::unique_ptr<PdfEditingController> controller;
};

// Page space to the overlay's pixels at scale 1: (x, 792 - y).
QPoint view(double x, double y) {
    return QPoint(int(std::lround(x)), int(std::lround(792 - y)));
}

TEST_F(SelectionUi, HandlesResizeKeepTheAspectWithShiftAndRotate) {
    ASSERT_TRUE(controller->addRectangle(0, PdfRect(200, 400, 300, 450)));
    controller->setTool(PdfEditTool::select);
    PdfSelectionOverlay overlay(*controller, 0);
    overlay.setPageGeometry(PdfPageGeometry(PdfRect(0, 0, 612, 792), 0, 612));
    overlay.show();
    // A click on the rectangle picks it.
    QTest::mouseClick(&overlay, Qt::LeftButton, {}, view(250, 425));
    ASSERT_EQ(selection().entries().size(), 1u);
    struct Case {
        const char* name;
        Qt::KeyboardModifiers modifiers;
        QPoint by;
        PdfRect want;
    };
    // Dragging the top-right handle (300, 450) by (+50, -25) on screen: up and right.
    const Case cases[] = {
        {"free", Qt::NoModifier, {50, -25}, PdfRect(200, 400, 350, 475)},
        // The larger scale (width 1.5, height 1.5) with the aspect kept.
        {"shift", Qt::ShiftModifier, {50, -10}, PdfRect(200, 400, 350, 475)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t revision = controller->revision();
        selection().selectAnnotation(0, 0);
        const PdfRect r = annotations()[0].rect();
        const QPoint handle = view(r.right(), r.top());
        // Shift held while dragging (at the press it would extend the selection instead).
        QTest::mousePress(&overlay, Qt::LeftButton, {}, handle);
        QTest::mouseMove(&overlay, handle + c.by / 2);
        QTest::mouseMove(&overlay, handle + c.by);
        QTest::mouseRelease(&overlay, Qt::LeftButton, c.modifiers, handle + c.by);
        EXPECT_EQ(controller->revision(), revision + 1) << "one undo step";
        const PdfRect got = annotations()[0].rect();
        EXPECT_NEAR(got.left(), c.want.left(), 1.01);
        EXPECT_NEAR(got.bottom(), c.want.bottom(), 1.01);
        EXPECT_NEAR(got.right(), c.want.right(), 1.01);
        EXPECT_NEAR(got.top(), c.want.top(), 1.01);
        controller->undo();
    }
    // The rotate handle sits 22 pixels above the top edge's middle; a quarter turn clockwise
    // on screen is -90 degrees in page space.
    selection().selectAnnotation(0, 0);
    const QPoint knob = view(250, 450) - QPoint(0, 22);
    const QPoint centre = view(250, 425);
    QTest::mousePress(&overlay, Qt::LeftButton, {}, knob);
    QTest::mouseMove(&overlay, centre + QPoint(30, -30));
    QTest::mouseMove(&overlay, centre + QPoint(60, 1));  // 1 degree off: snaps to 90
    QTest::mouseRelease(&overlay, Qt::LeftButton, {}, centre + QPoint(60, 1));
    auto& cos = *controller->document()->cos();
    auto ap = annotations()[0].normalAppearance();
    ASSERT_TRUE(ap);
    auto m = cosCast<CosArray>(cos.resolve(ap->dictionary()->get("Matrix")));
    ASSERT_TRUE(m && m->size() == 6);
    const double a = *cosNumberValue(cos.resolve(m->at(0))),
                 b = *cosNumberValue(cos.resolve(m->at(1)));
    EXPECT_NEAR(std::atan2(b, a) * 180 / M_PI, -90, 0.01);
    // Turned about its centre: the box is now 50 wide and 100 high around (250, 425).
    const PdfRect turned = annotations()[0].rect();
    EXPECT_NEAR(turned.width(), 50, 1.5);
    EXPECT_NEAR((turned.left() + turned.right()) / 2, 250, 0.5);
    EXPECT_NEAR((turned.bottom() + turned.top()) / 2, 425, 0.5);
}

QAction* entry(QMenu* menu, const QString& id) {
    return menu ? menu->findChild<QAction*>("pdf-annot-menu-" + id) : nullptr;
}

TEST_F(SelectionUi, MenuOffersWhatAppliesAndActsInOneStep) {
    ASSERT_TRUE(controller->addRectangle(0, PdfRect(100, 100, 180, 180)));
    ASSERT_TRUE(controller->addRectangle(0, PdfRect(300, 100, 380, 180)));
    ASSERT_TRUE(controller->addRectangle(0, PdfRect(100, 300, 180, 380)));
    controller->setTool(PdfEditTool::select);
    QWidget parent;
    // Nothing selected, nothing copied: no menu.
    EXPECT_EQ(pdfAnnotationMenu(*controller, {0, PdfPoint{50, 50}, {}, {}}, &parent), nullptr);

    // A locked annotation offers Unlock only.
    ASSERT_TRUE(selection().setAnnotationLocked(0, 2, true));
    EXPECT_EQ(selection().selectableAnnotationAt(0, 140, 340), std::nullopt);
    const auto locked = selection().lockedAnnotationAt(0, 140, 340);
    ASSERT_EQ(locked, 2);
    QMenu* unlockMenu =
        pdfAnnotationMenu(*controller, {0, PdfPoint{140, 340}, locked, {}}, &parent);
    ASSERT_TRUE(entry(unlockMenu, "unlock"));
    EXPECT_FALSE(entry(unlockMenu, "delete"));
    entry(unlockMenu, "unlock")->trigger();
    EXPECT_EQ(selection().selectableAnnotationAt(0, 140, 340), 2);

    selection().selectAnnotation(0, 0);
    selection().toggleAnnotationSelection(0, 1);
    QMenu* menu = pdfAnnotationMenu(*controller, {0, PdfPoint{140, 140}, {}, {}}, &parent);
    for (const char* id : {"copy", "cut", "duplicate", "paste", "group", "front", "back", "flatten",
                           "lock", "delete"})
        EXPECT_TRUE(entry(menu, id)) << id;
    EXPECT_FALSE(entry(menu, "ungroup"));
    EXPECT_FALSE(entry(menu, "paste")->isEnabled()) << "nothing copied yet";
    EXPECT_TRUE(entry(menu, "align-left"));
    size_t revision = controller->revision();
    entry(menu, "group")->trigger();
    EXPECT_EQ(controller->revision(), revision + 1);
    selection().clear();
    selection().selectAnnotation(0, 1);
    EXPECT_EQ(selection().entries().size(), 2u) << "grouped";
    QMenu* grouped = pdfAnnotationMenu(*controller, {0, PdfPoint{340, 140}, {}, {}}, &parent);
    ASSERT_TRUE(entry(grouped, "ungroup"));
    entry(grouped, "duplicate")->trigger();
    EXPECT_EQ(annotations().size(), 5u);
    EXPECT_EQ(selection().entries().size(), 2u) << "the copies are selected";
    EXPECT_NEAR(annotations()[3].rect().left() - annotations()[0].rect().left(), 12, 1e-6);
    revision = controller->revision();
    QMenu* again = pdfAnnotationMenu(*controller, {0, std::nullopt, {}, {}}, &parent);
    entry(again, "delete")->trigger();
    EXPECT_EQ(controller->revision(), revision + 1);
    EXPECT_EQ(annotations().size(), 3u);
}

TEST_F(SelectionUi, PropertiesPanelRestylesAllInOneStepAndPlacesBySize) {
    prefs->setColor(0xFFE53935);
    ASSERT_TRUE(controller->addRectangle(0, PdfRect(100, 100, 180, 180)));
    prefs->setColor(0xFF1E88E5);
    ASSERT_TRUE(controller->addRectangle(0, PdfRect(300, 100, 380, 180)));
    controller->setTool(PdfEditTool::select);
    PdfPropertiesPanel panel(*controller);
    panel.setColorPicker([](QWidget*, uint32_t) { return std::optional<uint32_t>(0x43A047); });
    panel.show();
    selection().selectAllAnnotationsOn(0);
    size_t revision = controller->revision();
    QTest::mouseClick(panel.findChild<QToolButton*>("pdf-properties-color"), Qt::LeftButton);
    EXPECT_EQ(controller->revision(), revision + 1) << "both in one undo step";
    for (const auto& a : annotations()) EXPECT_EQ(a.color(), 0x43A047);

    // The opacity slider commits once, when let go.
    auto* opacity = panel.findChild<QSlider*>("pdf-properties-opacity");
    revision = controller->revision();
    opacity->setSliderDown(true);
    for (int v = 90; v >= 40; v -= 10) opacity->setValue(v);
    EXPECT_EQ(controller->revision(), revision) << "nothing while dragging";
    opacity->setSliderDown(false);  // let go: sliderReleased
    EXPECT_EQ(controller->revision(), revision + 1);
    emit opacity->sliderReleased();
    EXPECT_EQ(controller->revision(), revision + 1) << "the same value again changes nothing";
    for (const auto& a : annotations()) EXPECT_NEAR(a.appearanceOpacity(), 0.4, 0.01);

    // Line endings show for lines only, and set the end chosen.
    auto* lineEnd = panel.findChild<QComboBox*>("pdf-properties-line-end");
    EXPECT_FALSE(lineEnd->isVisibleTo(&panel)) << "rectangles have no ends";
    ASSERT_TRUE(controller->addLine(0, {100, 300}, {200, 300}, false));
    selection().selectAnnotation(0, 2);
    ASSERT_TRUE(lineEnd->isVisibleTo(&panel));
    revision = controller->revision();
    lineEnd->setCurrentIndex(lineEnd->findData(int(PdfLineEnding::closedArrow)));
    emit lineEnd->activated(lineEnd->currentIndex());
    EXPECT_EQ(controller->revision(), revision + 1);
    const auto ends = PdfAnnotationSelection::lineEndingsOf(annotations()[2]);
    EXPECT_EQ(ends.first, PdfLineEnding::none);
    EXPECT_EQ(ends.second, PdfLineEnding::closedArrow);

    // One annotation: a width of 0 changes nothing; a new X moves it by the difference.
    selection().selectAnnotation(0, 0);
    auto* width = panel.findChild<QLineEdit*>("pdf-properties-width");
    auto* x = panel.findChild<QLineEdit*>("pdf-properties-x");
    const PdfRect before = annotations()[0].rect();
    revision = controller->revision();
    width->setText("0");
    emit width->editingFinished();
    EXPECT_EQ(controller->revision(), revision);
    x->setText(QString::number(before.left() + 25));
    emit x->editingFinished();
    EXPECT_EQ(controller->revision(), revision + 1);
    EXPECT_NEAR(annotations()[0].rect().left(), before.left() + 25, 0.06);
    EXPECT_NEAR(annotations()[0].rect().width(), before.width(), 1e-6);
}

}  // namespace
}  // namespace chalkor

namespace chalkor {
namespace {

TEST_F(SelectionUi, PagesCopyIntoAnotherDocumentAndTheSelectionCopiesAsAPicture) {
    // Two pages drawn differently; pages 2 and 1 (in that order asked) are copied.
    auto source = std::make_unique<PdfEditingController>(
        test_documents::letterPagesWith(
            3,
            [](int i) { return "0 0 1 rg " + std::to_string(100 + 100 * i) + " 100 50 50 re f"; }),
        *prefs);
    ASSERT_TRUE(pdfCopyPages(*source, {1, 0, 7, 1}));
    EXPECT_EQ(pdfPageClipboardCount(), 2);
    source.reset();  // the copy outlives its document
    ASSERT_TRUE(pdfPastePages(*controller, 99));
    EXPECT_EQ(controller->revision(), 1u) << "one undo step";
    ASSERT_EQ(controller->document()->pageCount(), 3);
    // The pasted pages draw what their originals drew: page 1's square at x 100, page 2's at 200.
    for (int i = 0; i < 2; ++i) {
        auto document = controller->document();
        const PdfPage& page = *document->pages().at(size_t(1 + i));
        const auto recording = pdfRecordPage(*document, page, false);
        const QImage image =
            pdfRenderPageImage(PdfPageFrame::of(page), recording.commands, PdfCanvasImages{}, 1);
        const QColor inside = image.pixelColor(125 + 100 * i, 792 - 125);
        const QColor beside = image.pixelColor(125 + 100 * (1 - i), 792 - 125);
        EXPECT_LT(inside.red(), 60) << "page " << i;
        EXPECT_GT(beside.red(), 200) << "page " << i;
    }
    controller->undo();
    EXPECT_EQ(controller->document()->pageCount(), 1);

    // A red rectangle selected: its picture is its box at twice the size, red at the edges.
    prefs->setColor(0xFFE53935);
    ASSERT_TRUE(controller->addRectangle(0, PdfRect(100, 600, 200, 650)));
    EXPECT_TRUE(pdfSelectionImage(*controller).isNull()) << "nothing selected";
    controller->setTool(PdfEditTool::select);
    selection().selectAnnotation(0, 0);
    const QImage picture = pdfSelectionImage(*controller, 2);
    ASSERT_FALSE(picture.isNull());
    const PdfRect r = annotations()[0].rect();
    EXPECT_NEAR(picture.width(), r.width() * 2, 2);
    EXPECT_NEAR(picture.height(), r.height() * 2, 2);
    const QColor edge = picture.pixelColor(picture.width() / 2, 3);
    EXPECT_GT(edge.red(), 180);
    EXPECT_LT(edge.green(), 120);
    EXPECT_TRUE(pdfCopySelectionAsImage(*controller));
}

}  // namespace
}  // namespace chalkor

namespace chalkor {
namespace {

TEST_F(SelectionUi, AltDragDrawsALassoThatPicksWhatLiesWhollyInside) {
    ASSERT_TRUE(controller->addRectangle(0, PdfRect(100, 600, 140, 640)));
    ASSERT_TRUE(controller->addRectangle(0, PdfRect(200, 600, 240, 640)));
    controller->setTool(PdfEditTool::select);
    PdfSelectionOverlay overlay(*controller, 0);
    overlay.setPageGeometry(PdfPageGeometry(PdfRect(0, 0, 612, 792), 0, 612));
    overlay.show();
    auto lasso = [&](const std::vector<QPoint>& points) {
        QTest::mousePress(&overlay, Qt::LeftButton, Qt::AltModifier, points.front());
        for (size_t i = 1; i < points.size(); ++i) QTest::mouseMove(&overlay, points[i]);
        QTest::mouseRelease(&overlay, Qt::LeftButton, Qt::AltModifier, points.back());
    };
    // Round the first rectangle and half of the second: only the first is wholly inside.
    lasso({view(90, 590), view(220, 590), view(220, 650), view(90, 650), view(90, 595)});
    ASSERT_EQ(selection().entries().size(), 1u);
    EXPECT_EQ(selection().entries()[0].index, 0);
    // A scribble smaller than 6 x 6 pixels picks nothing.
    selection().clear();
    lasso({view(95, 595), view(99, 595), view(99, 599), view(95, 598)});
    EXPECT_TRUE(selection().empty());
}

}  // namespace
}  // namespace chalkor

namespace chalkor {
namespace {

// A press of a finger, as Qt hands it on after touch: a mouse event from a touch screen.
void touchPress(QWidget* w, QPoint at, QEvent::Type type, const QPointingDevice* finger) {
    QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                  Qt::NoModifier, finger);
    QApplication::sendEvent(w, &e);
}

TEST_F(SelectionUi, ALongPressOpensTheMenuAndFingersGetADeleteChip) {
    ASSERT_TRUE(controller->addRectangle(0, PdfRect(200, 400, 300, 450)));
    controller->setTool(PdfEditTool::select);
    PdfSelectionOverlay overlay(*controller, 0);
    overlay.setPageGeometry(PdfPageGeometry(PdfRect(0, 0, 612, 792), 0, 612));
    overlay.show();
    int menus = 0;
    std::optional<PdfPoint> menuAt;
    overlay.setMenuRequest(
        [&](PdfSelectionOverlay&, QPoint, std::optional<PdfPoint> at, std::optional<int>) {
            ++menus;
            menuAt = at;
        });
    QPointingDevice finger("finger", 7, QInputDevice::DeviceType::TouchScreen,
                           QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position,
                           1, 0);
    // A short tap picks the rectangle and shows the chip; no menu.
    touchPress(&overlay, view(250, 425), QEvent::MouseButtonPress, &finger);
    touchPress(&overlay, view(250, 425), QEvent::MouseButtonRelease, &finger);
    EXPECT_EQ(selection().entries().size(), 1u);
    EXPECT_EQ(menus, 0);
    ASSERT_TRUE(overlay.chip()->isVisible()) << "fingers get the chip";
    // Held still: the menu opens at the finger.
    touchPress(&overlay, view(250, 425), QEvent::MouseButtonPress, &finger);
    QTest::qWait(PdfSelectionOverlay::kLongPressMs + 200);
    EXPECT_EQ(menus, 1);
    ASSERT_TRUE(menuAt);
    EXPECT_NEAR(menuAt->x, 250, 1);
    touchPress(&overlay, view(250, 425), QEvent::MouseButtonRelease, &finger);
    EXPECT_EQ(annotations()[0].rect(), PdfRect(200, 400, 300, 450).normalized())
        << "a long press moves nothing";
    // The chip's delete removes the selection in one step.
    const size_t revision = controller->revision();
    overlay.chip()->findChild<QToolButton*>("pdf-selection-chip-delete")->click();
    EXPECT_EQ(controller->revision(), revision + 1);
    EXPECT_TRUE(annotations().empty());
    // The mouse gets no chip.
    controller->undo();
    QTest::mouseClick(&overlay, Qt::LeftButton, {}, view(250, 425));
    EXPECT_FALSE(overlay.chip()->isVisible());
}

}  // namespace
}  // namespace chalkor
