// Stream filters and the filter chain: the documented edge cases, round trips through encoders
// written here, qpdf as an independent decoder, and the caps on hostile data.

#include "pdf_cos/filters/filters.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "pdf_cos/errors.h"
#include "pdf_cos/limits.h"
#include "pdf_cos/tests/oracle_support.h"

namespace chalkor {
namespace {

using Params = std::vector<std::pair<std::string, CosPtr>>;

// Builds a fresh dictionary by setting each pair in the given order, so a test can write a stream
// dictionary inline as a list of key/value pairs.
CosDictPtr dict(const Params& entries) {
    auto d = CosDictionary::make();
    for (const auto& [key, value] : entries) d->set(key, value);
    return d;
}

// Builds an array of name objects, the form a multi-stage /Filter entry takes.
CosPtr names(std::initializer_list<const char*> list) {
    auto array = CosArray::make();
    for (const char* name : list) array->push(cosName(name));
    return array;
}

// Wraps literal text as the Bytes the decoder takes, so text and binary cases share one entry
// point.
Bytes bytesOf(std::string_view text) {
    return Bytes::copyOf(text);
}
// The byte-vector form, used for encoder output and random data.
Bytes bytesOf(const std::vector<uint8_t>& data) {
    return Bytes::copyOf(std::span(data));
}

// Runs the whole filter chain with no resolver, so any indirect reference in the dictionary stays
// unfollowed; stop names a filter at which decoding halts, returning the bytes produced so far.
Bytes decode(const CosDictPtr& d, const Bytes& data,
             std::optional<std::string_view> stop = std::nullopt) {
    return decodeStream(*d, data, nullptr, stop);
}

// Shortcut for cases whose input and expected output are both text: builds the dictionary,
// decodes, and returns the result as a string.
std::string decodeText(const Params& entries, std::string_view data) {
    return decode(dict(entries), bytesOf(data)).toString();
}

// Deterministic by seed, so a failure reproduces. Values fall in [0, alphabet); a small alphabet
// such as 3 gives bytes 0 to 2 only, which makes runs and repeated pairs common enough for the
// encoders to exercise their repeat paths.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed, int alphabet = 256) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = uint8_t(rng() % unsigned(alphabet));
    return out;
}

// Data with long repeats and a small alphabet, the way content streams and images look.
std::vector<uint8_t> compressibleBytes(size_t n, uint32_t seed) {
    // Seeded generator so the same n and seed always give the same data.
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    while (out.size() < n) {
        uint8_t b = uint8_t('a' + rng() % 6);
        // One run in four may be up to 40 bytes long; the rest are 1 to 3. rng() is drawn twice,
        // once to choose the range and once for the length.
        size_t run = 1 + rng() % (rng() % 4 == 0 ? 40 : 3);
        // The run is clipped to the room left, so the result is exactly n bytes long.
        out.insert(out.end(), std::min(run, n - out.size()), b);
    }
    return out;
}

// compressBound gives the worst-case output size; compress2 overwrites size with the real length,
// and the vector is trimmed to it. A zlib failure is recorded as a test failure without stopping
// the test.
std::vector<uint8_t> zlibCompress(const std::vector<uint8_t>& data, int level = 6) {
    uLongf size = compressBound(uLong(data.size()));
    std::vector<uint8_t> out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), uLong(data.size()), level), Z_OK);
    out.resize(size);
    return out;
}

// --- encoders used to make test data -------------------------------------------------------

class BitWriter {
public:
    // Writes the low width bits of value, most significant first, as LZW and PNG streams pack
    // them. For example, put(256, 9) writes a 1 and eight 0s, and each completed byte is moved to
    // the output at once.
    void put(unsigned value, unsigned width) {
        for (unsigned i = width; i-- > 0;) {
            current_ = uint8_t(current_ << 1 | ((value >> i) & 1));
            if (++count_ == 8) flush();
        }
    }
    // Pads the last partial byte with zero bits on the right. Three pending bits 101 become
    // 10100000, so a decoder reading past the final code sees only zeros.
    std::vector<uint8_t> finish() {
        if (count_ > 0) {
            current_ = uint8_t(current_ << (8 - count_));
            flush();
        }
        return bytes_;
    }

private:
    // Emits the byte being built and starts a new one; called when eight bits are pending and once
    // at the end.
    void flush() {
        bytes_.push_back(current_);
        current_ = 0;
        count_ = 0;
    }
    // Complete output bytes, in order.
    std::vector<uint8_t> bytes_;
    // Pending bits, held in the low count_ positions until eight are gathered.
    uint8_t current_ = 0;
    unsigned count_ = 0;
};

// LZW as PDF writers produce it; the width follows the decoder's rule one code ahead.
std::vector<uint8_t> lzwEncode(const std::vector<uint8_t>& data, int earlyChange,
                               bool clearWhenFull = false) {
    // Codes start at 9 bits wide; define() widens them as the table grows.
    BitWriter out;
    unsigned width = 9;
    std::map<std::string, unsigned> table;
    // 256 is the clear code and 257 the end code, so the first string entry is code 258.
    unsigned next = 258;
    // Widens when the next code plus earlyChange reaches 2^width. With earlyChange 1 the width
    // becomes 10 once next is 511 (511 + 1 >= 512); with 0 it waits until 512. The width never
    // goes past 12.
    auto define = [&]() {
        if (width < 12 && next + unsigned(earlyChange) >= (1u << width)) ++width;
    };
    // The stream opens with a clear code, at 9 bits.
    out.put(256, width);
    std::string w;
    auto codeOf = [&](const std::string& s) {
        // Single bytes are their own codes 0 to 255; longer strings come from the table, where
        // every prefix of a matched string is present.
        return s.size() == 1 ? unsigned(uint8_t(s[0])) : table.at(s);
    };
    for (uint8_t c : data) {
        std::string wc = w + char(c);
        // Keeps extending the current match while the longer string is already known.
        if (w.empty() || table.count(wc)) {
            w = wc;
            continue;
        }
        // Writes the longest known match and then defines it plus the new byte, the same entry the
        // decoder will add on reading this code.
        out.put(codeOf(w), width);
        // 4095 is the largest 12-bit code, so once it is used no more entries are made and codes
        // stay 12 bits.
        if (next <= 4095) {
            table[wc] = next;
            define();
            ++next;
        }
        // This is checked after next has been advanced, so the clear code goes out at the current
        // width, 12 bits, before the decoder would reach its last entries.
        if (clearWhenFull && next == 4094) {
            // Like most writers: start over before the decoder's table is full.
            out.put(256, width);
            table.clear();
            next = 258;
            width = 9;
        }
        // The byte that broke the match starts the next one.
        w = std::string(1, char(c));
    }
    if (!w.empty()) {
        out.put(codeOf(w), width);
        if (next <= 4095) define();  // the decoder defines one more entry on this code
    }
    // The end code goes out at whatever width is in force, as the decoder expects.
    out.put(257, width);
    return out.finish();
}

// Rows of type byte + row, the type cycling through all five PNG filters.
std::vector<uint8_t> pngEncode(const std::vector<uint8_t>& data, size_t rowBytes, size_t bpp,
                               int fixedType = -1) {
    // The row above starts as zeros, because the first row has no predecessor and PNG treats the
    // missing row as zero.
    std::vector<uint8_t> out;
    std::vector<uint8_t> above(rowBytes, 0);
    // Walks the data one row of rowBytes at a time and writes a type byte plus rowBytes filtered
    // bytes for each row.
    for (size_t r = 0; r * rowBytes < data.size(); ++r) {
        const uint8_t* row = data.data() + r * rowBytes;
        // Without fixedType, row r uses type r % 5, so row 7 is filtered with type 2 (Up) and
        // every type appears in any five rows.
        const int type = fixedType >= 0 ? fixedType : int(r % 5);
        out.push_back(uint8_t(type));
        for (size_t i = 0; i < rowBytes; ++i) {
            // The left and upper-left neighbours are bpp bytes back; within the first pixel they
            // count as zero.
            int left = i >= bpp ? row[i - bpp] : 0;
            int up = above[i];
            int upLeft = i >= bpp ? above[i - bpp] : 0;
            int predicted = 0;
            switch (type) {
                case 1:
                    predicted = left;
                    break;
                case 2:
                    predicted = up;
                    break;
                case 3:
                    // Average rounds down: left 5 and up 2 predict 3.
                    predicted = (left + up) / 2;
                    break;
                case 4: {
                    int p = left + up - upLeft;
                    int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - upLeft);
                    // Paeth picks the neighbour nearest to left + up - upLeft, and on a tie
                    // prefers left, then up. For left 2, up 2, upLeft 1: p = 3, pa = pb = 1, so
                    // left wins.
                    predicted = pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
                    break;
                }
            }
            // The difference wraps modulo 256: byte 1 predicted as 3 is stored as 254, and the
            // decoder's addition wraps back to 1.
            out.push_back(uint8_t(row[i] - predicted));
        }
        // Prediction always works from the raw row, never from its filtered bytes.
        above.assign(row, row + rowBytes);
    }
    return out;
}

// TIFF horizontal differencing of packed samples of any depth.
std::vector<uint8_t> tiffEncode(const std::vector<uint8_t>& data, unsigned bits, size_t colors,
                                size_t columns) {
    // Rows are packed to whole bytes: 2 bits times 3 colours times 7 columns is 42 bits, which
    // rounds up to 6 bytes.
    const size_t rowBytes = (bits * colors * columns + 7) / 8;
    std::vector<uint8_t> out = data;
    // The 16-bit case is handled apart, because 1u << 16 would need a wider mask than the packed
    // sub-byte path uses.
    const unsigned mask = bits == 16 ? 0xFFFF : (1u << bits) - 1;
    // Reads sample i of a row, most significant bits first. For 4-bit samples, i = 3 starts at bit
    // 12, so it is byte 1 shifted by 8 - 4 - 4 = 0, the low nibble. 16-bit samples are big-endian
    // pairs.
    auto get = [&](const uint8_t* row, size_t i) -> unsigned {
        if (bits == 16) return unsigned(row[2 * i]) << 8 | row[2 * i + 1];
        size_t bit = i * bits;
        return unsigned(row[bit / 8] >> (8 - bits - bit % 8)) & mask;
    };
    // Masks v first so a negative difference wraps modulo 2^bits, then clears only this sample's
    // bits before setting them, leaving its neighbours in the same byte untouched.
    auto set = [&](uint8_t* row, size_t i, unsigned v) {
        v &= mask;
        if (bits == 16) {
            row[2 * i] = uint8_t(v >> 8);
            row[2 * i + 1] = uint8_t(v);
            return;
        }
        size_t bit = i * bits;
        unsigned shift = 8 - bits - unsigned(bit % 8);
        row[bit / 8] = uint8_t((row[bit / 8] & ~(mask << shift)) | (v << shift));
    };
    // Only whole rows are differenced; any trailing bytes keep the values copied into out at the
    // start.
    for (size_t r = 0; (r + 1) * rowBytes <= data.size(); ++r) {
        const uint8_t* in = data.data() + r * rowBytes;
        uint8_t* row = out.data() + r * rowBytes;
        // The first pixel (the first colors samples) is kept as is, and each later sample becomes
        // itself minus the same component one pixel to the left. The reads come from the untouched
        // input, so samples written earlier do not change later differences.
        for (size_t i = colors; i < colors * columns; ++i)
            set(row, i, get(in, i) - get(in, i - colors));
    }
    return out;
}

// Encodes in the PDF RunLength form: a length byte, then data, with 128 as the end marker.
std::vector<uint8_t> runLengthEncode(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < data.size()) {
        // Counts identical bytes from i, up to 128, the longest run one length byte can describe.
        size_t run = 1;
        while (i + run < data.size() && run < 128 && data[i + run] == data[i]) ++run;
        if (run >= 2) {
            // A run of n is written as 257 - n: a run of 2 gives 255, and a run of 128 gives 129.
            out.push_back(uint8_t(257 - run));
            out.push_back(data[i]);
            i += run;
            continue;
        }
        // A literal grows until two equal bytes are about to start, which are left for the run
        // branch, or until it reaches 128 bytes.
        size_t literal = 1;
        while (i + literal < data.size() && literal < 128 &&
               !(i + literal + 1 < data.size() && data[i + literal] == data[i + literal + 1]))
            ++literal;
        // Literal lengths are stored as count minus one, so 0 to 127 stand for 1 to 128 bytes.
        out.push_back(uint8_t(literal - 1));
        out.insert(out.end(), data.begin() + long(i), data.begin() + long(i + literal));
        i += literal;
    }
    // End-of-data marker; the decoder ignores anything after it.
    out.push_back(128);
    return out;
}

// Packs each group of four bytes as a big-endian 32-bit value written in five base-85 digits. A
// final short group is padded with zeros and written with only n + 1 digits.
std::string ascii85Encode(const std::vector<uint8_t>& data) {
    std::string out;
    for (size_t i = 0; i < data.size(); i += 4) {
        size_t n = std::min<size_t>(4, data.size() - i);
        uint32_t v = 0;
        for (size_t j = 0; j < 4; ++j) v = v << 8 | (j < n ? data[i + j] : 0);
        // The z shorthand is used only for a full group of four zeros, never for a padded final
        // group.
        if (n == 4 && v == 0) {
            out += 'z';
            continue;
        }
        char group[5];
        // Digits are produced least significant first and stored from the right, so the group
        // reads most significant first, each digit offset from '!'.
        for (int j = 4; j >= 0; --j) {
            group[j] = char('!' + v % 85);
            v /= 85;
        }
        out.append(group, n + 1);
        // Adds a newline after the first group and after every fifteenth group after it, so
        // decoding must skip whitespace between groups.
        if (i % 60 == 0) out += "\n";
    }
    // ~> ends the data.
    return out + "~>";
}

std::string asciiHexEncode(const std::vector<uint8_t>& data) {
    // Mixed-case digits check that the decoder accepts both cases of a to f.
    static const char* digits = "0123456789AbCdEf";
    std::string out;
    for (size_t i = 0; i < data.size(); ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
        // A CRLF after every 30 bytes puts line breaks between digit pairs.
        if (i % 30 == 29) out += "\r\n";
    }
    // > marks the end of the hex data.
    return out + ">";
}

// --- the chain ----------------------------------------------------------------------------

TEST(FilterChain, NoFilterOrNonNameFilterReturnsDataUnchanged) {
    Bytes data = bytesOf("raw bytes");
    // Compared with sameView rather than by contents: with no filter, or a /Filter that is an
    // integer, the input itself is expected back.
    EXPECT_TRUE(decode(dict({}), data).sameView(data));
    EXPECT_TRUE(decode(dict({{"Filter", cosInt(3)}}), data).sameView(data));
    // Without a resolver a reference is not followed, so it names no filter.
    EXPECT_TRUE(decode(dict({{"Filter", cosRef(5)}}), data).sameView(data));
}

TEST(FilterChain, FollowsReferencesWithResolver) {
    // Up predictor (12) over two-byte rows, reached through references below.
    auto parms = dict({{"Predictor", cosInt(12)}, {"Columns", cosInt(2)}});
    // Object 8 is a reference to object 7, so the parameters are two hops away; object 6 is an
    // array holding a short filter name.
    std::map<int64_t, CosPtr> objects = {
        {5, cosName("FlateDecode")}, {6, names({"AHx"})}, {7, parms}, {8, cosRef(7)}};
    // Unknown object numbers resolve to null, as a missing object would.
    CosResolveFn resolve = [&](const CosReference& ref) -> CosPtr {
        auto it = objects.find(ref.objectNumber());
        return it == objects.end() ? cosNull() : it->second;
    };
    // Two Up rows: [1,2] over the zero row gives 1,2; [3,4] over [1,2] gives 4,6.
    std::vector<uint8_t> rows = {2, 1, 2, 2, 3, 4};
    Bytes compressed = bytesOf(zlibCompress(rows));
    // Both Filter and DecodeParms are indirect here; the resolver must follow 8 to 7 to reach the
    // dictionary.
    auto d = dict({{"Filter", cosRef(5)}, {"DecodeParms", cosRef(8)}});
    EXPECT_EQ(decodeStream(*d, compressed, &resolve).toVector(),
              (std::vector<uint8_t>{1, 2, 4, 6}));
    // The same chain with the references placed inside arrays.
    auto array = CosArray::make({cosRef(5)});
    auto d2 = dict({{"Filter", array}, {"DecodeParms", CosArray::make({cosRef(7)})}});
    EXPECT_EQ(decodeStream(*d2, compressed, &resolve).toVector(),
              (std::vector<uint8_t>{1, 2, 4, 6}));
    // Object 6 is the array [/AHx], so 4142 decodes to AB.
    auto d3 = dict({{"Filter", cosRef(6)}});
    EXPECT_EQ(decodeStream(*d3, bytesOf("4142"), &resolve).toString(), "AB");
}

TEST(FilterChain, ReferenceCycleIsAParseError) {
    // Each reference resolves to another reference with the next number, so following it never
    // reaches a name; the chain must stop with a parse error rather than follow it forever.
    CosResolveFn resolve = [](const CosReference& ref) -> CosPtr {
        return cosRef(ref.objectNumber() + 1);
    };
    auto d = dict({{"Filter", cosRef(1)}});
    EXPECT_THROW(decodeStream(*d, bytesOf("x"), &resolve), CosParseException);
}

TEST(FilterChain, DecodeParmsByPosition) {
    // [/ASCII85Decode /FlateDecode] with [null << /Predictor 12 /Columns 5 >>]: the
    // predictor belongs to the Flate stage only.
    std::vector<uint8_t> image = randomBytes(5 * 7, 1);
    // Every row uses type 2 (Up), five bytes wide, to match Columns 5 below.
    std::vector<uint8_t> encoded = pngEncode(image, 5, 1, 2);
    std::string a85 = ascii85Encode(zlibCompress(encoded));
    // null for the ASCII85 stage: parameters are matched to filters by position.
    auto parms =
        CosArray::make({cosNull(), dict({{"Predictor", cosInt(12)}, {"Columns", cosInt(5)}})});
    auto d = dict({{"Filter", names({"ASCII85Decode", "FlateDecode"})}, {"DecodeParms", parms}});
    EXPECT_EQ(decode(d, bytesOf(a85)).toVector(), image);

    // A single dictionary applies to the first filter only.
    auto single =
        dict({{"Filter", names({"FlateDecode", "ASCIIHexDecode"})},
              {"DecodeParms", dict({{"Predictor", cosInt(12)}, {"Columns", cosInt(1)}})}});
    std::vector<uint8_t> hexRows = {2, '4', 2, 1};  // Up: '4', then '4' + 1 = '5'
    // Flate undoes the predictor with one column: rows give 4 and 4 + 1 = 5, that is 45 in hex
    // text, which the hex stage turns into E.
    EXPECT_EQ(decode(single, bytesOf(zlibCompress(hexRows))).toString(), "E");

    // /DP stands in for a missing /DecodeParms; a non-dictionary entry counts as none.
    auto dp = dict({{"Filter", cosName("Fl")},
                    {"DP", dict({{"Predictor", cosInt(2)}, {"Columns", cosInt(2)}})}});
    // TIFF predictor, two columns of one 8-bit sample: [1,1] gives 1, 1+1 = 2, and [5,5] gives 5,
    // 10.
    EXPECT_EQ(decode(dp, bytesOf(zlibCompress({1, 1, 5, 5}))).toVector(),
              (std::vector<uint8_t>{1, 2, 5, 10}));
    auto wrongKind =
        dict({{"Filter", names({"Fl"})}, {"DecodeParms", CosArray::make({cosInt(1)})}});
    // The integer entry is not a dictionary, so no predictor runs and the inflated bytes come back
    // as they are.
    EXPECT_EQ(decode(wrongKind, bytesOf(zlibCompress({1, 1}))).toVector(),
              (std::vector<uint8_t>{1, 1}));
}

TEST(FilterChain, NonNameElementsOfTheFilterArrayAreSkipped) {
    auto array = CosArray::make({cosInt(1), cosName("AHx"), cosNull()});
    // The integer and null are passed over; only AHx runs, so 6162 becomes ab.
    EXPECT_EQ(decodeText({{"Filter", array}}, "6162"), "ab");
}

TEST(FilterChain, UnsupportedFiltersAndStopBefore) {
    std::string jpeg = "\xFF\xD8 not really a jpeg";
    Bytes inflated;
    // Each unsupported name raises UnsupportedFilterException carrying that name; with the same
    // name as the stop filter, decoding instead halts after Flate and returns the inflated bytes.
    for (const char* name : {"DCTDecode", "DCT", "JPXDecode", "JBIG2Decode", "Bogus"}) {
        auto d = dict({{"Filter", names({"FlateDecode", name})}});
        Bytes data = bytesOf(zlibCompress({jpeg.begin(), jpeg.end()}));
        try {
            decode(d, data);
            ADD_FAILURE() << name << " should be unsupported";
        } catch (const UnsupportedFilterException& e) {
            EXPECT_EQ(e.message(), name);
        }
        EXPECT_EQ(decode(d, data, std::string_view(name)).toString(), jpeg);
    }
    // The stop name must match exactly: DCT is not DCTDecode.
    auto d = dict({{"Filter", cosName("DCT")}});
    EXPECT_THROW(decode(d, bytesOf(jpeg), std::string_view("DCTDecode")),
                 UnsupportedFilterException);
    // Stopping before the first filter returns the data as is.
    auto first = dict({{"Filter", cosName("AHx")}});
    EXPECT_EQ(decode(first, bytesOf("zz"), std::string_view("AHx")).toString(), "zz");
}

TEST(FilterChain, CryptFilterPassesDataThrough) {
    // A Crypt stage named Identity passes its input on to Flate unchanged.
    Bytes data = bytesOf(zlibCompress({'o', 'k'}));
    auto identity =
        dict({{"Filter", names({"Crypt", "FlateDecode"})},
              {"DecodeParms", CosArray::make({dict({{"Name", cosName("Identity")}}), cosNull()})}});
    EXPECT_EQ(decode(identity, data).toString(), "ok");
    // A bare Crypt with no parameters also hands back the input view itself.
    auto bare = dict({{"Filter", cosName("Crypt")}});
    Bytes abc = bytesOf("abc");
    EXPECT_TRUE(decode(bare, abc).sameView(abc));
}

TEST(FilterChain, DiagnosticsRecordPhasesAndBytes) {
    FilterDiagnostics diagnostics;
    // Diagnostics are collected through a hook that is installed globally, so it is cleared again
    // before the second decode.
    setFilterDiagnostics(&diagnostics);
    auto d = dict({{"Filter", names({"AHx", "FlateDecode"})}});
    std::vector<uint8_t> data(1000, 'x');
    decode(d, bytesOf(asciiHexEncode(zlibCompress(data))));
    setFilterDiagnostics(nullptr);
    decode(d, bytesOf(asciiHexEncode(zlibCompress(data))));
    // Only the first decode ran with the hook set, hence one run per phase.
    EXPECT_EQ(diagnostics.phases["flate"].runs, 1u);
    EXPECT_EQ(diagnostics.phases["asciiFilter"].runs, 1u);
    EXPECT_EQ(diagnostics.counters["bytesDecodedFlate"], 1000u);
    // The AHx stage outputs the zlib data, so the other-filter counter equals the compressed size.
    EXPECT_EQ(diagnostics.counters["bytesDecodedOther"], zlibCompress(data).size());
}

// --- individual filters ---------------------------------------------------------------------

struct TextCase {
    // Filter name as it appears in the dictionary, full or abbreviated.
    const char* filter;
    // Encoded text handed to the decoder.
    std::string input;
    // Bytes the decoder must produce.
    std::string expected;
};

// Parameterised fixture: each TextCase becomes its own test.
class TextFilterCases : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextFilterCases, Decodes) {
    // Runs one case; the message names the filter and its input so a failure points at the right
    // case.
    const TextCase& c = GetParam();
    EXPECT_EQ(decodeText({{"Filter", cosName(c.filter)}}, c.input), c.expected)
        << c.filter << " of \"" << c.input << "\"";
}

// Covered cases: an odd final hex digit is padded with 0 (6 becomes 0x60); whitespace, including a
// NUL, is skipped; text after the end marker is ignored; empty input decodes to nothing. z expands
// to four zeros, a short final A85 group gives fewer bytes, and a lone ~ or a missing terminator
// also ends the data. For RunLength, 0x02 copies three bytes and 0xFE repeats x three times; a
// literal cut short or a repeat with no byte keeps what is present.
INSTANTIATE_TEST_SUITE_P(
    Documented, TextFilterCases,
    ::testing::Values(
        TextCase{"ASCIIHexDecode", "616>", std::string("a\x60", 2)},
        TextCase{"AHx", " 4 1\t4\n2\r\f43", "ABC"},
        TextCase{"AHx",
                 std::string("6\0"
                             "1",
                             3),
                 "a"},
        TextCase{"AHx", "6a6B>ignored zz", "jk"}, TextCase{"AHx", "", ""},
        TextCase{"ASCII85Decode", "FCfN8~>", "test"}, TextCase{"A85", "FCb~>", "te"},
        TextCase{"A85", "FC b\n~>", "te"}, TextCase{"A85", "z~>", std::string(4, '\0')},
        TextCase{"A85", "zFCfN8z", std::string(4, '\0') + "test" + std::string(4, '\0')},
        TextCase{"A85", "FCfN8~garbage after tilde", "test"}, TextCase{"A85", "FCfN8", "test"},
        TextCase{"A85", "s8W-!~>", "\xFF\xFF\xFF\xFF"},
        TextCase{"A85", "uuuuu", std::string("\x08\x78\x0E\xC4", 4)},  // 85^5-1 mod 2^32
        TextCase{"RunLengthDecode",
                 std::string("\x02"
                             "abc\xFEx\x80",
                             7),
                 "abcxxx"},
        TextCase{"RL",
                 std::string("\x00"
                             "a\x80"
                             "bbbb",
                             7),
                 "a"},
        TextCase{"RL",
                 std::string("\x05"
                             "ab",
                             3),
                 "ab"},
        TextCase{"RL",
                 std::string("\x00"
                             "a\xFF",
                             3),
                 "a"},
        TextCase{"RL", std::string("\x81z", 2), std::string(128, 'z')}),
    [](const ::testing::TestParamInfo<TextCase>& info) {
        // Test names must be unique identifiers, so each takes its filter name plus its index.
        return std::string(info.param.filter) + "_" + std::to_string(info.index);
    });

TEST(FilterErrors, MalformedTextFilters) {
    // One malformed input and the exact message it must raise.
    struct Case {
        const char* filter;
        std::string input;
        const char* message;
    };
    // g is not a hex digit; v lies past u, the highest ASCII85 digit; z inside a group is not
    // allowed; a single leftover ASCII85 character cannot make a byte, whether or not ~> follows
    // it.
    const Case cases[] = {
        {"AHx", "61g2", "invalid character in ASCIIHexDecode data"},
        {"A85", "FCfN8v", "invalid character in ASCII85Decode data"},
        {"A85", "FCzfN8", "invalid character in ASCII85Decode data"},
        {"A85", "FCfN8F~>", "truncated ASCII85Decode data"},
        {"A85", "F", "truncated ASCII85Decode data"},
    };
    // A case that decodes without throwing is itself a failure.
    for (const Case& c : cases) {
        try {
            decodeText({{"Filter", cosName(c.filter)}}, c.input);
            ADD_FAILURE() << c.input << " should fail";
        } catch (const CosParseException& e) {
            EXPECT_EQ(e.message(), c.message) << c.input;
            // These errors carry no byte offset.
            EXPECT_FALSE(e.offset().has_value());
        }
    }
}

TEST(TextFilters, RoundTripRandomData) {
    // Sizes chosen around the 4-byte ASCII85 groups and the 128-byte run-length limits.
    for (size_t n : {0, 1, 2, 3, 4, 5, 127, 128, 129, 1000, 4099}) {
        // Odd sizes use all byte values; even sizes use only 0 to 2, so runs appear for the
        // run-length encoder.
        std::vector<uint8_t> data = randomBytes(n, uint32_t(n), n % 2 ? 256 : 3);
        // A 300-byte stretch of zeros exercises z groups and runs of the 128-byte maximum.
        if (n == 1000) std::fill(data.begin() + 100, data.begin() + 400, 0);
        EXPECT_EQ(
            decode(dict({{"Filter", cosName("A85")}}), bytesOf(ascii85Encode(data))).toVector(),
            data);
        EXPECT_EQ(
            decode(dict({{"Filter", cosName("AHx")}}), bytesOf(asciiHexEncode(data))).toVector(),
            data);
        EXPECT_EQ(
            decode(dict({{"Filter", cosName("RL")}}), bytesOf(runLengthEncode(data))).toVector(),
            data);
    }
}

// --- LZW ------------------------------------------------------------------------------------

TEST(Lzw, PublishedExample) {
    // At 9 bits: clear, then 45. 258 is not yet defined, so it means 45 45 and is defined so; 258
    // again, then 65; 259 was defined as 45 45 45, then 66 and the end code. The output is five
    // 45s, 65, three 45s and 66.
    BitWriter w;
    for (unsigned code : {256, 45, 258, 258, 65, 259, 66, 257}) w.put(code, 9);
    EXPECT_EQ(decode(dict({{"Filter", cosName("LZWDecode")}}), bytesOf(w.finish())).toVector(),
              (std::vector<uint8_t>{45, 45, 45, 45, 45, 65, 45, 45, 45, 66}));
}

TEST(Lzw, EarlyChangeDecidesWhenCodesWiden) {
    // Enough distinct pairs to pass code 511 and so reach 10-bit codes.
    std::vector<uint8_t> data = randomBytes(3000, 7, 40);
    for (int early : {0, 1}) {
        std::vector<uint8_t> encoded = lzwEncode(data, early);
        // A name where an integer belongs is expected to fall back to the default of 1.
        CosPtr parameter = early == 1 ? cosName("NotAnInteger") : cosInt(0);
        auto d =
            dict({{"Filter", cosName("LZW")}, {"DecodeParms", dict({{"EarlyChange", parameter}})}});
        EXPECT_EQ(decode(d, bytesOf(encoded)).toVector(), data) << "EarlyChange " << early;
        // Decoding with the other setting goes wrong once the width changes.
        auto other = dict({{"Filter", cosName("LZW")},
                           {"DecodeParms", dict({{"EarlyChange", cosInt(1 - early)}})}});
        // A mismatched width may either produce wrong bytes or raise a parse error; both are
        // accepted.
        try {
            EXPECT_NE(decode(other, bytesOf(encoded)).toVector(), data);
        } catch (const CosParseException&) {
        }
    }
}

TEST(Lzw, FullTableKeepsTwelveBitCodes) {
    // Random bytes fill all 3838 entries; the encoder goes on without a clear code.
    std::vector<uint8_t> data = randomBytes(60000, 11);
    auto d = dict({{"Filter", cosName("LZW")}});
    // The encoder keeps writing 12-bit codes after the table is full; the decoder must keep
    // reading them.
    EXPECT_EQ(decode(d, bytesOf(lzwEncode(data, 1))).toVector(), data);
    // The same data with a clear code whenever the table is nearly full.
    EXPECT_EQ(decode(d, bytesOf(lzwEncode(data, 1, true))).toVector(), data);
    // A long repetitive input builds long entries and fills the table in a different way.
    std::vector<uint8_t> repetitive = compressibleBytes(200000, 3);
    EXPECT_EQ(decode(d, bytesOf(lzwEncode(repetitive, 1))).toVector(), repetitive);
}

TEST(Lzw, MissingEndCodeAndUndefinedCodes) {
    BitWriter noEnd;
    // 65 and 66 are A and B; 258 was defined as AB when 66 was read, so the output is ABAB even
    // without an end code.
    for (unsigned code : {65, 66, 258}) noEnd.put(code, 9);
    auto d = dict({{"Filter", cosName("LZW")}});
    EXPECT_EQ(decode(d, bytesOf(noEnd.finish())).toString(), "ABAB");

    // 300 is well past the next code that could be defined; 258 straight after a clear has no
    // earlier string to build on; 259 after a clear is beyond anything the reset table holds.
    for (std::vector<unsigned> codes :
         {std::vector<unsigned>{65, 300}, std::vector<unsigned>{256, 258},
          std::vector<unsigned>{65, 256, 259}}) {
        BitWriter w;
        for (unsigned code : codes) w.put(code, 9);
        try {
            decode(d, bytesOf(w.finish()));
            ADD_FAILURE();
        } catch (const CosParseException& e) {
            EXPECT_EQ(e.message(), "LZWDecode: code referenced before it was defined");
        }
    }
}

// ru_maxrss is the process's high-water mark in kilobytes, so it can only grow; comparing it
// before and after a call bounds that call's peak.
long peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The second field of /proc/self/statm is resident pages; multiplying by the page size in KiB
// gives the current resident size.
long currentResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// --- predictors ----------------------------------------------------------------------------

TEST(Predictor, PngUpDropsTrailingPartialRow) {
    // Rows of four with type 2: [1,2,3,4] stands as is, [1,1,1,1] over it gives 2,3,4,5, and the
    // trailing [2,9,9] is not a whole row and is dropped.
    std::vector<uint8_t> rows = {2, 1, 2, 3, 4, 2, 1, 1, 1, 1, 2, 9, 9};
    auto d = dict({{"Filter", cosName("FlateDecode")},
                   {"DecodeParms", dict({{"Predictor", cosInt(12)}, {"Columns", cosInt(4)}})}});
    EXPECT_EQ(decode(d, bytesOf(zlibCompress(rows))).toVector(),
              (std::vector<uint8_t>{1, 2, 3, 4, 2, 3, 4, 5}));
}

// Image data keeps a partial last row: its present bytes decoded, the rest the row above's
// (pdftoppm draws cut-off images so). Other streams still drop it.
TEST(Predictor, ImageDataKeepsPartialRowCompletedFromTheRowAbove) {
    // One partial-row case: its label, the filtered bytes, and the bytes expected when the partial
    // row is kept.
    struct Case {
        const char* name;
        std::vector<uint8_t> encoded;  // Columns 4, one byte per pixel
        std::vector<uint8_t> kept;
    };
    // Up: 1+1 = 2, 1+2 = 3, then 3,4 from above. Sub: 5, then 8,7,6 from above. Paeth gives 2, 3,
    // 4, and the last byte comes from above. A partial first row has nothing above, so only its
    // own bytes remain. An unknown type takes 9,9 as they are.
    const Case cases[] = {
        {"Up, two of four bytes", {2, 1, 2, 3, 4, 2, 1, 1}, {1, 2, 3, 4, 2, 3, 3, 4}},
        {"Sub, one byte", {0, 9, 8, 7, 6, 1, 5}, {9, 8, 7, 6, 5, 8, 7, 6}},
        {"Paeth, three bytes", {0, 1, 2, 3, 4, 4, 1, 1, 1}, {1, 2, 3, 4, 2, 3, 4, 4}},
        {"first row partial: only its own bytes", {1, 5, 1}, {5, 6}},
        {"only the type byte: dropped", {2, 1, 2, 3, 4, 2}, {1, 2, 3, 4}},
        {"unknown type, two bytes", {2, 1, 2, 3, 4, 77, 9, 9}, {1, 2, 3, 4, 9, 9, 3, 4}},
    };
    auto parms = dict({{"Predictor", cosInt(12)}, {"Columns", cosInt(4)}});
    // An image dictionary selects the keep-partial-row behaviour through the chain, with no flag
    // passed.
    auto image = dict({{"Subtype", cosName("Image")},
                       {"Width", cosInt(4)},
                       {"Height", cosInt(4)},
                       {"BitsPerComponent", cosInt(8)},
                       {"ColorSpace", cosName("DeviceGray")},
                       {"Filter", cosName("FlateDecode")},
                       {"DecodeParms", parms}});
    // The same filter and parameters without image keys behave as an ordinary stream.
    auto content = dict({{"Filter", cosName("FlateDecode")}, {"DecodeParms", parms}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The third argument asks directly for the partial last row to be kept.
        EXPECT_EQ(applyPredictor(bytesOf(c.encoded), parms.get(), true).toVector(), c.kept);
        EXPECT_EQ(decode(image, bytesOf(zlibCompress(c.encoded))).toVector(), c.kept);
        // An ordinary stream keeps only the whole five-byte rows, four bytes each, clipped to the
        // kept result. For Up (eight bytes) that is one row, four bytes; for the three-byte
        // first-row case, none.
        const size_t whole = std::min(c.kept.size(), c.encoded.size() / 5 * 4);
        EXPECT_EQ(decode(content, bytesOf(zlibCompress(c.encoded))).toVector(),
                  std::vector<uint8_t>(c.kept.begin(), c.kept.begin() + long(whole)));
    }
}

TEST(Predictor, PngAllTypesPerRowAtEveryDepth) {
    struct Geometry {
        // One colour, depth and width combination per case.
        int64_t colors, bits, columns;
    };
    for (Geometry g :
         {Geometry{1, 8, 17}, Geometry{3, 8, 9}, Geometry{4, 16, 5}, Geometry{1, 1, 13},
          Geometry{2, 2, 7}, Geometry{3, 4, 3}, Geometry{1, 16, 1}}) {
        // 2 colours of 2 bits over 7 columns is 28 bits, which rounds up to 4 bytes per row.
        const size_t rowBytes = size_t((g.colors * g.bits * g.columns + 7) / 8);
        // Bytes per pixel round up, so a 1-bit gray pixel still looks one byte back, as PNG
        // requires.
        const size_t bpp = size_t((g.colors * g.bits + 7) / 8);
        std::vector<uint8_t> image = randomBytes(rowBytes * 11, uint32_t(rowBytes), 7);
        // Rows 4 and 5 hold values from 250 to 255, so the sums and differences wrap past 255.
        for (size_t i = rowBytes * 4; i < rowBytes * 6; ++i) image[i] = uint8_t(250 + i % 6);
        // The predictor number varies with the depth (8 bits gives 13, 16 gives 11); every value
        // from 10 up means a per-row PNG type byte, so all of them must decode alike.
        auto parms = dict({{"Predictor", cosInt(10 + g.bits % 5)},
                           {"Colors", cosInt(g.colors)},
                           {"BitsPerComponent", cosInt(g.bits)},
                           {"Columns", cosInt(g.columns)}});
        // pngEncode cycles through all five types, so every depth meets every type.
        EXPECT_EQ(applyPredictor(bytesOf(pngEncode(image, rowBytes, bpp)), parms.get()).toVector(),
                  image)
            << g.colors << "x" << g.bits << "x" << g.columns;
    }
}

TEST(Predictor, TiffAtEveryDepth) {
    for (int64_t bits : {1, 2, 4, 8, 16}) {
        for (int64_t colors : {1, 3}) {
            const int64_t columns = 11;
            const size_t rowBytes = size_t((bits * colors * columns + 7) / 8);
            // A seed that differs for each depth and colour count.
            std::vector<uint8_t> image = randomBytes(rowBytes * 6, uint32_t(bits * colors));
            // Keep the unused bits at the end of each row clear, as an encoder leaves them.
            const size_t usedBits = size_t(bits * colors * columns);
            if (usedBits % 8)
                for (size_t r = 0; r < 6; ++r)
                    image[r * rowBytes + rowBytes - 1] &= uint8_t(0xFF << (8 - usedBits % 8));
            std::vector<uint8_t> encoded =
                tiffEncode(image, unsigned(bits), size_t(colors), size_t(columns));
            encoded.push_back(0x5A);  // a trailing partial row stays as it is
            // Predictor 2 is TIFF horizontal differencing, with the same geometry as the encoder.
            auto parms = dict({{"Predictor", cosInt(2)},
                               {"Colors", cosInt(colors)},
                               {"BitsPerComponent", cosInt(bits)},
                               {"Columns", cosInt(columns)}});
            std::vector<uint8_t> expected = image;
            expected.push_back(0x5A);
            EXPECT_EQ(applyPredictor(bytesOf(encoded), parms.get()).toVector(), expected)
                << bits << " bits, " << colors << " colors";
        }
    }
}

TEST(Predictor, LargestRowsAllocateOnlyForTheDataPresent) {
    // 32 colours x 16 bits x 2^24 columns: a 1 GiB row that the data does not hold.
    for (int64_t predictor : {2, 12}) {
        auto parms = dict({{"Predictor", cosInt(predictor)},
                           {"Colors", cosInt(limits::kMaxPredictorColors)},
                           {"BitsPerComponent", cosInt(16)},
                           {"Columns", cosInt(limits::kMaxPredictorColumns)}});
        // Both the current and the peak resident size are read first, so the check allows for
        // memory already in use.
        const long before = currentResidentKiB(), peakBefore = peakResidentKiB();
        // Four bytes for a 1 GiB row: TIFF keeps the partial row as it is (4 bytes), while PNG
        // drops a partial row and yields nothing.
        Bytes out = applyPredictor(bytesOf("\x02\x01\x02\x03"), parms.get());
        EXPECT_EQ(out.size(), predictor == 2 ? 4u : 0u);
        // 64 << 10 KiB is a 64 MiB allowance, far below the declared row size.
        EXPECT_LE(peakResidentKiB(), std::max(peakBefore, before + (64 << 10)));
        // Image data keeps its partial first row, still sized by the bytes present.
        Bytes kept = applyPredictor(bytesOf("\x02\x01\x02\x03"), parms.get(), true);
        // For PNG the type byte 2 is consumed and the three bytes after it are kept.
        EXPECT_EQ(kept.size(), predictor == 2 ? 4u : 3u);
        EXPECT_LE(peakResidentKiB(), std::max(peakBefore, before + (64 << 10)));
    }
}

TEST(Predictor, InvalidParametersAreParseErrors) {
    // Each entry breaks one rule: a depth of 3, 32 or 0; zero colours or more than the maximum;
    // zero, negative or oversized columns; and a column count of INT64_MAX.
    const Params bad[] = {
        {{"Predictor", cosInt(12)}, {"BitsPerComponent", cosInt(3)}},
        {{"Predictor", cosInt(2)}, {"BitsPerComponent", cosInt(32)}},
        {{"Predictor", cosInt(12)}, {"BitsPerComponent", cosInt(0)}},
        {{"Predictor", cosInt(12)}, {"Colors", cosInt(0)}},
        {{"Predictor", cosInt(12)}, {"Colors", cosInt(limits::kMaxPredictorColors + 1)}},
        {{"Predictor", cosInt(12)}, {"Columns", cosInt(0)}},
        {{"Predictor", cosInt(12)}, {"Columns", cosInt(-5)}},
        {{"Predictor", cosInt(2)}, {"Columns", cosInt(limits::kMaxPredictorColumns + 1)}},
        {{"Predictor", cosInt(15)}, {"Columns", cosInt(INT64_MAX)}},
    };
    for (const Params& p : bad) {
        auto parms = dict(p);
        EXPECT_THROW(applyPredictor(bytesOf("\x00\x01\x02\x03"), parms.get()), CosParseException)
            << parms->toString();
    }
    // Parameters that are not direct integers take their defaults; Predictor 1 reads nothing.
    auto ignored = dict({{"Predictor", cosInt(1)}, {"BitsPerComponent", cosInt(3)}});
    // Predictor 1 means no prediction, so the invalid depth beside it is never checked.
    EXPECT_EQ(applyPredictor(bytesOf("abc"), ignored.get()).toString(), "abc");
    auto defaults = dict({{"Predictor", cosReal(12)}, {"Columns", cosName("x")}});
    // A real 12 is not an integer, so no predictor applies and the bytes pass through.
    EXPECT_EQ(applyPredictor(bytesOf("abc"), defaults.get()).toString(), "abc");

    // An unknown PNG type byte takes its row as it stands (None), as other readers do: here
    // the second row's type 5.
    auto png = dict({{"Predictor", cosInt(12)}, {"Columns", cosInt(2)}});
    // Columns 2: [1,2] under type 2 gives 1,2; type 5 takes 7,9 as they are; Up then gives 7+1 = 8
    // and 9+1 = 10.
    EXPECT_EQ(
        applyPredictor(bytesOf(std::string("\x02\x01\x02\x05\x07\x09\x02\x01\x01", 9)), png.get())
            .toVector(),
        (std::vector<uint8_t>{1, 2, 7, 9, 8, 10}));
}

// --- Flate ---------------------------------------------------------------------------------

TEST(Flate, RoundTripAgainstZlib) {
    // Sizes straddle 4096 bytes; level 0 stores the data without compressing it, while 1 and 9
    // compress it.
    auto d = dict({{"Filter", cosName("FlateDecode")}});
    for (size_t n :
         {size_t(0), size_t(1), size_t(4095), size_t(4096), size_t(100000), size_t(3) << 20}) {
        for (int level : {0, 1, 9}) {
            // The 3 MiB case uses repetitive data; the smaller ones use random bytes from 16
            // values.
            std::vector<uint8_t> data =
                n > 100000 ? compressibleBytes(n, uint32_t(n)) : randomBytes(n, uint32_t(n), 16);
            EXPECT_EQ(decode(d, bytesOf(zlibCompress(data, level))).toVector(), data)
                << n << " bytes at level " << level;
        }
    }
    // Highly compressible data grows the output buffer many times.
    std::vector<uint8_t> zeros(20 << 20, 0);
    // 20 MiB of zeros, which inflates from a small input.
    EXPECT_EQ(decode(d, bytesOf(zlibCompress(zeros))).toVector(), zeros);
}

TEST(Flate, TruncatedStreamYieldsTheBytesDecodedSoFar) {
    std::vector<uint8_t> data = compressibleBytes(200000, 5);
    std::vector<uint8_t> compressed = zlibCompress(data);
    auto d = dict({{"Filter", cosName("Fl")}});
    size_t previous = 0;
    // Cuts run from inside the two-byte header to one byte short of the end.
    for (size_t cut : {size_t(2), size_t(3), compressed.size() / 3, compressed.size() / 2,
                       compressed.size() - 5, compressed.size() - 1}) {
        std::vector<uint8_t> part(compressed.begin(), compressed.begin() + long(cut));
        // Each prefix must decode to a prefix of the data, and never to fewer bytes than a shorter
        // prefix gave.
        std::vector<uint8_t> out = decode(d, bytesOf(part)).toVector();
        ASSERT_LE(out.size(), data.size());
        EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin())) << "cut at " << cut;
        EXPECT_GE(out.size(), previous);
        previous = out.size();
    }
    // Only the Adler-32 trailer missing: everything is there.
    EXPECT_EQ(previous, data.size());
    // Empty input gives empty output rather than an error.
    EXPECT_TRUE(decode(d, Bytes()).empty());
}

TEST(Flate, CorruptDataFailsButAWrongChecksumIsTolerated) {
    auto d = dict({{"Filter", cosName("FlateDecode")}});
    // Bytes that are not zlib at all raise a parse error.
    EXPECT_THROW(decode(d, bytesOf("not zlib at all")), CosParseException);
    std::vector<uint8_t> data = compressibleBytes(5000, 9);
    std::vector<uint8_t> compressed = zlibCompress(data);
    std::vector<uint8_t> badBlock = compressed;
    // Byte 2 is the first byte after the zlib header, so 0xFF sets the final-block bit and the
    // block type bits together.
    badBlock[2] = 0xFF;  // reserved block type 3
    EXPECT_THROW(decode(d, bytesOf(badBlock)), CosParseException);
    std::vector<uint8_t> badChecksum = compressed;
    // The last byte is part of the Adler-32 trailer; the data is still returned in full.
    badChecksum.back() ^= 0x55;
    EXPECT_EQ(decode(d, bytesOf(badChecksum)).toVector(), data);
}

// --- caps ----------------------------------------------------------------------------------

TEST(DecodedSizeCap, EveryFilterStopsAtTheCap) {
    struct Case {
        // One filter, its encoded input, and the exact size it decodes to.
        const char* filter;
        std::vector<uint8_t> encoded;
        size_t decodedSize;
    };
    std::vector<uint8_t> data = compressibleBytes(10000, 2);
    // Zeros in ASCII85 become a string of z characters, each one four output bytes.
    std::string a85 = ascii85Encode(std::vector<uint8_t>(10000, 0));
    std::string hex = asciiHexEncode(data);
    const Case cases[] = {
        {"FlateDecode", zlibCompress(data), data.size()},
        {"LZWDecode", lzwEncode(data, 1), data.size()},
        {"RunLengthDecode", runLengthEncode(std::vector<uint8_t>(10000, 7)), 10000},
        {"ASCII85Decode", {a85.begin(), a85.end()}, 10000},
        {"ASCIIHexDecode", {hex.begin(), hex.end()}, data.size()},
    };
    for (const Case& c : cases) {
        auto d = dict({{"Filter", cosName(c.filter)}});
        Bytes encoded = bytesOf(c.encoded);
        // The fifth argument caps the decoded size: a cap equal to the real size must pass, and
        // one byte less must fail, for every filter.
        EXPECT_EQ(decodeStream(*d, encoded, nullptr, std::nullopt, c.decodedSize).size(),
                  c.decodedSize)
            << c.filter;
        EXPECT_THROW(decodeStream(*d, encoded, nullptr, std::nullopt, c.decodedSize - 1),
                     CosParseException)
            << c.filter;
    }
}

// A zlib stream of 2 GiB of zeros in about 2 MB: one fully flushed deflate block of 1 MiB of
// zeros repeated 2048 times.
std::vector<uint8_t> zeroBomb(size_t mebibytes) {
    // The 1 MiB of zeros that is compressed once and then repeated.
    std::vector<uint8_t> zeros(1 << 20, 0);
    z_stream z{};
    // Level 9; deflateInit also writes the two-byte zlib header at the start of the output.
    EXPECT_EQ(deflateInit(&z, 9), Z_OK);
    // Room for the worst case, plus some bytes for the flush marker.
    std::vector<uint8_t> block(compressBound(uLong(zeros.size())) + 64);
    z.next_in = zeros.data();
    z.avail_in = uInt(zeros.size());
    z.next_out = block.data();
    z.avail_out = uInt(block.size());
    // A full flush ends the block on a byte boundary and resets the compressor state, so its bytes
    // can be copied again and again without referring back to the copy before.
    EXPECT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
    // Trims the buffer to what deflate wrote.
    block.resize(block.size() - z.avail_out);
    deflateEnd(&z);
    // block starts with the two-byte zlib header.
    std::vector<uint8_t> out(block.begin(), block.begin() + 2);
    // Header, the repeated blocks, the final block and the four-byte checksum.
    out.reserve(2 + (block.size() - 2) * mebibytes + 6);
    // Appends the block without its header once per mebibyte of output.
    for (size_t i = 0; i < mebibytes; ++i) out.insert(out.end(), block.begin() + 2, block.end());
    out.push_back(0x03);  // final, empty, fixed-Huffman block
    out.push_back(0x00);
    // For n zero bytes Adler-32 has A = 1 and B = n mod 65521, stored as B << 16 | A; here n =
    // mebibytes << 20.
    const uint32_t adler = uint32_t((uint64_t(mebibytes) << 20) % 65521) << 16 | 1;
    // The checksum is written big-endian, as zlib requires.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(adler >> shift));
    return out;
}

TEST(DecodedSizeCap, BombStopsAtTheCap) {
    auto d = dict({{"Filter", cosName("FlateDecode")}});
    // The construction is a valid stream.
    EXPECT_EQ(decode(d, bytesOf(zeroBomb(3))).toVector(), std::vector<uint8_t>(3 << 20, 0));

    // 2048 copies produce 2 GiB of zeros.
    std::vector<uint8_t> bomb = zeroBomb(2048);
    // The input stays under 4 MiB.
    EXPECT_LT(bomb.size(), size_t(4) << 20);
    const long before = currentResidentKiB(), peakBefore = peakResidentKiB();
    // The cap must stop decoding before the 2 GiB is produced.
    EXPECT_THROW(decode(d, bytesOf(bomb)), CosParseException);
#if !defined(__SANITIZE_ADDRESS__)
    // The output block never grows past the cap (allow 64 MiB for everything else).
    EXPECT_LE(
        peakResidentKiB(),
        std::max(peakBefore, before + long(limits::kMaxDecodedStreamBytes / 1024) + (64 << 10)));
#endif
}

// LZW codes for zeros: 0, then every new code once (each one byte longer than the last), then
// the longest entry (3839 bytes) repeated; about 2,500 output bytes per input byte.
std::vector<uint8_t> lzwZeros(size_t longestRepeats) {
    BitWriter out;
    // The same 9-bit start and first entry number as the decoder.
    unsigned width = 9, next = 258;
    // The first code defines nothing; each code after it makes the decoder define one entry.
    bool previous = false;
    // Writes a code and mirrors the decoder's table: next advances from the second code on, and
    // the width grows with early change 1.
    auto emit = [&](unsigned code) {
        out.put(code, width);
        if (previous && next <= 4095) ++next;
        previous = true;
        while (width < 12 && next + 1 >= (1u << width)) ++width;
    };
    // Code 0 is one zero byte.
    emit(0);
    // Each code equals the next to be defined, so the decoder reads it as the previous string plus
    // its own first byte: code c yields c - 256 zeros, so 258 yields two.
    for (unsigned code = 258; code <= 4095; ++code) emit(code);
    // 4095 yields 3839 zeros each time it is repeated.
    for (size_t i = 0; i < longestRepeats; ++i) emit(4095);
    out.put(257, width);
    return out.finish();
}

// Returns the parse error's message, or "" when decoding succeeds; other exception types
// propagate.
std::string errorOf(const CosDictPtr& d, const Bytes& data) {
    try {
        decode(d, data);
    } catch (const CosParseException& e) {
        return e.message();
    }
    return "";
}

TEST(StreamBudget, PurposeComesFromTheDictionary) {
    const struct {
        Params entries;
        CosStreamPurpose purpose;
    } cases[] = {
        {{}, CosStreamPurpose::content},
        {{{"Type", cosName("XObject")}, {"Subtype", cosName("Form")}}, CosStreamPurpose::content},
        {{{"Type", cosName("ObjStm")}}, CosStreamPurpose::objectStream},
        {{{"Type", cosName("XRef")}}, CosStreamPurpose::crossReference},
        {{{"Type", cosName("Metadata")}, {"Subtype", cosName("XML")}}, CosStreamPurpose::metadata},
        {{{"Subtype", cosName("Image")}}, CosStreamPurpose::image},
        {{{"W", cosInt(4)}, {"H", cosInt(4)}}, CosStreamPurpose::image},  // inline image
        {{{"Length1", cosInt(100)}}, CosStreamPurpose::font},
        {{{"Subtype", cosName("Type1C")}}, CosStreamPurpose::font},
        {{{"Subtype", cosName("OpenType")}}, CosStreamPurpose::font},
    };
    // No resolver is passed, so only the direct entries decide the purpose. An empty dictionary
    // counts as content; W and H alone mark an inline image; Length1 or a font Subtype marks a
    // font.
    for (const auto& c : cases)
        EXPECT_EQ(streamPurpose(*dict(c.entries), nullptr), c.purpose) << int(c.purpose);
}

// The same bytes pass or stop by what the stream is for; the message names the cap.
TEST(StreamBudget, BudgetFollowsThePurpose) {
    // 36 MiB that Flate packs about ten to one: past the metadata cap, within the others.
    const size_t size = size_t(36) << 20;
    // Level 1 keeps the compression fast for 36 MiB of data.
    const Bytes bomb = bytesOf(zlibCompress(compressibleBytes(size, 7), 1));
    const Params flate = {{"Filter", cosName("FlateDecode")}};
    // Appends the Flate entry to a case's extra keys to build its dictionary.
    auto with = [&](Params extra) {
        extra.insert(extra.end(), flate.begin(), flate.end());
        return dict(extra);
    };
    const struct {
        // Keys that set the purpose, or the image size.
        Params extra;
        const char* error;  // "" decodes
    } cases[] = {
        {{{"Type", cosName("Metadata")}},
         "FlateDecode: decoded data passes the metadata stream "
         "cap of 33554432 bytes"},
        {{}, ""},
        {{{"Type", cosName("ObjStm")}}, ""},
        {{{"Length1", cosInt(1)}}, ""},
        // A 1000 x 1000 gray image may write 2 x 2 MB (16 bits a sample) plus the slack.
        {{{"Subtype", cosName("Image")},
          {"Width", cosInt(1000)},
          {"Height", cosInt(1000)},
          {"ColorSpace", cosName("DeviceGray")}},
         "FlateDecode: decoded data passes the image size cap of 8196304 bytes"},
        {{{"Subtype", cosName("Image")},
          {"Width", cosInt(4000)},
          {"Height", cosInt(4000)},
          {"ColorSpace", cosName("DeviceRGB")}},
         ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf(with(c.extra), bomb), c.error);
        // A case with no error must also decode to its full size.
        if (*c.error == '\0') {
            EXPECT_EQ(decode(with(c.extra), bomb).size(), size);
        }
    }
}

// The budget is checked as bytes are written: a bomb aimed at a metadata stream never holds
// more than the metadata cap.
TEST(StreamBudget, BombStopsAtThePurposeCapWhileWriting) {
    std::vector<uint8_t> bomb = zeroBomb(2048);
    // The Metadata type selects the metadata cap.
    auto d = dict({{"Type", cosName("Metadata")}, {"Filter", cosName("FlateDecode")}});
    const long before = currentResidentKiB(), peakBefore = peakResidentKiB();
    EXPECT_THROW(decode(d, bytesOf(bomb)), CosParseException);
#if !defined(__SANITIZE_ADDRESS__)
    // Allows the metadata cap plus 16 MiB over what was in use before the call.
    EXPECT_LE(
        peakResidentKiB(),
        std::max(peakBefore, before + long(limits::kMaxDecodedMetadataBytes / 1024) + (16 << 10)));
#endif
}

// LZW reaches about 2,500 times its input on constant data: past the stage's plausible
// expansion in a content stream, but allowed for an image whose size bounds it.
TEST(StreamBudget, ExpansionGuardUnlessTheImageSizeIsKnown) {
    const Bytes zeros = bytesOf(lzwZeros(6000));  // 3839 x 6000 + 7.4 MB: about 30 MB
    // 1 zero from code 0, 3839 from each repeat of 4095, and c - 256 from each code c from 258 to
    // 4095.
    size_t decoded = 1 + size_t(3839) * 6000;
    for (size_t code = 258; code <= 4095; ++code) decoded += code - 256;
    auto content = dict({{"Filter", cosName("LZWDecode")}});
    // As a content stream the output passes the expansion cap.
    EXPECT_EQ(errorOf(content, zeros),
              "LZWDecode: decoded data passes 1000 times its input "
              "(expansion cap)");
    // The same data as a gray 8-bit image of known size decodes in full.
    auto image = dict({{"Filter", cosName("LZWDecode")},
                       {"Subtype", cosName("Image")},
                       {"Width", cosInt(6000)},
                       {"Height", cosInt(5000)},
                       {"BitsPerComponent", cosInt(8)},
                       {"ColorSpace", cosName("DeviceGray")}});
    Bytes out = decode(image, zeros);
    EXPECT_EQ(out.size(), decoded);
    // All the decoded bytes are zeros.
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), long(decoded));
}

// Two expanding stages multiply: Flate over run-length data. Each stage stays within its own
// ratio, but the chain may expand only as much as its most expanding stage could alone; the
// work done before stopping is bounded by that allowance.
TEST(StreamBudget, ChainedExpansionStopsEarly) {
    std::vector<uint8_t> runs;
    // Each pair is a repeat of 128 zeros: 2^19 pairs give 64 MiB.
    for (int i = 0; i < (1 << 19); ++i) runs.insert(runs.end(), {0x81, 0x00});  // 64 MiB
    const Bytes data = bytesOf(zlibCompress(runs, 9));
    auto d = dict({{"Filter", names({"FlateDecode", "RunLengthDecode"})}});
    // The run-length stage is the one that reports the cap.
    EXPECT_EQ(errorOf(d, data),
              "RunLengthDecode: decoded data passes 1000 times the encoded "
              "stream (expansion cap)");
    // The same chain decodes when it expands no more than allowed.
    std::vector<uint8_t> fewRuns(runs.begin(), runs.begin() + 2 * 4096);  // 512 KiB
    // 4096 pairs of 128 bytes give 512 KiB, within the allowance.
    EXPECT_EQ(decode(d, bytesOf(zlibCompress(fewRuns, 9))).size(), size_t(512) << 10);
}

// --- qpdf as an independent decoder ---------------------------------------------------------

struct OracleCase {
    // Printed when qpdf cannot decode a case, and attached to failures.
    std::string label;
    // Filter names in chain order.
    std::vector<std::string> filters;
    // Integer parameters for the last filter only.
    std::vector<std::pair<std::string, int64_t>> parameters;
    // Encoded stream bytes.
    std::vector<uint8_t> data;

    // Builds the dictionary that decode() is given. Filter is always an array; parameters go into
    // the last position of a DecodeParms array, with a null for each filter before it.
    CosDictPtr dictionary() const {
        auto d = CosDictionary::make();
        auto list = CosArray::make();
        for (const auto& name : filters) list->push(cosName(name));
        d->set("Filter", list);
        if (!parameters.empty()) {
            auto parms = CosDictionary::make();
            for (const auto& [key, value] : parameters) parms->set(key, cosInt(value));
            auto entries = CosArray::make();
            for (size_t i = 0; i + 1 < filters.size(); ++i) entries->push(cosNull());
            entries->push(parms);  // the parameters belong to the last filter
            d->set("DecodeParms", entries);
        }
        return d;
    }
    // The same dictionary as PDF source text, plus Length, so that qpdf and this decoder see the
    // same stream.
    std::string pdfDictionary() const {
        std::string out = "<< /Filter [";
        for (const auto& name : filters) out += " /" + name;
        out += " ]";
        if (!parameters.empty()) {
            out += " /DecodeParms [";
            for (size_t i = 0; i + 1 < filters.size(); ++i) out += " null";
            out += " <<";
            for (const auto& [key, value] : parameters)
                out += " /" + key + " " + std::to_string(value);
            out += " >> ]";
        }
        return out + " /Length " + std::to_string(data.size()) + " >>";
    }
};

// Objects 1 and 2 are the catalog and an empty page tree, so case i becomes object i + 3.
std::string pdfWith(const std::vector<OracleCase>& cases) {
    std::string pdf = "%PDF-1.5\n";
    std::vector<size_t> offsets;
    auto add = [&](const std::string& body) {
        // Records the byte offset at which each object starts, for the cross-reference table.
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    add("<< /Type /Catalog /Pages 2 0 R >>");
    add("<< /Type /Pages /Kids [] /Count 0 >>");
    for (const OracleCase& c : cases)
        add(c.pdfDictionary() + "\nstream\n" + std::string(c.data.begin(), c.data.end()) +
            "\nendstream");
    size_t xref = pdf.size();
    // Entry 0 is the free head with generation 65535; the count includes it.
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[24];
        // Each entry is exactly 20 bytes: a ten-digit offset, generation 00000, n, and a space
        // plus newline.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    // Size counts entry 0; startxref gives the offset of the xref keyword.
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

TEST(FilterOracle, MatchesQpdf) {
    // The comparison needs qpdf on the path; without it the test is skipped.
    if (!testing::hasTool("qpdf")) GTEST_SKIP() << "qpdf not installed; oracle comparison skipped";
    std::vector<OracleCase> cases;
    std::vector<uint8_t> text = compressibleBytes(30000, 21);
    std::vector<uint8_t> random = randomBytes(20000, 22);
    // Turns encoder text into bytes.
    auto s = [](const std::string& t) { return std::vector<uint8_t>(t.begin(), t.end()); };
    // qpdf refuses a full code table, so these clear it as most writers do.
    cases.push_back({"lzw early 1", {"LZWDecode"}, {}, lzwEncode(random, 1, true)});
    cases.push_back(
        {"lzw early 0", {"LZWDecode"}, {{"EarlyChange", 0}}, lzwEncode(random, 0, true)});
    cases.push_back({"lzw text", {"LZWDecode"}, {}, lzwEncode(text, 1, true)});
    cases.push_back({"ascii85", {"ASCII85Decode"}, {}, s(ascii85Encode(random))});
    cases.push_back({"asciihex", {"ASCIIHexDecode"}, {}, s(asciiHexEncode(random))});
    cases.push_back({"runlength", {"RunLengthDecode"}, {}, runLengthEncode(text)});
    cases.push_back(
        {"a85 flate", {"ASCII85Decode", "FlateDecode"}, {}, s(ascii85Encode(zlibCompress(text)))});
    // PNG and TIFF predictors at each depth for 3 colours and 10 columns.
    for (int64_t bits : {1, 2, 4, 8, 16}) {
        const int64_t colors = 3, columns = 10;
        const size_t rowBytes = size_t((bits * colors * columns + 7) / 8);
        // Values from 0 to 4 leave repeats for Flate to find.
        std::vector<uint8_t> image = randomBytes(rowBytes * 20, uint32_t(bits), 5);
        // qpdf clears the unused bits at the end of a row; ours keeps them, so start clear.
        const size_t usedBits = size_t(bits * colors * columns);
        if (usedBits % 8)
            for (size_t r = 0; r < 20; ++r)
                image[r * rowBytes + rowBytes - 1] &= uint8_t(0xFF << (8 - usedBits % 8));
        const std::vector<std::pair<std::string, int64_t>> geometry = {
            {"Colors", colors}, {"Columns", columns}, {"BitsPerComponent", bits}};
        auto with = [&](int64_t predictor) {
            auto p = geometry;
            p.push_back({"Predictor", predictor});
            return p;
        };
        // Predictor 15 with pngEncode cycling through all five row types.
        cases.push_back({"png " + std::to_string(bits),
                         {"FlateDecode"},
                         with(15),
                         zlibCompress(pngEncode(image, rowBytes, size_t((bits * 3 + 7) / 8)))});
        cases.push_back({"tiff " + std::to_string(bits),
                         {"FlateDecode"},
                         with(2),
                         zlibCompress(tiffEncode(image, unsigned(bits), 3, 10))});
    }
    // LZW over PNG rows 30 bytes wide with one byte per pixel.
    cases.push_back({"lzw png",
                     {"LZWDecode"},
                     {{"Predictor", 12}, {"Columns", 30}},
                     lzwEncode(pngEncode(text, 30, 1), 1, true)});

    testing::TempDir dir;
    const auto path = dir / "filters.pdf";
    // All cases go into one PDF, read once per case by object number.
    testing::writeFile(path, bytesOf(pdfWith(cases)));
    int compared = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const OracleCase& c = cases[i];
        // Object i + 3 is case i; qpdf is asked to write the decoded data for it, and its errors
        // are discarded.
        auto qpdf = testing::run(
            "qpdf --decode-level=specialized --show-object=" + std::to_string(i + 3) +
            " --filtered-stream-data " + testing::quote(path.string()) + " 2>/dev/null");
        // A case qpdf will not decode is reported and skipped, but the final count then fails.
        if (qpdf.exitCode != 0) {
            std::cout << "qpdf does not decode case \"" << c.label << "\"\n";
            continue;
        }
        EXPECT_EQ(decode(c.dictionary(), bytesOf(c.data)).toString(), qpdf.output) << c.label;
        ++compared;
    }
    // Every case must have been compared.
    EXPECT_EQ(compared, int(cases.size()));
}

// PNG rows whose declared Columns are not the width they were encoded with (a file that says
// 1 column over a 32-pixel image), and true one-column images: every row must decode exactly as
// qpdf and mutool decode it, type bytes that are really samples included.
TEST(FilterOracle, PngRowsOfAnyDeclaredWidthMatchQpdfAndMutool) {
    // Both tools are needed; if either is missing the test is skipped.
    for (const char* tool : {"qpdf", "mutool"})
        if (!testing::hasTool(tool)) GTEST_SKIP() << tool << " not installed";
    struct Shape {
        const char* label;
        int64_t colors, bits, encodedColumns, declaredColumns;
    };
    const Shape shapes[] = {
        {"gray 8, 32 wide, declared 1", 1, 8, 32, 1},
        {"rgb 8, 32 wide, declared 1", 3, 8, 32, 1},
        {"rgb 16, 32 wide, declared 1", 3, 16, 32, 1},
        {"gray 8, 5 wide, declared 7", 1, 8, 5, 7},
        {"gray 1, 13 wide, declared 3", 1, 1, 13, 3},
        {"rgb 8, 10 wide, declared 32", 3, 8, 10, 32},
        {"gray 8, one column", 1, 8, 1, 1},
        {"rgb 16, one column", 3, 16, 1, 1},
        {"gray 1, one column", 1, 1, 1, 1},
    };
    std::vector<OracleCase> cases;
    for (const Shape& sh : shapes) {
        // The row size the image was really encoded with.
        const size_t rowBytes = size_t((sh.colors * sh.bits * sh.encodedColumns + 7) / 8);
        const size_t bpp = size_t((sh.colors * sh.bits + 7) / 8);
        std::vector<uint8_t> image = randomBytes(rowBytes * 32, uint32_t(rowBytes), 11);
        std::vector<uint8_t> encoded = pngEncode(image, rowBytes, bpp);
        // Whole rows of the declared geometry only: readers disagree about a partial last row.
        const size_t declaredStride =
            size_t((sh.colors * sh.bits * sh.declaredColumns + 7) / 8) + 1;
        // Cuts the data to a whole number of declared rows.
        encoded.resize(encoded.size() / declaredStride * declaredStride);
        cases.push_back({sh.label,
                         {"FlateDecode"},
                         {{"Predictor", 15},
                          {"Colors", sh.colors},
                          {"BitsPerComponent", sh.bits},
                          {"Columns", sh.declaredColumns}},
                         zlibCompress(encoded)});
    }
    testing::TempDir dir;
    const std::string path = (dir / "png.pdf").string();
    testing::writeFile(path, bytesOf(pdfWith(cases)));
    for (size_t i = 0; i < cases.size(); ++i) {
        const OracleCase& c = cases[i];
        SCOPED_TRACE(c.label);
        const std::string object = std::to_string(i + 3);
        // Decoded here with the declared geometry, which may be wrong for the data.
        const std::string ours = decode(c.dictionary(), bytesOf(c.data)).toString();
        EXPECT_FALSE(ours.empty());
        // Warnings must not mix with the bytes: only standard output is compared.
        auto qpdf = testing::run("(qpdf --show-object=" + object + " --filtered-stream-data " +
                                 testing::quote(path) + " 2>/dev/null)");
        ASSERT_EQ(qpdf.exitCode, 0);
        EXPECT_EQ(ours, qpdf.output) << "against qpdf";
        // mutool show -b writes the decoded stream bytes of the object.
        auto mutool = testing::run("(mutool show -b " + testing::quote(path) + " " + object +
                                   " 2>/dev/null)");
        ASSERT_EQ(mutool.exitCode, 0);
        EXPECT_EQ(ours, mutool.output) << "against mutool";
    }
}

}  // namespace
}  // namespace chalkor
