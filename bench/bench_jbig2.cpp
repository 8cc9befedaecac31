// JBIG2 decoding of a 600-dpi A4 page (4960 x 7016) coded as one MMR generic region, ours
// against jbig2dec on the same data in the same run. The Group 4 data comes from libtiff's
// tiffcp; the page is synthetic text (rows of glyph-sized blobs, about a tenth black).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pdf_cos/filters/jbig2.h"

namespace chalkor {
namespace {

namespace fs = std::filesystem;

// At one bit per pixel each row is exactly 620 bytes (4960 / 8), so the page holds 620 × 7016 =
// 4,349,920 bytes and has no padding bits at row ends.
constexpr uint32_t kWidth = 4960, kHeight = 7016;

// Built once by fixture(). The benchmarks run only when ok is true; otherwise why holds the skip
// message.
struct Fixture {
    bool ok = false;
    std::string why;
    std::vector<uint8_t> packed;  // 1 = black, rows of ceil(width / 8) bytes
    // The segments alone (page information, then the region), without file header or end-of-page,
    // as the decoder is given them.
    std::vector<uint8_t> embedded;
    // Complete JBIG2 file with header and end-of-page segment, written for jbig2dec. It stays
    // empty if setup stops before that point.
    fs::path standalone;
};

void put16le(std::vector<uint8_t>& d, uint32_t v) {
    d.insert(d.end(), {uint8_t(v), uint8_t(v >> 8)});
}
void put32le(std::vector<uint8_t>& d, uint32_t v) {
    put16le(d, v & 0xFFFF);
    put16le(d, v >> 16);
}
void put32be(std::vector<uint8_t>& d, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) d.push_back(uint8_t(v >> s));
}
// Little-endian read of `bytes` bytes at `at`. Since d.at() is used, a field running past the end
// throws std::out_of_range instead of reading outside the buffer.
uint32_t get(const std::vector<uint8_t>& d, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | d.at(at + size_t(i));
    return v;
}

std::vector<uint8_t> textPage() {
    const size_t rowBytes = (kWidth + 7) / 8;
    std::vector<uint8_t> page(rowBytes * kHeight, 0);
    uint32_t seed = 12345;
    // Linear congruential step, returning bits 16..30 of the new seed (0..32767). The fixed seed
    // makes the page the same on every run.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    // Text lines start every 100 rows with a 300-pixel margin. The glyphs of a line share the
    // bottom edge line + 70.
    for (uint32_t line = 300; line + 80 < kHeight - 300; line += 100)
        for (uint32_t x = 300; x + 60 < kWidth - 300;) {
            // Glyph width is 20..59 and height 40..69. All three draws are made even when the
            // glyph turns into a space, so the random sequence does not depend on the outcome.
            const uint32_t w = 20 + next() % 40, h = 40 + next() % 30, top = line + 70 - h;
            // About one glyph in seven is replaced by a 40-pixel gap.
            if (next() % 7 == 0) {
                x += 40;  // a space
                continue;
            }
            // Only a 6-pixel outline (left, top and right edges, no bottom) is set, and about 1
            // pixel in 16 of it is left out, giving noisy glyph shapes. Pixels are packed with the
            // most significant bit first.
            for (uint32_t y = top; y < line + 70; ++y)
                for (uint32_t i = x; i < x + w; ++i)
                    if ((i - x < 6 || y - top < 6 || i + 6 >= x + w) && next() % 16)
                        page[y * rowBytes + i / 8] |= uint8_t(0x80 >> (i % 8));
            x += w + 8;
        }
    return page;
}

// An uncompressed bilevel TIFF (WhiteIsZero: 1 = black) with one strip.
std::vector<uint8_t> plainTiff(const std::vector<uint8_t>& packed) {
    // Little-endian TIFF header, with the first image directory at offset 8, right after it.
    std::vector<uint8_t> t = {'I', 'I', 42, 0};
    put32le(t, 8);
    // Pairs of TIFF tag and field type (3 is SHORT, 4 is LONG). Each entry has a count of 1, so
    // its value sits in the entry itself.
    const uint16_t tags[][2] = {{256, 4}, {257, 4}, {258, 3}, {259, 3},
                                {262, 3}, {273, 4}, {278, 4}, {279, 4}};
    // Image data starts after the header (8), the entry count (2), eight 12-byte entries and the
    // next-directory offset (4): 110.
    const uint32_t dataAt = 8 + 2 + 8 * 12 + 4;
    // One strip covers all kHeight rows. Compression 1 means no compression, and photometric 0 is
    // WhiteIsZero.
    const uint32_t values[] = {kWidth, kHeight, 1, 1, 0, dataAt, kHeight, uint32_t(packed.size())};
    put16le(t, 8);
    for (int i = 0; i < 8; ++i) {
        put16le(t, tags[i][0]);
        put16le(t, tags[i][1]);
        put32le(t, 1);
        // SHORT values are written as 32-bit little-endian words. Their low two bytes come first,
        // which is where a reader looks for them.
        put32le(t, values[i]);
    }
    // A next-directory offset of zero ends the directory chain.
    put32le(t, 0);
    t.insert(t.end(), packed.begin(), packed.end());
    return t;
}

// The single strip of a little-endian TIFF.
std::vector<uint8_t> stripOf(const std::vector<uint8_t>& tiff) {
    if (tiff.size() < 8 || tiff[0] != 'I') return {};
    const uint32_t ifd = get(tiff, 4, 4);
    const uint32_t count = get(tiff, ifd, 2);
    uint32_t offset = 0, length = 0, strips = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t e = ifd + 2 + size_t(i) * 12;
        const uint32_t tag = get(tiff, e, 2), type = get(tiff, e + 2, 2), n = get(tiff, e + 4, 4);
        // SHORT fields are read from the first two bytes of the value slot. All other types are
        // read as four bytes.
        const uint32_t value = type == 3 ? get(tiff, e + 8, 2) : get(tiff, e + 8, 4);
        if (tag == 273) offset = value, strips = n;
        if (tag == 279) length = value;
    }
    // Only a single-strip file is accepted. The 64-bit sum keeps offset + length from wrapping. If
    // tag 273 is missing, strips stays 0 and the result is empty.
    if (strips != 1 || offset + uint64_t(length) > tiff.size()) return {};
    return {tiff.begin() + offset, tiff.begin() + offset + length};
}

std::vector<uint8_t> segment(uint32_t number, uint8_t type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> s;
    put32be(s, number);
    // The segment type goes in the flags byte. It is followed by no referred-to segments and page
    // association 1.
    s.insert(s.end(), {type, 0, 1});
    put32be(s, uint32_t(data.size()));
    s.insert(s.end(), data.begin(), data.end());
    return s;
}

const Fixture& fixture() {
    // The static lambda runs once, on the first call. Any later call returns the same result,
    // including a failure.
    static Fixture f = [] {
        Fixture f;
        const fs::path dir =
            fs::temp_directory_path() / ("chalkor-bench-jbig2-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        f.packed = textPage();
        {
            auto tiff = plainTiff(f.packed);
            std::ofstream(dir / "plain.tif", std::ios::binary)
                .write(reinterpret_cast<const char*>(tiff.data()), std::streamsize(tiff.size()));
        }
        // tiffcp recompresses to Group 4. With rows per strip set to the full height, it writes
        // one strip, which stripOf then requires.
        const std::string cmd = "tiffcp -c g4 -r " + std::to_string(kHeight) + " '" +
                                (dir / "plain.tif").string() + "' '" + (dir / "g4.tif").string() +
                                "' 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) {
            f.why = "tiffcp (libtiff-tools) is needed";
            return f;
        }
        std::ifstream in(dir / "g4.tif", std::ios::binary);
        const std::vector<uint8_t> g4tiff{std::istreambuf_iterator<char>(in), {}};
        const auto mmr = stripOf(g4tiff);
        if (mmr.empty()) {
            f.why = "tiffcp wrote no single Group 4 strip";
            return f;
        }
        std::vector<uint8_t> info;
        // Page information: width, height and both resolutions set to 0, then a flags byte and two
        // bytes of striping information, all zero.
        for (uint32_t v : {kWidth, kHeight, 0u, 0u}) put32be(info, v);
        info.insert(info.end(), {0, 0, 0});
        std::vector<uint8_t> region;
        // Region information: width, height and x, y placement at the origin.
        for (uint32_t v : {kWidth, kHeight, 0u, 0u}) put32be(region, v);
        region.insert(region.end(), {0, 1});  // OR, MMR
        region.insert(region.end(), mmr.begin(), mmr.end());
        f.embedded = segment(0, 48, info);
        const auto r = segment(1, 39, region);
        f.embedded.insert(f.embedded.end(), r.begin(), r.end());
        std::vector<uint8_t> file = {0x97, 'J', 'B', '2', 0x0D, 0x0A, 0x1A, 0x0A, 0x01};
        // The header (ID bytes, then flags) is followed by a page count of one.
        put32be(file, 1);
        file.insert(file.end(), f.embedded.begin(), f.embedded.end());
        const auto end = segment(2, 49, {});
        file.insert(file.end(), end.begin(), end.end());
        f.standalone = dir / "page.jb2";
        std::ofstream(f.standalone, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        // Our decode must give back the page before it is timed.
        auto decoded = Jbig2Decoder::decode(f.embedded, std::nullopt, kHeight, kWidth);
        // A decode that yields no rows carries its reason in problem.
        if (!decoded.rows) {
            f.why = "our decoder refused the page: " + decoded.problem;
            return f;
        }
        for (size_t i = 0; i < f.packed.size(); ++i)
            if (uint8_t(~(*decoded.rows)[i]) != f.packed[i]) {
                f.why = "our decoder gave other pixels";
                return f;
            }
        f.ok = true;
        return f;
    }();
    return f;
}

double& best(const char* name) {
    // 1e9 seconds marks a side that never ran. main prints the ratio only when both sides have
    // fallen below it.
    static double ours = 1e9, theirs = 1e9;
    // Any name other than "ours" selects the jbig2dec slot.
    return std::string(name) == "ours" ? ours : theirs;
}

void mmrA4Ours(benchmark::State& state) {
    const Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError(f.why.c_str());
        return;
    }
    // Only the decode call is timed, and under UseManualTime that duration is the one reported.
    // Building the fixture is excluded.
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto r = Jbig2Decoder::decode(f.embedded, std::nullopt, kHeight, kWidth);
        benchmark::DoNotOptimize(r.rows);
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(s);
        best("ours") = std::min(best("ours"), s);
    }
}

void mmrA4Jbig2dec(benchmark::State& state) {
    const Fixture& f = fixture();
    // Before any timing, checks that jbig2dec runs at all.
    if (!f.ok || std::system("jbig2dec --version >/dev/null 2>&1") != 0) {
        state.SkipWithError(f.ok ? "jbig2dec is needed" : f.why.c_str());
        return;
    }
    // The time covers shell start, process launch and file reading as well as decoding. Output
    // goes to /dev/null.
    const std::string cmd = "jbig2dec -q -t pbm -o /dev/null '" + f.standalone.string() + "'";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("jbig2dec failed");
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(s);
        best("jbig2dec") = std::min(best("jbig2dec"), s);
    }
}

BENCHMARK(mmrA4Ours)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(mmrA4Jbig2dec)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace chalkor

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    using chalkor::best;
    // Each side's best is its fastest of the five iterations.
    if (best("ours") < 1e9 && best("jbig2dec") < 1e9)
        std::printf(
            "\nratio ours / jbig2dec (best of 5, 600-dpi A4 MMR generic region): %.2f (%.1f ms / "
            "%.1f ms)\n",
            best("ours") / best("jbig2dec"), best("ours") * 1e3, best("jbig2dec") * 1e3);
    std::error_code ignored;
    // The temporary directory is removed only if setup got as far as naming the standalone file.
    // Earlier failures leave standalone empty.
    if (!chalkor::fixture().standalone.empty())
        std::filesystem::remove_all(chalkor::fixture().standalone.parent_path(), ignored);
    return 0;
}
