/*
 * Decodes PDF image streams, inline images included, into RGBA pixels, masks or raw samples, and
 * keys decoded results for a cache. readImage gathers the dictionary once into an ImageInfo. For
 * plain sample data, a RowSource (a whole buffer, or Flate inflated row by row) yields packed
 * rows; pdfUnpackSampleRow spreads them to one byte per sample; RowConverter maps those to RGBA;
 * Pipeline applies mask, matte and premultiplication, then keeps the region or box-reduces it.
 * JPEG and JPEG 2000 samples come from their codecs and enter the same Pipeline. Short data is
 * padded with 0xFF bytes and reported through the context, and the public entry points try cheaper
 * paths before a full decode that is downsampled afterwards.
 */
#include "pdf_graphics/image/image_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <zlib.h>

#include "pdf_cos/crypto.h"
#include "pdf_cos/filters/jbig2.h"
#include "pdf_cos/filters/jpx.h"
#include "pdf_graphics/failure.h"
#include "pdf_graphics/image/jpeg_decoder.h"
#include "pdf_graphics/image/sample_unpacker.h"
#include "pdf_graphics/limits.h"

namespace chalkor {

namespace {

using Ranges = std::vector<std::pair<double, double>>;

// Reads a key by its full name, or by the inline-image abbreviation.
CosPtr entry(const PdfImageContext& ctx, const CosDictionary& dict, std::string_view full,
             std::string_view abbreviation = {}) {
    // The full key wins when both spellings are present. A missing key on both spellings yields
    // nullptr, and an indirect reference is resolved through the context's access.
    CosPtr v = dict.get(full);
    if (!v && !abbreviation.empty()) v = dict.get(abbreviation);
    return v ? ctx.access.deref(v) : nullptr;
}

// Inline images may abbreviate filter names, so both spellings count wherever a filter is tested.
bool isDctName(const std::string& f) {
    return f == "DCTDecode" || f == "DCT";
}
bool isFlateName(const std::string& f) {
    return f == "FlateDecode" || f == "Fl";
}

// Anything other than a boolean true, including a missing key or an integer 1, reads as false.
bool boolEntry(const PdfImageContext& ctx, const CosDictionary& dict, std::string_view full,
               std::string_view abbreviation) {
    auto v = cosCast<CosBoolean>(entry(ctx, dict, full, abbreviation));
    return v && v->value();
}

// Everything read from an image dictionary once.
struct ImageInfo {
    CosStreamPtr stream;
    CosDictPtr dict;
    int64_t width = 0;
    int64_t height = 0;
    // Stays 8 when the dictionary gives no depth, unless the image is a mask or JBIG2, which force
    // 1.
    int bpc = 8;
    bool imageMask = false;
    std::vector<std::string> filters;
    CosDictPtr codecParms;  // decode parameters of the last filter
    // Null for image masks, and for JPEG 2000 without /ColorSpace, whose colour then comes from
    // the file.
    PdfImageColorModelPtr color;
    int channels = 1;
    // None when /Decode is absent, malformed or all [0 1]; RowConverter then uses the colour
    // model's default ranges.
    std::optional<Ranges> decode;
    // Colour-key ranges from an array /Mask, in raw sample values.
    std::optional<PdfColorKey> key;
    CosStreamPtr softMask;
    CosStreamPtr stencilMask;
    // The colour space is a name neither a device space nor in the resources: its channel
    // count is a guess, so short data is not filled in against it.
    bool colorGuessed = false;

    // Only the last filter is tested, because every earlier filter is undone by the context's
    // filter chain before a codec sees the data.
    bool dct() const { return !filters.empty() && isDctName(filters.back()); }
    bool jpx() const { return !filters.empty() && filters.back() == "JPXDecode"; }
    bool jbig2() const { return !filters.empty() && filters.back() == "JBIG2Decode"; }
};

// A lone dictionary belongs only to a lone filter. An array must have at least one entry per
// filter, and the last filter's entry is taken. Example: /Filter [/ASCII85Decode /DCTDecode] with
// /DecodeParms [null << /ColorTransform 0 >>] gives the second dictionary.
CosDictPtr lastParms(const PdfImageContext& ctx, const CosDictionary& dict, size_t filterCount) {
    CosPtr parms = entry(ctx, dict, "DecodeParms", "DP");
    if (auto d = cosCast<CosDictionary>(parms)) return filterCount <= 1 ? d : nullptr;
    if (auto a = cosCast<CosArray>(parms); a && filterCount > 0 && a->size() >= filterCount)
        return cosCast<CosDictionary>(ctx.access.deref(a->at(filterCount - 1)));
    return nullptr;
}

// Arrays and other non-name spaces are never counted unknown. A name counts as unknown when it is
// not a device space and the resources have no /ColorSpace dictionary or no entry of that name.
bool colorSpaceNameUnknown(const PdfImageContext& ctx, const CosPtr& space) {
    auto name = cosNameValue(space);
    if (!name) return false;
    for (const char* known : {"DeviceGray", "G", "DeviceRGB", "RGB", "DeviceCMYK", "CMYK"})
        if (*name == known) return false;
    auto spaces =
        ctx.resources ? cosCast<CosDictionary>(entry(ctx, *ctx.resources, "ColorSpace")) : nullptr;
    return !spaces || !spaces->get(*name);
}

// Reads dimensions, depth, filters, colour and masks; nullopt when the image cannot be decoded.
std::optional<ImageInfo> readImage(const PdfImageContext& ctx, const CosStreamPtr& stream) {
    if (!stream || !stream->dictionary()) return std::nullopt;
    ImageInfo info;
    info.stream = stream;
    info.dict = stream->dictionary();
    const CosDictionary& dict = *info.dict;
    auto w = cosIntegerValue(entry(ctx, dict, "Width", "W"));
    auto h = cosIntegerValue(entry(ctx, dict, "Height", "H"));
    // A missing, zero or negative dimension makes the image undecodable.
    if (!w || !h || *w <= 0 || *h <= 0) return std::nullopt;
    info.width = *w;
    info.height = *h;
    // Refuses dimensions for which pdfImageByteSize gives no RGBA size. This runs before anything
    // else is read or allocated.
    if (!pdfImageByteSize(info.width, info.height, 4)) return std::nullopt;
    info.imageMask = boolEntry(ctx, dict, "ImageMask", "IM");
    if (auto b = cosIntegerValue(entry(ctx, dict, "BitsPerComponent", "BPC")))
        info.bpc = int(*b);
    else if (info.imageMask)
        info.bpc = 1;
    // An image mask is 1 bit deep whatever /BitsPerComponent says.
    if (info.imageMask) info.bpc = 1;
    info.filters = pdfImageFilters(ctx, dict);
    info.codecParms = lastParms(ctx, dict, info.filters.size());
    if (info.jbig2()) info.bpc = 1;  // JBIG2 data is bi-level whatever the dictionary says
    if (!info.imageMask) {
        CosPtr cs = entry(ctx, dict, "ColorSpace", "CS");
        // A JPEG 2000 image without /ColorSpace leaves color null, and decodeJpx later picks the
        // file's own colour.
        if (!cs && info.jpx()) {
            info.color = nullptr;  // JPEG 2000 brings its own colour
        } else {
            // Relative colorimetric is kept for a missing /Intent and for any name not listed
            // below.
            PdfRenderingIntent intent = PdfRenderingIntent::relativeColorimetric;
            if (auto ri = cosNameValue(entry(ctx, dict, "Intent"))) {
                if (*ri == "Perceptual")
                    intent = PdfRenderingIntent::perceptual;
                else if (*ri == "Saturation")
                    intent = PdfRenderingIntent::saturation;
                else if (*ri == "AbsoluteColorimetric")
                    intent = PdfRenderingIntent::absoluteColorimetric;
            }
            // A missing /ColorSpace reads as DeviceGray. A space the model cannot build makes the
            // image undecodable.
            info.color = pdfImageColorModel(ctx, cs ? cs : cosName("DeviceGray"), intent);
            if (!info.color) return std::nullopt;
            info.channels = info.color->channels;
            // Recorded so runPacked refuses short data instead of filling it in against a channel
            // count that may be wrong.
            info.colorGuessed = colorSpaceNameUnknown(ctx, cs);
        }
    }
    // An image mask has one Decode pair; any other image has one pair per colour channel.
    info.decode = pdfImageDecodeRanges(ctx, dict, info.imageMask ? 1 : info.channels);
    if (!info.imageMask) {
        // /Mask holds either colour-key ranges (an array) or a stencil image (a stream). Each
        // reader casts to its own type, so at most one of key and stencilMask is set.
        info.key = pdfImageColorKeyRanges(ctx, dict, info.channels);
        info.stencilMask = cosCast<CosStream>(entry(ctx, dict, "Mask"));
        info.softMask = cosCast<CosStream>(entry(ctx, dict, "SMask"));
    }
    return info;
}

// ---- Sources of unpacked sample rows ----

class RowSource {
public:
    // rowBytes is the packed size of one row, including the padding bits at the end of each row.
    explicit RowSource(size_t rowBytes) : rowBytes_(rowBytes) {}
    virtual ~RowSource() = default;
    // The next packed row. Once the data ends, the rest of a partial row and every row after
    // it read as all ones (0xFF bytes), the way pdftoppm draws short data: grey and RGB turn
    // white, CMYK black, stencil masks paint nothing.
    const uint8_t* row() {
        if (!ended_) {
            if (const uint8_t* r = next()) {
                // Counts only real data bytes. For a padded last row, missing_ bytes are left out.
                // Example: rowBytes 100 with 340 bytes of data gives 100, 100, 100, then 40.
                supplied_ += rowBytes_ - missing_;
                return r;
            }
            // After the first nullptr, next() is never called again, so a source cannot resume.
            ended_ = true;
        }
        // The fill row is built on first use and then shared by every later row.
        if (fill_.size() != rowBytes_) fill_.assign(rowBytes_, 0xFF);
        return fill_.data();
    }
    // True once a row was filled in wholly or in part.
    bool ranShort() const { return ended_ || padded_; }
    // True when the data supplied enough of `needed` bytes for the rest to be filled in.
    bool fillable(uint64_t needed) const {
        // The second test lets a short stream be filled in when it supplies at least 1 /
        // kMaxImageFillRatio of what is needed. The product is 64-bit, so large counts do not
        // wrap.
        return supplied_ >= needed || supplied_ * limits::kMaxImageFillRatio >= needed;
    }
    // Why the data ended early: "image data too short for its size", with the decoder's
    // reason when it stopped on damaged data.
    std::string shortReason(const char* what) const {
        std::string reason = std::string(what) + " data too short for its size";
        if (!error_.empty()) reason += " (" + error_ + ")";
        return reason;
    }
    // Why nothing was drawn: damaged data that gave no byte at all is not decoded (the
    // decoder's reason), anything else is too short to fill in.
    std::string unusableReason(const char* what) const {
        // Damaged data that gave no byte at all reports the decoder's reason alone; any other
        // shortfall is called too short to fill in.
        if (supplied_ == 0 && !error_.empty()) return std::string(what) + " not decoded: " + error_;
        return shortReason(what) + "; too little to fill in";
    }
    // False when the data cannot hold enough of `bytes` decoded bytes (see fillable): checked
    // before anything is sized by the dictionary's dimensions, so that a tiny stream cannot
    // claim a huge image.
    virtual bool canSupply(uint64_t bytes) const = 0;

protected:
    // Next packed row, or nullptr when the data has ended; a partial last row comes padded
    // with 0xFF bytes (and sets padded_).
    virtual const uint8_t* next() = 0;
    // Packed size of one row; set once by the constructor.
    size_t rowBytes_;
    // Set by a subclass when it padded a partial row.
    bool padded_ = false;
    size_t missing_ = 0;  // bytes of the partial row that were padded
    std::string error_;   // the decoder's reason, when it stopped on damaged data

private:
    // Used by fillable and unusableReason to judge how much real data arrived.
    uint64_t supplied_ = 0;  // bytes of data handed out
    bool ended_ = false;
    std::vector<uint8_t> fill_;
};

// Deflate expands at most about 1032 to 1.
constexpr uint64_t kMaxDeflateRatio = 1032;

// Rows taken from data that is already decoded whole in memory.
class BufferRows : public RowSource {
public:
    BufferRows(Bytes data, size_t rowBytes) : RowSource(rowBytes), data_(std::move(data)) {}
    // Uses the same ratio as fillable. A buffer that could never be filled in is refused before
    // the Pipeline allocates the image.
    bool canSupply(uint64_t bytes) const override {
        return data_.size() >= bytes ||
               uint64_t(data_.size()) * limits::kMaxImageFillRatio >= bytes;
    }

protected:
    const uint8_t* next() override {
        // Zero-byte rows give no data, which avoids dividing by zero below.
        if (rowBytes_ == 0) return nullptr;
        const size_t offset = rowBytes_ * row_;
        // Whole rows come first. Example: 250 bytes of 100-byte rows give rows 0 and 1 whole, then
        // row 2 with 50 bytes copied and 50 bytes of 0xFF (missing_ = 50). The call after that
        // returns nullptr because padded_ is set.
        if (data_.size() / rowBytes_ > row_) {
            ++row_;
            return data_.data() + offset;
        }
        if (padded_ || data_.size() <= offset) return nullptr;
        partial_.assign(rowBytes_, 0xFF);
        std::memcpy(partial_.data(), data_.data() + offset, data_.size() - offset);
        padded_ = true;
        missing_ = rowBytes_ - (data_.size() - offset);
        return partial_.data();
    }

private:
    // Owns the decoded bytes; returned row pointers point into it.
    Bytes data_;
    size_t row_ = 0;
    std::vector<uint8_t> partial_;
};

// Inflates a lone FlateDecode stream row by row, so the decoded image never exists whole.
// Damaged data keeps the rows inflated before the damage.
class InflateRows : public RowSource {
public:
    // row_ holds one packed row. encoded_ is decrypted but still compressed, and is owned so
    // z_.next_in stays valid.
    InflateRows(Bytes encoded, size_t rowBytes)
        : RowSource(rowBytes), encoded_(std::move(encoded)), row_(rowBytes) {
        // If zlib cannot start, ok_ stays false and next() ends the data at once, with nothing
        // supplied and no error message.
        ok_ = inflateInit(&z_) == Z_OK;
        z_.next_in = const_cast<Bytef*>(encoded_.data());
        // No input is offered yet; the first next() feeds the first chunk.
        z_.avail_in = 0;
    }
    // inflateEnd is called whether or not inflateInit succeeded.
    ~InflateRows() override { inflateEnd(&z_); }
    bool canSupply(uint64_t bytes) const override {
        // Upper bound on inflated size with 64 bytes of slack. Example: 1000 encoded bytes can
        // claim at most 1064 x 1032 = 1,098,048 decoded bytes.
        return (uint64_t(encoded_.size()) + 64) * kMaxDeflateRatio >= bytes;
    }

protected:
    const uint8_t* next() override {
        if (!ok_ || row_.empty()) return nullptr;
        z_.next_out = row_.data();
        z_.avail_out = uInt(row_.size());
        while (z_.avail_out > 0) {
            // Input is fed in chunks of at most 1 MiB because avail_in is a zlib uInt; left counts
            // the encoded bytes not yet handed to zlib.
            if (z_.avail_in == 0) {
                size_t left = encoded_.size() - size_t(z_.next_in - encoded_.data());
                z_.avail_in = uInt(std::min<size_t>(left, 1 << 20));
            }
            int rc = inflate(&z_, Z_NO_FLUSH);
            // End of the deflate stream: whatever part of the row is unfilled is padded below.
            if (rc == Z_STREAM_END) break;
            // No progress and no input left: the encoded data is truncated, which zlib reports
            // without a message.
            if (rc == Z_BUF_ERROR && z_.avail_in == 0) break;  // the data is cut short
            // Any other code is damaged data. zlib's message, when it gives one, becomes the
            // reason in shortReason and unusableReason.
            if (rc != Z_OK) {
                if (z_.msg) error_ = std::string("FlateDecode: ") + z_.msg;
                break;
            }
        }
        // Only a completely filled row counts as normal data.
        if (z_.avail_out == 0) return row_.data();
        // Any shortfall ends the source for good; the next call returns nullptr at once.
        ok_ = false;
        // Nothing was inflated for this row, so the data ends here and RowSource::row fills the
        // whole row.
        if (z_.avail_out == row_.size()) return nullptr;
        // Part of the row arrived: its tail is padded with 0xFF and its size recorded for
        // supplied_.
        missing_ = z_.avail_out;
        std::memset(z_.next_out, 0xFF, z_.avail_out);
        padded_ = true;
        return row_.data();
    }

private:
    Bytes encoded_;
    std::vector<uint8_t> row_;
    z_stream z_{};
    bool ok_ = false;
};

// JBIG2 data with its /JBIG2Globals, decoded to packed 1-bit rows (0 = black). A stream the
// decoder refuses is reported with its reason.
std::optional<Bytes> decodeJbig2(const PdfImageContext& ctx, const ImageInfo& info) {
    // Stops before JBIG2Decode, so only the filters ahead of the codec are applied. An exception
    // here goes to packedRows, which reports it.
    Bytes data = ctx.decode(info.stream, info.filters.back());
    std::optional<Bytes> globals;
    if (info.codecParms) {
        if (auto g = cosCast<CosStream>(ctx.access.deref(info.codecParms->get("JBIG2Globals")))) {
            try {
                // The globals stream goes through its whole filter chain. Failing globals refuse
                // the image, because segments in the page data may refer to them.
                globals = ctx.decode(g, std::nullopt);
            } catch (const std::exception& e) {
                ctx.report(info.stream, std::string("JBIG2: globals stream: ") + e.what());
                return std::nullopt;
            }
        }
    }
    // The decoder takes height before width. It returns packed rows, so BufferRows can hand them
    // out with the layout's rowBytes.
    auto result = Jbig2Decoder::decode(
        data.span(),
        globals ? std::optional<std::span<const uint8_t>>(globals->span()) : std::nullopt,
        info.height, info.width);
    // A refused stream carries the decoder's reason, reported against the image stream.
    if (!result.rows) {
        ctx.report(info.stream, result.problem);
        return std::nullopt;
    }
    return std::move(result.rows);
}

// Picks how packed rows are produced. JBIG2 is decoded whole, a lone unpredicted Flate filter is
// inflated lazily, and everything else goes through the whole filter chain into a buffer. nullptr
// means the failure was already reported.
std::unique_ptr<RowSource> packedRows(const PdfImageContext& ctx, const ImageInfo& info,
                                      size_t rowBytes) {
    if (info.jbig2()) {
        // Decoding failures are reported inside; only data errors of the filter chain throw.
        std::optional<Bytes> rows;
        try {
            rows = decodeJbig2(ctx, info);
        } catch (const std::exception& e) {
            ctx.report(info.stream, std::string("JBIG2: ") + e.what());
            return nullptr;
        }
        if (!rows) return nullptr;
        return std::make_unique<BufferRows>(std::move(*rows), rowBytes);
    }
    try {
        // A lone Flate filter without a predictor is inflated as the rows are needed.
        if (info.filters.size() == 1 && isFlateName(info.filters[0])) {
            auto predictor =
                info.codecParms
                    ? cosIntegerValue(ctx.access.deref(info.codecParms->get("Predictor")))
                    : std::nullopt;
            // A predictor of 2 or more rewrites each row from the one before it, so such data is
            // decoded whole through the chain.
            if (!predictor || *predictor <= 1)
                return std::make_unique<InflateRows>(ctx.decode(info.stream, info.filters[0]),
                                                     rowBytes);
        }
        return std::make_unique<BufferRows>(ctx.decode(info.stream, std::nullopt), rowBytes);
    } catch (const std::exception& e) {
        // pdfRethrowIfFatal lets the errors it treats as fatal propagate. Any other error becomes
        // a reported refusal without a stream.
        pdfRethrowIfFatal();
        ctx.failed(std::string("image not decoded: ") + e.what());
        return nullptr;
    }
}

// ---- Colour conversion of one row ----

class RowConverter {
public:
    // False when the combination cannot be drawn.
    bool setUp(const ImageInfo& info, bool luminosity, int components, uint64_t pixelCount) {
        // Only a pointer to info is kept, so the ImageInfo must outlive the converter; the memo
        // mode reads its colour model on every conversion.
        info_ = &info;
        comps_ = components;
        if (info.imageMask) {
            // Samples of an image mask arrive raw (0 or 1). A first Decode value of 0.5 or more,
            // as in [1 0], paints where the sample is 1; otherwise samples of 0 paint.
            bool paintOne = info.decode && info.decode->at(0).first >= 0.5;
            paintValue_ = paintOne ? 1 : 0;
            mode_ = Mode::stencil;
            return true;
        }
        const PdfImageColorModel& m = *info.color;
        const Ranges& ranges = info.decode ? *info.decode : m.defaultDecode;
        // Indexed samples arrive raw, as palette indexes. The table covers every byte value, and
        // values above the depth's maximum are treated as that maximum. Example: 2-bit samples
        // with /Decode [3 0] map raw 0 to index 3 and raw 3 to index 0. Each palette entry holds 3
        // RGB bytes.
        if (m.indexed) {
            mode_ = Mode::table;
            const int maxValue = info.bpc >= 8 ? 255 : (1 << info.bpc) - 1;
            for (int v = 0; v < 256; ++v) {
                int raw = std::min(v, maxValue);
                double index =
                    info.decode
                        ? ranges[0].first + raw * (ranges[0].second - ranges[0].first) / maxValue
                        : raw;
                // Out-of-range indexes take the nearest valid entry.
                int i = std::clamp(int(std::lround(index)), 0, m.hival);
                table_[v] = pack(&m.palette[size_t(i) * 3]);
            }
            return true;
        }
        // A sample count per pixel that disagrees with the colour space cannot be drawn.
        if (components != m.channels) return false;
        // Single-channel samples arrive scaled to 0..255, so v / 255 spans the decode range.
        // Example: /Decode [1 0] makes v = 0 white for DeviceGray. Luminosity and plain grey skip
        // the colour model and clamp to 0..1.
        if (components == 1) {
            mode_ = Mode::table;
            for (int v = 0; v < 256; ++v) {
                double value = ranges[0].first + v / 255.0 * (ranges[0].second - ranges[0].first);
                uint8_t rgb[3];
                if (luminosity || m.plainGray) {
                    double g = std::clamp(value, 0.0, 1.0);
                    rgb[0] = rgb[1] = rgb[2] = uint8_t(std::lround(g * 255));
                } else {
                    m.convert(&value, rgb);
                }
                table_[v] = pack(rgb);
            }
            return true;
        }
        // Plain RGB needs no colour model: each channel is one lookup table that maps its decode
        // range to a byte.
        if (m.plainRgb && components == 3) {
            mode_ = Mode::rgb;
            for (int c = 0; c < 3; ++c)
                for (int v = 0; v < 256; ++v) {
                    double value =
                        ranges[c].first + v / 255.0 * (ranges[c].second - ranges[c].first);
                    channelLut_[c][v] = uint8_t(std::lround(std::clamp(value, 0.0, 1.0) * 255));
                }
            return true;
        }
        // Any other space, such as CMYK, Lab, ICC-based or DeviceN, converts each pixel through
        // the model. Results are memoised by PdfColorMemo for up to 8 components; with more, each
        // pixel is computed anew.
        mode_ = Mode::memo;
        ranges_ = ranges;
        if (components <= 8) memo_ = std::make_unique<PdfColorMemo>(components, pixelCount);
        return true;
    }

    // samples: `count` pixels of comps_ bytes; rgba receives count x 4 bytes (not premultiplied).
    void convert(const uint8_t* samples, const uint8_t* keyAlpha, uint8_t* rgba, int count) {
        // rgba receives straight (not premultiplied) colour with alpha 255, unless a stencil or
        // colour key sets alpha.
        switch (mode_) {
            // Stencil pixels are white with alpha as their only information. The case returns at
            // once, so key alpha is not applied.
            case Mode::stencil:
                for (int x = 0; x < count; ++x, rgba += 4) {
                    uint8_t a = samples[x] == paintValue_ ? 255 : 0;
                    rgba[0] = rgba[1] = rgba[2] = 255;
                    rgba[3] = a;
                }
                return;
            case Mode::table:
                for (int x = 0; x < count; ++x) unpack(table_[samples[x]], rgba + x * 4);
                break;
            case Mode::rgb:
                for (int x = 0; x < count; ++x, samples += 3, rgba += 4) {
                    rgba[0] = channelLut_[0][samples[0]];
                    rgba[1] = channelLut_[1][samples[1]];
                    rgba[2] = channelLut_[2][samples[2]];
                    rgba[3] = 255;
                }
                // The loop advanced rgba past the row, so it is moved back for the key-alpha pass
                // below.
                rgba -= size_t(count) * 4;
                break;
            case Mode::memo: {
                auto compute = [this](const uint8_t* tuple) {
                    double values[32];
                    // values has room for 32 components; any beyond that are left unset before
                    // convert.
                    for (int c = 0; c < comps_ && c < 32; ++c)
                        values[c] = ranges_[size_t(c)].first +
                                    tuple[c] / 255.0 *
                                        (ranges_[size_t(c)].second - ranges_[size_t(c)].first);
                    uint8_t rgb[3] = {0, 0, 0};
                    info_->color->convert(values, rgb);
                    return pack(rgb);
                };
                for (int x = 0; x < count; ++x) {
                    const uint8_t* t = samples + size_t(x) * comps_;
                    uint32_t rgb = memo_ ? memo_->lookup(t, compute) : compute(t);
                    unpack(rgb, rgba + x * 4);
                }
                break;
            }
        }
        // Colour-key alpha, 0 or 255 per pixel, replaces the alpha the conversion wrote.
        if (keyAlpha)
            for (int x = 0; x < count; ++x) rgba[x * 4 + 3] = keyAlpha[x];
    }

private:
    enum class Mode { stencil, table, rgb, memo };
    // Colours are held as 0xRRGGBB in one word, so a table entry or memo slot is a single integer.
    static uint32_t pack(const uint8_t* rgb) {
        return uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
    }
    static void unpack(uint32_t v, uint8_t* rgba) {
        rgba[0] = uint8_t(v >> 16);
        rgba[1] = uint8_t(v >> 8);
        rgba[2] = uint8_t(v);
        rgba[3] = 255;
    }
    const ImageInfo* info_ = nullptr;
    Mode mode_ = Mode::table;
    int comps_ = 1;
    uint8_t paintValue_ = 0;
    // One entry per possible sample byte, so table lookups need no bounds check.
    uint32_t table_[256] = {};
    uint8_t channelLut_[3][256] = {};
    Ranges ranges_;
    std::unique_ptr<PdfColorMemo> memo_;
};

// ---- The row pipeline: convert, mask, premultiply, then keep or reduce ----

struct Output {
    // The region is a rectangle of source pixels; the output size is at most the region's size.
    int regionX = 0, regionY = 0, regionWidth = 0, regionHeight = 0;
    int outWidth = 0, outHeight = 0;
    // False keeps straight alpha, for callers that composite or resample before premultiplying.
    bool premultiply = true;
    const PdfImageSoftMask* mask = nullptr;  // the image has at least as many pixels as the mask
};

class Pipeline {
public:
    Pipeline(const ImageInfo& info, const Output& out) : info_(info), out_(out) {}

    // Must run before any row(); converter must outlive the pipeline. False when the whole-size
    // output has no valid byte size.
    bool begin(RowConverter* converter) {
        conv_ = converter;
        row_.resize(size_t(out_.regionWidth) * 4);
        // Equal sizes keep the region as it is. Otherwise a PdfBoxReducer averages rows down as
        // they arrive, so the full region never exists in RGBA.
        if (out_.outWidth == out_.regionWidth && out_.outHeight == out_.regionHeight) {
            auto bytes = pdfImageByteSize(out_.regionWidth, out_.regionHeight, 4);
            if (!bytes) return false;
            // Reserved, not zeroed: rows arrive in order and are appended.
            fullBytes_ = *bytes;
            full_.reserve(fullBytes_);
        } else {
            reducer_ = std::make_unique<PdfBoxReducer>(out_.regionWidth, out_.regionHeight, 4,
                                                       out_.outWidth, out_.outHeight);
        }
        // Each output column maps once to a mask column by proportion of the image width. Example:
        // image width 100, mask width 50, regionX 10 gives x = 0 mask column 5.
        if (out_.mask) {
            maskColumn_.resize(size_t(out_.regionWidth));
            for (int x = 0; x < out_.regionWidth; ++x)
                maskColumn_[size_t(x)] =
                    int(int64_t(out_.regionX + x) * out_.mask->width / info_.width);
        }
        return true;
    }

    // Source row y with its unpacked samples (whole width) and colour-key alpha.
    void row(int64_t y, const uint8_t* samples, const uint8_t* keyAlpha, int components) {
        // y counts source rows; rows above or below the region are ignored.
        if (y < out_.regionY || y >= int64_t(out_.regionY) + out_.regionHeight) return;
        // Samples span the whole image width, so the region starts regionX pixels in; key alpha
        // has one byte per pixel.
        conv_->convert(samples + size_t(out_.regionX) * components,
                       keyAlpha ? keyAlpha + out_.regionX : nullptr, row_.data(), out_.regionWidth);
        uint8_t* p = row_.data();
        if (const PdfImageSoftMask* m = out_.mask) {
            // Mask row by proportion of the heights. Example: image height 200, mask height 100, y
            // = 151 gives mask row 75.
            const uint8_t* mrow =
                m->values.data() + size_t(y * m->height / info_.height) * m->width;
            for (int x = 0; x < out_.regionWidth; ++x) p[x * 4 + 3] = mrow[maskColumn_[size_t(x)]];
            // Matte undoes the producer's pre-blend: c = m + (c' - m) x 255 / a. Example: matte
            // 255, stored 200, alpha 128 gives 255 - 109.6, so 145. Alpha 0 (division by zero) and
            // 255 (no change) are skipped.
            if (m->matte) {
                for (int x = 0; x < out_.regionWidth; ++x) {
                    uint8_t* px = p + x * 4;
                    unsigned a = px[3];
                    if (a == 0 || a == 255) continue;
                    for (int c = 0; c < 3; ++c) {
                        double mv = (*m->matte)[size_t(c)];
                        double v = mv + (double(px[c]) - mv) * 255.0 / a;
                        px[c] = uint8_t(v <= 0 ? 0 : v >= 255 ? 255 : std::lround(v));
                    }
                }
            }
        }
        // Integer premultiplication truncates. Example: 200 at alpha 128 becomes 100.
        if (out_.premultiply) {
            for (int x = 0; x < out_.regionWidth; ++x) {
                uint8_t* px = p + x * 4;
                unsigned a = px[3];
                if (a == 255) continue;
                px[0] = uint8_t(px[0] * a / 255);
                px[1] = uint8_t(px[1] * a / 255);
                px[2] = uint8_t(px[2] * a / 255);
            }
        }
        if (reducer_) {
            reducer_->addRow(p);
        } else {
            // Byte offset of this row in the kept region. Rows normally arrive in order and are
            // appended. A gap is zero-filled first, and a row already inside the buffer is
            // overwritten in place.
            const size_t at = size_t(y - out_.regionY) * size_t(out_.regionWidth) * 4;
            if (full_.size() < at) full_.resize(at);
            if (full_.size() == at)
                full_.insert(full_.end(), p, p + row_.size());
            else
                std::memcpy(full_.data() + at, p, row_.size());
        }
    }

    PdfDecodedPixels finish() {
        PdfDecodedPixels result;
        result.width = out_.outWidth;
        result.height = out_.outHeight;
        // Rows that never arrived stay zero, which is transparent black.
        if (!reducer_) full_.resize(fullBytes_);  // rows never given stay zero
        result.bytes = reducer_ ? reducer_->take() : std::move(full_);
        return result;
    }

private:
    const ImageInfo& info_;
    Output out_;
    RowConverter* conv_ = nullptr;
    std::vector<uint8_t> row_;
    std::vector<uint8_t> full_;
    size_t fullBytes_ = 0;
    std::vector<int> maskColumn_;
    std::unique_ptr<PdfBoxReducer> reducer_;
};

// Text for a layout whose rowBytes gave no size.
std::string refusedLayout(const PdfSampleLayout& layout) {
    return "image of " + std::to_string(layout.width) + " x " + std::to_string(layout.height) +
           " with " + std::to_string(layout.components) + " components of " +
           std::to_string(layout.bitsPerComponent) + " bits refused: invalid, or a buffer over " +
           std::to_string(limits::kMaxImageBufferBytes) + " bytes";
}

// Images whose samples are the stream's bytes after filtering, not a codec's output. Only these
// take the region and streaming paths.
bool isDirectSampleImage(const ImageInfo& info) {
    return !info.dct() && !info.jpx() && !info.jbig2();
}

// Drives a packed image through the Pipeline for out. Rows are read from the top down to the
// region's last row; later rows are never decoded.
std::optional<PdfDecodedPixels> runPacked(const PdfImageContext& ctx, const ImageInfo& info,
                                          const Output& out, bool luminosity) {
    PdfSampleLayout layout{info.width, info.height, info.imageMask ? 1 : info.channels, info.bpc};
    // None for an invalid layout or one too large for the buffer limit.
    auto rowBytes = layout.rowBytes();
    if (!rowBytes) {
        ctx.failed(refusedLayout(layout));
        return std::nullopt;
    }
    // The colour tables hold 256 entries, so palette indexes deeper than 8 bits are not drawn.
    if (info.color && info.color->indexed && info.bpc > 8) return std::nullopt;
    // Mask and palette samples must stay integers; all other samples are scaled to 0..255 for the
    // lookup tables.
    const bool raw = info.imageMask || (info.color && info.color->indexed);
    RowConverter conv;
    if (!conv.setUp(info, luminosity, layout.components, uint64_t(info.width) * info.height))
        return std::nullopt;
    auto source = packedRows(ctx, info, *rowBytes);
    const int64_t neededRows = int64_t(out.regionY) + out.regionHeight;
    if (!source) return std::nullopt;
    // Checked before the Pipeline allocates. Example: 1000 rows of 300 bytes need 300,000 bytes,
    // which the source must be able to supply within its ratio.
    if (!source->canSupply(uint64_t(*rowBytes) * uint64_t(neededRows))) {
        ctx.report(info.stream, "image data too short for its size; too little to fill in");
        return std::nullopt;
    }
    Pipeline pipe(info, out);
    if (!pipe.begin(&conv)) return std::nullopt;
    std::vector<uint8_t> samples(size_t(info.width) * layout.components);
    std::vector<uint8_t> keyAlpha(info.key ? size_t(info.width) : 0);
    const int64_t lastRow = int64_t(out.regionY) + out.regionHeight;
    // Rows above the region are still read so that the source advances, but they are not unpacked.
    for (int64_t y = 0; y < lastRow; ++y) {
        const uint8_t* packed = source->row();
        if (y < out.regionY) continue;
        pdfUnpackSampleRow(packed, layout, raw ? PdfSampleScaling::raw : PdfSampleScaling::scaled,
                           samples.data(), info.key ? &*info.key : nullptr,
                           info.key ? keyAlpha.data() : nullptr);
        pipe.row(y, samples.data(), info.key ? keyAlpha.data() : nullptr, layout.components);
    }
    // Short data with a guessed colour space, or too little data to fill in, is refused. Otherwise
    // it is drawn with the filled rows and reported. Only the rows read count toward what was
    // needed.
    if (source->ranShort()) {
        if (info.colorGuessed) {
            ctx.report(info.stream, source->shortReason("image") + "; its colour space is unknown");
            return std::nullopt;
        }
        if (!source->fillable(uint64_t(*rowBytes) * uint64_t(lastRow))) {
            ctx.report(info.stream, source->unusableReason("image"));
            return std::nullopt;
        }
        ctx.report(info.stream, source->shortReason("image"));
    }
    return pipe.finish();
}

std::optional<std::string> dctFilterName(const ImageInfo& info) {
    if (info.dct()) return info.filters.back();
    return std::nullopt;
}

// Decodes a JPEG through the filters ahead of DCTDecode. A target size lets the decoder scale down
// while decoding.
std::optional<PdfJpegImage> decodeDct(const PdfImageContext& ctx, const ImageInfo& info,
                                      int targetWidth, int targetHeight) {
    Bytes data;
    try {
        // The stop is the last filter's own spelling, so an inline image's /DCT abbreviation is
        // found as well.
        data = ctx.decode(info.stream, dctFilterName(info));
    } catch (const std::exception& e) {
        pdfRethrowIfFatal();
        ctx.failed(std::string("image not decoded: ") + e.what());
        return std::nullopt;
    }
    PdfJpegOptions options;
    options.targetWidth = targetWidth;
    options.targetHeight = targetHeight;
    if (info.codecParms)
        if (auto t = cosIntegerValue(ctx.access.deref(info.codecParms->get("ColorTransform"))))
            options.colorTransform = int(*t != 0);
    auto jpeg = pdfDecodeJpeg(data.span(), options);
    // Truncated JPEG data is reported but still drawn.
    if (jpeg && jpeg->truncated) ctx.report(info.stream, "image data too short for its size");
    return jpeg;
}

// JPEG pixels through the same row pipeline; the image's size is the decoded size.
std::optional<PdfDecodedPixels> runJpeg(const PdfImageContext& ctx, ImageInfo info,
                                        const PdfImageSoftMask* mask, int targetWidth,
                                        int targetHeight, bool premultiply, bool luminosity) {
    // An image mask with JPEG data is not drawn.
    if (info.imageMask) return std::nullopt;
    auto jpeg = decodeDct(ctx, info, targetWidth, targetHeight);
    if (!jpeg) return std::nullopt;
    // The decoded data decides the channel count when the dictionary disagrees with it.
    if (!info.color || jpeg->components != info.color->channels) {
        info.color = pdfImageColorModel(ctx, cosName(jpeg->components == 1   ? "DeviceGray"
                                                     : jpeg->components == 4 ? "DeviceCMYK"
                                                                             : "DeviceRGB"));
        info.decode.reset();
    }
    info.key.reset();  // colour keys compare exact samples, which lossy data does not keep
    const int64_t scaledFromW = info.width, scaledFromH = info.height;
    // From here the decoded size, possibly reduced by the decoder's scaling, counts as the image
    // size.
    info.width = jpeg->width;
    info.height = jpeg->height;
    // A mask with more pixels than the decoded image cannot go through the Pipeline.
    if (mask && int64_t(mask->width) * mask->height > int64_t(info.width) * info.height)
        return std::nullopt;
    (void)scaledFromW;
    (void)scaledFromH;
    RowConverter conv;
    if (!conv.setUp(info, luminosity, jpeg->components, uint64_t(jpeg->width) * jpeg->height))
        return std::nullopt;
    Output out;
    out.regionWidth = jpeg->width;
    out.regionHeight = jpeg->height;
    // Box reduction can only shrink, so a target above the decoded size keeps the decoded size.
    out.outWidth = targetWidth > 0 ? std::min(targetWidth, jpeg->width) : jpeg->width;
    out.outHeight = targetHeight > 0 ? std::min(targetHeight, jpeg->height) : jpeg->height;
    out.mask = mask;
    out.premultiply = premultiply;
    Pipeline pipe(info, out);
    if (!pipe.begin(&conv)) return std::nullopt;
    const size_t stride = size_t(jpeg->width) * jpeg->components;
    for (int y = 0; y < jpeg->height; ++y)
        pipe.row(y, jpeg->samples.data() + stride * y, nullptr, jpeg->components);
    return pipe.finish();
}

std::optional<PdfImageSoftMask> readSoftMask(const PdfImageContext& ctx, const ImageInfo& image,
                                             int targetWidth, int targetHeight);
std::optional<PdfImageSoftMask> readStencilMask(const PdfImageContext& ctx, const ImageInfo& image,
                                                int targetWidth, int targetHeight);

// Soft mask, else stencil mask; none when the image has neither (or neither decodes).
std::optional<PdfImageSoftMask> imageMaskOf(const PdfImageContext& ctx, const ImageInfo& info) {
    // An image with /SMask never falls back to its /Mask stream, even when the soft mask fails.
    // Targets of 0 keep the mask at full size.
    if (info.softMask) {
        if (auto m = readSoftMask(ctx, info, 0, 0)) return m;
    } else if (info.stencilMask) {
        if (auto m = readStencilMask(ctx, info, 0, 0)) return m;
    }
    return std::nullopt;
}

// ---- JPEG 2000 ----

// The largest number of resolution levels to drop (at most 30) that keeps the image at least
// as large as the target in both directions.
int jpxLevelsFor(int64_t width, int64_t height, int targetWidth, int targetHeight) {
    // Example: 4000 x 3000 for a 900 x 700 target: one level gives 2000 x 1500 and two give 1000 x
    // 750, both large enough; three give 500, below 900, so the result is 2. Sizes round up on
    // each halving.
    if (targetWidth <= 0 || targetHeight <= 0) return 0;
    int levels = 0;
    while (levels < 30) {
        const int64_t d = int64_t(1) << (levels + 1);
        if ((width + d - 1) / d < targetWidth || (height + d - 1) / d < targetHeight) break;
        ++levels;
    }
    return levels;
}

// A JPEG 2000 image as colour channels the image's model converts, and the file's opacity.
struct JpxPixels {
    int width = 0;
    int height = 0;
    int channels = 0;
    // Only the colour channels, with any alpha or extra components removed.
    std::vector<uint8_t> samples;  // width x height x channels
    PdfImageColorModelPtr color;
    std::optional<std::vector<uint8_t>> alpha;
};

// Wraps an embedded ICC profile as [/ICCBased stream] with /N, so pdfImageColorModel parses it
// like a colour space in the document.
CosPtr jpxIccSpace(const std::vector<uint8_t>& profile, int channels) {
    auto dict = CosDictionary::make();
    dict->set("N", cosInt(channels));
    auto stream = CosStream::make(dict, Bytes::copyOf(std::span<const uint8_t>(profile)));
    auto array = CosArray::make();
    array->push(cosName("ICCBased"));
    array->push(stream);
    return array;
}

CosPtr jpxLabSpace() {
    // The JP2 default Lab encoding: L over 0..100, a and b offset by half the range.
    auto dict = CosDictionary::make();
    auto white = CosArray::make();
    // The D50 white point.
    for (double v : {0.9642, 1.0, 0.8249}) white->push(cosReal(v));
    auto range = CosArray::make();
    for (double v : {-128.0, 127.0, -128.0, 127.0}) range->push(cosReal(v));
    dict->set("WhitePoint", white);
    dict->set("Range", range);
    auto array = CosArray::make();
    array->push(cosName("Lab"));
    array->push(dict);
    return array;
}

// The colour space the file itself declares, for an image dictionary without /ColorSpace.
PdfImageColorModelPtr jpxOwnColor(const PdfImageContext& ctx, const JpxImage& image,
                                  int* channels) {
    // Components that are not the declared alpha component.
    int opaque = 0;
    for (int c = 0; c < image.components; ++c)
        if (c != image.alphaComponent) ++opaque;
    // Without a declared alpha, the declared colour space sets the channel count. An unknown space
    // goes by component count: 1 or 2 give grey, 3 give RGB, and more give CMYK.
    if (image.alphaComponent < 0) {
        switch (image.colorSpace) {
            case JpxColorSpace::gray:
                opaque = 1;
                break;
            case JpxColorSpace::srgb:
            case JpxColorSpace::lab:
                opaque = 3;
                break;
            case JpxColorSpace::cmyk:
                opaque = 4;
                break;
            default:
                opaque = image.components <= 2 ? 1 : image.components == 3 ? 3 : 4;
                break;
        }
    }
    // Never more channels than the file has components.
    opaque = std::min(opaque, image.components);
    *channels = opaque;
    // An embedded profile wins when the model built from it has the expected channel count.
    if (!image.iccProfile.empty())
        if (auto m = pdfImageColorModel(ctx, jpxIccSpace(image.iccProfile, opaque));
            m && m->channels == opaque)
            return m;
    if (image.colorSpace == JpxColorSpace::lab && opaque == 3)
        return pdfImageColorModel(ctx, jpxLabSpace());
    // Any count other than 1, 3 or 4 gives no model; decodeJpx then reports that the image does
    // not fit.
    switch (opaque) {
        case 1:
            return pdfImageColorModel(ctx, cosName("DeviceGray"));
        case 3:
            return pdfImageColorModel(ctx, cosName("DeviceRGB"));
        case 4:
            return pdfImageColorModel(ctx, cosName("DeviceCMYK"));
        default:
            return nullptr;
    }
}

bool smaskInData(const PdfImageContext& ctx, const ImageInfo& info) {
    // Any positive /SMaskInData counts; 0, a missing key and a non-integer do not.
    auto v = cosIntegerValue(entry(ctx, *info.dict, "SMaskInData"));
    return v && *v > 0;
}

std::optional<JpxPixels> decodeJpx(const PdfImageContext& ctx, const ImageInfo& info, int levels,
                                   bool wantAlpha) {
    Bytes data;
    try {
        // Allocation failure is rethrown instead of being reported as bad data.
        data = ctx.decode(info.stream, std::string("JPXDecode"));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        ctx.report(info.stream, std::string("JPEG 2000 data: ") + e.what());
        return std::nullopt;
    }
    // Palette images get raw indexes at full resolution, because dropping levels would average
    // indexes.
    const bool indexed = info.color && info.color->indexed;
    JpxDecodeOptions options;
    options.reduceLevels = indexed ? 0 : levels;
    options.rawIndexes = indexed;
    JpxDecoder decoder;
    auto image = decoder.decode(data.span(), options);
    // Problems are reported even when an image came back.
    for (const auto& problem : decoder.problems()) ctx.report(info.stream, problem);
    if (!image) return std::nullopt;
    JpxPixels out;
    out.width = image->width;
    out.height = image->height;
    // A colour space in the dictionary wins over the file's own; a palette image has one channel
    // of indexes.
    if (info.color) {
        out.color = info.color;
        out.channels = indexed ? 1 : info.color->channels;
    } else {
        out.color = jpxOwnColor(ctx, *image, &out.channels);
    }
    if (!out.color || out.channels < 1 || out.channels > image->components) {
        std::string why = "JPEG 2000 image of ";
        why += std::to_string(image->components);
        why += " components does not fit its colour space";
        ctx.report(info.stream, why);
        return std::nullopt;
    }
    const size_t pixels = size_t(image->width) * size_t(image->height);
    const size_t comps = size_t(image->components);
    // Opacity is the declared alpha component, otherwise the first component after the colour
    // channels. Example: 4 components under DeviceRGB give component 3. With neither, there is no
    // alpha.
    if (wantAlpha) {
        int a = image->alphaComponent >= 0         ? image->alphaComponent
                : image->components > out.channels ? out.channels
                                                   : -1;
        if (a >= 0) {
            std::vector<uint8_t> alpha(pixels);
            for (size_t i = 0; i < pixels; ++i) alpha[i] = image->samples[i * comps + size_t(a)];
            out.alpha = std::move(alpha);
        }
    }
    // When the file has extra components, only the first channels bytes of each pixel are copied.
    if (int(comps) == out.channels) {
        out.samples = std::move(image->samples);
    } else {
        out.samples.resize(pixels * size_t(out.channels));
        const size_t n = size_t(out.channels);
        for (size_t i = 0; i < pixels; ++i)
            std::memcpy(&out.samples[i * n], &image->samples[i * comps], n);
    }
    return out;
}

// JPEG 2000 pixels through the row pipeline: at `levels` fewer resolution levels, with the
// image's soft or stencil mask, or the file's own opacity when SMaskInData asks for it.
std::optional<PdfDecodedPixels> runJpx(const PdfImageContext& ctx, ImageInfo info, int levels,
                                       bool withMasks, bool premultiply, bool luminosity,
                                       int targetWidth = 0, int targetHeight = 0) {
    if (info.imageMask) return std::nullopt;
    std::optional<PdfImageSoftMask> mask;
    if (withMasks) {
        // Masks are read at full size before the codec runs.
        mask = imageMaskOf(ctx, info);
        // A JPEG soft mask that did not decode: the caller composes image and mask itself.
        if (!mask && info.softMask && info.softMask->dictionary()) {
            auto maskFilters = pdfImageFilters(ctx, *info.softMask->dictionary());
            if (!maskFilters.empty() && isDctName(maskFilters.back())) return std::nullopt;
        }
    }
    // The file's own opacity is asked for only without /SMask and when SMaskInData is positive.
    const bool ownAlpha = withMasks && !info.softMask && smaskInData(ctx, info);
    auto jpx = decodeJpx(ctx, info, levels, ownAlpha);
    if (!jpx) return std::nullopt;
    // A decoded soft or stencil mask takes precedence over the file's opacity.
    if (!mask && jpx->alpha) {
        mask.emplace();
        mask->values = std::move(*jpx->alpha);
        mask->width = jpx->width;
        mask->height = jpx->height;
    }
    // The decoded size and colour replace the dictionary's for the Pipeline.
    info.color = jpx->color;
    info.channels = jpx->channels;
    info.width = jpx->width;
    info.height = jpx->height;
    // Decode arrays and colour keys do not apply to JPEG 2000 samples.
    info.decode.reset();
    info.key.reset();
    RowConverter conv;
    if (!conv.setUp(info, luminosity, jpx->channels, uint64_t(jpx->width) * uint64_t(jpx->height)))
        return std::nullopt;
    // A mask with more pixels than the image is not sampled in the Pipeline. The image goes
    // through unmasked, unpremultiplied and at full size, and pdfApplyImageAlpha resamples it to
    // the mask.
    const bool finerMask =
        mask && int64_t(mask->width) * mask->height > int64_t(jpx->width) * jpx->height;
    Output out;
    out.regionWidth = jpx->width;
    out.regionHeight = jpx->height;
    out.outWidth = targetWidth > 0 && !finerMask ? std::min(targetWidth, jpx->width) : jpx->width;
    out.outHeight =
        targetHeight > 0 && !finerMask ? std::min(targetHeight, jpx->height) : jpx->height;
    out.mask = mask && !finerMask ? &*mask : nullptr;
    out.premultiply = premultiply && !finerMask;
    Pipeline pipe(info, out);
    if (!pipe.begin(&conv)) return std::nullopt;
    const size_t stride = size_t(jpx->width) * size_t(jpx->channels);
    for (int y = 0; y < jpx->height; ++y)
        pipe.row(y, jpx->samples.data() + stride * size_t(y), nullptr, jpx->channels);
    auto pixels = pipe.finish();
    if (finerMask) {
        // The mask is finer than the image: the image is resampled to the mask's size.
        auto masked = pdfApplyImageAlpha(pixels.bytes, pixels.width, pixels.height, *mask);
        // A missing or zero target leaves the masked pixels at the mask's size.
        if (!masked || targetWidth <= 0 || targetHeight <= 0) return masked;
        return downsamplePdfDecodedPixels(*masked, targetWidth, targetHeight);
    }
    return pixels;
}

std::optional<PdfDecodedPixels> fullDecode(const PdfImageContext& ctx, const ImageInfo& info,
                                           bool luminosity) {
    // JPEG 2000: full resolution, masks and the file's opacity, premultiplied.
    if (info.jpx()) return runJpx(ctx, info, 0, true, true, luminosity);
    std::optional<PdfImageSoftMask> mask;
    if (!info.imageMask) mask = imageMaskOf(ctx, info);
    // A JPEG soft mask that did not decode: the caller composes image and mask itself.
    if (!mask && info.softMask && info.softMask->dictionary()) {
        auto maskFilters = pdfImageFilters(ctx, *info.softMask->dictionary());
        if (!maskFilters.empty() && isDctName(maskFilters.back())) return std::nullopt;
    }
    // A masked JPEG is decoded straight, and the mask is applied to it at whatever sizes the two
    // have.
    if (info.dct()) {
        if (mask) {
            auto base = runJpeg(ctx, info, nullptr, 0, 0, false, luminosity);
            if (!base) return std::nullopt;
            return pdfApplyImageAlpha(base->bytes, base->width, base->height, *mask);
        }
        return runJpeg(ctx, info, nullptr, 0, 0, true, luminosity);
    }
    Output out;
    out.regionWidth = out.outWidth = int(info.width);
    out.regionHeight = out.outHeight = int(info.height);
    // The 64-bit product avoids overflow when comparing pixel counts.
    if (mask && int64_t(mask->width) * mask->height > info.width * info.height) {
        // The mask is finer than the image: the image is resampled to the mask's size.
        out.premultiply = false;
        // Unpremultiplied, because pdfApplyImageAlpha works on straight colour.
        auto base = runPacked(ctx, info, out, luminosity);
        if (!base) return std::nullopt;
        return pdfApplyImageAlpha(base->bytes, base->width, base->height, *mask);
    }
    out.mask = mask ? &*mask : nullptr;
    return runPacked(ctx, info, out, luminosity);
}

// ---- Masks ----

std::optional<ImageInfo> readMaskImage(const PdfImageContext& ctx, const CosStreamPtr& stream,
                                       int defaultBits) {
    // Reads a mask's own dictionary without any colour space; defaultBits is 8 for soft masks and
    // 1 for stencils.
    if (!stream || !stream->dictionary()) return std::nullopt;
    ImageInfo m;
    m.stream = stream;
    m.dict = stream->dictionary();
    const CosDictionary& dict = *m.dict;
    auto w = cosIntegerValue(entry(ctx, dict, "Width", "W"));
    auto h = cosIntegerValue(entry(ctx, dict, "Height", "H"));
    if (!w || !h || *w <= 0 || *h <= 0) return std::nullopt;
    // Same size refusal as images, so a mask can be at most as large as any image.
    if (!pdfImageByteSize(*w, *h, 4)) return std::nullopt;
    m.width = *w;
    m.height = *h;
    m.bpc = defaultBits;
    // The dictionary's depth overrides the default; readStencilMask then refuses any depth other
    // than 1.
    if (auto b = cosIntegerValue(entry(ctx, dict, "BitsPerComponent", "BPC"))) m.bpc = int(*b);
    m.filters = pdfImageFilters(ctx, dict);
    m.codecParms = lastParms(ctx, dict, m.filters.size());
    if (m.jbig2()) m.bpc = 1;
    // Mask samples have a single Decode pair.
    m.decode = pdfImageDecodeRanges(ctx, dict, 1);
    return m;
}

// One value per mask sample: soft masks as grey levels, stencils as 255 where they paint. With a
// target smaller than the mask, sample rows are box-averaged as they decode, so that a mask of
// scan size never exists at full size one byte a sample.
std::optional<PdfImageSoftMask> maskValues(const PdfImageContext& ctx, const ImageInfo& m,
                                           bool stencil, int targetWidth, int targetHeight) {
    // Packs values at the mask's dictionary size.
    auto whole = [&m](std::vector<uint8_t> values) {
        PdfImageSoftMask mask;
        mask.values = std::move(values);
        mask.width = int(m.width);
        mask.height = int(m.height);
        return mask;
    };
    if (m.jpx()) {
        // A JPEG 2000 soft mask: its first component, which must cover the mask's size.
        if (stencil) return std::nullopt;
        // Decoding as DeviceGray keeps one channel, the first component.
        ImageInfo grey = m;
        grey.color = pdfImageColorModel(ctx, cosName("DeviceGray"));
        grey.channels = 1;
        auto jpx = decodeJpx(ctx, grey, 0, false);
        if (!jpx) return std::nullopt;
        // A JPEG 2000 mask must match its dictionary's size exactly; a mismatch is reported.
        if (jpx->width != m.width || jpx->height != m.height) {
            std::string why = "JPEG 2000 soft mask of ";
            for (const auto& part :
                 {std::to_string(jpx->width), std::string(" x "), std::to_string(jpx->height),
                  std::string(" pixels, its dictionary says "), std::to_string(m.width),
                  std::string(" x "), std::to_string(m.height)})
                why += part;
            ctx.report(m.stream, why);
            return std::nullopt;
        }
        return whole(std::move(jpx->samples));
    }
    if (m.dct()) {
        if (stencil) return std::nullopt;
        auto jpeg = decodeDct(ctx, m, 0, 0);
        // A JPEG mask of the wrong size is refused without a report.
        if (!jpeg || jpeg->width != m.width || jpeg->height != m.height) return std::nullopt;
        std::vector<uint8_t> grey(size_t(jpeg->width) * jpeg->height);
        // Only the first component of each pixel is used.
        for (size_t i = 0; i < grey.size(); ++i)
            grey[i] = jpeg->samples[i * size_t(jpeg->components)];
        return whole(std::move(grey));
    }
    PdfSampleLayout layout{m.width, m.height, 1, m.bpc};
    auto rowBytes = layout.rowBytes();
    if (!rowBytes) {
        ctx.failed(refusedLayout(layout));
        return std::nullopt;
    }
    auto source = packedRows(ctx, m, *rowBytes);
    if (!source) return std::nullopt;
    // Checked before the mask buffer exists, so a tiny stream cannot claim a huge mask.
    if (!source->canSupply(uint64_t(*rowBytes) * uint64_t(m.height))) {
        ctx.report(m.stream, "mask data too short for its size; too little to fill in");
        return std::nullopt;
    }
    const int outWidth = targetWidth > 0 ? std::min<int>(targetWidth, int(m.width)) : int(m.width);
    const int outHeight =
        targetHeight > 0 ? std::min<int>(targetHeight, int(m.height)) : int(m.height);
    std::unique_ptr<PdfBoxReducer> reducer;
    std::vector<uint8_t> values;
    // When reducing, values holds a single row that is reused; otherwise it holds the whole mask.
    if (outWidth < m.width || outHeight < m.height) {
        reducer =
            std::make_unique<PdfBoxReducer>(int(m.width), int(m.height), 1, outWidth, outHeight);
        values.resize(size_t(m.width));
    } else {
        values.resize(size_t(m.width) * size_t(m.height));
    }
    // Samples arrive scaled to 0..255. For stencils, default decoding paints where the sample is 0
    // (lut 255), and /Decode [1 0] paints where it is nonzero. For soft masks, the byte maps
    // through the decode range, e.g. [1 0] inverts.
    uint8_t lut[256];
    for (int v = 0; v < 256; ++v) {
        if (stencil) {
            bool paintOne = m.decode && m.decode->at(0).first >= 0.5;
            lut[v] = (v != 0) == paintOne ? 255 : 0;
        } else {
            double lo = m.decode ? m.decode->at(0).first : 0,
                   hi = m.decode ? m.decode->at(0).second : 1;
            lut[v] = uint8_t(std::lround(std::clamp(lo + v / 255.0 * (hi - lo), 0.0, 1.0) * 255));
        }
    }
    // With the default decode the soft-mask table is identity, and the per-byte pass is skipped.
    bool identity = true;
    for (int v = 0; v < 256; ++v) identity = identity && lut[v] == v;
    for (int64_t y = 0; y < m.height; ++y) {
        const uint8_t* packed = source->row();
        // Writes into the single reusable row when reducing, otherwise into row y of the whole
        // mask.
        uint8_t* dst = values.data() + (reducer ? 0 : size_t(y) * m.width);
        pdfUnpackSampleRow(packed, layout, PdfSampleScaling::scaled, dst);
        if (!identity)
            for (int64_t x = 0; x < m.width; ++x) dst[x] = lut[dst[x]];
        if (reducer) reducer->addRow(dst);
    }
    // Short mask data follows the same rules as image data.
    if (source->ranShort()) {
        if (!source->fillable(uint64_t(*rowBytes) * uint64_t(m.height))) {
            ctx.report(m.stream, source->unusableReason("mask"));
            return std::nullopt;
        }
        ctx.report(m.stream, source->shortReason("mask"));
    }
    if (!reducer) return whole(std::move(values));
    PdfImageSoftMask mask;
    mask.values = reducer->take();
    mask.width = outWidth;
    mask.height = outHeight;
    return mask;
}

// A target of 0 leaves the mask alone; the mask is only ever made smaller.
void reduceMask(PdfImageSoftMask& mask, int targetWidth, int targetHeight) {
    if (targetWidth <= 0 || targetHeight <= 0) return;
    int w = std::min(targetWidth, mask.width), h = std::min(targetHeight, mask.height);
    if (w == mask.width && h == mask.height) return;
    mask.values = pdfBoxAverage(mask.values, mask.width, mask.height, 1, w, h);
    mask.width = w;
    mask.height = h;
}

std::optional<PdfImageSoftMask> readSoftMask(const PdfImageContext& ctx, const ImageInfo& image,
                                             int targetWidth, int targetHeight) {
    try {
        // Soft masks default to 8 bits per sample.
        auto m = readMaskImage(ctx, image.softMask, 8);
        if (!m) return std::nullopt;
        auto values = maskValues(ctx, *m, false, targetWidth, targetHeight);
        if (!values) return std::nullopt;
        PdfImageSoftMask mask = std::move(*values);
        // Matte: the colour the producer blended with, in the image's colour space.
        if (auto matte = ctx.access.numbers(m->dict, "Matte");
            matte && image.color && !image.color->indexed &&
            int(matte->size()) == image.color->channels && image.color->convert) {
            uint8_t rgb[3] = {0, 0, 0};
            image.color->convert(matte->data(), rgb);
            mask.matte = std::array<uint8_t, 3>{rgb[0], rgb[1], rgb[2]};
        }
        // Masks decoded by a codec arrive at full size and are reduced here. Packed masks are
        // already reduced, so this does nothing for them.
        reduceMask(mask, targetWidth, targetHeight);
        return mask;
    } catch (const std::exception& e) {
        pdfRethrowIfFatal();
        ctx.failed(std::string("image not decoded: ") + e.what());
        return std::nullopt;
    }
}

std::optional<PdfImageSoftMask> readStencilMask(const PdfImageContext& ctx, const ImageInfo& image,
                                                int targetWidth, int targetHeight) {
    try {
        auto m = readMaskImage(ctx, image.stencilMask, 1);
        // A stencil of any depth other than 1 is not used.
        if (!m || m->bpc != 1) return std::nullopt;
        auto values = maskValues(ctx, *m, true, targetWidth, targetHeight);
        if (!values) return std::nullopt;
        PdfImageSoftMask mask = std::move(*values);
        reduceMask(mask, targetWidth, targetHeight);
        return mask;
    } catch (const std::exception& e) {
        pdfRethrowIfFatal();
        ctx.failed(std::string("image not decoded: ") + e.what());
        return std::nullopt;
    }
}

// An image under a mask with more pixels than itself (a 2 x 2 colour under a scan-sized mask)
// decoded for a target: the mask is reduced while it decodes and the image resampled to it, so
// that neither exists at the mask's full size. None (not wanted) for any other image; an inner
// none (wanted, failed) when the image cannot be drawn this way.
std::optional<std::optional<PdfDecodedPixels>> decodeUnderFinerMask(const PdfImageContext& ctx,
                                                                    const CosStreamPtr& stream,
                                                                    const ImageInfo& info,
                                                                    int targetWidth,
                                                                    int targetHeight) {
    // Returns an outer none to say this path does not apply. Only packed or JPEG images with a
    // mask stream qualify.
    if (info.imageMask || info.jpx() || (!info.softMask && !info.stencilMask)) return std::nullopt;
    auto maskImage = info.softMask ? readMaskImage(ctx, info.softMask, 8)
                                   : readMaskImage(ctx, info.stencilMask, 1);
    // A mask with no more pixels than the image goes through the usual paths.
    if (!maskImage || maskImage->width * maskImage->height <= info.width * info.height)
        return std::nullopt;
    // A target at least as large as the mask gains nothing from reducing the mask first.
    if (targetWidth >= maskImage->width && targetHeight >= maskImage->height) return std::nullopt;
    // The mask is reduced toward the target while it decodes.
    auto mask = info.softMask ? readSoftMask(ctx, info, targetWidth, targetHeight)
                              : readStencilMask(ctx, info, targetWidth, targetHeight);
    // A JPEG soft mask that did not decode: the caller composes image and mask itself.
    if (!mask && maskImage->dct()) return std::optional<PdfDecodedPixels>();
    // Colour without masks and unpremultiplied, at most the target's size.
    auto base = decodePdfImageBase(ctx, stream, false, targetWidth, targetHeight);
    if (!base) return std::optional<PdfDecodedPixels>();
    // A mask that failed for any other reason leaves the image drawn unmasked. It is premultiplied
    // only when it carries stencil or key alpha.
    if (!mask) {
        PdfDecodedPixels pixels{std::move(base->bytes), base->width, base->height};
        if (!base->opaque) pdfPremultiplyRgba(pixels.bytes);
        return downsamplePdfDecodedPixels(pixels, targetWidth, targetHeight);
    }
    // The image is resampled to the reduced mask's size, then both are downsampled to the target.
    auto masked = pdfApplyImageAlpha(base->bytes, base->width, base->height, *mask);
    if (!masked) return std::optional<PdfDecodedPixels>();
    return downsamplePdfDecodedPixels(*masked, targetWidth, targetHeight);
}

}  // namespace

// ---- Dictionary helpers ----

std::vector<std::string> pdfImageFilters(const PdfImageContext& ctx, const CosDictionary& dict) {
    // A single name or an array of names; items that are not names are skipped, and no /Filter
    // gives an empty list.
    std::vector<std::string> names;
    CosPtr f = entry(ctx, dict, "Filter", "F");
    if (auto n = cosNameValue(f)) {
        names.push_back(*n);
    } else if (auto a = cosCast<CosArray>(f)) {
        for (const auto& item : *a)
            if (auto n = cosNameValue(ctx.access.deref(item))) names.push_back(*n);
    }
    return names;
}

// Abbreviated and calibrated spaces fold into device families. An ICC space goes by its /N: 1
// gives grey, 4 gives CMYK, and anything else gives RGB. A missing space, or an array not starting
// with a name, counts as grey.
std::string pdfImageColorFamily(const PdfImageContext& ctx, const CosDictionary& dict) {
    CosPtr cs = entry(ctx, dict, "ColorSpace", "CS");
    if (auto n = cosNameValue(cs)) {
        if (*n == "G") return "DeviceGray";
        if (*n == "RGB") return "DeviceRGB";
        if (*n == "CMYK") return "DeviceCMYK";
        if (*n == "I") return "Indexed";
        return *n;
    }
    if (auto a = cosCast<CosArray>(cs); a && !a->empty()) {
        auto first = cosNameValue(ctx.access.deref(a->at(0)));
        if (!first) return "DeviceGray";
        if (*first == "Indexed" || *first == "I") return "Indexed";
        if (*first == "CalRGB") return "DeviceRGB";
        if (*first == "CalGray") return "DeviceGray";
        if (*first == "ICCBased" && a->size() > 1) {
            auto profile = ctx.access.dictionaryOf(a->at(1));
            auto n = profile ? cosIntegerValue(ctx.access.deref(profile->get("N"))) : std::nullopt;
            return n && *n == 1 ? "DeviceGray" : n && *n == 4 ? "DeviceCMYK" : "DeviceRGB";
        }
        if (*first == "DeviceN" || *first == "Separation") return *first;
        // Lab and other spaces keep their own name; their samples convert through the space.
        return *first;
    }
    return "DeviceGray";
}

std::optional<Ranges> pdfImageDecodeRanges(const PdfImageContext& ctx, const CosDictionary& dict,
                                           int channels) {
    auto array = cosCast<CosArray>(entry(ctx, dict, "Decode", "D"));
    // Too few entries, or any entry that is not a finite number, discards the whole array; extra
    // entries are ignored.
    if (!array || channels <= 0 || array->size() < size_t(channels) * 2) return std::nullopt;
    Ranges ranges;
    bool allDefault = true;
    for (int c = 0; c < channels; ++c) {
        auto lo = cosNumberValue(ctx.access.deref(array->at(size_t(c) * 2)));
        auto hi = cosNumberValue(ctx.access.deref(array->at(size_t(c) * 2 + 1)));
        if (!lo || !hi || !std::isfinite(*lo) || !std::isfinite(*hi)) return std::nullopt;
        ranges.emplace_back(*lo, *hi);
        allDefault = allDefault && *lo == 0 && *hi == 1;
    }
    // Example: [0 1 0 1 0 1] for RGB is the default, so none is returned and callers behave as
    // without /Decode.
    if (allDefault) return std::nullopt;
    return ranges;
}

std::optional<PdfColorKey> pdfImageColorKeyRanges(const PdfImageContext& ctx,
                                                  const CosDictionary& dict, int channels) {
    // A stream /Mask fails the cast, so stencil masks give no key; every bound must be an integer.
    auto array = cosCast<CosArray>(entry(ctx, dict, "Mask"));
    if (!array || channels <= 0 || array->size() < size_t(channels) * 2) return std::nullopt;
    PdfColorKey key;
    for (int c = 0; c < channels; ++c) {
        auto lo = cosIntegerValue(ctx.access.deref(array->at(size_t(c) * 2)));
        auto hi = cosIntegerValue(ctx.access.deref(array->at(size_t(c) * 2 + 1)));
        if (!lo || !hi) return std::nullopt;
        key.emplace_back(*lo, *hi);
    }
    return key;
}

// JPEG images skip the region path, which takes only direct sample images.
bool pdfImageDecodeIgnoresRegion(const PdfImageContext& ctx, const CosDictionary& dict) {
    auto f = pdfImageFilters(ctx, dict);
    return !f.empty() && isDctName(f.back());
}

bool pdfImageDecodeIgnoresTarget(const PdfImageContext& ctx, const CosDictionary& dict) {
    // JPEG data is reduced by the decoder's DCT scaling, JPEG 2000 by dropping resolution
    // levels, other data while it is read; only codecs not decoded here gain nothing.
    auto f = pdfImageFilters(ctx, dict);
    return !f.empty() && f.back() == "JBIG2Decode";
}

// ---- Decoding ----

std::optional<PdfImageBase> decodePdfImageBase(const PdfImageContext& ctx,
                                               const CosStreamPtr& stream, bool luminosity,
                                               int targetWidth, int targetHeight) {
    // Decodes colour only, without masks and unpremultiplied, reduced toward the target when one
    // is given.
    try {
        auto info = readImage(ctx, stream);
        if (!info) return std::nullopt;
        std::optional<PdfDecodedPixels> pixels;
        if (info->jpx()) {
            const bool indexed = info->color && info->color->indexed;
            // Resolution levels are kept for luminosity and palette images.
            const int levels = luminosity || indexed ? 0
                                                     : jpxLevelsFor(info->width, info->height,
                                                                    targetWidth, targetHeight);
            pixels =
                runJpx(ctx, *info, levels, false, false, luminosity, targetWidth, targetHeight);
        } else if (info->dct()) {
            pixels = runJpeg(ctx, *info, nullptr, targetWidth, targetHeight, false, luminosity);
        } else {
            Output out;
            out.regionWidth = int(info->width);
            out.regionHeight = int(info->height);
            out.outWidth =
                targetWidth > 0 ? std::min<int64_t>(targetWidth, info->width) : info->width;
            out.outHeight =
                targetHeight > 0 ? std::min<int64_t>(targetHeight, info->height) : info->height;
            out.premultiply = false;
            pixels = runPacked(ctx, *info, out, luminosity);
        }
        if (!pixels) return std::nullopt;
        PdfImageBase base;
        base.bytes = std::move(pixels->bytes);
        base.width = pixels->width;
        base.height = pixels->height;
        // Stencil and colour-key images carry alpha; other images are opaque.
        base.opaque = !info->imageMask && !info->key;
        return base;
    } catch (const std::exception& e) {
        pdfRethrowIfFatal();
        ctx.failed(std::string("image not decoded: ") + e.what());
        return std::nullopt;
    }
}

// Full size, with masks, premultiplied.
std::optional<PdfDecodedPixels> decodePdfImagePixels(const PdfImageContext& ctx,
                                                     const CosStreamPtr& stream, bool luminosity) {
    try {
        auto info = readImage(ctx, stream);
        if (!info) return std::nullopt;
        return fullDecode(ctx, *info, luminosity);
    } catch (const std::exception& e) {
        pdfRethrowIfFatal();
        ctx.failed(std::string("image not decoded: ") + e.what());
        return std::nullopt;
    }
}

std::optional<PdfDecodedPixels> decodePdfImagePixelsRegionScaled(const PdfImageContext& ctx,
                                                                 const CosStreamPtr& stream, int x,
                                                                 int y, int width, int height,
                                                                 int targetWidth, int targetHeight,
                                                                 bool wholeImageOnlyIfDownscaled) {
    // A crop and reduction drawn straight from packed rows; none when the image or its mask needs
    // another path.
    try {
        auto info = readImage(ctx, stream);
        if (!info || !isDirectSampleImage(*info)) return std::nullopt;
        const int W = int(info->width), H = int(info->height);
        Output out;
        // Example: W = 100 with x = -5 and width 500 gives regionX 0 and regionWidth 100. Every
        // dimension is at least 1.
        out.regionX = std::clamp(x, 0, W - 1);
        out.regionY = std::clamp(y, 0, H - 1);
        out.regionWidth = std::clamp(width, 1, W - out.regionX);
        out.regionHeight = std::clamp(height, 1, H - out.regionY);
        out.outWidth = std::clamp(targetWidth, 1, out.regionWidth);
        out.outHeight = std::clamp(targetHeight, 1, out.regionHeight);
        const bool whole = out.regionWidth == W && out.regionHeight == H;
        // Whole image at full size gains nothing here, so the caller's full decode handles it.
        if (wholeImageOnlyIfDownscaled && whole && out.outWidth == W && out.outHeight == H)
            return std::nullopt;
        std::optional<PdfImageSoftMask> mask;
        if (!info->imageMask) mask = imageMaskOf(ctx, *info);
        // A mask finer than the image needs the image resampled first: not a fast case.
        if (mask && int64_t(mask->width) * mask->height > int64_t(W) * H) return std::nullopt;
        out.mask = mask ? &*mask : nullptr;
        return runPacked(ctx, *info, out, false);
    } catch (const std::exception& e) {
        pdfRethrowIfFatal();
        ctx.failed(std::string("image not decoded: ") + e.what());
        return std::nullopt;
    }
}

std::optional<PdfDecodedPixels> decodePdfImagePixelsScaled(const PdfImageContext& ctx,
                                                           const CosStreamPtr& stream,
                                                           int targetWidth, int targetHeight) {
    // INT32_MAX sizes clamp to the whole image.
    return decodePdfImagePixelsRegionScaled(ctx, stream, 0, 0, INT32_MAX, INT32_MAX, targetWidth,
                                            targetHeight, true);
}

std::optional<PdfDecodedPixels> decodePdfImage(const PdfImageContext& ctx,
                                               const CosStreamPtr& stream, int targetWidth,
                                               int targetHeight, bool luminosity,
                                               std::optional<PdfImageRegion> region) {
    // Tries the cheapest path that fits and falls back to a full decode that is cropped or
    // downsampled.
    try {
        // Luminosity always decodes at full size before downsampling.
        if (luminosity) {
            auto full = decodePdfImagePixels(ctx, stream, true);
            if (!full) return std::nullopt;
            return downsamplePdfDecodedPixels(*full, targetWidth, targetHeight);
        }
        // The region path falls back to cropping the full decode for codec images and for finer
        // masks.
        if (region) {
            if (auto fast = decodePdfImagePixelsRegionScaled(ctx, stream, region->x, region->y,
                                                             region->width, region->height,
                                                             targetWidth, targetHeight))
                return fast;
            auto full = decodePdfImagePixels(ctx, stream);
            if (!full) return std::nullopt;
            return cropDownsamplePdfDecodedPixels(*full, region->x, region->y, region->width,
                                                  region->height, targetWidth, targetHeight);
        }
        if (targetWidth > 0 && targetHeight > 0) {
            auto info = readImage(ctx, stream);
            if (!info) return std::nullopt;
            // An unmasked JPEG is scaled by the decoder and needs nothing else.
            if (info->dct() && !info->softMask && !info->stencilMask)
                return runJpeg(ctx, *info, nullptr, targetWidth, targetHeight, true, false);
            if (info->jpx()) {
                // Resolution levels the target does not need are never reconstructed.
                const bool indexed = info->color && info->color->indexed;
                const int levels =
                    indexed ? 0
                            : jpxLevelsFor(info->width, info->height, targetWidth, targetHeight);
                auto pixels = runJpx(ctx, *info, levels, true, true, false);
                if (!pixels) return std::nullopt;
                return downsamplePdfDecodedPixels(*pixels, targetWidth, targetHeight);
            }
            // An outer value means the finer-mask path applied, even when its result is none.
            if (auto masked = decodeUnderFinerMask(ctx, stream, *info, targetWidth, targetHeight))
                return std::move(*masked);
            if (auto fast = decodePdfImagePixelsScaled(ctx, stream, targetWidth, targetHeight))
                return fast;
            // The remaining JPEG and packed images go through a full decode, then downsampling.
            auto full = fullDecode(ctx, *info, false);
            if (!full) return std::nullopt;
            return downsamplePdfDecodedPixels(*full, targetWidth, targetHeight);
        }
        // No target: full size.
        return decodePdfImagePixels(ctx, stream);
    } catch (const std::exception& e) {
        pdfRethrowIfFatal();
        ctx.failed(std::string("image not decoded: ") + e.what());
        return std::nullopt;
    }
}

std::optional<PdfImageSoftMask> pdfImageSoftMask(const PdfImageContext& ctx,
                                                 const CosDictionary& imageDict, int targetWidth,
                                                 int targetHeight) {
    // Only the soft mask and the colour model are filled in; the colour model is what lets Matte
    // be converted.
    ImageInfo image;
    image.softMask = cosCast<CosStream>(entry(ctx, imageDict, "SMask"));
    if (!image.softMask) return std::nullopt;
    CosPtr cs = entry(ctx, imageDict, "ColorSpace", "CS");
    if (cs) image.color = pdfImageColorModel(ctx, cs);
    return readSoftMask(ctx, image, targetWidth, targetHeight);
}

std::optional<PdfImageSoftMask> pdfImageStencilMask(const PdfImageContext& ctx,
                                                    const CosDictionary& imageDict, int targetWidth,
                                                    int targetHeight) {
    ImageInfo image;
    image.stencilMask = cosCast<CosStream>(entry(ctx, imageDict, "Mask"));
    if (!image.stencilMask) return std::nullopt;
    return readStencilMask(ctx, image, targetWidth, targetHeight);
}

// For a JPEG soft mask, returns the still-encoded JPEG bytes, with the filters ahead of DCT
// undone, for the caller to decode.
std::optional<Bytes> pdfImageDctSoftMaskBytes(const PdfImageContext& ctx,
                                              const CosDictionary& imageDict) {
    auto smask = cosCast<CosStream>(entry(ctx, imageDict, "SMask"));
    if (!smask || !smask->dictionary()) return std::nullopt;
    auto filters = pdfImageFilters(ctx, *smask->dictionary());
    if (filters.empty() || !isDctName(filters.back())) return std::nullopt;
    try {
        return ctx.decode(smask, filters.back());
    } catch (const std::exception& e) {
        pdfRethrowIfFatal();
        ctx.failed(std::string("image not decoded: ") + e.what());
        return std::nullopt;
    }
}

// ---- Cache ----

PdfImageStreamKey pdfImageStreamKey(const PdfImageContext& ctx, const CosStreamPtr& stream) {
    PdfImageStreamKey key;
    key.documentId = ctx.documentId;
    // The dictionary's text is part of every key, so changed parameters change the key.
    std::string material = stream->dictionary() ? stream->dictionary()->toString() : std::string();
    std::optional<std::string> definition;
    // Only streams with an object reference can have a place in the file.
    if (stream->reference() && ctx.definitionOf) definition = ctx.definitionOf(*stream);
    if (auto ref = stream->reference()) {
        key.objectNumber = ref->number;
        key.generation = ref->generation;
    }
    if (definition) {
        // The revision that defined the object (its place in the append-only file) and its
        // dictionary: an update that does not touch the image keeps the key, one that replaces
        // it moves the definition. Hashing whole payloads on every lookup costs too much.
        material += "/" + *definition + "/" + std::to_string(stream->data().size());
    } else {
        // Streams without a definition hash their whole payload.
        material.append(stream->data().view());
    }
    // Streams of the same document with the same content get equal keys.
    key.fingerprint = crypto::sha256(material);
    return key;
}

PdfPixelsPtr decodePdfImageCached(const PdfImageContext& ctx, const CosStreamPtr& stream,
                                  std::optional<int> targetWidth, std::optional<int> targetHeight,
                                  bool luminosity, PdfImageDecodeCache* cache) {
    // A null stream decodes to nothing.
    if (!stream) return nullptr;
    // Without a cache argument, the calling thread's cache is used.
    PdfImageDecodeCache& c = cache ? *cache : pdfThreadImageCache();
    // Target size and luminosity are part of the key, so each request size is cached apart.
    PdfImageCacheKey key{pdfImageStreamKey(ctx, stream), targetWidth, targetHeight, luminosity};
    const bool targeted = targetWidth && targetHeight;
    // full marks results that are the whole decoded image: no target was given, or the target is
    // ignored for JBIG2.
    const bool full = !targeted || (stream->dictionary() &&
                                    pdfImageDecodeIgnoresTarget(ctx, *stream->dictionary()));
    return c.decode(
        key,
        [&]() -> std::optional<PdfDecodedPixels> {
            if (targeted)
                return decodePdfImage(ctx, stream, *targetWidth, *targetHeight, luminosity);
            return decodePdfImagePixels(ctx, stream, luminosity);
        },
        full);
}

// ---- Samples ----

std::optional<PdfImageSamples> pdfImageRawSamples(const PdfImageContext& ctx,
                                                  const CosStreamPtr& stream) {
    // Samples before colour conversion: decoded JPEG bytes, JPEG 2000 channels or indexes, or
    // unpacked packed samples. Masks are not applied.
    try {
        auto info = readImage(ctx, stream);
        if (!info) return std::nullopt;
        PdfImageSamples out;
        if (info->dct()) {
            auto jpeg = decodeDct(ctx, *info, 0, 0);
            if (!jpeg) return std::nullopt;
            out.width = jpeg->width;
            out.height = jpeg->height;
            out.components = jpeg->components;
            out.bitsPerComponent = 8;
            out.samples = std::move(jpeg->samples);
            return out;
        }
        if (info->jpx()) {
            // The file's colour channels (or palette indexes), without masks.
            auto jpx = decodeJpx(ctx, *info, 0, false);
            if (!jpx) return std::nullopt;
            out.width = jpx->width;
            out.height = jpx->height;
            out.components = jpx->channels;
            out.bitsPerComponent = 8;
            out.samples = std::move(jpx->samples);
            return out;
        }
        // Packed sample data only from here on.
        if (!isDirectSampleImage(*info)) return std::nullopt;
        PdfSampleLayout layout{info->width, info->height, info->imageMask ? 1 : info->channels,
                               info->bpc};
        auto rowBytes = layout.rowBytes();
        if (!rowBytes) {
            ctx.failed(refusedLayout(layout));
            return std::nullopt;
        }
        auto source = packedRows(ctx, *info, *rowBytes);
        auto bytes = pdfImageByteSize(layout.width, layout.height, layout.components);
        // A source that cannot supply the image's data is refused without a report.
        if (!source || !bytes || !source->canSupply(uint64_t(*rowBytes) * uint64_t(info->height)))
            return std::nullopt;
        // Mask and palette samples stay raw integers; other samples are scaled to 0..255.
        const bool raw = info->imageMask || (info->color && info->color->indexed);
        out.width = int(info->width);
        out.height = int(info->height);
        out.components = layout.components;
        out.bitsPerComponent = info->bpc;
        out.samples.resize(*bytes);
        const size_t stride = size_t(info->width) * layout.components;
        for (int64_t y = 0; y < info->height; ++y) {
            const uint8_t* packed = source->row();
            pdfUnpackSampleRow(packed, layout,
                               raw ? PdfSampleScaling::raw : PdfSampleScaling::scaled,
                               out.samples.data() + stride * y);
        }
        // Short data follows the same fill rules as in runPacked.
        if (source->ranShort()) {
            if (!source->fillable(uint64_t(*rowBytes) * uint64_t(info->height))) {
                ctx.report(info->stream, source->shortReason("image") + "; too little to fill in");
                return std::nullopt;
            }
            ctx.report(info->stream, source->shortReason("image"));
        }
        return out;
    } catch (const std::exception& e) {
        pdfRethrowIfFatal();
        ctx.failed(std::string("image not decoded: ") + e.what());
        return std::nullopt;
    }
}

}  // namespace chalkor
