// Appending an incremental update of one changed object must cost the size of the change, not
// the size of the file: the same edit on a 50-page and a 5,000-page file, with the ratio of
// the two times printed (target: at most 2).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>

#include "pdf_cos/document.h"
#include "pdf_cos/document_builder.h"
#include "pdf_cos/incremental_updater.h"

namespace chalkor {
namespace {

// A file of `pages` pages, each with its own content stream.
Bytes buildFile(int pages) {
    CosDocumentBuilder b;
    auto catalog = CosDictionary::make();
    auto pagesDict = CosDictionary::make();
    auto catalogRef = b.add(catalog);
    auto pagesRef = b.add(pagesDict);
    auto kids = CosArray::make();
    for (int i = 0; i < pages; ++i) {
        std::string content = "BT /F1 24 Tf 72 720 Td (Page " + std::to_string(i + 1) + ") Tj ET";
        auto contentRef = b.add(CosStream::make(CosDictionary::make(), Bytes::copyOf(content)));
        auto page = CosDictionary::make();
        page->set("Type", cosName("Page"));
        page->set("Parent", pagesRef);
        page->set("MediaBox", CosArray::make({cosInt(0), cosInt(0), cosInt(612), cosInt(792)}));
        page->set("Contents", contentRef);
        kids->push(b.add(page));
    }
    catalog->set("Type", cosName("Catalog"));
    catalog->set("Pages", pagesRef);
    pagesDict->set("Type", cosName("Pages"));
    pagesDict->set("Kids", kids);
    pagesDict->set("Count", cosInt(pages));
    return b.build(catalogRef);
}

const Bytes& fileOf(int pages) {
    static std::map<int, Bytes> files;
    auto it = files.find(pages);
    if (it == files.end()) it = files.emplace(pages, buildFile(pages)).first;
    return it->second;
}

// One edit as the editing controller makes it: a fresh updater on the open document, one page
// dictionary changed (a new /Annots array), the appended bytes produced.
void appendOneChange(benchmark::State& state) {
    const int pages = static_cast<int>(state.range(0));
    auto doc = CosDocument::open(fileOf(pages));
    // The middle page: object 3 + 2 * index (content stream first, then the page).
    const int64_t pageNumber = 4 + 2 * (pages / 2);
    auto page = cosCast<CosDictionary>(doc->getObject(pageNumber, 0));
    if (!page) {
        state.SkipWithError("page not found");
        return;
    }
    size_t tailBytes = 0;
    int64_t counter = 0;
    for (auto _ : state) {
        CosIncrementalUpdater updater(doc);
        page->set("Annots", CosArray::make({cosInt(++counter)}));
        updater.markChanged(page);
        Bytes tail = updater.saveTail();
        tailBytes = tail.size();
        benchmark::DoNotOptimize(tail.data());
    }
    state.counters["fileBytes"] = static_cast<double>(fileOf(pages).size());
    state.counters["tailBytes"] = static_cast<double>(tailBytes);
}
BENCHMARK(appendOneChange)->Arg(50)->Arg(5000)->Unit(benchmark::kMicrosecond);

// Mean time of one edit, measured directly, for the ratio line.
double microsecondsPerEdit(int pages) {
    auto doc = CosDocument::open(fileOf(pages));
    auto page = cosCast<CosDictionary>(doc->getObject(4 + 2 * (pages / 2), 0));
    const int rounds = 20000;
    size_t sink = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        CosIncrementalUpdater updater(doc);
        page->set("Annots", CosArray::make({cosInt(i)}));
        updater.markChanged(page);
        sink += updater.saveTail().size();
    }
    auto elapsed =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start);
    benchmark::DoNotOptimize(sink);
    return elapsed.count() / rounds;
}

}  // namespace
}  // namespace chalkor

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    double small = chalkor::microsecondsPerEdit(50);
    double large = chalkor::microsecondsPerEdit(5000);
    std::printf(
        "update of one object: 50 pages %.2f us, 5000 pages %.2f us, ratio %.2f (target <= 2)\n",
        small, large, large / small);
    return 0;
}
