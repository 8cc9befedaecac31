/*
 * Polls system memory every kIntervalMs through a replaceable reader and raises pressure when a
 * reading turns low after one that was not; low_ remembers the last outcome, so a run of low
 * readings signals once.
 */
#include "pdf_editor/viewer/memory_pressure.h"

#include <fstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace chalkor {

std::optional<PdfMemoryReading> pdfReadSystemMemory() {
#ifdef _WIN32
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
    return PdfMemoryReading{status.ullAvailPhys, status.ullTotalPhys};
#else
    std::ifstream in("/proc/meminfo");
    if (!in) return std::nullopt;
    std::optional<uint64_t> available, total;
    std::string key;
    uint64_t kib = 0;
    std::string unit;
    // Each line of /proc/meminfo is read as key, number in kibibytes and unit; the loop stops once
    // both fields are found or reading fails.
    while (in >> key >> kib >> unit && !(available && total)) {
        if (key == "MemAvailable:") available = kib * 1024;
        if (key == "MemTotal:") total = kib * 1024;
    }
    if (!available || !total) return std::nullopt;
    return PdfMemoryReading{*available, *total};
#endif
}

PdfMemoryPressure::PdfMemoryPressure(QObject* parent)
    : QObject(parent), reader_(pdfReadSystemMemory) {
    timer_.setInterval(kIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &PdfMemoryPressure::check);
    timer_.start();
}

void PdfMemoryPressure::setReader(std::function<std::optional<PdfMemoryReading>()> reader) {
    reader_ = std::move(reader);
}

void PdfMemoryPressure::check() {
    const auto reading = reader_ ? reader_() : std::nullopt;
    // No reading or a zero total leaves low_ as it was, so a failed read neither raises nor clears
    // pressure.
    if (!reading || reading->total == 0) return;
    // Example: 300 MiB free out of 8 GiB is above kLowBytes but below 5% (about 410 MiB), so it
    // counts as low.
    const bool low = reading->available < kLowBytes ||
                     double(reading->available) < kLowShare * double(reading->total);
    if (low && !low_) {
        low_ = true;
        emit pressure();
    } else if (!low) {
        low_ = false;
    }
}

}  // namespace chalkor
