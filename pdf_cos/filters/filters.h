#pragma once
// The stream filter chain: /Filter and /DecodeParms of a stream applied in order.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "pdf_cos/bytes.h"
#include "pdf_cos/limits.h"
#include "pdf_cos/object.h"

namespace chalkor {

// What a stream is for; it sizes the budget of its filter chain (see limits.h).
enum class CosStreamPurpose { content, objectStream, crossReference, font, image, metadata };

// The bytes a stream's whole filter chain may write, the name of that cap for error messages,
// whether each stage's expansion is checked against its filter's plausible ratio, and whether
// a PNG predictor keeps a partial last row (completed from the row above) instead of dropping
// it: image data cut short is drawn that way by other readers, while a table such as a
// cross-reference stream must not gain an invented entry.
struct StreamDecodeBudget {
    size_t bytes = limits::kMaxDecodedContentBytes;
    std::string name = "content stream cap";
    bool guardExpansion = true;
    bool keepPartialRow = false;
};

// The purpose read from the stream dictionary: /Type /ObjStm, /XRef, /Metadata; /Subtype
// /Image (or an inline image's /W and /H); a font program's /Length1-3 or /Subtype. Anything
// else is content.
CosStreamPurpose streamPurpose(const CosDictionary& dictionary, const CosResolveFn* resolve);
// The budget for the stream: by purpose; an image with a direct /Width and /Height gets one
// from its size and no expansion guard.
StreamDecodeBudget streamDecodeBudget(const CosDictionary& dictionary, const CosResolveFn* resolve);

// Decodes data (the stream's payload, already decrypted) through the filters named by the
// stream dictionary. Without resolve, references in /Filter and /DecodeParms are not followed.
// Decoding stops before the first filter named stopBeforeFilter. Stages pass their output on
// as they produce it, and every write is checked against the budget (by default the
// dictionary's, see streamDecodeBudget) and the stage's expansion limit.
// Throws UnsupportedFilterException for unknown filters and CosParseException for bad data,
// including output past the budget (the message names the cap) or the expansion limit.
Bytes decodeStream(const CosDictionary& dictionary, const Bytes& data, const CosResolveFn* resolve,
                   std::optional<std::string_view> stopBeforeFilter = std::nullopt);
Bytes decodeStream(const CosDictionary& dictionary, const Bytes& data, const CosResolveFn* resolve,
                   std::optional<std::string_view> stopBeforeFilter,
                   const StreamDecodeBudget& budget);
// The same with a budget of maxDecodedBytes (and the expansion guard on).
Bytes decodeStream(const CosDictionary& dictionary, const Bytes& data, const CosResolveFn* resolve,
                   std::optional<std::string_view> stopBeforeFilter, size_t maxDecodedBytes);

inline Bytes decodeStream(const CosStream& stream, const CosResolveFn* resolve = nullptr,
                          std::optional<std::string_view> stopBeforeFilter = std::nullopt) {
    static const CosDictionary empty;
    return decodeStream(stream.dictionary() ? *stream.dictionary() : empty, stream.data(), resolve,
                        stopBeforeFilter);
}

// Totals of the filter work done on one thread while diagnostics are on.
struct FilterDiagnostics {
    struct Phase {
        double seconds = 0;
        uint64_t runs = 0;
    };
    // Phases flate, lzw, ccitt, runLength, asciiFilter.
    std::map<std::string, Phase> phases;
    // bytesDecodedFlate, bytesDecodedCcitt, bytesDecodedOther: output bytes.
    std::map<std::string, uint64_t> counters;
};

// Starts (or with nullptr stops) recording the filters run on the calling thread.
void setFilterDiagnostics(FilterDiagnostics* diagnostics);

// The PNG (Predictor 10-15 and any other value above 2) and TIFF (Predictor 2) predictors of
// Flate and LZW data; parameters may be nullptr. Predictor 1 or less returns data unchanged.
// Invalid parameters (BitsPerComponent other than 1, 2, 4, 8, 16; Colors or Columns out of
// range) and bad PNG row types are a CosParseException. keepPartialRow: see StreamDecodeBudget.
Bytes applyPredictor(const Bytes& data, const CosDictionary* parameters,
                     bool keepPartialRow = false);

}  // namespace chalkor
