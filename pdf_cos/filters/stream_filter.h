#pragma once
// One stage of a stream's filter chain, and the table that maps filter names to stages.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string_view>

#include "pdf_cos/bytes.h"
#include "pdf_cos/filters/byte_sink.h"
#include "pdf_cos/object.h"

namespace chalkor {

// A stateless filter. open() starts the decoding of one stream: the returned sink takes the
// encoded bytes in pieces and writes the decoded bytes to out as it goes. parameters is the
// filter's /DecodeParms dictionary or nullptr and must outlive the returned sink.
class StreamFilter {
public:
    virtual ~StreamFilter() = default;
    virtual std::unique_ptr<ByteSink> open(const CosDictionary* parameters,
                                           ByteSink& out) const = 0;
    // Output bytes per input byte that real data of this filter plausibly reaches; a stage
    // past it stops unless the stream's purpose allows more (see decodeStream).
    virtual uint64_t expansionLimit() const = 0;
    // Flate and LZW data goes through the predictor named by its parameters.
    virtual bool usesPredictor() const { return false; }
};

class FlateFilter final : public StreamFilter {
public:
    std::unique_ptr<ByteSink> open(const CosDictionary* parameters, ByteSink& out) const override;
    uint64_t expansionLimit() const override;
    bool usesPredictor() const override { return true; }
};

class LzwFilter final : public StreamFilter {
public:
    std::unique_ptr<ByteSink> open(const CosDictionary* parameters, ByteSink& out) const override;
    uint64_t expansionLimit() const override;
    bool usesPredictor() const override { return true; }
};

class AsciiHexFilter final : public StreamFilter {
public:
    std::unique_ptr<ByteSink> open(const CosDictionary* parameters, ByteSink& out) const override;
    uint64_t expansionLimit() const override;
};

class Ascii85Filter final : public StreamFilter {
public:
    std::unique_ptr<ByteSink> open(const CosDictionary* parameters, ByteSink& out) const override;
    uint64_t expansionLimit() const override;
};

class RunLengthFilter final : public StreamFilter {
public:
    std::unique_ptr<ByteSink> open(const CosDictionary* parameters, ByteSink& out) const override;
    uint64_t expansionLimit() const override;
};

class CcittFaxFilter final : public StreamFilter {
public:
    std::unique_ptr<ByteSink> open(const CosDictionary* parameters, ByteSink& out) const override;
    uint64_t expansionLimit() const override;
};

// The document decrypts a stream before its filters run (a named crypt filter included), so
// in the chain a crypt filter has nothing left to do; the chain skips it.
class CryptFilter final : public StreamFilter {
public:
    std::unique_ptr<ByteSink> open(const CosDictionary*, ByteSink& out) const override;
    uint64_t expansionLimit() const override { return 1; }
};

// The filter for a full or abbreviated name; nullptr when the name is not decoded here
// (DCTDecode, JPXDecode, JBIG2Decode and unknown names).
const StreamFilter* findStreamFilter(std::string_view name);

// The predictor stage for Flate or LZW parameters (writing to out), or nullptr when
// /Predictor is 1 or less. Invalid row parameters are a CosParseException. keepPartialRow: a
// trailing partial PNG row is decoded and completed from the row above, not dropped.
std::unique_ptr<ByteSink> openPredictor(const CosDictionary* parameters, ByteSink& out,
                                        bool keepPartialRow = false);

// An integer parameter given directly in the dictionary; anything else counts as absent.
int64_t filterParameter(const CosDictionary* parameters, std::string_view key, int64_t fallback);

// A malloc'd block grown with realloc: large blocks are remapped rather than copied, and new
// bytes are not zeroed before a decoder writes them.
class GrowableBlock {
public:
    GrowableBlock() = default;
    GrowableBlock(const GrowableBlock&) = delete;
    GrowableBlock& operator=(const GrowableBlock&) = delete;
    ~GrowableBlock() { std::free(data_); }
    uint8_t* data() const { return data_; }
    size_t capacity() const { return capacity_; }
    void resize(size_t capacity) {
        void* grown = std::realloc(data_, capacity == 0 ? 1 : capacity);
        if (!grown) throw std::bad_alloc();
        data_ = static_cast<uint8_t*>(grown);
        capacity_ = capacity;
    }
    // Hands the first size bytes over to a Bytes value.
    Bytes take(size_t size) {
        resize(size);
        uint8_t* block = data_;
        data_ = nullptr;
        capacity_ = 0;
        std::shared_ptr<const void> owner(block,
                                          [](const void* p) { std::free(const_cast<void*>(p)); });
        return Bytes::wrap(std::move(owner), block, size);
    }

private:
    uint8_t* data_ = nullptr;
    size_t capacity_ = 0;
};

// The end of a chain: keeps everything written, growing geometrically from a size hint.
class CollectingSink final : public ByteSink {
public:
    explicit CollectingSink(size_t sizeHint = 0) {
        if (sizeHint > 0) block_.resize(sizeHint);
    }
    void write(const uint8_t* data, size_t size) override {
        if (size > block_.capacity() - used_)
            block_.resize(std::max({block_.capacity() * 2, used_ + size, size_t(4096)}));
        std::memcpy(block_.data() + used_, data, size);
        used_ += size;
    }
    void finish() override {}
    size_t size() const { return used_; }
    Bytes take() { return block_.take(used_); }

private:
    GrowableBlock block_;
    size_t used_ = 0;
};

}  // namespace chalkor
