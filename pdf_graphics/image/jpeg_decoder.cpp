/*
 * Decodes JPEG data with libjpeg and turns the library's fatal errors into failed results. A
 * custom error manager longjmps back to the setjmp set by readHeader or decodeBody, and
 * Decompressor owns the libjpeg state so that it is destroyed on every return path.
 * pdfReadJpegInfo stops after the header. pdfDecodeJpeg checks the header's size and component
 * count first; decodeBody then picks the output colour space and a DCT scale, reads the rows into
 * one interleaved buffer and applies the YCCK step last.
 */
#include "pdf_graphics/image/jpeg_decoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

#include "pdf_graphics/image/decoded_pixels.h"
#include "pdf_graphics/limits.h"

namespace chalkor {

namespace {

// The libjpeg error manager must stay the first member, because the callbacks cast cinfo->err
// straight back to ErrorManager.
struct ErrorManager {
    jpeg_error_mgr base;
    jmp_buf jump;
    bool dataEnded = false;  // libjpeg warned that the data ended early
};

// Never returns: it jumps to the setjmp that ran last, which makes that function return false;
// Decompressor's destructor then releases libjpeg's memory.
void onError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::longjmp(err->jump, 1);
}
// Negative levels are warnings. Only the premature-end warning is recorded, and no warning counts
// as a failure.
void onMessage(j_common_ptr cinfo, int level) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (level < 0 && err->base.msg_code == JWRN_JPEG_EOF) err->dataEnded = true;
}
// Replaces libjpeg's default printing of messages with nothing.
void onOutput(j_common_ptr) {}

// A progressive file with thousands of tiny scans costs time out of all proportion.
void onProgress(j_common_ptr cinfo) {
    if (cinfo->is_decompressor) {
        auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
        // Jumping out through onError abandons the decode once the scan count passes
        // kMaxJpegScans, so the caller sees an ordinary failure.
        if (d->input_scan_number > limits::kMaxJpegScans) onError(cinfo);
    }
}

// Installs the callbacks before readHeader calls jpeg_create_decompress, so errors raised while
// the decompressor is being created already jump instead of exiting.
struct Decompressor {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    jpeg_progress_mgr progress{};
    Decompressor() {
        cinfo.err = jpeg_std_error(&err.base);
        err.base.error_exit = onError;
        err.base.emit_message = onMessage;
        err.base.output_message = onOutput;
        progress.progress_monitor = onProgress;
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
};

inline uint8_t clamp255(int v) {
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Runs inside the setjmp frame; only plain data and the pre-sized vector are touched.
bool readHeader(Decompressor& d, std::span<const uint8_t> data) {
    if (setjmp(d.err.jump)) return false;
    jpeg_create_decompress(&d.cinfo);
    // The progress hook and the memory cap are set before any data is read, so scan counting and
    // the cap cover the whole file.
    d.cinfo.progress = &d.progress;
    d.cinfo.mem->max_memory_to_use = long(limits::kMaxJpegMemoryBytes);
    jpeg_mem_src(&d.cinfo, data.data(), static_cast<unsigned long>(data.size()));
    return jpeg_read_header(&d.cinfo, TRUE) == JPEG_HEADER_OK;
}

bool decodeBody(Decompressor& d, const PdfJpegOptions& options, PdfJpegImage& out) {
    if (setjmp(d.err.jump)) return false;
    auto& c = d.cinfo;
    const int comps = c.num_components;
    bool ycck = false;
    if (comps == 1) {
        c.out_color_space = JCS_GRAYSCALE;
    } else if (comps == 3) {
        // A ColorTransform from the image overrides the Adobe marker: 1 decodes the three
        // components as YCbCr, 0 takes them as RGB already.
        if (options.colorTransform)
            c.jpeg_color_space = *options.colorTransform ? JCS_YCbCr : JCS_RGB;
        c.out_color_space = JCS_RGB;
    } else {
        // Four components come out as stored; the YCC step of YCCK data is our own.
        ycck = options.colorTransform ? *options.colorTransform != 0
                                      : (c.saw_Adobe_marker && c.Adobe_transform >= 2);
        // Declaring CMYK as both input and output stops libjpeg from converting, so the YCC step
        // of YCCK data is left to pdfYcckToCmyk after decoding.
        c.jpeg_color_space = JCS_CMYK;
        c.out_color_space = JCS_CMYK;
    }
    c.scale_num = 1;
    c.scale_denom = 1;
    if (options.targetWidth > 0 && options.targetHeight > 0) {
        // Picks the largest reduction whose rounded-up size still covers the target. For a 1000 x
        // 800 image and a 200 x 150 target, 1/8 gives 125 x 100, too small, while 1/4 gives 250 x
        // 200, so scale_denom becomes 4. When none fits, the image stays at full size.
        for (unsigned denom : {8u, 4u, 2u}) {
            if ((c.image_width + denom - 1) / denom >= unsigned(options.targetWidth) &&
                (c.image_height + denom - 1) / denom >= unsigned(options.targetHeight)) {
                c.scale_denom = denom;
                break;
            }
        }
    }
    c.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&c);
    // Fails rather than writing rows of another width into a buffer sized from comps.
    if (int(c.output_components) != comps) return false;
    auto bytes = pdfImageByteSize(c.output_width, c.output_height, comps);
    if (!bytes) return false;
    out.width = int(c.output_width);
    out.height = int(c.output_height);
    out.components = comps;
    out.samples.resize(*bytes);
    const size_t stride = size_t(out.width) * comps;
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = out.samples.data() + size_t(c.output_scanline) * stride;
        // Stops on a short read; the shortfall then shows in truncated below.
        if (jpeg_read_scanlines(&c, &row, 1) != 1) break;
    }
    out.truncated = d.err.dataEnded || c.output_scanline < c.output_height;
    // Truncated data leaves the remaining rows grey, as other readers show them.
    jpeg_abort_decompress(&c);
    if (ycck) pdfYcckToCmyk(out.samples.data(), size_t(out.width) * out.height);
    return true;
}

}  // namespace

// Converts in place, four bytes per pixel, using integer coefficients in 1/256 units; p[3] keeps
// its decoded K value. Example: Y 128 with Cb and Cr at 128 gives r = g = b = 128, so C, M and Y
// each become 127.
void pdfYcckToCmyk(uint8_t* p, size_t count) {
    for (size_t i = 0; i < count; ++i, p += 4) {
        const int y = p[0], cb = p[1] - 128, cr = p[2] - 128;
        const int r = y + ((359 * cr) >> 8);
        const int g = y - ((88 * cb + 183 * cr) >> 8);
        const int b = y + ((454 * cb) >> 8);
        p[0] = uint8_t(255 - clamp255(r));
        p[1] = uint8_t(255 - clamp255(g));
        p[2] = uint8_t(255 - clamp255(b));
    }
}

std::optional<PdfJpegInfo> pdfReadJpegInfo(std::span<const uint8_t> data) {
    // Inputs under four bytes are rejected before libjpeg sees them.
    if (data.size() < 4) return std::nullopt;
    Decompressor d;
    if (!readHeader(d, data)) return std::nullopt;
    PdfJpegInfo info;
    info.width = int(d.cinfo.image_width);
    info.height = int(d.cinfo.image_height);
    info.components = d.cinfo.num_components;
    info.adobeMarker = d.cinfo.saw_Adobe_marker;
    info.adobeTransform = d.cinfo.Adobe_transform;
    info.progressive = d.cinfo.progressive_mode;
    return info;
}

std::optional<PdfJpegImage> pdfDecodeJpeg(std::span<const uint8_t> data,
                                          const PdfJpegOptions& options) {
    if (data.size() < 4) return std::nullopt;
    Decompressor d;
    if (!readHeader(d, data)) return std::nullopt;
    const int comps = d.cinfo.num_components;
    // Two-component files and files with more than four components are rejected. The two size
    // checks below use header values only and run before decodeBody allocates; the 1024 bytes of
    // slack let small files still carry modest pictures.
    if (comps != 1 && comps != 3 && comps != 4) return std::nullopt;
    // The header's size is the file's word: check it before the decoder allocates anything.
    if (!pdfImageByteSize(d.cinfo.image_width, d.cinfo.image_height, comps)) return std::nullopt;
    // Nor may a few bytes claim a huge picture: every 8 x 8 block costs a few bits at least.
    if (uint64_t(d.cinfo.image_width) * d.cinfo.image_height >
        (uint64_t(data.size()) + 1024) * limits::kMaxJpegPixelsPerByte)
        return std::nullopt;
    PdfJpegImage out;
    if (!decodeBody(d, options, out)) return std::nullopt;
    return out;
}

}  // namespace chalkor
