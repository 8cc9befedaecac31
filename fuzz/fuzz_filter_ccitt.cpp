// CCITTFaxDecode with K, Columns, Rows, BlackIs1 and EncodedByteAlign taken from the input.

#include "fuzz/fuzz_filter_support.h"
#include "pdf_cos/filters/ccitt.h"
#include "pdf_cos/filters/filters.h"

using namespace chalkor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InputCursor in(data, size);
    const uint8_t flags = in.byte();
    const int64_t k = int64_t(int8_t(in.byte())) % 5;  // -4 .. 4
    // Mostly fax-sized rows; now and then any value, to reach the column and pixel checks.
    const uint32_t rawColumns = in.u32();
    const int64_t columns = flags & 4 ? int64_t(int32_t(rawColumns)) : 1 + rawColumns % 2048;
    const int64_t rows = flags & 8 ? int64_t(int32_t(in.u32())) : in.u16() % 128;
    auto parms = CosDictionary::make();
    parms->set("K", cosInt(k));
    parms->set("Columns", cosInt(columns));
    parms->set("Rows", cosInt(rows));
    parms->set("BlackIs1", cosBool(flags & 1));
    parms->set("EncodedByteAlign", cosBool(flags & 2));
    auto d = CosDictionary::make();
    d->set("Filter", cosName("CCITTFaxDecode"));
    d->set("DecodeParms", parms);
    Bytes payload = Bytes::copyOf({in.rest(), in.restSize()});
    if (flags & 12) {
        // Any Columns and Rows: the checks in front of the allocation. Decode only what stays
        // small, so the target keeps its pace (the caps themselves are unit-tested).
        fuzz::expectCosErrorsOnly([&] {
            CcittDecoder decoder(flags & 1, columns, payload, k, rows, flags & 2);
            const int64_t mostRows = rows > 0 ? rows : int64_t(payload.size()) * 8 + 1;
            if (columns <= (int64_t(1) << 20) / mostRows) decoder.decode();
        });
        return 0;
    }
    fuzz::expectCosErrorsOnly([&] {
        Bytes out = decodeStream(*d, payload, nullptr);
        // Whole rows only, and exactly Rows of them when Rows is positive.
        const size_t rowBytes = size_t((columns + 7) / 8);
        if (out.size() % rowBytes != 0) __builtin_trap();
        if (rows > 0 && out.size() != size_t(rows) * rowBytes) __builtin_trap();
    });
    return 0;
}
