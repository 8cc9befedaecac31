// The decode cache follows revisions: an update that does not touch an image keeps its cached
// pixels; an update that replaces it decodes the new pixels.
#include <gtest/gtest.h>

#include <string>

#include "pdf_cos/document.h"
#include "pdf_cos/document_builder.h"
#include "pdf_cos/incremental_updater.h"
#include "pdf_cos/revision_store.h"
#include "pdf_graphics/image/image_cache.h"
#include "pdf_graphics/image/image_context.h"
#include "pdf_graphics/image/image_decoder.h"

namespace chalkor {
namespace {

// Builds a one-row, 8-bit DeviceGray image whose width is the sample count, so each byte is one
// pixel and inputs of equal length give identical dictionaries.
CosStreamPtr grayImage(std::string samples) {
    auto dict = CosDictionary::make();
    dict->set("Type", cosName("XObject"));
    dict->set("Subtype", cosName("Image"));
    dict->set("Width", cosInt(int64_t(samples.size())));
    dict->set("Height", cosInt(1));
    dict->set("ColorSpace", cosName("DeviceGray"));
    dict->set("BitsPerComponent", cosInt(8));
    dict->set("Length", cosInt(int64_t(samples.size())));
    return CosStream::make(dict, Bytes::copyOf(samples));
}

// Object 1 catalog, 2 pages, 3 image, 4 info.
Bytes fileWithImage() {
    // Objects are numbered in add order (catalog 1, pages 2, image 3, info 4), and the test
    // fetches the image and info by those numbers; the catalog and pages are filled in after being
    // added.
    CosDocumentBuilder b;
    auto catalog = CosDictionary::make();
    auto pages = CosDictionary::make();
    auto catalogRef = b.add(catalog);
    auto pagesRef = b.add(pages);
    b.add(grayImage(std::string("\x10\x80\xF0", 3)));
    auto info = CosDictionary::make();
    info->set("Title", CosString::make("board"));
    auto infoRef = b.add(info);
    catalog->set("Type", cosName("Catalog"));
    catalog->set("Pages", pagesRef);
    pages->set("Type", cosName("Pages"));
    pages->set("Kids", CosArray::make());
    pages->set("Count", cosInt(0));
    return b.build(catalogRef, infoRef);
}

// First byte of the decoded buffer, the red channel of the first pixel, or -1 when decoding
// returned nothing.
int firstRed(const PdfPixelsPtr& pixels) {
    return pixels ? pixels->bytes.at(0) : -1;
}

TEST(PdfImageDecodeCache, SurvivesUnrelatedUpdatesAndMissesReplacedImages) {
    CosRevisionStore store(fileWithImage());
    auto doc = CosDocument::open(store.snapshot());
    // A 1 MiB budget, ample for one 3 x 1 image.
    PdfImageDecodeCache cache(size_t(1) << 20);
    // Each call fetches object 3 afresh from the current revision and decodes it with no target
    // size, so a replaced stream is what gets decoded.
    auto decode = [&] {
        PdfImageContext ctx = pdfImageContext(*doc);
        auto image = cosCast<CosStream>(doc->getObject(3, 0));
        return decodePdfImageCached(ctx, image, std::nullopt, std::nullopt, false, &cache);
    };
    // The first decode is a miss and fills the cache.
    ASSERT_EQ(firstRed(decode()), 0x10);
    EXPECT_EQ(cache.misses(), 1u);

    struct Step {
        const char* name;
        bool replacesImage;
        int expectedRed;
        uint64_t expectedHits, expectedMisses;
    };
    // Counts are cumulative: each unrelated update adds a hit, the replacement adds a miss with
    // the new first byte 0x55, and the update after it hits the new entry.
    const Step steps[] = {
        {"an update of the Info dictionary", false, 0x10, 1, 1},
        {"another unrelated update", false, 0x10, 2, 1},
        {"an update that replaces the image", true, 0x55, 2, 2},
        {"an unrelated update after it", false, 0x55, 3, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Each update must advance the revision, which is checked once it has been applied.
        const int64_t revisionBefore = doc->revision();
        CosIncrementalUpdater updater(doc);
        if (step.replacesImage) {
            // Same size and dictionary: only the samples differ.
            updater.replaceObject(3, grayImage(std::string("\x55\x66\x77", 3)));
        } else {
            // An unrelated edit: the Info title changes and is marked changed, leaving object 3
            // alone.
            auto info = cosCast<CosDictionary>(doc->getObject(4, 0));
            info->set("Title", CosString::make("stroke " + std::string(step.name)));
            updater.markChanged(info);
        }
        // The update is appended to the store, and the document applies what it wrote.
        doc->applyIncrementalUpdate(updater.appendTo(store));
        ASSERT_GT(doc->revision(), revisionBefore);
        EXPECT_EQ(firstRed(decode()), step.expectedRed);
        EXPECT_EQ(cache.hits(), step.expectedHits);
        EXPECT_EQ(cache.misses(), step.expectedMisses);
    }
    // Rolling back to before the replacement shows the old pixels again (its key again).
    ASSERT_TRUE(doc->rollbackTo(store.revisions()[2]));
    // After the rollback the decode must give the original first byte 0x10 again.
    EXPECT_EQ(firstRed(decode()), 0x10);
}

}  // namespace
}  // namespace chalkor
