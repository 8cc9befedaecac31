#pragma once
// CMap programs embedded in PDF files: the code space ranges that split a string into codes of
// one to four bytes, the cidrange/cidchar mappings to CIDs, and the bfrange/bfchar mappings
// of ToUnicode streams.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chalkor {

class PdfCMap {
public:
    struct Code {
        uint32_t value = 0;
        int length = 1;  // bytes
    };

    // Parses CMap text. Malformed data never throws: entries read before a malformed part are
    // kept and problem() says what was wrong.
    static PdfCMap parse(std::string_view text);
    // The predefined Identity-H / Identity-V map: two-byte codes, CID = code.
    static PdfCMap identity(bool vertical);

    bool vertical() const { return wmode_ == 1; }
    const std::string& name() const { return name_; }
    // A usecmap operand that named a predefined CMap other than Identity (not applied).
    const std::string& usedCMapName() const { return useName_; }
    bool hasCodespace() const { return !codespaces_.empty(); }
    // What was malformed or dropped while parsing (empty when nothing).
    const std::string& problem() const { return problem_; }

    // Splits bytes into codes by the code space ranges (without ranges: two-byte codes). A
    // byte sequence matching no range takes the length of the shortest range whose first
    // bytes it matches, else of the shortest range, as readers of such files do.
    std::vector<Code> split(std::string_view bytes) const;
    // The byte length of a code value: the shortest code space length that holds it (2
    // without code space ranges).
    int lengthOf(uint32_t value) const;
    // CID of a code through cidrange/cidchar; notdef ranges and misses give 0.
    uint32_t cidOf(Code code) const;
    bool hasCidMappings() const { return !cids_.empty(); }

    // ToUnicode text of a code (UTF-8), keyed by the code value; nullopt when unmapped.
    std::optional<std::string> unicodeOf(uint32_t code) const;
    size_t unicodeEntryCount() const { return chars_.size() + ranges_.size(); }

private:
    struct Range {
        uint32_t lo = 0, hi = 0;
        int length = 1;
    };
    struct CidRange {
        uint32_t hi = 0;
        uint32_t cid = 0;
    };
    struct BfRange {
        uint32_t hi = 0;
        std::u16string base;  // destination of lo; the last unit increments along the range
    };
    bool inCodespace(uint32_t value, int length) const;

    std::string name_;
    std::string useName_;
    std::string problem_;
    int wmode_ = 0;
    std::vector<Range> codespaces_;
    std::map<std::pair<int, uint32_t>, CidRange> cids_;  // (length, lo) -> range
    std::map<std::pair<int, uint32_t>, CidRange> notdefs_;
    std::map<uint32_t, std::u16string> chars_;  // bfchar and array bfranges
    std::map<uint32_t, BfRange> ranges_;        // lo -> range
};

// UTF-16 (big-endian units already combined) to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(const std::u16string& units);

}  // namespace chalkor
