// Changing annotations that exist: resizing, rotating, restyling, line endings, z-order and
// flattening, checked in the dictionaries and in what other readers draw.
#include <gtest/gtest.h>

#include "pdf_document/annotations/annotation_editing.h"
#include "pdf_document/tests/letter_pages.h"
#include "pdf_document/tests/oracle_tools.h"

namespace chalkor {
namespace {

using namespace test_oracles;

// Colours are 0xRRGGBB integers, as the scanner table below shows ("0 0 1 rg" reads as 0x0000FF).
PdfAnnotationStyleSpec styled(int color, double width = 2, double opacity = 1) {
    PdfAnnotationStyleSpec s;
    s.color = color;
    s.width = width;
    s.opacity = opacity;
    return s;
}

// Decodes the normal appearance stream so a test can search its content operators as plain text.
std::string appearanceOf(const PdfAnnotation& a) {
    return a.document()->cos()->decodeStreamData(a.normalAppearance()).toString();
}

// One edit on the annotations of page `page` of `doc`, saved and opened again.
template <typename Edit>
std::shared_ptr<PdfDocument> edited(const std::shared_ptr<PdfDocument>& doc, int page,
                                    Edit&& edit) {
    PdfEditor editor(doc);
    PdfAnnotationEditing editing(editor);
    // The annotations are read before the edit, so the lambda addresses them by their positions in
    // the document as given.
    auto annots = pdfPageAnnotations(doc, page);
    edit(editing, annots);
    // Saving and opening the bytes again makes every check read what was written.
    return PdfDocument::open(editor.save());
}

std::optional<std::vector<double>> numbers(const std::shared_ptr<PdfDocument>& doc,
                                           const CosPtr& object) {
    // Returns nullopt when the object does not resolve to an array, and NaN in place of any entry
    // that is not a number.
    auto a = cosCast<CosArray>(doc->cos()->resolve(object));
    if (!a) return std::nullopt;
    std::vector<double> out;
    for (const auto& v : *a) out.push_back(doc->cos()->resolve(v)->numberValue().value_or(NAN));
    return out;
}

std::shared_ptr<PdfDocument> withShapes() {
    auto doc = PdfDocument::open(test_documents::letterPages(1));
    PdfEditor editor(doc);
    PdfAnnotationEditing editing(editor);
    auto fill = styled(0xFF0000, 4);
    fill.fill = 0x00FF00;
    editing.addSquare(0, PdfRect(100, 100, 200, 150), fill, 10);
    editing.addLine(0, {300, 300}, {400, 350}, styled(0x0000FF, 3));
    editing.addInk(0, {{{100, 400}, {150, 420}, {200, 400}}}, styled(0, 4),
                   std::vector<std::vector<double>>{{0.1, 0.9, 0.5}});
    editing.addTextMarkup(0, "Highlight", {PdfRect(100, 500, 300, 512)}, styled(0xFFFF00));
    return PdfDocument::open(editor.save());
}

TEST(AnnotationChanges, ResizeRedrawsShapesAndStretchesInk) {
    auto doc = withShapes();
    const PdfRect old = pdfPageAnnotations(doc, 0)[2].rect();
    auto again = edited(doc, 0, [](PdfAnnotationEditing& e, std::vector<PdfAnnotation>& a) {
        e.resizeAnnotation(0, a[0].dictionary(), PdfRect(50, 50, 250, 250));
        // With these two flags the ink is stretched mirrored left to right, as the point and
        // Matrix checks below expect.
        e.resizeAnnotation(0, a[2].dictionary(), PdfRect(100, 380, 300, 440), true, false);
    });
    auto annots = pdfPageAnnotations(again, 0);
    const auto& square = annots[0];
    // Width 4 gives an inset of 2, so the bottom edge lies at 50 + 2 = 52 and the straight part
    // starts at 50 + 2 + (10 − 2) = 60.
    EXPECT_EQ(square.rect(), PdfRect(50, 50, 250, 250));
    // Drawn again for the new rect, inset by half the width, radius less the inset.
    EXPECT_NE(appearanceOf(square).find("60 52 m\n240 52 l"), std::string::npos)
        << appearanceOf(square);
    EXPECT_EQ(square.interiorColor(), 0x00FF00);
    EXPECT_EQ(square.borderWidth(), 4);
    const auto& ink = annots[2];
    EXPECT_EQ(ink.rect(), PdfRect(100, 380, 300, 440));
    // Points map from the old rect onto the new one, mirrored: x = right − (x − old left) × sx.
    auto list = ink.inkList();
    ASSERT_TRUE(list);
    // The new rect is 200 wide and 60 high, so sx = 200 / old width and sy = 60 / old height. Only
    // x is measured back from the right edge 300.
    EXPECT_NEAR((*list)[0][0].x, 300 - (100 - old.left()) * 200 / old.width(), 1e-3);
    EXPECT_NEAR((*list)[0][0].y, 380 + (400 - old.bottom()) * 60 / old.height(), 1e-3);
    auto matrix = numbers(again, ink.normalAppearance()->dictionary()->get("Matrix"));
    ASSERT_TRUE(matrix);
    // Matrix entries a = -1 and d = 1 flip the appearance horizontally only.
    EXPECT_EQ((*matrix)[0], -1);
    EXPECT_EQ((*matrix)[3], 1);
    // A rect of zero width is refused, and the refusal leaves the editor without changes.
    PdfEditor editor(again);
    EXPECT_THROW(PdfAnnotationEditing(editor).resizeAnnotation(0, annots[0].dictionary(),
                                                               PdfRect(0, 0, 0, 10)),
                 std::invalid_argument);
    EXPECT_FALSE(editor.hasChanges());
}

TEST(AnnotationChanges, RestyleRewritesKeysAndKeepsPressures) {
    auto doc = withShapes();
    const auto before = PdfAnnotationEditing::readInkPressures(pdfPageAnnotations(doc, 0)[2]);
    ASSERT_TRUE(before);
    auto again = edited(doc, 0, [](PdfAnnotationEditing& e, std::vector<PdfAnnotation>& a) {
        // An empty restyle changes nothing and reports false.
        EXPECT_FALSE(e.restyleAnnotation(0, a[0].dictionary(), {}));
        PdfRestyle r;
        // The fill is set to an empty colour, and interiorColor reads back empty below. With
        // radius 0 the checks expect no /Border and a plain rectangle stroke.
        r.fill = std::optional<int>();
        r.cornerRadius = 0;
        EXPECT_TRUE(e.restyleAnnotation(0, a[0].dictionary(), r));
        PdfRestyle blue;
        blue.color = 0x0000FF;
        blue.opacity = 0.5;
        EXPECT_TRUE(e.restyleAnnotation(0, a[2].dictionary(), blue));
        EXPECT_TRUE(e.restyleAnnotation(0, a[3].dictionary(), blue));
        PdfRestyle wide;
        wide.width = 6;
        wide.dash = std::vector<double>{3, 2};
        EXPECT_TRUE(e.restyleAnnotation(0, a[1].dictionary(), wide));
    });
    auto annots = pdfPageAnnotations(again, 0);
    EXPECT_FALSE(annots[0].interiorColor());
    EXPECT_FALSE(annots[0].dictionary()->get("Border"));
    EXPECT_NE(appearanceOf(annots[0]).find(" re\nS\n"), std::string::npos);
    EXPECT_EQ(annots[1].borderWidth(), 6);
    EXPECT_EQ(annots[1].borderDash(), (std::vector<double>{3, 2}));
    // The dash array reaches the appearance stream as a d operator with phase 0.
    EXPECT_NE(appearanceOf(annots[1]).find("[3 2] 0 d"), std::string::npos);
    EXPECT_EQ(annots[2].color(), 0x0000FF);
    EXPECT_EQ(annots[2].appearanceOpacity(), 0.5);
    const auto after = PdfAnnotationEditing::readInkPressures(annots[2]);
    ASSERT_TRUE(after);
    ASSERT_TRUE((*after)[0]);
    // Pressures live only in segment widths, so each read-back averages neighbours: the widths
    // keep varying and stay close, they do not come back exactly.
    ASSERT_EQ((*after)[0]->size(), (*before)[0]->size());
    for (size_t i = 0; i < (*before)[0]->size(); ++i)
        EXPECT_NEAR((*(*after)[0])[i], (*(*before)[0])[i], 0.1);
    // The third pressure (0.5) must still exceed the first (0.1) by more than 0.05, so the
    // read-back has not evened the widths out.
    EXPECT_GT((*(*after)[0])[2] - (*(*after)[0])[0], 0.05);
    EXPECT_EQ(annots[3].color(), 0x0000FF);
    // The highlight takes the new colour as its fill colour, 0 0 1 rg.
    EXPECT_NE(appearanceOf(annots[3]).find("0 0 1 rg"), std::string::npos);
}

TEST(AnnotationChanges, LineEndingsAndOrder) {
    auto doc = withShapes();
    auto again = edited(doc, 0, [](PdfAnnotationEditing& e, std::vector<PdfAnnotation>& a) {
        e.setLineEndings(0, a[1].dictionary(), PdfLineEnding::circle, PdfLineEnding::closedArrow);
        // The square has no line endings to set, so the call throws.
        EXPECT_THROW(
            e.setLineEndings(0, a[0].dictionary(), PdfLineEnding::none, PdfLineEnding::none),
            std::invalid_argument);
        // With true, the square and the line move to the end of /Annots in the order given, behind
        // the ink and the highlight.
        EXPECT_TRUE(e.reorderAnnotations(0, {a[0].dictionary(), a[1].dictionary()}, true));
    });
    auto annots = pdfPageAnnotations(again, 0);
    ASSERT_EQ(annots.size(), 4u);
    EXPECT_EQ(annots[0].subtype(), "Ink");
    EXPECT_EQ(annots[1].subtype(), "Highlight");
    EXPECT_EQ(annots[2].subtype(), "Square");
    EXPECT_EQ(annots[3].subtype(), "Line");
    auto le = cosCast<CosArray>(annots[3].dictionary()->get("LE"));
    ASSERT_TRUE(le);
    EXPECT_EQ(cosNameValue(le->at(0)), "Circle");
    EXPECT_EQ(cosNameValue(le->at(1)), "ClosedArrow");
    // The rect grows to hold the endings.
    EXPECT_LT(annots[3].rect().left(), 300 - 0.4 * 15 + 0.01);
    PdfEditor editor(again);
    PdfAnnotationEditing e(editor);
    // Moving the annotation that is already first toward the start changes nothing: false, and no
    // change is recorded.
    EXPECT_FALSE(e.reorderAnnotations(0, {annots[0].dictionary()}, false));
    EXPECT_FALSE(editor.hasChanges());
}

TEST(AnnotationChanges, RotateAccumulatesInTheMatrix) {
    auto doc = withShapes();
    auto again = edited(doc, 0, [](PdfAnnotationEditing& e, std::vector<PdfAnnotation>& a) {
        e.rotateAnnotation(0, a[0].dictionary(), 90);
    });
    auto square = pdfPageAnnotations(again, 0)[0];
    // 100 x 50 about (150, 125) turned a quarter: 50 x 100.
    const PdfRect r = square.rect();
    // The centre (150, 125) stays put while the half extents 50 and 25 swap, giving 125..175
    // across and 75..175 up.
    EXPECT_NEAR(r.left(), 125, 1e-6);
    EXPECT_NEAR(r.right(), 175, 1e-6);
    EXPECT_NEAR(r.bottom(), 75, 1e-6);
    EXPECT_NEAR(r.top(), 175, 1e-6);
    auto twice = edited(again, 0, [](PdfAnnotationEditing& e, std::vector<PdfAnnotation>& a) {
        e.rotateAnnotation(0, a[0].dictionary(), 90);
    });
    auto m = numbers(
        twice, pdfPageAnnotations(twice, 0)[0].normalAppearance()->dictionary()->get("Matrix"));
    ASSERT_TRUE(m);
    // Two quarter turns add up in the matrix to a half turn, so a and d are both -1.
    EXPECT_NEAR((*m)[0], -1, 1e-9);
    EXPECT_NEAR((*m)[3], -1, 1e-9);
    // Turning twice about the same centre brings the rect back to its original 100, 100, 200, 150.
    EXPECT_EQ(pdfPageAnnotations(twice, 0)[0].rect(), PdfRect(100, 100, 200, 150));
}

TEST(AnnotationChanges, BehaviorOfCreatedKinds) {
    auto doc = PdfDocument::open(test_documents::letterPages(1));
    PdfEditor editor(doc);
    PdfAnnotationEditing e(editor);
    auto s = styled(0xFF0000);
    e.addSquare(0, PdfRect(10, 10, 50, 50), s);
    auto cloudy = s;
    e.addPolygon(0, {{10, 10}, {60, 10}, {30, 50}}, cloudy, true);
    e.addLine(0, {10, 10}, {50, 50}, s);
    e.addInk(0, {{{10, 10}, {20, 20}}}, s);
    e.addTextMarkup(0, "Underline", {PdfRect(10, 10, 90, 20)}, s);
    PdfFreeTextSpec text;
    text.text = "x";
    e.addFreeText(0, PdfRect(10, 10, 90, 40), text);
    // A note reads back with subtype Text, and the check mark with subtype Stamp, as the table
    // rows show.
    e.addNote(0, {10, 700}, "n", {});
    e.addStamp(0, PdfRect(10, 10, 90, 40), "OK", {});
    e.addCheckMark(0, PdfRect(10, 10, 30, 30), {});
    e.addLinkToUri(0, PdfRect(10, 10, 30, 30), "https://example.org/");
    using R = PdfAnnotationResizeBehavior;
    struct Expected {
        const char* subtype;
        bool selectable, rotatable;
        R resize;
        bool restyle;
    };
    const std::vector<Expected> table = {
        {"Square", true, true, R::regenerateShape, true},
        {"Polygon", true, true, R::regenerateLine, true},
        {"Line", true, true, R::regenerateLine, true},
        {"Ink", true, true, R::stretch, true},
        {"Underline", true, false, R::none, true},
        {"FreeText", true, true, R::reflowText, true},
        {"Text", true, false, R::none, true},
        {"Stamp", true, true, R::stretch, true},
        {"Stamp", true, true, R::stretch, true},
        {"Link", false, false, R::none, false},
    };
    auto annots = pdfPageAnnotations(PdfDocument::open(editor.save()), 0);
    // The rows follow creation order, so annots[i] is the i-th annotation added.
    ASSERT_EQ(annots.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& b = annots[i].behavior();
        EXPECT_EQ(annots[i].subtype(), table[i].subtype);
        EXPECT_EQ(b.selectable, table[i].selectable);
        EXPECT_EQ(b.rotatable, table[i].rotatable);
        EXPECT_EQ(b.resizeBehavior, table[i].resize);
        EXPECT_EQ(b.canRestyle, table[i].restyle);
        // supportsColor is expected to match canRestyle for every kind listed.
        EXPECT_EQ(b.supportsColor, table[i].restyle);
    }
    // The two Stamp rows look alike, so isCheckMark is what tells the check mark (8) from the
    // stamp (7).
    EXPECT_TRUE(annots[8].isCheckMark());
    EXPECT_FALSE(annots[7].isCheckMark());
    ASSERT_TRUE(annots[4].markupQuads());
    EXPECT_EQ(annots[4].markupQuads()->at(0), PdfRect(10, 10, 90, 20));
}

TEST(AnnotationChanges, CalloutLeaderAndBoxSurviveAResize) {
    auto doc = PdfDocument::open(test_documents::letterPages(1));
    PdfEditor editor(doc);
    PdfFreeTextSpec spec;
    spec.text = "Callout";
    spec.borderColor = 0xFF0000;
    spec.borderWidth = 2;
    PdfAnnotationEditing(editor).addCallout(0, PdfRect(300, 500, 400, 540), {100, 300}, spec);
    auto again = PdfDocument::open(editor.save());
    auto a = pdfPageAnnotations(again, 0).at(0);
    auto d = a.dictionary();
    EXPECT_EQ(cosNameValue(d->get("IT")), "FreeTextCallout");
    EXPECT_EQ(cosNameValue(d->get("LE")), "OpenArrow");
    // The leader runs from the target to the middle of the nearest side (the left one).
    EXPECT_EQ(numbers(again, d->get("CL")), (std::vector<double>{100, 300, 300, 520}));
    auto rd = numbers(again, d->get("RD"));
    ASSERT_TRUE(rd);
    const PdfRect r = a.rect();
    // RD insets the box from the rect: the left edge plus RD[0] and the top edge minus RD[3] give
    // back the requested box edges 300 and 540.
    EXPECT_NEAR(r.left() + (*rd)[0], 300, 1e-9);
    EXPECT_NEAR(r.top() - (*rd)[3], 540, 1e-9);
    // The rect also grows past the box to take in the leader's target point (100, 300).
    EXPECT_LT(r.left(), 100);
    EXPECT_LT(r.bottom(), 300);
    const std::string ap = appearanceOf(a);
    EXPECT_NE(ap.find("100 300 m\n300 520 l\nS\n"), std::string::npos) << ap;
    EXPECT_NE(ap.find("(Callout) Tj"), std::string::npos) << ap;
    // Resizing keeps the leader and the box inside the new rect.
    auto resized = edited(again, 0, [&](PdfAnnotationEditing& e, std::vector<PdfAnnotation>& x) {
        e.resizeAnnotation(0, x[0].dictionary(),
                           PdfRect(r.left(), r.bottom(), r.right() + 50, r.top()));
    });
    auto b = pdfPageAnnotations(resized, 0).at(0);
    EXPECT_EQ(cosNameValue(b.dictionary()->get("IT")), "FreeTextCallout");
    EXPECT_NE(appearanceOf(b).find("(Callout) Tj"), std::string::npos);
    // A moveto remains in the appearance after the resize, so the leader is still drawn.
    EXPECT_NE(appearanceOf(b).find(" m\n"), std::string::npos);
}

TEST(AnnotationChanges, DefaultAppearanceScanner) {
    struct Case {
        const char* da;
        bool parsed;
        const char* font;
        double size;
        std::optional<int> text, border;
    };
    // The rows cover the following cases. A colour may come after the font. A gray g gives
    // 0x808080. The last rg wins, and RG is the border. Components outside 0..1 clamp (2 to FF, -1
    // to 0). A later Tf replaces a zero-size one. A string without a complete name, size and Tf
    // does not parse.
    const std::vector<Case> table = {
        {"0 0 1 rg /Helv 12 Tf", true, "Helv", 12, 0x0000FF, std::nullopt},
        {"/F1 9.5 Tf 0.5 g 1 0 0 RG", true, "F1", 9.5, 0x808080, 0xFF0000},
        {"1 0 0 rg 0 g /Cour 10 Tf 0 1 0 rg", true, "Cour", 10, 0x00FF00, std::nullopt},
        {"2 -1 0 rg /X 0 Tf /Y 8 Tf", true, "Y", 8, 0xFF0000, std::nullopt},
        {"0 0 0 rg", false, "", 0, std::nullopt, std::nullopt},
        {"/Helv Tf", false, "", 0, std::nullopt, std::nullopt},
        {"", false, "", 0, std::nullopt, std::nullopt},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.da);
        auto da = pdfParseDefaultAppearance(c.da);
        ASSERT_EQ(da.has_value(), c.parsed);
        if (!da) continue;
        EXPECT_EQ(da->fontName, c.font);
        EXPECT_EQ(da->fontSize, c.size);
        EXPECT_EQ(da->textColor, c.text);
        EXPECT_EQ(da->borderColor, c.border);
    }
    // A huge string is read only so far, and quickly.
    std::string big;
    // Two hundred thousand numbers come before the Tf. The scanner must stop and return nullopt
    // instead of reading on to the font.
    for (int i = 0; i < 200000; ++i) big += "1 ";
    EXPECT_FALSE(pdfParseDefaultAppearance(big + "/Helv 12 Tf"));
}

TEST(AnnotationChanges, FlatteningLooksTheSameAndKeepsTheText) {
    // The whole test is skipped unless all three external tools are available.
    for (const char* tool : {"qpdf", "pdftoppm", "pdftotext"})
        if (!hasTool(tool)) GTEST_SKIP() << tool << " is not installed (scripts/deps.sh)";
    auto doc = withShapes();
    auto withText = edited(doc, 0, [](PdfAnnotationEditing& e, std::vector<PdfAnnotation>&) {
        PdfFreeTextSpec spec;
        spec.text = "Flattened words";
        spec.fill = 0xDDEEFF;
        e.addFreeText(0, PdfRect(300, 600, 500, 640), spec);
        // Two crossing red strokes at half opacity give the raster comparison a translucent mark
        // to reproduce.
        e.addInk(0, {{{320, 200}, {420, 260}}, {{320, 260}, {420, 200}}}, styled(0xFF0000, 8, 0.5));
    });
    PdfEditor editor(withText);
    EXPECT_TRUE(PdfAnnotationEditing(editor).flattenAnnotations(0));
    // Flattening records a content change on page 0 only.
    EXPECT_EQ(editor.impact().contentPages, std::set<int>{0});
    ScratchDir dir("flatten");
    const std::string beforePdf = dir.write("before.pdf", withText->cos()->bytes());
    const std::string afterPdf = dir.write("after.pdf", editor.save());
    // qpdf --check must exit with status 0 on the flattened file.
    EXPECT_EQ(run("qpdf --check " + quoted(afterPdf) + " >/dev/null").status, 0);
    auto flat = PdfDocument::open(editor.save());
    EXPECT_TRUE(pdfPageAnnotations(flat, 0).empty());
    // The /Annots key is removed entirely, not left as an empty array.
    EXPECT_FALSE(flat->page(0)->dictionary()->get("Annots"));
    EXPECT_NE(run("pdftotext -q " + quoted(afterPdf) + " -").output.find("Flattened words"),
              std::string::npos);
    const Raster shown = pdftoppm(dir, beforePdf, 1, 72);
    const Raster flattened = pdftoppm(dir, afterPdf, 1, 72, true);
    ASSERT_EQ(shown.width, flattened.width);
    ASSERT_EQ(shown.rgb.size(), flattened.rgb.size());
    size_t differing = 0, inked = 0;
    for (size_t i = 0; i < shown.rgb.size(); ++i) {
        // A channel differs when it moves by more than 24. Fewer than 20 may differ, while more
        // than 2000 dark channels (below 200) show that something was actually drawn.
        if (std::abs(int(shown.rgb[i]) - int(flattened.rgb[i])) > 24) ++differing;
        if (shown.rgb[i] < 200) ++inked;
    }
    EXPECT_GT(inked, 2000u);
    EXPECT_LT(differing, 20u);
}

}  // namespace
}  // namespace chalkor
