/*
 * Simulates a document's output intent when converting colours. A context holds the parsed output
 * profile and two size-capped caches: process_ for device grey and CMYK results, and search_ for
 * the CMYK found by outputCmyk. forDocument keeps one context per open document in a thread-local
 * table and reuses it across revisions while the output-intent streams stay the same objects.
 * Without a CMYK output profile most conversions return the plain formula or the colour passed in.
 * A grey profile affects only deviceGray.
 */
#include "pdf_graphics/color/color_context.h"

#include <cmath>
#include <functional>
#include <unordered_map>

#include "pdf_cos/document.h"
#include "pdf_graphics/failure.h"

namespace chalkor {

namespace {

constexpr PdfXyz kD50 = {0.9642, 1.0, 0.8249};

double clamp01(double x) {
    if (!(x > 0)) return 0;
    return x < 1 ? x : 1;
}

double distance2(PdfColor a, PdfColor b) {
    double dr = a.r() - b.r(), dg = a.g() - b.g(), db = a.b() - b.b();
    return dr * dr + dg * dg + db * db;
}

}  // namespace

size_t PdfColorContext::KeyHash::operator()(const Key& k) const noexcept {
    size_t h = 0;
    // Multiplies by a prime and XORs each component hash, so the order of the five key slots
    // matters.
    for (double v : k.v) h = h * 1000003 ^ std::hash<double>()(v);
    return h;
}

PdfColorContext::PdfColorContext(IccProfilePtr outputProfile) : output_(std::move(outputProfile)) {}

std::shared_ptr<PdfColorContext> PdfColorContext::plain() {
    return std::make_shared<PdfColorContext>();
}

std::shared_ptr<PdfColorContext> PdfColorContext::fromCatalog(const PdfObjectAccess& access,
                                                              const CosPtr& catalog) {
    auto dict = access.dictionaryOf(catalog);
    auto intents = cosCast<CosArray>(access.get(dict, "OutputIntents"));
    if (intents) {
        for (const CosPtr& item : *intents) {
            auto intent = access.dictionaryOf(item);
            auto stream = cosCast<CosStream>(access.get(intent, "DestOutputProfile"));
            if (!stream) continue;
            auto data = access.decode(stream, "output intent profile");
            if (!data) continue;
            // The first stream that decodes and parses wins. A stream that parses badly is
            // reported, and the search goes on with the next intent.
            if (auto profile = IccProfile::parse(data->span()))
                return std::make_shared<PdfColorContext>(std::move(profile));
            access.problem(stream, "output intent profile is not a usable ICC profile");
        }
    }
    return plain();
}

namespace {

// The DestOutputProfile streams of the catalog's OutputIntents, in order.
std::vector<CosPtr> outputIntentStreams(const PdfObjectAccess& access, const CosPtr& catalog) {
    std::vector<CosPtr> streams;
    auto intents = cosCast<CosArray>(access.get(access.dictionaryOf(catalog), "OutputIntents"));
    if (!intents) return streams;
    for (const CosPtr& item : *intents)
        if (auto s = cosCast<CosStream>(access.get(access.dictionaryOf(item), "DestOutputProfile")))
            streams.push_back(s);
    return streams;
}

struct ContextEntry {
    std::weak_ptr<CosDocument> document;
    int64_t revision = 0;
    std::vector<CosPtr> streams;  // objects of the document, not the document
    std::shared_ptr<PdfColorContext> context;
};

}  // namespace

std::shared_ptr<PdfColorContext> PdfColorContext::forDocument(
    const std::shared_ptr<CosDocument>& document) {
    if (!document) return plain();
    // tableGone outlives the table: a document destroyed at thread exit finds it gone.
    thread_local bool tableGone = false;
    thread_local struct Table {
        std::unordered_map<uint64_t, ContextEntry> map;
        ~Table() { tableGone = true; }
    } tableHolder;
    auto& table = tableHolder.map;
    for (auto it = table.begin(); it != table.end();)
        it = it->second.document.expired() ? table.erase(it) : std::next(it);
    // The entry (and the objects it holds) goes when the document closes.
    static const char kTableTag = 0;
    // The callback erases by document id. It checks tableGone first, because a close after this
    // thread's table was destroyed must not touch it.
    document->onClose(&kTableTag, [](uint64_t id) noexcept {
        if (!tableGone) tableHolder.map.erase(id);
    });
    PdfObjectAccess access = PdfObjectAccess::forDocument(document);
    auto it = table.find(document->id());
    // Same document at the same revision: the stored context is returned without reading anything.
    if (it != table.end() && it->second.revision == document->revision()) return it->second.context;
    CosPtr catalog = cosNull();
    // A catalog read failure is noted on the document and leaves catalog as the null object.
    pdfReadOrReport([&] { catalog = document->catalog(); },
                    [&](const std::string& reason) {
                        document->noteProblem(-1, 0, "output intent not read: " + reason);
                    });
    std::vector<CosPtr> streams = outputIntentStreams(access, catalog);
    // The streams are compared as object pointers. An edit that leaves the same intent streams
    // only refreshes the stored revision, which keeps the existing caches.
    if (it != table.end() && it->second.streams == streams) {
        it->second.revision = document->revision();
        return it->second.context;
    }
    auto context = fromCatalog(access, catalog);
    table[document->id()] = {document, document->revision(), std::move(streams), context};
    return context;
}

PdfColor PdfColorContext::colorantsToSrgb(
    const PdfColorants& colorants, const std::vector<std::array<double, 4>>& spotEquivalents) {
    double cmyk[4] = {colorants.c, colorants.m, colorants.y, colorants.k};
    // Each spot adds its tint times its CMYK equivalent. Example: a spot tint of 0.5 with
    // equivalent (0, 1, 1, 0) on top of process C 0.2 gives (0.2, 0.5, 0.5, k). Spots beyond the
    // shorter list are dropped, and the sums are clamped before the conversion.
    for (size_t s = 0; s < colorants.tints.size() && s < spotEquivalents.size(); ++s)
        for (size_t k = 0; k < 4; ++k) cmyk[k] += spotEquivalents[s][k] * colorants.tints[s];
    return deviceCmyk(clamp01(cmyk[0]), clamp01(cmyk[1]), clamp01(cmyk[2]), clamp01(cmyk[3]));
}

PdfColor PdfColorContext::deviceGray(double v) {
    v = clamp01(v);
    if (!output_) return {v, v, v};
    // The first slot tags the kind of conversion: 0 for grey here and 1 for CMYK in deviceCmyk.
    // Both kinds share process_ without colliding.
    Key key{{0, v, 0, 0, 0}};
    if (auto it = process_.find(key); it != process_.end()) return it->second;
    PdfColor result{v, v, v};
    if (hasCmykOutput()) {
        // Under a CMYK output, grey is printed as black ink only: v 0.25 becomes K 0.75.
        double cmyk[4] = {0, 0, 0, 1 - v};
        result = output_->toSrgb(cmyk, PdfRenderingIntent::relativeColorimetric);
    } else if (output_->dataSpace() == IccProfile::DataSpace::gray) {
        result = output_->toSrgb(std::span<const double>(&v, 1),
                                 PdfRenderingIntent::relativeColorimetric);
    }
    // The caches stop growing at kProcessCacheEntries and are never evicted. Later colours are
    // still converted, just not remembered.
    if (process_.size() < kProcessCacheEntries) process_.emplace(key, result);
    return result;
}

// The intent argument is unnamed and unused: both the cached and uncached paths convert with
// relative colorimetric.
PdfColor PdfColorContext::deviceCmyk(double c, double m, double y, double k, PdfRenderingIntent) {
    if (!hasCmykOutput()) return PdfColor::cmyk(c, m, y, k);
    double v[4] = {clamp01(c), clamp01(m), clamp01(y), clamp01(k)};
    Key key{{1, v[0], v[1], v[2], v[3]}};
    if (auto it = process_.find(key); it != process_.end()) return it->second;
    PdfColor result = output_->toSrgb(v, PdfRenderingIntent::relativeColorimetric);
    if (process_.size() < kProcessCacheEntries) process_.emplace(key, result);
    return result;
}

PdfColor PdfColorContext::iccToSrgb(const IccProfile& profile, std::span<const double> values,
                                    PdfRenderingIntent intent) {
    // Without a CMYK output the source profile converts directly. Otherwise the colour goes to the
    // output's CMYK and back, so the result shows what the output would print.
    if (!hasCmykOutput()) return profile.toSrgb(values, intent);
    PdfCmyk cmyk = iccToOutputCmyk(profile, values, intent);
    return output_->toSrgb(cmyk, PdfRenderingIntent::relativeColorimetric);
}

PdfCmyk PdfColorContext::iccToOutputCmyk(const IccProfile& profile, std::span<const double> values,
                                         PdfRenderingIntent intent) {
    if (!hasCmykOutput()) return {0, 0, 0, 0};
    PdfXyz pcs = profile.toPcs(values, intent);
    if (intent == PdfRenderingIntent::relativeColorimetric)
        pcs = compensateBlackPoints(profile.sourceBlackPoint(), output_->destinationBlackPoint(),
                                    pcs);
    std::vector<double> device = output_->fromPcs(pcs, intent);
    // If the output profile cannot produce four device values, the CMYK is searched from the
    // profile's own sRGB instead.
    if (device.size() < 4) return outputCmyk(profile.toSrgb(values, intent), intent);
    return {clamp01(device[0]), clamp01(device[1]), clamp01(device[2]), clamp01(device[3])};
}

PdfColor PdfColorContext::pcsToSrgb(const PdfXyz& pcs, PdfColor color, PdfRenderingIntent intent) {
    if (!hasCmykOutput()) return color;
    PdfXyz adjusted = pcs;
    if (intent == PdfRenderingIntent::relativeColorimetric)
        adjusted = compensateBlackPoints({0, 0, 0}, output_->destinationBlackPoint(), pcs);
    std::vector<double> device = output_->fromPcs(adjusted, intent);
    if (device.size() < 4) return color;
    return output_->toSrgb(device, PdfRenderingIntent::relativeColorimetric);
}

PdfCmyk PdfColorContext::outputCmyk(PdfColor color, PdfRenderingIntent intent) {
    if (!hasCmykOutput()) return {0, 0, 0, 0};
    double r = clamp01(color.r()), g = clamp01(color.g()), b = clamp01(color.b());
    // The intent fills the first slot, so the same colour searched under different intents is
    // cached separately.
    Key key{{double(int(intent)), r, g, b, 0}};
    if (auto it = search_.find(key); it != search_.end()) return it->second;
    PdfColor target{r, g, b};
    auto cost = [&](const PdfCmyk& cmyk) {
        return distance2(output_->toSrgb(cmyk, intent), target);
    };

    // Three starting guesses: black taken from the brightest channel (as in naiveCmyk), CMY with
    // no black, and black alone from a weighted luminance. Example: white (1, 1, 1) gives k 0, and
    // the first guess is (0, 0, 0, 0).
    double k = 1 - std::max({r, g, b});
    PdfCmyk candidates[3];
    if (k >= 1)
        candidates[0] = {0, 0, 0, 1};
    else
        candidates[0] = {(1 - r - k) / (1 - k), (1 - g - k) / (1 - k), (1 - b - k) / (1 - k), k};
    candidates[1] = {1 - r, 1 - g, 1 - b, 0};
    candidates[2] = {0, 0, 0, 1 - (0.3 * r + 0.59 * g + 0.11 * b)};
    PdfCmyk best = candidates[0];
    double bestCost = cost(best);
    for (int i = 1; i < 3; ++i) {
        double c = cost(candidates[i]);
        if (c < bestCost) {
            bestCost = c;
            best = candidates[i];
        }
    }
    // Coordinate descent with halving steps. At each step size, every channel is nudged by ±step,
    // clamped, and the move is kept if it lowers the squared sRGB distance by more than 1e-12. A
    // pass repeats until nothing improves, then the step halves, down to 1/64.
    for (double step : {0.5, 0.25, 0.125, 0.0625, 0.03125, 0.015625}) {
        bool improved = true;
        while (improved) {
            improved = false;
            for (size_t ch = 0; ch < 4; ++ch) {
                for (double delta : {-step, step}) {
                    PdfCmyk trial = best;
                    trial[ch] = clamp01(trial[ch] + delta);
                    double c = cost(trial);
                    if (c < bestCost - 1e-12) {
                        bestCost = c;
                        best = trial;
                        improved = true;
                    }
                }
            }
        }
    }
    if (search_.size() < kProcessCacheEntries) search_.emplace(key, best);
    return best;
}

PdfXyz PdfColorContext::compensateBlackPoints(const PdfXyz& src, const PdfXyz& dst,
                                              const PdfXyz& pcs) {
    PdfXyz out = pcs;
    for (size_t i = 0; i < 3; ++i) {
        // Each XYZ component is remapped linearly so that src goes to dst while the D50 white
        // stays fixed. Example for Y with src 0 and dst 0.02: Y 0 becomes 0.02, and Y 1 stays 1. A
        // source equal to the white would divide by zero, so that component is left unchanged.
        if (src[i] != kD50[i])
            out[i] = dst[i] + (pcs[i] - src[i]) * (kD50[i] - dst[i]) / (kD50[i] - src[i]);
    }
    return out;
}

}  // namespace chalkor
