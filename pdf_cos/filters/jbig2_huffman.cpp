// JBIG2 Huffman tables: the fifteen standard tables and custom table segments.

#include "pdf_cos/filters/jbig2_huffman.h"

#include <array>
#include <memory>

#include "pdf_cos/limits.h"

namespace chalkor::jbig2 {

namespace {

// Prefix lengths run from 1 to this bound, and the per-length arrays below have one slot more so
// that a length can index them directly.
constexpr int kMaxPrefixLength = 32;

using K = HuffmanLine::Kind;

// Same fields as HuffmanLine, so each standard line copies across unchanged; kind decides how
// rangeLow is used when a value is decoded.
struct StandardLine {
    int prefixLength;
    int rangeLength;
    int64_t rangeLow;
    K kind;
};

// Lines of the standard tables in their defining order: ranges, then the lower and upper
// range lines, then the out-of-band line.
const std::vector<StandardLine>& standardLines(int n) {
    // Built once, on the first call; a table with no out-of-band line simply has no outOfBand
    // entry.
    static const std::array<std::vector<StandardLine>, 15> tables = {{
        // B.1
        {{1, 4, 0, K::normal},
         {2, 8, 16, K::normal},
         {3, 16, 272, K::normal},
         {3, 32, 65808, K::upper}},
        // B.2
        {{1, 0, 0, K::normal},
         {2, 0, 1, K::normal},
         {3, 0, 2, K::normal},
         {4, 3, 3, K::normal},
         {5, 6, 11, K::normal},
         {6, 32, 75, K::upper},
         {6, 0, 0, K::outOfBand}},
        // B.3
        {{8, 8, -256, K::normal},
         {1, 0, 0, K::normal},
         {2, 0, 1, K::normal},
         {3, 0, 2, K::normal},
         {4, 3, 3, K::normal},
         {5, 6, 11, K::normal},
         {8, 32, -257, K::lower},
         {7, 32, 75, K::upper},
         {6, 0, 0, K::outOfBand}},
        // B.4
        {{1, 0, 1, K::normal},
         {2, 0, 2, K::normal},
         {3, 0, 3, K::normal},
         {4, 3, 4, K::normal},
         {5, 6, 12, K::normal},
         {5, 32, 76, K::upper}},
        // B.5
        {{7, 8, -255, K::normal},
         {1, 0, 1, K::normal},
         {2, 0, 2, K::normal},
         {3, 0, 3, K::normal},
         {4, 3, 4, K::normal},
         {5, 6, 12, K::normal},
         {7, 32, -256, K::lower},
         {6, 32, 76, K::upper}},
        // B.6
        {{5, 10, -2048, K::normal},
         {4, 9, -1024, K::normal},
         {4, 8, -512, K::normal},
         {4, 7, -256, K::normal},
         {5, 6, -128, K::normal},
         {5, 5, -64, K::normal},
         {4, 5, -32, K::normal},
         {2, 7, 0, K::normal},
         {3, 7, 128, K::normal},
         {3, 8, 256, K::normal},
         {4, 9, 512, K::normal},
         {4, 10, 1024, K::normal},
         {6, 32, -2049, K::lower},
         {6, 32, 2048, K::upper}},
        // B.7
        {{4, 9, -1024, K::normal},
         {3, 8, -512, K::normal},
         {4, 7, -256, K::normal},
         {5, 6, -128, K::normal},
         {5, 5, -64, K::normal},
         {4, 5, -32, K::normal},
         {4, 5, 0, K::normal},
         {5, 5, 32, K::normal},
         {5, 6, 64, K::normal},
         {4, 7, 128, K::normal},
         {3, 8, 256, K::normal},
         {3, 9, 512, K::normal},
         {3, 10, 1024, K::normal},
         {5, 32, -1025, K::lower},
         {5, 32, 2048, K::upper}},
        // B.8
        {{8, 3, -15, K::normal}, {9, 1, -7, K::normal},   {8, 1, -5, K::normal},
         {9, 0, -3, K::normal},  {7, 0, -2, K::normal},   {4, 0, -1, K::normal},
         {2, 1, 0, K::normal},   {5, 0, 2, K::normal},    {6, 0, 3, K::normal},
         {3, 4, 4, K::normal},   {6, 1, 20, K::normal},   {4, 4, 22, K::normal},
         {4, 5, 38, K::normal},  {5, 6, 70, K::normal},   {5, 7, 134, K::normal},
         {6, 7, 262, K::normal}, {7, 8, 390, K::normal},  {6, 10, 646, K::normal},
         {9, 32, -16, K::lower}, {9, 32, 1670, K::upper}, {2, 0, 0, K::outOfBand}},
        // B.9
        {{8, 4, -31, K::normal},   {9, 2, -15, K::normal}, {8, 2, -11, K::normal},
         {9, 1, -7, K::normal},    {7, 1, -5, K::normal},  {4, 1, -3, K::normal},
         {3, 1, -1, K::normal},    {3, 1, 1, K::normal},   {5, 1, 3, K::normal},
         {6, 1, 5, K::normal},     {3, 5, 7, K::normal},   {6, 2, 39, K::normal},
         {4, 5, 43, K::normal},    {4, 6, 75, K::normal},  {5, 7, 139, K::normal},
         {5, 8, 267, K::normal},   {6, 8, 523, K::normal}, {7, 9, 779, K::normal},
         {6, 11, 1291, K::normal}, {9, 32, -32, K::lower}, {9, 32, 3339, K::upper},
         {2, 0, 0, K::outOfBand}},
        // B.10
        {{7, 4, -21, K::normal}, {8, 0, -5, K::normal},    {7, 0, -4, K::normal},
         {5, 0, -3, K::normal},  {2, 2, -2, K::normal},    {5, 0, 2, K::normal},
         {6, 0, 3, K::normal},   {7, 0, 4, K::normal},     {8, 0, 5, K::normal},
         {2, 6, 6, K::normal},   {5, 5, 70, K::normal},    {6, 5, 102, K::normal},
         {6, 6, 134, K::normal}, {6, 7, 198, K::normal},   {6, 8, 326, K::normal},
         {6, 9, 582, K::normal}, {6, 10, 1094, K::normal}, {7, 11, 2118, K::normal},
         {8, 32, -22, K::lower}, {8, 32, 4166, K::upper},  {2, 0, 0, K::outOfBand}},
        // B.11
        {{1, 0, 1, K::normal},
         {2, 1, 2, K::normal},
         {4, 0, 4, K::normal},
         {4, 1, 5, K::normal},
         {5, 1, 7, K::normal},
         {5, 2, 9, K::normal},
         {6, 2, 13, K::normal},
         {7, 2, 17, K::normal},
         {7, 3, 21, K::normal},
         {7, 4, 29, K::normal},
         {7, 5, 45, K::normal},
         {7, 6, 77, K::normal},
         {7, 32, 141, K::upper}},
        // B.12
        {{1, 0, 1, K::normal},
         {2, 0, 2, K::normal},
         {3, 1, 3, K::normal},
         {5, 0, 5, K::normal},
         {5, 1, 6, K::normal},
         {6, 1, 8, K::normal},
         {7, 0, 10, K::normal},
         {7, 1, 11, K::normal},
         {7, 2, 13, K::normal},
         {7, 3, 17, K::normal},
         {7, 4, 25, K::normal},
         {8, 5, 41, K::normal},
         {8, 32, 73, K::upper}},
        // B.13
        {{1, 0, 1, K::normal},
         {3, 0, 2, K::normal},
         {4, 0, 3, K::normal},
         {5, 0, 4, K::normal},
         {4, 1, 5, K::normal},
         {3, 3, 7, K::normal},
         {6, 1, 15, K::normal},
         {6, 2, 17, K::normal},
         {6, 3, 21, K::normal},
         {6, 4, 29, K::normal},
         {6, 5, 45, K::normal},
         {7, 6, 77, K::normal},
         {7, 32, 141, K::upper}},
        // B.14
        {{3, 0, -2, K::normal},
         {3, 0, -1, K::normal},
         {1, 0, 0, K::normal},
         {3, 0, 1, K::normal},
         {3, 0, 2, K::normal}},
        // B.15
        {{7, 4, -24, K::normal},
         {6, 2, -8, K::normal},
         {5, 1, -4, K::normal},
         {4, 0, -2, K::normal},
         {3, 0, -1, K::normal},
         {1, 0, 0, K::normal},
         {3, 0, 1, K::normal},
         {4, 0, 2, K::normal},
         {5, 1, 3, K::normal},
         {6, 2, 5, K::normal},
         {7, 4, 9, K::normal},
         {7, 32, -25, K::lower},
         {7, 32, 25, K::upper}},
    }};
    // The caller passes n from 1 to 15, and table B.n sits at index n - 1.
    return tables[size_t(n - 1)];
}

}  // namespace

HuffmanTable::HuffmanTable(std::vector<HuffmanLine> lines) : lines_(std::move(lines)) {
    // Lines per prefix length; slot 0 counts the lines with prefix length 0, which take no code
    // and do not feed the code assignment.
    std::vector<uint32_t> count(kMaxPrefixLength + 1, 0);
    for (const auto& l : lines_) {
        if (l.prefixLength < 0 || l.prefixLength > kMaxPrefixLength)
            fail("Huffman prefix length out of range");
        if (l.rangeLength < 0 || l.rangeLength > 32) fail("Huffman range length out of range");
        // A zero-length out-of-band line has no code, so the table is only treated as having
        // out-of-band when the line can actually be read.
        if (l.kind == K::outOfBand && l.prefixLength > 0) hasOutOfBand_ = true;
        ++count[size_t(l.prefixLength)];
    }
    firstCode_.assign(kMaxPrefixLength + 1, 0);
    byLength_.assign(kMaxPrefixLength + 1, {});
    uint64_t first = 0;
    for (int len = 1; len <= kMaxPrefixLength; ++len) {
        // Canonical code assignment: the first code of a length is the first code of the length
        // below plus how many codes that length used, shifted left one bit. For B.1 (lengths 1, 2,
        // 3, 3) this gives 0, then (0 + 1) << 1 = 2 ("10"), then (2 + 1) << 1 = 6 ("110" and
        // "111"), and 6 + 2 fits in 2^3.
        first = (first + (len > 1 ? count[size_t(len - 1)] : 0)) << 1;
        if (len == 1) first = 0;
        // Codes that do not fit the prefix length mean the lengths overflow the code space.
        if (count[size_t(len)] && first + count[size_t(len)] > (uint64_t(1) << len))
            fail("Huffman prefix lengths do not form a code");
        firstCode_[size_t(len)] = uint32_t(first);
    }
    // Within one length, codes go to lines in table order, so the k-th code of that length maps to
    // entry k of its list.
    for (size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].prefixLength > 0)
            byLength_[size_t(lines_[i].prefixLength)].push_back(uint32_t(i));
}

// Reads the prefix one bit at a time, most significant first, and after each bit checks whether
// the value falls among the codes of that length. An out-of-band code gives nullopt; any other
// code is followed by its range bits.
std::optional<int64_t> HuffmanTable::decode(Jbig2BitReader& reader) const {
    uint32_t code = 0;
    for (int len = 1; len <= kMaxPrefixLength; ++len) {
        code = (code << 1) | uint32_t(reader.bit());
        const auto& lines = byLength_[size_t(len)];
        // A value above this length's last code is the start of a longer code, so reading goes on.
        if (lines.empty() || code < firstCode_[size_t(len)]) continue;
        const uint32_t k = code - firstCode_[size_t(len)];
        if (k >= lines.size()) continue;
        const HuffmanLine& line = lines_[lines[k]];
        switch (line.kind) {
            case K::outOfBand:
                return std::nullopt;
            case K::lower:
                // Lower range line: the 32 bits are taken from rangeLow. For B.3, rangeLow is
                // -257, so an offset of 0 gives -257 and larger offsets go further down.
                return line.rangeLow - int64_t(reader.bits(32));
            case K::upper:
                // Upper range line: the 32 bits are added. For B.1, "111" followed by 0 gives
                // 65808.
                return line.rangeLow + int64_t(reader.bits(32));
            case K::normal:
                // For B.1, "0" plus 4 bits gives 0..15, and "10" plus 8 bits gives 16..271.
                return line.rangeLow + int64_t(reader.bits(line.rangeLength));
        }
    }
    // After 32 bits without a match the data cannot be decoded, and the problem is reported
    // through fail.
    fail("no Huffman code matches");
}

// All fifteen tables are built once, together, and each goes through the constructor's checks. The
// reference stays valid for the rest of the program. n runs from 1 to 15.
const HuffmanTable& standardHuffmanTable(int n) {
    // Pointers let the array start empty and then be filled in table order.
    static const std::array<std::unique_ptr<HuffmanTable>, 15> built = [] {
        std::array<std::unique_ptr<HuffmanTable>, 15> out;
        for (int i = 1; i <= 15; ++i) {
            std::vector<HuffmanLine> lines;
            for (const auto& s : standardLines(i))
                lines.push_back({s.prefixLength, s.rangeLength, s.rangeLow, s.kind});
            out[size_t(i - 1)] = std::make_unique<HuffmanTable>(std::move(lines));
        }
        return out;
    }();
    return *built[size_t(n - 1)];
}

// Segment layout: a flags byte, the low and high bounds as big-endian signed 32-bit values, then
// the bit-packed prefix and range lengths of each line.
HuffmanTable parseHuffmanTableSegment(std::span<const uint8_t> data) {
    if (data.size() < 9) fail("code table segment too short");
    const uint8_t flags = data[0];
    const bool oob = flags & 1;
    // Bits 1-3 and 4-6 each hold a width minus one, so both widths are 1..8. For example, flags
    // 0x25 gives out-of-band on, prefixBits 3 and rangeBits 3.
    const int prefixBits = ((flags >> 1) & 7) + 1;
    const int rangeBits = ((flags >> 4) & 7) + 1;
    auto s32 = [&](size_t at) {
        return int32_t(uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 |
                       uint32_t(data[at + 2]) << 8 | data[at + 3]);
    };
    const int64_t low = s32(1), high = s32(5);
    // The lines must cover at least one value between low and high.
    if (low >= high) fail("code table with an empty range");
    Jbig2BitReader reader(data.subspan(9));
    std::vector<HuffmanLine> lines;
    // Each line covers 2^rangeLength values, starting where the previous one ended, until the
    // range reaches high; the last line may overshoot. With low 0, high 10 and range lengths 3
    // then 2, the lines start at 0 and at 8, and the loop stops at 12.
    for (int64_t current = low; current < high;) {
        // A range length of 0 advances current by only one, so a wide low..high span could
        // otherwise produce an enormous number of lines.
        if (int64_t(lines.size()) >= limits::kMaxJbig2TableLines)
            fail("code table has too many lines");
        HuffmanLine line;
        line.prefixLength = int(reader.bits(prefixBits));
        line.rangeLength = int(reader.bits(rangeBits));
        // This keeps the shift below within int64.
        if (line.rangeLength > 32) fail("code table range length above 32");
        line.rangeLow = current;
        lines.push_back(line);
        current += int64_t(1) << line.rangeLength;
    }
    // The lower and upper range lines follow the ranged lines in the data, each with only a prefix
    // length: lower takes values below low (low - 1 minus the offset), and upper takes values from
    // high upward.
    lines.push_back({int(reader.bits(prefixBits)), 32, low - 1, K::lower});
    lines.push_back({int(reader.bits(prefixBits)), 32, high, K::upper});
    // The out-of-band prefix length is present only when flag bit 0 is set.
    if (oob) lines.push_back({int(reader.bits(prefixBits)), 0, 0, K::outOfBand});
    // The constructor rejects prefix lengths that overflow the code space. Lines read with prefix
    // length 0 get no code.
    return HuffmanTable(std::move(lines));
}

}  // namespace chalkor::jbig2
