#pragma once
// Shared immutable byte buffers. A Bytes value is a view [data, data+size) into storage
// that it keeps alive; copying a Bytes copies the view, never the payload.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace chalkor {

class Bytes {
public:
    Bytes() = default;

    // Takes ownership of the vector without copying it.
    static Bytes adopt(std::vector<uint8_t>&& data) {
        auto owner = std::make_shared<const std::vector<uint8_t>>(std::move(data));
        Bytes b;
        b.data_ = owner->data();
        b.size_ = owner->size();
        b.owner_ = std::move(owner);
        return b;
    }
    // Wraps storage that owner keeps alive (a malloc'd block, a mapping) without copying it.
    static Bytes wrap(std::shared_ptr<const void> owner, const uint8_t* data, size_t size) {
        Bytes b;
        b.owner_ = std::move(owner);
        b.data_ = data;
        b.size_ = size;
        return b;
    }
    static Bytes copyOf(std::span<const uint8_t> data) {
        return adopt(std::vector<uint8_t>(data.begin(), data.end()));
    }
    static Bytes copyOf(std::string_view text) {
        return adopt(std::vector<uint8_t>(text.begin(), text.end()));
    }

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const uint8_t* begin() const { return data_; }
    const uint8_t* end() const { return data_ + size_; }
    uint8_t operator[](size_t i) const { return data_[i]; }
    uint8_t at(size_t i) const {
        if (i >= size_) throw std::out_of_range("Bytes index out of range");
        return data_[i];
    }
    std::span<const uint8_t> span() const { return {data_, size_}; }
    std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }
    std::string toString() const { return std::string(view()); }
    std::vector<uint8_t> toVector() const { return {begin(), end()}; }

    // A view of part of this buffer that shares (and keeps alive) the same storage.
    Bytes slice(size_t offset, size_t length) const {
        if (offset > size_ || length > size_ - offset)
            throw std::out_of_range("Bytes slice out of range");
        Bytes b;
        b.owner_ = owner_;
        b.data_ = data_ + offset;
        b.size_ = length;
        return b;
    }
    Bytes slice(size_t offset) const { return slice(offset, size_ - std::min(offset, size_)); }

    // True when both views cover the same bytes of the same storage.
    bool sameView(const Bytes& other) const {
        return owner_ == other.owner_ && data_ == other.data_ && size_ == other.size_;
    }
    friend bool operator==(const Bytes& a, const Bytes& b) {
        return a.size_ == b.size_ && (a.size_ == 0 || std::equal(a.begin(), a.end(), b.begin()));
    }

private:
    std::shared_ptr<const void> owner_;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace chalkor
