/*
 * Turns PDF colour-space objects into PdfColorSpace objects that convert component values or image
 * sample bytes to sRGB. ColorSpaceParser resolves names through the resources, recurses into
 * nested spaces such as Indexed bases and tint alternates, and reports every unusable space while
 * substituting a device space for it. Each concrete space overrides convert, which the base class
 * calls through toSrgbIntent or toSrgbFromSamplesIntent after sanitising the input into a fixed
 * buffer. Device, calibrated, ICC and tint spaces share the document's colour context, so
 * output-intent simulation and its caches apply to all of them. Parsed arrays, ICC profiles and
 * functions can be reused through the optional PdfColorSpaceCache.
 */
#include "pdf_graphics/color/color_space.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_set>

#include "pdf_graphics/color/calibrated_color_space.h"
#include "pdf_graphics/failure.h"
#include "pdf_graphics/limits.h"

namespace chalkor {

namespace {

constexpr int kMaxChannels = limits::kMaxFunctionOutputs;

double clamp01(double x) {
    if (!(x > 0)) return 0;
    return x < 1 ? x : 1;
}

PdfColorContextPtr orPlain(PdfColorContextPtr context) {
    return context ? std::move(context) : PdfColorContext::plain();
}

// A plain CMYK reading of an sRGB colour: black from the brightest channel.
std::array<double, 4> naiveCmyk(PdfColor c) {
    // Example: (1, 0.5, 0) gives k 0, then c 0, m 0.5, y 1. Pure black gives (0, 0, 0, 1)
    // directly, avoiding a division by 1 - k = 0.
    double r = clamp01(c.r()), g = clamp01(c.g()), b = clamp01(c.b());
    double k = 1 - std::max({r, g, b});
    if (k >= 1) return {0, 0, 0, 1};
    return {(1 - r - k) / (1 - k), (1 - g - k) / (1 - k), (1 - b - k) / (1 - k), k};
}

class DeviceColorSpace final : public PdfColorSpace {
public:
    enum class Kind : uint8_t { gray, rgb, cmyk };
    DeviceColorSpace(Kind kind, PdfColorContextPtr context)
        : kind_(kind), context_(std::move(context)) {}

    std::string_view family() const override {
        return kind_ == Kind::gray ? "DeviceGray" : kind_ == Kind::rgb ? "DeviceRGB" : "DeviceCMYK";
    }
    int channels() const override { return kind_ == Kind::gray ? 1 : kind_ == Kind::rgb ? 3 : 4; }

    // Reads the values as printing inks. Components beyond those given count as 0. DeviceRGB has
    // no ink reading and gives nullopt.
    std::optional<PdfInkColorants> inkColorants(std::span<const double> values) const override {
        auto v = [&](size_t i) { return i < values.size() ? clamp01(values[i]) : 0.0; };
        PdfInkColorants ink;
        if (kind_ == Kind::cmyk) {
            ink.colorants.c = v(0);
            ink.colorants.m = v(1);
            ink.colorants.y = v(2);
            ink.colorants.k = v(3);
            ink.processSource = true;
        } else if (kind_ == Kind::gray) {
            // Grey is read as black ink only: grey 0.25 is K 0.75.
            ink.colorants.k = 1 - v(0);
        } else {
            return std::nullopt;
        }
        // Marks the process inks written the same way the All colorant does in TintColorSpace, so
        // an absent C, M or Y counts as 0 ink rather than as untouched.
        ink.written = 15;
        return ink;
    }

protected:
    PdfColor convert(const double* v, PdfRenderingIntent intent) const override {
        switch (kind_) {
            case Kind::gray:
                return context_->deviceGray(v[0]);
            case Kind::rgb:
                // RGB never consults the context, which is why deviceRgb can be one shared
                // instance built with a plain context.
                return PdfColor(v[0], v[1], v[2]).clamped();
            case Kind::cmyk:
                return context_->deviceCmyk(v[0], v[1], v[2], v[3], intent);
        }
        return {};
    }

private:
    Kind kind_;
    PdfColorContextPtr context_;  // the conversions cache inside it
};

class CalibratedColorSpace final : public PdfColorSpace {
public:
    CalibratedColorSpace(PdfCalibratedColorSpace space, PdfColorContextPtr context)
        : space_(std::move(space)), context_(std::move(context)) {}

    std::string_view family() const override {
        switch (space_.kind()) {
            case PdfCalibratedColorSpace::Kind::calGray:
                return "CalGray";
            case PdfCalibratedColorSpace::Kind::calRgb:
                return "CalRGB";
            case PdfCalibratedColorSpace::Kind::lab:
                return "Lab";
        }
        return "CalGray";
    }
    int channels() const override { return space_.channels(); }

    // Lab samples (an Indexed lookup, an image) span L 0..100 and the a, b ranges, not 0..1.
    PdfColor toSrgbFromSamplesIntent(std::span<const uint8_t> samples,
                                     PdfRenderingIntent intent) const override {
        // Only Lab needs its own scaling; CalGray and CalRGB samples use the base class's 0..1
        // division.
        if (space_.kind() != PdfCalibratedColorSpace::Kind::lab)
            return PdfColorSpace::toSrgbFromSamplesIntent(samples, intent);
        const auto& r = space_.range();
        auto at = [&](size_t i) { return i < samples.size() ? samples[i] / 255.0 : 0.0; };
        // Example with the default range -100..100: bytes (255, 0, 255) become L 100, a -100, b
        // 100, and byte 128 in the a slot gives about 0.39.
        double v[3] = {at(0) * 100, r[0] + at(1) * (r[1] - r[0]), r[2] + at(2) * (r[3] - r[2])};
        return convert(v, intent);
    }

protected:
    PdfColor convert(const double* v, PdfRenderingIntent intent) const override {
        std::span<const double> values(v, size_t(channels()));
        PdfColor color = space_.toSrgb(values);
        // Without a CMYK output, the space's own sRGB is final. With one, the D50 value is run
        // through the output simulation, and the own sRGB serves as the fallback.
        if (!context_->hasCmykOutput()) return color;
        return context_->pcsToSrgb(space_.toPcs(values), color, intent);
    }

private:
    PdfCalibratedColorSpace space_;
    PdfColorContextPtr context_;
};

class IccColorSpace final : public PdfColorSpace {
public:
    IccColorSpace(int n, IccProfilePtr profile, PdfColorContextPtr context)
        : n_(n), profile_(std::move(profile)), context_(std::move(context)) {
        // sRGB-equivalent profiles are used as plain components unless an output intent
        // asks for simulation.
        use_ = profile_ && profile_->channels() == n_ &&
               (!profile_->isSrgbEquivalent() || context_->hasOutputIntent());
    }

    std::string_view family() const override { return "ICCBased"; }
    int channels() const override { return n_; }

    PdfColor toSrgbFromSamplesIntent(std::span<const uint8_t> samples,
                                     PdfRenderingIntent intent) const override {
        // The profile's direct sample conversion is used only when no CMYK output needs
        // simulating. Otherwise the samples go through convert and the context.
        if (use_ && !context_->hasCmykOutput() && samples.size() >= size_t(n_))
            return profile_->toSrgbFromSamples(samples.first(size_t(n_)), intent);
        return PdfColorSpace::toSrgbFromSamplesIntent(samples, intent);
    }

protected:
    PdfColor convert(const double* v, PdfRenderingIntent intent) const override {
        std::span<const double> values(v, size_t(n_));
        if (use_) return context_->iccToSrgb(*profile_, values, intent);
        // An unused profile falls back by component count: N 1 as grey, N 4 through the fixed CMYK
        // formula, and any other N as RGB from the first three values.
        return colorFromComponents(values, size_t(n_));
    }

private:
    int n_;
    IccProfilePtr profile_;
    PdfColorContextPtr context_;
    bool use_ = false;
};

class IndexedColorSpace final : public PdfColorSpace {
public:
    IndexedColorSpace(PdfColorSpacePtr base, int64_t hival, Bytes lookup)
        : base_(std::move(base)), hival_(hival), lookup_(std::move(lookup)) {}

    std::string_view family() const override { return "Indexed"; }
    int channels() const override { return 1; }

    // Image samples of an Indexed space are the indexes themselves.
    PdfColor toSrgbFromSamplesIntent(std::span<const uint8_t> samples,
                                     PdfRenderingIntent intent) const override {
        // An empty sample reads index 0.
        return entry(samples.empty() ? 0 : samples[0], intent);
    }

protected:
    PdfColor convert(const double* v, PdfRenderingIntent intent) const override {
        double r = std::round(v[0]);
        // Rounds to the nearest index and clamps it to 0..hival. A NaN cannot reach here, because
        // toSrgbIntent replaced it with 0.
        int64_t index = r <= 0 ? 0 : r >= double(hival_) ? hival_ : int64_t(r);
        return entry(index, intent);
    }

private:
    PdfColor entry(int64_t index, PdfRenderingIntent intent) const {
        index = std::clamp<int64_t>(index, 0, hival_);
        // Each entry is the base's channel count of bytes. Example: an RGB base with index 2 reads
        // bytes 6..8 of the lookup.
        const uint64_t width = uint64_t(base_->channels());
        if (width == 0) return PdfColor::black();
        uint64_t start = uint64_t(index) * width;
        // Entries past the end of the lookup data are black. Since parsing caps hival at 1e9, the
        // product stays well within 64 bits.
        if (start + width > lookup_.size()) return PdfColor::black();
        return base_->toSrgbFromSamplesIntent(lookup_.span().subspan(size_t(start), size_t(width)),
                                              intent);
    }

    PdfColorSpacePtr base_;
    int64_t hival_;
    Bytes lookup_;
};

class TintColorSpace final : public PdfColorSpace {
public:
    TintColorSpace(bool deviceN, std::vector<std::string> names, PdfColorSpacePtr alternate,
                   PdfFunctionPtr tint, PdfColorContextPtr context)
        : deviceN_(deviceN),
          names_(std::move(names)),
          alternate_(std::move(alternate)),
          tint_(std::move(tint)),
          context_(std::move(context)) {
        // Ink mixing applies only to DeviceN spaces that name at least one process colorant.
        // Separation and spot-only DeviceN always go through the tint transform.
        bool process = false;
        for (const std::string& n : names_)
            process = process || n == "Cyan" || n == "Magenta" || n == "Yellow" || n == "Black";
        mixInks_ = deviceN_ && process;
        // Each colorant's CMYK equivalent: its full tint alone through the tint transform and
        // the alternate space.
        std::vector<double> in(names_.size(), 0.0);
        for (size_t i = 0; i < names_.size(); ++i) {
            std::fill(in.begin(), in.end(), 0.0);
            in[i] = 1;
            // Runs in the constructor body, after alternate_ and tint_ are set, because cmykOf
            // uses both.
            equivalents_.push_back(cmykOf(in.data()));
        }
    }

    std::string_view family() const override { return deviceN_ ? "DeviceN" : "Separation"; }
    int channels() const override { return int(names_.size()); }

    std::optional<PdfInkColorants> inkColorants(std::span<const double> values) const override {
        PdfInkColorants ink;
        std::vector<std::pair<std::string, std::pair<double, std::array<double, 4>>>> spots;
        for (size_t i = 0; i < names_.size(); ++i) {
            double t = i < values.size() ? clamp01(values[i]) : 0.0;
            const std::string& n = names_[i];
            auto& c = ink.colorants;
            // All sets every process ink to the tint; None contributes nothing and gets no spot
            // entry.
            if (n == "All") {
                c.c = c.m = c.y = c.k = t;
                ink.written = 15;
                ink.all = true;
            } else if (n == "None") {
                continue;
            } else if (n == "Cyan") {
                c.c = t;
                ink.written |= PdfInkColorants::cyan;
            } else if (n == "Magenta") {
                c.m = t;
                ink.written |= PdfInkColorants::magenta;
            } else if (n == "Yellow") {
                c.y = t;
                ink.written |= PdfInkColorants::yellow;
            } else if (n == "Black") {
                c.k = t;
                ink.written |= PdfInkColorants::black;
            } else {
                // Any other name is a spot, kept with its tint and its precomputed CMYK
                // equivalent.
                spots.push_back({n, {t, equivalents_[i]}});
            }
        }
        // Spots are sorted by name, so two spaces listing the same spots in a different order give
        // the same parallel lists.
        std::sort(spots.begin(), spots.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [name, rest] : spots) {
            ink.colorants.spots.push_back(name);
            ink.colorants.tints.push_back(rest.first);
            ink.spotEquivalents.push_back(rest.second);
        }
        return ink;
    }

protected:
    PdfColor convert(const double* v, PdfRenderingIntent intent) const override {
        if (mixInks_) {
            auto ink = inkColorants(std::span<const double>(v, names_.size()));
            // With ink mixing, process colorants become direct CMYK plus the spots' equivalents.
            // When no process channel was marked written, the tint transform is used instead.
            if (ink && ink->written != 0)
                return context_->colorantsToSrgb(ink->colorants, ink->spotEquivalents);
        }
        double out[kMaxChannels] = {};
        // The transform's outputs fill only the alternate's channel count. The rest of the buffer
        // stays zero, and the alternate converts what it receives.
        tint_->evaluate(std::span<const double>(v, names_.size()),
                        std::span<double>(out, size_t(alternate_->channels())));
        return alternate_->toSrgbIntent(
            std::span<const double>(out, size_t(alternate_->channels())), intent);
    }

private:
    std::array<double, 4> cmykOf(const double* in) const {
        double out[kMaxChannels] = {};
        size_t altChannels = size_t(alternate_->channels());
        tint_->evaluate(std::span<const double>(in, names_.size()),
                        std::span<double>(out, altChannels));
        // A four-channel alternate has its output taken directly as CMYK. Any other alternate is
        // converted to sRGB and read back with naiveCmyk.
        if (altChannels == 4)
            return {clamp01(out[0]), clamp01(out[1]), clamp01(out[2]), clamp01(out[3])};
        return naiveCmyk(alternate_->toSrgb(std::span<const double>(out, altChannels)));
    }

    bool deviceN_;
    std::vector<std::string> names_;
    PdfColorSpacePtr alternate_;
    PdfFunctionPtr tint_;
    PdfColorContextPtr context_;
    bool mixInks_ = false;
    std::vector<std::array<double, 4>> equivalents_;
};

class PatternColorSpace final : public PdfColorSpace {
public:
    std::string_view family() const override { return "Pattern"; }
    int channels() const override { return 0; }

protected:
    // Has no components, so any direct conversion gives black.
    PdfColor convert(const double*, PdfRenderingIntent) const override { return PdfColor::black(); }
};

class ColorSpaceParser {
public:
    ColorSpaceParser(const PdfObjectAccess& access, const CosDictPtr& resources,
                     PdfColorSpaceCache* cache, PdfColorContextPtr context)
        : access_(access), resources_(resources), cache_(cache), context_(std::move(context)) {}

    // A null result here means a cycle or excess nesting at the top level, and that becomes
    // DeviceRGB.
    PdfColorSpacePtr top(const CosPtr& object) {
        PdfColorSpacePtr result = parseAt(object, 0);
        return result ? result : PdfColorSpace::deviceRgb();
    }

private:
    // A space that cannot be used as written: the reason goes to the diagnostics with the space
    // put in its place.
    PdfColorSpacePtr fallback(const std::string& why, PdfColorSpacePtr instead) {
        // The problem is reported against reported_, the array currently being parsed, so nested
        // failures point at the innermost array.
        access_.problem(reported_,
                        "colour space: " + why + "; using " + std::string(instead->family()));
        return instead;
    }

    PdfColorSpacePtr gray() {
        return std::make_shared<DeviceColorSpace>(DeviceColorSpace::Kind::gray, context_);
    }
    PdfColorSpacePtr rgb() { return PdfColorSpace::deviceRgb(); }
    PdfColorSpacePtr cmyk() {
        return std::make_shared<DeviceColorSpace>(DeviceColorSpace::Kind::cmyk, context_);
    }

    // nullptr: the object refers back to a space being parsed, or nests too deep.
    PdfColorSpacePtr parseAt(const CosPtr& object, int depth) {
        // Hitting the depth cap is remembered, so that any result built above it is not cached.
        if (depth >= limits::kMaxColorSpaceDepth) {
            depthLimited_ = true;
            return nullptr;
        }
        CosPtr target = access_.deref(object);
        // Names are handled before reported_ changes, so a failure in a named entry is reported
        // against the array that used the name.
        if (auto name = cosCast<CosName>(target)) return named(name->value(), depth);
        auto array = cosCast<CosArray>(target);
        CosPtr outerReported = reported_;
        reported_ = object;
        struct Restore {
            CosPtr& slot;
            CosPtr value;
            ~Restore() { slot = std::move(value); }
        } restore{reported_, outerReported};
        if (!array || array->empty())
            return fallback("neither a name nor a non-empty array", gray());
        if (cache_)
            if (auto it = cache_->arrays.find(array.get()); it != cache_->arrays.end())
                return it->second.second;
        // An array already being parsed further up means it contains itself: the caller gets null
        // and picks its own substitute.
        if (!activeObjects_.insert(array.get()).second) return nullptr;
        bool limitedBefore = depthLimited_;
        // Starts a clean flag for this array. A result depends on the depth it was reached at only
        // if the cap was hit somewhere below it.
        depthLimited_ = false;
        PdfColorSpacePtr result;
        // A read error inside the array becomes a reported DeviceGray.
        pdfReadOrReport([&] { result = parseArray(*array, depth); },
                        [&](const std::string& why) { result = fallback(why, gray()); });
        activeObjects_.erase(array.get());
        if (cache_ && result && !depthLimited_) cache_->arrays[array.get()] = {array, result};
        // The outer flag is restored and merged, so every enclosing array also skips caching when
        // an inner level was limited.
        depthLimited_ = depthLimited_ || limitedBefore;
        return result;
    }

    PdfColorSpacePtr named(const std::string& name, int depth) {
        if (name == "DeviceGray" || name == "G") return gray();
        if (name == "DeviceRGB" || name == "RGB") return rgb();
        if (name == "DeviceCMYK" || name == "CMYK") return cmyk();
        if (name == "Pattern") return PdfColorSpace::pattern();
        auto spaces = access_.dictionaryOf(access_.get(resources_, "ColorSpace"));
        CosPtr entry = spaces ? spaces->get(name) : nullptr;
        if (!entry) {
            // No location is given for a missing resource name.
            access_.problem(nullptr,
                            "colour space: /" + name + " is not in the resources; using DeviceRGB");
            return rgb();
        }
        // A name that is already being resolved, as when /A's entry refers to /A, returns null.
        // That null falls to DeviceRGB at the end of this method.
        if (!activeNames_.insert(name).second) return nullptr;
        PdfColorSpacePtr result = parseAt(entry, depth + 1);
        activeNames_.erase(name);
        return result ? result : rgb();
    }

    PdfColorSpacePtr parseArray(const CosArray& array, int depth) {
        auto family = cosNameValue(access_.deref(array[0]));
        if (!family) return fallback("the first element is not a name", gray());
        const std::string& f = *family;
        auto element = [&](size_t i) {
            return i < array.size() ? access_.deref(array[i]) : cosNull();
        };
        if (f == "DeviceGray" || f == "G") return gray();
        if (f == "DeviceRGB" || f == "RGB") return rgb();
        if (f == "DeviceCMYK" || f == "CMYK") return cmyk();
        if (f == "Pattern") return PdfColorSpace::pattern();
        if (f == "CalGray" || f == "CalRGB" || f == "Lab") {
            auto kind = f == "CalGray"  ? PdfCalibratedColorSpace::Kind::calGray
                        : f == "CalRGB" ? PdfCalibratedColorSpace::Kind::calRgb
                                        : PdfCalibratedColorSpace::Kind::lab;
            auto space = PdfCalibratedColorSpace::parse(access_, kind, element(1));
            if (!space)
                return fallback(f + " without a dictionary with a usable WhitePoint",
                                f == "CalGray" ? gray() : rgb());
            return std::make_shared<CalibratedColorSpace>(std::move(*space), context_);
        }
        if (f == "ICCBased") return iccBased(element(1));
        if (f == "Indexed" || f == "I") {
            if (array.size() < 4) return fallback("Indexed with fewer than 4 elements", rgb());
            PdfColorSpacePtr base = parseAt(array[1], depth + 1);
            if (!base) return fallback("Indexed base space unusable", rgb());
            // hival is rounded, must be at least 0 after rounding, and is capped at 1e9. Example:
            // 2.6 becomes 3.
            auto hival = element(2)->numberValue();
            if (!hival || !std::isfinite(*hival) || std::round(*hival) < 0)
                return fallback("Indexed hival is not a number of at least 0", rgb());
            // Entries beyond the lookup data read black, so a huge hival costs nothing.
            int64_t high = int64_t(std::min(std::round(*hival), 1e9));
            CosPtr lookup = element(3);
            Bytes bytes;
            if (auto s = cosCast<CosString>(lookup)) {
                bytes = Bytes::copyOf(s->bytes());
            } else if (auto st = cosCast<CosStream>(lookup)) {
                auto decoded = access_.decode(st, "colour space: Indexed lookup (using DeviceRGB)");
                // A lookup stream that fails to decode gives DeviceRGB. The decode call carries
                // the report text.
                if (!decoded) return rgb();
                bytes = std::move(*decoded);
            } else {
                return fallback("Indexed lookup is neither a string nor a stream", rgb());
            }
            return std::make_shared<IndexedColorSpace>(std::move(base), high, std::move(bytes));
        }
        if (f == "Separation") {
            if (array.size() < 4) return fallback("Separation with fewer than 4 elements", gray());
            auto name = cosNameValue(element(1));
            if (!name) return fallback("Separation colorant is not a name", gray());
            PdfColorSpacePtr alternate = parseAt(array[2], depth + 1);
            // A Pattern alternate has no components for the tint transform to fill, so it is
            // rejected like a missing one.
            if (!alternate || alternate->channels() == 0)
                return fallback("Separation alternate space unusable", gray());
            PdfFunctionPtr tint = function(array[3]);
            if (!tint) return fallback("Separation tint transform unusable", gray());
            return std::make_shared<TintColorSpace>(false, std::vector<std::string>{*name},
                                                    std::move(alternate), std::move(tint),
                                                    context_);
        }
        if (f == "DeviceN") {
            if (array.size() < 4) return fallback("DeviceN with fewer than 4 elements", rgb());
            auto names = cosCast<CosArray>(element(1));
            // The colorant count must fit the fixed kMaxChannels buffers that convert and cmykOf
            // use.
            if (!names || names->empty() || names->size() > size_t(kMaxChannels))
                return fallback("DeviceN colorants are not an array of 1 to " +
                                    std::to_string(kMaxChannels) + " names",
                                rgb());
            std::vector<std::string> colorants;
            for (const CosPtr& n : *names) {
                auto v = cosNameValue(access_.deref(n));
                if (!v) return fallback("a DeviceN colorant is not a name", rgb());
                colorants.push_back(*v);
            }
            PdfColorSpacePtr alternate = parseAt(array[2], depth + 1);
            if (!alternate || alternate->channels() == 0)
                return fallback("DeviceN alternate space unusable", rgb());
            PdfFunctionPtr tint = function(array[3]);
            if (!tint) return fallback("DeviceN tint transform unusable", rgb());
            return std::make_shared<TintColorSpace>(
                true, std::move(colorants), std::move(alternate), std::move(tint), context_);
        }
        return fallback("unknown family /" + f, gray());
    }

    PdfFunctionPtr function(const CosPtr& object) {
        return PdfFunction::parse(access_, object, cache_ ? &cache_->functions : nullptr);
    }

    PdfColorSpacePtr iccBased(const CosPtr& object) {
        auto stream = cosCast<CosStream>(object);
        int n = 3;
        IccProfilePtr profile;
        if (stream) {
            auto declared = cosIntegerValue(access_.get(stream->dictionary(), "N"));
            // N outside 1..32, or not an integer, leaves the default of 3 components.
            if (declared && *declared >= 1 && *declared <= 32) n = int(*declared);
            bool cached = false;
            if (cache_) {
                if (auto it = cache_->profiles.find(stream.get()); it != cache_->profiles.end()) {
                    profile = it->second.second;
                    cached = true;
                }
            }
            if (!cached) {
                if (auto data = access_.decode(stream, "colour space: ICC profile")) {
                    profile = IccProfile::parse(data->span());
                    if (!profile)
                        access_.problem(stream, "colour space: ICC profile unusable; using the " +
                                                    std::to_string(n) + "-component device space");
                }
                // A failed parse is cached too, as a null profile, so the same stream is not
                // decoded or reported again through this cache.
                if (cache_) cache_->profiles[stream.get()] = {stream, profile};
            }
        }
        if (!stream)
            access_.problem(reported_,
                            "colour space: ICCBased without a profile stream; using DeviceRGB");
        // With no stream, or no usable profile, the space converts by component count through
        // colorFromComponents.
        return std::make_shared<IccColorSpace>(n, std::move(profile), context_);
    }

    const PdfObjectAccess& access_;
    CosDictPtr resources_;
    PdfColorSpaceCache* cache_;
    PdfColorContextPtr context_;
    std::unordered_set<const CosObject*> activeObjects_;
    std::unordered_set<std::string> activeNames_;
    bool depthLimited_ = false;
    CosPtr reported_;  // the array being parsed, as the resources hold it
};

}  // namespace

PdfColorSpacePtr PdfColorSpace::parse(const PdfObjectAccess& access, const CosPtr& object,
                                      const CosDictPtr& resources, PdfColorSpaceCache* cache,
                                      PdfColorContextPtr context) {
    ColorSpaceParser parser(access, resources, cache, orPlain(std::move(context)));
    // A null object returns deviceGray() with its default context argument, not the context passed
    // in.
    if (!object) return deviceGray();
    return parser.top(object);
}

PdfColorSpacePtr PdfColorSpace::deviceGray(PdfColorContextPtr context) {
    return std::make_shared<DeviceColorSpace>(DeviceColorSpace::Kind::gray,
                                              orPlain(std::move(context)));
}

PdfColorSpacePtr PdfColorSpace::deviceRgb() {
    // A single shared instance: RGB conversion ignores the context, so one plain context serves
    // every document.
    static const PdfColorSpacePtr rgb =
        std::make_shared<DeviceColorSpace>(DeviceColorSpace::Kind::rgb, PdfColorContext::plain());
    return rgb;
}

PdfColorSpacePtr PdfColorSpace::deviceCmyk(PdfColorContextPtr context) {
    return std::make_shared<DeviceColorSpace>(DeviceColorSpace::Kind::cmyk,
                                              orPlain(std::move(context)));
}

PdfColorSpacePtr PdfColorSpace::pattern() {
    static const PdfColorSpacePtr pattern = std::make_shared<PatternColorSpace>();
    return pattern;
}

PdfColor PdfColorSpace::toSrgbIntent(std::span<const double> values,
                                     PdfRenderingIntent intent) const {
    double v[kMaxChannels] = {};
    // Values are copied into a zeroed buffer of kMaxChannels. Missing and non-finite entries
    // become 0, so convert can read all channels without bounds checks. Example: DeviceCMYK given
    // {0.2, NaN} converts (0.2, 0, 0, 0).
    const size_t n = size_t(std::clamp(channels(), 0, kMaxChannels));
    for (size_t i = 0; i < n && i < values.size(); ++i)
        v[i] = std::isfinite(values[i]) ? values[i] : 0.0;
    return convert(v, intent);
}

PdfColor PdfColorSpace::toSrgbFromSamplesIntent(std::span<const uint8_t> samples,
                                                PdfRenderingIntent intent) const {
    double v[kMaxChannels] = {};
    const size_t n = size_t(std::clamp(channels(), 0, kMaxChannels));
    // Each byte is divided by 255, so 128 becomes about 0.502. Missing samples stay 0.
    for (size_t i = 0; i < n && i < samples.size(); ++i) v[i] = samples[i] / 255.0;
    return convert(v, intent);
}

// The default for spaces with no ink reading. Device and tint spaces override it.
std::optional<PdfInkColorants> PdfColorSpace::inkColorants(std::span<const double>) const {
    return std::nullopt;
}

}  // namespace chalkor
