/*
 * Tests the binary codec for render command lists and for page text. Command tests encode lists
 * through serializeCommands and read them back with deserializeCommands, in both the plain and the
 * compact-scope encodings. They check exact byte layouts for repeated paint and aligned path
 * coordinates, the sharing of glyph outlines, how image payloads are carried, and a table of
 * hand-built buffers that must each fail with a given message. Page-text tests cover run fields,
 * search after a round trip, lone surrogates and malformed buffers. The helpers encode and
 * decodeError are shared by all tests, and RandomCommands supplies seeded lists.
 */
#include "pdf_graphics/command_codec.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "pdf_graphics/image/decoded_pixels.h"
#include "pdf_graphics/tests/random_commands.h"
#include "pdf_graphics/tests/text_test_support.h"
#include "pdf_graphics/text/page_text.h"

namespace chalkor {
namespace {

using testing::RandomCommands;

// The list without saves and restores, mask lists included (tiled cells travel plain).
PdfCommandList withoutScopes(const PdfCommandList& list) {
    // The soft-mask command is rebuilt rather than edited, because its mask list is held as a
    // shared const list; the recursion strips scopes at every depth of nested masks.
    PdfCommandList out;
    for (const auto& c : list) {
        if (c->kind() == PdfRenderCommandKind::save || c->kind() == PdfRenderCommandKind::restore)
            continue;
        if (auto m = c->as<PdfEndSoftMaskedCommand>()) {
            out.push_back(std::make_shared<PdfEndSoftMaskedCommand>(
                m->luminosity, m->bounds,
                std::make_shared<const PdfCommandList>(withoutScopes(*m->maskCommands)),
                m->backdrop, m->transferScale, m->transferOffset));
            continue;
        }
        out.push_back(c);
    }
    return out;
}

// A failed encoding is recorded as a test failure and gives empty bytes, so the calling test goes
// on without dereferencing an empty optional.
Bytes encode(const PdfCommandList& commands, PdfCommandEncodeOptions options = {}) {
    auto bytes = serializeCommands(commands, options);
    EXPECT_TRUE(bytes.has_value());
    return Bytes::adopt(bytes ? std::move(*bytes) : std::vector<uint8_t>{});
}

// Turns a decode into a comparable string: the format error's message, "logic: " plus the message
// for a logic_error, or "decoded" when nothing is thrown; the tag-99 case in the malformed table
// relies on the "logic: " prefix.
std::string decodeError(const Bytes& bytes) {
    try {
        deserializeCommands(bytes);
    } catch (const PdfCommandFormatError& e) {
        return e.what();
    } catch (const std::logic_error& e) {
        return std::string("logic: ") + e.what();
    }
    return "decoded";
}

// Sixty seeded lists are each checked twice: the plain encoding must give back the same commands,
// and the compact one must match once saves and restores are removed from both sides.
TEST(CommandCodecTest, RandomListsRoundTripInBothEncodings) {
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        RandomCommands random(seed);
        PdfCommandList commands = random.list(0, 80);
        PdfCommandList plain = deserializeCommands(encode(commands));
        EXPECT_TRUE(pdfSameCommands(commands, plain)) << "seed " << seed << "\n"
                                                      << pdfDescribeCommands(commands) << "---\n"
                                                      << pdfDescribeCommands(plain);
        // Compact lists drop only saves and restores.
        PdfCommandList compact = deserializeCommands(
            encode(commands, {.commandLimit = std::nullopt, .compactStateScopes = true}));
        EXPECT_TRUE(pdfSameCommands(withoutScopes(commands), withoutScopes(compact)))
            << "seed " << seed;
    }
}

// Every proper prefix is tried, from the empty buffer up to one byte short of the whole encoding,
// so no cut point may decode or fail with any other message.
TEST(CommandCodecTest, EveryTruncationFailsAsTruncated) {
    RandomCommands random(7);
    Bytes full = encode(random.list(0, 60));
    for (size_t n = 0; n < full.size(); ++n) {
        std::string error = decodeError(full.slice(0, n));
        // A cut inside a path's verbs or coordinates says so; everything else is a truncation.
        EXPECT_TRUE(error == "buffer truncated" ||
                    error.find("run past the buffer") != std::string::npos)
            << "prefix " << n << ": " << error;
    }
}

TEST(CommandCodecTest, CompactScopesTable) {
    auto fill = std::make_shared<PdfFillPathCommand>(PdfPath::fromRect({0, 0, 1, 1}), PdfColor(),
                                                     PdfFillRule::nonzero, 1.0);
    auto clip =
        std::make_shared<PdfClipPathCommand>(PdfPath::fromRect({0, 0, 1, 1}), PdfFillRule::nonzero);
    auto q = PdfSaveCommand::instance();
    auto Q = PdfRestoreCommand::instance();
    struct Case {
        const char* name;
        PdfCommandList in;
        std::vector<PdfRenderCommandKind> out;
    };
    using K = PdfRenderCommandKind;
    // A save/restore pair around a lone fill disappears. Once a clip is inside, the pair is kept
    // because it bounds the clip. Nested pairs around a clip are kept at both levels, and an
    // unmatched restore passes through as it was.
    const Case cases[] = {
        {"q fill Q", {q, fill, Q}, {K::fillPath}},
        {"q clip fill Q", {q, clip, fill, Q}, {K::save, K::clipPath, K::fillPath, K::restore}},
        {"q q clip Q Q",
         {q, q, clip, Q, Q},
         {K::save, K::save, K::clipPath, K::restore, K::restore}},
        {"unbalanced Q", {Q, fill}, {K::restore, K::fillPath}},
    };
    for (const auto& c : cases) {
        auto decoded = deserializeCommands(
            encode(c.in, {.commandLimit = std::nullopt, .compactStateScopes = true}));
        std::vector<K> kinds;
        for (const auto& d : decoded) kinds.push_back(d->kind());
        EXPECT_EQ(kinds, c.out) << c.name;
    }
}

TEST(CommandCodecTest, RepeatedPaintIsNotResent) {
    auto path = PdfPath::fromSegments({PdfMoveTo{0, 0}, PdfLineTo{1, 1}});
    PdfColor red(1, 0, 0);
    PdfCommandList commands = {
        std::make_shared<PdfFillPathCommand>(path, red, PdfFillRule::nonzero, 0.5),
        std::make_shared<PdfFillPathCommand>(path, red, PdfFillRule::evenOdd, 0.5),
    };
    auto bytes = encode(commands);
    // version, count, tag 2, path (4 + 2 verbs, which end aligned, 16 bytes), flags, colour,
    // alpha, then the second fill: tag, the same path and flags 16 alone.
    size_t pathBytes = 4 + 2 + 16;
    size_t first = 1 + 4 + 1 + pathBytes + 1 + 24 + 8;
    ASSERT_EQ(bytes.size(), first + 1 + pathBytes + 1);
    // Index 61 + 1 + 22 = 84 is the second fill's flags byte and index 28 is the first fill's; the
    // flags alone tell the decoder what to reuse.
    EXPECT_EQ(bytes[first + 1 + pathBytes], 16);
    EXPECT_EQ(bytes[1 + 4 + 1 + pathBytes], 5);
}

TEST(CommandCodecTest, PathCoordinatesAlignToFourBytesOfTheWholeBuffer) {
    // One line-to: version (1), count (4), tag (1), verb count (4) -> the verb at 10; the
    // coordinates start at 12.
    PdfCommandList commands = {std::make_shared<PdfClipPathCommand>(
        PdfPath::fromSegments({PdfLineTo{1.5f, -2}}), PdfFillRule::nonzero)};
    auto bytes = encode(commands);
    // Total 21 bytes: the verb at 10, one padding byte at 11, two 4-byte floats at 12..19, and one
    // final byte.
    ASSERT_EQ(bytes.size(), 10u + 1 + 1 + 8 + 1);
    // The padding byte must be zero for the bytes to be deterministic.
    EXPECT_EQ(bytes[11], 0);
    auto decoded = deserializeCommands(bytes);
    EXPECT_TRUE(pdfSameCommands(commands, decoded));
}

TEST(CommandCodecTest, GlyphOutlineTravelsOnce) {
    auto outline = PdfPath::fromRect({0, 0, 0.5, 0.5});
    auto run = std::make_shared<PdfTextRun>();
    run->glyphs.emplace();
    // All hundred placements share one outline object, so the encoder can send its body once and
    // refer to it afterwards.
    for (int i = 0; i < 100; ++i) {
        run->text += u'a';
        run->glyphs->push_back({i * 0.5, 0, outline, u"a"});
    }
    auto bytes = encode({std::make_shared<PdfDrawTextCommand>(run)});
    auto decoded = deserializeCommands(bytes);
    auto out = decoded[0]->as<PdfDrawTextCommand>()->run;
    ASSERT_EQ(out->glyphs->size(), 100u);
    for (const auto& g : *out->glyphs)
        EXPECT_TRUE(g.outline->isSameObject(*(*out->glyphs)[0].outline));
    // Per placement x, y, its text and a 5-byte reference; the run text and one outline body.
    EXPECT_LT(bytes.size(), 100u * (8 + 8 + 1 + 4 + 1 + 5) + 400);
}

TEST(CommandCodecTest, TextRunOffsetsOnlyWithoutPlacements) {
    RandomCommands random(3);
    auto withOffsets = std::make_shared<PdfTextRun>();
    withOffsets->text = u"ab";
    withOffsets->charOffsets = std::vector<double>{0, 0.5, 1};
    auto withGlyphs = std::make_shared<PdfTextRun>(*withOffsets);
    withGlyphs->glyphs = std::vector<PdfGlyphPlacement>{{0, 0, std::nullopt, u"a"}};
    auto decoded = deserializeCommands(encode({std::make_shared<PdfDrawTextCommand>(withOffsets),
                                               std::make_shared<PdfDrawTextCommand>(withGlyphs)}));
    // Character offsets survive only on a run without glyph placements; the run that has
    // placements loses them even though it was copied from the first.
    EXPECT_TRUE(decoded[0]->as<PdfDrawTextCommand>()->run->charOffsets.has_value());
    EXPECT_FALSE(decoded[1]->as<PdfDrawTextCommand>()->run->charOffsets.has_value());
}

// Hand-made buffers: each must fail with its message, not crash or allocate what it claims.
TEST(CommandCodecTest, MalformedBuffersTable) {
    // Big-endian 32-bit field, the byte order every count and length in these buffers uses.
    auto u32 = [](uint32_t v) {
        return std::vector<uint8_t>{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8),
                                    uint8_t(v)};
    };
    auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return Bytes::adopt(std::move(out));
    };
    std::vector<uint8_t> f64zero(8, 0);
    std::vector<uint8_t> identity;
    // Six big-endian doubles 1, 0, 0, 1, 0, 0 spelled out bit by bit, used where a buffer needs a
    // matrix field.
    for (double v : {1.0, 0.0, 0.0, 1.0, 0.0, 0.0}) {
        uint64_t bits = std::bit_cast<uint64_t>(v);
        for (int s = 56; s >= 0; s -= 8) identity.push_back(uint8_t(bits >> s));
    }
    struct Case {
        const char* name;
        Bytes bytes;
        std::string error;
    };
    // Every buffer starts with version byte 12, the version this build reads, except the first
    // case. The huge counts must report truncation instead of reserving room for the number they
    // claim.
    const Case cases[] = {
        {"version 11", cat({{11}, u32(0)}),
         "render command buffer is format version 11, this build reads 12"},
        {"huge count", cat({{12}, u32(0xFFFFFFFF)}), "buffer truncated"},
        {"fill flags 2", cat({{12}, u32(1), {2}, u32(0), {0, 0}, {2}}), "unknown paint flags 0x2"},
        {"fill rule 3", cat({{12}, u32(1), {6}, u32(0), {0, 0}, {3}}), "unknown fill rule 3"},
        {"colour reused", cat({{12}, u32(1), {2}, u32(0), {0, 0}, {0}}),
         "colour reused before one was sent"},
        {"bad verb", cat({{12}, u32(1), {6}, u32(1), {9}}), "unknown path segment tag 9"},
        {"verbs past end", cat({{12}, u32(1), {6}, u32(1000)}), "path verbs run past the buffer"},
        {"coords past end", cat({{12}, u32(1), {6}, u32(1), {2}}),
         "path coordinates run past the buffer"},
        {"mesh index", cat({{12}, u32(1), {4}, u32(0), u32(3), u32(0), u32(0), u32(0), f64zero}),
         "mesh triangle index 0 out of range"},
        {"mesh huge vertex count", cat({{12}, u32(1), {4}, u32(0x10000000)}), "buffer truncated"},
        {"cell id", cat({{12}, u32(1), {15}, u32(0), u32(0), {2}, u32(0)}),
         "tiled cell id 0 out of range"},
        {"cell inside itself",
         cat({{12}, u32(1), {15}, u32(0), u32(0), {1}, u32(1), {15}, u32(0), u32(0), {2}, u32(0)}),
         "tiled cell 0 referenced inside its own body"},
        {"outline id",
         cat({{12}, u32(1), {7},     u32(0), identity, f64zero, f64zero, f64zero, f64zero, {0},
              {0},  {0},    f64zero, {1},    u32(1),   f64zero, f64zero, {0},     {2},     u32(5)}),
         "glyph outline id 5 out of range"},
        {"blend 16", cat({{12}, u32(1), {9}, {16}}), "unknown blend mode 16"},
        {"tag 99", cat({{12}, u32(1), {99}}), "logic: unknown render command tag 99"},
        {"pixels of wrong size",
         cat({{12},
              u32(1),
              {8},
              identity,
              f64zero,
              {0},
              {0},
              f64zero,
              f64zero,
              f64zero,
              {0},
              {0},
              {1},
              u32(2),
              u32(2),
              u32(3),
              {1, 2, 3}}),
         "image pixels do not match their size"},
    };
    // The two count checks show that serializedCommandCount needs the full 4-byte count after the
    // version, with three bytes it gives nullopt, and that it reads the count without decoding any
    // command.
    for (const auto& c : cases) EXPECT_EQ(decodeError(c.bytes), c.error) << c.name;
    EXPECT_FALSE(serializedCommandCount(cat({{12}, {0, 0, 0}})).has_value());
    EXPECT_EQ(serializedCommandCount(cat({{12}, u32(7)})), 7u);
}

TEST(CommandCodecTest, ImagesCarryReferenceAndRevisionOrTheirStream) {
    auto inlineRequest = std::make_shared<PdfImageRequest>();
    auto dict = CosDictionary::make();
    dict->set("Width", CosInteger::make(1));
    dict->set("Height", CosInteger::make(1));
    inlineRequest->stream =
        CosStream::make(dict, Bytes::copyOf(std::string_view("\xff\x00\x00", 3)));
    inlineRequest->inlineImage = true;
    inlineRequest->transform = PdfMatrix(10, 0, 0, 10, 5, 5);
    auto pixels = std::make_shared<PdfDecodedPixels>();
    pixels->width = 2;
    pixels->height = 1;
    pixels->bytes = {1, 2, 3, 255, 4, 5, 6, 255};
    inlineRequest->pixels = pixels;

    auto decoded =
        deserializeCommands(encode({std::make_shared<PdfDrawImageCommand>(inlineRequest)}));
    auto r = decoded[0]->as<PdfDrawImageCommand>()->request;
    // The inline image keeps its own stream bytes and dictionary, and its decoded pixels travel as
    // well.
    EXPECT_TRUE(r->inlineImage);
    EXPECT_EQ(r->transform, inlineRequest->transform);
    ASSERT_TRUE(r->stream);
    EXPECT_EQ(r->stream->data().toString(), std::string("\xff\x00\x00", 3));
    EXPECT_EQ(r->stream->dictionary()->get("Width")->numberValue(), 1.0);
    ASSERT_TRUE(r->pixels);
    EXPECT_EQ(r->pixels->bytes, pixels->bytes);
    // The pixel width comes from the decoded pixels (2), not from the stream's Width entry (1).
    EXPECT_EQ(r->pixelWidth, 2);

    // An image of the document's own, whose data is still encrypted, cannot travel without a
    // document to name it by: the encoding fails, or sends a placeholder when asked to.
    auto encrypted = std::make_shared<PdfImageRequest>();
    encrypted->stream = CosStream::make(dict, Bytes::copyOf(std::string_view("xyz")));
    encrypted->stream->setPayloadEncrypted(true);
    encrypted->reference = CosObjectId{12, 0};
    PdfCommandList one = {std::make_shared<PdfDrawImageCommand>(encrypted)};
    // With default options the encrypted stream makes serializeCommands return nullopt; with
    // imagePlaceholders set the command is kept but its stream arrives empty.
    EXPECT_FALSE(serializeCommands(one).has_value());
    auto placeholder = serializeCommands(one, {.commandLimit = std::nullopt,
                                               .compactStateScopes = false,
                                               .document = nullptr,
                                               .imagePlaceholders = true});
    ASSERT_TRUE(placeholder.has_value());
    auto p = deserializeCommands(Bytes::adopt(std::move(*placeholder)));
    EXPECT_EQ(p[0]->as<PdfDrawImageCommand>()->request->stream->data().size(), 0u);
}

// The decoder's fuzz seeds are encodings of random lists, which decode, and inputs the fuzzer
// found crashing, which must fail cleanly. Run with
// CHALKOR_WRITE_CODEC_SEEDS=1 to write them afresh.
TEST(CommandCodecTest, FuzzSeedsDecode) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(CHALKOR_SOURCE_DIR) / "fuzz/seeds/fuzz_command_decoder";
    if (std::getenv("CHALKOR_WRITE_CODEC_SEEDS")) {
        fs::create_directories(dir);
        // The seeds are 101, 202 … 808 with list sizes growing 12 at a time; even seeds use the
        // compact encoding, so both encodings are covered by the files written.
        for (uint32_t seed = 1; seed <= 8; ++seed) {
            RandomCommands random(seed * 101);
            auto bytes = serializeCommands(
                random.list(0, 12 * seed),
                {.commandLimit = std::nullopt, .compactStateScopes = seed % 2 == 0});
            // The written file is named random_list_N.bin, so its name never starts with crash_
            // and it is expected to decode.
            std::ofstream(dir / ("random_list_" + std::to_string(seed) + ".bin"), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes->data()),
                       static_cast<std::streamsize>(bytes->size()));
        }
    }
    if (!fs::exists(dir)) GTEST_SKIP() << "no seeds at " << dir;
    int count = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
        // Random lists decode; found crashes (named crash_*) fail with a format error only.
        bool isCrash = entry.path().filename().string().rfind("crash_", 0) == 0;
        try {
            deserializeCommands(Bytes::adopt(std::move(data)));
            // Any other exception is not caught here and ends the test as a failure, so a found
            // crash must fail with PdfCommandFormatError exactly.
            EXPECT_FALSE(isCrash) << entry.path();
        } catch (const PdfCommandFormatError& e) {
            EXPECT_TRUE(isCrash) << entry.path() << ": " << e.what();
        }
        ++count;
    }
    // The eight generated seeds set the floor, and crash files only add to the count.
    EXPECT_GE(count, 8);
}

// --- page text ---------------------------------------------------------------------------

void expectSameRuns(const PdfPageText& a, const PdfPageText& b) {
    // Compares every carried field of each run one by one, with SCOPED_TRACE naming the run index,
    // so a failure shows which run and which field differ.
    EXPECT_EQ(a.pageIndex(), b.pageIndex());
    EXPECT_EQ(a.text(), b.text());
    ASSERT_EQ(a.runs().size(), b.runs().size());
    for (size_t i = 0; i < a.runs().size(); ++i) {
        SCOPED_TRACE(i);
        const PdfExtractedRun &x = a.runs()[i], &y = b.runs()[i];
        EXPECT_EQ(x.text, y.text);
        EXPECT_EQ(x.start, y.start);
        EXPECT_EQ(x.mcid, y.mcid);
        EXPECT_EQ(x.matrix.toList(), y.matrix.toList());
        EXPECT_EQ(x.width, y.width);
        EXPECT_EQ(x.descent, y.descent);
        EXPECT_EQ(x.ascent, y.ascent);
        EXPECT_EQ(x.bounds, y.bounds);
        EXPECT_EQ(x.rightToLeft, y.rightToLeft);
        EXPECT_EQ(x.charOffsets, y.charOffsets);
    }
}

// Runs of an assembled page (two lines, a right-to-left line, a character outside the BMP, a
// run without offsets, marked content) arrive with every field, and selection and search on
// the received text give what they give on the sent one.
TEST(CommandCodecTest, PageTextRoundTripsAndSearchesAlike) {
    using testing::makeRun;
    std::vector<PdfTextRunPtr> runs = {
        makeRun(u"Hello world", 72, 700),
        makeRun(u"second line \U0001F600 here", 72, 680),
        makeRun(u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD", 72, 660),
        makeRun(testing::RunSpec{.text = u"no offsets", .x = 72, .y = 640, .offsets = false}),
    };
    std::const_pointer_cast<PdfTextRun>(runs[0])->mcid = 7;
    // 2^40 cannot be carried in a 32-bit field, so this run tests that the identifier is dropped.
    std::const_pointer_cast<PdfTextRun>(runs[1])->mcid = int64_t(1) << 40;  // beyond 32 bits
    PdfPageText sent = PdfPageText::fromRuns(4, runs);
    ASSERT_GE(sent.runs().size(), 4u);
    PdfPageText received = deserializePageText(Bytes::adopt(serializePageText(sent)));
    // An identifier that does not fit 32 bits travels as absent, never as another one.
    std::vector<PdfExtractedRun> expected = sent.runs();
    int wide = 0;
    for (auto& r : expected)
        if (r.mcid && *r.mcid > int64_t(UINT32_MAX)) r.mcid.reset(), ++wide;
    EXPECT_GT(wide, 0);
    expectSameRuns(PdfPageText(sent.pageIndex(), sent.text(), expected), received);
    bool sawId = false;
    // The small identifier 7 must still arrive unchanged.
    for (const auto& r : received.runs()) sawId = sawId || r.mcid == 7;
    EXPECT_TRUE(sawId);

    // The right-to-left line stands in the page text in logical order; search a piece of it
    // as it stands there.
    std::u16string rtl;
    for (const auto& r : sent.runs())
        if (r.rightToLeft && rtl.empty()) rtl = r.text.substr(0, 3);
    ASSERT_EQ(rtl.size(), 3u);
    for (const std::u16string& query :
         {std::u16string(u"world"), std::u16string(u"line"), rtl, std::u16string(u"offsets")}) {
        // Each query must have at least one hit, and every hit's start, end and rectangles must
        // agree between sent and received text.
        auto want = sent.findAll(query, false, false, false);
        auto got = received.findAll(query, false, false, false);
        ASSERT_EQ(want.size(), got.size());
        ASSERT_FALSE(want.empty());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(want[i].start, got[i].start);
            EXPECT_EQ(want[i].end, got[i].end);
            EXPECT_EQ(want[i].rects, got[i].rects);
        }
    }
    // The rectangle spans y 690..720 around the first line at y 700, and the point (100, 682) lies
    // near the second line, so selection and hit-testing are compared after transport.
    EXPECT_EQ(sent.textIn(PdfRect(0, 690, 600, 720)), received.textIn(PdfRect(0, 690, 600, 720)));
    EXPECT_EQ(sent.positionNear(100, 682), received.positionNear(100, 682));
}

// A lone surrogate has no UTF-8 form: it travels as U+FFFD, one unit as before, so the offsets
// of every later run still point at their text.
TEST(CommandCodecTest, PageTextKeepsOffsetsPastALoneSurrogate) {
    // Six code units in all: a, the lone surrogate, b, space, c, d. The second run's start of 4
    // points at "cd" only if the replacement keeps one unit.
    std::u16string text =
        u"a\xD800"
        u"b cd";
    PdfExtractedRun first;
    first.text =
        u"a\xD800"
        u"b";
    first.charOffsets = std::vector<double>{0, 0.5, 1, 1.5};
    PdfExtractedRun second;
    second.text = u"cd";
    second.start = 4;
    PdfPageText received =
        deserializePageText(Bytes::adopt(serializePageText(PdfPageText(0, text, {first, second}))));
    EXPECT_EQ(received.text(), u"a\uFFFDb cd");
    ASSERT_EQ(received.runs().size(), 2u);
    EXPECT_EQ(received.runs()[0].text, u"a\uFFFDb");
    // The first run's four offsets (text length 3 + 1) still match because U+FFFD takes one unit,
    // as the surrogate did.
    EXPECT_EQ(received.runs()[0].charOffsets, first.charOffsets);
    EXPECT_EQ(received.text().substr(received.runs()[1].start, 2), u"cd");

    // A surrogate encoded in UTF-8 (ED A0 80) is no character either: it arrives as U+FFFD.
    std::vector<uint8_t> bytes = serializePageText(PdfPageText(0, u"abc", {}));
    // For "abc" the text bytes sit at 9..11, after the version, page index and text length; the
    // three bytes are overwritten in place, so the length field stays right.
    ASSERT_GE(bytes.size(), 12u);
    const uint8_t surrogate[] = {0xED, 0xA0, 0x80};
    std::copy(std::begin(surrogate), std::end(surrogate), bytes.begin() + 9);
    // The three bytes make one ill-formed sequence and must decode to a single U+FFFD, not three.
    EXPECT_EQ(deserializePageText(Bytes::adopt(std::move(bytes))).text(), u"\uFFFD");
}

TEST(CommandCodecTest, MalformedPageTextTable) {
    PdfExtractedRun run;
    run.text = u"abc";
    run.start = 2;
    run.charOffsets = std::vector<double>{0, 1, 2, 3};
    const std::vector<uint8_t> good = serializePageText(PdfPageText(3, u"xxabc", {run}));
    // Copies the good buffer and overwrites bytes from offset at onward with the given bytes, so
    // each case changes one field and leaves the layout as it was.
    auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> out = good;
        std::copy(bytes.begin(), bytes.end(), out.begin() + std::ptrdiff_t(at));
        return Bytes::adopt(std::move(out));
    };
    auto error = [](const Bytes& bytes) -> std::string {
        try {
            deserializePageText(bytes);
        } catch (const PdfCommandFormatError& e) {
            return e.what();
        }
        return "decoded";
    };
    // Layout: version, page index (1..4), text length (5..8) and "xxabc" (9..13), run count
    // (14..17), run text length (18..21) and "abc" (22..24), start (25..28).
    struct Case {
        const char* name;
        Bytes bytes;
        std::string error;
    };
    // 0x80000000 is 2147483648, one above the largest int. A start of 3 with the 3-unit run
    // reaches 6, past the 5-unit text. 0xFFFFFFFF must also be caught, not wrap around.
    const Case cases[] = {
        {"version 11", patched(0, {11}),
         "page-text buffer is format version 11, this build reads 12"},
        {"page index past int", patched(1, {0x80, 0, 0, 0}),
         "page-text page index 2147483648 out of range"},
        {"huge run count", patched(14, {0xFF, 0xFF, 0xFF, 0xFF}), "buffer truncated"},
        {"run past the text", patched(25, {0, 0, 0, 3}),
         "page-text run 0 lies outside the page text"},
        {"run start far out", patched(25, {0xFF, 0xFF, 0xFF, 0xFF}),
         "page-text run 0 lies outside the page text"},
        {"empty", Bytes(), "buffer truncated"},
    };
    for (const auto& c : cases) EXPECT_EQ(error(c.bytes), c.error) << c.name;
    const Bytes full = Bytes::copyOf(good);
    // Every prefix of at least one byte must fail as truncated; the zero-length prefix is the
    // "empty" case above.
    for (size_t n = 1; n < full.size(); ++n)
        EXPECT_EQ(error(full.slice(0, n)), "buffer truncated") << n;
    // Offsets whose count is not the text length + 1 are dropped, the run kept.
    PdfExtractedRun odd = run;
    // Two offsets for a 3-unit run, where 4 are needed, so the decoder drops them and keeps the
    // run with its text.
    odd.charOffsets = std::vector<double>{0, 1};
    PdfPageText received =
        deserializePageText(Bytes::adopt(serializePageText(PdfPageText(3, u"xxabc", {odd}))));
    ASSERT_EQ(received.runs().size(), 1u);
    EXPECT_FALSE(received.runs()[0].charOffsets.has_value());
    EXPECT_EQ(received.runs()[0].text, u"abc");
}

}  // namespace
}  // namespace chalkor
