// Mesh shadings whose vertices are not whole bytes (2-bit flags, 12-bit coordinates, 4-bit
// components), padded to byte boundaries: our vertices against pdftoppm's pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "pdf_cos/tests/oracle_support.h"
#include "pdf_graphics/shading/shading.h"

namespace chalkor {
namespace {

using namespace chalkor::testing;

struct BitWriter {
    std::vector<uint8_t> bytes;
    int used = 8;
    void put(uint32_t value, int bits) {
        for (int k = bits - 1; k >= 0; --k) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            bytes.back() |= uint8_t(((value >> k) & 1) << (7 - used));
            ++used;
        }
    }
    void pad() { used = 8; }
};

// Gray at (x, y) inside our mesh by barycentric interpolation; -1 outside every triangle.
double meshGray(const PdfMesh& mesh, double x, double y) {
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
        return 255 * (l1 * a.color.r() + l2 * b.color.r() + l3 * c.color.r());
    }
    return -1;
}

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
        struct V {
            uint32_t flag, x, y, g;
        };
        std::vector<V> vertices =
            c.type == 4
                ? std::vector<V>{{0, 0, 0, 0},
                                 {0, maxC, 0, maxG},
                                 {0, 0, maxC, 0},
                                 {1, maxC, maxC, maxG}}
                : std::vector<V>{
                      {0, 0, 0, 0}, {0, maxC, 0, maxG}, {0, 0, maxC, 0}, {0, maxC, maxC, maxG}};
        BitWriter w;
        for (const V& v : vertices) {
            if (c.type == 4) w.put(v.flag, c.flagBits);
            w.put(v.x, c.coordBits);
            w.put(v.y, c.coordBits);
            w.put(v.g, c.compBits);
            w.pad();
        }
        std::string data(w.bytes.begin(), w.bytes.end());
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
        auto shading = PdfShading::parse({}, CosStream::make(shadingDict, Bytes::copyOf(data)));
        ASSERT_TRUE(shading);
        auto mesh = shading->toMesh({});
        ASSERT_TRUE(mesh);

        // pdftoppm's.
        std::string content = "/Sh0 sh";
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
        auto r = run("pdftoppm -gray -r 72 " + quote((dir.path() / "mesh.pdf").string()) + " " +
                     quote((dir.path() / "out").string()));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        std::string pgm;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().extension() == ".pgm") pgm = readFile(e.path()).toString();
        ASSERT_GT(pgm.size(), 100u * 100u);
        const unsigned char* pixels =
            reinterpret_cast<const unsigned char*>(pgm.data() + pgm.size() - 100 * 100);
        // Pixel centres (px + 0.5, py + 0.5) in device space; PDF y runs upward.
        for (int px : {10, 30, 50, 70, 90}) {
            for (int py : {15, 50, 85}) {
                double x = px + 0.5, y = 100 - (py + 0.5);
                double ours = meshGray(*mesh, x, y);
                double theirs = pixels[py * 100 + px];
                EXPECT_NEAR(ours, 255 * x / 100, 1.0) << px << "," << py;
                EXPECT_NEAR(theirs, ours, 6) << "pixel " << px << "," << py;
            }
        }
    }
}

}  // namespace
}  // namespace chalkor
