#pragma once
// Predefined CJK encodings for fonts without an embedded program or ToUnicode map: how a
// string splits into codes and each code's Unicode text, through ICU's code-page converters.
// Names are matched exactly against the predefined CMap names (GB-EUC-H is GBK, not EUC-JP).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace chalkor {

class CjkCmap {
public:
    enum class Kind { shiftJis, eucJp, gbk, big5, uhc, ucs2, utf16 };

    // The CMap for a predefined name, or nullptr for names that are not CJK encodings.
    static std::shared_ptr<const CjkCmap> forName(std::string_view name);

    Kind kind() const { return kind_; }
    bool vertical() const { return vertical_; }
    // Codes of a string: one byte, two bytes (high byte first), or the EUC-JP forms.
    std::vector<uint32_t> split(std::string_view bytes) const;
    // UTF-8 text of a code; empty when the code has no character.
    std::string unicodeOf(uint32_t code) const;

private:
    CjkCmap(Kind kind, bool vertical) : kind_(kind), vertical_(vertical) {}
    Kind kind_;
    bool vertical_;
    mutable std::unordered_map<uint32_t, std::string> cache_;  // codes of this thread's fonts
};

// Decodes bytes in an ICU code page ("GBK", "Shift_JIS", ...) to UTF-8; empty on failure or
// when the bytes are no single character.
std::string decodeCodePageCharacter(const char* codePage, std::string_view bytes);

}  // namespace chalkor
