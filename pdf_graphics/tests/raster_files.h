#pragma once
// Pixel files the image tests compare against: the raw dumps the fixture scripts write and the
// binary PPM that pdftoppm writes.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace chalkor::image_test {

struct Raster {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> bytes;
    int at(int x, int y, int c) const { return bytes[(size_t(y) * width + x) * channels + c]; }
};

// "width height channels\n" and the bytes, as the fixture scripts write them.
inline std::optional<Raster> readRaw(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Raster r;
    in >> r.width >> r.height >> r.channels;
    in.get();
    r.bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (r.bytes.size() != size_t(r.width) * r.height * r.channels) return std::nullopt;
    return r;
}

// Binary PPM as written by pdftoppm.
inline std::optional<Raster> readPpm(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    Raster r;
    in >> magic >> r.width >> r.height >> maxval;
    in.get();
    if (magic != "P6" || maxval != 255) return std::nullopt;
    r.channels = 3;
    r.bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (r.bytes.size() != size_t(r.width) * r.height * 3) return std::nullopt;
    return r;
}

}  // namespace chalkor::image_test
