/*
 * Turns PDF function objects (sampled type 0, exponential type 2, stitching type 3, calculator
 * type 4, and arrays of single-input functions) into objects that map input numbers to output
 * numbers. FunctionParser walks the object graph recursively with a depth limit, finds
 * self-containing functions through its active set, and stores both successes and final failures
 * in the per-document PdfFunctionCache. Each evaluation goes through PdfFunction::evaluate, which
 * turns missing or non-finite inputs into 0 and gives every subclass fixed-size input and output
 * buffers. Subclasses then clamp to their own domains and ranges, and they turn non-finite
 * intermediate results into defaults, so evaluation never fails.
 */
#include "pdf_graphics/color/function.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "pdf_graphics/color/postscript_calculator.h"
#include "pdf_graphics/failure.h"
#include "pdf_graphics/limits.h"

namespace chalkor {

namespace {

// Clamp that tolerates an inverted range (lo > hi gives lo) and never sees a NaN.
double clampTo(double x, double lo, double hi) {
    // The order of the two tests matters. For example, clampTo(5, 2, 1) first gives 1 and then 2,
    // so an inverted range yields lo.
    if (x > hi) x = hi;
    if (x < lo) x = lo;
    return x;
}

// Linear map of x from [x0, x1] onto [y0, y1]. For example, x = 0.5 from [0, 1] onto [0, 10] gives
// 5. A zero-width source or an overflowing result gives y0.
double interpolate(double x, double x0, double x1, double y0, double y1) {
    if (x1 == x0) return y0;
    double y = y0 + (x - x0) * (y1 - y0) / (x1 - x0);
    return std::isfinite(y) ? y : y0;
}

// Flat list of lo/hi bounds: entry 2i is the low bound of dimension i and entry 2i+1 is its high
// bound. readPairs guarantees an even length.
struct Pairs {
    std::vector<double> values;
    size_t count() const { return values.size() / 2; }
    double lo(size_t i) const { return values[2 * i]; }
    double hi(size_t i) const { return values[2 * i + 1]; }
};

class SampledFunction final : public PdfFunction {
public:
    SampledFunction(Pairs domain, Pairs range, std::vector<int64_t> size, int bps, Pairs encode,
                    Pairs decode, Bytes data)
        : PdfFunction(int(domain.count()), int(range.count())),
          domain_(std::move(domain)),
          range_(std::move(range)),
          size_(std::move(size)),
          bps_(bps),
          encode_(std::move(encode)),
          decode_(std::move(decode)),
          data_(std::move(data)) {
        // Largest raw sample, used to scale samples into the Decode range; for example, 4 bits
        // gives 15.
        maxSample_ = bps_ >= 32 ? 4294967295.0 : double((uint64_t(1) << bps_) - 1);
        // A Size entry below 1 is stored as 0, so such a function has no samples and outputs only
        // its Decode low bounds.
        empty_ = std::any_of(size_.begin(), size_.end(), [](int64_t s) { return s < 1; });
    }

protected:
    void evaluateChecked(const double* in, double* out) const override {
        const size_t m = domain_.count();
        const size_t n = range_.count();
        if (empty_) {
            // In this case the output is decode_.lo(j), and it is not clamped to Range.
            for (size_t j = 0; j < n; ++j) out[j] = decodeSample(j, 0);
            return;
        }
        uint64_t base[limits::kMaxFunctionInputs];
        uint64_t stride[limits::kMaxFunctionInputs];
        double frac[limits::kMaxFunctionInputs];
        uint64_t s = 1;
        for (size_t i = 0; i < m; ++i) {
            double x = clampTo(in[i], domain_.lo(i), domain_.hi(i));
            double e = interpolate(x, domain_.lo(i), domain_.hi(i), encode_.lo(i), encode_.hi(i));
            // The encoded position is clamped to the grid. For example, Domain [0,1], Encode
            // [0,2], Size 3 and x = 0.75 give e = 1.5, base 1 and frac 0.5.
            e = clampTo(e, 0.0, double(size_[i] - 1));
            double f = std::floor(e);
            base[i] = uint64_t(f);
            frac[i] = e - f;
            // At the last grid point there is no next sample to blend with, so the weight goes
            // wholly to the last sample.
            if (base[i] >= uint64_t(size_[i] - 1)) {
                base[i] = uint64_t(size_[i] - 1);
                frac[i] = 0;
            }
            // Strides make the first input vary fastest. For example, Sizes [3,4] give strides
            // [1,3], so grid point (2,1) is sample 5.
            stride[i] = s;
            s *= uint64_t(size_[i]);
        }
        // Only dimensions with a fractional part spread over two samples.
        size_t spread[limits::kMaxFunctionInputs];
        size_t spreadCount = 0;
        uint64_t origin = 0;
        for (size_t i = 0; i < m; ++i) {
            origin += base[i] * stride[i];
            if (frac[i] > 0) spread[spreadCount++] = i;
        }
        for (size_t j = 0; j < n; ++j) {
            double acc = 0;
            // Multilinear interpolation over the 2^spreadCount corners of the cell. Each bit k of
            // corner picks the upper or lower neighbour along dimension spread[k], with weight
            // frac or 1 - frac. In the 1.5 example, samples 1 and 2 each get weight 0.5.
            for (uint32_t corner = 0; corner < (1u << spreadCount); ++corner) {
                double weight = 1;
                uint64_t index = origin;
                for (size_t k = 0; k < spreadCount; ++k) {
                    size_t i = spread[k];
                    if (corner & (1u << k)) {
                        weight *= frac[i];
                        index += stride[i];
                    } else {
                        weight *= 1 - frac[i];
                    }
                }
                // Samples store all n outputs of a grid point together, so output j of grid point
                // index is at index * n + j.
                acc += weight * sample(index * n + j);
            }
            out[j] = clampTo(decodeSample(j, acc), range_.lo(j), range_.hi(j));
        }
    }

private:
    double decodeSample(size_t j, double v) const {
        // Maps a raw sample from 0..maxSample_ into the Decode pair of output j. For example, 8
        // bits, sample 255 and Decode [0,1] give 1. A non-finite result falls back to the low
        // bound.
        double y = decode_.lo(j) + v / maxSample_ * (decode_.hi(j) - decode_.lo(j));
        return std::isfinite(y) ? y : decode_.lo(j);
    }
    // A sample beyond the data reads 0.
    double sample(uint64_t index) const {
        uint64_t bit = index * uint64_t(bps_);
        uint64_t byte = bit >> 3;
        const uint64_t size = data_.size();
        // Fast paths for byte-aligned widths; the 16-bit path reads big-endian.
        if (bps_ == 8) return byte < size ? data_[byte] : 0;
        if (bps_ == 16) return byte + 1 < size ? (data_[byte] << 8) | data_[byte + 1] : 0;
        // Other widths are read bit by bit, most significant bit first. A sample that ends past
        // the data reads 0.
        if ((bit + uint64_t(bps_) + 7) / 8 > size) return 0;
        uint64_t v = 0;
        for (int k = 0; k < bps_; ++k, ++bit)
            v = (v << 1) | ((data_[bit >> 3] >> (7 - (bit & 7))) & 1);
        return double(v);
    }

    Pairs domain_, range_;
    std::vector<int64_t> size_;
    int bps_;
    Pairs encode_, decode_;
    Bytes data_;
    // Divisor that scales samples; the constructor sets it from bps_.
    double maxSample_ = 255;
    // True when some Size entry is 0; evaluation then skips the grid entirely.
    bool empty_ = false;
};

class ExponentialFunction final : public PdfFunction {
public:
    ExponentialFunction(Pairs domain, std::optional<Pairs> range, std::vector<double> c0,
                        std::vector<double> c1, double n)
        : PdfFunction(1, int(c0.size())),
          domain_(std::move(domain)),
          range_(std::move(range)),
          c0_(std::move(c0)),
          c1_(std::move(c1)),
          n_(n) {}

protected:
    void evaluateChecked(const double* in, double* out) const override {
        double x = clampTo(in[0], domain_.lo(0), domain_.hi(0));
        double d = domain_.hi(0) - domain_.lo(0);
        // t is the position in the domain, from 0 to 1; a zero-width domain is divided by 1 so
        // that it gives 0.
        double t = (x - domain_.lo(0)) / (d == 0 ? 1 : d);
        double p = std::pow(t, n_);
        for (size_t j = 0; j < c0_.size(); ++j) {
            // Blends C0 into C1 by t^N. For example, C0 0, C1 1, N 2 and x = 0.5 give 0.25. A
            // non-finite result, such as 0 raised to a negative N, gives C0.
            double y = c0_[j] + p * (c1_[j] - c0_[j]);
            if (!std::isfinite(y)) y = c0_[j];
            // Range is optional, and outputs beyond its length stay unclamped.
            if (range_ && j < range_->count()) y = clampTo(y, range_->lo(j), range_->hi(j));
            out[j] = y;
        }
    }

private:
    Pairs domain_;
    std::optional<Pairs> range_;
    std::vector<double> c0_, c1_;
    double n_;
};

class StitchingFunction final : public PdfFunction {
public:
    StitchingFunction(Pairs domain, std::optional<Pairs> range,
                      std::vector<PdfFunctionPtr> functions, std::vector<double> bounds,
                      std::vector<double> encode, int outputs)
        : PdfFunction(1, outputs),
          domain_(std::move(domain)),
          range_(std::move(range)),
          functions_(std::move(functions)),
          bounds_(std::move(bounds)),
          encode_(std::move(encode)) {}

protected:
    void evaluateChecked(const double* in, double* out) const override {
        double d0 = domain_.lo(0), d1 = domain_.hi(0);
        double x = clampTo(in[0], d0, d1);
        size_t k = 0;
        while (k < bounds_.size() && bounds_[k] <= x) ++k;
        // There can be more Bounds than sub-functions would need, so k is capped at the last
        // sub-function.
        k = std::min(k, functions_.size() - 1);
        // Sub-domain [lo, hi] of sub-function k, with the outer Domain at either end. For example,
        // Domain [0,1], Bounds [0.5] and x = 0.75 give k 1, lo 0.5 and hi 1.
        double lo = k > 0 && k - 1 < bounds_.size() ? bounds_[k - 1] : d0;
        double hi = k < bounds_.size() ? bounds_[k] : d1;
        // A missing Encode pair defaults to [0,1], so in the example above t = 0.5.
        double e0 = 2 * k < encode_.size() ? encode_[2 * k] : 0;
        double e1 = 2 * k + 1 < encode_.size() ? encode_[2 * k + 1] : 1;
        double t = hi == lo ? e0 : interpolate(x, lo, hi, e0, e1);
        std::fill(out, out + outputs(), 0.0);
        // outputs() is the smallest output count among the sub-functions, so each one fills every
        // slot read here.
        functions_[k]->evaluate(std::span<const double>(&t, 1),
                                std::span<double>(out, size_t(outputs())));
        if (range_)
            for (size_t j = 0; j < range_->count() && j < size_t(outputs()); ++j)
                out[j] = clampTo(out[j], range_->lo(j), range_->hi(j));
    }

private:
    Pairs domain_;
    std::optional<Pairs> range_;
    std::vector<PdfFunctionPtr> functions_;
    std::vector<double> bounds_, encode_;
};

class CalculatorFunction final : public PdfFunction {
public:
    CalculatorFunction(Pairs domain, Pairs range, PdfCalculatorProgram program)
        : PdfFunction(int(domain.count()), int(range.count())),
          domain_(std::move(domain)),
          range_(std::move(range)),
          program_(std::move(program)) {}

protected:
    void evaluateChecked(const double* in, double* out) const override {
        double inputs[limits::kMaxFunctionInputs];
        for (size_t i = 0; i < domain_.count(); ++i)
            inputs[i] = clampTo(in[i], domain_.lo(i), domain_.hi(i));
        // Inputs are clamped to Domain before the program runs.
        PdfCalculatorRun run = program_.run(std::span<const double>(inputs, domain_.count()));
        const size_t n = range_.count();
        // A failed run outputs the low bound of every Range pair.
        if (run.error) {
            for (size_t j = 0; j < n; ++j) out[j] = range_.lo(j);
            return;
        }
        const auto& stack = run.stack;
        for (size_t j = 0; j < n; ++j) {
            // Output j is the entry n - 1 - j below the top; missing entries read 0.
            size_t fromTop = n - 1 - j;
            double v = 0;
            if (fromTop < stack.size()) {
                const PdfCalculatorValue& value = stack[stack.size() - 1 - fromTop];
                if (value.isNumber())
                    v = value.number();
                else if (value.kind == PdfCalculatorValue::Kind::boolean)
                    v = value.boolean ? 1 : 0;
            }
            out[j] = clampTo(v, range_.lo(j), range_.hi(j));
        }
    }

private:
    Pairs domain_, range_;
    PdfCalculatorProgram program_;
};

class FunctionArray final : public PdfFunction {
public:
    FunctionArray(std::vector<PdfFunctionPtr> functions, int outputs)
        : PdfFunction(1, outputs), functions_(std::move(functions)) {}

protected:
    void evaluateChecked(const double* in, double* out) const override {
        // Each member takes the same single input and writes its outputs after the previous
        // member's outputs. The parser keeps the total at or below kMaxFunctionOutputs, so the
        // shared buffer holds them all.
        double* cursor = out;
        for (const auto& f : functions_) {
            f->evaluate(std::span<const double>(in, 1),
                        std::span<double>(cursor, size_t(f->outputs())));
            cursor += f->outputs();
        }
    }

private:
    std::vector<PdfFunctionPtr> functions_;
};

std::optional<Pairs> readPairs(const PdfObjectAccess& access, const CosDictPtr& dict,
                               std::string_view key) {
    // Fewer than two numbers gives nullopt. An odd count drops the trailing unpaired value, so [0
    // 1 2] becomes the single pair [0,1].
    auto values = access.numbers(dict, key);
    if (!values || values->size() < 2) return std::nullopt;
    values->resize(values->size() & ~size_t(1));
    return Pairs{std::move(*values)};
}

class FunctionParser {
public:
    FunctionParser(const PdfObjectAccess& access, PdfFunctionCache* cache)
        : access_(access), cache_(cache) {}

    PdfFunctionPtr parse(const CosPtr& object, int depth) {
        CosPtr target = access_.deref(object);
        // Null objects give nullptr without a report and without a cache entry.
        if (target->isNull()) return nullptr;
        // Hitting the depth limit is marked so that the failures it causes are not cached, because
        // the same object reached at a shallower depth may parse.
        if (depth >= limits::kMaxFunctionDepth) {
            depthLimited_ = true;
            return nullptr;
        }
        if (cache_)
            if (PdfFunctionPtr* cached = cache_->find(target)) return *cached;
        // An object that is already being parsed higher up contains itself; it fails here without
        // a report or cache entry, and that failure spreads to its parent.
        if (!active_.insert(target.get()).second) return nullptr;  // contains itself
        bool limitedBefore = depthLimited_;
        // depthLimited_ is reset so that it tracks only this object's subtree, and it is merged
        // back into the saved value afterwards so that enclosing parses also see it.
        depthLimited_ = false;
        PdfFunctionPtr result;
        reason_.clear();
        // Any reason delivered through the second callback is kept in reason_ and reported with
        // the object when no function results.
        pdfReadOrReport([&] { result = parseUncached(target, depth); },
                        [&](const std::string& why) { reason_ = why; });
        if (!result && !reason_.empty()) access_.problem(target, "function: " + reason_);
        // reason_ is shared by nested parses, so it is cleared here; a parent's later fail() then
        // reports only its own reason.
        reason_.clear();
        active_.erase(target.get());
        // Successes are always stored. Failures are stored only when no depth limit was reached
        // below this object.
        if (cache_ && (result || !depthLimited_)) cache_->store(target, result);
        depthLimited_ = depthLimited_ || limitedBefore;
        return result;
    }

private:
    // A function that cannot be used: its reason is reported with the object.
    PdfFunctionPtr fail(const char* why) {
        reason_ = why;
        return nullptr;
    }

    PdfFunctionPtr parseUncached(const CosPtr& target, int depth) {
        if (auto array = cosCast<CosArray>(target)) {
            std::vector<PdfFunctionPtr> parts;
            int outputs = 0;
            for (const CosPtr& item : *array) {
                PdfFunctionPtr f = parse(item, depth + 1);
                if (!f) return fail("an element of the function array is unusable");
                // Members that take more than one input are skipped. An unusable member fails the
                // whole array.
                if (f->inputs() != 1) continue;
                outputs += f->outputs();
                if (outputs > limits::kMaxFunctionOutputs) return fail("too many outputs");
                parts.push_back(std::move(f));
            }
            if (outputs == 0) return fail("function array without outputs");
            return std::make_shared<FunctionArray>(std::move(parts), outputs);
        }
        auto stream = cosCast<CosStream>(target);
        CosDictPtr dict = stream ? stream->dictionary() : cosCast<CosDictionary>(target);
        if (!dict) return fail("not a dictionary or stream");
        auto type = cosIntegerValue(access_.get(dict, "FunctionType"));
        if (!type) return fail("no FunctionType");
        // A missing Domain defaults to [0,1]. Evaluation uses fixed buffers of kMaxFunctionInputs
        // inputs and kMaxFunctionOutputs outputs, which is why both counts are limited here.
        Pairs domain = readPairs(access_, dict, "Domain").value_or(Pairs{{0, 1}});
        if (domain.count() > size_t(limits::kMaxFunctionInputs)) return fail("too many inputs");
        std::optional<Pairs> range = readPairs(access_, dict, "Range");
        if (range && range->count() > size_t(limits::kMaxFunctionOutputs))
            return fail("too many outputs");
        switch (*type) {
            case 0:
                return parseSampled(stream, dict, std::move(domain), std::move(range));
            case 2:
                return parseExponential(dict, std::move(domain), std::move(range));
            case 3:
                return parseStitching(dict, std::move(domain), std::move(range), depth);
            case 4: {
                if (!stream) return fail("calculator function is not a stream");
                if (!range) return fail("calculator function without Range");
                auto data = access_.decode(stream, "function: calculator program");
                // A failed decode returns without setting a reason, so nothing is reported here.
                if (!data) return nullptr;
                auto program = PdfCalculatorProgram::parse(data->view());
                if (!program) return fail("calculator program cannot be parsed");
                return std::make_shared<CalculatorFunction>(std::move(domain), std::move(*range),
                                                            std::move(*program));
            }
            default:
                return fail("unknown FunctionType");
        }
    }

    PdfFunctionPtr parseSampled(const CosStreamPtr& stream, const CosDictPtr& dict, Pairs domain,
                                std::optional<Pairs> range) {
        if (!stream) return fail("sampled function is not a stream");
        if (!range) return fail("sampled function without Range");
        auto sizes = access_.numbers(dict, "Size");
        // Size needs one entry per input, and any extra entries are ignored.
        if (!sizes || sizes->size() < domain.count()) return fail("Size missing or too short");
        std::vector<int64_t> size;
        uint64_t total = range->count();
        for (size_t i = 0; i < domain.count(); ++i) {
            double s = (*sizes)[i];
            // This test also rejects NaN, since NaN never equals its floor, and infinity, since it
            // is above the cap.
            if (s != std::floor(s) || s > double(limits::kMaxSampledFunctionSamples))
                return fail("Size is not a usable sample count");
            size.push_back(s < 1 ? 0 : int64_t(s));
            if (s >= 1) {
                // total starts at the output count. For example, 3 outputs and Sizes [2,4] give 24
                // samples against the cap, and sizes below 1 do not count.
                total *= uint64_t(s);  // each factor is below 2^28, so the check below is exact
                if (total > limits::kMaxSampledFunctionSamples)
                    return fail("more samples than the sampled-function cap");
            }
        }
        int64_t bps = cosIntegerValue(access_.get(dict, "BitsPerSample")).value_or(8);
        if (bps != 1 && bps != 2 && bps != 4 && bps != 8 && bps != 12 && bps != 16 && bps != 24 &&
            bps != 32)
            return fail("unsupported BitsPerSample");
        std::optional<Pairs> encode = readPairs(access_, dict, "Encode");
        // A missing or short Encode is rebuilt as [0, Size-1] for each input, which spans the
        // whole grid.
        if (!encode || encode->count() < domain.count()) {
            encode = Pairs{};
            for (int64_t s : size) {
                encode->values.push_back(0);
                encode->values.push_back(double(std::max<int64_t>(s - 1, 0)));
            }
        }
        std::optional<Pairs> decode = readPairs(access_, dict, "Decode");
        // A missing or short Decode uses the Range values.
        if (!decode || decode->count() < range->count()) decode = range;
        auto data = access_.decode(stream, "function: samples");
        if (!data) return nullptr;
        return std::make_shared<SampledFunction>(std::move(domain), std::move(*range),
                                                 std::move(size), int(bps), std::move(*encode),
                                                 std::move(*decode), std::move(*data));
    }

    PdfFunctionPtr parseExponential(const CosDictPtr& dict, Pairs domain,
                                    std::optional<Pairs> range) {
        // C0 and C1 default to [0] and [1]. Their common length becomes the output count.
        std::vector<double> c0 = access_.numbers(dict, "C0").value_or(std::vector<double>{0});
        std::vector<double> c1 = access_.numbers(dict, "C1").value_or(std::vector<double>{1});
        if (c0.size() != c1.size() || c0.empty() || c0.size() > size_t(limits::kMaxFunctionOutputs))
            return fail("C0 and C1 do not match");
        double n = access_.number(dict, "N").value_or(1);
        // Only the first Domain pair is kept, because this function has one input.
        domain.values.resize(2);
        return std::make_shared<ExponentialFunction>(std::move(domain), std::move(range),
                                                     std::move(c0), std::move(c1), n);
    }

    PdfFunctionPtr parseStitching(const CosDictPtr& dict, Pairs domain, std::optional<Pairs> range,
                                  int depth) {
        auto array = cosCast<CosArray>(access_.get(dict, "Functions"));
        if (!array || array->empty()) return fail("stitching function without Functions");
        std::vector<PdfFunctionPtr> functions;
        int outputs = -1;
        for (const CosPtr& item : *array) {
            PdfFunctionPtr f = parse(item, depth + 1);
            if (!f || f->inputs() != 1)
                return fail("a stitched function is unusable or takes more than one input");
            // The output count is the smallest among the sub-functions, so every sub-function can
            // supply it.
            outputs = outputs < 0 ? f->outputs() : std::min(outputs, f->outputs());
            functions.push_back(std::move(f));
        }
        // Missing Bounds and Encode are left empty; evaluation then falls back to the Domain ends
        // and to [0,1].
        std::vector<double> bounds =
            access_.numbers(dict, "Bounds").value_or(std::vector<double>{});
        std::vector<double> encode =
            access_.numbers(dict, "Encode").value_or(std::vector<double>{});
        domain.values.resize(2);
        return std::make_shared<StitchingFunction>(std::move(domain), std::move(range),
                                                   std::move(functions), std::move(bounds),
                                                   std::move(encode), outputs);
    }

    const PdfObjectAccess& access_;
    PdfFunctionCache* cache_;
    std::unordered_set<const CosObject*> active_;
    bool depthLimited_ = false;
    std::string reason_;  // why the function being parsed is unusable
};

}  // namespace

PdfFunctionPtr* PdfFunctionCache::find(const CosPtr& object) {
    auto it = entries_.find(object.get());
    // Returns a pointer to the stored function, which may be null for a cached failure, or nullptr
    // when the object is not in the cache.
    return it == entries_.end() ? nullptr : &it->second.second;
}

void PdfFunctionCache::store(const CosPtr& object, PdfFunctionPtr function) {
    // Each entry keeps the object alive together with its result, so the raw-pointer key stays
    // unique while the entry exists.
    entries_[object.get()] = {object, std::move(function)};
}

PdfFunctionPtr PdfFunction::parse(const PdfObjectAccess& access, const CosPtr& object,
                                  PdfFunctionCache* cache) {
    if (!object) return nullptr;
    // Each call gets a fresh parser; only the cache is shared between calls.
    FunctionParser parser(access, cache);
    return parser.parse(object, 0);
}

void PdfFunction::evaluate(std::span<const double> in, std::span<double> out) const {
    // Inputs missing from `in` read 0, and non-finite inputs also read 0.
    double inputs[limits::kMaxFunctionInputs] = {};
    for (int i = 0; i < inputs_ && size_t(i) < in.size(); ++i)
        inputs[i] = std::isfinite(in[i]) ? in[i] : 0.0;
    double outputs[limits::kMaxFunctionOutputs] = {};
    evaluateChecked(inputs, outputs);
    // Copies no more than `out` can hold, and slots beyond outputs_ are left untouched.
    for (size_t j = 0; j < out.size() && j < size_t(outputs_); ++j) out[j] = outputs[j];
}

std::vector<double> PdfFunction::evaluate(std::span<const double> in) const {
    // The result is sized to the output count, so every output is returned.
    std::vector<double> out(static_cast<size_t>(outputs_));
    evaluate(in, out);
    return out;
}

}  // namespace chalkor
