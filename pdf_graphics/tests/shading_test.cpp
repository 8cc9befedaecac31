// Shadings: gradients sampled from their functions, mesh streams of types 4 to 7 with flags,
// shared edges, Decode and truncated data, function-based meshes, and the parameter range of
// radial shadings whose circles are not nested.

#include "pdf_graphics/shading/shading.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "colour_test_support.h"
#include "pdf_graphics/limits.h"

namespace chalkor {
namespace {

using colour_test::dict;
using colour_test::numbers;

PdfObjectAccess plain() {
    return {};
}

CosPtr redToBlue() {
    return dict({{"FunctionType", cosInt(2)},
                 {"Domain", numbers({0, 1})},
                 {"C0", numbers({1, 0, 0})},
                 {"C1", numbers({0, 0, 1})},
                 {"N", cosInt(1)}});
}

PdfShadingPtr shading(std::initializer_list<std::pair<std::string, CosPtr>> entries) {
    return PdfShading::parse(plain(), dict(entries));
}

PdfShadingPtr meshShading(int type, std::vector<uint8_t> data,
                          std::initializer_list<std::pair<std::string, CosPtr>> entries) {
    auto d = dict(entries);
    d->set("ShadingType", cosInt(type));
    return PdfShading::parse(plain(), CosStream::make(d, Bytes::adopt(std::move(data))));
}

TEST(ShadingGradient, AxialSamplesTheFunction) {
    auto s = shading({{"ShadingType", cosInt(2)},
                      {"ColorSpace", cosName("DeviceRGB")},
                      {"Coords", numbers({0, 0, 100, 0})},
                      {"Function", redToBlue()},
                      {"Extend", CosArray::make({cosBool(true), cosBool(false)})}});
    ASSERT_TRUE(s);
    auto g = s->toGradient(PdfMatrix::translate(5, 5));
    ASSERT_TRUE(g);
    EXPECT_FALSE(g->radial);
    ASSERT_EQ(g->colors.size(), 33u);
    ASSERT_EQ(g->stops.size(), 33u);
    for (size_t i = 0; i < 33; ++i) {
        EXPECT_DOUBLE_EQ(g->stops[i], i / 32.0);
        EXPECT_NEAR(g->colors[i].r(), 1 - i / 32.0, 1e-12);
        EXPECT_NEAR(g->colors[i].b(), i / 32.0, 1e-12);
    }
    EXPECT_TRUE(g->extendStart);
    EXPECT_FALSE(g->extendEnd);
    EXPECT_EQ(g->matrix, PdfMatrix::translate(5, 5));
    EXPECT_EQ(g->coords, (std::vector<double>{0, 0, 100, 0}));
    // No function, too few coordinates: no gradient.
    EXPECT_FALSE(
        shading({{"ShadingType", cosInt(2)}, {"Coords", numbers({0, 0, 1, 0})}})->toGradient({}));
    EXPECT_FALSE(
        shading(
            {{"ShadingType", cosInt(2)}, {"Coords", numbers({0, 0, 1})}, {"Function", redToBlue()}})
            ->toGradient({}));
}

TEST(ShadingGradient, RadialNestedOrCone) {
    auto make = [](std::initializer_list<double> coords) {
        return shading({{"ShadingType", cosInt(3)},
                        {"ColorSpace", cosName("DeviceRGB")},
                        {"Coords", numbers(coords)},
                        {"Function", redToBlue()}});
    };
    auto concentric = make({0, 0, 0, 0, 0, 10});
    auto g = concentric->toGradient({});
    ASSERT_TRUE(g);
    EXPECT_TRUE(g->radial);
    EXPECT_FALSE(concentric->toRadialConeMesh({}));

    auto apart = make({0, 0, 5, 20, 0, 5});
    EXPECT_FALSE(apart->toGradient({}));
    auto cone = apart->toRadialConeMesh({});
    ASSERT_TRUE(cone);
    ASSERT_EQ(cone->vertices.size(), 49u * 96);  // t 0..1 without extension
    EXPECT_EQ(cone->triangles.size(), 48u * 96 * 2 * 3);
    // First ring: radius 5 around (0, 0), red; last ring around (20, 0), blue.
    EXPECT_NEAR(cone->vertices[0].x, 5, 1e-9);
    EXPECT_EQ(cone->vertices[0].color, PdfColor(1, 0, 0));
    EXPECT_NEAR(cone->vertices[48 * 96].x, 25, 1e-9);
    EXPECT_EQ(cone->vertices[48 * 96].color, PdfColor(0, 0, 1));

    // A negative radius: neither route draws.
    auto negative = make({0, 0, -1, 0, 0, 10});
    EXPECT_FALSE(negative->toGradient({}));
    EXPECT_FALSE(negative->toRadialConeMesh({}));
    auto negativeApart = make({0, 0, -1, 30, 0, 5});
    EXPECT_FALSE(negativeApart->toGradient({}));
    EXPECT_FALSE(negativeApart->toRadialConeMesh({}));
}

TEST(ShadingRadialCone, ParameterRangeTable) {
    struct Row {
        double r0, r1, h;
        bool extendStart, extendEnd;
        double reach;
        double start, end;
        size_t samples;
    } table[] = {
        // equal radii: without extension 0..1; with it, -m/h .. m/h + 1
        {5, 5, 20, false, false, 100, 0, 1, 49},
        {5, 5, 20, true, true, 100, -5, 6, 79},
        // growing: the start is where the radius is 0; the end where it reaches m
        {2, 6, 20, true, false, 100, -0.5, 1, 64},
        {1, 3, 20, false, true, 40, 0, 19.5, 64},
        // shrinking: the start is where the radius reaches m; the end where it is 0
        {6, 2, 20, true, true, 50, -11, 1.5, 79},
        {6, 2, 20, false, true, 50, 0, 1.5, 64},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(testing::Message() << row.r0 << " -> " << row.r1 << " h " << row.h);
        auto range = pdfRadialConeRange(0, 0, row.r0, row.h, 0, row.r1, row.extendStart,
                                        row.extendEnd, row.reach);
        ASSERT_TRUE(range);
        EXPECT_NEAR(range->start, row.start, 1e-12);
        EXPECT_NEAR(range->end, row.end, 1e-12);
        ASSERT_EQ(range->samples.size(), row.samples);
        EXPECT_NEAR(range->samples.front(), row.start, 1e-12);
        EXPECT_NEAR(range->samples.back(), row.end, 1e-12);
        EXPECT_TRUE(std::is_sorted(range->samples.begin(), range->samples.end()));
        // At an extended end the circle either vanishes or has grown to the reach.
        for (double t : {range->start, range->end}) {
            double radius = row.r0 + t * (row.r1 - row.r0);
            bool extended =
                (t == range->start && row.extendStart) || (t == range->end && row.extendEnd);
            if (extended && row.r0 != row.r1) {
                EXPECT_TRUE(std::fabs(radius) < 1e-9 || std::fabs(radius - row.reach) < 1e-9)
                    << radius;
            }
        }
    }
    EXPECT_FALSE(pdfRadialConeRange(0, 0, 0, 0, 0, 10, true, true, 100));   // nested
    EXPECT_FALSE(pdfRadialConeRange(0, 0, -1, 30, 0, 5, true, true, 100));  // negative radius

    // The reach grows with a clip that lies far away (in user space, through the matrix).
    auto s = shading({{"ShadingType", cosInt(3)},
                      {"ColorSpace", cosName("DeviceRGB")},
                      {"Coords", numbers({0, 0, 5, 20, 0, 5})},
                      {"Function", redToBlue()},
                      {"Extend", CosArray::make({cosBool(true), cosBool(true)})}});
    auto near = s->toRadialConeMesh({}, PdfRect(0, 0, 10, 10));
    auto far = s->toRadialConeMesh({}, PdfRect(0, 0, 10000, 10));
    ASSERT_TRUE(near && far);
    EXPECT_GT(far->vertices.back().x, near->vertices.back().x * 10);
}

// Big-endian packing of 8-bit fields.
struct Writer {
    std::vector<uint8_t> bytes;
    Writer& u8(int v) {
        bytes.push_back(uint8_t(v));
        return *this;
    }
    Writer& u16(int v) {
        bytes.push_back(uint8_t(v >> 8));
        bytes.push_back(uint8_t(v));
        return *this;
    }
};

TEST(MeshShading, FreeFormTrianglesWithFlagsAndTruncation) {
    Writer w;  // flag, x, y, r, g, b — 8 bits each
    w.u8(0).u8(0).u8(0).u8(255).u8(0).u8(0);
    w.u8(0).u8(10).u8(0).u8(0).u8(255).u8(0);
    w.u8(0).u8(0).u8(10).u8(0).u8(0).u8(255);
    w.u8(1).u8(10).u8(10).u8(255).u8(255).u8(255);  // (v1, v2, new)
    w.u8(2).u8(5).u8(20).u8(0).u8(0).u8(0);         // (first, third of previous, new)
    w.u8(0).u8(1).u8(1).u8(1);                      // cut short mid-vertex
    auto s = meshShading(4, w.bytes,
                         {{"ColorSpace", cosName("DeviceRGB")},
                          {"BitsPerCoordinate", cosInt(8)},
                          {"BitsPerComponent", cosInt(8)},
                          {"BitsPerFlag", cosInt(8)},
                          {"Decode", numbers({0, 255, 0, 255, 0, 1, 0, 1, 0, 1})}});
    auto mesh = s->toMesh(PdfMatrix::translate(100, 0));
    ASSERT_TRUE(mesh);
    ASSERT_EQ(mesh->vertices.size(), 5u);
    EXPECT_EQ(mesh->triangles, (std::vector<uint32_t>{0, 1, 2, 1, 2, 3, 1, 3, 4}));
    EXPECT_EQ(mesh->vertices[0], (PdfMeshVertex{100, 0, PdfColor(1, 0, 0)}));
    EXPECT_EQ(mesh->vertices[3], (PdfMeshVertex{110, 10, PdfColor(1, 1, 1)}));
    EXPECT_EQ(mesh->vertices[4], (PdfMeshVertex{105, 20, PdfColor(0, 0, 0)}));

    // An edge flag before any triangle ends the mesh: nothing is left.
    Writer bad;
    bad.u8(1).u8(0).u8(0).u8(0).u8(0).u8(0);
    EXPECT_FALSE(
        meshShading(4, bad.bytes,
                    {{"ColorSpace", cosName("DeviceRGB")}, {"BitsPerCoordinate", cosInt(8)}})
            ->toMesh({}));

    // 16-bit coordinates through Decode, a function of t: gray colour space.
    Writer t;
    for (int k = 0; k < 3; ++k) t.u8(0).u16(k == 1 ? 65535 : 0).u16(k == 2 ? 65535 : 0).u8(k * 127);
    auto withFunction = meshShading(
        4, t.bytes,
        {{"ColorSpace", cosName("DeviceGray")},
         {"BitsPerCoordinate", cosInt(16)},
         {"BitsPerComponent", cosInt(8)},
         {"BitsPerFlag", cosInt(8)},
         {"Decode", numbers({-50, 50, 0, 200, 0, 1})},
         {"Function",
          dict({{"FunctionType", cosInt(2)}, {"C0", numbers({0})}, {"C1", numbers({1})}})}});
    auto fm = withFunction->toMesh({});
    ASSERT_TRUE(fm);
    EXPECT_EQ(fm->vertices[0].x, -50);
    EXPECT_EQ(fm->vertices[1].x, 50);
    EXPECT_EQ(fm->vertices[2].y, 200);
    EXPECT_NEAR(fm->vertices[1].color.r(), 127 / 255.0, 1e-12);
}

TEST(MeshShading, LatticeRows) {
    Writer w;  // x, y, gray
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 2; ++col) w.u8(col * 10).u8(row * 10).u8(row * 100);
    w.u8(0).u8(30);  // partial fourth row
    auto s = meshShading(5, w.bytes,
                         {{"ColorSpace", cosName("DeviceGray")},
                          {"BitsPerCoordinate", cosInt(8)},
                          {"BitsPerComponent", cosInt(8)},
                          {"VerticesPerRow", cosInt(2)},
                          {"Decode", numbers({0, 255, 0, 255, 0, 1})}});
    auto mesh = s->toMesh({});
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->vertices.size(), 6u);
    EXPECT_EQ(mesh->triangles, (std::vector<uint32_t>{0, 1, 2, 1, 3, 2, 2, 3, 4, 3, 5, 4}));
    EXPECT_FALSE(meshShading(5, w.bytes,
                             {{"ColorSpace", cosName("DeviceGray")}, {"VerticesPerRow", cosInt(1)}})
                     ->toMesh({}));
}

// A Coons patch whose boundary points are evenly spaced on the square (x0, y0)..(x0+s, y0+s):
// the boundary in reading order. A tensor patch's interior points (x, y pairs) come between the
// boundary and the colours.
void squarePatch(Writer& w, int flag, int x0, int y0, int s, std::initializer_list<int> grays,
                 bool firstEdge = true, std::initializer_list<int> interior = {}) {
    w.u8(flag);
    const int order[12][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3},
                              {3, 3}, {3, 2}, {3, 1}, {3, 0}, {2, 0}, {1, 0}};
    for (int k = firstEdge ? 0 : 4; k < 12; ++k)  // point (i, j) at x = i s/3, y = j s/3
        w.u8(x0 + order[k][0] * s / 3).u8(y0 + order[k][1] * s / 3);
    for (int v : interior) w.u8(v);
    for (int g : grays) w.u8(g);
}

TEST(MeshShading, CoonsAndTensorPatches) {
    Writer w;
    squarePatch(w, 0, 0, 0, 30, {0, 85, 170, 255});
    squarePatch(w, 2, 30, 0, 30, {0, 0}, false);  // shares the edge x = 30 of the first
    auto s = meshShading(6, w.bytes,
                         {{"ColorSpace", cosName("DeviceGray")},
                          {"BitsPerCoordinate", cosInt(8)},
                          {"BitsPerComponent", cosInt(8)},
                          {"BitsPerFlag", cosInt(8)},
                          {"Decode", numbers({0, 255, 0, 255, 0, 1})}});
    auto mesh = s->toMesh({});
    ASSERT_TRUE(mesh);
    // Corners 42.4 apart -> ceil(42.4 / 12) = 4, colour change 1 -> 8: an 8 x 8 grid.
    const size_t n = 8, perPatch = (n + 1) * (n + 1);
    ASSERT_EQ(mesh->vertices.size(), 2 * perPatch);
    EXPECT_EQ(mesh->triangles.size(), 2 * 2 * n * n * 3);
    // The Coons interior of an evenly spaced boundary is the flat grid: vertex (i, j) lies at
    // (30 i / n, 30 j / n) with the bilinear colour.
    for (size_t i = 0; i <= n; ++i)
        for (size_t j = 0; j <= n; ++j) {
            const auto& v = mesh->vertices[i * (n + 1) + j];
            EXPECT_NEAR(v.x, 30.0 * i / n, 1e-9);
            EXPECT_NEAR(v.y, 30.0 * j / n, 1e-9);
            double u = double(i) / n, t = double(j) / n;
            double gray =
                ((1 - u) * (1 - t) * 0 + (1 - u) * t * 85 + u * t * 170 + u * (1 - t) * 255) / 255;
            EXPECT_NEAR(v.color.r(), gray, 1e-9);
        }
    // Flag 2: the second patch starts at the first's (3,3), (3,2), (3,1), (3,0) with its
    // colours 2 and 3.
    const auto& second = mesh->vertices[perPatch];
    EXPECT_NEAR(second.x, 30, 1e-9);
    EXPECT_NEAR(second.y, 30, 1e-9);
    EXPECT_NEAR(second.color.r(), 170 / 255.0, 1e-9);

    // A patch whose first flag shares an edge: nothing.
    Writer lonely;
    squarePatch(lonely, 2, 0, 0, 30, {0, 0}, false);
    EXPECT_FALSE(meshShading(6, lonely.bytes,
                             {{"ColorSpace", cosName("DeviceGray")},
                              {"BitsPerCoordinate", cosInt(8)},
                              {"BitsPerComponent", cosInt(8)}})
                     ->toMesh({}));

    // Type 7 reads the four interior points: pulling them to the origin bends the surface.
    // Centre (u = v = 1/2): the boundary's share is 45 - (3/8)^2 (30 + 30 + 60 + 60) = 19.6875.
    Writer tensor;
    squarePatch(tensor, 0, 0, 0, 90, {100, 100, 100, 100}, true, {0, 0, 0, 0, 0, 0, 0, 0});
    auto t = meshShading(7, tensor.bytes,
                         {{"ColorSpace", cosName("DeviceGray")},
                          {"BitsPerCoordinate", cosInt(8)},
                          {"BitsPerComponent", cosInt(8)},
                          {"Decode", numbers({0, 255, 0, 255, 0, 1})}});
    auto tm = t->toMesh({});
    ASSERT_TRUE(tm);
    ASSERT_EQ(tm->vertices.size(), 81u);  // 127 units across: 8 x 8 cells
    EXPECT_NEAR(tm->vertices[40].x, 19.6875, 1e-9);
    EXPECT_NEAR(tm->vertices[40].y, 19.6875, 1e-9);
    for (const auto& v : tm->vertices) EXPECT_NEAR(v.color.r(), 100 / 255.0, 1e-9);
}

// Values of any width, MSB first; pad() fills to the next byte boundary with zero bits.
struct BitWriter {
    std::vector<uint8_t> bytes;
    int used = 8;  // bits used in the last byte
    BitWriter& put(uint32_t value, int bits) {
        for (int k = bits - 1; k >= 0; --k) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            bytes.back() |= uint8_t(((value >> k) & 1) << (7 - used));
            ++used;
        }
        return *this;
    }
    BitWriter& pad() {
        used = 8;
        return *this;
    }
};

bool hasVertex(const PdfMesh& mesh, double x, double y, double gray) {
    for (const auto& v : mesh.vertices)
        if (std::abs(v.x - x) < 1e-6 && std::abs(v.y - y) < 1e-6 &&
            std::abs(v.color.r() - gray) < 1e-6)
            return true;
    return false;
}

// Every vertex (types 4, 5) and every patch (types 6, 7) starts on a byte boundary, so widths
// that are not multiples of 8 leave padding that must be skipped.
TEST(MeshShading, PaddingToByteBoundaries) {
    struct Vertex {
        uint32_t flag, x, y, gray;
    };
    struct Case {
        const char* name;
        int type, flagBits, coordBits, compBits;
        std::vector<Vertex> vertices;
        // Hand-computed: Decode x 0..100, y 0..200, gray 0..1.
        std::vector<std::array<double, 3>> expected;
        std::vector<uint32_t> triangles;
    };
    const Case cases[] = {
        {"free-form, 2-bit flags, 12-bit coordinates (34 bits, 6 padding)",
         4,
         2,
         12,
         8,
         {{0, 0, 0, 0},
          {0, 4095, 0, 255},
          {0, 0, 4095, 51},
          {1, 4095, 4095, 102},
          {2, 1365, 819, 204}},
         {{0, 0, 0}, {100, 0, 1}, {0, 200, 0.2}, {100, 200, 0.4}, {100.0 / 3, 40, 0.8}},
         {0, 1, 2, 1, 2, 3, 1, 3, 4}},
        {"free-form, 2-bit flags, 8-bit coordinates, 4-bit gray (22 bits, 2 padding)",
         4,
         2,
         8,
         4,
         {{0, 0, 0, 0}, {0, 255, 0, 15}, {0, 0, 255, 5}, {2, 51, 102, 10}},
         {{0, 0, 0}, {100, 0, 1}, {0, 200, 1.0 / 3}, {20, 80, 2.0 / 3}},
         {0, 1, 2, 0, 2, 3}},
        {"lattice, 12-bit coordinates, 4-bit gray (28 bits, 4 padding)",
         5,
         0,
         12,
         4,
         {{0, 0, 0, 0}, {0, 4095, 0, 15}, {0, 0, 4095, 5}, {0, 4095, 4095, 10}},
         {{0, 0, 0}, {100, 0, 1}, {0, 200, 1.0 / 3}, {100, 200, 2.0 / 3}},
         {0, 1, 2, 1, 3, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter w;
        for (const Vertex& v : c.vertices) {
            if (c.type == 4) w.put(v.flag, c.flagBits);
            w.put(v.x, c.coordBits).put(v.y, c.coordBits).put(v.gray, c.compBits).pad();
        }
        auto sh = meshShading(c.type, w.bytes,
                              {{"ColorSpace", cosName("DeviceGray")},
                               {"BitsPerCoordinate", cosInt(c.coordBits)},
                               {"BitsPerComponent", cosInt(c.compBits)},
                               {"BitsPerFlag", cosInt(c.flagBits ? c.flagBits : 8)},
                               {"VerticesPerRow", cosInt(2)},
                               {"Decode", numbers({0, 100, 0, 200, 0, 1})}});
        auto mesh = sh->toMesh({});
        ASSERT_TRUE(mesh);
        ASSERT_EQ(mesh->vertices.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_NEAR(mesh->vertices[i].x, c.expected[i][0], 1e-9) << "vertex " << i;
            EXPECT_NEAR(mesh->vertices[i].y, c.expected[i][1], 1e-9) << "vertex " << i;
            EXPECT_NEAR(mesh->vertices[i].color.r(), c.expected[i][2], 1e-9) << "vertex " << i;
        }
        EXPECT_EQ(mesh->triangles, c.triangles);
    }

    // Coons and tensor patches with 2-bit flags and 12-bit coordinates: 2 + 24 x 12 + 4 x 8
    // = 322 bits for a Coons patch, 418 for a tensor patch (6 bits of padding each); the second
    // patch (flag 2: it starts at the first one's right edge) is read after that padding.
    for (int type : {6, 7}) {
        SCOPED_TRACE(type);
        BitWriter w;
        const int order[12][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3},
                                  {3, 3}, {3, 2}, {3, 1}, {3, 0}, {2, 0}, {1, 0}};
        const int interior[4][2] = {{1, 1}, {1, 2}, {2, 2}, {2, 1}};
        const int step = 682;
        // Control point (i, j) of a patch at x0: x = x0 + step i, y = step j; grays 0, 85, ...
        auto patch = [&](uint32_t flag, int x0, bool shared) {
            w.put(flag, 2);
            for (int k = shared ? 4 : 0; k < 12; ++k)
                w.put(uint32_t(x0 + step * order[k][0]), 12).put(uint32_t(step * order[k][1]), 12);
            if (type == 7)
                for (const auto& at : interior)
                    w.put(uint32_t(x0 + step * at[0]), 12).put(uint32_t(step * at[1]), 12);
            for (int k = shared ? 2 : 0; k < 4; ++k) w.put(uint32_t(k * 85), 8);
            w.pad();
        };
        patch(0, 0, false);
        patch(2, 3 * step, true);
        auto sh = meshShading(type, w.bytes,
                              {{"ColorSpace", cosName("DeviceGray")},
                               {"BitsPerCoordinate", cosInt(12)},
                               {"BitsPerComponent", cosInt(8)},
                               {"BitsPerFlag", cosInt(2)},
                               {"Decode", numbers({0, 4095, 0, 4095, 0, 1})}});
        auto mesh = sh->toMesh({});
        ASSERT_TRUE(mesh);
        // Hand-computed corners: colour 0 at (0,0), 1 at (0,3), 2 at (3,3), 3 at (3,0).
        EXPECT_TRUE(hasVertex(*mesh, 0, 0, 0));
        EXPECT_TRUE(hasVertex(*mesh, 0, 2046, 85 / 255.0));
        EXPECT_TRUE(hasVertex(*mesh, 2046, 2046, 170 / 255.0));
        EXPECT_TRUE(hasVertex(*mesh, 2046, 0, 1.0));
        // The second patch's own corners (3,3) and (3,0), with the colours it read.
        EXPECT_TRUE(hasVertex(*mesh, 4092, 2046, 170 / 255.0));
        EXPECT_TRUE(hasVertex(*mesh, 4092, 0, 1.0));
    }
}

TEST(MeshShading, StopsAtTheVertexCap) {
    // One triangle, then edge-flag vertices without end: one vertex and one triangle each.
    Writer w;
    for (int k = 0; k < 3; ++k) w.u8(0).u8(k).u8(k * 2).u8(50);
    const size_t extra = limits::kMaxShadingVertices + 1000;
    w.bytes.reserve(w.bytes.size() + extra * 4);
    for (size_t k = 0; k < extra; ++k) w.u8(1).u8(int(k % 200)).u8(int(k % 7)).u8(int(k % 255));
    auto s = meshShading(4, w.bytes,
                         {{"ColorSpace", cosName("DeviceGray")},
                          {"BitsPerCoordinate", cosInt(8)},
                          {"BitsPerComponent", cosInt(8)}});
    auto mesh = s->toMesh({});
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->vertices.size(), limits::kMaxShadingVertices);
    EXPECT_EQ(mesh->triangles.size() / 3, limits::kMaxShadingVertices - 2);
}

TEST(FunctionShading, GridFollowsTheFunction) {
    auto calculator = [](const char* program) {
        return CosStream::make(dict({{"FunctionType", cosInt(4)},
                                     {"Domain", numbers({0, 1, 0, 1})},
                                     {"Range", numbers({0, 1})}}),
                               Bytes::copyOf(std::string_view(program)));
    };
    auto make = [&](const char* program) {
        return shading({{"ShadingType", cosInt(1)},
                        {"ColorSpace", cosName("DeviceGray")},
                        {"Domain", numbers({0, 1, 0, 1})},
                        {"Matrix", numbers({100, 0, 0, 50, 10, 20})},
                        {"Function", calculator(program)}});
    };
    // Depends on x only: one row of 24 cells.
    auto xOnly = make("{ pop }")->toFunctionMesh({});
    ASSERT_TRUE(xOnly);
    EXPECT_EQ(xOnly->vertices.size(), 25u * 2);
    EXPECT_EQ(xOnly->triangles.size(), 24u * 2 * 3);
    // Depends on y only: one column.
    auto yOnly = make("{ exch pop }")->toFunctionMesh({});
    ASSERT_TRUE(yOnly);
    EXPECT_EQ(yOnly->vertices.size(), 2u * 25);
    // Both: the full 24 x 24 grid, through the shading's Matrix then the given one.
    auto both = make("{ add 2 div }")->toFunctionMesh(PdfMatrix::translate(1, 1));
    ASSERT_TRUE(both);
    ASSERT_EQ(both->vertices.size(), 25u * 25);
    EXPECT_EQ(both->triangles.size(), 24u * 24 * 2 * 3);
    const auto& last = both->vertices.back();  // (1, 1) in the domain
    EXPECT_NEAR(last.x, 111, 1e-9);
    EXPECT_NEAR(last.y, 71, 1e-9);
    EXPECT_NEAR(last.color.r(), 1, 1e-12);
    EXPECT_NEAR(both->vertices[12].color.r(), 0.25, 1e-12);  // x = 1/2, y = 0
    // Without a function there is nothing to draw.
    EXPECT_FALSE(shading({{"ShadingType", cosInt(1)}})->toFunctionMesh({}));
}

}  // namespace
}  // namespace chalkor
