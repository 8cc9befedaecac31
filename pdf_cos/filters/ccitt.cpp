// CCITT fax decoding (ITU-T T.4 and T.6) and the CCITTFaxDecode filter.

#include "pdf_cos/filters/ccitt.h"

#include <array>
#include <cassert>
#include <cstring>
#include <string>

#include "pdf_cos/errors.h"
#include "pdf_cos/filters/stream_filter.h"
#include "pdf_cos/limits.h"

namespace chalkor {

namespace {

// One code as a string of '0' and '1' characters, with the run length it stands for.
struct RunCode {
    const char* bits;
    int16_t run;
};

// T.4 terminating codes (runs 0-63) and make-up codes (multiples of 64).
constexpr RunCode kWhiteCodes[] = {
    {"00110101", 0},     {"000111", 1},       {"0111", 2},         {"1000", 3},
    {"1011", 4},         {"1100", 5},         {"1110", 6},         {"1111", 7},
    {"10011", 8},        {"10100", 9},        {"00111", 10},       {"01000", 11},
    {"001000", 12},      {"000011", 13},      {"110100", 14},      {"110101", 15},
    {"101010", 16},      {"101011", 17},      {"0100111", 18},     {"0001100", 19},
    {"0001000", 20},     {"0010111", 21},     {"0000011", 22},     {"0000100", 23},
    {"0101000", 24},     {"0101011", 25},     {"0010011", 26},     {"0100100", 27},
    {"0011000", 28},     {"00000010", 29},    {"00000011", 30},    {"00011010", 31},
    {"00011011", 32},    {"00010010", 33},    {"00010011", 34},    {"00010100", 35},
    {"00010101", 36},    {"00010110", 37},    {"00010111", 38},    {"00101000", 39},
    {"00101001", 40},    {"00101010", 41},    {"00101011", 42},    {"00101100", 43},
    {"00101101", 44},    {"00000100", 45},    {"00000101", 46},    {"00001010", 47},
    {"00001011", 48},    {"01010010", 49},    {"01010011", 50},    {"01010100", 51},
    {"01010101", 52},    {"00100100", 53},    {"00100101", 54},    {"01011000", 55},
    {"01011001", 56},    {"01011010", 57},    {"01011011", 58},    {"01001010", 59},
    {"01001011", 60},    {"00110010", 61},    {"00110011", 62},    {"00110100", 63},
    {"11011", 64},       {"10010", 128},      {"010111", 192},     {"0110111", 256},
    {"00110110", 320},   {"00110111", 384},   {"01100100", 448},   {"01100101", 512},
    {"01101000", 576},   {"01100111", 640},   {"011001100", 704},  {"011001101", 768},
    {"011010010", 832},  {"011010011", 896},  {"011010100", 960},  {"011010101", 1024},
    {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280},
    {"011011010", 1344}, {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536},
    {"010011010", 1600}, {"011000", 1664},    {"010011011", 1728},
};

constexpr RunCode kBlackCodes[] = {
    {"0000110111", 0},
    {"010", 1},
    {"11", 2},
    {"10", 3},
    {"011", 4},
    {"0011", 5},
    {"0010", 6},
    {"00011", 7},
    {"000101", 8},
    {"000100", 9},
    {"0000100", 10},
    {"0000101", 11},
    {"0000111", 12},
    {"00000100", 13},
    {"00000111", 14},
    {"000011000", 15},
    {"0000010111", 16},
    {"0000011000", 17},
    {"0000001000", 18},
    {"00001100111", 19},
    {"00001101000", 20},
    {"00001101100", 21},
    {"00000110111", 22},
    {"00000101000", 23},
    {"00000010111", 24},
    {"00000011000", 25},
    {"000011001010", 26},
    {"000011001011", 27},
    {"000011001100", 28},
    {"000011001101", 29},
    {"000001101000", 30},
    {"000001101001", 31},
    {"000001101010", 32},
    {"000001101011", 33},
    {"000011010010", 34},
    {"000011010011", 35},
    {"000011010100", 36},
    {"000011010101", 37},
    {"000011010110", 38},
    {"000011010111", 39},
    {"000001101100", 40},
    {"000001101101", 41},
    {"000011011010", 42},
    {"000011011011", 43},
    {"000001010100", 44},
    {"000001010101", 45},
    {"000001010110", 46},
    {"000001010111", 47},
    {"000001100100", 48},
    {"000001100101", 49},
    {"000001010010", 50},
    {"000001010011", 51},
    {"000000100100", 52},
    {"000000110111", 53},
    {"000000111000", 54},
    {"000000100111", 55},
    {"000000101000", 56},
    {"000001011000", 57},
    {"000001011001", 58},
    {"000000101011", 59},
    {"000000101100", 60},
    {"000001011010", 61},
    {"000001100110", 62},
    {"000001100111", 63},
    {"0000001111", 64},
    {"000011001000", 128},
    {"000011001001", 192},
    {"000001011011", 256},
    {"000000110011", 320},
    {"000000110100", 384},
    {"000000110101", 448},
    {"0000001101100", 512},
    {"0000001101101", 576},
    {"0000001001010", 640},
    {"0000001001011", 704},
    {"0000001001100", 768},
    {"0000001001101", 832},
    {"0000001110010", 896},
    {"0000001110011", 960},
    {"0000001110100", 1024},
    {"0000001110101", 1088},
    {"0000001110110", 1152},
    {"0000001110111", 1216},
    {"0000001010010", 1280},
    {"0000001010011", 1344},
    {"0000001010100", 1408},
    {"0000001010101", 1472},
    {"0000001011010", 1536},
    {"0000001011011", 1600},
    {"0000001100100", 1664},
    {"0000001100101", 1728},
};

// Extended make-up codes, shared by both colours.
constexpr RunCode kExtendedCodes[] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},  {"000000010010", 1984},
    {"000000010011", 2048}, {"000000010100", 2112}, {"000000010101", 2176}, {"000000010110", 2240},
    {"000000010111", 2304}, {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

// The longest code in the three tables has 13 bits, so one 13-bit peek always holds a whole code.
constexpr unsigned kRunPeekBits = 13;

// A table slot, indexed by the next 13 bits of input.
struct RunEntry {
    int16_t run = 0;
    uint8_t length = 0;  // 0: no code
};

using RunTable = std::array<RunEntry, 1u << kRunPeekBits>;

// A code of length L fills every slot whose top L bits equal it, so decoding is one lookup. The
// white code "0111" (run 2) has value 7 and length 4, so it fills the 512 slots from 7 << 9 = 3584
// to 4095. The assert fires if two codes claim a slot, which happens only when one is a prefix of
// another.
void addCodes(RunTable& table, const RunCode* codes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const unsigned length = unsigned(std::strlen(codes[i].bits));
        unsigned value = 0;
        for (unsigned b = 0; b < length; ++b) value = value << 1 | unsigned(codes[i].bits[b] - '0');
        const unsigned first = value << (kRunPeekBits - length);
        const unsigned span = 1u << (kRunPeekBits - length);
        for (unsigned j = first; j < first + span; ++j) {
            assert(table[j].length == 0 && "CCITT run codes must be prefix-free");
            table[j] = {codes[i].run, uint8_t(length)};
        }
    }
}

RunTable buildRunTable(const RunCode* codes, size_t count) {
    RunTable table{};
    addCodes(table, codes, count);
    // Both colours accept the extended make-up codes, so each table gets them.
    addCodes(table, kExtendedCodes, std::size(kExtendedCodes));
    return table;
}

const RunTable& runTable(bool white) {
    // Each table is built once, on first use; function-local statics are initialised once even
    // across threads.
    static const RunTable whiteTable = buildRunTable(kWhiteCodes, std::size(kWhiteCodes));
    static const RunTable blackTable = buildRunTable(kBlackCodes, std::size(kBlackCodes));
    return white ? whiteTable : blackTable;
}

// invalid marks bit patterns that begin no mode code, the start of an end of line among them.
enum class Mode : uint8_t { invalid, pass, horizontal, vertical };

struct ModeEntry {
    Mode mode = Mode::invalid;
    int8_t offset = 0;  // a1 - b1 for vertical modes
    uint8_t length = 0;
};

// The longest mode code, for a vertical offset of 3, has seven bits.
constexpr unsigned kModePeekBits = 7;

// Two-dimensional mode codes, looked up by their first seven bits.
const std::array<ModeEntry, 1u << kModePeekBits>& modeTable() {
    static const auto table = [] {
        std::array<ModeEntry, 1u << kModePeekBits> t{};
        auto add = [&](unsigned value, unsigned length, Mode mode, int offset) {
            const unsigned first = value << (kModePeekBits - length);
            for (unsigned j = first; j < first + (1u << (kModePeekBits - length)); ++j)
                t[j] = {mode, int8_t(offset), uint8_t(length)};
        };
        // "1" has length 1, so it fills slots 64 to 127: every pattern starting with a 1 bit.
        add(0b1, 1, Mode::vertical, 0);
        add(0b011, 3, Mode::vertical, 1);
        add(0b000011, 6, Mode::vertical, 2);
        add(0b0000011, 7, Mode::vertical, 3);
        add(0b010, 3, Mode::vertical, -1);
        add(0b000010, 6, Mode::vertical, -2);
        add(0b0000010, 7, Mode::vertical, -3);
        add(0b001, 3, Mode::horizontal, 0);
        add(0b0001, 4, Mode::pass, 0);
        return t;
    }();
    return table;
}

constexpr uint32_t kEndOfLine = 1;  // 000000000001
constexpr unsigned kEndOfLineBits = 12;

// One run of a colour: make-up codes added to the terminating code. None when no code matches.
std::optional<int64_t> readRun(CcittBitReader& reader, bool white, int64_t columns) {
    const RunTable& table = runTable(white);
    int64_t total = 0;
    for (;;) {
        const RunEntry entry = table[reader.peekPadded(kRunPeekBits)];
        // A pattern with no code, or a code longer than the bits left, makes readRun return
        // nothing.
        if (entry.length == 0 || entry.length > reader.remaining()) return std::nullopt;
        reader.skip(entry.length);
        // Clamping at columns + 1 keeps a long chain of make-up codes from growing total without
        // bound; callers clip anything past the row end to columns.
        total = std::min(total + entry.run, columns + 1);
        // Only terminating codes have runs below 64; make-up codes loop for the next code, so
        // white 64 followed by white 2 gives 66.
        if (entry.run < 64) return total;
    }
}

}  // namespace

// Counts zero bits from the current position without moving it, a byte at a time.
size_t CcittBitReader::countZeros() const {
    size_t position = position_;
    const size_t end = bitSize();
    while (position < end) {
        const unsigned offset = unsigned(position & 7);
        // Shifting left by the bit offset drops bits already passed; the uint8_t cast discards
        // what moves out.
        const uint8_t byte = uint8_t(data_[position >> 3] << offset);
        // The byte is non-zero, so __builtin_clz is defined; with a 32-bit unsigned it counts 24
        // extra zeros. From bit 3 of 0b00000001, the shifted byte is 0b00001000, clz gives 28, and
        // the result is 4.
        if (byte != 0) return position + size_t(__builtin_clz(unsigned(byte)) - 24) - position_;
        position += 8 - offset;
    }
    // No one bit before the end: every remaining bit is zero.
    return end - position_;
}

// A negative Rows becomes 0, which decodeTo reads as a height unknown until the data ends.
CcittDecoder::CcittDecoder(bool blackIs1, int64_t columns, Bytes data, int64_t k, int64_t rows,
                           bool byteAlign)
    : blackIs1_(blackIs1),
      columns_(columns),
      k_(k),
      rows_(rows < 0 ? 0 : rows),
      byteAlign_(byteAlign),
      reader_(std::move(data)) {
    if (columns_ < 1 || columns_ > limits::kMaxCcittColumns)
        throw CosParseException("CCITTFaxDecode: Columns " + std::to_string(columns_) +
                                " out of range");
    // Dividing instead of multiplying avoids overflow, and the Columns check before it rules out
    // division by zero.
    if (rows_ > limits::kMaxCcittPixels / columns_)
        throw CosParseException("CCITTFaxDecode: " + std::to_string(columns_) + " x " +
                                std::to_string(rows_) + " pixels is too large");
}

// coding_ lists the columns where the row's colour changes, starting white, so even entries start
// black spans and odd ones end them. After a change at 5, a zero-length run adds 5 again and
// removes both.
void CcittDecoder::addChange(int64_t position) {
    // A zero-length run cancels the change before it, so the list matches the pixels.
    if (!coding_.empty() && coding_.back() == position)
        coding_.pop_back();
    else
        coding_.push_back(int32_t(position));
}

// Runs alternate white and black from column 0 until they reach the row end, each change inside
// the row being recorded. With 10 columns, white 3 and black 7 leave coding_ as {3}. A run that
// cannot be read makes the row incomplete.
bool CcittDecoder::decodeRow1D() {
    coding_.clear();
    int64_t a0 = 0;
    bool white = true;
    while (a0 < columns_) {
        const auto run = readRun(reader_, white, columns_);
        if (!run) return false;
        a0 = std::min(a0 + *run, columns_);
        if (a0 < columns_) addChange(a0);
        white = !white;
    }
    return true;
}

bool CcittDecoder::decodeRow2D() {
    coding_.clear();
    const std::vector<int32_t>& ref = reference_;  // ends with three sentinels at columns_
    // -1 is the imaginary white pixel before the first column.
    int64_t a0 = -1;
    unsigned colour = 0;  // 0 white, 1 black
    size_t bi = 0;
    while (a0 < columns_) {
        // b1: the first changing element of the reference row right of a0 whose colour is
        // the opposite of a0's; b2: the one after it.
        while (bi > 0 && ref[bi - 1] > a0) --bi;
        while (ref[bi] <= a0) ++bi;
        // Even entries of ref are changes to black and odd ones changes to white, so b1 for a
        // white a0 must sit at an even index. The three sentinels keep ref[bi + 1] inside the
        // vector even when this step moves past the last real change.
        if ((bi & 1) != colour) ++bi;
        const int64_t b1 = ref[bi];
        const int64_t b2 = ref[bi + 1];

        if (reader_.remaining() == 0) return false;
        const ModeEntry mode = modeTable()[reader_.peekPadded(kModePeekBits)];
        if (mode.mode == Mode::invalid) {
            // A pattern with no mode is accepted only as an end of line; anything else makes the
            // row incomplete.
            if (reader_.peek(kEndOfLineBits) != kEndOfLine) return false;
            // An end of line inside the row ends it; the rest stays white.
            reader_.skip(kEndOfLineBits);
            // A black span open at a0 is closed there so the rest of the row paints white.
            if (colour == 1) addChange(std::max<int64_t>(a0, 0));
            return true;
        }
        if (mode.length > reader_.remaining()) return false;
        reader_.skip(mode.length);
        switch (mode.mode) {
            case Mode::pass:
                // Pass mode moves a0 to b2 with no change and no colour switch.
                a0 = b2;
                break;
            case Mode::horizontal: {
                const auto first = readRun(reader_, colour == 0, columns_);
                if (!first) return false;
                const auto second = readRun(reader_, colour != 0, columns_);
                if (!second) return false;
                // a0 is -1 at the row start, so the first run is counted from column 0: runs 4 and
                // 2 give a1 4 and a2 6.
                const int64_t a1 = std::min(std::max<int64_t>(a0, 0) + *first, columns_);
                const int64_t a2 = std::min(a1 + *second, columns_);
                if (a1 < columns_) addChange(a1);
                if (a2 < columns_) addChange(a2);
                // After two runs the colour at a2 is the colour a0 had, so colour stays.
                a0 = a2;
                break;
            }
            case Mode::vertical: {
                const int64_t a1 = b1 + mode.offset;
                // b1 5 with offset -2 gives a1 3; an a1 left of a0 or past the row end makes the
                // row invalid.
                if (a1 < std::max<int64_t>(a0, 0) || a1 > columns_) return false;
                if (a1 < columns_) addChange(a1);
                a0 = a1;
                colour ^= 1;
                break;
            }
            case Mode::invalid:
                return false;
        }
    }
    return true;
}

// Skips end-of-line codes before a one-dimensional row, each being eleven or more zeros followed
// by a one, fill bits included, and records that one was seen. Fewer than eleven zeros leave the
// row to start here.
void CcittDecoder::skipEndOfLines() {
    for (;;) {
        const size_t zeros = reader_.countZeros();
        if (zeros >= reader_.remaining()) {
            reader_.skip(zeros);  // only fill bits left
            return;
        }
        if (zeros < kEndOfLineBits - 1) return;
        reader_.skip(zeros + 1);
        sawEndOfLine_ = true;
    }
}

// Fills the row with white, then paints each black span from coding_[i] up to coding_[i + 1]; an
// odd count leaves the last span running to the row end.
void CcittDecoder::renderRow(uint8_t* row) const {
    const size_t rowBytes = size_t((columns_ + 7) / 8);
    std::memset(row, blackIs1_ ? 0x00 : 0xFF, rowBytes);
    auto paintBlack = [&](size_t from, size_t to) {
        if (from >= to) return;
        size_t firstByte = from >> 3;
        const size_t lastByte = (to - 1) >> 3;
        // For columns 3 to 12, the head mask is 0xFF >> 3 = 0x1F on byte 0 and the tail mask 0xFF
        // << 3, cut to 0xF8, on byte 1; no whole byte lies between.
        const uint8_t headMask = uint8_t(0xFF >> (from & 7));
        const uint8_t tailMask = uint8_t(0xFF << (7 - ((to - 1) & 7)));
        auto paint = [&](size_t index, uint8_t mask) {
            if (blackIs1_)
                row[index] |= mask;
            else
                row[index] &= uint8_t(~mask);
        };
        if (firstByte == lastByte) {
            paint(firstByte, headMask & tailMask);
            return;
        }
        paint(firstByte++, headMask);
        if (lastByte > firstByte)
            std::memset(row + firstByte, blackIs1_ ? 0xFF : 0x00, lastByte - firstByte);
        paint(lastByte, tailMask);
    };
    for (size_t i = 0; i < coding_.size(); i += 2) {
        const size_t to = i + 1 < coding_.size() ? size_t(coding_[i + 1]) : size_t(columns_);
        paintBlack(size_t(coding_[i]), to);
    }
    // Padding bits past the last column were set by the white fill; clearing them keeps padding
    // zero. With 10 columns the last byte keeps only 0xC0.
    if (!blackIs1_ && (columns_ & 7) != 0)
        row[rowBytes - 1] &= uint8_t(0xFF << (8 - (columns_ & 7)));
}

Bytes CcittDecoder::decode() {
    CollectingSink collected;
    decodeTo(collected);
    return collected.take();
}

void CcittDecoder::decodeTo(ByteSink& sink) {
    const size_t rowBytes = size_t((columns_ + 7) / 8);
    const int64_t maxRows = limits::kMaxCcittPixels / columns_;
    ChunkedWriter out(sink);
    std::vector<uint8_t> row(rowBytes);

    // The row above the first is white: its only changing elements are the sentinels.
    const int32_t end = int32_t(columns_);
    reference_.assign(3, end);
    int64_t decoded = 0;
    // A Rows of 0 decodes until the data runs out or a row cannot be decoded.
    while (rows_ == 0 || decoded < rows_) {
        // Every coded row spends at least one bit; one that spends none is past the data and
        // would repeat forever (a few bytes fanning out into millions of rows).
        const size_t rowStart = reader_.position();
        bool complete;
        // K < 0 is pure two-dimensional coding: rows carry no end-of-line codes, and one found
        // where a row would begin ends the block.
        if (k_ < 0) {
            if (byteAlign_) reader_.alignToByte();
            if (reader_.remaining() == 0) break;
            if (reader_.peek(kEndOfLineBits) == kEndOfLine) break;  // end of block
            complete = decodeRow2D();
        } else {
            if (byteAlign_) {
                // An end of line padded to end on a byte boundary may start before the
                // boundary that alignment would move to.
                const size_t zeros = reader_.countZeros();
                if (sawEndOfLine_ && zeros >= kEndOfLineBits - 1 && zeros < reader_.remaining() &&
                    (reader_.position() + zeros + 1) % 8 == 0)
                    reader_.skip(zeros + 1);
                else
                    reader_.alignToByte();
            }
            skipEndOfLines();
            if (reader_.remaining() == 0) break;
            // With K > 0 every row opens with a tag bit: 0 for two-dimensional, 1 for
            // one-dimensional.
            bool twoDimensional = false;
            if (k_ > 0) {
                twoDimensional = reader_.peekPadded(1) == 0;
                reader_.skip(1);
            }
            complete = twoDimensional ? decodeRow2D() : decodeRow1D();
        }
        // An incomplete row is dropped and ends decoding rather than failing; missing declared
        // rows are filled white below.
        if (!complete || reader_.position() == rowStart) break;
        // The limits are checked before each row is written, so an unknown height is bounded too.
        if (decoded >= maxRows)
            throw CosParseException("CCITTFaxDecode: image exceeds " +
                                    std::to_string(limits::kMaxCcittPixels) + " pixels");
        if (decoded >= limits::kMaxCcittRows)
            throw CosParseException("CCITTFaxDecode: image exceeds " +
                                    std::to_string(limits::kMaxCcittRows) + " decoded rows");
        renderRow(row.data());
        out.put(row.data(), rowBytes);
        // The swap makes this row the next reference; the old reference becomes coding_, which the
        // next decode clears. Sentinels are re-added at the end.
        reference_.swap(coding_);
        reference_.insert(reference_.end(), 3, end);
        ++decoded;
    }
    // Missing rows of a declared height are white, written (and checked) like decoded ones.
    if (rows_ > decoded) out.fill(blackIs1_ ? 0x00 : 0xFF, size_t(rows_ - decoded) * rowBytes);
    // decodeTo flushes but does not finish the sink; its caller does that.
    out.flush();
}

namespace {

// Fax data is decoded in one piece once all of it has arrived; the rows are passed on as
// they are decoded.
class CcittStage final : public ByteSink {
public:
    CcittStage(ByteSink& out, const CosDictionary* parameters)
        : out_(out), parameters_(parameters) {}
    // Input is only gathered here; all decoding waits for finish.
    void write(const uint8_t* data, size_t size) override {
        input_.insert(input_.end(), data, data + size);
    }
    void finish() override {
        // A missing dictionary, a missing key or a non-boolean value reads as false.
        auto flag = [&](std::string_view key) {
            if (!parameters_) return false;
            auto* value = cosAs<CosBoolean>(parameters_->get(key).get());
            return value && value->value();
        };
        // Defaults: 1728 columns, Rows 0 for unknown height, and K 0 for one-dimensional rows.
        const int64_t columns = filterParameter(parameters_, "Columns", 1728);
        const int64_t rows = filterParameter(parameters_, "Rows", 0);
        CcittDecoder decoder(flag("BlackIs1"), columns, Bytes::adopt(std::move(input_)),
                             filterParameter(parameters_, "K", 0), rows, flag("EncodedByteAlign"));
        decoder.decodeTo(out_);
        // Downstream is finished only after decodeTo has flushed every row.
        out_.finish();
    }

private:
    ByteSink& out_;
    const CosDictionary* parameters_;
    std::vector<uint8_t> input_;
};

}  // namespace

std::unique_ptr<ByteSink> CcittFaxFilter::open(const CosDictionary* parameters,
                                               ByteSink& out) const {
    return std::make_unique<CcittStage>(out, parameters);
}

uint64_t CcittFaxFilter::expansionLimit() const {
    return limits::kMaxCcittExpansion;
}

}  // namespace chalkor
