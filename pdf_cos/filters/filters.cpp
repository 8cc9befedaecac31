#include "pdf_cos/filters/filters.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "pdf_cos/errors.h"
#include "pdf_cos/filters/stream_filter.h"

namespace chalkor {

namespace {

CosPtr resolveObject(CosPtr object, const CosResolveFn* resolve) {
    if (!resolve) return object;
    for (int hops = 0; object && object->isReference(); ++hops) {
        if (hops >= limits::kMaxReferenceHops) throw CosParseException("reference cycle");
        object = (*resolve)(static_cast<const CosReference&>(*object));
    }
    return object;
}

thread_local FilterDiagnostics* tDiagnostics = nullptr;

// Phase and byte counter of a filter for diagnostics.
std::pair<const char*, const char*> diagnosticNames(std::string_view name) {
    if (name == "FlateDecode" || name == "Fl") return {"flate", "bytesDecodedFlate"};
    if (name == "LZWDecode" || name == "LZW") return {"lzw", "bytesDecodedOther"};
    if (name == "CCITTFaxDecode" || name == "CCF") return {"ccitt", "bytesDecodedCcitt"};
    if (name == "RunLengthDecode" || name == "RL") return {"runLength", "bytesDecodedOther"};
    if (name == "Crypt") return {"crypt", "bytesDecodedOther"};
    return {"asciiFilter", "bytesDecodedOther"};
}

struct ChainStage {
    std::string name;
    const CosDictionary* parameters = nullptr;
};

}  // namespace

const StreamFilter* findStreamFilter(std::string_view name) {
    static const FlateFilter flate;
    static const LzwFilter lzw;
    static const AsciiHexFilter asciiHex;
    static const Ascii85Filter ascii85;
    static const RunLengthFilter runLength;
    static const CcittFaxFilter ccitt;
    static const CryptFilter crypt;
    static const std::pair<std::string_view, const StreamFilter*> table[] = {
        {"FlateDecode", &flate},
        {"Fl", &flate},
        {"LZWDecode", &lzw},
        {"LZW", &lzw},
        {"ASCIIHexDecode", &asciiHex},
        {"AHx", &asciiHex},
        {"ASCII85Decode", &ascii85},
        {"A85", &ascii85},
        {"RunLengthDecode", &runLength},
        {"RL", &runLength},
        {"CCITTFaxDecode", &ccitt},
        {"CCF", &ccitt},
        {"Crypt", &crypt},
    };
    for (const auto& [key, filter] : table)
        if (key == name) return filter;
    return nullptr;
}

int64_t filterParameter(const CosDictionary* parameters, std::string_view key, int64_t fallback) {
    if (!parameters) return fallback;
    if (auto value = cosIntegerValue(parameters->get(key))) return *value;
    return fallback;
}

void throwDecodedSizeExceeded(std::string_view filter, size_t maxOutputBytes) {
    throw CosParseException(std::string(filter) + ": decoded data exceeds " +
                            std::to_string(maxOutputBytes) + " bytes");
}

void setFilterDiagnostics(FilterDiagnostics* diagnostics) {
    tDiagnostics = diagnostics;
}

Bytes decodeStream(const CosDictionary& dictionary, const Bytes& data, const CosResolveFn* resolve,
                   std::optional<std::string_view> stopBeforeFilter) {
    return decodeStream(dictionary, data, resolve, stopBeforeFilter,
                        limits::kMaxDecodedStreamBytes);
}

Bytes decodeStream(const CosDictionary& dictionary, const Bytes& data, const CosResolveFn* resolve,
                   std::optional<std::string_view> stopBeforeFilter, size_t maxDecodedBytes) {
    // Keeps resolved parameter dictionaries alive while the chain runs.
    std::vector<CosPtr> keepAlive;
    std::vector<ChainStage> stages;

    CosPtr filter = resolveObject(dictionary.get("Filter"), resolve);
    CosPtr parms = dictionary.get("DecodeParms");
    if (!parms) parms = dictionary.get("DP");
    parms = resolveObject(std::move(parms), resolve);
    keepAlive.push_back(filter);
    keepAlive.push_back(parms);

    auto parametersAt = [&](size_t position) -> const CosDictionary* {
        if (!parms) return nullptr;
        if (auto* single = cosAs<CosDictionary>(parms.get()))
            return position == 0 ? single : nullptr;
        auto* list = cosAs<CosArray>(parms.get());
        if (!list || position >= list->size()) return nullptr;
        CosPtr entry = resolveObject(list->at(position), resolve);
        keepAlive.push_back(entry);
        return cosAs<CosDictionary>(entry.get());
    };

    if (auto* name = cosAs<CosName>(filter.get())) {
        stages.push_back({name->value(), parametersAt(0)});
    } else if (auto* list = cosAs<CosArray>(filter.get())) {
        for (size_t i = 0; i < list->size(); ++i) {
            CosPtr element = resolveObject(list->at(i), resolve);
            if (auto* elementName = cosAs<CosName>(element.get()))
                stages.push_back({elementName->value(), parametersAt(i)});
        }
    }

    Bytes current = data;
    for (const ChainStage& stage : stages) {
        if (stopBeforeFilter && stage.name == *stopBeforeFilter) break;
        const StreamFilter* decoder = findStreamFilter(stage.name);
        if (!decoder) throw UnsupportedFilterException(stage.name);
        if (!tDiagnostics) {
            current = decoder->decode(current, stage.parameters, maxDecodedBytes);
            continue;
        }
        const auto start = std::chrono::steady_clock::now();
        current = decoder->decode(current, stage.parameters, maxDecodedBytes);
        const auto [phase, counter] = diagnosticNames(stage.name);
        auto& entry = tDiagnostics->phases[phase];
        entry.seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++entry.runs;
        tDiagnostics->counters[counter] += current.size();
    }
    return current;
}

}  // namespace chalkor
