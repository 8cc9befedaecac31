/*
 * Decodes JPEG 2000 data, either a bare codestream or a JP2 box file, into 8-bit interleaved
 * samples through OpenJPEG. jpxReadHeader parses the SIZ marker by hand, so JpxDecoder::decode can
 * refuse oversized component, tile and pixel counts before the library allocates anything. decode
 * then runs the library over an in-memory stream (readMemory, skipMemory and seekMemory on a
 * MemorySource), with its messages routed through a MessageSink into problems_. Each component is
 * then converted to bytes, either through a lookup table or by a nearest-neighbour stretch with
 * optional YCbCr conversion. A JP2 file that fails before its header is reached is retried as the
 * bare payload of its jp2c box.
 */
#include "pdf_cos/filters/jpx.h"

#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>

namespace chalkor {

namespace {

// Big-endian read; the caller must guarantee that two bytes are present.
uint32_t be16(const uint8_t* p) {
    return uint32_t(p[0]) << 8 | p[1];
}
uint32_t be32(const uint8_t* p) {
    return be16(p) << 16 | be16(p + 2);
}

// A bare codestream opens with the SOC marker FF 4F; anything else is walked as a sequence of JP2
// boxes.
bool isBareCodestream(std::span<const uint8_t> data) {
    return data.size() >= 2 && data[0] == 0xFF && data[1] == 0x4F;
}

// The payload of the jp2c box (to the end of the data when the box claims more).
std::optional<std::span<const uint8_t>> codestreamOf(std::span<const uint8_t> data,
                                                     std::string* why) {
    if (isBareCodestream(data)) return data;
    size_t pos = 0;
    // Each box starts with a 4-byte length and a 4-byte type. pos only advances by a length that
    // fits, so pos never exceeds the size and the subtraction cannot wrap.
    while (data.size() - pos >= 8) {
        uint64_t length = be32(&data[pos]);
        const uint32_t type = be32(&data[pos + 4]);
        size_t header = 8;
        // A length of 1 means that a 64-bit length follows in bytes 8..15, making the header 16
        // bytes.
        if (length == 1) {
            if (data.size() - pos < 16) break;
            length = uint64_t(be32(&data[pos + 8])) << 32 | be32(&data[pos + 12]);
            header = 16;
        } else if (length == 0) {
            // A length of 0 means the box runs to the end of the data.
            length = data.size() - pos;
        }
        // Rejects lengths that would leave a negative payload, e.g. a length of 4 against an
        // 8-byte header.
        if (length < header) {
            if (why) *why = "JP2 box shorter than its header";
            return std::nullopt;
        }
        const size_t available = data.size() - pos;
        if (type == 0x6A703263) {  // 'jp2c'
            // Truncated jp2c boxes are cut to what is present. For example, a box claiming 1000
            // bytes with 600 available yields a 592-byte payload.
            const size_t end = length > available ? available : size_t(length);
            return data.subspan(pos + header, end - header);
        }
        // Any other box that overruns the data ends the walk, which is then reported as having no
        // codestream.
        if (length > available) break;
        pos += size_t(length);
    }
    if (why) *why = "no codestream (jp2c box)";
    return std::nullopt;
}

// Rounds up for a positive b and a non-negative a, e.g. ceilDiv(5, 2) = 3.
int64_t ceilDiv(int64_t a, int64_t b) {
    return (a + b - 1) / b;
}

// Size at `levels` fewer resolution levels, as the codestream's canvas divides it.
int64_t reducedSize(int64_t origin, int64_t end, int levels) {
    // Example: origin 1, end 10, one level gives ceil(10/2) - ceil(1/2) = 5 - 1 = 4.
    const int64_t d = int64_t(1) << levels;
    return ceilDiv(end, d) - ceilDiv(origin, d);
}

// Cursor over caller-owned bytes for the library's stream callbacks; pos stays within 0..size.
struct MemorySource {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
};

// Copies at most the bytes that remain. When nothing is left it returns OPJ_SIZE_T(-1), which the
// library stream takes as end of data.
OPJ_SIZE_T readMemory(void* buffer, OPJ_SIZE_T bytes, void* user) {
    auto* s = static_cast<MemorySource*>(user);
    const size_t n = std::min<size_t>(bytes, s->size - s->pos);
    if (n == 0) return OPJ_SIZE_T(-1);
    std::memcpy(buffer, s->data + s->pos, n);
    s->pos += n;
    return n;
}

// Backward skips fail if they would go before the start. Forward skips are clamped to what
// remains, and a forward skip at the very end returns -1.
OPJ_OFF_T skipMemory(OPJ_OFF_T bytes, void* user) {
    auto* s = static_cast<MemorySource*>(user);
    if (bytes < 0) {
        if (size_t(-bytes) > s->pos) return OPJ_OFF_T(-1);
        s->pos -= size_t(-bytes);
        return bytes;
    }
    const size_t n = std::min<uint64_t>(uint64_t(bytes), s->size - s->pos);
    if (n == 0 && bytes > 0) return OPJ_OFF_T(-1);
    s->pos += n;
    return OPJ_OFF_T(n);
}

// Seeking to exactly the end is allowed; beyond it fails.
OPJ_BOOL seekMemory(OPJ_OFF_T position, void* user) {
    auto* s = static_cast<MemorySource*>(user);
    if (position < 0 || uint64_t(position) > s->size) return OPJ_FALSE;
    s->pos = size_t(position);
    return OPJ_TRUE;
}

// Messages of the library reach the decoder's problems; nothing may unwind through the C code,
// so a failure to record one is kept and rethrown once the library has returned.
struct MessageSink {
    // Points at the decoder's problems_, which both runs of decode share.
    std::vector<std::string>* problems;
    // Counts messages that arrived after the cap was reached; decode reports the count when it
    // fails.
    size_t dropped = 0;
    std::exception_ptr failure;

    void add(const char* kind, const char* message) noexcept {
        // Once a failure is stored, later messages are ignored, so the first exception is the one
        // rethrown.
        if (failure) return;
        try {
            if (problems->size() >= limits::kMaxJpxProblems) {
                ++dropped;
                return;
            }
            std::string text = std::string("JPEG 2000 ") + kind + ": " + (message ? message : "");
            while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
            problems->push_back(std::move(text));
        } catch (const std::exception&) {
            failure = std::current_exception();
        }
    }
};

// The user pointer is the MessageSink registered in run.
void onError(const char* message, void* user) {
    static_cast<MessageSink*>(user)->add("error", message);
}
void onWarning(const char* message, void* user) {
    static_cast<MessageSink*>(user)->add("warning", message);
}
// Informational messages are discarded.
void onInfo(const char*, void*) {}

// These deleters let unique_ptr free library objects on every early return and every rethrow.
struct CodecDeleter {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDeleter {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};
struct InfoDeleter {
    // The library's destroy call takes the address of the pointer.
    void operator()(opj_codestream_info_v2_t* i) const { opj_destroy_cstr_info(&i); }
};

// Sample value shifted to unsigned, then to 0..255 (deeper samples keep their high bits,
// shallower ones are stretched so that their maximum stays white).
inline uint8_t toByte(int64_t v, int depth) {
    // Example: 12-bit 4095 >> 4 gives 255. For a 4-bit sample, 15 gives (3825 + 7) / 15 = 255 and
    // 7 gives 1792 / 15 = 119. A 1-bit sample of 1 gives 255.
    if (depth > 8)
        v >>= (depth - 8);
    else if (depth < 8) {
        const int64_t max = (int64_t(1) << depth) - 1;
        v = (v * 255 + max / 2) / max;
    }
    // Clamps values that fall outside the declared depth.
    return uint8_t(std::clamp<int64_t>(v, 0, 255));
}

}  // namespace

std::optional<JpxHeader> jpxReadHeader(std::span<const uint8_t> data, std::string* why) {
    auto cs = codestreamOf(data, why);
    if (!cs) return std::nullopt;
    const auto fail = [&](const char* reason) -> std::optional<JpxHeader> {
        if (why) *why = reason;
        return std::nullopt;
    };
    const std::span<const uint8_t> s = *cs;
    // 42 bytes cover SOC, the SIZ marker, Lsiz, Rsiz, the eight 32-bit fields and Csiz.
    if (s.size() < 42 || be16(&s[0]) != 0xFF4F || be16(&s[2]) != 0xFF51)
        return fail("codestream does not start with SOC and SIZ");
    const uint32_t lsiz = be16(&s[4]);
    const int64_t xsiz = be32(&s[8]), ysiz = be32(&s[12]);
    const int64_t xo = be32(&s[16]), yo = be32(&s[20]);
    const int64_t xt = be32(&s[24]), yt = be32(&s[28]);
    const int64_t xto = be32(&s[32]), yto = be32(&s[36]);
    const int comps = int(be16(&s[40]));
    if (comps < 1 || comps > 16384) return fail("SIZ component count out of range");
    // Lsiz counts itself: 38 fixed bytes plus 3 per component, e.g. 47 for three components. The
    // whole segment after SOC and the marker must be present (51 bytes).
    if (lsiz != 38u + 3u * uint32_t(comps) || s.size() < size_t(4 + lsiz))
        return fail("SIZ marker truncated or of the wrong length");
    if (xsiz <= xo || ysiz <= yo) return fail("SIZ image area is empty");
    // Requires the tile grid origin to lie at or before the image origin and the first tile to
    // reach past it.
    if (xt == 0 || yt == 0 || xto > xo || yto > yo || xto + xt <= xo || yto + yt <= yo)
        return fail("SIZ tile grid does not cover the image");
    JpxHeader h;
    h.width = xsiz - xo;
    h.height = ysiz - yo;
    h.components = comps;
    // Example: Xsiz 1000, XTOsiz 0, XTsiz 256 gives 4 tile columns.
    h.tiles = ceilDiv(xsiz - xto, xt) * ceilDiv(ysiz - yto, yt);
    for (int c = 0; c < comps; ++c) {
        const uint8_t* p = &s[42 + 3 * size_t(c)];
        // Ssiz holds depth minus one in its low 7 bits; the high bit is the sign flag and is
        // dropped here.
        h.depths.push_back((p[0] & 0x7F) + 1);
        if (p[1] == 0 || p[2] == 0) return fail("SIZ component subsampling of zero");
        if (p[1] != 1 || p[2] != 1) h.subsampled = true;
    }
    return h;
}

// Messages past the cap are silently dropped.
void JpxDecoder::note(std::string message) {
    if (problems_.size() < limits::kMaxJpxProblems) problems_.push_back(std::move(message));
}

std::optional<JpxImage> JpxDecoder::decode(std::span<const uint8_t> data,
                                           const JpxDecodeOptions& options) {
    // problems() reflects only the latest call.
    problems_.clear();
    std::string why;
    auto header = jpxReadHeader(data, &why);
    if (!header) {
        note("JPEG 2000: " + why);
        return std::nullopt;
    }
    // Coding parameters are allocated per tile and component while the header is read.
    if (header->components > limits::kMaxJpxComponents) {
        note("JPEG 2000: " + std::to_string(header->components) + " components exceed the cap of " +
             std::to_string(limits::kMaxJpxComponents));
        return std::nullopt;
    }
    if (header->tiles > limits::kMaxJpxTiles ||
        header->tiles * header->components > limits::kMaxJpxTileComponents) {
        note("JPEG 2000: " + std::to_string(header->tiles) + " tiles of " +
             std::to_string(header->components) + " components exceed the cap");
        return std::nullopt;
    }
    // Raw indexes are stored unscaled in a byte, so deeper first components are refused.
    if (options.rawIndexes && header->depths[0] > 8) {
        note("JPEG 2000: palette indexes of " + std::to_string(header->depths[0]) + " bits");
        return std::nullopt;
    }

    // Shared by both runs. headerReached records whether any run got the library past the header,
    // which decides on the retry.
    MessageSink sink{&problems_, 0, nullptr};
    bool headerReached = false;
    // Returns false on a refusal or a library failure. A failure recorded by the sink is rethrown
    // here once the library call has returned.
    auto run = [&](std::span<const uint8_t> bytes, OPJ_CODEC_FORMAT format, JpxImage& out) -> bool {
        MemorySource source{bytes.data(), bytes.size()};
        std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(1 << 16, OPJ_TRUE));
        std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_decompress(format));
        // A null stream or codec is treated as out of memory.
        if (!stream || !codec) throw std::bad_alloc();
        opj_stream_set_user_data(stream.get(), &source, nullptr);
        opj_stream_set_user_data_length(stream.get(), bytes.size());
        opj_stream_set_read_function(stream.get(), readMemory);
        opj_stream_set_skip_function(stream.get(), skipMemory);
        opj_stream_set_seek_function(stream.get(), seekMemory);
        opj_set_info_handler(codec.get(), onInfo, &sink);
        opj_set_warning_handler(codec.get(), onWarning, &sink);
        opj_set_error_handler(codec.get(), onError, &sink);
        opj_dparameters_t parameters;
        opj_set_default_decoder_parameters(&parameters);
        // Makes the library skip the palette, component-mapping and channel-definition boxes, so
        // the indexes come out as coded.
        if (options.rawIndexes) parameters.flags |= OPJ_DPARAMETERS_IGNORE_PCLR_CMAP_CDEF_FLAG;
        if (!opj_setup_decoder(codec.get(), &parameters)) return false;
        // The library's strict mode stays on: a truncated codestream is a reported failure. Its
        // partial decoding reads past its own buffers on damaged data (found by fuzz_jpx).
        opj_image_t* raw = nullptr;
        const bool headerRead = opj_read_header(stream.get(), codec.get(), &raw);
        std::unique_ptr<opj_image_t, ImageDeleter> image(raw);
        // Rethrown before the header result is looked at, so a lost message is never masked by a
        // plain false.
        if (sink.failure) std::rethrow_exception(sink.failure);
        if (!headerRead || !image || image->numcomps == 0) return false;
        headerReached = true;

        // Levels that every component has: the reduction cannot go further.
        int levels = 0;
        // Example: if the fewest resolutions of any component is 6, a request for 8 levels becomes
        // 5. Without codestream info, levels stays 0.
        if (options.reduceLevels > 0) {
            std::unique_ptr<opj_codestream_info_v2_t, InfoDeleter> info(
                opj_get_cstr_info(codec.get()));
            if (info && info->m_default_tile_info.tccp_info) {
                // Starts above the clamp range so the first component sets it.
                int fewest = 33;
                for (OPJ_UINT32 c = 0; c < info->nbcomps; ++c)
                    fewest = std::min<int>(
                        fewest, int(info->m_default_tile_info.tccp_info[c].numresolutions));
                levels = std::clamp(std::min(options.reduceLevels, fewest - 1), 0, 31);
            }
        }
        // The decoded planes, checked before the library allocates them.
        uint64_t planeBytes = 0;
        int64_t widest = 0, tallest = 0;
        // Each component's grid is the image bounds divided by its subsampling, then reduced. Each
        // sample costs 4 bytes as OPJ_INT32.
        for (OPJ_UINT32 c = 0; c < image->numcomps; ++c) {
            const opj_image_comp_t& comp = image->comps[c];
            // Zero subsampling would divide by zero below.
            if (comp.dx == 0 || comp.dy == 0) return false;
            const int64_t w =
                reducedSize(ceilDiv(image->x0, comp.dx), ceilDiv(image->x1, comp.dx), levels);
            const int64_t h =
                reducedSize(ceilDiv(image->y0, comp.dy), ceilDiv(image->y1, comp.dy), levels);
            widest = std::max(widest, w);
            tallest = std::max(tallest, h);
            planeBytes += uint64_t(std::max<int64_t>(w, 0)) * uint64_t(std::max<int64_t>(h, 0)) * 4;
        }
        // Subsampled components are stretched to the image's own grid.
        const int64_t gridWidth = reducedSize(image->x0, image->x1, levels);
        const int64_t gridHeight = reducedSize(image->y0, image->y1, levels);
        widest = std::max(widest, gridWidth);
        tallest = std::max(tallest, gridHeight);
        if (widest <= 0 || tallest <= 0) return false;
        // The division form avoids overflowing widest * tallest.
        if (widest > options.maxPixels / tallest) {
            note("JPEG 2000: " + std::to_string(widest) + " x " + std::to_string(tallest) +
                 " pixels exceed the image cap");
            return false;
        }
        // The library keeps tile planes besides the image planes; the output adds a byte each.
        const uint64_t working =
            planeBytes * 2 + uint64_t(widest) * uint64_t(tallest) * image->numcomps;
        if (working > options.maxWorkingBytes) {
            note("JPEG 2000: decoding needs " + std::to_string(working >> 20) +
                 " MiB, more than the cap");
            return false;
        }
        if (levels > 0 && !opj_set_decoded_resolution_factor(codec.get(), OPJ_UINT32(levels)))
            return false;
        // Short-circuit: the decompression is ended only after a successful decode.
        const bool decoded = opj_decode(codec.get(), stream.get(), image.get()) &&
                             opj_end_decompress(codec.get(), stream.get());
        if (sink.failure) std::rethrow_exception(sink.failure);
        if (!decoded) return false;

        const opj_image_t& img = *image;
        const int comps = int(img.numcomps);
        // The output takes the largest of the reduced grid and the sizes the library actually
        // produced.
        int W = int(gridWidth), H = int(gridHeight);
        for (int c = 0; c < comps; ++c) {
            if (!img.comps[c].data) return false;
            W = std::max(W, int(img.comps[c].w));
            H = std::max(H, int(img.comps[c].h));
        }
        // Rechecked against the sizes actually decoded, which may differ from the estimate.
        if (W <= 0 || H <= 0 || int64_t(W) > options.maxPixels / H) return false;
        out.width = W;
        out.height = H;
        out.components = comps;
        out.depth = int(img.comps[0].prec);
        out.reducedLevels = levels;
        // Keeps the first component marked as alpha.
        for (int c = 0; c < comps && out.alphaComponent < 0; ++c)
            if (img.comps[c].alpha) out.alphaComponent = c;
        switch (img.color_space) {
            case OPJ_CLRSPC_SRGB:
            case OPJ_CLRSPC_SYCC:
            case OPJ_CLRSPC_EYCC:
                out.colorSpace = JpxColorSpace::srgb;
                break;
            case OPJ_CLRSPC_GRAY:
                out.colorSpace = JpxColorSpace::gray;
                break;
            case OPJ_CLRSPC_CMYK:
                out.colorSpace = JpxColorSpace::cmyk;
                break;
            case OPJ_CLRSPC_UNSPECIFIED:
                out.colorSpace = JpxColorSpace::unspecified;
                break;
            default:
                // The library marks CIE Lab with a parameter block in place of a profile.
                out.colorSpace = img.icc_profile_buf && img.icc_profile_len == 0
                                     ? JpxColorSpace::lab
                                     : JpxColorSpace::unknown;
                break;
        }
        if (img.icc_profile_buf && img.icc_profile_len > 0)
            out.iccProfile.assign(img.icc_profile_buf, img.icc_profile_buf + img.icc_profile_len);

        // YCbCr conversion needs at least three components and is skipped for raw indexes.
        const bool ycc = !options.rawIndexes && comps >= 3 &&
                         (img.color_space == OPJ_CLRSPC_SYCC || img.color_space == OPJ_CLRSPC_EYCC);
        out.samples.resize(size_t(W) * size_t(H) * size_t(comps));
        // The table path needs no conversion and every component at the full output size.
        bool uniform = !ycc;
        for (int c = 0; c < comps; ++c)
            uniform = uniform && int(img.comps[c].w) == W && int(img.comps[c].h) == H;
        if (uniform) {
            // The common case, one component at a time: a table for depths up to 16 bits.
            const size_t count = size_t(W) * size_t(H);
            std::vector<uint8_t> table;
            for (int c = 0; c < comps; ++c) {
                const opj_image_comp_t& comp = img.comps[c];
                // Clamping to 1..31 keeps the shifts below defined.
                const int prec = std::clamp(int(comp.prec), 1, 31);
                // Signed samples are shifted up by half the range, e.g. 8-bit -128..127 becomes
                // 0..255.
                const int64_t offset = comp.sgnd ? int64_t(1) << (prec - 1) : 0;
                const int64_t top = (int64_t(1) << prec) - 1;
                auto map = [&](int64_t v) {
                    return options.rawIndexes ? uint8_t(std::clamp<int64_t>(v, 0, 255))
                                              : toByte(v, prec);
                };
                const OPJ_INT32* src = comp.data;
                uint8_t* dst = out.samples.data() + c;
                // At most 65536 entries. Out-of-range samples are clamped to a valid index rather
                // than reading past the table.
                if (prec <= 16) {
                    table.resize(size_t(top) + 1);
                    for (int64_t v = 0; v <= top; ++v) table[size_t(v)] = map(v);
                    // dst steps by comps because the output is interleaved.
                    for (size_t i = 0; i < count; ++i, dst += comps) {
                        const int64_t v = int64_t(src[i]) + offset;
                        *dst = table[size_t(std::clamp<int64_t>(v, 0, top))];
                    }
                } else {
                    for (size_t i = 0; i < count; ++i, dst += comps)
                        *dst = map(int64_t(src[i]) + offset);
                }
            }
            return true;
        }
        // Components smaller than the image (subsampled) are stretched by nearest neighbour.
        const size_t ncomps = size_t(comps);
        std::vector<std::vector<int>> columnOf(ncomps);
        std::vector<int64_t> offset(ncomps), maxValue(ncomps);
        for (int c = 0; c < comps; ++c) {
            const opj_image_comp_t& comp = img.comps[c];
            auto& cols = columnOf[size_t(c)];
            cols.resize(size_t(W));
            // Example: a 50-wide component in a 100-wide image maps column 99 to 49.
            for (int x = 0; x < W; ++x) cols[size_t(x)] = int(int64_t(x) * comp.w / W);
            const int prec = std::clamp(int(comp.prec), 1, 31);
            offset[size_t(c)] = comp.sgnd ? int64_t(1) << (prec - 1) : 0;
            maxValue[size_t(c)] = (int64_t(1) << prec) - 1;
        }
        std::vector<int64_t> pixel(ncomps);
        uint8_t* dst = out.samples.data();
        for (int y = 0; y < H; ++y) {
            std::vector<const OPJ_INT32*> rows(ncomps);
            for (int c = 0; c < comps; ++c) {
                const opj_image_comp_t& comp = img.comps[c];
                // The source row is picked once per output row by the same nearest-neighbour rule.
                rows[size_t(c)] = comp.data + size_t(int64_t(y) * comp.h / H) * comp.w;
            }
            for (int x = 0; x < W; ++x) {
                for (int c = 0; c < comps; ++c)
                    pixel[size_t(c)] = int64_t(rows[size_t(c)][columnOf[size_t(c)][size_t(x)]]) +
                                       offset[size_t(c)];
                if (ycc) {
                    // Full-range YCbCr (T.871) to RGB at the luma component's depth.
                    const double half = double(offset[0] ? offset[0] : (maxValue[0] + 1) / 2);
                    const double yv = double(pixel[0]), cb = double(pixel[1]) - half,
                                 cr = double(pixel[2]) - half;
                    // The results are clamped to the luma component's maximum, whatever the chroma
                    // depths are.
                    const double rgb[3] = {yv + 1.402 * cr, yv - 0.344136 * cb - 0.714136 * cr,
                                           yv + 1.772 * cb};
                    for (int c = 0; c < 3; ++c)
                        pixel[size_t(c)] =
                            std::clamp<int64_t>(std::llround(rgb[c]), 0, maxValue[0]);
                }
                for (int c = 0; c < comps; ++c) {
                    // After conversion, the first three channels are scaled at the luma depth.
                    const int depth =
                        ycc && c < 3 ? int(img.comps[0].prec) : int(img.comps[c].prec);
                    *dst++ = options.rawIndexes
                                 ? uint8_t(std::clamp<int64_t>(pixel[size_t(c)], 0, 255))
                                 : toByte(pixel[size_t(c)], depth);
                }
            }
        }
        return true;
    };

    // Located before the first run so the bare payload is ready for the retry.
    auto cs = codestreamOf(data, nullptr);
    JpxImage out;
    const bool bare = isBareCodestream(data);
    if (run(data, bare ? OPJ_CODEC_J2K : OPJ_CODEC_JP2, out)) return out;
    // A JP2 file whose boxes the library rejects still holds a codestream of its own.
    if (!bare && cs && !headerReached) {
        JpxImage again;
        if (run(*cs, OPJ_CODEC_J2K, again)) {
            note("JPEG 2000: file boxes unreadable; decoded the bare codestream");
            return again;
        }
    }
    if (sink.dropped) note("JPEG 2000: " + std::to_string(sink.dropped) + " more messages");
    // Ensures that a failed decode always leaves at least one reason.
    if (problems_.empty()) note("JPEG 2000: the library could not decode the data");
    return std::nullopt;
}

}  // namespace chalkor
