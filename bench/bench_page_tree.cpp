// Page lookup on generated balanced trees of 5,000 and 100,000 pages: far lookup (the last
// page), near lookup (page 10) and the page count, each on a freshly opened document, best of
// several runs. A far lookup must not cost more than one count (ratio far/count printed,
// target <= 1 within the noise of a shared machine).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

#include "pdf_document/document.h"
#include "pdf_document/tests/balanced_tree.h"

namespace chalkor {
namespace {

// Best time of `work` over several fresh documents; prepare runs first, untimed.
double bestMillis(const Bytes& bytes, const std::function<void(PdfDocument&)>& work,
                  const std::function<void(PdfDocument&)>& prepare = nullptr) {
    double best = 1e300;
    for (int run = 0; run < 7; ++run) {
        auto doc = PdfDocument::open(bytes);
        if (prepare) prepare(*doc);
        auto start = std::chrono::steady_clock::now();
        work(*doc);
        best = std::min(best, std::chrono::duration<double, std::milli>(
                                  std::chrono::steady_clock::now() - start)
                                  .count());
    }
    return best;
}

}  // namespace
}  // namespace chalkor

int main() {
    using namespace chalkor;
    for (int pages : {5000, 100000}) {
        Bytes bytes = testing::balancedTreePdf(pages);
        double far = 1e300, count = 1e300;
        for (int round = 0; round < 6; ++round) {  // alternated: the machine is shared
            far = std::min(far, bestMillis(bytes, [&](PdfDocument& d) { d.page(pages - 1); }));
            count = std::min(count, bestMillis(bytes, [&](PdfDocument& d) { d.pageCount(); }));
        }
        double near = bestMillis(bytes, [&](PdfDocument& d) { d.page(10); });
        double again = bestMillis(
            bytes,
            [&](PdfDocument& d) {
                for (int i = 0; i < 1000; ++i) d.page((i * 7919) % pages);
            },
            [&](PdfDocument& d) { d.page(pages - 1); });
        std::printf(
            "%6d pages: far lookup %8.2f ms, near lookup %6.3f ms, count %8.2f ms, 1000 further "
            "lookups %6.2f ms; far/count %.2f (target <= 1)\n",
            pages, far, near, count, again, far / count);
    }
    return 0;
}
