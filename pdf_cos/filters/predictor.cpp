// PNG and TIFF predictors of Flate and LZW data, applied row by row.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pdf_cos/errors.h"
#include "pdf_cos/filters/filters.h"
#include "pdf_cos/filters/stream_filter.h"
#include "pdf_cos/limits.h"

namespace chalkor {

namespace {

struct RowGeometry {
    int64_t colors;
    int64_t bitsPerComponent;
    int64_t columns;
    size_t rowBytes;
    size_t pixelBytes;  // bytes per pixel, at least 1: the distance to "left" for PNG
};

RowGeometry rowGeometry(const CosDictionary* parameters) {
    RowGeometry g{};
    g.colors = filterParameter(parameters, "Colors", 1);
    g.bitsPerComponent = filterParameter(parameters, "BitsPerComponent", 8);
    g.columns = filterParameter(parameters, "Columns", 1);
    int64_t bpc = g.bitsPerComponent;
    if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16)
        throw CosParseException("predictor BitsPerComponent " + std::to_string(bpc) +
                                " is not 1, 2, 4, 8 or 16");
    if (g.colors < 1 || g.colors > limits::kMaxPredictorColors)
        throw CosParseException("predictor Colors " + std::to_string(g.colors) + " out of range");
    if (g.columns < 1 || g.columns > limits::kMaxPredictorColumns)
        throw CosParseException("predictor Columns " + std::to_string(g.columns) + " out of range");
    // Bounded by the caps above: at most 32 * 16 * 2^24 bits.
    int64_t bitsPerPixel = g.colors * bpc;
    g.rowBytes = static_cast<size_t>((bitsPerPixel * g.columns + 7) / 8);
    g.pixelBytes = static_cast<size_t>((bitsPerPixel + 7) / 8);
    return g;
}

uint8_t paeth(uint8_t left, uint8_t above, uint8_t upperLeft) {
    int p = int(left) + int(above) - int(upperLeft);
    int pa = std::abs(p - int(left));
    int pb = std::abs(p - int(above));
    int pc = std::abs(p - int(upperLeft));
    if (pa <= pb && pa <= pc) return left;
    if (pb <= pc) return above;
    return upperLeft;
}

// PNG rows: a filter-type byte, then the row. A trailing partial row is dropped, or for image
// data completed from the row above (see PredictorDecoder::finish). An unknown type byte counts
// as type 0 (None).
void decodePngRow(const uint8_t* in, uint8_t* row, const uint8_t* up, size_t n, size_t bpp) {
    const uint8_t type = in[0];
    ++in;
    switch (type) {
        case 0:
            std::memcpy(row, in, n);
            break;
        case 1:
            for (size_t i = 0; i < n && i < bpp; ++i) row[i] = in[i];
            for (size_t i = bpp; i < n; ++i) row[i] = uint8_t(in[i] + row[i - bpp]);
            break;
        case 2:
            for (size_t i = 0; i < n; ++i) row[i] = uint8_t(in[i] + up[i]);
            break;
        case 3:
            for (size_t i = 0; i < n && i < bpp; ++i) row[i] = uint8_t(in[i] + (up[i] >> 1));
            for (size_t i = bpp; i < n; ++i)
                row[i] = uint8_t(in[i] + ((unsigned(row[i - bpp]) + up[i]) >> 1));
            break;
        case 4:
            for (size_t i = 0; i < n && i < bpp; ++i) row[i] = uint8_t(in[i] + up[i]);
            for (size_t i = bpp; i < n; ++i)
                row[i] = uint8_t(in[i] + paeth(row[i - bpp], up[i], up[i - bpp]));
            break;
        default:
            // Writers that mislabel Columns put sample bytes where type bytes belong; other
            // readers take such a row as it stands, and so does this one, rather than losing
            // the whole stream.
            std::memcpy(row, in, n);
            break;
    }
}

// TIFF horizontal differencing in place: each sample from the second pixel on adds the sample
// one pixel to its left, modulo 2^bits.
void decodeTiffRow(uint8_t* row, const RowGeometry& g) {
    const size_t colors = static_cast<size_t>(g.colors);
    const size_t samples = colors * static_cast<size_t>(g.columns);
    switch (g.bitsPerComponent) {
        case 8:
            for (size_t i = colors; i < samples; ++i) row[i] = uint8_t(row[i] + row[i - colors]);
            break;
        case 16:
            for (size_t i = colors; i < samples; ++i) {
                uint8_t* s = row + 2 * i;
                const uint8_t* left = row + 2 * (i - colors);
                unsigned v = ((unsigned(s[0]) << 8 | s[1]) + (unsigned(left[0]) << 8 | left[1]));
                s[0] = uint8_t(v >> 8);
                s[1] = uint8_t(v);
            }
            break;
        default: {
            const unsigned bits = unsigned(g.bitsPerComponent);
            const unsigned mask = (1u << bits) - 1;
            auto get = [&](size_t i) {
                size_t bit = i * bits;
                return unsigned(row[bit >> 3] >> (8 - bits - (bit & 7))) & mask;
            };
            auto set = [&](size_t i, unsigned v) {
                size_t bit = i * bits;
                unsigned shift = 8 - bits - unsigned(bit & 7);
                uint8_t& b = row[bit >> 3];
                b = uint8_t((b & ~(mask << shift)) | ((v & mask) << shift));
            };
            for (size_t i = colors; i < samples; ++i) set(i, get(i) + get(i - colors));
            break;
        }
    }
}

// Gathers input into rows and passes each decoded row on. The row buffers grow with the data
// received, so a huge /Columns over little data allocates little.
class PredictorDecoder final : public ByteSink {
public:
    PredictorDecoder(ByteSink& out, const RowGeometry& geometry, bool png, bool keepPartialRow)
        : out_(out),
          g_(geometry),
          png_(png),
          keepPartialRow_(keepPartialRow),
          stride_(g_.rowBytes + (png ? 1 : 0)) {}
    void write(const uint8_t* data, size_t size) override {
        while (size > 0) {
            const size_t n = std::min(size, stride_ - pending_.size());
            pending_.insert(pending_.end(), data, data + n);
            data += n;
            size -= n;
            if (pending_.size() == stride_) {
                emitRow();
                pending_.clear();
            }
        }
    }
    void finish() override {
        // TIFF leaves a trailing partial row as it is; PNG drops it, unless asked to keep it.
        // A kept row needs its type byte and one byte of data; its missing bytes are the row
        // above's, the way pdftoppm draws image data cut short inside a row. A partial first
        // row has no row above and gives only its own bytes: buffers stay sized by the data
        // received, whatever /Columns claims.
        if (!png_ && !pending_.empty()) out_.write(pending_.data(), pending_.size());
        if (png_ && keepPartialRow_ && pending_.size() >= 2) {
            const size_t have = pending_.size() - 1;
            if (row_.empty()) {
                row_.assign(have, 0);
                up_.assign(have, 0);
                decodePngRow(pending_.data(), row_.data(), up_.data(), have, g_.pixelBytes);
                out_.write(row_.data(), have);
            } else {
                pending_.resize(stride_, 0);
                decodePngRow(pending_.data(), row_.data(), up_.data(), g_.rowBytes, g_.pixelBytes);
                std::memcpy(row_.data() + have, up_.data() + have, g_.rowBytes - have);
                out_.write(row_.data(), g_.rowBytes);
            }
        }
        out_.finish();
    }

private:
    void emitRow() {
        if (!png_) {
            decodeTiffRow(pending_.data(), g_);
            out_.write(pending_.data(), pending_.size());
            return;
        }
        const size_t n = g_.rowBytes;
        if (row_.empty()) {
            row_.assign(n, 0);
            up_.assign(n, 0);  // the row above the first reads as zeros
        }
        decodePngRow(pending_.data(), row_.data(), up_.data(), n, g_.pixelBytes);
        out_.write(row_.data(), n);
        row_.swap(up_);
    }
    ByteSink& out_;
    RowGeometry g_;
    bool png_;
    bool keepPartialRow_;
    size_t stride_;
    std::vector<uint8_t> pending_;
    std::vector<uint8_t> row_;
    std::vector<uint8_t> up_;
};

}  // namespace

std::unique_ptr<ByteSink> openPredictor(const CosDictionary* parameters, ByteSink& out,
                                        bool keepPartialRow) {
    const int64_t predictor = filterParameter(parameters, "Predictor", 1);
    if (predictor <= 1) return nullptr;
    const RowGeometry geometry = rowGeometry(parameters);
    return std::make_unique<PredictorDecoder>(out, geometry, predictor != 2, keepPartialRow);
}

Bytes applyPredictor(const Bytes& data, const CosDictionary* parameters, bool keepPartialRow) {
    CollectingSink collected(data.size());
    auto predictor = openPredictor(parameters, collected, keepPartialRow);
    if (!predictor) return data;
    predictor->write(data.data(), data.size());
    predictor->finish();
    return collected.take();
}

}  // namespace chalkor
