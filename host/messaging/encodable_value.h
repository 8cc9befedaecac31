#pragma once
// The values that travel over method channels between the host and the application.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace chalkor {

class EncodableValue;

using EncodableList = std::vector<EncodableValue>;
// Keys may be any value; entries keep the order in which they were written.
using EncodableMap = std::vector<std::pair<EncodableValue, EncodableValue>>;
using EncodableBytes = std::vector<uint8_t>;

using EncodableVariant = std::variant<std::monostate, bool, int32_t, int64_t, double, std::string,
                                      EncodableBytes, EncodableList, EncodableMap>;

class EncodableValue : public EncodableVariant {
public:
    using EncodableVariant::EncodableVariant;
    EncodableValue() = default;
    // Without this, a string literal would pick the bool alternative.
    EncodableValue(const char* text) : EncodableVariant(std::string(text)) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(*this); }

    template <typename T>
    const T* getIf() const {
        return std::get_if<T>(static_cast<const EncodableVariant*>(this));
    }

    // The value of `key` in a map, or null when this is no map or the key is absent.
    const EncodableValue* find(const EncodableValue& key) const;
};

bool operator==(const EncodableValue& a, const EncodableValue& b);
inline bool operator!=(const EncodableValue& a, const EncodableValue& b) {
    return !(a == b);
}

}  // namespace chalkor
