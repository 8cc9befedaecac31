// Every stream of the JBIG2 corpus, split the way PDF embeds it (page segments in the image
// stream, the rest in /JBIG2Globals; fixtures/make_jbig2_fixtures.py), decoded by us and
// compared with jbig2dec on the standalone file and with pdfimages on the PDF.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "pdf_cos/document.h"
#include "pdf_cos/filters/jbig2.h"
#include "pdf_graphics/image/image_decoder.h"

namespace chalkor {
namespace {

namespace fs = std::filesystem;

// The corpus holds 109 streams; every one of them must be decoded and compared.
constexpr int kMinCompared = 109;

// One byte per pixel, 1 = black, after a "width height" line.
struct BiLevel {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    // The defaulted comparison checks the size and every pixel byte.
    bool operator==(const BiLevel&) const = default;
};

// Expects the text "width height", one separator byte, then exactly width*height pixel bytes; for
// "3 2\n" that is six bytes. A missing file or any other byte count gives nullopt.
std::optional<BiLevel> readRaw(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    BiLevel b;
    in >> b.width >> b.height;
    // Consumes the single byte after the height so it is not counted as a pixel.
    in.get();
    b.pixels.assign(std::istreambuf_iterator<char>(in), {});
    if (b.pixels.size() != size_t(b.width) * b.height) return std::nullopt;
    return b;
}

// An unopenable file reads as empty, which the decode test treats as having no globals.
std::vector<uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Pixels in which two bitmaps of one size differ (-1 when the sizes differ).
long differing(const BiLevel& a, const BiLevel& b) {
    if (a.width != b.width || a.height != b.height) return -1;
    long n = 0;
    // Each mismatching byte adds one, since the comparison yields 0 or 1.
    for (size_t i = 0; i < a.pixels.size(); ++i) n += a.pixels[i] != b.pixels[i];
    return n;
}

// Where an oracle is known to be wrong: our bitmap equals the corpus's reference bitmap (or,
// where the corpus has none, the other oracle's), and the wrong oracle's differs from it in
// exactly this many pixels.
struct KnownOracleFault {
    const char* stream;
    const char* oracle;  // "jbig2dec" or "pdfimages"
    // "bitmap" selects the shared file reference-bitmap.raw, and "jbig2dec" selects this stream's
    // jbig2dec output.
    const char* reference;
    // Compared exactly, so any change in the oracle's output shows up as a failure.
    long oracleWrongPixels;
};

// jbig2dec 0.19 mis-decodes generic refinement (its page differs from the reference page in the
// refined area); poppler's decoder mis-decodes typical prediction in refinement, halftone skip
// grids, reused coding contexts, uncompressed and some Huffman symbol dictionaries.
constexpr KnownOracleFault kKnownOracleFaults[] = {
    {"bitmap-composite-and-xnor-refine", "jbig2dec", "bitmap", 148650},
    {"bitmap-composite-or-xor-replace-refine", "jbig2dec", "bitmap", 10950},
    {"bitmap-halftone-composite", "jbig2dec", "bitmap", 15525},
    {"bitmap-halftone-refine", "jbig2dec", "bitmap", 291},
    {"bitmap-refine", "jbig2dec", "bitmap", 10950},
    {"bitmap-refine-customat", "jbig2dec", "bitmap", 10950},
    {"bitmap-refine-customat-tpgron", "jbig2dec", "bitmap", 10950},
    {"bitmap-refine-lossless", "jbig2dec", "bitmap", 10950},
    {"bitmap-refine-page-subrect", "jbig2dec", "bitmap", 3878},
    {"bitmap-refine-refine", "jbig2dec", "bitmap", 10950},
    {"bitmap-refine-template1", "jbig2dec", "bitmap", 10950},
    {"bitmap-refine-template1-tpgron", "jbig2dec", "bitmap", 10950},
    {"bitmap-refine-tpgron", "jbig2dec", "bitmap", 10950},
    {"bitmap-symbol-context-reuse", "jbig2dec", "bitmap", 10950},
    {"bitmap-symbol-context-reuse-huffman-refagg", "jbig2dec", "bitmap", 10950},
    {"bitmap-symbol-context-reuse-refagg", "jbig2dec", "bitmap", 10950},
    {"bitmap-symbol-manyrefs", "jbig2dec", "bitmap", 10950},
    {"bitmap-symbol-symhuffrefine-textrefine", "jbig2dec", "bitmap", 10950},
    {"bitmap-symbol-symhuffrefine-textrefine-export", "jbig2dec", "bitmap", 10950},
    {"bitmap-symbol-symhuffrefineone", "jbig2dec", "bitmap", 1664},
    {"bitmap-symbol-symhuffrefineseveral", "jbig2dec", "bitmap", 10950},
    {"bitmap-symbol-texthuffrefine", "jbig2dec", "bitmap", 10950},
    {"bitmap-symbol-texthuffrefineB15", "jbig2dec", "bitmap", 10950},
    {"bitmap-symbol-texthuffrefinecustom", "jbig2dec", "bitmap", 10950},
    {"bitmap-symbol-texthuffrefinecustomdims", "jbig2dec", "bitmap", 10950},
    {"bitmap-symbol-texthuffrefinecustompos", "jbig2dec", "bitmap", 10950},
    {"bitmap-symbol-texthuffrefinecustompos-global", "jbig2dec", "bitmap", 10950},
    {"bitmap-symbol-texthuffrefinecustomposdims", "jbig2dec", "bitmap", 10950},
    {"bitmap-symbol-texthuffrefinecustomsize", "jbig2dec", "bitmap", 10950},
    {"bitmap-trailing-7fff-stripped-harder-refine", "jbig2dec", "bitmap", 85837},
    {"annex-h", "pdfimages", "jbig2dec", 1027},
    {"bitmap-composite-and-xnor-halftone", "pdfimages", "bitmap", 3167},
    {"bitmap-halftone-composite", "pdfimages", "bitmap", 1036},
    {"bitmap-halftone-skip-dummy", "pdfimages", "bitmap", 10950},
    {"bitmap-halftone-skip-grid", "pdfimages", "bitmap", 10950},
    {"bitmap-halftone-skip-grid-template1", "pdfimages", "bitmap", 10950},
    {"bitmap-halftone-skip-grid-template2", "pdfimages", "bitmap", 10950},
    {"bitmap-halftone-skip-grid-template3", "pdfimages", "bitmap", 10950},
    {"bitmap-refine-customat-tpgron", "pdfimages", "bitmap", 1539},
    {"bitmap-refine-template1-tpgron", "pdfimages", "bitmap", 12293},
    {"bitmap-refine-tpgron", "pdfimages", "bitmap", 12622},
    {"bitmap-symbol-context-reuse", "pdfimages", "bitmap", 10950},
    {"bitmap-symbol-context-reuse-huffman-refagg", "pdfimages", "bitmap", 19436},
    {"bitmap-symbol-context-reuse-refagg", "pdfimages", "bitmap", 10950},
    {"bitmap-symbol-symhuff-texthuff", "pdfimages", "bitmap", 21},
    {"bitmap-symbol-symhuff-texthuffB10B13", "pdfimages", "bitmap", 21},
    {"bitmap-symbol-symhuffB5B3-texthuffB7B9B12", "pdfimages", "bitmap", 10950},
    {"bitmap-symbol-symhuffcustom-texthuffcustom", "pdfimages", "bitmap", 21},
    {"bitmap-symbol-symhuffrefine-textrefine", "pdfimages", "bitmap", 21},
    {"bitmap-symbol-symhuffrefine-textrefine-export", "pdfimages", "bitmap", 21},
    {"bitmap-symbol-symhuffrefineseveral", "pdfimages", "bitmap", 21},
    {"bitmap-symbol-symhuffuncompressed-texthuff", "pdfimages", "bitmap", 10950},
};

// Linear search on both keys. One stream can be listed once per oracle, as
// bitmap-halftone-composite is. Returns null when the pair is not listed.
const KnownOracleFault* knownFault(const std::string& stream, const std::string& oracle) {
    for (const auto& k : kKnownOracleFaults)
        if (stream == k.stream && oracle == k.oracle) return &k;
    return nullptr;
}

// One manifest line: stream name, page width and height, and a status in which "ok" means the
// fixture files were made.
struct Entry {
    std::string name;
    int width = 0, height = 0;
    std::string status;
};

class Jbig2Corpus : public ::testing::Test {
protected:
    // Runs once for the suite and leaves either entries_ filled or skip_ set, and SetUp skips
    // every test while skip_ is non-empty. A missing corpus, missing tools or a failing script all
    // end here with a reason instead of a failure.
    static void SetUpTestSuite() {
        const fs::path corpus = fs::path(CHALKOR_CORPUS_DIR) / "jbig2";
        if (!fs::exists(corpus)) {
            skip_ = "no JBIG2 corpus at " + corpus.string();
            return;
        }
        // system returns non-zero when python3, a module or a tool is absent.
        if (std::system("/usr/bin/python3 -c 'import pikepdf, PIL' 2>/dev/null") != 0 ||
            std::system("jbig2dec --version >/dev/null 2>&1") != 0 ||
            std::system("pdfimages -v >/dev/null 2>&1") != 0) {
            skip_ = "python3 with pikepdf and PIL, jbig2dec and pdfimages are needed";
            return;
        }
        // The process id keeps concurrent runs from sharing one fixture directory, and the remove
        // below clears leftovers from an earlier run with the same id.
        dir_ = fs::path(CHALKOR_BINARY_DIR) / ("jbig2-fixtures-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const fs::path script =
            fs::path(CHALKOR_SOURCE_DIR) / "pdf_graphics/tests/fixtures/make_jbig2_fixtures.py";
        const std::string cmd = "/usr/bin/python3 '" + script.string() + "' '" + corpus.string() +
                                "' '" + dir_.string() + "' >/dev/null";
        if (std::system(cmd.c_str()) != 0) {
            skip_ = "the fixture script failed";
            return;
        }
        // Reads whitespace-separated fields until the first line that does not parse, so names
        // must contain no spaces; a missing manifest leaves entries_ empty.
        std::ifstream m(dir_ / "manifest.txt");
        Entry e;
        while (m >> e.name >> e.width >> e.height >> e.status) entries_.push_back(e);
    }
    static void TearDownTestSuite() {
        // The error_code overload reports failure instead of throwing during teardown.
        std::error_code ignored;
        if (!dir_.empty()) fs::remove_all(dir_, ignored);
    }
    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
    }

    // Checks our bitmap against one oracle; a disagreement must be a known oracle fault.
    static void checkAgainst(const Entry& e, const BiLevel& ours, const char* oracle) {
        // A full match must not be listed as a known fault, so stale list entries fail. Any
        // difference, including a size mismatch reported as -1, must be listed. Then our bitmap
        // must match the named reference, and the oracle must differ from it by exactly the listed
        // count. For example, for bitmap-refine with jbig2dec, ours must equal
        // reference-bitmap.raw and jbig2dec's output must differ from it in 10950 pixels.
        auto theirs = readRaw(dir_ / (e.name + "." + oracle + ".raw"));
        ASSERT_TRUE(theirs) << oracle << " gave no bitmap";
        const long diff = differing(ours, *theirs);
        if (diff == 0) {
            EXPECT_EQ(knownFault(e.name, oracle), nullptr)
                << "listed as a known fault of " << oracle << " but agrees now";
            return;
        }
        const KnownOracleFault* known = knownFault(e.name, oracle);
        ASSERT_NE(known, nullptr) << oracle << " differs in " << diff << " pixels";
        // The corpus's reference bitmap, or the other oracle's when the corpus has none.
        const std::string ref = known->reference;
        auto reference = readRaw(
            dir_ / (ref == "jbig2dec" ? e.name + ".jbig2dec.raw" : "reference-" + ref + ".raw"));
        ASSERT_TRUE(reference);
        EXPECT_EQ(differing(ours, *reference), 0) << "we differ from " << known->reference;
        EXPECT_EQ(differing(*theirs, *reference), known->oracleWrongPixels)
            << oracle << " against " << known->reference;
    }

    // Set once in SetUpTestSuite and read by every test of the suite.
    static inline fs::path dir_;
    static inline std::string skip_;
    static inline std::vector<Entry> entries_;
};

// Rows hold one bit per pixel, most significant bit first, with each row padded to whole bytes; a
// set bit becomes 0 and a clear bit becomes 1. For width 10, rowBytes is 2 and pixel 9 is bit 6 of
// the row's second byte.
BiLevel unpack(const Bytes& rows, int width, int height) {
    BiLevel b{width, height, std::vector<uint8_t>(size_t(width) * height)};
    const size_t rowBytes = (size_t(width) + 7) / 8;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            b.pixels[size_t(y) * width + x] =
                ((rows.data()[y * rowBytes + x / 8] >> (7 - x % 8)) & 1) ? 0 : 1;
    return b;
}

// Unmade fixtures and streams we cannot decode are printed rather than failed; the test passes
// only when at least kMinCompared streams were decoded and checked.
TEST_F(Jbig2Corpus, EmbeddedStreamsMatchJbig2decOnTheStandaloneFile) {
    int compared = 0;
    std::vector<std::string> undecoded;
    for (const Entry& e : entries_) {
        SCOPED_TRACE(e.name);
        if (e.status != "ok") {
            undecoded.push_back(e.name + ": fixture not made (" + e.status + ")");
            continue;
        }
        // A missing or empty globals file means the stream is decoded without globals.
        const auto globals = readFile(dir_ / (e.name + ".globals"));
        const auto page = readFile(dir_ / (e.name + ".page"));
        // The size arguments come height first, then width.
        auto result = Jbig2Decoder::decode(
            page, globals.empty() ? std::nullopt : std::optional<std::span<const uint8_t>>(globals),
            e.height, e.width);
        if (!result.rows) {
            // A failed decode must carry a reason.
            EXPECT_FALSE(result.problem.empty());
            undecoded.push_back(e.name + ": " + result.problem);
            continue;
        }
        checkAgainst(e, unpack(*result.rows, e.width, e.height), "jbig2dec");
        ++compared;
    }
    for (const auto& u : undecoded) std::printf("  not decoded: %s\n", u.c_str());
    std::printf("  %d of %zu streams compared with jbig2dec\n", compared, entries_.size());
    EXPECT_GE(compared, kMinCompared);
}

TEST_F(Jbig2Corpus, PdfImagesMatchPdfimages) {
    int compared = 0;
    std::vector<std::string> undecoded;
    for (const Entry& e : entries_) {
        SCOPED_TRACE(e.name);
        if (e.status != "ok") continue;
        const auto bytes = readFile(dir_ / (e.name + ".pdf"));
        auto doc = CosDocument::open(Bytes::copyOf(std::span<const uint8_t>(bytes)));
        auto ctx = pdfImageContext(*doc);
        // Walks Catalog, Pages, the first Kid, its Resources and the XObject named Im0, the layout
        // each fixture PDF must have.
        auto pageDict = cosCast<CosDictionary>(doc->resolve(
            cosCast<CosArray>(
                doc->resolve(cosCast<CosDictionary>(doc->resolve(doc->catalog()->get("Pages")))
                                 ->get("Kids")))
                ->at(0)));
        auto resources = cosCast<CosDictionary>(doc->resolve(pageDict->get("Resources")));
        auto xobjects = cosCast<CosDictionary>(doc->resolve(resources->get("XObject")));
        auto image = cosCast<CosStream>(doc->resolve(xobjects->get("Im0")));
        ASSERT_TRUE(image);
        auto pixels = decodePdfImagePixels(ctx, image);
        // The reason shown is the last problem the document recorded, if there is one.
        if (!pixels) {
            std::string reason = doc->stats().problems.empty()
                                     ? "(no reason recorded)"
                                     : doc->stats().problems.back().message;
            undecoded.push_back(e.name + ": " + reason);
            continue;
        }
        ASSERT_EQ(pixels->width, e.width);
        ASSERT_EQ(pixels->height, e.height);
        BiLevel ours{e.width, e.height, std::vector<uint8_t>(size_t(e.width) * e.height)};
        for (size_t i = 0; i < ours.pixels.size(); ++i) {
            // Pixels are four bytes apart and only the first byte of each is read. That byte must
            // be 0 or 255, and 0 counts as black (1).
            const uint8_t v = pixels->bytes[i * 4];
            ASSERT_TRUE(v == 0 || v == 255);
            ours.pixels[i] = v == 0;
        }
        checkAgainst(e, ours, "pdfimages");
        ++compared;
    }
    for (const auto& u : undecoded) std::printf("  not decoded: %s\n", u.c_str());
    std::printf("  %d of %zu PDF images compared with pdfimages\n", compared, entries_.size());
    EXPECT_GE(compared, kMinCompared);
}

// Images sharing one globals stream decode it once; globals of the same length but other
// bytes are never served from the cache.
TEST_F(Jbig2Corpus, GlobalsAreReusedOnlyForTheSameBytes) {
    // Needs the bitmap-symbol-global entry, whose globals file must be non-empty.
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [](const Entry& e) { return e.name == "bitmap-symbol-global"; });
    ASSERT_NE(it, entries_.end());
    const Entry& e = *it;
    // Not const, because a byte is flipped below.
    auto globals = readFile(dir_ / (e.name + ".globals"));
    const auto page = readFile(dir_ / (e.name + ".page"));
    ASSERT_FALSE(globals.empty());
    auto run = [&](const std::vector<uint8_t>& g) {
        return Jbig2Decoder::decode(page, std::optional<std::span<const uint8_t>>(g), e.height,
                                    e.width);
    };
    const auto first = run(globals);
    ASSERT_TRUE(first.rows) << first.problem;
    // Read after the first decode, so whether that decode hit the cache does not matter; only the
    // next two calls are counted.
    const uint64_t hits = Jbig2Decoder::globalsCacheHits();
    const auto second = run(globals);
    ASSERT_TRUE(second.rows);
    // The identical globals are served from the cache exactly once.
    EXPECT_EQ(Jbig2Decoder::globalsCacheHits(), hits + 1);
    EXPECT_TRUE(std::equal(first.rows->span().begin(), first.rows->span().end(),
                           second.rows->span().begin()));
    // Flip a byte inside the coded symbols: same length, other bytes.
    globals[globals.size() / 2] ^= 0xFF;
    const auto changed = run(globals);
    // The counter stays unchanged, so the altered globals were decoded afresh rather than matched
    // by length.
    EXPECT_EQ(Jbig2Decoder::globalsCacheHits(), hits + 1);
    // Either the altered globals fail to decode or they give rows different from the first run.
    EXPECT_TRUE(!changed.rows || !std::equal(first.rows->span().begin(), first.rows->span().end(),
                                             changed.rows->span().begin()));
}

}  // namespace
}  // namespace chalkor
