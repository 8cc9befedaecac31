// Pictures as image XObjects (the PNG reader, JPEG headers), picture stamps and their crop window,
// standard stamps and links to named destinations. Rendering by other readers and every PNG
// layout are checked by scripts/check-image-embedding.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>

#include "pdf_document/annotations/annotation_editing.h"
#include "pdf_document/annotations/link_target.h"
#include "pdf_document/images/deflate.h"
#include "pdf_document/images/embeddable_image.h"
#include "pdf_document/images/png_image.h"
#include "pdf_document/tests/letter_pages.h"

namespace chalkor {
namespace {

using Samples = std::vector<std::vector<int>>;  // rows of raw samples

// Writes v as four bytes, most significant first, which is the order PNG uses for lengths and
// sizes; for example, 0x0102 becomes 00 00 01 02.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

// Lays out one chunk as a 4-byte length counting only the data, then the 4 type characters, then
// the data, then a 4-byte CRC field; `type` must point to at least four characters.
void addChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    put32(out, uint32_t(data.size()));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, 0);  // the reader does not check CRCs
}

// A PNG with filter type 0 rows; `rows` hold raw samples, packed at `depth`.
std::vector<uint8_t> pngFile(int width, int height, int colorType, int depth, const Samples& rows,
                             bool interlace = false,
                             std::vector<std::pair<const char*, std::vector<uint8_t>>> extra = {}) {
    // Samples per pixel by colour type: 2 (RGB) gives 3, 4 (grey with alpha) gives 2, 6 (RGBA)
    // gives 4, and 0 (grey) or 3 (palette) gives 1.
    const int spp = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
    std::vector<uint8_t> filtered;
    // Emits one scanline for each row y0, y0+dy, … holding columns x0, x0+dx, …; each row of
    // `rows` must hold width * spp samples, indexed as rows[y][x * spp + s].
    auto pass = [&](int x0, int y0, int dx, int dy) {
        for (int y = y0; y < height; y += dy) {
            std::vector<int> samples;
            for (int x = x0; x < width; x += dx)
                for (int s = 0; s < spp; ++s) samples.push_back(rows[y][x * spp + s]);
            // Every row of a pass takes the same columns, so if one row is empty the whole pass is
            // empty and writes no scanlines, not even filter bytes. For example, at width 1 the
            // pass starting at column 4 writes nothing.
            if (samples.empty()) return;
            filtered.push_back(0);
            int acc = 0, bits = 0;
            for (int v : samples) {
                // A 16-bit sample goes out as two bytes, high byte first; 0x1234 becomes 12 34.
                if (depth == 16) {
                    filtered.push_back(uint8_t(v >> 8));
                    filtered.push_back(uint8_t(v));
                    continue;
                }
                // Smaller depths pack from the high bits; at depth 1 the samples 1, 0, 1 leave acc
                // = 0b101 with bits = 3.
                acc = acc << depth | v;
                bits += depth;
                if (bits == 8) filtered.push_back(uint8_t(acc)), acc = bits = 0;
            }
            // Pads the row's last byte on the right with zero bits, so 0b101 shifted by 5 becomes
            // 0xA0. `acc` and `bits` are reset for each row, so every scanline starts on a byte
            // boundary.
            if (bits) filtered.push_back(uint8_t(acc << (8 - bits)));
        }
    };
    if (interlace) {
        // The seven Adam7 passes in order, each given as {x0, y0, dx, dy}.
        const int p[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                             {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto& q : p) pass(q[0], q[1], q[2], q[3]);
    } else {
        pass(0, 0, 1, 1);
    }
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    put32(ihdr, uint32_t(width));
    put32(ihdr, uint32_t(height));
    // After the dimensions come bit depth, colour type, compression 0, filter 0, and interlace (1
    // selects Adam7).
    ihdr.insert(ihdr.end(), {uint8_t(depth), uint8_t(colorType), 0, 0, uint8_t(interlace)});
    addChunk(out, "IHDR", ihdr);
    // Extra chunks such as PLTE and tRNS are placed between IHDR and the single IDAT.
    for (const auto& [type, data] : extra) addChunk(out, type, data);
    addChunk(out, "IDAT", pdfDeflate(filtered).toVector());
    addChunk(out, "IEND", {});
    return out;
}

// Inflates a stream's bytes into a 64 KiB buffer; a larger payload makes uncompress fail with
// something other than Z_OK, so the images checked here stay small.
std::vector<uint8_t> decoded(const CosStreamPtr& stream) {
    // Our own payloads are plain zlib data.
    const Bytes& data = stream->data();
    std::vector<uint8_t> out(1 << 16);
    uLongf size = uLongf(out.size());
    EXPECT_EQ(uncompress(out.data(), &size, data.data(), uLong(data.size())), Z_OK);
    // Shrinks the buffer to the inflated length that uncompress wrote back into size.
    out.resize(size);
    return out;
}

TEST(PngImage, EdgeCasesOfTheReader) {
    // A 2 x 2 RGBA picture: RGB samples and a grey soft mask with the four alpha values.
    auto rgba = PdfEmbeddableImage::png(
        pngFile(2, 2, 6, 8, {{10, 20, 30, 0, 40, 50, 60, 85}, {70, 80, 90, 170, 1, 2, 3, 255}}));
    EXPECT_EQ(cosCast<CosName>(rgba.dictionary->get("ColorSpace"))->value(), "DeviceRGB");
    // The main stream keeps only the three colour samples of each pixel; the alphas 0, 85, 170,
    // 255 go to the soft mask in pixel order.
    EXPECT_EQ(decoded(CosStream::make(rgba.dictionary, rgba.data)),
              (std::vector<uint8_t>{10, 20, 30, 40, 50, 60, 70, 80, 90, 1, 2, 3}));
    ASSERT_TRUE(rgba.softMask);
    EXPECT_EQ(decoded(rgba.softMask), (std::vector<uint8_t>{0, 85, 170, 255}));

    // A palette whose tRNS leaves every entry opaque needs no soft mask.
    auto opaque = PngImage::decode(pngFile(
        2, 1, 3, 8, {{0, 1}}, false, {{"PLTE", {255, 0, 0, 0, 0, 255}}, {"tRNS", {255, 255}}}));
    EXPECT_FALSE(opaque.alpha);
    // Palette indices 0 and 1 expand to the three bytes of their PLTE entries, red and then blue.
    EXPECT_EQ(opaque.pixels, (std::vector<uint8_t>{255, 0, 0, 0, 0, 255}));

    // 1-bit grey stores 0 and 255; 16-bit keeps all its bits.
    EXPECT_EQ(PngImage::decode(pngFile(3, 1, 0, 1, {{1, 0, 1}})).pixels,
              (std::vector<uint8_t>{255, 0, 255}));
    auto deep = PngImage::decode(pngFile(2, 1, 0, 16, {{0x1234, 0xFEDC}}));
    EXPECT_EQ(deep.bitsPerComponent, 16);
    EXPECT_EQ(deep.pixels, (std::vector<uint8_t>{0x12, 0x34, 0xFE, 0xDC}));

    // Data cut short: the missing rows read as zero; a stream far too small for its size is
    // refused rather than sizing a huge image.
    {
        // A 4 x 4 grey file whose first 33 bytes are the 8-byte signature plus IHDR (4 length, 4
        // type, 13 data, 4 CRC).
        auto file = pngFile(4, 4, 0, 8, {{9, 9, 9, 9}, {8, 8, 8, 8}, {7, 7, 7, 7}, {6, 6, 6, 6}});
        // Ten bytes: a filter byte and four samples for each of the first two rows only.
        std::vector<uint8_t> idat =
            pdfDeflate(std::vector<uint8_t>{0, 9, 9, 9, 9, 0, 8, 8, 8, 8}).toVector();
        std::vector<uint8_t> cut(file.begin(), file.begin() + 33);  // signature and IHDR
        addChunk(cut, "IDAT", idat);
        EXPECT_EQ(PngImage::decode(cut).pixels,
                  (std::vector<uint8_t>{9, 9, 9, 9, 8, 8, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0}));
        std::vector<uint8_t> huge = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        // Width and height are both 4096 at 8-bit grey, yet the only IDAT is the same ten bytes.
        addChunk(huge, "IHDR", {0, 0, 0x10, 0, 0, 0, 0x10, 0, 8, 0, 0, 0, 0});
        addChunk(huge, "IDAT", idat);
        EXPECT_THROW(PngImage::decode(huge), std::invalid_argument);
    }

    // Interlaced and plain twins read the same, down to sizes where passes are empty.
    for (int size : {1, 3, 9}) {
        Samples rows(size);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) rows[y].insert(rows[y].end(), {x * 20, y * 20, 7});
        const auto plain = PngImage::decode(pngFile(size, size, 2, 8, rows));
        const auto laced = PngImage::decode(pngFile(size, size, 2, 8, rows, true));
        EXPECT_EQ(plain.pixels, laced.pixels) << size;
        // Checks that the bottom-right pixel's red sample, at byte (size*size - 1)*3, is (size -
        // 1)*20; for size 9 that is byte 240 with value 160.
        EXPECT_EQ(plain.pixels[size_t(size * size - 1) * 3], (size - 1) * 20) << size;
    }
}

TEST(PdfEmbeddableImage, RefusesWhatItCannotEmbed) {
    // Only the signature and IHDR with no IDAT, so each header error must be caught before any
    // image data is read.
    auto header = [](std::vector<uint8_t> ihdr) {
        std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        addChunk(out, "IHDR", ihdr);
        return out;
    };
    // SOI, then a start-of-frame with the given component count.
    auto jpeg = [](uint8_t components) {
        // SOI, then an SOF0 segment of length 11 with precision 8, height 4, width 6 and the given
        // component count, then one component spec (id 1, sampling 0x11, table 0), then EOI.
        return std::vector<uint8_t>{0xFF, 0xD8, 0xFF,       0xC0, 0,    11, 8,    0,   4,
                                    0,    6,    components, 1,    0x11, 0,  0xFF, 0xD9};
    };
    const std::vector<std::pair<std::vector<uint8_t>, std::string>> table = {
        {{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0},
         "unrecognized image format (expected JPEG or PNG)"},
        {header({0, 0, 0, 1}), "truncated IHDR"},
        {header({0, 0, 0, 0, 0, 0, 0, 1, 8, 0, 0, 0, 0}), "invalid PNG dimensions"},
        {header({0, 0, 0, 1, 0, 0, 0, 1, 8, 5, 0, 0, 0}), "unsupported PNG color type 5"},
        {header({0, 0, 0, 1, 0, 0, 0, 1, 3, 0, 0, 0, 0}), "unsupported PNG bit depth 3"},
        {jpeg(4), "CMYK JPEGs are not supported for embedding"},
        {{0xFF, 0xD8, 0xFF, 0xD9, 0, 0, 0, 0, 0, 0, 0, 0}, "no JPEG start-of-frame marker found"},
    };
    // Each entry must throw invalid_argument with exactly its message; if decode returns instead,
    // the failure names the message it expected.
    for (const auto& [bytes, message] : table) {
        try {
            PdfEmbeddableImage::decode(bytes);
            ADD_FAILURE() << "accepted: " << message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
    // A grey JPEG goes in as it is.
    const auto grey = jpeg(1);
    auto image = PdfEmbeddableImage::decode(grey);
    EXPECT_EQ(cosCast<CosName>(image.dictionary->get("ColorSpace"))->value(), "DeviceGray");
    EXPECT_EQ(cosCast<CosName>(image.dictionary->get("Filter"))->value(), "DCTDecode");
    EXPECT_EQ(image.data.toVector(), grey);
    // Width 6 and height 4 come from the frame header, which stores the height before the width.
    EXPECT_EQ(image.width, 6);
    EXPECT_EQ(image.height, 4);
}

TEST(PdfEmbeddableImage, ExifOrientationTurnsTheUprightSize) {
    // SOI, APP1 with a big-endian TIFF header whose IFD0 holds orientation 6, then the frame.
    std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE1, 0, 34};
    const char exif[] = "Exif\0\0MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0";
    jpeg.insert(jpeg.end(), exif, exif + 32);
    jpeg.insert(jpeg.end(), {0xFF, 0xC0, 0, 11, 8, 0, 4, 0, 6, 3, 1, 0x11, 0, 0xFF, 0xD9});
    auto image = PdfEmbeddableImage::decode(jpeg);
    EXPECT_EQ(image.orientation, 6);
    // Orientation 6 swaps the stored 6 x 4 into an upright 4 x 6.
    EXPECT_EQ(image.uprightWidth(), 4);
    EXPECT_EQ(image.uprightHeight(), 6);
    EXPECT_EQ(image.data.toVector(), jpeg);  // turned by the matrix only
    // Every orientation maps the unit square onto itself.
    for (int o = 1; o <= 8; ++o) {
        image.orientation = o;
        const PdfMatrix m = image.orientationMatrix();
        for (auto [x, y] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}}) {
            // Applies the matrix's affine map to each corner of the unit square; every corner must
            // land on a corner, so each turn or mirror keeps the picture inside the square.
            const double u = m.a() * x + m.c() * y + m.e(), v = m.b() * x + m.d() * y + m.f();
            EXPECT_TRUE((u == 0 || u == 1) && (v == 0 || v == 1)) << o;
        }
    }
}

TEST(PdfEmbeddableImage, DownsamplingAveragesBoxes) {
    Samples rows(2);
    // Row 0 is 0, 10, 20, 30 and row 1 is 100, 110, 120, 130.
    for (int x = 0; x < 4; ++x) rows[0].push_back(x * 10), rows[1].push_back(x * 10 + 100);
    const auto file = pngFile(4, 2, 0, 8, rows);
    // Takes the original file bytes and a 2 x 1 target, so each output sample is the average of a
    // 2 x 2 box.
    auto small = PdfEmbeddableImage::decode(file).downsampled(file, 2, 1);
    EXPECT_EQ(small.width, 2);
    EXPECT_EQ(small.height, 1);
    // (0 + 10 + 100 + 110) / 4 and (20 + 30 + 120 + 130) / 4
    EXPECT_EQ(decoded(CosStream::make(small.dictionary, small.data)),
              (std::vector<uint8_t>{55, 75}));
    // Asking for 8 x 8 on a 4 x 2 image keeps the width at 4, so downsampled never enlarges.
    EXPECT_EQ(PdfEmbeddableImage::decode(file).downsampled(file, 8, 8).width, 4);
}

std::shared_ptr<PdfDocument> letter(int pages = 1) {
    return PdfDocument::open(test_documents::letterPages(pages));
}

std::string appearanceText(const PdfAnnotation& a) {
    // Decodes the normal appearance stream so its content operators can be compared as text.
    const Bytes b = a.document()->cos()->decodeStreamData(a.normalAppearance());
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

TEST(ImageStamp, CropWindowAndRect) {
    auto doc = letter();
    PdfEditor editor(doc);
    PdfAnnotationEditing editing(editor);
    const auto file = pngFile(2, 1, 2, 8, {{255, 0, 0, 0, 0, 255}});
    PdfMarkSpec spec;
    // A padded tag and a blank one; after saving, the tag array holds a single entry.
    spec.stampTags = {" class ", " "};
    editing.addImageStamp(0, PdfRect(100, 100, 300, 200), PdfEmbeddableImage::decode(file), spec);
    doc = PdfDocument::open(editor.save());
    auto stamp = pdfPageAnnotations(doc, 0).at(0);
    EXPECT_TRUE(stamp.isImageStamp());
    // The unit image is scaled to 200 x 100 and moved to (100, 100), filling the rect.
    EXPECT_EQ(appearanceText(stamp), "q\n200 0 0 100 100 100 cm\n/Img0 Do\nQ\n");
    auto tags = cosCast<CosArray>(stamp.dictionary()->get("TarnPdfStampTags"));
    ASSERT_TRUE(tags);
    EXPECT_EQ(tags->size(), 1u);

    // The right half, shown in the right half of the old rect.
    PdfEditor crop(doc);
    PdfAnnotationEditing cropping(crop);
    ASSERT_TRUE(cropping.cropImageStamp(0, stamp.dictionary(), {0.5, 0, 1, 1},
                                        PdfRect(200, 100, 300, 200)));
    // Reopening from the saved bytes makes the checks read what the file holds.
    doc = PdfDocument::open(crop.save());
    stamp = pdfPageAnnotations(doc, 0).at(0);
    EXPECT_EQ(pdfImageStampCrop(stamp), (PdfImageCrop{0.5, 0, 1, 1}));
    EXPECT_EQ(stamp.rect(), PdfRect(200, 100, 300, 200));
    EXPECT_EQ(appearanceText(stamp),
              "q\n200 100 100 100 re\nW\nn\n200 0 0 100 100 100 cm\n/Img0 Do\nQ\n");

    // The whole window removes the marker; a text stamp cannot be cropped.
    PdfEditor reset(doc);
    PdfAnnotationEditing resetting(reset);
    ASSERT_TRUE(
        resetting.cropImageStamp(0, stamp.dictionary(), {0, 0, 1, 1}, PdfRect(100, 100, 300, 200)));
    // The marker's removal is checked on the edited dictionary, without saving first.
    EXPECT_FALSE(stamp.dictionary()->get("TarnPdfImageCrop"));
    auto text = resetting.addStamp(0, PdfRect(10, 10, 90, 40), "OK", {});
    // Cropping a stamp that is not an image stamp reports false instead of throwing.
    EXPECT_FALSE(resetting.cropImageStamp(0, text, {0, 0, 0.5, 0.5}, PdfRect(10, 10, 50, 40)));
}

TEST(ImageStamp, StandardStampsAndNamedLinks) {
    auto doc = letter();
    PdfEditor editor(doc);
    PdfAnnotationEditing editing(editor);
    PdfMarkSpec spec;
    // The padded type is stored trimmed as "Homework".
    spec.stampType = " Homework ";
    auto stamp = editing.addStandardStamp(0, PdfRect(100, 100, 300, 150), "NotApproved", spec);
    EXPECT_EQ(cosCast<CosName>(stamp->get("Name"))->value(), "NotApproved");
    EXPECT_EQ(cosCast<CosString>(stamp->get("Contents"))->text(), "NOT APPROVED");
    EXPECT_EQ(cosCast<CosString>(stamp->get("TarnPdfStampType"))->text(), "Homework");
    // "Checked" is refused with invalid_argument, while "NotApproved" is accepted.
    EXPECT_THROW(editing.addStandardStamp(0, PdfRect(0, 0, 10, 10), "Checked", spec),
                 std::invalid_argument);
    EXPECT_EQ(pdfStandardStampNames().size(), 14u);

    auto link = editing.addLinkToNamedDestination(0, PdfRect(10, 10, 50, 30), "chapter-2");
    auto action = cosCast<CosDictionary>(link->get("A"));
    ASSERT_TRUE(action);
    EXPECT_EQ(cosCast<CosName>(action->get("S"))->value(), "GoTo");
    EXPECT_EQ(cosCast<CosString>(action->get("D"))->text(), "chapter-2");
    // An empty destination name is refused.
    EXPECT_THROW(editing.addLinkToNamedDestination(0, PdfRect(10, 10, 50, 30), ""),
                 std::invalid_argument);
}

TEST(LinkTarget, PagesNamesAndAddresses) {
    auto doc = letter(6);
    PdfEditor editor(doc);
    PdfAnnotationEditing editing(editor);
    // Target page 4 with no top; the next link targets page 2 with top 500.
    editing.addLinkToDestination(0, PdfRect(10, 10, 100, 30), 4);
    editing.addLinkToDestination(0, PdfRect(10, 40, 100, 60), 2, 500.0);
    editing.addLinkToUri(0, PdfRect(10, 70, 100, 90), "https://example.org/a?b=1");
    editing.addLinkToNamedDestination(0, PdfRect(10, 100, 100, 120), "results");
    editing.addLinkToNamedDestination(0, PdfRect(10, 130, 100, 150), "nowhere");
    // Over the first link, a later one wins where they overlap.
    editing.addLinkToDestination(0, PdfRect(50, 10, 100, 30), 1);
    auto catalog = editor.cos().catalog();
    auto dests = CosDictionary::make();
    // page(3) and the expected page 3 for "results" show that destinations use the same zero-based
    // page index as page().
    auto page4 = editor.cos().referenceTo(doc->page(3)->dictionary());
    ASSERT_TRUE(page4);
    dests->set("results", CosArray::make({CosReference::make(page4->number, page4->generation),
                                          cosName("Fit")}));
    catalog->set("Dests", dests);
    // Marks the catalog as changed so the save writes the new /Dests.
    editor.updater().markChanged(catalog);
    doc = PdfDocument::open(editor.save());

    auto at = [&](double x, double y) { return pdfLinkDestinationAt(doc, 0, {x, y}); };
    ASSERT_TRUE(at(20, 20));
    EXPECT_EQ(at(20, 20)->page, 4);
    // (60, 20) lies in both the first link (x 10 to 100) and the later one (x 50 to 100); the
    // later one's page 1 is returned.
    EXPECT_EQ(at(60, 20)->page, 1);
    EXPECT_EQ(at(20, 50)->page, 2);
    EXPECT_EQ(at(20, 50)->top, 500);
    EXPECT_EQ(at(20, 80)->uri, "https://example.org/a?b=1");
    // "results" resolves through the catalog's /Dests to the page referenced there.
    EXPECT_EQ(at(20, 110)->page, 3);
    EXPECT_FALSE(at(20, 140));  // a name the file does not define leads nowhere
    EXPECT_FALSE(at(300, 300));
}

}  // namespace
}  // namespace chalkor
