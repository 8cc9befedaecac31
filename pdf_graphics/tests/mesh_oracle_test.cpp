// Mesh shadings whose vertices are not whole bytes (2-bit flags, 12-bit coordinates, 4-bit
// components), padded to byte boundaries: our vertices against pdftoppm's pixels.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "pdf_cos/tests/oracle_support.h"
#include "pdf_graphics/shading/shading.h"

namespace chalkor {
namespace {

using namespace chalkor::testing;

// Packs values most significant bit first. `used` counts the bits filled in the last byte, and 8
// means "start a new byte". For example, put(2, 2) on an empty writer pushes one byte and sets
// bits 7 and 6 to 1 and 0, giving 0x80 with used = 2.
struct BitWriter {
    std::vector<uint8_t> bytes;
    int used = 8;
    void put(uint32_t value, int bits) {
        for (int k = bits - 1; k >= 0; --k) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            // Bit k of value goes to bit position 7 - used, counted from the least significant
            // bit, so bits fill each byte from the top down.
            bytes.back() |= uint8_t(((value >> k) & 1) << (7 - used));
            ++used;
        }
    }
    // New bytes are pushed as zero, so marking the byte full leaves the remaining bits as zero
    // padding and the next put starts on a byte boundary.
    void pad() { used = 8; }
};

// Gray at (x, y) inside our mesh by barycentric interpolation; -1 outside every triangle.
double meshGray(const PdfMesh& mesh, double x, double y) {
    // Triangles are index triples into vertices; the bound t + 2 < size ignores any trailing
    // partial triple.
    for (size_t t = 0; t + 2 < mesh.triangles.size(); t += 3) {
        const auto& a = mesh.vertices[mesh.triangles[t]];
        const auto& b = mesh.vertices[mesh.triangles[t + 1]];
        const auto& c = mesh.vertices[mesh.triangles[t + 2]];
        // d is twice the signed area of a, b, c. Below 1e-12 the triangle is degenerate and its
        // weights would divide by almost zero, so it is skipped.
        double d = (b.y - c.y) * (a.x - c.x) + (c.x - b.x) * (a.y - c.y);
        if (std::abs(d) < 1e-12) continue;
        double l1 = ((b.y - c.y) * (x - c.x) + (c.x - b.x) * (y - c.y)) / d;
        double l2 = ((c.y - a.y) * (x - c.x) + (a.x - c.x) * (y - c.y)) / d;
        double l3 = 1 - l1 - l2;
        // The small negative tolerance lets points on a shared edge count as inside. The first
        // triangle that contains the point wins.
        if (l1 < -1e-9 || l2 < -1e-9 || l3 < -1e-9) continue;
        // The r() channel of each vertex colour, weighted and scaled to 0..255; for a point at
        // vertex a (l1 = 1), this is 255 times a's r().
        return 255 * (l1 * a.color.r() + l2 * b.color.r() + l3 * c.color.r());
    }
    return -1;
}

// RGB at (x, y) inside our mesh by barycentric interpolation, 0..255; none outside.
std::optional<std::array<double, 3>> meshRgb(const PdfMesh& mesh, double x, double y) {
    // Same search as meshGray, but it interpolates all three channels and reports "outside" as
    // nullopt instead of -1.
    for (size_t t = 0; t + 2 < mesh.triangles.size(); t += 3) {
        const auto& a = mesh.vertices[mesh.triangles[t]];
        const auto& b = mesh.vertices[mesh.triangles[t + 1]];
        const auto& c = mesh.vertices[mesh.triangles[t + 2]];
        double d = (b.y - c.y) * (a.x - c.x) + (c.x - b.x) * (a.y - c.y);
        if (std::abs(d) < 1e-12) continue;
        double l1 = ((b.y - c.y) * (x - c.x) + (c.x - b.x) * (y - c.y)) / d;
        double l2 = ((c.y - a.y) * (x - c.x) + (a.x - c.x) * (y - c.y)) / d;
        double l3 = 1 - l1 - l2;
        if (l1 < -1e-9 || l2 < -1e-9 || l3 < -1e-9) continue;
        return std::array<double, 3>{
            255 * (l1 * a.color.r() + l2 * b.color.r() + l3 * c.color.r()),
            255 * (l1 * a.color.g() + l2 * b.color.g() + l3 * c.color.g()),
            255 * (l1 * a.color.b() + l2 * b.color.b() + l3 * c.color.b())};
    }
    return std::nullopt;
}

// A 100 x 100 point page that paints the shading (dictionary entries `dict`, stream `data`).
std::string shadingPage(const std::string& dict, const std::string& data) {
    // The content stream is just "/Sh0 sh", which paints the shading over the whole 100 x 100
    // MediaBox with no clipping.
    std::string content = "/Sh0 sh";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R "
        "/Resources << /Shading << /Sh0 5 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
            "\nendstream"};
    std::string file = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(file.size());
        file += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = file.size();
    // Six xref entries: the free entry plus the five objects, which shadingPage always writes.
    file += "xref\n0 6\n0000000000 65535 f \n";
    for (size_t o : offsets) {
        std::string d = std::to_string(o);
        // Offsets are zero-padded by hand to 10 digits for the fixed-width xref lines.
        file += std::string(10 - d.size(), '0') + d + " 00000 n \n";
    }
    return file + "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
           "\n%%EOF\n";
}

// The RGB samples of a binary PPM (P6, maxval 255), or empty when it is not one.
std::vector<uint8_t> ppmPixels(const std::string& ppm, int width, int height) {
    // The header is never parsed: the samples are taken as the last n bytes. The check asks only
    // for the P6 magic and at least 11 bytes of header room, so maxval and the stated size go
    // unchecked.
    const size_t n = size_t(width) * size_t(height) * 3;
    if (ppm.size() < n + 11 || ppm.compare(0, 2, "P6") != 0) return {};
    return std::vector<uint8_t>(ppm.end() - std::ptrdiff_t(n), ppm.end());
}

// Each case packs vertices whose bit widths do not end on a byte (34, 22 and 28 bits), so each
// vertex carries padding that the reader must skip.
TEST(MeshOracle, PaddedVerticesMatchPdftoppm) {
    if (!hasTool("pdftoppm")) GTEST_SKIP() << "pdftoppm not installed";
    struct Case {
        const char* name;
        int type, flagBits, coordBits, compBits;
    };
    const Case cases[] = {
        {"free-form, 2-bit flags, 12-bit coordinates", 4, 2, 12, 8},
        {"free-form, 2-bit flags, 8-bit coordinates, 4-bit gray", 4, 2, 8, 4},
        {"lattice, 12-bit coordinates, 4-bit gray", 5, 0, 12, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two triangles over a 100 x 100 page; gray rises with x (0 at the left, 1 at the right).
        const uint32_t maxC = (1u << c.coordBits) - 1, maxG = (1u << c.compBits) - 1;
        // One vertex before the Decode mapping: coordinates run 0..maxC, mapped to 0..100, and
        // grey runs 0..maxG, mapped to 0..1. With 12-bit coordinates maxC = 4095, and with 4-bit
        // grey maxG = 15.
        struct V {
            uint32_t flag, x, y, g;
        };
        // Free-form: the first three vertices (flag 0) make one triangle, and the fourth, with
        // flag 1, makes a second triangle with the last two. Lattice, 2 per row: two rows form one
        // quad, split into two triangles. Either way, grey equals x / 100 across the page.
        std::vector<V> vertices =
            c.type == 4
                ? std::vector<V>{{0, 0, 0, 0},
                                 {0, maxC, 0, maxG},
                                 {0, 0, maxC, 0},
                                 {1, maxC, maxC, maxG}}
                : std::vector<V>{
                      {0, 0, 0, 0}, {0, maxC, 0, maxG}, {0, 0, maxC, 0}, {0, maxC, maxC, maxG}};
        BitWriter w;
        // The flag is written only for free-form meshes. pad() after every vertex gives 2+12+12+8
        // = 34 bits → 5 bytes, 22 bits → 3 bytes, and 28 bits → 4 bytes.
        for (const V& v : vertices) {
            if (c.type == 4) w.put(v.flag, c.flagBits);
            w.put(v.x, c.coordBits);
            w.put(v.y, c.coordBits);
            w.put(v.g, c.compBits);
            w.pad();
        }
        std::string data(w.bytes.begin(), w.bytes.end());
        // The same entries as shadingDict below, in PDF syntax, so that pdftoppm and our parser
        // read identical data.
        std::string dict = "/ShadingType " + std::to_string(c.type) +
                           " /ColorSpace /DeviceGray /BitsPerCoordinate " +
                           std::to_string(c.coordBits) + " /BitsPerComponent " +
                           std::to_string(c.compBits) +
                           (c.type == 4 ? " /BitsPerFlag " + std::to_string(c.flagBits)
                                        : std::string(" /VerticesPerRow 2")) +
                           " /Decode [0 100 0 100 0 1]";

        // Ours.
        auto shadingDict = CosDictionary::make();
        shadingDict->set("ShadingType", cosInt(c.type));
        shadingDict->set("ColorSpace", cosName("DeviceGray"));
        shadingDict->set("BitsPerCoordinate", cosInt(c.coordBits));
        shadingDict->set("BitsPerComponent", cosInt(c.compBits));
        if (c.type == 4)
            shadingDict->set("BitsPerFlag", cosInt(c.flagBits));
        else
            shadingDict->set("VerticesPerRow", cosInt(2));
        shadingDict->set("Decode", CosArray::make({cosInt(0), cosInt(100), cosInt(0), cosInt(100),
                                                   cosInt(0), cosInt(1)}));
        // Empty resources are passed to parse and toMesh; DeviceGray needs nothing from them.
        auto shading = PdfShading::parse({}, CosStream::make(shadingDict, Bytes::copyOf(data)));
        ASSERT_TRUE(shading);
        auto mesh = shading->toMesh({});
        ASSERT_TRUE(mesh);

        // pdftoppm's.
        std::string content = "/Sh0 sh";
        // Builds the same five-object file that shadingPage produces.
        std::vector<std::string> objects = {
            "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R "
            "/Resources << /Shading << /Sh0 5 0 R >> >> >>",
            "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                "\nendstream",
            "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
                "\nendstream"};
        std::string file = "%PDF-1.7\n";
        std::vector<size_t> offsets;
        for (size_t i = 0; i < objects.size(); ++i) {
            offsets.push_back(file.size());
            file += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
        }
        size_t xref = file.size();
        file += "xref\n0 6\n0000000000 65535 f \n";
        for (size_t o : offsets) {
            std::string d = std::to_string(o);
            file += std::string(10 - d.size(), '0') + d + " 00000 n \n";
        }
        file +=
            "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        TempDir dir;
        writeFile(dir.path() / "mesh.pdf", Bytes::copyOf(file));
        // -gray at 72 dpi gives one device pixel per point, a 100 x 100 PGM.
        auto r = run("pdftoppm -gray -r 72 " + quote((dir.path() / "mesh.pdf").string()) + " " +
                     quote((dir.path() / "out").string()));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        std::string pgm;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().extension() == ".pgm") pgm = readFile(e.path()).toString();
        ASSERT_GT(pgm.size(), 100u * 100u);
        // The header is skipped by taking the last 10,000 bytes as the pixels, row 0 at the top.
        const unsigned char* pixels =
            reinterpret_cast<const unsigned char*>(pgm.data() + pgm.size() - 100 * 100);
        // Pixel centres (px + 0.5, py + 0.5) in device space; PDF y runs upward.
        for (int px : {10, 30, 50, 70, 90}) {
            for (int py : {15, 50, 85}) {
                // Device y is flipped, since PDF y grows upward while image rows grow downward;
                // pixel row 15 has its centre at y = 84.5.
                double x = px + 0.5, y = 100 - (py + 0.5);
                double ours = meshGray(*mesh, x, y);
                double theirs = pixels[py * 100 + px];
                // Because grey runs 0..1 over x = 0..100 in both triangles, our mesh must give 255
                // x / 100; at px 50 that is 128.775.
                EXPECT_NEAR(ours, 255 * x / 100, 1.0) << px << "," << py;
                // pdftoppm's own rasterising and rounding are allowed up to 6 levels.
                EXPECT_NEAR(theirs, ours, 6) << "pixel " << px << "," << py;
            }
        }
    }
}

// Coons and tensor patches with a distinct colour at every corner, the second patch continuing
// the first across a shared edge (flag 2). The tensor patch's interior points are pulled off
// the flat grid, so where each colour lands depends on reading them. Our mesh against the
// pixels of pdftoppm and mutool.
TEST(MeshOracle, PatchCornerColoursMatchPdftoppmAndMutool) {
    // The test is skipped when either tool is absent.
    for (const char* tool : {"pdftoppm", "mutool"})
        if (!hasTool(tool)) GTEST_SKIP() << tool << " not installed";
    // The 12 boundary control points in stream order, walking the patch edge from (0, 0);
    // order[4..11] are the points a patch with a nonzero flag still writes.
    const int order[12][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3},
                              {3, 3}, {3, 2}, {3, 1}, {3, 0}, {2, 0}, {1, 0}};
    // The stream order of a tensor patch's four interior points, written after the boundary.
    const int interior[4][2] = {{1, 1}, {1, 2}, {2, 2}, {2, 1}};
    struct Rgb {
        uint8_t r, g, b;
    };
    // Control point (i, j) of patch A lies at (10 + 40 i / 3, 10 + 80 j / 3); patch B starts at
    // A's (3, 3) .. (3, 0) and runs right, so its (i, j) lies at (50 + 40 i / 3, 90 - 80 j / 3).
    auto point = [](bool second, int i, int j) {
        // B's (0, 0) lies at (50, 90), which is A's (3, 3), and B's (0, 3) lies at (50, 10), which
        // is A's (3, 0), so the two patches meet along x = 50.
        return second ? std::array<double, 2>{50 + 40.0 * i / 3, 90 - 80.0 * j / 3}
                      : std::array<double, 2>{10 + 40.0 * i / 3, 10 + 80.0 * j / 3};
    };
    // Interior points moved off the flat grid (by up to 8 units), differently per point.
    const double pull[4][2] = {{-6, -8}, {5, 4}, {-4, 7}, {8, -5}};
    // Type 6 is Coons, with 12 points, and type 7 is tensor, with 16; the same colours and
    // boundary are used for both.
    for (int type : {6, 7}) {
        SCOPED_TRACE(type == 6 ? "Coons" : "tensor");
        std::string data;
        auto coordinate = [&](double v) {  // 16 bits over 0..100
            // Rounded to 16 bits and written high byte first; for example, 50 → 32767.5 → 32768
            // (lround rounds half away from zero), bytes 0x80, 0x00.
            uint32_t q = uint32_t(std::lround(v / 100 * 65535));
            data.push_back(char(q >> 8));
            data.push_back(char(q & 255));
        };
        auto patch = [&](bool second, std::initializer_list<Rgb> colours) {
            // Flag byte: 0 starts a fresh patch, and 2 continues the previous one across its
            // shared edge.
            data.push_back(char(second ? 2 : 0));
            // A continuing patch takes its first edge (four points) from the previous patch, so it
            // writes only points 4..11 and two colours instead of four.
            for (int k = second ? 4 : 0; k < 12; ++k) {
                auto p = point(second, order[k][0], order[k][1]);
                coordinate(p[0]);
                coordinate(p[1]);
            }
            // Tensor interior points are pulled off the grid, so their values change where colours
            // land inside the patch.
            if (type == 7)
                for (int k = 0; k < 4; ++k) {
                    auto p = point(second, interior[k][0], interior[k][1]);
                    coordinate(p[0] + pull[k][0]);
                    coordinate(p[1] + pull[k][1]);
                }
            // Colours are one byte per channel, in corner order; the list sizes (4, then 2) must
            // match the flag.
            for (const Rgb& c : colours) data.append({char(c.r), char(c.g), char(c.b)});
        };
        patch(false, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}});
        patch(true, {{255, 0, 255}, {0, 255, 255}});

        auto shadingDict = CosDictionary::make();
        shadingDict->set("ShadingType", cosInt(type));
        shadingDict->set("ColorSpace", cosName("DeviceRGB"));
        shadingDict->set("BitsPerCoordinate", cosInt(16));
        shadingDict->set("BitsPerComponent", cosInt(8));
        shadingDict->set("BitsPerFlag", cosInt(8));
        // x and y each map 0..100, and each of the three colour channels maps 0..1.
        shadingDict->set("Decode",
                         CosArray::make({cosInt(0), cosInt(100), cosInt(0), cosInt(100), cosInt(0),
                                         cosInt(1), cosInt(0), cosInt(1), cosInt(0), cosInt(1)}));
        auto shading = PdfShading::parse({}, CosStream::make(shadingDict, Bytes::copyOf(data)));
        ASSERT_TRUE(shading);
        auto mesh = shading->toMesh({});
        ASSERT_TRUE(mesh);

        TempDir dir;
        const std::string pdf = (dir.path() / "patch.pdf").string();
        // The dictionary string mirrors shadingDict above.
        writeFile(pdf, Bytes::copyOf(shadingPage(
                           "/ShadingType " + std::to_string(type) +
                               " /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8"
                               " /BitsPerFlag 8 /Decode [0 100 0 100 0 1 0 1 0 1]",
                           data)));
        struct Oracle {
            const char* name;
            std::string command, output;
        };
        // -singlefile makes pdftoppm write p.ppm with no page number, and mutool's -c rgb gives an
        // RGB PNM at the named path.
        const Oracle oracles[] = {
            {"pdftoppm",
             "pdftoppm -r 72 -singlefile " + quote(pdf) + " " + quote((dir / "p").string()),
             (dir / "p.ppm").string()},
            {"mutool",
             "mutool draw -q -r 72 -c rgb -o " + quote((dir / "m.pnm").string()) + " " + quote(pdf),
             (dir / "m.pnm").string()},
        };
        for (const Oracle& o : oracles) {
            SCOPED_TRACE(o.name);
            auto r = run(o.command);
            ASSERT_EQ(r.exitCode, 0) << r.output;
            auto pixels = ppmPixels(readFile(o.output).toString(), 100, 100);
            ASSERT_FALSE(pixels.empty()) << "no 100 x 100 RGB picture from " << o.name;
            int compared = 0;
            // Pixel centres away from the patch edges (x = 10, 50, 90; y = 10, 90).
            for (int px = 14; px <= 86; px += 4) {
                // Columns within 4 of x = 50 are skipped, since px 46 and 50 straddle the shared
                // edge; that leaves 17 columns × 19 rows = 323 samples, above the 200 required
                // below.
                if (std::abs(px + 0.5 - 50) < 4) continue;
                for (int py = 14; py <= 86; py += 4) {
                    const double x = px + 0.5, y = 100 - (py + 0.5);
                    auto ours = meshRgb(*mesh, x, y);
                    ASSERT_TRUE(ours) << "no triangle covers " << x << "," << y;
                    // Oracle pixels are RGB, 3 bytes each, row-major from the top.
                    const uint8_t* theirs = &pixels[(size_t(py) * 100 + size_t(px)) * 3];
                    // Twelve levels allow for the oracles' patch subdivision differing from ours.
                    for (int k = 0; k < 3; ++k)
                        EXPECT_NEAR((*ours)[size_t(k)], theirs[k], 12)
                            << "channel " << k << " at pixel " << px << "," << py;
                    ++compared;
                }
            }
            EXPECT_GE(compared, 200);
        }
    }
}

}  // namespace
}  // namespace chalkor
