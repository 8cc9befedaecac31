/*
 * Decodes a stream's bytes through the filters its dictionary names, each stage handing its output
 * to the next as soon as it produces it. decodeStream resolves /Filter and /DecodeParms, finds
 * each filter with findStreamFilter, drops Crypt stages and builds the chain from the last stage
 * back. Each stage is a StageInput wrapping the filter's decoder, whose output goes to a
 * StageGuard, then to an optional predictor, then to the next stage's StageInput or the final
 * collector. StageGuard checks every write against a byte budget shared by the whole chain and
 * against its stage's expansion ratio, which it reads live from its StageInput's received count.
 * streamPurpose and streamDecodeBudget choose that budget from the dictionary, and when
 * setFilterDiagnostics has installed a record for the thread, the wrappers time their calls for
 * per-filter totals.
 */
#include "pdf_cos/filters/filters.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pdf_cos/errors.h"
#include "pdf_cos/filters/stream_filter.h"

namespace chalkor {

namespace {

// Follows references until the object is no longer one, so an indirect /Filter or /DecodeParms
// becomes the value it names. After kMaxReferenceHops steps it throws, which ends a cycle of
// references naming each other. Without resolve the object comes back as it is, reference or not,
// and a null result stops the loop.
CosPtr resolveObject(CosPtr object, const CosResolveFn* resolve) {
    if (!resolve) return object;
    for (int hops = 0; object && object->isReference(); ++hops) {
        if (hops >= limits::kMaxReferenceHops) throw CosParseException("reference cycle");
        object = (*resolve)(static_cast<const CosReference&>(*object));
    }
    return object;
}

// Kept per thread, so each thread records only its own filter runs; null means diagnostics are off
// and the stage wrappers call straight through without reading the clock.
thread_local FilterDiagnostics* tDiagnostics = nullptr;

// Phase and byte counter of a filter for diagnostics.
std::pair<const char*, const char*> diagnosticNames(std::string_view name) {
    // Only names that decodeStream actually applies reach here, so the final fallback covers the
    // ASCIIHex and ASCII85 filters in both spellings; the strings must match the keys documented
    // on FilterDiagnostics.
    if (name == "FlateDecode" || name == "Fl") return {"flate", "bytesDecodedFlate"};
    if (name == "LZWDecode" || name == "LZW") return {"lzw", "bytesDecodedOther"};
    if (name == "CCITTFaxDecode" || name == "CCF") return {"ccitt", "bytesDecodedCcitt"};
    if (name == "RunLengthDecode" || name == "RL") return {"runLength", "bytesDecodedOther"};
    if (name == "Crypt") return {"crypt", "bytesDecodedOther"};
    return {"asciiFilter", "bytesDecodedOther"};
}

// One filter named in /Filter; parameters points into a dictionary that decodeStream keeps alive
// in keepAlive, or is null when the stage has none.
struct ChainStage {
    std::string name;
    const CosDictionary* parameters = nullptr;
};

// The name stored under key, following references when resolve is given; an empty view stands for
// a missing key or a value of another type, which streamPurpose treats as no name at all.
std::string_view nameAt(const CosDictionary& dictionary, std::string_view key,
                        const CosResolveFn* resolve) {
    CosPtr value = resolveObject(dictionary.get(key), resolve);
    auto* name = cosAs<CosName>(value.get());
    return name ? std::string_view(name->value()) : std::string_view();
}

// Tries the full key first and the inline-image abbreviation second, so /Width wins over /W when
// both are present; no resolve function is passed, so the values are read as they stand.
std::optional<int64_t> integerAt(const CosDictionary& dictionary, std::string_view key,
                                 std::string_view abbreviation) {
    if (auto value = cosIntegerValue(dictionary.get(key))) return value;
    return cosIntegerValue(dictionary.get(abbreviation));
}

// The largest number of components an image's bytes can hold per pixel: plain names give
// theirs, DeviceN its colorant count, anything else (ICC, Indexed, ...) at most four.
int64_t imageComponentBound(const CosDictionary& dictionary) {
    // Inline images spell the key /CS, so it is the fallback when /ColorSpace is absent.
    CosPtr space = dictionary.get("ColorSpace");
    if (!space) space = dictionary.get("CS");
    if (auto* name = cosAs<CosName>(space.get())) {
        const std::string& n = name->value();
        // Indexed images hold one palette index per pixel, so they count as one component whatever
        // the palette's base space.
        if (n == "DeviceGray" || n == "G" || n == "Indexed" || n == "I") return 1;
        if (n == "DeviceRGB" || n == "RGB") return 3;
    }
    // Of the array colour spaces, only DeviceN and NChannel with a colorant array in second place
    // get a count of their own, and it never drops below four: six colorants give 6, two give 4.
    if (auto* list = cosAs<CosArray>(space.get()); list && list->size() >= 2) {
        auto* family = cosAs<CosName>(list->at(0).get());
        auto* colorants = cosAs<CosArray>(list->at(1).get());
        if (family && (family->value() == "DeviceN" || family->value() == "NChannel") && colorants)
            return std::max<int64_t>(4, int64_t(colorants->size()));
    }
    // Anything unrecognised, including a missing colour space, is assumed to need four components.
    return 4;
}

// Write side of one stage: charges the chain's budget and checks the stage's expansion before
// anything reaches the next stage.
class StageGuard final : public ByteSink {
public:
    // chainWritten and budget belong to decodeStream and are shared by every guard of the chain,
    // so they must outlive it; filter views the stage's name, which lives in decodeStream's stages
    // vector.
    StageGuard(ByteSink& next, uint64_t& chainWritten, const StreamDecodeBudget& budget,
               std::string_view filter, uint64_t expansion, uint64_t chainExpansion,
               uint64_t chainAllowance)
        : next_(next),
          chainWritten_(chainWritten),
          budget_(budget),
          filter_(filter),
          expansion_(expansion),
          chainExpansion_(chainExpansion),
          chainAllowance_(chainAllowance) {}
    // Must be called before the first write while the expansion guard is on, since write reads the
    // count through this pointer; decodeStream sets it right after opening the stage.
    void setInput(const uint64_t* received) { received_ = received; }
    void write(const uint8_t* data, size_t size) override {
        // Written as a subtraction so no sum can overflow; chainWritten_ never passes
        // budget_.bytes because each write is checked first. With a 100-byte budget and 90 bytes
        // written, a 10-byte write passes and an 11-byte one throws.
        if (size > budget_.bytes - chainWritten_)
            throw CosParseException(std::string(filter_) + ": decoded data passes the " +
                                    budget_.name + " of " + std::to_string(budget_.bytes) +
                                    " bytes");
        if (budget_.guardExpansion) {
            const uint64_t slack = limits::kExpansionAllowanceBytes;
            // This stage's output so far may not exceed expansion_ times the input its decoder has
            // received so far, plus a fixed slack, so a decoder that balloons a small input is
            // stopped mid-stream. With a ratio of 10 and 50 bytes received, output may reach 500
            // bytes plus the slack.
            if (written_ + size > expansion_ * *received_ + slack)
                throw CosParseException(std::string(filter_) + ": decoded data passes " +
                                        std::to_string(expansion_) +
                                        " times its input (expansion cap)");
            // The total written by all stages is held to the encoded size times the largest ratio
            // of any stage, computed once in decodeStream.
            if (chainWritten_ + size > chainAllowance_ + slack)
                throw CosParseException(std::string(filter_) + ": decoded data passes " +
                                        std::to_string(chainExpansion_) +
                                        " times the encoded stream (expansion cap)");
        }
        // Counted before forwarding; a later stage's own guard checks its output against this same
        // shared chainWritten_.
        chainWritten_ += size;
        written_ += size;
        forward([&] { next_.write(data, size); });
    }
    void finish() override {
        forward([&] { next_.finish(); });
    }
    uint64_t written() const { return written_; }
    double forwardedSeconds() const { return forwardedSeconds_; }

private:
    // Measures the time spent in everything downstream of this stage; decodeStream subtracts it
    // from the stage's StageInput time so each filter's seconds cover its own work only. With
    // diagnostics off it just makes the call.
    template <typename F>
    void forward(F&& call) {
        if (!tDiagnostics) return call();
        const auto start = std::chrono::steady_clock::now();
        call();
        forwardedSeconds_ +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    ByteSink& next_;
    uint64_t& chainWritten_;
    const StreamDecodeBudget& budget_;
    std::string_view filter_;
    uint64_t expansion_;
    uint64_t chainExpansion_;
    uint64_t chainAllowance_;
    // Points at the matching StageInput's counter, so each check sees the count as it grows; null
    // until setInput.
    const uint64_t* received_ = nullptr;
    uint64_t written_ = 0;
    double forwardedSeconds_ = 0;
};

// Read side of one stage: counts what the stage received and the time it spent, its
// downstream stages included.
class StageInput final : public ByteSink {
public:
    // Owns the decoder the filter opened; that decoder writes into this stage's StageGuard.
    explicit StageInput(std::unique_ptr<ByteSink> decoder) : decoder_(std::move(decoder)) {}
    void write(const uint8_t* data, size_t size) override {
        // Counted before decoding, so the guard's expansion check, which runs inside this very
        // call, already includes these input bytes.
        received_ += size;
        timed([&] { decoder_->write(data, size); });
    }
    void finish() override {
        timed([&] { decoder_->finish(); });
    }
    // Hands out the counter's address rather than its value so StageGuard reads the live total.
    const uint64_t* received() const { return &received_; }
    double seconds() const { return seconds_; }

private:
    template <typename F>
    void timed(F&& call) {
        // The measured time includes every downstream stage the decoder writes into during the
        // call; StageGuard's forwardedSeconds lets decodeStream take that part out again.
        if (!tDiagnostics) return call();
        const auto start = std::chrono::steady_clock::now();
        call();
        seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::unique_ptr<ByteSink> decoder_;
    uint64_t received_ = 0;
    double seconds_ = 0;
};

}  // namespace

// The filter objects are function-local statics, built once and shared by every call. Lookup is an
// exact, case-sensitive match against full names and abbreviations; an unknown name gives nullptr,
// which decodeStream turns into UnsupportedFilterException.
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

namespace {

// Forwards every write and the finish unchanged, so a stage opened through it leaves the data as
// it is.
class PassThrough final : public ByteSink {
public:
    explicit PassThrough(ByteSink& out) : out_(out) {}
    void write(const uint8_t* data, size_t size) override { out_.write(data, size); }
    void finish() override { out_.finish(); }

private:
    ByteSink& out_;
};

}  // namespace

// decodeStream skips Crypt stages before opening them, because the data it receives is already
// decrypted.
std::unique_ptr<ByteSink> CryptFilter::open(const CosDictionary*, ByteSink& out) const {
    return std::make_unique<PassThrough>(out);
}

// The fallback covers a null dictionary, a missing key and any value cosIntegerValue does not turn
// into an integer.
int64_t filterParameter(const CosDictionary* parameters, std::string_view key, int64_t fallback) {
    if (!parameters) return fallback;
    if (auto value = cosIntegerValue(parameters->get(key))) return *value;
    return fallback;
}

// The caller owns the record and must keep it alive until it passes nullptr again; only the
// calling thread is affected.
void setFilterDiagnostics(FilterDiagnostics* diagnostics) {
    tDiagnostics = diagnostics;
}

// Checks run in order and the first match wins: /Type decides before /Subtype, metadata before
// images, and a font only when nothing earlier matched. A stream with /Type /XRef and /Subtype
// /Image is therefore a cross-reference stream.
CosStreamPurpose streamPurpose(const CosDictionary& dictionary, const CosResolveFn* resolve) {
    const std::string_view type = nameAt(dictionary, "Type", resolve);
    const std::string_view subtype = nameAt(dictionary, "Subtype", resolve);
    if (type == "ObjStm") return CosStreamPurpose::objectStream;
    if (type == "XRef") return CosStreamPurpose::crossReference;
    if (type == "Metadata" || subtype == "XML") return CosStreamPurpose::metadata;
    if (subtype == "Image") return CosStreamPurpose::image;
    // An inline image's dictionary has neither key but its width and height.
    if (type.empty() && subtype.empty() && integerAt(dictionary, "Width", "W") &&
        integerAt(dictionary, "Height", "H"))
        return CosStreamPurpose::image;
    // Any of /Length1, /Length2 or /Length3 marks a font program whatever its value, since only
    // their presence is tested.
    if (subtype == "Type1C" || subtype == "CIDFontType0C" || subtype == "OpenType" ||
        dictionary.get("Length1") || dictionary.get("Length2") || dictionary.get("Length3"))
        return CosStreamPurpose::font;
    return CosStreamPurpose::content;
}

StreamDecodeBudget streamDecodeBudget(const CosDictionary& dictionary,
                                      const CosResolveFn* resolve) {
    // Non-image purposes get a fixed cap with the expansion guard on and partial rows dropped;
    // images fall through to a cap computed from their size.
    switch (streamPurpose(dictionary, resolve)) {
        case CosStreamPurpose::content:
            return {limits::kMaxDecodedContentBytes, "content stream cap", true};
        case CosStreamPurpose::objectStream:
            return {limits::kMaxDecodedObjectStreamBytes, "object stream cap", true};
        case CosStreamPurpose::crossReference:
            return {limits::kMaxDecodedXrefStreamBytes, "cross-reference stream cap", true};
        case CosStreamPurpose::font:
            return {limits::kMaxDecodedFontBytes, "font program cap", true};
        case CosStreamPurpose::metadata:
            return {limits::kMaxDecodedMetadataBytes, "metadata stream cap", true};
        case CosStreamPurpose::image:
            break;
    }
    const auto width = integerAt(dictionary, "Width", "W");
    const auto height = integerAt(dictionary, "Height", "H");
    // An image without a positive direct width and height cannot be sized, so it takes the content
    // cap with the guard on, still keeping a partial last row.
    if (!width || !height || *width <= 0 || *height <= 0)
        return {limits::kMaxDecodedContentBytes, "image cap", true, true};
    CosPtr mask = dictionary.get("ImageMask");
    if (!mask) mask = dictionary.get("IM");
    auto* isMask = cosAs<CosBoolean>(mask.get());
    // Masks are one component of one bit; other images are bounded by the component bound at 16
    // bits each, the deepest sample, rather than by their declared BitsPerComponent.
    const int64_t components = isMask && isMask->value() ? 1 : imageComponentBound(dictionary);
    const int64_t bits = isMask && isMask->value() ? 1 : 16;
    // In doubles: the product of hostile values may not fit 64 bits.
    const double rowBytes = std::ceil(double(*width) * double(components) * double(bits) / 8) + 1;
    const double bound = 2 * rowBytes * double(*height) + double(limits::kImageDecodeSlackBytes);
    // The bound is compared before conversion, so the size_t cast only ever sees values below
    // kMaxDecodedStreamBytes.
    const size_t bytes = bound >= double(limits::kMaxDecodedStreamBytes)
                             ? limits::kMaxDecodedStreamBytes
                             : size_t(bound);
    // Image budgets come from the image's own size, so the ratio guard is off and a cut-short last
    // row is kept.
    return {bytes, "image size cap", false, true};
}

Bytes decodeStream(const CosDictionary& dictionary, const Bytes& data, const CosResolveFn* resolve,
                   std::optional<std::string_view> stopBeforeFilter) {
    return decodeStream(dictionary, data, resolve, stopBeforeFilter,
                        streamDecodeBudget(dictionary, resolve));
}

Bytes decodeStream(const CosDictionary& dictionary, const Bytes& data, const CosResolveFn* resolve,
                   std::optional<std::string_view> stopBeforeFilter, size_t maxDecodedBytes) {
    return decodeStream(dictionary, data, resolve, stopBeforeFilter,
                        StreamDecodeBudget{maxDecodedBytes, "decoded size cap", true});
}

Bytes decodeStream(const CosDictionary& dictionary, const Bytes& data, const CosResolveFn* resolve,
                   std::optional<std::string_view> stopBeforeFilter,
                   const StreamDecodeBudget& budget) {
    // Keeps resolved parameter dictionaries alive while the chain runs.
    std::vector<CosPtr> keepAlive;
    std::vector<ChainStage> stages;

    // Resolved once here; every raw pointer taken below from /Filter, /DecodeParms or their array
    // entries points into objects held in keepAlive until the chain has finished.
    CosPtr filter = resolveObject(dictionary.get("Filter"), resolve);
    CosPtr parms = dictionary.get("DecodeParms");
    if (!parms) parms = dictionary.get("DP");
    parms = resolveObject(std::move(parms), resolve);
    keepAlive.push_back(filter);
    keepAlive.push_back(parms);

    // A single dictionary belongs to the first filter only; an array pairs entries with filters by
    // position, and an entry past the array's end or one that is not a dictionary gives null. With
    // /Filter [/A85 /Fl] and one /DecodeParms dictionary, the dictionary goes to A85, not Fl.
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

    // A single name makes one stage; array elements that are not names are dropped, but
    // parametersAt still gets the element's own index, so parameters stay paired with their
    // original positions.
    if (auto* name = cosAs<CosName>(filter.get())) {
        stages.push_back({name->value(), parametersAt(0)});
    } else if (auto* list = cosAs<CosArray>(filter.get())) {
        for (size_t i = 0; i < list->size(); ++i) {
            CosPtr element = resolveObject(list->at(i), resolve);
            if (auto* elementName = cosAs<CosName>(element.get()))
                stages.push_back({elementName->value(), parametersAt(i)});
        }
    }

    struct Applied {
        const ChainStage* stage;
        const StreamFilter* filter;
    };
    std::vector<Applied> applied;
    uint64_t chainExpansion = 1;
    for (const ChainStage& stage : stages) {
        // Stages before the named one are still applied; stages after it are never looked up, so
        // an unknown filter there is not an error.
        if (stopBeforeFilter && stage.name == *stopBeforeFilter) break;
        const StreamFilter* decoder = findStreamFilter(stage.name);
        if (!decoder) throw UnsupportedFilterException(stage.name);
        // Crypt stages take no part in the chain and do not raise chainExpansion.
        if (dynamic_cast<const CryptFilter*>(decoder)) continue;  // decrypted already
        applied.push_back({&stage, decoder});
        chainExpansion = std::max(chainExpansion, decoder->expansionLimit());
    }
    // With no stage left to run, the input comes back unchanged and no budget is charged.
    if (applied.empty()) return data;

    // Built from the end: each stage writes into the guard of its own output, which passes
    // the bytes through the predictor (if any) into the next stage.
    const uint64_t chainAllowance =
        data.size() > UINT64_MAX / chainExpansion ? UINT64_MAX : data.size() * chainExpansion;
    // chainAllowance saturates at UINT64_MAX instead of wrapping when the product would overflow.
    uint64_t chainWritten = 0;
    // The initial reservation is four times the input, at least 4096 bytes and never above the
    // budget: 1000 input bytes reserve 4096, 10000 reserve 40000.
    CollectingSink collector(std::min(budget.bytes, std::max(data.size() * 4, size_t(4096))));
    std::vector<std::unique_ptr<ByteSink>> predictors;
    std::vector<std::unique_ptr<StageGuard>> guards;
    std::vector<std::unique_ptr<StageInput>> inputs;
    ByteSink* next = &collector;
    // Built from the last stage back so each stage's successor exists when it is constructed;
    // guards and inputs therefore hold the last stage at index 0.
    for (size_t i = applied.size(); i-- > 0;) {
        const Applied& a = applied[i];
        if (a.filter->usesPredictor()) {
            // When openPredictor returns nothing, the guard writes straight to the next stage. A
            // predictor sits after the guard, so expansion is measured on the filter's own output.
            if (auto predictor = openPredictor(a.stage->parameters, *next, budget.keepPartialRow)) {
                next = predictor.get();
                predictors.push_back(std::move(predictor));
            }
        }
        guards.push_back(std::make_unique<StageGuard>(*next, chainWritten, budget, a.stage->name,
                                                      a.filter->expansionLimit(), chainExpansion,
                                                      chainAllowance));
        inputs.push_back(
            std::make_unique<StageInput>(a.filter->open(a.stage->parameters, *guards.back())));
        // Links the guard to its own stage's input count, which exists only once the stage has
        // been opened.
        guards.back()->setInput(inputs.back()->received());
        next = inputs.back().get();
    }
    // The encoded data enters the first stage in one write; finish then travels down the chain, a
    // decoder's finish reaching the next stage through its guard as FlateDecoder's does.
    next->write(data.data(), data.size());
    next->finish();

    if (tDiagnostics) {
        // guards and inputs run from the last stage to the first.
        for (size_t i = 0; i < applied.size(); ++i) {
            // applied runs first to last while guards and inputs run last to first: with three
            // stages, applied[0] pairs with index 2.
            const size_t k = applied.size() - 1 - i;
            const auto [phase, counter] = diagnosticNames(applied[i].stage->name);
            auto& entry = tDiagnostics->phases[phase];
            // A stage's own time is its input time minus what it spent forwarding downstream,
            // floored at zero.
            entry.seconds += std::max(0.0, inputs[k]->seconds() - guards[k]->forwardedSeconds());
            ++entry.runs;
            // Adds the stage's output as counted by its guard, before any predictor.
            tDiagnostics->counters[counter] += guards[k]->written();
        }
    }
    return collector.take();
}

}  // namespace chalkor
