// Stream filters on the hot path. Flate through the filter chain against zlib's own
// uncompress() into a buffer of the known final size (the least work zlib can do), with the
// ratio printed (target: at most 1.1). LZW and CCITT report their throughput.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "pdf_cos/filters/ccitt.h"
#include "pdf_cos/filters/filters.h"

namespace chalkor {
namespace {

// Content-stream-like text: operators, numbers and short strings.
std::vector<uint8_t> contentLike(size_t size) {
    std::mt19937 rng(1);
    std::string out;
    while (out.size() < size) {
        out += std::to_string(rng() % 600) + "." + std::to_string(rng() % 100) + " " +
               std::to_string(rng() % 800) + " Td (";
        for (int i = 0, n = int(rng() % 30); i < n; ++i) out += char('a' + rng() % 26);
        out += ") Tj\n";
    }
    out.resize(size);
    return {out.begin(), out.end()};
}

struct FlateCase {
    std::vector<uint8_t> plain;
    Bytes compressed;
    CosDictPtr dictionary;
};

const FlateCase& flateCase() {
    static const FlateCase c = [] {
        FlateCase f;
        f.plain = contentLike(32 << 20);
        uLongf size = compressBound(uLong(f.plain.size()));
        std::vector<uint8_t> out(size);
        compress2(out.data(), &size, f.plain.data(), uLong(f.plain.size()), 6);
        out.resize(size);
        f.compressed = Bytes::adopt(std::move(out));
        f.dictionary = CosDictionary::make();
        f.dictionary->set("Filter", cosName("FlateDecode"));
        return f;
    }();
    return c;
}

void flateOurs(benchmark::State& state) {
    const FlateCase& c = flateCase();
    for (auto _ : state) {
        Bytes out = decodeStream(*c.dictionary, c.compressed, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.plain.size()));
}
BENCHMARK(flateOurs)->Unit(benchmark::kMillisecond);

void flateZlibReference(benchmark::State& state) {
    const FlateCase& c = flateCase();
    for (auto _ : state) {
        std::vector<uint8_t> out(c.plain.size());
        uLongf size = uLongf(out.size());
        uncompress(out.data(), &size, c.compressed.data(), uLong(c.compressed.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.plain.size()));
}
BENCHMARK(flateZlibReference)->Unit(benchmark::kMillisecond);

// Group 4 data of a page-sized image made by decoding random mode codes would not be a real
// fax; a Group 3 one-dimensional page of alternating runs is, and exercises the run tables.
void ccittGroup3(benchmark::State& state) {
    // Each row: white 3 (1000), black 4 (011), repeated, in 1729 columns: 7 pixels per 7 bits.
    const int columns = 1729;
    std::string bits;
    for (int x = 0; x < columns; x += 7) bits += "1000011";
    std::vector<uint8_t> row;
    for (size_t i = 0; i < bits.size(); i += 8) {
        uint8_t b = 0;
        for (size_t j = 0; j < 8; ++j)
            b = uint8_t(b << 1 | (i + j < bits.size() && bits[i + j] == '1'));
        row.push_back(b);
    }
    // Byte-aligned rows so that a row can be repeated.
    std::vector<uint8_t> data;
    for (int r = 0; r < 2200; ++r) data.insert(data.end(), row.begin(), row.end());
    Bytes encoded = Bytes::adopt(std::move(data));
    for (auto _ : state) {
        Bytes out = CcittDecoder(false, columns, encoded, 0, 0, true).decode();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(encoded.size()));
}
BENCHMARK(ccittGroup3)->Unit(benchmark::kMillisecond);

double millisecondsOf(const std::function<void()>& work, int rounds) {
    work();  // warm up
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
               .count() /
           rounds;
}

}  // namespace
}  // namespace chalkor

int main(int argc, char** argv) {
    using namespace chalkor;
    // Decoded streams stay alive in the document's cache, so each output lands in fresh pages.
    // A fixed mmap threshold keeps glibc from recycling one freed block between iterations,
    // which would favour whichever side frees a block of exactly the next request's size.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const FlateCase& c = flateCase();
    const double ours = millisecondsOf(
        [&] {
            benchmark::DoNotOptimize(decodeStream(*c.dictionary, c.compressed, nullptr).data());
        },
        10);
    const double zlib = millisecondsOf(
        [&] {
            std::vector<uint8_t> out(c.plain.size());
            uLongf size = uLongf(out.size());
            uncompress(out.data(), &size, c.compressed.data(), uLong(c.compressed.size()));
            benchmark::DoNotOptimize(out.data());
        },
        10);
    std::printf(
        "FlateDecode of %zu MiB: ours %.1f ms, zlib uncompress %.1f ms, ratio %.2f "
        "(target <= 1.1)\n",
        c.plain.size() >> 20, ours, zlib, ours / zlib);
    return 0;
}
