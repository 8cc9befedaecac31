// The effort the viewer spends: render threads from the machine and the document, and tiers
// that follow measured renders only after a streak and a pause.
#include "pdf_editor/viewer/performance_policy.h"

#include <gtest/gtest.h>

namespace chalkor {
namespace {

using Platform = PdfPerformancePlatform;
using Tier = PdfPerformanceTier;

TEST(ViewerPerformancePolicy, WorkerCountsFromTheMachineAndTheDocument) {
    constexpr uint64_t MiB = 1ull << 20;
    struct Row {
        const char* name;
        PdfPerformanceEnvironment environment;
        int workers;
        Tier tier;
    };
    const Row rows[] = {
        {"eleven pages", {Platform::desktop, 8, 11, 1 * MiB}, 1, Tier::balanced},
        {"eight cores", {Platform::desktop, 8, 40, 1 * MiB}, 3, Tier::balanced},
        {"two cores", {Platform::desktop, 2, 40, 1 * MiB}, 1, Tier::balanced},
        {"unknown cores", {Platform::desktop, 0, 40, 1 * MiB}, 3, Tier::balanced},
        {"other platform", {Platform::other, 8, 40, 1 * MiB}, 2, Tier::balanced},
        {"200 MiB", {Platform::desktop, 8, 40, 200 * MiB}, 2, Tier::conservative},
        {"512 MiB", {Platform::desktop, 8, 40, 512 * MiB}, 1, Tier::conservative},
        {"300 pages", {Platform::desktop, 8, 300, 1 * MiB}, 3, Tier::conservative},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(PdfPerformancePolicy::initialWorkerCount(row.environment), row.workers);
        EXPECT_EQ(PdfPerformancePolicy::initialTier(row.environment), row.tier);
    }
    const auto here = PdfPerformancePolicy::detect(1 << 20, 40);
    EXPECT_EQ(here.platform, Platform::desktop);
    EXPECT_GE(PdfPerformancePolicy::initialWorkerCount(here), 1);
    EXPECT_LE(PdfPerformancePolicy::initialWorkerCount(here), 3);
}

TEST(ViewerPerformancePolicy, TiersFollowAStreakOfSamplesAndThenPause) {
    PdfPerformancePolicy policy;
    policy.configure({Platform::desktop, 8, 40, 1 << 20});
    ASSERT_EQ(policy.tier(), Tier::balanced);
    ASSERT_EQ(policy.tuning().workers, 3);
    const PdfPerformanceSample fast{10.0, 100000, false}, slow{200.0, 100000, false},
        jank{std::nullopt, std::nullopt, true};
    // Two fast renders are not yet a streak; the third moves to throughput.
    EXPECT_FALSE(policy.observe(fast));
    EXPECT_FALSE(policy.observe(fast));
    EXPECT_TRUE(policy.observe(fast));
    EXPECT_EQ(policy.tier(), Tier::throughput);
    EXPECT_EQ(policy.tuning().preview, 10);
    // Slow renders right after: no change before five more samples, whatever the streak.
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(policy.observe(slow)) << i;
    EXPECT_EQ(policy.tier(), Tier::throughput);
    EXPECT_TRUE(policy.observe(slow));
    EXPECT_EQ(policy.tier(), Tier::conservative);
    EXPECT_EQ(policy.tuning().workers, 2);
    EXPECT_TRUE(policy.tuning().vectorFirst);
    // A streak broken by a sample of the current tier starts over.
    for (int i = 0; i < 5; ++i) policy.observe(jank);
    EXPECT_EQ(policy.tier(), Tier::conservative);
    policy.observe(fast);
    policy.observe(fast);
    policy.observe(jank);
    policy.observe(fast);
    policy.observe(fast);
    EXPECT_EQ(policy.tier(), Tier::conservative);
    EXPECT_TRUE(policy.observe(fast));
    EXPECT_EQ(policy.tier(), Tier::throughput);
}

}  // namespace
}  // namespace chalkor
