#pragma once
// One stage of a stream's filter chain, and the table that maps filter names to stages.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "pdf_cos/bytes.h"
#include "pdf_cos/object.h"

namespace chalkor {

// A stateless decoder. parameters is the filter's /DecodeParms dictionary or nullptr. Output
// that would pass maxOutputBytes is refused with a CosParseException, so that a small
// compressed payload cannot expand without bound.
class StreamFilter {
  public:
    virtual ~StreamFilter() = default;
    virtual Bytes decode(const Bytes& data, const CosDictionary* parameters,
                         size_t maxOutputBytes) const = 0;
};

class FlateFilter final : public StreamFilter {
  public:
    Bytes decode(const Bytes& data, const CosDictionary* parameters,
                 size_t maxOutputBytes) const override;
};

class LzwFilter final : public StreamFilter {
  public:
    Bytes decode(const Bytes& data, const CosDictionary* parameters,
                 size_t maxOutputBytes) const override;
};

class AsciiHexFilter final : public StreamFilter {
  public:
    Bytes decode(const Bytes& data, const CosDictionary* parameters,
                 size_t maxOutputBytes) const override;
};

class Ascii85Filter final : public StreamFilter {
  public:
    Bytes decode(const Bytes& data, const CosDictionary* parameters,
                 size_t maxOutputBytes) const override;
};

class RunLengthFilter final : public StreamFilter {
  public:
    Bytes decode(const Bytes& data, const CosDictionary* parameters,
                 size_t maxOutputBytes) const override;
};

class CcittFaxFilter final : public StreamFilter {
  public:
    Bytes decode(const Bytes& data, const CosDictionary* parameters,
                 size_t maxOutputBytes) const override;
};

// The document decrypts a stream before its filters run (a named crypt filter included), so
// in the chain a crypt filter has nothing left to do.
class CryptFilter final : public StreamFilter {
  public:
    Bytes decode(const Bytes& data, const CosDictionary*, size_t) const override { return data; }
};

// The filter for a full or abbreviated name; nullptr when the name is not decoded here
// (DCTDecode, JPXDecode, JBIG2Decode and unknown names).
const StreamFilter* findStreamFilter(std::string_view name);

// An integer parameter given directly in the dictionary; anything else counts as absent.
int64_t filterParameter(const CosDictionary* parameters, std::string_view key, int64_t fallback);

[[noreturn]] void throwDecodedSizeExceeded(std::string_view filter, size_t maxOutputBytes);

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

// Output buffer of the byte-oriented filters: grows geometrically, refuses to pass the cap.
class FilterOutput {
  public:
    FilterOutput(std::string_view filter, size_t maxBytes, size_t sizeHint)
        : filter_(filter), maxBytes_(maxBytes) {
        bytes_.reserve(std::min(sizeHint, maxBytes));
    }
    void push(uint8_t byte) {
        if (bytes_.size() >= maxBytes_) throwDecodedSizeExceeded(filter_, maxBytes_);
        bytes_.push_back(byte);
    }
    void append(const uint8_t* data, size_t count) {
        ensure(count);
        bytes_.insert(bytes_.end(), data, data + count);
    }
    void appendRepeated(uint8_t byte, size_t count) {
        ensure(count);
        bytes_.insert(bytes_.end(), count, byte);
    }
    size_t size() const { return bytes_.size(); }
    Bytes take() { return Bytes::adopt(std::move(bytes_)); }

  private:
    void ensure(size_t count) {
        if (count > maxBytes_ - bytes_.size()) throwDecodedSizeExceeded(filter_, maxBytes_);
    }
    std::string_view filter_;
    size_t maxBytes_;
    std::vector<uint8_t> bytes_;
};

}  // namespace chalkor
