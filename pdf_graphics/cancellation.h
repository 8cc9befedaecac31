#pragma once
// Cooperative cancellation of page interpretation and replay: the owner sets the flag, the
// worker checks it at fixed intervals and throws PdfCancelledException.

#include <atomic>
#include <stdexcept>

namespace chalkor {

class PdfCancellationToken {
public:
    void cancel() { cancelled_.store(true, std::memory_order_relaxed); }
    bool isCancelled() const { return cancelled_.load(std::memory_order_relaxed); }
    // Throws PdfCancelledException when the flag is set.
    void throwIfCancelled() const;

private:
    std::atomic<bool> cancelled_{false};
};

class PdfCancelledException : public std::runtime_error {
public:
    PdfCancelledException() : std::runtime_error("cancelled") {}
};

inline void PdfCancellationToken::throwIfCancelled() const {
    if (isCancelled()) throw PdfCancelledException();
}

}  // namespace chalkor
