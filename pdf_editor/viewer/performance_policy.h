#pragma once
// How much effort the viewer spends, from the machine, the document and measured renders: the
// number of render threads, how far ahead previews are made, the largest image resolution
// decoded and whether vector content is painted first. Measured render times and janky frames
// move the policy between three tiers, never faster than one change every five samples.

#include <cstdint>
#include <optional>

namespace chalkor {

enum class PdfPerformancePlatform { mobile, desktop, web, other };
enum class PdfPerformanceTier { conservative, balanced, throughput };

struct PdfPerformanceEnvironment {
    PdfPerformancePlatform platform = PdfPerformancePlatform::other;
    int processors = 0;  // 0: unknown
    int pageCount = 1;
    uint64_t byteLength = 0;
};

struct PdfPerformanceTuning {
    PdfPerformanceTier tier = PdfPerformanceTier::balanced;
    int workers = 1;
    int preview = 6;
    double imageCap = 2.0;
    bool vectorFirst = false;
    bool operator==(const PdfPerformanceTuning&) const = default;
};

struct PdfPerformanceSample {
    std::optional<double> durationMs;
    std::optional<uint64_t> bytes;
    bool jank = false;
};

class PdfPerformancePolicy {
public:
    static constexpr uint64_t kLargeDocument = 192ull << 20;
    static constexpr uint64_t kHugeDocument = 512ull << 20;
    static constexpr int kStreak = 3;
    static constexpr int kSamplesBetweenChanges = 5;

    // This machine, for a document of that size.
    static PdfPerformanceEnvironment detect(uint64_t byteLength, int pageCount);
    static int initialWorkerCount(const PdfPerformanceEnvironment& environment);
    static PdfPerformanceTier initialTier(const PdfPerformanceEnvironment& environment);
    static PdfPerformanceTuning tuningFor(const PdfPerformanceEnvironment& environment,
                                          PdfPerformanceTier tier);

    void configure(const PdfPerformanceEnvironment& environment);
    // True when the tuning changed.
    bool observe(const PdfPerformanceSample& sample);
    const PdfPerformanceTuning& tuning() const { return tuning_; }
    PdfPerformanceTier tier() const { return tuning_.tier; }
    double latencyMs() const { return latency_; }

private:
    PdfPerformanceEnvironment environment_;
    PdfPerformanceTuning tuning_;
    int samples_ = 0;
    int nextChangeAt_ = 0;
    std::optional<PdfPerformanceTier> candidate_;
    int streak_ = 0;
    double latency_ = 0, size_ = 0, jank_ = 0;
    bool anyJankSample_ = false;
};

}  // namespace chalkor
