// Annotations written by the editor: what the dictionaries and appearances hold, how the eraser
// cuts ink, what removal takes with it, and that other readers accept the result.
#include "pdf_document/annotations/annotation_editing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "pdf_cos/document_builder.h"
#include "pdf_document/annotations/content_writer.h"
#include "pdf_document/tests/letter_pages.h"

namespace chalkor {
namespace {

// Builds a letter-size test document with the given page count and passes indirectAnnots through
// to the builder; page indices in these tests start at 0.
std::shared_ptr<PdfDocument> makeDocument(int pages = 2, bool indirectAnnots = false) {
    return PdfDocument::open(test_documents::letterPages(pages, indirectAnnots));
}

// Copies the bytes into a std::string unchanged, so decoded content streams can be searched with
// find and compared with literals.
std::string text(const Bytes& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// Decodes the normal appearance stream through the cos layer of the annotation's own document and
// returns its operators as text.
std::string appearanceText(const PdfAnnotation& a) {
    return text(a.document()->cos()->decodeStreamData(a.normalAppearance()));
}

// Saves the edit and opens the result as a new document.
std::shared_ptr<PdfDocument> reopen(const PdfEditor& editor) {
    return PdfDocument::open(editor.save());
}

// Red stroke for most tests: 0xFF0000 is written as "1 0 0 RG", and the author "Teacher" is read
// back after the round trip.
PdfAnnotationStyleSpec red(double width = 2, double opacity = 1) {
    PdfAnnotationStyleSpec s;
    s.color = 0xFF0000;
    s.width = width;
    s.opacity = opacity;
    s.author = "Teacher";
    return s;
}

// Lower-case 8-4-4-4-12 hex with version 4 and variant 10xx.
bool isUuid4(const std::string& s) {
    // The length check comes first so the fixed indexes 14 and 19 below are always in range.
    if (s.size() != 36) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        // Dashes must sit at 8, 13, 18 and 23, which splits 36 characters into groups of 8, 4, 4,
        // 4 and 12; every other character must be a lower-case hex digit.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (s[i] == '-')) return false;
        if (!dash && !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
        if (!dash && std::isupper(static_cast<unsigned char>(s[i]))) return false;
    }
    // Index 14 is the version digit, which must be 4; index 19 must be 8, 9, a or b, whose top two
    // bits are 10.
    return s[14] == '4' && std::string("89ab").find(s[19]) != std::string::npos;
}

// Asks the shell whether the tool is on PATH and discards its output; a zero exit status means it
// was found, and callers then skip rather than fail.
bool hasTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(ContentWriter, NumberFormat) {
    const std::vector<std::pair<double, std::string>> table = {
        {2.0, "2"},
        {0.5, "0.5"},
        {12.125, "12.125"},
        {-1.0 / 3, "-0.333"},
        {1e9, "1000000000"},
        {-0.0001, "0"},
        {1234567.8916, "1234567.892"},
    };
    for (const auto& [v, expected] : table) EXPECT_EQ(ContentWriter::number(v), expected) << v;
    // NaN and infinity cannot be written as PDF numbers, so both throw invalid_argument.
    EXPECT_THROW(ContentWriter::number(std::nan("")), std::invalid_argument);
    EXPECT_THROW(ContentWriter::number(INFINITY), std::invalid_argument);
    // A matrix that shrinks a large box keeps its digits.
    ContentWriter w;
    // number() would print 0.0001234 as "0"; the cm operands keep their extra digits, so a
    // scaled-down box does not collapse.
    w.concatMatrix(0.0001234, 0, 0, 0.0001234, 0, 0);
    EXPECT_EQ(w.text(), "0.0001234 0 0 0.0001234 0 0 cm\n");
    ContentWriter t;
    // In the expected output, parentheses and backslashes are escaped with a backslash, the
    // newline becomes \n, and the euro sign becomes a space.
    t.showText(u"a(b)\\c\nd\u20ac");
    EXPECT_EQ(t.text(), "(a\\(b\\)\\\\c\\nd ) Tj\n");
}

TEST(AnnotationEditing, InkIsWrittenWithAnAppearanceAndReadsBack) {
    auto doc = makeDocument();
    PdfEditor editor(doc);
    PdfAnnotationEditing editing(editor);
    // Two strokes on the second page: a three-point path and a single tap at (300, 300).
    editing.addInk(1, {{{100, 100}, {150, 120}, {200, 100}}, {{300, 300}}}, red(4));
    // Adding ink marks its page both as having changed annotations and as looking different.
    EXPECT_EQ(editor.impact().annotationPages, std::set<int>{1});
    EXPECT_EQ(editor.impact().visualPages, std::set<int>{1});

    // Saving and reopening makes every following check test what was written, not the editor's
    // in-memory objects.
    auto again = reopen(editor);
    auto annots = pdfPageAnnotations(again, 1);
    ASSERT_EQ(annots.size(), 1u);
    const PdfAnnotation& ink = annots[0];
    EXPECT_EQ(ink.subtype(), "Ink");
    EXPECT_EQ(ink.color(), 0xFF0000);
    EXPECT_EQ(ink.author(), "Teacher");
    EXPECT_EQ(ink.borderWidth(), 4);
    EXPECT_EQ(ink.flags(), pdf_annotation_flags::print);
    // Bounds grown by half the width plus one.
    EXPECT_EQ(ink.rect(), PdfRect(97, 97, 303, 303));
    ASSERT_TRUE(ink.inkList());
    EXPECT_EQ(ink.inkList()->size(), 2u);
    // The tap is kept as a line of no length, which readers that redraw from /InkList show.
    EXPECT_EQ((*ink.inkList())[1], (std::vector<PdfPoint>{{300, 300}, {300, 300}}));
    // The name is random on each run, so only its UUID version-4 form is checked.
    EXPECT_TRUE(isUuid4(*ink.name())) << *ink.name();
    const std::string ap = appearanceText(ink);
    // The appearance begins with red stroke colour, width 4, round caps (1 J) and round joins (1
    // j); the round cap is what turns a zero-length line into a dot.
    EXPECT_NE(ap.find("1 0 0 RG\n4 w\n1 J\n1 j\n"), std::string::npos) << ap;
    // A one-point stroke draws a round dot.
    EXPECT_NE(ap.find("300 300 m\n300 300 l\nS\n"), std::string::npos) << ap;
    // At full opacity the appearance needs no resources.
    EXPECT_FALSE(ink.normalAppearance()->dictionary()->get("Resources"));
    // The first page had no annotations and still has none.
    EXPECT_TRUE(pdfPageAnnotations(again, 0).empty());
}

TEST(AnnotationEditing, DotStrokesAreLinesOfNoLength) {
    // Each stroke alone; the appearance must draw it with "m" and "l" to the same point under
    // round caps, never a curve, and /InkList must hold a path of at least two points.
    struct Case {
        const char* name;
        std::vector<PdfPoint> points;
        std::optional<std::vector<double>> pressures;
        // Expected appearance text after the fixed colour, width, cap and join prefix shared by
        // every case.
        const char* body;  // after "1 0 0 RG\n4 w\n1 J\n1 j\n"
    };
    const Case cases[] = {
        {"one point", {{30, 40}}, std::nullopt, "30 40 m\n30 40 l\nS\n"},
        {"two equal points", {{30, 40}, {30, 40}}, std::nullopt, "30 40 m\n30 40 l\nS\n"},
        {"three equal points",
         {{30, 40}, {30, 40}, {30, 40}},
         std::nullopt,
         "30 40 m\n30 40 l\n30 40 l\nS\n"},
        {"one point with pressure",
         {{30, 40}},
         std::vector<double>{1},
         "6.4 w\n30 40 m\n30 40 l\nS\n"},
        {"two equal points with pressure",
         {{30, 40}, {30, 40}},
         std::vector<double>{0, 1},
         "4 w\n30 40 m\n30 40 l\nS\n"},
    };
    for (const auto& k : cases) {
        // A fresh editor and document per case, so at(0) is always the annotation this case added.
        PdfEditor editor(makeDocument());
        std::optional<std::vector<std::vector<double>>> pressures;
        if (k.pressures) pressures = std::vector<std::vector<double>>{*k.pressures};
        PdfAnnotationEditing(editor).addInk(0, {k.points}, red(4), pressures);
        auto ink = pdfPageAnnotations(reopen(editor), 0).at(0);
        EXPECT_EQ(appearanceText(ink), std::string("1 0 0 RG\n4 w\n1 J\n1 j\n") + k.body) << k.name;
        const auto list = ink.inkList();
        ASSERT_TRUE(list) << k.name;
        ASSERT_EQ(list->size(), 1u) << k.name;
        const auto& stored = (*list)[0];
        // A single point is stored twice; longer strokes keep their point count.
        EXPECT_EQ(stored.size(), std::max<size_t>(2, k.points.size())) << k.name;
        for (const auto& p : stored) EXPECT_EQ(p, (PdfPoint{30, 40})) << k.name;
        // The rectangle holds the dot at its widest: 4 wide, or 6.4 at full pressure.
        const double half = (k.pressures && k.pressures->back() == 1 ? 6.4 : 4) / 2 + 1;
        EXPECT_EQ(ink.rect(), PdfRect(30 - half, 40 - half, 30 + half, 40 + half)) << k.name;
        // Pressures survive the round trip where the dot was drawn wider than the base width.
        auto back = PdfAnnotationEditing::readInkPressures(ink);
        // Only the single point at pressure 1 drew at 6.4; pressures {0, 1} average to 0.5, draw
        // at the base 4 and read back as none.
        EXPECT_EQ(bool(back), k.pressures && k.pressures->size() == 1) << k.name;
    }
    // A pause inside a stroke (a repeated point between others) keeps its curve.
    PdfEditor editor(makeDocument());
    // The repeated (60, 0) sits between other points, so the stroke is not a dot and its
    // appearance must contain no line segments.
    PdfAnnotationEditing(editor).addInk(0, {{{0, 0}, {60, 0}, {60, 0}, {60, 60}}}, red(4));
    const std::string ap = appearanceText(pdfPageAnnotations(reopen(editor), 0).at(0));
    EXPECT_EQ(ap.find(" l\n"), std::string::npos) << ap;
}

TEST(AnnotationEditing, TranslucentInkDrawsThroughAGroup) {
    auto doc = makeDocument();
    PdfEditor editor(doc);
    // Half opacity: the strokes are drawn inside a form, and the appearance only sets the opacity
    // and paints that form.
    PdfAnnotationEditing(editor).addInk(0, {{{10, 10}, {50, 50}}}, red(2, 0.5));
    auto ink = pdfPageAnnotations(reopen(editor), 0).at(0);
    EXPECT_EQ(ink.appearanceOpacity(), 0.5);
    EXPECT_EQ(appearanceText(ink), "/GS0 gs\n/Fm0 Do\n");
    auto& cos = *ink.document()->cos();
    // Each step resolves before casting, so Resources, XObject and the form may be direct or
    // indirect objects.
    auto resources =
        cosCast<CosDictionary>(cos.resolve(ink.normalAppearance()->dictionary()->get("Resources")));
    auto xobjects = cosCast<CosDictionary>(cos.resolve(resources->get("XObject")));
    auto inner = cosCast<CosStream>(cos.resolve(xobjects->get("Fm0")));
    ASSERT_TRUE(inner);
    // A transparency group on the inner form makes the strokes composite as one shape before the
    // 0.5 alpha applies, so overlaps do not darken.
    EXPECT_TRUE(cosCast<CosDictionary>(cos.resolve(inner->dictionary()->get("Group"))));
}

TEST(AnnotationEditing, PressuresLiveInTheAppearance) {
    auto doc = makeDocument();
    PdfEditor editor(doc);
    PdfAnnotationEditing editing(editor);
    // Pressures parallel the strokes point for point: 0, 0.5, 1 on the first stroke and 0.5, 0.5
    // on the second.
    editing.addInk(0, {{{10, 10}, {20, 10}, {30, 10}}, {{10, 50}, {40, 50}}}, red(2),
                   std::vector<std::vector<double>>{{0, 0.5, 1}, {0.5, 0.5}});
    auto again = reopen(editor);
    auto ink = pdfPageAnnotations(again, 0).at(0);
    auto pressures = PdfAnnotationEditing::readInkPressures(ink);
    ASSERT_TRUE(pressures);
    ASSERT_EQ(pressures->size(), 2u);
    ASSERT_TRUE((*pressures)[0]);
    // Segment widths hold the mean of their end points; reading back averages neighbours.
    const std::vector<double> expected = {0.25, 0.5, 0.75};
    // Segments get (0 + 0.5) / 2 = 0.25 and (0.5 + 1) / 2 = 0.75; the end points read back their
    // one segment, and the middle point reads (0.25 + 0.75) / 2 = 0.5.
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR((*pressures)[0]->at(i), expected[i], 1e-3);
    // 0.5 gives exactly the base width: that stroke reads as uniform.
    EXPECT_FALSE((*pressures)[1]);

    PdfEditor plain(makeDocument());
    // Ink added without pressures gives no result at all from readInkPressures, not a list of
    // empty entries.
    PdfAnnotationEditing(plain).addInk(0, {{{10, 10}, {20, 10}}}, red(2));
    EXPECT_FALSE(
        PdfAnnotationEditing::readInkPressures(pdfPageAnnotations(reopen(plain), 0).at(0)));
}

TEST(AnnotationEditing, EraserCutsStrokes) {
    auto doc = makeDocument();
    PdfEditor first(doc);
    // Stroke one runs along y = 100 from x 0 to 200; stroke two is a short run from x 0 to 10
    // along y = 300.
    PdfAnnotationEditing(first).addInk(0, {{{0, 100}, {200, 100}}, {{0, 300}, {10, 300}}}, red(2));
    auto drawn = reopen(first);

    // Across the middle: two strokes whose cut points lie on the eraser's boundary.
    PdfEditor cut(drawn);
    auto ink = pdfPageAnnotations(drawn, 0).at(0);
    EXPECT_TRUE(
        PdfAnnotationEditing(cut).sliceInk(0, ink.dictionary(), {{100, 90}, {100, 110}}, 10));
    auto after = pdfPageAnnotations(reopen(cut), 0).at(0);
    ASSERT_TRUE(after.inkList());
    // Three strokes: stroke one split into 0 to 90 and 110 to 200, and stroke two untouched.
    ASSERT_EQ(after.inkList()->size(), 3u);
    EXPECT_NEAR((*after.inkList())[0].back().x, 90, 1e-6);
    EXPECT_NEAR((*after.inkList())[1].front().x, 110, 1e-6);
    EXPECT_NEAR((*after.inkList())[1].back().x, 200, 1e-9);

    // Missing everything changes nothing; erasing every stroke removes the annotation.
    PdfEditor miss(drawn);
    // A radius-5 eraser at (500, 500) touches neither stroke: the call returns false and the
    // editor records no change.
    EXPECT_FALSE(PdfAnnotationEditing(miss).sliceInk(0, ink.dictionary(), {{500, 500}}, 5));
    EXPECT_FALSE(miss.hasChanges());
    PdfEditor all(drawn);
    // This eraser path runs along both strokes, so no point survives and the whole annotation is
    // removed rather than left empty.
    EXPECT_TRUE(PdfAnnotationEditing(all).sliceInk(0, ink.dictionary(),
                                                   {{0, 100}, {200, 100}, {0, 300}, {10, 300}}, 5));
    EXPECT_TRUE(pdfPageAnnotations(reopen(all), 0).empty());
}

TEST(AnnotationEditing, ArgumentErrorsWriteNothing) {
    auto doc = makeDocument();
    PdfEditor editor(doc);
    PdfAnnotationEditing e(editor);
    auto style = red();
    // Each call pairs with the exact message it must throw; all calls share one editor, so any
    // partial write would show in the checks after the loop.
    const std::vector<std::pair<std::function<void()>, std::string>> table = {
        {[&] { e.addInk(0, {}, style); }, "strokes: must be non-empty"},
        {[&] { e.addInk(0, {{}}, style); }, "strokes: must be non-empty"},
        {[&] {
             // One pressure for a two-point stroke.
             e.addInk(0, {{{1, 1}, {2, 2}}}, style, std::vector<std::vector<double>>{{1}});
         },
         "pressures: must parallel strokes point for point"},
        {[&] {
             // A line whose ends are equal has no direction.
             e.addLine(0, {1, 1}, {1, 1}, style);
         },
         "end: must differ from start"},
        {[&] {
             e.addPolyLine(0, {{1, 1}}, style);
         },
         "vertices: must have 2+ points"},
        {[&] {
             e.addPolygon(0, {{1, 1}, {2, 2}}, style);
         },
         "vertices: must have 3+ points"},
        {[&] { e.addTextMarkup(0, "Highlight", {}, style); }, "quads: must be non-empty"},
        {[&] {
             // A NaN coordinate.
             e.addInk(0, {{{1, NAN}}}, style);
         },
         "points: must be finite"},
    };
    // Only invalid_argument is caught; a missing throw adds a failure and any other exception
    // fails the test.
    for (const auto& [call, message] : table) {
        try {
            call();
            ADD_FAILURE() << "no error for " << message;
        } catch (const std::invalid_argument& err) {
            EXPECT_EQ(err.what(), message);
        }
    }
    EXPECT_FALSE(editor.hasChanges());
    // Failed calls leave the impact equal to a default-constructed one.
    EXPECT_EQ(editor.impact(), PdfEditImpact{});
}

TEST(AnnotationEditing, ShapesLinesAndMarkup) {
    // One page whose annotations are written indirectly; every add below must still land in the
    // same list.
    auto doc = makeDocument(1, /*indirectAnnots=*/true);
    PdfEditor editor(doc);
    PdfAnnotationEditing e(editor);
    auto style = red(2);
    style.fill = 0x00FF00;
    // The last argument is a radius of 0: no /Border is written, and the rectangle is inset by
    // half the width of 2, giving "11 11 98 48 re" for 10,10 to 110,60, drawn with B.
    e.addSquare(0, PdfRect(10, 10, 110, 60), style, 0);
    e.addCircle(0, PdfRect(200, 200, 300, 260), style);
    // The end differs from the start by only 1e-12, which is still accepted, since rejection
    // happens only for equal points.
    e.addLine(0, {10, 400}, {10 + 1e-12, 400}, red(1), PdfLineEnding::closedArrow,
              PdfLineEnding::circle);
    // The final true makes the polygon carry a /BE entry, which is checked below.
    e.addPolygon(0, {{300, 300}, {400, 300}, {350, 380}}, red(1), true);
    e.addTextMarkup(0, "Highlight", {PdfRect(50, 500, 200, 512)}, red(1, 0.4));
    auto annots = pdfPageAnnotations(reopen(editor), 0);
    ASSERT_EQ(annots.size(), 5u);  // every add reached the same replaced list
    EXPECT_EQ(annots[0].interiorColor(), 0x00FF00);
    EXPECT_FALSE(annots[0].dictionary()->get("Border"));  // radius 0: no /Border
    EXPECT_NE(appearanceText(annots[0]).find("11 11 98 48 re\nB\n"), std::string::npos);
    EXPECT_EQ(annots[1].subtype(), "Circle");
    EXPECT_FALSE(annots[1].dictionary()->get("Border"));
    EXPECT_EQ(annots[2].line()->size(), 2u);
    EXPECT_EQ(annots[3].dictionary()->get("BE") != nullptr, true);
    EXPECT_EQ(annots[4].appearanceOpacity(), 0.4);
    // Highlight fills the quad's rectangle as given (x 50, y 500, width 150, height 12) with no
    // inset, at opacity 0.4.
    EXPECT_NE(appearanceText(annots[4]).find("50 500 150 12 re\nf\n"), std::string::npos);
}

TEST(AnnotationEditing, RemovalTakesPopupAndReplies) {
    auto doc = makeDocument(1);
    PdfEditor editor(doc);
    PdfAnnotationEditing e(editor);
    auto parent = e.addSquare(0, PdfRect(10, 10, 50, 50), red());
    auto other = e.addSquare(0, PdfRect(100, 10, 150, 50), red());
    auto reply = e.addInk(0, {{{1, 1}, {2, 2}}}, red());
    // The reply points at the parent through /IRT, using the object number the parent got when it
    // was added.
    reply->set("IRT", cosRef(doc->cos()->referenceTo(parent)->number));
    auto replyToReply = e.addInk(0, {{{3, 3}, {4, 4}}}, red());
    replyToReply->set("IRT", cosRef(doc->cos()->referenceTo(reply)->number));
    auto again = reopen(editor);
    auto annots = pdfPageAnnotations(again, 0);
    ASSERT_EQ(annots.size(), 4u);

    PdfEditor removal(again);
    // Removing the parent also removes its reply and that reply's own reply, leaving only the
    // unrelated square.
    PdfAnnotationEditing(removal).removeAnnotation(0, annots[0].dictionary());
    auto left = pdfPageAnnotations(reopen(removal), 0);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rect(), PdfRect(100, 10, 150, 50));
    (void)other;

    PdfEditor stranger(again);
    auto foreign = CosDictionary::make();
    // A dictionary that is not on the page is rejected with invalid_argument.
    EXPECT_THROW(PdfAnnotationEditing(stranger).removeAnnotation(0, foreign),
                 std::invalid_argument);
}

TEST(AnnotationEditing, MetadataEditsAreNotVisual) {
    auto doc = makeDocument(1);
    PdfEditor first(doc);
    PdfAnnotationEditing(first).addInk(0, {{{1, 1}, {9, 9}}}, red());
    auto again = reopen(first);
    PdfEditor editor(again);
    auto ink = pdfPageAnnotations(again, 0).at(0);
    // Changing the contents marks page 0 for annotations only; visualPages stays empty.
    PdfAnnotationEditing(editor).setAnnotationContents(0, ink.dictionary(), "note");
    EXPECT_EQ(editor.impact().annotationPages, std::set<int>{0});
    EXPECT_EQ(editor.impact().visualPages, std::set<int>{});
    // Moving by (10, 5) shifts the stored ink points, so (1, 1) becomes (11, 6).
    PdfAnnotationEditing(editor).moveAnnotation(0, ink.dictionary(), 10, 5);
    auto moved = pdfPageAnnotations(reopen(editor), 0).at(0);
    EXPECT_EQ(moved.contents(), "note");
    EXPECT_EQ((*moved.inkList())[0][0], (PdfPoint{11, 6}));
}

// Other readers accept and draw what we write.
TEST(AnnotationEditing, OtherReadersDrawTheInk) {
    if (!hasTool("qpdf") || !hasTool("pdftoppm")) GTEST_SKIP() << "qpdf or pdftoppm missing";
    auto doc = makeDocument(1);
    PdfEditor editor(doc);
    // A horizontal 12-wide stroke at 60 % opacity across y = 396, and an opaque 4-wide square
    // outline.
    PdfAnnotationEditing(editor).addInk(0, {{{100, 396}, {500, 396}}}, red(12, 0.6));
    PdfAnnotationEditing(editor).addSquare(0, PdfRect(100, 100, 200, 200), red(4));
    // The process id in the folder name keeps concurrent runs from sharing files.
    const auto dir =
        std::filesystem::temp_directory_path() / ("chalkor-annots-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto pdf = dir / "ink.pdf";
    {
        Bytes bytes = editor.save();
        std::ofstream(pdf, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // qpdf --check must accept the saved structure with exit status 0.
    EXPECT_EQ(std::system(("qpdf --check " + pdf.string() + " >/dev/null").c_str()), 0);
    ASSERT_EQ(
        std::system(("pdftoppm -r 36 -png " + pdf.string() + " " + (dir / "p").string()).c_str()),
        0);
    // 36 dpi: the stroke's middle is at (150, 198) in a 306 x 396 image. Read the PNG through
    // pdftoppm's own PPM output instead, to stay free of a PNG decoder here.
    ASSERT_EQ(std::system(("pdftoppm -r 36 " + pdf.string() + " " + (dir / "q").string()).c_str()),
              0);
    // This is the single-page PPM file the test reads from the "q" output prefix.
    std::ifstream ppm(dir / "q-1.ppm", std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    // Reads the text header (magic, width, height, maximum value); get() then skips the one
    // whitespace byte before the binary pixels.
    ppm >> magic >> w >> h >> max;
    ppm.get();
    std::vector<unsigned char> pixels(size_t(w) * h * 3);
    ppm.read(reinterpret_cast<char*>(pixels.data()), std::streamsize(pixels.size()));
    // Pixels are stored row by row, three bytes (R, G, B) each.
    auto at = [&](int x, int y) { return &pixels[(size_t(y) * w + x) * 3]; };
    // At 36 dpi, user (300, 396) maps to (300 / 2, (792 − 396) / 2) = (150, 198).
    const unsigned char* mid = at(150, 198);
    // Red at 0.6 over white keeps R near 255 and leaves G near 255 × 0.4 ≈ 102, inside the 60 to
    // 160 band.
    EXPECT_GT(mid[0], 200);  // red at 60 %: pink
    EXPECT_LT(mid[1], 160);
    EXPECT_GT(mid[1], 60);
    // (101, 150) pt becomes (50.5, (792 − 150) / 2) = pixel (51, 321).
    const unsigned char* edge = at(51, 321);  // the square's outline at (101, 150) pt
    EXPECT_GT(edge[0], 200);
    // The outline is opaque red, so green stays low.
    EXPECT_LT(edge[1], 60);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace chalkor
