/*
 * Builds image inputs for the tests in memory: deflate compresses sample bytes with zlib, numbers
 * and names make COS arrays, imageStream turns an ImageSpec into an image XObject stream, and
 * encodeJpeg writes interleaved pixels as JPEG bytes through libjpeg. imageStream fills the
 * standard dictionary keys first, then the spec's extra entries, and sets Length last from the
 * bytes actually stored, so Length always counts the compressed data when flate is on.
 */
#pragma once
// Builders of in-memory image streams for the image tests.

#include <zlib.h>

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "pdf_cos/object.h"

namespace chalkor::image_test {

// compressBound gives the worst-case output size; compress2 at level 6 writes the real length back
// into size, and the vector is cut to it.
inline std::vector<uint8_t> deflate(const std::vector<uint8_t>& data) {
    uLongf size = compressBound(uLong(data.size()));
    std::vector<uint8_t> out(size);
    compress2(out.data(), &size, data.data(), uLong(data.size()), 6);
    out.resize(size);
    return out;
}

inline CosArrayPtr numbers(std::initializer_list<double> values) {
    auto a = CosArray::make();
    for (double v : values) {
        // Whole values go in as integers, so 1.0 is stored as 1 while 0.5 stays a real.
        if (v == double(int64_t(v)))
            a->push(cosInt(int64_t(v)));
        else
            a->push(cosReal(v));
    }
    return a;
}

inline CosArrayPtr names(std::initializer_list<const char*> values) {
    auto a = CosArray::make();
    for (const char* v : values) a->push(cosName(v));
    return a;
}

struct ImageSpec {
    // By default a 1 x 1, 8-bit DeviceGray image with no data and no filter.
    ImageSpec(int w = 1, int h = 1, int b = 8, CosPtr cs = cosName("DeviceGray"),
              std::vector<uint8_t> d = {}, bool f = false)
        : width(w), height(h), bits(b), colorSpace(std::move(cs)), data(std::move(d)), flate(f) {}
    int width = 1;
    int height = 1;
    int bits = 8;
    CosPtr colorSpace = cosName("DeviceGray");
    std::vector<uint8_t> data;
    bool flate = false;
    // Set after the standard keys, so an entry here can replace Width, Filter or ColorSpace, but
    // not Length, which is written afterwards.
    std::vector<std::pair<std::string, CosPtr>> extra;
};

inline CosStreamPtr imageStream(const ImageSpec& spec) {
    auto dict = CosDictionary::make();
    dict->set("Type", cosName("XObject"));
    dict->set("Subtype", cosName("Image"));
    dict->set("Width", cosInt(spec.width));
    dict->set("Height", cosInt(spec.height));
    dict->set("BitsPerComponent", cosInt(spec.bits));
    // A null colour space leaves the ColorSpace key out entirely.
    if (spec.colorSpace) dict->set("ColorSpace", spec.colorSpace);
    std::vector<uint8_t> data = spec.data;
    if (spec.flate) {
        dict->set("Filter", cosName("FlateDecode"));
        data = deflate(data);
    }
    for (const auto& [k, v] : spec.extra) dict->set(k, v);
    dict->set("Length", cosInt(int64_t(data.size())));
    return CosStream::make(dict, Bytes::adopt(std::move(data)));
}

inline std::vector<uint8_t> encodeJpeg(int w, int h, int comps, J_COLOR_SPACE in,
                                       J_COLOR_SPACE stored, const std::vector<uint8_t>& pixels) {
    // jpeg_std_error installs libjpeg's default error handler, which ends the process on a fatal
    // error instead of returning.
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the output buffer and reports its size after jpeg_finish_compress; the
    // bytes are copied out before the buffer is freed below.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = unsigned(w);
    c.image_height = unsigned(h);
    c.input_components = comps;
    c.in_color_space = in;
    // in_color_space must be set before jpeg_set_defaults, which bases its defaults on it;
    // jpeg_set_colorspace then chooses the stored space, so CMYK input can be stored as YCCK.
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, stored);
    jpeg_set_quality(&c, 100, TRUE);
    jpeg_start_compress(&c, TRUE);
    for (int y = 0; y < h; ++y) {
        // Rows are packed with no padding, w * comps bytes each; the const_cast only satisfies
        // libjpeg's non-const row type.
        JSAMPROW row = const_cast<uint8_t*>(pixels.data()) + size_t(y) * w * comps;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> bytes(out, out + size);
    jpeg_destroy_compress(&c);
    std::free(out);
    return bytes;
}

}  // namespace chalkor::image_test
