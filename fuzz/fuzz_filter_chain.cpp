// A chain of up to four filters (names, abbreviations, Crypt and image filters) with
// parameters from the input, optionally stopping before one of them.

#include <string_view>

#include "fuzz/fuzz_filter_support.h"
#include "pdf_cos/filters/filters.h"

using namespace chalkor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static constexpr std::string_view kNames[] = {
        "FlateDecode",   "Fl",        "LZWDecode",       "LZW",        "ASCIIHexDecode", "AHx",
        "ASCII85Decode", "A85",       "RunLengthDecode", "RL",         "CCITTFaxDecode", "CCF",
        "Crypt",         "DCTDecode", "JPXDecode",       "JBIG2Decode"};
    fuzz::InputCursor in(data, size);
    const uint8_t shape = in.byte();
    // The low two bits of the shape byte give one to four filters; shape 0x13, for example, gives
    // 1 + 3 = 4.
    const size_t count = 1 + shape % 4;
    auto filters = CosArray::make();
    auto parms = CosArray::make();
    for (size_t i = 0; i < count; ++i) {
        filters->push(cosName(std::string(kNames[in.byte() % std::size(kNames)])));
        // Each filter takes one name byte and one parameter byte p; odd p adds a parameter
        // dictionary, even p adds null.
        const uint8_t p = in.byte();
        if (p & 1) {
            auto entry = CosDictionary::make();
            // Predictor p >> 4 spans 0 to 15, mixing valid and invalid numbers, while
            // BitsPerComponent is 1, 2, 4, 8 or 16 and K is -1, 0 or 1.
            entry->set("Predictor", cosInt(p >> 4));
            entry->set("Columns", cosInt(1 + in.byte()));
            entry->set("Colors", cosInt(1 + (p >> 1) % 3));
            entry->set("BitsPerComponent", cosInt(1 << ((p >> 3) % 5)));
            entry->set("K", cosInt(int64_t(p % 3) - 1));
            entry->set("EarlyChange", cosInt(p & 2 ? 0 : 1));
            parms->push(entry);
        } else {
            parms->push(cosNull());
        }
    }
    auto d = CosDictionary::make();
    // Without bit 0x10 only the first name is set bare, and bit 0x40 does the same for the
    // parameters, so a single name can meet an array and the reverse; bit 0x20 picks the
    // abbreviated key.
    d->set("Filter", shape & 0x10 ? CosPtr(filters) : filters->at(0));
    d->set(shape & 0x20 ? "DP" : "DecodeParms", shape & 0x40 ? CosPtr(parms) : parms->at(0));
    std::optional<std::string_view> stop;
    // Bit 0x80 reads one more byte naming a filter to stop before; the bytes left after it are the
    // stream data.
    if (shape & 0x80) stop = kNames[in.byte() % std::size(kNames)];
    fuzz::expectCosErrorsOnly([&] {
        decodeStream(*d, Bytes::copyOf({in.rest(), in.restSize()}), nullptr, stop);
    });
    return 0;
}
