/*
 * Tests the path type's two storages against each other: packed verb bytes with a flat coordinate
 * array (from the builder or PdfPath::packed) and a list of segment variants (from fromSegments).
 * A seeded generator builds the same random path both ways. The test then checks that walking,
 * segment lists, comparison, bounds, printing, translation and transformation all agree. A cursor
 * walk reads segments separately from segments(), so both access routes are covered. Further cases
 * cover translation by hand, cached segments shared between copies, damaged packed data, builder
 * capacity growth, the shared empty path and rectangles.
 */
#include "pdf_graphics/path.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <vector>

namespace chalkor {
namespace {

// The same random path built twice: through the builder (packed) and as a segment list.
struct PathPair {
    PdfPath packed;
    PdfPath list;
    // The plain segment vector that both stored forms must reproduce.
    std::vector<PdfPathSegment> expected;
};

// Feeds each drawn segment to the builder and to the vector in the same order, so both forms hold
// identical coordinates. Verb numbers 0 to 3 mean move, line, cubic and close.
PathPair randomPath(unsigned seed, int count) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> coord(-1000, 1000);
    std::uniform_int_distribution<int> verb(0, 3);
    PdfPathBuilder builder;
    std::vector<PdfPathSegment> segments;
    for (int i = 0; i < count; ++i) {
        // The first segment is always a move, so every path starts with a current point.
        switch (i == 0 ? 0 : verb(rng)) {
            case 0: {
                double x = coord(rng), y = coord(rng);
                builder.moveTo(x, y);
                segments.push_back(PdfMoveTo{x, y});
                break;
            }
            case 1: {
                double x = coord(rng), y = coord(rng);
                builder.lineTo(x, y);
                segments.push_back(PdfLineTo{x, y});
                break;
            }
            case 2: {
                double v[6];
                // The six values are passed to cubicTo and PdfCubicTo in the same order, so both
                // forms get the same control and end points.
                for (double& d : v) d = coord(rng);
                builder.cubicTo(v[0], v[1], v[2], v[3], v[4], v[5]);
                segments.push_back(PdfCubicTo{v[0], v[1], v[2], v[3], v[4], v[5]});
                break;
            }
            default:
                builder.close();
                segments.push_back(PdfClosePath{});
        }
    }
    // takePath leaves the builder empty; fromSegments builds the list form from the same segments.
    return {builder.takePath(), PdfPath::fromSegments(segments), segments};
}

// Reads segments through a cursor rather than segments(), so each assertion pair checks both ways
// of reading a path.
std::vector<PdfPathSegment> walk(const PdfPath& path) {
    std::vector<PdfPathSegment> out;
    PdfPathCursor c = path.cursor();
    while (c.moveNext()) out.push_back(c.segment());
    return out;
}

TEST(PdfPath, PackedAndSegmentListWalkToTheSameSegments) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        // Lengths run from 1 to 300; for example, seed 1 gives 1 + 7 = 8 segments and seed 40
        // gives 1 + 280 = 281.
        PathPair p = randomPath(seed, 1 + static_cast<int>(seed * 7 % 300));
        SCOPED_TRACE(seed);
        // If both paths had the same storage, the comparisons below would test one form against
        // itself.
        ASSERT_TRUE(p.packed.isPacked());
        ASSERT_FALSE(p.list.isPacked());
        EXPECT_EQ(p.packed.segmentCount(), p.expected.size());
        EXPECT_EQ(p.list.segmentCount(), p.expected.size());
        EXPECT_EQ(walk(p.packed), p.expected);
        EXPECT_EQ(walk(p.list), p.expected);
        EXPECT_EQ(p.packed.segments(), p.expected);
        EXPECT_EQ(p.list.segments(), p.expected);
        EXPECT_TRUE(p.packed.sameSegments(p.list));
        EXPECT_EQ(p.packed.controlBounds(), p.list.controlBounds());
        EXPECT_EQ(p.packed.toString(), p.list.toString());

        // Derived copies keep their storage and still agree with each other.
        PdfPath a = p.packed.translated(3.5, -2), b = p.list.translated(3.5, -2);
        EXPECT_TRUE(a.isPacked());
        EXPECT_FALSE(b.isPacked());
        EXPECT_EQ(walk(a), walk(b));
        // Translation shifts every control point by the same offset, so the bounds of the moved
        // path equal the moved bounds.
        EXPECT_EQ(a.controlBounds(), p.list.controlBounds().translated(3.5, -2));
        // All six entries are nonzero, so the transform is checked beyond a plain shift.
        PdfMatrix m(0.5, 1, -2, 0.25, 7, 9);
        EXPECT_EQ(walk(p.packed.transformed(m)), walk(p.list.transformed(m)));
    }
}

TEST(PdfPath, TranslationMovesEveryPointAndKeepsCloses) {
    PdfPath list = PdfPath::fromSegments(
        {PdfMoveTo{1, 2}, PdfCubicTo{3, 4, 5, 6, 7, 8}, PdfClosePath{}, PdfLineTo{0, 0}});
    // Each point gains (10, -20): (1, 2) becomes (11, -18) and the cubic's (3, 4) becomes (13,
    // -16). The close has no point and stays as it is.
    std::vector<PdfPathSegment> expected = {PdfMoveTo{11, -18},
                                            PdfCubicTo{13, -16, 15, -14, 17, -12}, PdfClosePath{},
                                            PdfLineTo{10, -20}};
    EXPECT_EQ(list.translated(10, -20).segments(), expected);
    // Verbs 0, 2, 3, 1 are move, cubic, close and line, which use 2 + 6 + 0 + 2 = 10 coordinates,
    // the same path as the list above.
    PdfPath packed = PdfPath::packed(std::vector<uint8_t>{0, 2, 3, 1},
                                     std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 0, 0});
    EXPECT_EQ(packed.translated(10, -20).segments(), expected);
}

TEST(PdfPath, PackedSegmentsAreBuiltOnceAndShared) {
    PathPair p = randomPath(99, 50);
    // The segment vector built for a packed path is cached: the copy returns the same address, so
    // it is not rebuilt.
    const auto* first = &p.packed.segments();
    PdfPath copy = p.packed;
    EXPECT_EQ(&copy.segments(), first);
    EXPECT_TRUE(copy.isSameObject(p.packed));
}

TEST(PdfPath, DamagedPackedDataFailsSafely) {
    // A byte that is no verb fails on iteration, after the valid segments before it.
    PdfPath bad = PdfPath::packed(std::vector<uint8_t>{0, 7, 1}, std::vector<double>{1, 2, 3, 4});
    PdfPathCursor c = bad.cursor();
    ASSERT_TRUE(c.moveNext());
    EXPECT_EQ(c.verb(), PdfPathVerb::moveTo);
    try {
        c.moveNext();
        FAIL() << "no error";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "invalid packed path verb 7");
    }
    // segments() walks the whole path, so it throws as well.
    EXPECT_THROW(bad.segments(), std::logic_error);
    // sameSegments answers false for damaged data instead of passing the exception on.
    EXPECT_FALSE(bad.sameSegments(PdfPath::fromSegments({PdfMoveTo{1, 2}})));
    // Coordinates that do not match the verbs are refused up front.
    EXPECT_THROW(PdfPath::packed(std::vector<uint8_t>{0, 2}, std::vector<double>{1, 2, 3}),
                 std::invalid_argument);
    // A line needs two coordinates, so a third, left-over coordinate is refused just as a missing
    // one is.
    EXPECT_THROW(PdfPath::packed(std::vector<uint8_t>{1}, std::vector<double>{1, 2, 3}),
                 std::invalid_argument);
}

TEST(PdfPathBuilder, EmptyResultsGrowthAndReset) {
    PdfPathBuilder b;
    // An empty builder, a default path and an empty segment list all give the one shared empty
    // instance.
    EXPECT_TRUE(b.takePath().isSameObject(PdfPath::empty()));
    EXPECT_TRUE(PdfPath().isSameObject(PdfPath::empty()));
    EXPECT_TRUE(PdfPath::fromSegments({}).isSameObject(PdfPath::empty()));
    EXPECT_TRUE(PdfPath::empty().isEmpty());
    EXPECT_EQ(b.verbCapacity(), 16u);
    EXPECT_EQ(b.coordCapacity(), 48u);
    // Each array grows by half its capacity when it runs out. Seventeen lines need 17 verbs (16
    // grows to 24) and 34 coordinates, which still fit in 48.
    for (int i = 0; i < 17; ++i) b.lineTo(i, i);
    EXPECT_EQ(b.verbCapacity(), 24u);  // 16 + 8
    EXPECT_EQ(b.coordCapacity(), 48u);
    // Now 25 verbs and 50 coordinates are needed, so both arrays grow by half again.
    for (int i = 0; i < 8; ++i) b.lineTo(i, i);
    EXPECT_EQ(b.verbCapacity(), 36u);   // 25 needed: 24 + 12
    EXPECT_EQ(b.coordCapacity(), 72u);  // 50 needed: 48 + 24
    PdfPath p = b.takePath();
    EXPECT_EQ(p.segmentCount(), 25u);
    EXPECT_EQ(p.packedCoords().size(), 50u);  // exact-size copy
    EXPECT_TRUE(b.isEmpty());
    EXPECT_EQ(b.verbCapacity(), 36u);  // capacity kept
    b.moveTo(1, 1);
    b.close();
    // clear drops the move and the close, so the next takePath yields an empty path.
    b.clear();
    EXPECT_TRUE(b.takePath().isEmpty());
}

TEST(PdfPath, RectangleAndBounds) {
    PdfPath r = PdfPath::fromRect(PdfRect(1, 2, 5, 7));
    // The corners are visited as (x0, y0), (x1, y0), (x1, y1), (x0, y1), followed by a close.
    EXPECT_EQ(r.toString(), "M 1 2 L 5 2 L 5 7 L 1 7 Z");
    EXPECT_EQ(r.controlBounds(), PdfRect(1, 2, 5, 7));
    // A path with no points has empty bounds rather than a zero-size box at the origin.
    EXPECT_TRUE(PdfPath::empty().controlBounds().isEmpty());
}

}  // namespace
}  // namespace chalkor
