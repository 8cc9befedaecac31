/*
 * Picks render tuning from the environment and adjusts it from samples. configure sets the
 * starting tier from document size and page count; observe gives each sample the tier it alone
 * would choose and switches only after kStreak samples in a row agree and kSamplesBetweenChanges
 * samples have passed since the last switch. tuningFor maps a tier to workers, preview distance,
 * image cap and vector-first, starting from initialWorkerCount.
 */
#include "pdf_editor/viewer/performance_policy.h"

#include <algorithm>
#include <thread>

namespace chalkor {

PdfPerformanceEnvironment PdfPerformancePolicy::detect(uint64_t byteLength, int pageCount) {
    PdfPerformanceEnvironment e;
    e.platform = PdfPerformancePlatform::desktop;
    e.processors = int(std::thread::hardware_concurrency());
    e.pageCount = std::max(0, pageCount);
    e.byteLength = byteLength;
    return e;
}

int PdfPerformancePolicy::initialWorkerCount(const PdfPerformanceEnvironment& e) {
    // A short document is drawn before a second thread would have opened it; a huge one would
    // be copied into every thread.
    if (e.pageCount <= 11 || e.byteLength >= kHugeDocument) return 1;
    // Example: desktop, 8 processors, a 50-page 10 MiB file: min(3, clamp(7, 1, 4)) = 3 workers;
    // at 200 MiB the large-document cap lowers that to 2.
    const int processors = e.processors > 0 ? e.processors : 4;
    int cap = 2;
    if (e.platform == PdfPerformancePlatform::desktop) cap = 3;
    if (e.platform == PdfPerformancePlatform::web) cap = 1;
    int c = std::min(cap, std::clamp(processors - 1, 1, 4));
    if (e.byteLength >= kLargeDocument)
        c = std::min(c, e.platform == PdfPerformancePlatform::mobile ? 1 : 2);
    return std::max(1, c);
}

PdfPerformanceTier PdfPerformancePolicy::initialTier(const PdfPerformanceEnvironment& e) {
    return e.byteLength > kLargeDocument || e.pageCount > 299 ? PdfPerformanceTier::conservative
                                                              : PdfPerformanceTier::balanced;
}

PdfPerformanceTuning PdfPerformancePolicy::tuningFor(const PdfPerformanceEnvironment& e,
                                                     PdfPerformanceTier tier) {
    const int base = initialWorkerCount(e);
    const int p = e.processors > 0 ? std::max(1, e.processors - 1) : 4;
    switch (tier) {
        case PdfPerformanceTier::conservative:
            // Conservative drops one worker (at least 1); throughput adds one, but not past the
            // processors less one, nor past 4.
            return {tier, std::max(base - 1, 1), 2, 1.25, true};
        case PdfPerformanceTier::balanced:
            return {tier, base, 6, 2.0, false};
        case PdfPerformanceTier::throughput:
            return {tier, std::min(std::clamp(p, 1, 4), base + 1), 10, 3.0, false};
    }
    return {tier, base, 6, 2.0, false};
}

void PdfPerformancePolicy::configure(const PdfPerformanceEnvironment& environment) {
    environment_ = environment;
    tuning_ = tuningFor(environment_, initialTier(environment_));
    samples_ = nextChangeAt_ = streak_ = 0;
    candidate_.reset();
    latency_ = size_ = jank_ = 0;
    anyJankSample_ = false;
}

bool PdfPerformancePolicy::observe(const PdfPerformanceSample& s) {
    ++samples_;
    // Exponential average giving the new value a quarter weight; a zero average takes the value as
    // it is.
    auto average = [](double& avg, double value) {
        avg = avg == 0 ? value : avg * 0.75 + value * 0.25;
    };
    if (s.durationMs && *s.durationMs > 0) average(latency_, *s.durationMs);
    if (s.bytes) average(size_, double(*s.bytes));
    // The first sample sets jank to 0 or 1 directly instead of blending.
    jank_ = anyJankSample_ ? jank_ * 0.75 + (s.jank ? 0.25 : 0) : (s.jank ? 1 : 0);
    anyJankSample_ = true;

    const double ms = s.durationMs.value_or(0);
    const uint64_t bytes = s.bytes.value_or(0);
    PdfPerformanceTier own = PdfPerformanceTier::throughput;
    // Sample's own tier: 120 ms or more, bytes over the larger limit or a janky frame vote
    // conservative; a missing time, 35 ms or more or bytes over the smaller limit vote balanced;
    // anything else votes throughput.
    if (ms >= 120 || bytes > 12582911 || s.jank)
        own = PdfPerformanceTier::conservative;
    else if (ms <= 0 || ms >= 35 || bytes > 2097151)
        own = PdfPerformanceTier::balanced;

    if (own == tuning_.tier) {
        candidate_.reset();
        streak_ = 0;
        return false;
    }
    // Example: in balanced, three samples voting conservative give streak 3 and the switch, unless
    // samples_ is still short of nextChangeAt_; then the streak keeps growing and the switch
    // waits. A vote for the current tier resets it.
    streak_ = candidate_ == own ? streak_ + 1 : 1;
    candidate_ = own;
    if (streak_ < kStreak || samples_ < nextChangeAt_) return false;
    candidate_.reset();
    streak_ = 0;
    nextChangeAt_ = samples_ + kSamplesBetweenChanges;
    const PdfPerformanceTuning next = tuningFor(environment_, own);
    const bool changed = !(next == tuning_);
    tuning_ = next;
    return changed;
}

}  // namespace chalkor
