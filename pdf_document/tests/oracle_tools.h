#pragma once
// Running the oracle programs (qpdf, pdftoppm, pdftotext, mutool, pikepdf) over files an edit
// wrote: a scratch folder, the command's output, and rendered pages as RGB pixels.

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pdf_cos/bytes.h"

namespace chalkor::test_oracles {

inline bool hasTool(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A folder removed with its contents at the end of the test.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& tag) {
        static int serial = 0;
        path_ =
            std::filesystem::temp_directory_path() /
            ("chalkor-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    std::string write(const std::string& name, const Bytes& bytes) const {
        const auto p = path_ / name;
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p.string();
    }

private:
    std::filesystem::path path_;
};

struct CommandResult {
    int status = -1;
    std::string output;
};

// Standard output of a shell command (standard error goes to the test log).
inline CommandResult run(const std::string& command) {
    CommandResult r;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return r;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        r.output.append(buffer.data(), n);
    r.status = ::pclose(pipe);
    return r;
}

inline std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct Raster {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    const unsigned char* at(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
    bool ink(int x, int y, int threshold = 200) const {
        const unsigned char* p = at(x, y);
        return p[0] < threshold || p[1] < threshold || p[2] < threshold;
    }
};

// A binary PPM (P6, maxval 255) as pdftoppm and mutool write it.
inline Raster readPpm(const std::string& path) {
    Raster r;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int max = 0;
    in >> magic >> r.width >> r.height >> max;
    in.get();
    if (magic != "P6" || r.width <= 0 || r.height <= 0 || max != 255) return {};
    r.rgb.resize(size_t(r.width) * r.height * 3);
    in.read(reinterpret_cast<char*>(r.rgb.data()), std::streamsize(r.rgb.size()));
    return r;
}

// Page `page` (1-based) rendered by pdftoppm at `dpi`; annotations hidden when asked.
inline Raster pdftoppm(const ScratchDir& dir, const std::string& pdf, int page, int dpi,
                       bool hideAnnotations = false) {
    const std::string out = (dir / ("ppm-" + std::to_string(page))).string();
    const std::string cmd = "pdftoppm -r " + std::to_string(dpi) + " -f " + std::to_string(page) +
                            " -l " + std::to_string(page) +
                            (hideAnnotations ? " -hide-annotations" : "") + " -cropbox" +
                            " -singlefile " + quoted(pdf) + " " + quoted(out);
    if (std::system(cmd.c_str()) != 0) return {};
    return readPpm(out + ".ppm");
}

// Page `page` (1-based) rendered by mutool at `dpi`.
inline Raster mutool(const ScratchDir& dir, const std::string& pdf, int page, int dpi) {
    const std::string out = (dir / ("mu-" + std::to_string(page) + ".ppm")).string();
    const std::string cmd = "mutool draw -q -r " + std::to_string(dpi) + " -o " + quoted(out) +
                            " " + quoted(pdf) + " " + std::to_string(page) + " 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return {};
    return readPpm(out);
}

}  // namespace chalkor::test_oracles
