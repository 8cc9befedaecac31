// Image decoding at scale, beside poppler's pdfimages on the same files: a 10,000 x 10,000
// Flate RGB image reduced to 1024 x 1024, and a 20-megapixel JPEG in full and reduced. Each
// run happens in a child process so that its peak memory (ru_maxrss) is its own; the table at
// the end prints time and peak memory of ours and of pdfimages -png.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <jpeglib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pdf_cos/document.h"
#include "pdf_graphics/image/image_decoder.h"

namespace chalkor {
namespace {

namespace fs = std::filesystem;

// Outcome of one child run: wall seconds from before the fork to after the child is reaped, the
// child's own peak resident memory in MB, and whether it exited with status 0.
struct Run {
    double seconds = 0;
    double peakMb = 0;
    bool ok = false;
};
// Last run of each benchmark, keyed by its display name. measure fills it and main reads it after
// all benchmarks finish; std::map orders the printed table by name.
std::map<std::string, Run>& results() {
    static std::map<std::string, Run> r;
    return r;
}

// Runs work in a child process; its wall time and peak resident memory.
Run inChild(const std::function<bool()>& work) {
    // The clock starts before fork, so the time includes process creation as well as the work.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    // The child leaves through _exit with 0 or 1 and never returns into the benchmark loop, so
    // only the parent records results.
    if (pid == 0) _exit(work() ? 0 : 1);
    int status = 0;
    rusage usage{};
    // wait4 returns the resource usage of this child alone, which is why every measured run is
    // forked.
    wait4(pid, &status, 0, &usage);
    Run run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // On Linux ru_maxrss is in kilobytes, so 2,097,152 KB becomes 2048 MB.
    run.peakMb = double(usage.ru_maxrss) / 1024.0;
    // A child killed by a signal, or one whose work returned false, counts as failed.
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// Runs an external program in a child. argv[0] is looked up in PATH. If execvp fails, the lambda
// returns false, the child exits with 1, and run.ok is false.
Run command(const std::vector<std::string>& args) {
    return inChild([&] {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // The tool's stdout and stderr go to /dev/null so they do not mix with the benchmark
        // output.
        int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[0], argv.data());
        return false;
    });
}

// A temporary directory named after this process id, created on first use. Every generated file
// and every pdfimages output goes here, and main removes it at the end.
fs::path workDir() {
    static const fs::path dir = [] {
        fs::path d =
            fs::temp_directory_path() / ("chalkor-bench-images-" + std::to_string(getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// A one-page PDF whose object 4 is the image stream.
void writePdf(const fs::path& path, const std::string& imageDict,
              const std::function<void(std::ofstream&)>& data, size_t dataLength) {
    // pos counts every byte written, so each object's start offset can go into the cross-reference
    // table.
    std::ofstream out(path, std::ios::binary);
    std::vector<size_t> offsets;
    size_t pos = 0;
    auto emit = [&](const std::string& s) {
        out << s;
        pos += s.size();
    };
    emit("%PDF-1.7\n");
    // Objects are numbered by their position in offsets: the first obj call writes object 1, the
    // catalog.
    auto obj = [&](const std::string& body) {
        offsets.push_back(pos);
        emit(std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n");
    };
    obj("<< /Type /Catalog /Pages 2 0 R >>");
    obj("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 612] /Resources << /XObject << /Im0 4 0 R "
        ">> >> /Contents 5 0 R >>");
    // Object 4 is written by hand because its data comes from a callback rather than a string.
    // substr drops the dictionary's closing ">>" so that /Length can be appended inside it, for
    // example "<< ... /FlateDecode >>" becomes "<< ... /FlateDecode  /Length 123 >>".
    offsets.push_back(pos);
    emit("4 0 obj\n" + imageDict.substr(0, imageDict.size() - 2) + " /Length " +
         std::to_string(dataLength) + " >>\nstream\n");
    data(out);
    // The callback writes straight to out and bypasses emit, so pos is advanced by dataLength.
    // That value must equal the bytes written, or every later offset in the table is wrong.
    pos += dataLength;
    emit("\nendstream\nendobj\n");
    // Object 5 is the page content: it scales the unit image to the whole 612 by 612 page and
    // draws it.
    obj("<< /Length 28 >>\nstream\nq 612 0 0 612 0 0 cm /Im0 Do Q\nendstream");
    const size_t xref = pos;
    // Six entries: the free entry 0, then one line per offset for objects 1 to 5. Each line has a
    // ten-digit offset, generation 0 and "n".
    emit("xref\n0 6\n0000000000 65535 f \n");
    for (size_t o : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        emit(line);
    }
    emit("trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
}

// Built on the first call only; the function-local static keeps the path for every later
// benchmark.
const fs::path& flatePdf() {
    static const fs::path path = [] {
        fs::path p = workDir() / "flate-rgb-10000.pdf";
        // Made in a child so that the benchmark process stays small for the later forks.
        inChild([&] {
            const int w = 10000, h = 10000;
            std::vector<uint8_t> compressed;
            z_stream z{};
            // Level 1 is zlib's fastest setting. Each row is fed as soon as it is built, so the
            // 300 MB raw image is never held whole.
            deflateInit(&z, 1);
            // The 1 MiB chunk is drained after each deflate call. The inner loop repeats while
            // deflate filled the chunk completely, since more output may be pending.
            std::vector<uint8_t> row(size_t(w) * 3), chunk(1 << 20);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    // Red rises with x, green with y, and blue is the low byte of x XOR y. For
                    // example x = 5000 gives red 127.
                    row[size_t(x) * 3] = uint8_t(x * 255 / w);
                    row[size_t(x) * 3 + 1] = uint8_t(y * 255 / h);
                    row[size_t(x) * 3 + 2] = uint8_t((x ^ y) & 0xFF);
                }
                z.next_in = row.data();
                z.avail_in = uInt(row.size());
                do {
                    z.next_out = chunk.data();
                    z.avail_out = uInt(chunk.size());
                    // Z_FINISH only on the last row makes deflate flush everything and end the
                    // stream.
                    deflate(&z, y == h - 1 ? Z_FINISH : Z_NO_FLUSH);
                    compressed.insert(compressed.end(), chunk.data(), z.next_out);
                } while (z.avail_out == 0);
            }
            deflateEnd(&z);
            writePdf(
                p,
                "<< /Type /XObject /Subtype /Image /Width 10000 /Height 10000 "
                "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode >>",
                [&](std::ofstream& out) {
                    out.write(reinterpret_cast<const char*>(compressed.data()),
                              std::streamsize(compressed.size()));
                },
                compressed.size());
            return true;
        });
        return p;
    }();
    return path;
}

// Same pattern as flatePdf: the JPEG is encoded once, in a child, into a memory buffer that is
// then copied into the image stream.
const fs::path& jpegPdf() {
    static const fs::path path = [] {
        fs::path p = workDir() / "jpeg-20mp.pdf";
        inChild([&] {
            const int w = 5472, h = 3648;  // 20 megapixels
            jpeg_compress_struct c{};
            jpeg_error_mgr err{};
            c.err = jpeg_std_error(&err);
            jpeg_create_compress(&c);
            unsigned char* buffer = nullptr;
            unsigned long size = 0;
            // jpeg_mem_dest lets libjpeg allocate and grow the buffer; size holds the final length
            // only after jpeg_finish_compress.
            jpeg_mem_dest(&c, &buffer, &size);
            c.image_width = w;
            c.image_height = h;
            c.input_components = 3;
            c.in_color_space = JCS_RGB;
            jpeg_set_defaults(&c);
            jpeg_set_quality(&c, 85, TRUE);
            jpeg_start_compress(&c, TRUE);
            std::vector<uint8_t> row(size_t(w) * 3);
            // next_scanline advances by one with each jpeg_write_scanlines call, so the loop
            // encodes rows 0 to 3647 in order.
            while (c.next_scanline < c.image_height) {
                const int y = int(c.next_scanline);
                for (int x = 0; x < w; ++x) {
                    row[size_t(x) * 3] = uint8_t(x * 255 / w);
                    // The product wraps when cast to a byte. For example x = 100 and y = 100 gives
                    // 10000 >> 10 = 9.
                    row[size_t(x) * 3 + 1] = uint8_t((x * y) >> 10);
                    row[size_t(x) * 3 + 2] = uint8_t(y * 255 / h);
                }
                JSAMPROW r = row.data();
                jpeg_write_scanlines(&c, &r, 1);
            }
            jpeg_finish_compress(&c);
            writePdf(
                p,
                "<< /Type /XObject /Subtype /Image /Width 5472 /Height 3648 "
                "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode >>",
                [&](std::ofstream& out) {
                    out.write(reinterpret_cast<const char*>(buffer), std::streamsize(size));
                },
                size);
            return true;
        });
        return p;
    }();
    return path;
}

// Opens the file and decodes its image: at a target size when given, else in full.
bool decodeFile(const fs::path& path, int targetWidth, int targetHeight) {
    // The whole file is read into memory, and the run's peak memory includes this copy.
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    auto doc = CosDocument::open(Bytes::adopt(std::move(bytes)));
    // Object 4 is the image because writePdf always numbers it so.
    auto stream = cosCast<CosStream>(doc->getObject(4));
    auto ctx = pdfImageContext(*doc);
    // A target width of 0 selects full-size decoding; any other value asks the decoder for the
    // reduced size.
    auto pixels = targetWidth ? decodePdfImage(ctx, stream, targetWidth, targetHeight)
                              : decodePdfImagePixels(ctx, stream);
    return pixels && !pixels->bytes.empty();
}

// With manual time, each iteration reports the child's wall time. The peak memory and ok flag kept
// are those of the last iteration, and a failed run is still recorded so main prints it as failed.
void measure(benchmark::State& state, const std::string& name, const std::function<Run()>& run) {
    Run last;
    for (auto _ : state) {
        last = run();
        state.SetIterationTime(last.seconds);
    }
    state.counters["peak_MB"] = last.peakMb;
    if (!last.ok) state.SkipWithError("run failed");
    results()[name] = last;
}

void flateRgb10000To1024Ours(benchmark::State& state) {
    const fs::path& p = flatePdf();
    measure(state, "flate 10000^2 RGB to 1024^2: chalkor",
            [&] { return inChild([&] { return decodeFile(p, 1024, 1024); }); });
}
void flateRgb10000Pdfimages(benchmark::State& state) {
    const fs::path& p = flatePdf();
    // pdfimages writes full-size PNG files under workDir with the prefix "flate"; it has no
    // reduced-size mode, as the case name says.
    measure(state, "flate 10000^2 RGB to 1024^2: pdfimages -png (full size)", [&] {
        return command({"pdfimages", "-png", p.string(), (workDir() / "flate").string()});
    });
}
void jpeg20MpFullOurs(benchmark::State& state) {
    const fs::path& p = jpegPdf();
    measure(state, "jpeg 20 MP full: chalkor",
            [&] { return inChild([&] { return decodeFile(p, 0, 0); }); });
}
void jpeg20MpTo1024Ours(benchmark::State& state) {
    const fs::path& p = jpegPdf();
    measure(state, "jpeg 20 MP to 1024^2: chalkor",
            [&] { return inChild([&] { return decodeFile(p, 1024, 1024); }); });
}
void jpeg20MpPdfimages(benchmark::State& state) {
    const fs::path& p = jpegPdf();
    measure(state, "jpeg 20 MP full: pdfimages -png", [&] {
        return command({"pdfimages", "-png", p.string(), (workDir() / "jpeg").string()});
    });
}

// Each of our cases runs twice and each pdfimages case once; manual time makes the reported time
// the child's measured seconds.
BENCHMARK(flateRgb10000To1024Ours)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(flateRgb10000Pdfimages)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(jpeg20MpFullOurs)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(jpeg20MpTo1024Ours)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(jpeg20MpPdfimages)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace chalkor

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n%-58s %10s %10s\n", "case", "seconds", "peak MB");
    // A run that did not exit cleanly is still listed, with "(failed)" after it.
    for (const auto& [name, run] : chalkor::results())
        std::printf("%-58s %10.3f %10.1f%s\n", name.c_str(), run.seconds, run.peakMb,
                    run.ok ? "" : "  (failed)");
    const auto& r = chalkor::results();
    // A ratio is printed only when both cases ran and the reference took a nonzero time. For
    // example 1.2 s against 2.4 s prints time 0.50.
    auto ratio = [&](const char* ours, const char* theirs) {
        auto a = r.find(ours), b = r.find(theirs);
        if (a != r.end() && b != r.end() && b->second.seconds > 0)
            std::printf("ratio %s / %s: time %.2f, memory %.2f\n", ours, theirs,
                        a->second.seconds / b->second.seconds, a->second.peakMb / b->second.peakMb);
    };
    ratio("flate 10000^2 RGB to 1024^2: chalkor",
          "flate 10000^2 RGB to 1024^2: pdfimages -png (full size)");
    ratio("jpeg 20 MP full: chalkor", "jpeg 20 MP full: pdfimages -png");
    std::error_code ec;
    // The error_code overload reports a failed removal in ec instead of throwing, so the program
    // still exits with 0.
    std::filesystem::remove_all(chalkor::workDir(), ec);
    return 0;
}
