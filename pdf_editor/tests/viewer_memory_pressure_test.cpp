// Memory that runs short reaches the viewer's caches once per shortage.
#include "pdf_editor/viewer/memory_pressure.h"

#include <gtest/gtest.h>

namespace chalkor {
namespace {

// Rows run in order against one watcher, so each checks the step from the previous reading: 200
// MiB of 16 GiB is short, 100 MiB right after raises nothing more, and once plenty returns, 3 GiB
// of 64 GiB is short again because 5 % of 64 GiB is 3.2 GiB.
TEST(ViewerMemoryPressure, AShortageIsReportedOncePerShortage) {
    constexpr uint64_t GiB = 1ull << 30, MiB = 1ull << 20;
    struct Row {
        const char* name;
        uint64_t available, total;
        bool raised;
    };
    // In order: each row continues from the previous one.
    const Row rows[] = {
        {"plenty", 4 * GiB, 16 * GiB, false},
        {"below 256 MiB", 200 * MiB, 16 * GiB, true},
        {"still short: not again", 100 * MiB, 16 * GiB, false},
        {"plenty again", 2 * GiB, 16 * GiB, false},
        {"below 5 % of a large machine", 3 * GiB, 64 * GiB, true},
        {"plenty", 10 * GiB, 64 * GiB, false},
        {"unreadable: nothing", 0, 0, false},
    };
    PdfMemoryPressure watcher;
    PdfMemoryReading reading;
    // The reader captures `reading` by reference, so every check() sees whatever the loop assigned
    // last.
    watcher.setReader([&] { return std::optional(reading); });
    int raised = 0;
    QObject::connect(&watcher, &PdfMemoryPressure::pressure, [&] { ++raised; });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reading = {row.available, row.total};
        const int before = raised;
        watcher.check();
        // Comparing the count's change per row pins exactly one signal, or none, to that row.
        EXPECT_EQ(raised - before, row.raised ? 1 : 0);
    }
}

TEST(ViewerMemoryPressure, TheSystemReadingIsPlausible) {
    const auto reading = pdfReadSystemMemory();
    ASSERT_TRUE(reading.has_value());
    EXPECT_GT(reading->total, 0u);
    EXPECT_LE(reading->available, reading->total);
}

}  // namespace
}  // namespace chalkor
