// A blackboard commits an ink stroke as an incremental update every 800 ms. 1,000 successive
// small updates (a new annotation object and a changed /Annots array each) appended through the
// revision store and absorbed in place, on a 1 MB and a 100 MB file: time and bytes allocated
// per update for both, the ratio large/small (target <= 1.2), and resident memory after the
// updates against file + updates (target: less than 10% above).
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>

#include "pdf_cos/document.h"
#include "pdf_cos/document_builder.h"
#include "pdf_cos/incremental_updater.h"
#include "pdf_cos/revision_store.h"

namespace {
std::atomic<size_t> gAllocated{0};
}

// Counting replacements of the global allocation functions (malloc and free underneath).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
    gAllocated.fetch_add(size, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void* operator new[](size_t size) {
    gAllocated.fetch_add(size, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}

namespace chalkor {
namespace {

size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * size_t(sysconf(_SC_PAGESIZE));
}

// About targetBytes: 100 pages whose content streams hold the bulk (incompressible text).
Bytes buildFile(size_t targetBytes) {
    CosDocumentBuilder b;
    auto catalog = CosDictionary::make();
    auto pagesDict = CosDictionary::make();
    auto catalogRef = b.add(catalog);
    auto pagesRef = b.add(pagesDict);
    auto kids = CosArray::make();
    const int pages = 100;
    const size_t perPage = targetBytes / pages;
    uint32_t seed = 12345;
    for (int i = 0; i < pages; ++i) {
        std::string content;
        content.reserve(perPage);
        while (content.size() + 32 < perPage) {
            seed = seed * 1103515245u + 12345u;
            content +=
                std::to_string(seed % 600) + " " + std::to_string((seed >> 10) % 800) + " m\n";
        }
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

struct Result {
    size_t fileBytes = 0, updateBytes = 0;
    double microsPerUpdate = 0, allocatedPerUpdate = 0;
    size_t residentBefore = 0, residentAfter = 0, residentRaw = 0;
    int blockCopies = 0;
};

size_t gBaseline = 0;  // resident bytes at start, before any document

Result run(size_t targetBytes, int updates) {
    Result r;
    const size_t baseline = gBaseline;
    std::optional<CosRevisionStore> store;
    {
        Bytes file = buildFile(targetBytes);
        r.fileBytes = file.size();
        store.emplace(file);
    }  // the builder's copy is gone: the store holds the only one
    auto doc = CosDocument::open(store->snapshot());
    // The middle page: objects are catalog 1, pages 2, then content and page per page.
    const int64_t pageNumber = 4 + 2 * 50;
    if (!cosCast<CosDictionary>(doc->getObject(pageNumber, 0))) {
        std::fprintf(stderr, "page not found\n");
        std::exit(1);
    }
    r.residentBefore = residentBytes() - baseline;
    const size_t allocatedBefore = gAllocated.load();
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < updates; ++k) {
        CosIncrementalUpdater updater(doc);
        auto page = cosCast<CosDictionary>(doc->getObject(pageNumber, 0));
        auto annot = CosDictionary::make();
        annot->set("Type", cosName("Annot"));
        annot->set("Subtype", cosName("Ink"));
        annot->set("Rect",
                   CosArray::make({cosInt(k % 500), cosInt(10), cosInt(k % 500 + 20), cosInt(30)}));
        auto annots = CosArray::make();
        if (auto old = cosCast<CosArray>(doc->resolve(page->get("Annots"))))
            for (const auto& a : *old) annots->push(a);
        annots->push(updater.addObject(annot));
        page->set("Annots", annots);
        updater.markChanged(page);
        doc->applyIncrementalUpdate(updater.appendTo(*store));
    }
    const double elapsed =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    r.microsPerUpdate = elapsed / updates;
    r.allocatedPerUpdate = double(gAllocated.load() - allocatedBefore) / updates;
    r.updateBytes = store->length() - r.fileBytes;
    r.residentRaw = residentBytes() - baseline;
    // Freed memory the allocator keeps for reuse is not held by the document or the store.
    malloc_trim(0);
    r.residentAfter = residentBytes() - baseline;
    r.blockCopies = store->blockCopies();
    return r;
}

void print(const char* name, const Result& r) {
    const double payload = double(r.fileBytes + r.updateBytes);
    std::printf(
        "%-6s file %9zu B, updates %8zu B: %8.1f us/update, %9.0f B allocated/update, "
        "resident after %9zu B = %.3f x (file + updates) (%.3f x before returning free heap), "
        "store copies %d\n",
        name, r.fileBytes, r.updateBytes, r.microsPerUpdate, r.allocatedPerUpdate, r.residentAfter,
        double(r.residentAfter) / payload, double(r.residentRaw) / payload, r.blockCopies);
}

}  // namespace
}  // namespace chalkor

int main() {
    using namespace chalkor;
    const int updates = 1000;
    gBaseline = residentBytes();
    // The large file first, so that its resident memory is measured from a clean start. Then
    // alternate runs (the machine is shared) and keep each size's fastest.
    Result large = run(size_t(100) << 20, updates);
    run(size_t(1) << 20, 100);  // warm-up
    Result small = run(size_t(1) << 20, updates);
    for (int round = 0; round < 2; ++round) {
        Result l = run(size_t(100) << 20, updates);
        Result s = run(size_t(1) << 20, updates);
        large.microsPerUpdate = std::min(large.microsPerUpdate, l.microsPerUpdate);
        small.microsPerUpdate = std::min(small.microsPerUpdate, s.microsPerUpdate);
    }
    print("1 MB", small);
    print("100 MB", large);
    const double ratio = large.microsPerUpdate / small.microsPerUpdate;
    const double memory = double(large.residentAfter) / double(large.fileBytes + large.updateBytes);
    std::printf("per-update time 100 MB / 1 MB: %.2f (target <= 1.2) %s\n", ratio,
                ratio <= 1.2 ? "ok" : "MISSED");
    std::printf("resident after updates, 100 MB file: %.3f x (file + updates) (target < 1.10) %s\n",
                memory, memory < 1.10 ? "ok" : "MISSED");
    return 0;
}
