#pragma once
// Where a filter stage writes its output: the next stage of the chain or the final buffer.
// Stages pass bytes on as they produce them, so a chain holds one output, not one per stage.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace chalkor {

class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(const uint8_t* data, size_t size) = 0;
    // No more input follows; a stage flushes what it holds and finishes the sink after it.
    virtual void finish() = 0;
};

// Gathers small writes (single bytes, short runs) into chunks before they reach the sink, so
// the checks and virtual calls downstream run once per chunk rather than once per byte.
class ChunkedWriter {
public:
    explicit ChunkedWriter(ByteSink& sink) : sink_(sink), buffer_(new uint8_t[kChunk]) {}
    void put(uint8_t byte) {
        if (used_ == kChunk) flush();
        buffer_[used_++] = byte;
    }
    void put(const uint8_t* data, size_t size) {
        while (size > 0) {
            if (used_ == kChunk) flush();
            const size_t n = std::min(size, kChunk - used_);
            std::memcpy(buffer_.get() + used_, data, n);
            used_ += n;
            data += n;
            size -= n;
        }
    }
    void fill(uint8_t byte, size_t count) {
        while (count > 0) {
            if (used_ == kChunk) flush();
            const size_t n = std::min(count, kChunk - used_);
            std::memset(buffer_.get() + used_, byte, n);
            used_ += n;
            count -= n;
        }
    }
    void flush() {
        if (used_ == 0) return;
        const size_t n = used_;
        used_ = 0;
        sink_.write(buffer_.get(), n);
    }
    ByteSink& sink() { return sink_; }

private:
    static constexpr size_t kChunk = 64 * 1024;
    ByteSink& sink_;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t used_ = 0;
};

}  // namespace chalkor
