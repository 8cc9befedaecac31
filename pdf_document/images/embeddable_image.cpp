// JPEG headers (frame, EXIF orientation, ICC chunks), PNG samples and the image XObject.

#include "pdf_document/images/embeddable_image.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include "pdf_document/images/deflate.h"
#include "pdf_document/images/png_image.h"
#include "pdf_document/limits.h"
#include "pdf_graphics/image/jpeg_decoder.h"

namespace chalkor {

namespace {

// Every rejection in this file surfaces as std::invalid_argument, carrying the message the caller
// sees.
[[noreturn]] void fail(const std::string& message) {
    throw std::invalid_argument(message);
}

// Big-endian 16-bit read, the byte order of JPEG segment lengths and frame fields.
int be16(const uint8_t* p) {
    return p[0] << 8 | p[1];
}

// The orientation tag of an "Exif\0\0" APP1 body; 1 when it has none or is damaged.
int exifOrientation(std::span<const uint8_t> app1) {
    // The 6-byte Exif header and an 8-byte TIFF header (byte order, magic, first IFD offset) must
    // both be present before any field is read.
    if (app1.size() < 14 || std::memcmp(app1.data(), "Exif\0\0", 6) != 0) return 1;
    const std::span<const uint8_t> tiff = app1.subspan(6);
    // The byte-order mark II (little-endian) or MM (big-endian) decides how every later field is
    // read; any other mark means no orientation.
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
    auto u16 = [&](size_t at) -> int {
        return little ? tiff[at] | tiff[at + 1] << 8 : tiff[at] << 8 | tiff[at + 1];
    };
    auto u32 = [&](size_t at) -> uint32_t {
        return little ? uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16
                      : uint32_t(u16(at)) << 16 | uint32_t(u16(at + 2));
    };
    // The first IFD offset is relative to the TIFF header, and the IFD's 2-byte entry count must
    // lie inside the body.
    const uint32_t ifd = u32(4);
    if (ifd > tiff.size() || tiff.size() - ifd < 2) return 1;
    const int entries = u16(ifd);
    for (int i = 0; i < entries; ++i) {
        // Each entry is 12 bytes after the count; an entry that would run past the body ends the
        // search.
        const size_t at = ifd + 2 + size_t(i) * 12;
        if (at + 12 > tiff.size()) break;
        // Tag 0x0112 is Orientation with type 3 (SHORT), whose value sits in the first two bytes
        // of the value field at entry offset 8; values outside 1..8 count as 1.
        if (u16(at) == 0x0112 && u16(at + 2) == 3) {
            const int v = u16(at + 8);
            return v >= 1 && v <= 8 ? v : 1;
        }
    }
    return 1;
}

// Holds only the colour space, depth and filter keys; toXObject adds Type, Subtype, size and
// Length, and may replace ColorSpace with an ICC-based one. Any component count other than 1 is
// written as RGB.
CosDictPtr imageDictionary(int components, int bits, const char* filter) {
    auto d = CosDictionary::make();
    d->set("ColorSpace", cosName(components == 1 ? "DeviceGray" : "DeviceRGB"));
    d->set("BitsPerComponent", cosInt(bits));
    d->set("Filter", cosName(filter));
    return d;
}

// A complete grey image stream with its own size and Length, so toXObject only has to store it and
// reference it; the data must already be Flate-compressed.
CosStreamPtr softMaskStream(int width, int height, int bits, Bytes data) {
    auto d = CosDictionary::make();
    d->set("Type", cosName("XObject"));
    d->set("Subtype", cosName("Image"));
    d->set("Width", cosInt(width));
    d->set("Height", cosInt(height));
    d->set("ColorSpace", cosName("DeviceGray"));
    d->set("BitsPerComponent", cosInt(bits));
    d->set("Filter", cosName("FlateDecode"));
    d->set("Length", cosInt(int64_t(data.size())));
    return CosStream::make(d, std::move(data));
}

// Averages boxes of an interleaved 8- or 16-bit image down to w x h.
std::vector<uint8_t> shrink(const std::vector<uint8_t>& in, int width, int height, int channels,
                            int bits, int w, int h) {
    // Output pixel (x, y) averages source columns x·width/w up to (x+1)·width/w and the matching
    // rows; width 10 shrunk to w 4 gives the column spans 0–2, 2–5, 5–7 and 7–10.
    const int bytes = bits / 8;
    std::vector<uint8_t> out(size_t(w) * h * channels * bytes);
    for (int y = 0; y < h; ++y) {
        const int y0 = int(int64_t(y) * height / h), y1 = int(int64_t(y + 1) * height / h);
        for (int x = 0; x < w; ++x) {
            const int x0 = int(int64_t(x) * width / w), x1 = int(int64_t(x + 1) * width / w);
            const uint64_t count = uint64_t(y1 - y0) * uint64_t(x1 - x0);
            for (int c = 0; c < channels; ++c) {
                uint64_t sum = 0;
                for (int sy = y0; sy < y1; ++sy)
                    for (int sx = x0; sx < x1; ++sx) {
                        const size_t at = ((size_t(sy) * width + sx) * channels + c) * bytes;
                        // 16-bit samples are big-endian byte pairs and are combined before
                        // summing, so the average is taken over whole values.
                        sum += bytes == 2 ? (in[at] << 8 | in[at + 1]) : in[at];
                    }
                // Adding half the count before dividing rounds to the nearest value instead of
                // down.
                const uint64_t v = (sum + count / 2) / count;
                const size_t at = ((size_t(y) * w + x) * channels + c) * bytes;
                if (bytes == 2) {
                    out[at] = uint8_t(v >> 8);
                    out[at + 1] = uint8_t(v);
                } else {
                    out[at] = uint8_t(v);
                }
            }
        }
    }
    return out;
}

}  // namespace

// Walks the segments after SOI, taking the EXIF orientation from APP1 and ICC chunks from APP2,
// and returns at the first start-of-frame marker, so segments after the frame header are never
// read.
JpegInfo readJpegInfo(std::span<const uint8_t> b) {
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) fail("not a JPEG (missing SOI marker)");
    JpegInfo info;
    std::map<int, std::vector<uint8_t>> iccChunks;
    size_t pos = 2;
    // The pos + 9 bound keeps every frame field read below (up to the component count at pos + 9)
    // inside the buffer.
    while (pos + 9 < b.size()) {
        // Bytes between segments other than 0xFF are stepped over one at a time until the next
        // marker.
        if (b[pos] != 0xFF) {
            ++pos;
            continue;
        }
        const int m = b[pos + 1];
        // TEM, the restart markers RST0–RST7 and SOI stand alone with no length field, so only the
        // two marker bytes are skipped.
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
            pos += 2;
            continue;
        }
        // C0–CF are start-of-frame markers except C4 (DHT), C8 (JPG) and CC (DAC); in the frame,
        // offset 4 is sample precision, 5–6 height, 7–8 width and 9 the component count.
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            if (b[pos + 4] != 8) fail("only 8-bit JPEGs can be embedded");
            info.components = b[pos + 9];
            if (info.components == 4) fail("CMYK JPEGs are not supported for embedding");
            if (info.components != 1 && info.components != 3)
                fail("unsupported JPEG with " + std::to_string(info.components) + " components");
            info.height = be16(&b[pos + 5]);
            info.width = be16(&b[pos + 7]);
            if (info.width < 1 || info.height < 1) fail("invalid JPEG dimensions");
            // The map is keyed by sequence number, so chunks are joined in ascending order and a
            // repeated number keeps its last chunk. The profile is kept only when bytes 16–19 of
            // its 128-byte header name the colour space of the frame's components.
            if (!iccChunks.empty()) {
                std::vector<uint8_t> icc;
                for (const auto& [index, chunk] : iccChunks)
                    icc.insert(icc.end(), chunk.begin(), chunk.end());
                if (icc.size() >= 128 &&
                    std::memcmp(&icc[16], info.components == 1 ? "GRAY" : "RGB ", 4) == 0)
                    info.iccProfile = std::move(icc);
            }
            return info;
        }
        // A segment length counts its own two bytes but not the marker; a length that claims more
        // than the file holds is clamped to the file's end.
        const size_t length = size_t(be16(&b[pos + 2]));
        const size_t end = std::min(b.size(), pos + 2 + length);
        if (length >= 2) {
            const std::span<const uint8_t> body = b.subspan(pos + 4, end - (pos + 4));
            if (m == 0xE1 && info.orientation == 1) info.orientation = exifOrientation(body);
            // APP2 "ICC_PROFILE\0", sequence number, count, then the chunk.
            if (m == 0xE2 && body.size() > 14 &&
                std::memcmp(body.data(), "ICC_PROFILE\0", 12) == 0) {
                size_t total = 0;
                for (const auto& [i, c] : iccChunks) total += c.size();
                // The running chunk total is checked before adding, so the joined profile can
                // never exceed the embedding limit; chunks past the limit are dropped.
                if (total + body.size() <= limits::kMaxEmbeddedIccProfileBytes)
                    iccChunks[body[12]] = std::vector<uint8_t>(body.begin() + 14, body.end());
            }
        }
        // Advances by the declared length even when it was clamped, so a segment cut short by the
        // file's end ends the loop.
        pos += length + 2;
    }
    fail("no JPEG start-of-frame marker found");
}

// The size is checked before sniffing, so neither reader sees an oversized file; the PNG signature
// is tested first.
PdfEmbeddableImage PdfEmbeddableImage::decode(std::span<const uint8_t> bytes) {
    if (bytes.size() > limits::kMaxEmbeddedImageFileBytes) fail("image file too large to embed");
    if (PngImage::isPng(bytes)) return png(bytes);
    if (bytes.size() > 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) return jpeg(bytes);
    fail("unrecognized image format (expected JPEG or PNG)");
}

PdfEmbeddableImage PdfEmbeddableImage::jpeg(std::span<const uint8_t> bytes) {
    const JpegInfo info = readJpegInfo(bytes);
    // The pixel count is multiplied in 64 bits so two large dimensions cannot overflow before the
    // limit check.
    if (int64_t(info.width) * info.height > limits::kMaxEmbeddedImagePixels)
        fail("JPEG image too large to embed");
    PdfEmbeddableImage img;
    img.width = info.width;
    img.height = info.height;
    img.dictionary = imageDictionary(info.components, 8, "DCTDecode");
    img.data = Bytes::copyOf(bytes);  // the file as it is: no pixel is touched
    img.orientation = info.orientation;
    if (info.iccProfile) img.iccProfile = Bytes::copyOf(*info.iccProfile);
    return img;
}

PdfEmbeddableImage PdfEmbeddableImage::png(std::span<const uint8_t> bytes) {
    PngImage png = PngImage::decode(bytes);
    PdfEmbeddableImage img;
    img.width = png.width;
    img.height = png.height;
    img.dictionary = imageDictionary(png.components, png.bitsPerComponent, "FlateDecode");
    img.data = pdfDeflate(png.pixels, 6);
    // Alpha has the same depth as the colour samples, so the soft mask takes PngImage's
    // bitsPerComponent.
    if (png.alpha)
        img.softMask =
            softMaskStream(png.width, png.height, png.bitsPerComponent, pdfDeflate(*png.alpha, 6));
    if (png.iccProfile) img.iccProfile = Bytes::copyOf(*png.iccProfile);
    return img;
}

PdfEmbeddableImage PdfEmbeddableImage::downsampled(std::span<const uint8_t> original, int maxWidth,
                                                   int maxHeight) const {
    if (maxWidth < 1 || maxHeight < 1) fail("downsampling needs a size of at least 1 x 1");
    // Limits are given upright; the stored samples may be turned.
    const int limitW = orientation >= 5 ? maxHeight : maxWidth;
    const int limitH = orientation >= 5 ? maxWidth : maxHeight;
    if (width <= limitW && height <= limitH) return *this;
    // One factor for both axes keeps the proportions; 4000 x 3000 within 1000 x 1000 gives f =
    // 0.25 and 1000 x 750. Truncating and then taking at least 1 keeps each side in 1..limit.
    const double f = std::min(double(limitW) / width, double(limitH) / height);
    const int w = std::max(1, int(width * f)), h = std::max(1, int(height * f));
    // The copy keeps orientation and ICC profile; only the sizes, samples, dictionary and soft
    // mask are replaced.
    PdfEmbeddableImage out = *this;
    out.width = w;
    out.height = h;
    // The struct holds only compressed samples, so the original file is decoded again; a PNG's
    // alpha is shrunk to the same size to stay aligned with the colour samples.
    if (PngImage::isPng(original)) {
        PngImage png = PngImage::decode(original);
        const int bits = png.bitsPerComponent;
        out.data =
            pdfDeflate(shrink(png.pixels, png.width, png.height, png.components, bits, w, h), 6);
        out.dictionary = imageDictionary(png.components, bits, "FlateDecode");
        if (png.alpha)
            out.softMask = softMaskStream(
                w, h, bits,
                pdfDeflate(shrink(*png.alpha, png.width, png.height, 1, bits, w, h), 6));
        return out;
    }
    // The target size is passed to the decoder, and its output is then box-averaged from whatever
    // size it reports down to w x h, so the DCTDecode filter is replaced by FlateDecode.
    PdfJpegOptions options;
    options.targetWidth = w;
    options.targetHeight = h;
    auto decoded = pdfDecodeJpeg(original, options);
    if (!decoded || (decoded->components != 1 && decoded->components != 3))
        fail("the JPEG image cannot be decoded for downsampling");
    out.data = pdfDeflate(
        shrink(decoded->samples, decoded->width, decoded->height, decoded->components, 8, w, h), 6);
    out.dictionary = imageDictionary(decoded->components, 8, "FlateDecode");
    return out;
}

PdfMatrix PdfEmbeddableImage::orientationMatrix() const {
    // Each matrix [a b c d e f] maps the unit square onto itself; orientation 6 sends (x, y) to
    // (y, 1 − x). Orientations 5 to 8 exchange the axes, which is why uprightWidth and
    // uprightHeight swap for them.
    switch (orientation) {
        case 2:
            return {-1, 0, 0, 1, 1, 0};
        case 3:
            return {-1, 0, 0, -1, 1, 1};
        case 4:
            return {1, 0, 0, -1, 0, 1};
        case 5:
            return {0, -1, -1, 0, 1, 1};
        case 6:
            return {0, -1, 1, 0, 0, 1};
        case 7:
            return {0, 1, 1, 0, 0, 0};
        case 8:
            return {0, 1, -1, 0, 1, 0};
        default:
            return {};
    }
}

CosStreamPtr PdfEmbeddableImage::toXObject(
    const std::function<std::shared_ptr<CosReference>(CosPtr)>& add) const {
    auto d = CosDictionary::make();
    d->set("Type", cosName("XObject"));
    d->set("Subtype", cosName("Image"));
    d->set("Width", cosInt(width));
    d->set("Height", cosInt(height));
    // The colour space, depth and filter come from dictionary, so a downsampled JPEG's FlateDecode
    // replaces DCTDecode here.
    for (const auto& [key, value] : dictionary->entries()) d->set(key, value);
    if (iccProfile) {
        // N and Alternate follow the device space already chosen: DeviceGray gives one component,
        // anything else three.
        const auto components = cosCast<CosName>(dictionary->get("ColorSpace"));
        const bool grey = components && components->value() == "DeviceGray";
        auto icc = CosDictionary::make();
        icc->set("N", cosInt(grey ? 1 : 3));
        icc->set("Alternate", cosName(grey ? "DeviceGray" : "DeviceRGB"));
        icc->set("Filter", cosName("FlateDecode"));
        // The profile is compressed at level 9 into its own stream, stored through add, so the
        // colour space array can refer to it.
        Bytes packed = pdfDeflate(iccProfile->span(), 9);
        icc->set("Length", cosInt(int64_t(packed.size())));
        d->set("ColorSpace",
               CosArray::make({cosName("ICCBased"), add(CosStream::make(icc, std::move(packed)))}));
    }
    // Length is the payload size: the file itself for an untouched JPEG, compressed samples
    // otherwise.
    d->set("Length", cosInt(int64_t(data.size())));
    // Each call stores its own soft mask and profile objects through add, so calling toXObject
    // twice stores them twice.
    if (softMask) d->set("SMask", add(softMask));
    return CosStream::make(d, data);
}

}  // namespace chalkor
