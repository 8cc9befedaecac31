#pragma once
// Notices when the machine runs short of memory, so that the viewer's caches let go before the
// operating system starts paging: the available memory is read every few seconds and a low
// reading (after a normal one) raises `pressure` once. GUI thread only.

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>

namespace chalkor {

struct PdfMemoryReading {
    uint64_t available = 0;  // bytes the system can still hand out without paging
    uint64_t total = 0;
};

// The system's reading, none where it cannot be read.
std::optional<PdfMemoryReading> pdfReadSystemMemory();

class PdfMemoryPressure : public QObject {
    Q_OBJECT

public:
    static constexpr int kIntervalMs = 2000;
    // Low: less than this much available, or less than this share of all memory.
    static constexpr uint64_t kLowBytes = 256ull << 20;
    static constexpr double kLowShare = 0.05;

    explicit PdfMemoryPressure(QObject* parent = nullptr);

    // Reads from `reader` instead of the system (tests).
    void setReader(std::function<std::optional<PdfMemoryReading>()> reader);
    // Takes one reading now (the timer calls it).
    void check();
    bool low() const { return low_; }

signals:
    // Memory became short; raised again only after it was plentiful in between.
    void pressure();

private:
    std::function<std::optional<PdfMemoryReading>()> reader_;
    QTimer timer_;
    bool low_ = false;
};

}  // namespace chalkor
