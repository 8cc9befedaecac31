// Committing one ink stroke the way the editing controller does (an Ink annotation with its
// appearance written through PdfEditor, the update appended to the revision store, the parsed
// document extended in place) on a 50-page, a 5,000-page and a ~100 MB file. Prints the median
// of 100 commits for each and the ratio to the 50-page file: the cost of a stroke must not grow
// with the file.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "pdf_cos/revision_store.h"
#include "pdf_document/annotations/annotation_editing.h"
#include "pdf_document/tests/letter_pages.h"

namespace chalkor {
namespace {

// `pages` Letter pages; `padBytes` of incompressible content spread over them.
Bytes buildFile(int pages, size_t padBytes) {
    const size_t perPage = padBytes / size_t(pages);
    uint32_t seed = 7;
    return test_documents::letterPagesWith(pages, [&](int) {
        std::string content;
        content.reserve(perPage);
        while (perPage > 0 && content.size() + 24 < perPage) {
            seed = seed * 1103515245u + 12345u;
            content += std::to_string(seed % 600) + " " + std::to_string((seed >> 9) % 790) +
                       " 1 1 re f\n";
        }
        return content;
    });
}

double medianCommitMicros(const Bytes& file, int pageForInk) {
    CosRevisionStore store(file);
    auto document = PdfDocument::open(store.snapshot());
    std::vector<double> times;
    PdfAnnotationStyleSpec style;
    style.color = 0x1E88E5;
    style.width = 3;
    for (int i = 0; i < 100; ++i) {
        std::vector<PdfPoint> stroke;
        for (int k = 0; k < 60; ++k) stroke.push_back({100.0 + k * 3, 300.0 + (k % 7) * 2 + i});
        const auto t0 = std::chrono::steady_clock::now();
        PdfEditor editor(document);
        PdfAnnotationEditing(editor).addInk(pageForInk, {stroke}, style);
        const Bytes snapshot = store.append(editor.saveTail());
        document->applyIncrementalUpdate(snapshot);
        const auto t1 = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    std::nth_element(times.begin(), times.begin() + 50, times.end());
    return times[50];
}

}  // namespace
}  // namespace chalkor

int main() {
    using namespace chalkor;
    struct Case {
        const char* name;
        int pages;
        size_t pad;
    };
    const Case cases[] = {{"50 pages", 50, 0},
                          {"5,000 pages", 5000, 0},
                          {"100 MB, 100 pages", 100, size_t(100) << 20}};
    double base = 0;
    for (const Case& c : cases) {
        const Bytes file = buildFile(c.pages, c.pad);
        const double us = medianCommitMicros(file, c.pages / 2);
        if (base == 0) base = us;
        std::printf("ink commit, %-18s file %7.1f MB: median %8.1f us, ratio to 50 pages %.2f\n",
                    c.name, double(file.size()) / (1 << 20), us, us / base);
    }
    return 0;
}
