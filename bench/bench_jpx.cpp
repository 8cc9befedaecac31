// JPEG 2000 decoding of a 20-megapixel image (5472 x 3648 RGB, 9/7 lossy, made by
// opj_compress) beside opj_decompress on the same file, in full and reduced by two levels.
// Each run happens in a child process (processor time, peak memory); the end prints the ratios.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pdf_cos/filters/jpx.h"
#include "pdf_graphics/image/image_decoder.h"

namespace chalkor {
namespace {

namespace fs = std::filesystem;

// Outcome of one child process: processor seconds, peak resident size, and whether the child
// exited with status 0.
struct Run {
    double seconds = 0;
    double peakMb = 0;
    bool ok = false;
};
// Keyed by the display name given to record(). main reads it afterwards to print the ratios.
std::map<std::string, Run>& results() {
    static std::map<std::string, Run> r;
    return r;
}

Run inChild(const std::function<bool()>& work) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    // The child reports success only through its exit status. _exit skips atexit handlers and
    // static destructors in the forked copy.
    if (pid == 0) _exit(work() ? 0 : 1);
    int status = 0;
    rusage usage{};
    // wait4 blocks until this child ends and fills usage with the child's own resource use.
    wait4(pid, &status, 0, &usage);
    Run run;
    // Processor time of the child (user and system): the build machine is shared, and wall time
    // there measures the neighbours as much as the decoder.
    (void)start;
    run.seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives megabytes.
    run.peakMb = double(usage.ru_maxrss) / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

Run command(const std::string& line) {
    // The shell command runs inside a forked child, and its output is discarded.
    return inChild([&] { return std::system((line + " >/dev/null 2>&1").c_str()) == 0; });
}

const fs::path& workDir() {
    static const fs::path dir =
        fs::temp_directory_path() / ("chalkor-bench-jpx-" + std::to_string(::getpid()));
    return dir;
}

// The test file, made once: a photo-like pattern (gradients, edges and noise) compressed lossy.
const fs::path& jpxFile() {
    // Built once, on the first use. If opj_compress fails, the path is still returned but names no
    // file, and readAll then yields no bytes.
    static const fs::path file = [] {
        fs::create_directories(workDir());
        const int w = 5472, h = 3648;
        const fs::path ppm = workDir() / "in.ppm", jp2 = workDir() / "in.jp2";
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << w << " " << h << "\n255\n";
        std::vector<char> row(size_t(w) * 3);
        uint32_t noise = 12345;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                noise = noise * 1103515245u + 12345u;
                // Noise from 0 to 15 is added to the red and blue channels.
                const int n = int((noise >> 16) & 15);
                // Cells of 97 × 61 pixels in which (column + row) % 3 == 0 get +80 green, which
                // produces sharp edges.
                const bool edge = ((x / 97) + (y / 61)) % 3 == 0;
                row[size_t(x) * 3] = char((x * 255 / w + n) & 0xFF);
                row[size_t(x) * 3 + 1] = char((y * 255 / h + (edge ? 80 : 0)) & 0xFF);
                // Blue forms diagonal bands 40 pixels wide along x + y, stepping by 17 and
                // wrapping at 256.
                row[size_t(x) * 3 + 2] = char(((x + y) / 40 * 17 + n) & 0xFF);
            }
            out.write(row.data(), std::streamsize(row.size()));
        }
        out.close();
        // -I selects the irreversible (9/7) transform, and -r 20 asks for a compression ratio of
        // 20.
        std::system(("opj_compress -i " + ppm.string() + " -o " + jp2.string() +
                     " -I -r 20 >/dev/null 2>&1")
                        .c_str());
        fs::remove(ppm);
        return jp2;
    }();
    return file;
}

std::vector<uint8_t> readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// Each iteration reports the run's processor seconds as its manual time. Success and peak memory
// come from the last iteration only.
void record(benchmark::State& state, const std::string& name, const std::function<Run()>& once) {
    Run last;
    for (auto _ : state) {
        last = once();
        state.SetIterationTime(last.seconds);
    }
    if (!last.ok) state.SkipWithError("the run failed");
    state.counters["peak_MB"] = last.peakMb;
    results()[name] = last;
}

// Ours: the decoder, then the image layer's RGBA (colour conversion included).
void jpx20MpFullOurs(benchmark::State& state) {
    // The file is read before timing starts, so that cost stays outside the measurement.
    const auto bytes = readAll(jpxFile());
    record(state, "jpx 20 MP full: chalkor", [&] {
        return inChild([&] {
            auto image = JpxDecoder().decode(bytes);
            return image && image->width == 5472;
        });
    });
}

void jpx20MpFullPixelsOurs(benchmark::State& state) {
    const auto bytes = readAll(jpxFile());
    record(state, "jpx 20 MP full RGBA: chalkor", [&] {
        return inChild([&] {
            // A minimal image dictionary with the JPXDecode filter, so the pixels come through the
            // image layer, not through the decoder alone.
            auto dict = CosDictionary::make();
            dict->set("Subtype", cosName("Image"));
            dict->set("Width", cosInt(5472));
            dict->set("Height", cosInt(3648));
            dict->set("Filter", cosName("JPXDecode"));
            auto ctx = pdfInMemoryImageContext();
            auto pixels = decodePdfImagePixels(ctx, CosStream::make(dict, Bytes::copyOf(bytes)));
            return pixels.has_value();
        });
    });
}

void jpx20MpFullOpj(benchmark::State& state) {
    const std::string out = (workDir() / "out.ppm").string();
    // opj_decompress writes a PPM, so its time includes writing the output file.
    record(state, "jpx 20 MP full: opj_decompress",
           [&] { return command("opj_decompress -i " + jpxFile().string() + " -o " + out); });
}

void jpx20MpReducedOurs(benchmark::State& state) {
    const auto bytes = readAll(jpxFile());
    record(state, "jpx 20 MP reduced 2: chalkor", [&] {
        return inChild([&] {
            auto image = JpxDecoder().decode(bytes, {.reduceLevels = 2});
            // Two reduction levels halve the width twice: 5472 / 4 = 1368.
            return image && image->width == 1368;
        });
    });
}

void jpx20MpReducedOpj(benchmark::State& state) {
    const std::string out = (workDir() / "out.ppm").string();
    record(state, "jpx 20 MP reduced 2: opj_decompress",
           [&] { return command("opj_decompress -r 2 -i " + jpxFile().string() + " -o " + out); });
}

BENCHMARK(jpx20MpFullOurs)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(jpx20MpFullPixelsOurs)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(jpx20MpFullOpj)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(jpx20MpReducedOurs)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(jpx20MpReducedOpj)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace chalkor

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Without both tools no benchmark runs, and the program exits with status 0.
    if (std::system("command -v opj_compress >/dev/null 2>&1") != 0 ||
        std::system("command -v opj_decompress >/dev/null 2>&1") != 0) {
        std::printf("opj_compress and opj_decompress (libopenjp2-tools) are needed\n");
        return 0;
    }
    benchmark::RunSpecifiedBenchmarks();
    using chalkor::results;
    auto ratio = [&](const char* ours, const char* theirs) {
        auto a = results().find(ours), b = results().find(theirs);
        // A pair is printed only when both runs were recorded and the reference time is nonzero.
        if (a != results().end() && b != results().end() && b->second.seconds > 0)
            std::printf("ratio %s / %s: time %.2f, memory %.2f\n", ours, theirs,
                        a->second.seconds / b->second.seconds, a->second.peakMb / b->second.peakMb);
    };
    ratio("jpx 20 MP full: chalkor", "jpx 20 MP full: opj_decompress");
    // The RGBA path, which includes colour conversion, is set against the same full opj_decompress
    // run.
    ratio("jpx 20 MP full RGBA: chalkor", "jpx 20 MP full: opj_decompress");
    ratio("jpx 20 MP reduced 2: chalkor", "jpx 20 MP reduced 2: opj_decompress");
    std::error_code ignored;
    std::filesystem::remove_all(chalkor::workDir(), ignored);
    benchmark::Shutdown();
    return 0;
}
