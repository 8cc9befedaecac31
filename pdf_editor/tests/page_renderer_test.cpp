// Annotation pictures and picture rasters of the page renderer: which annotations split into one
// picture per highlighted line, that every picture lands where the viewer's page geometry puts
// the page, that oversized pictures are scaled rather than cut, and an annotation's raster
// against pdftoppm's drawing of the same page.
#include <gtest/gtest.h>

#include <QPainter>
#include <cmath>
#include <string>

#include "pdf_cos/document_builder.h"
#include "pdf_document/annotations/annotation.h"
#include "pdf_document/document.h"
#include "pdf_document/tests/oracle_tools.h"
#include "pdf_editor/canvas/page_renderer.h"
#include "pdf_editor/page_geometry.h"
#include "pdf_graphics/limits.h"
#include "pdf_graphics/recording_device.h"

namespace chalkor {
namespace {

using namespace test_oracles;

// One annotation to write: its /Rect also serves as the appearance form's /BBox, and its quads
// become /QuadPoints only when the list is non-empty.
struct AnnotationSpec {
    std::string subtype;
    PdfRect rect;
    // Axis-aligned quads, written upper-left, upper-right, lower-left, lower-right.
    std::vector<PdfRect> quads;
    // Appearance content in page space (its box is /Rect); none writes no /AP.
    std::optional<std::string> appearance;
};

// PDF rectangle order is left, bottom, right, top, so this array round-trips a PdfRect built as
// (left, bottom, right, top).
CosPtr rectArray(const PdfRect& r) {
    return CosArray::make(
        {cosReal(r.left()), cosReal(r.bottom()), cosReal(r.right()), cosReal(r.top())});
}

// One Letter page (rotated when asked) with white content under the given annotations.
Bytes pageWithAnnotations(const std::vector<AnnotationSpec>& specs, int rotation = 0) {
    // The page tree and page are added before their contents are set, so the page's /Parent and
    // each annotation's /P can refer to them by reference; the catalog is added last and handed to
    // build.
    CosDocumentBuilder b;
    auto root = CosDictionary::make();
    auto rootRef = b.add(root);
    auto page = CosDictionary::make();
    auto pageRef = b.add(page);
    page->set("Type", cosName("Page"));
    page->set("Parent", rootRef);
    page->set("MediaBox", CosArray::make({cosInt(0), cosInt(0), cosInt(612), cosInt(792)}));
    // /Rotate is written only when nonzero, so an unrotated page carries no key at all.
    if (rotation) page->set("Rotate", cosInt(rotation));
    auto annots = CosArray::make();
    for (const auto& s : specs) {
        auto a = CosDictionary::make();
        a->set("Type", cosName("Annot"));
        a->set("Subtype", cosName(s.subtype));
        a->set("Rect", rectArray(s.rect));
        a->set("P", pageRef);
        // /F 4 sets the Print flag bit of the PDF annotation flags.
        a->set("F", cosInt(4));
        if (!s.quads.empty()) {
            auto q = CosArray::make();
            // Each quad gives eight numbers in the order upper-left, upper-right, lower-left,
            // lower-right; quadAt(600) writes 100 620 300 620 100 600 300 600.
            for (const auto& r : s.quads)
                for (double v : {r.left(), r.top(), r.right(), r.top(), r.left(), r.bottom(),
                                 r.right(), r.bottom()})
                    q->push(cosReal(v));
            a->set("QuadPoints", q);
        }
        if (s.appearance) {
            auto d = CosDictionary::make();
            d->set("Type", cosName("XObject"));
            d->set("Subtype", cosName("Form"));
            d->set("BBox", rectArray(s.rect));
            // The stream is stored raw, so /Length is simply the byte count of the appearance
            // string.
            d->set("Length", cosInt(int64_t(s.appearance->size())));
            auto ap = CosDictionary::make();
            ap->set("N", b.add(CosStream::make(d, Bytes::copyOf(std::string_view(*s.appearance)))));
            a->set("AP", ap);
        }
        annots->push(b.add(a));
    }
    page->set("Annots", annots);
    root->set("Type", cosName("Pages"));
    root->set("Kids", CosArray::make({pageRef}));
    root->set("Count", cosInt(1));
    auto catalog = CosDictionary::make();
    catalog->set("Type", cosName("Catalog"));
    catalog->set("Pages", rootRef);
    return b.build(b.add(catalog));
}

// The appearance of a highlight that fills its whole /Rect, gaps between the quads included.
std::string filled(const PdfRect& r, const char* color = "1 1 0") {
    // Fills the rectangle with one re f at the given colour; for a /Rect from (100, 540) to (300,
    // 620) it fills 200 by 80 from (100, 540), so the gaps between quads are painted too.
    return std::string(color) + " rg " + pdfFormatDouble(r.left()) + " " +
           pdfFormatDouble(r.bottom()) + " " + pdfFormatDouble(r.width()) + " " +
           pdfFormatDouble(r.height()) + " re f";
}

PdfRect bounding(const std::vector<PdfRect>& quads) {
    // Starts from the first quad, so the list must not be empty; uniting the first quad with
    // itself again changes nothing.
    PdfRect r = quads.front();
    for (const auto& q : quads) r = r.united(q);
    return r;
}

// Arguments run left, bottom, right, top: quadAt(600) spans x 100 to 300 and y 600 to 620.
PdfRect quadAt(double bottom, double left = 100, double right = 300, double height = 20) {
    return {left, bottom, right, bottom + height};
}

struct Opened {
    std::shared_ptr<PdfDocument> document;
    PdfPagePtr page;
    std::vector<PdfAnnotation> annotations;
};

// Every test here builds a single page, so only page 0 and its annotations are opened.
Opened open(const Bytes& bytes) {
    Opened o;
    o.document = PdfDocument::open(bytes);
    o.page = o.document->page(0);
    o.annotations = pdfPageAnnotations(o.document, 0);
    return o;
}

TEST(PageRendererTest, AnnotationPicturesPerQuad) {
    struct Case {
        const char* name;
        std::string subtype;
        std::vector<PdfRect> quads;
        int rotation;
        size_t pictures;
    };
    std::vector<PdfRect> nine;
    // Bottoms 400, 370, …, 160: nine 20-point lines with 10-point gaps, none touching, yet the
    // case expects one picture.
    for (int i = 0; i < 9; ++i) nine.push_back(quadAt(400 - 30 * i));
    // Overlap merges (600–620 with 610–630 gives one picture), while a shared edge does not
    // (600–620 and 620–640 give two).
    const Case cases[] = {
        {"three separate lines",
         "Highlight",
         {quadAt(600), quadAt(570), quadAt(540, 100, 250)},
         0,
         3},
        {"three separate lines, rotated",
         "Highlight",
         {quadAt(600), quadAt(570), quadAt(540, 100, 250)},
         90,
         3},
        {"two overlapping quads", "Highlight", {quadAt(600), quadAt(610)}, 0, 1},
        {"touching edges are disjoint", "Highlight", {quadAt(600), quadAt(620)}, 0, 2},
        {"one quad", "Highlight", {quadAt(600)}, 0, 1},
        {"nine quads", "Highlight", nine, 0, 1},
        {"underline is never split", "Underline", {quadAt(600), quadAt(570)}, 0, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The bounding box is both /Rect and the filled area, so the appearance also covers the
        // gaps that the per-quad pictures must clip away.
        const PdfRect box = bounding(k.quads);
        auto doc = open(pageWithAnnotations({{k.subtype, box, k.quads, filled(box)}}, k.rotation));
        ASSERT_EQ(doc.annotations.size(), 1u);
        auto pictures = pdfRenderAnnotationPictures(*doc.page, doc.annotations[0]);
        ASSERT_EQ(pictures.size(), k.pictures);
        const bool turned = k.rotation == 90 || k.rotation == 270;
        // The view width equals the page's shown width (792 when turned), so view units equal
        // points and a view rect can be compared with picture bounds directly.
        const PdfPageGeometry geometry(PdfRect(0, 0, 612, 792), k.rotation, turned ? 792 : 612);
        // An unsplit annotation draws into a picture whose bounds are the whole view, not the
        // annotation's box.
        if (k.pictures == 1) {
            EXPECT_EQ(pictures[0].bounds,
                      QRectF(0, 0, geometry.viewWidth(), geometry.viewHeight()));
            continue;
        }
        for (size_t i = 0; i < pictures.size(); ++i) {
            SCOPED_TRACE(i);
            // Bounds agree with where the viewer's geometry puts the quad.
            const PdfRect want = geometry.toViewRect(k.quads[i]);
            const QRectF& got = pictures[i].bounds;
            EXPECT_NEAR(got.left(), want.left(), 1e-9);
            // The view rect's y axis points down, so its bottom() is the smaller y, the top edge
            // of the QRectF.
            EXPECT_NEAR(got.top(), want.bottom(), 1e-9);
            EXPECT_NEAR(got.width(), want.width(), 1e-9);
            EXPECT_NEAR(got.height(), want.height(), 1e-9);
            // Drawn over the whole page, the picture covers its quad and nothing else: the
            // appearance beyond the quad (the gaps between lines) is clipped.
            QImage page =
                pdfRasterize(pictures[i], QSizeF(geometry.viewWidth(), geometry.viewHeight()), 1);
            // At ratio 2 the region raster is ceil(w·2) by ceil(h·2) pixels: 400 by 40 for a 200
            // by 20 quad.
            QImage region = pdfRasterizeRegion(pictures[i], got, 2);
            ASSERT_EQ(region.size(),
                      QSize(int(std::ceil(got.width() * 2)), int(std::ceil(got.height() * 2))));
            EXPECT_EQ(region.pixelColor(region.width() / 2, region.height() / 2),
                      QColor(255, 255, 0));
            // A pixel one step in from the corner is still yellow, so the picture's content starts
            // right at the quad's edge.
            EXPECT_EQ(region.pixelColor(1, 1), QColor(255, 255, 0));
            int inside = 0, outside = 0;
            for (int y = 0; y < page.height(); ++y)
                for (int x = 0; x < page.width(); ++x) {
                    // Pixels are assigned by their centre; only painted, non-transparent ones are
                    // counted.
                    if (qAlpha(page.pixel(x, y)) == 0) continue;
                    (got.contains(x + 0.5, y + 0.5) ? inside : outside)++;
                }
            EXPECT_EQ(outside, 0);
            // Painted pixels equal the quad's area: 4000 for a 200 by 20 quad, 3000 for the
            // 150-wide third one, and the same under rotation, since the sides only swap.
            EXPECT_EQ(inside, int(std::lround(got.width() * got.height())));
        }
    }
}

TEST(PageRendererTest, AnnotationWithoutAppearanceHasNoPicture) {
    auto doc = open(pageWithAnnotations({{"Square", PdfRect(100, 100, 200, 200), {}, std::nullopt},
                                         {"Highlight",
                                          bounding({quadAt(600), quadAt(570)}),
                                          {quadAt(600), quadAt(570)},
                                          std::nullopt}}));
    ASSERT_EQ(doc.annotations.size(), 2u);
    for (const auto& annotation : doc.annotations) {
        SCOPED_TRACE(annotation.subtype());
        // Without /AP a Highlight is not drawn from its quads; both the single picture and the
        // split list come back empty.
        EXPECT_FALSE(pdfRenderAnnotationPicture(*doc.page, annotation));
        EXPECT_TRUE(pdfRenderAnnotationPictures(*doc.page, annotation).empty());
    }
}

// A picture wider than the raster cap is scaled down to fit, on both axes alike.
TEST(PageRendererTest, OversizedPictureIsScaledNotCropped) {
    RecordingPdfDevice rec;
    // Two 10000-wide halves, red then blue, so the scale along x can be read from where the
    // colours change.
    rec.fillPath(PdfPath::fromRect({0, 0, 10000, 100}), PdfColor(1, 0, 0), PdfFillRule::nonzero, 1);
    rec.fillPath(PdfPath::fromRect({10000, 0, 20000, 100}), PdfColor(0, 0, 1), PdfFillRule::nonzero,
                 1);
    PdfPageFrame frame{PdfRect(0, 0, 20000, 100), 0, 1};
    PdfPicture picture{rec.commands(), pdfPageToDeviceMatrix(frame, 1), QRectF(0, 0, 20000, 100),
                       std::make_shared<const PdfCanvasImages>()};
    QImage image = pdfRasterize(picture, QSizeF(20000, 100), 1);
    // 20000 wide exceeds the side cap, so the scale becomes 16384 / 20000 = 0.8192 on both axes.
    ASSERT_EQ(image.width(), graphics_limits::kMaxRenderSide);
    EXPECT_EQ(image.height(), 82);  // ceil(100 x 16384 / 20000)
    EXPECT_EQ(image.pixelColor(0, 40), QColor(255, 0, 0));
    // The red–blue seam lands at 10000 × 0.8192 = 8192, so 8190 is still red and 8194 already
    // blue.
    EXPECT_EQ(image.pixelColor(8190, 40), QColor(255, 0, 0));
    EXPECT_EQ(image.pixelColor(8194, 40), QColor(0, 0, 255));
    EXPECT_EQ(image.pixelColor(16383, 40), QColor(0, 0, 255)) << "the right end is drawn";
    EXPECT_EQ(image.pixelColor(100, 80).alpha(), 255);
    // 100 × 0.8192 = 81.92 rows, so row 81 is only 92 % covered.
    EXPECT_NEAR(image.pixelColor(100, 81).alpha(), 0.92 * 255, 3) << "the last row is 0.92 covered";

    // Sizes within the cap follow ceil(side x ratio), at least one pixel.
    EXPECT_EQ(pdfRasterize(picture, QSizeF(10.2, 3), 1.5).size(), QSize(16, 5));
    EXPECT_EQ(pdfRasterize(picture, QSizeF(0, 0), 1).size(), QSize(1, 1));
    // A zero or NaN ratio, or an infinite size, is rejected with an exception rather than clamped.
    EXPECT_THROW(pdfRasterize(picture, QSizeF(10, 10), 0), std::invalid_argument);
    EXPECT_THROW(pdfRasterize(picture, QSizeF(10, 10), std::nan("")), std::invalid_argument);
    EXPECT_THROW(pdfRasterize(picture, QSizeF(INFINITY, 10), 1), std::invalid_argument);
}

// One annotation's picture, rastered over white, against pdftoppm's page in the same region.
TEST(PageRendererTest, AnnotationRasterMatchesPdftoppm) {
    if (!hasTool("pdftoppm")) GTEST_SKIP() << "pdftoppm (poppler-utils) is not installed";
    const PdfRect box(400, 100, 520, 180);
    const std::string appearance =
        "0.2 0.4 0.8 rg 400 100 120 80 re f 0.9 0.1 0.1 RG 6 w 420 120 80 40 re S "
        "0 0.6 0 rg 430 130 m 490 130 l 460 170 l h f";
    for (int rotation : {0, 90}) {
        SCOPED_TRACE(rotation);
        const Bytes bytes = pageWithAnnotations({{"Square", box, {}, appearance}}, rotation);
        ScratchDir dir("annotation-picture");
        // At 72 dpi pdftoppm gives one pixel per point, the same scale as the picture's view
        // units.
        const Raster oracle = pdftoppm(dir, dir.write("page.pdf", bytes), 1, 72);
        ASSERT_GT(oracle.width, 0) << "pdftoppm failed";
        auto doc = open(bytes);
        auto picture = pdfRenderAnnotationPicture(*doc.page, doc.annotations.at(0));
        ASSERT_TRUE(picture);
        // The picture's bounds are the whole rotated page, so they must match the oracle's page
        // size.
        ASSERT_EQ(oracle.width, int(picture->bounds.width()));
        ASSERT_EQ(oracle.height, int(picture->bounds.height()));
        const PdfRect view = picture->pageToView.applyToRect(box);
        // A 10-point margin on each side: 140 by 100 around the 120 by 80 box, or 100 by 140 when
        // turned, 14000 pixels either way, all inside the page.
        const QRectF region(view.left() - 10, view.bottom() - 10, view.width() + 20,
                            view.height() + 20);
        QImage raster = pdfRasterizeRegion(*picture, region, 1);
        // pdftoppm draws on white while the picture raster is transparent outside the annotation,
        // so ours is composited on white before comparing.
        QImage onWhite(raster.size(), QImage::Format_ARGB32_Premultiplied);
        onWhite.fill(Qt::white);
        QPainter(&onWhite).drawImage(0, 0, raster);
        int compared = 0, differing = 0, inked = 0;
        for (int y = 0; y < onWhite.height(); ++y)
            for (int x = 0; x < onWhite.width(); ++x) {
                const int ox = int(region.left()) + x, oy = int(region.top()) + y;
                if (ox < 0 || oy < 0 || ox >= oracle.width || oy >= oracle.height) continue;
                const QColor ours = onWhite.pixelColor(x, y);
                const unsigned char* theirs = oracle.at(ox, oy);
                ++compared;
                if (oracle.ink(ox, oy)) ++inked;
                // A channel more than 48 levels off marks the pixel as differing.
                if (std::abs(ours.red() - theirs[0]) > 48 ||
                    std::abs(ours.green() - theirs[1]) > 48 ||
                    std::abs(ours.blue() - theirs[2]) > 48)
                    ++differing;
            }
        EXPECT_EQ(compared, 140 * 100);
        // More than half of the box's 9600 pixels must be ink, so a blank oracle cannot pass.
        EXPECT_GT(inked, 120 * 80 / 2) << "pdftoppm drew the annotation";
        // Anti-aliased edges may differ; the shapes themselves must agree.
        EXPECT_LT(differing, compared / 50) << differing << " of " << compared;
    }
}

TEST(CanvasImagesTest, RequestsOfSharedCellsAndMasks) {
    // Each request is told apart by its object number: 1 for the cell's image, 2 for the mask's
    // image.
    auto request = [](int n) {
        auto r = std::make_shared<PdfImageRequest>();
        r->reference = CosObjectId{n, 0};
        return r;
    };
    auto cellList = std::make_shared<const PdfCommandList>(
        PdfCommandList{std::make_shared<PdfDrawImageCommand>(request(1))});
    auto maskList = std::make_shared<const PdfCommandList>(
        PdfCommandList{std::make_shared<PdfDrawImageCommand>(request(2))});
    auto cell = [&](PdfCommandListPtr list) {
        return std::make_shared<PdfDrawTiledCellCommand>(std::move(list), std::vector<double>{0},
                                                         std::vector<double>{0});
    };
    // The same cell list is drawn twice, followed by a soft mask whose list draws image 2.
    const PdfCommandList commands{
        cell(cellList), cell(cellList),
        std::make_shared<PdfEndSoftMaskedCommand>(true, PdfRect(0, 0, 1, 1), maskList, 0, 1, 0)};
    std::vector<PdfImageRequestPtr> distinct, every;
    collectImageRequests(commands, distinct, /*distinctCells=*/true);
    collectImageRequests(commands, every);
    // With distinctCells the shared cell is visited once (image 1 plus image 2 gives 2); otherwise
    // each draw counts (1 + 1 + 1 gives 3).
    EXPECT_EQ(distinct.size(), 2u);
    EXPECT_EQ(every.size(), 3u);
    EXPECT_TRUE(hasImageDraws(commands));
    EXPECT_TRUE(hasImageDraws({commands[2]})) << "an image inside a soft mask counts";
    const PdfCommandList plain{
        std::make_shared<PdfFillPathCommand>(PdfPath::fromRect({0, 0, 1, 1}), PdfColor(),
                                             PdfFillRule::nonzero, 1),
        cell(std::make_shared<const PdfCommandList>())};
    EXPECT_FALSE(hasImageDraws(plain));
    EXPECT_FALSE(hasImageDraws({}));
}

// Cells that draw a shared cell twice, forty levels deep, would list 2^40 repeats: the repeats
// stop at the cap and every distinct request is still there.
TEST(CanvasImagesTest, NestedSharedCellsStayBounded) {
    auto image = std::make_shared<PdfImageRequest>();
    image->reference = CosObjectId{7, 0};
    auto list = std::make_shared<const PdfCommandList>(
        PdfCommandList{std::make_shared<PdfDrawImageCommand>(image)});
    for (int level = 0; level < 40; ++level) {
        auto twice = std::make_shared<PdfDrawTiledCellCommand>(list, std::vector<double>{0},
                                                               std::vector<double>{0});
        // Each level draws the previous list twice, so after 40 levels image 7 is reached 2^40
        // times.
        list = std::make_shared<const PdfCommandList>(PdfCommandList{twice, twice});
    }
    auto other = std::make_shared<PdfImageRequest>();
    other->reference = CosObjectId{8, 0};
    PdfCommandList commands = *list;
    // The second image is appended after all the repeats, so it is only met once the cap has been
    // reached.
    commands.push_back(std::make_shared<PdfDrawTiledCellCommand>(
        std::make_shared<const PdfCommandList>(
            PdfCommandList{std::make_shared<PdfDrawImageCommand>(other)}),
        std::vector<double>{0}, std::vector<double>{0}));
    std::vector<PdfImageRequestPtr> requests;
    collectImageRequests(commands, requests);
    // The cap bounds the repeats, plus room for the two distinct requests.
    EXPECT_LE(requests.size(), graphics_limits::kMaxImageRequestRepeats + 2);
    // More than two entries shows the repeats themselves are listed up to the cap, not dropped
    // outright.
    EXPECT_GT(requests.size(), 2u);
    EXPECT_EQ(requests.back(), other) << "a request first met after the cap is still listed";
}

}  // namespace
}  // namespace chalkor
