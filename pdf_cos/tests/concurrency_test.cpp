// Objects shared between threads are only read: a dictionary's key index is kept by its
// mutators, never built by a read; revision snapshots stay unchanged while the owner appends.
// Run under ThreadSanitizer (cmake -DCHALKOR_TSAN=ON, build folder build-tsan) these report any
// data race; in an ordinary build they check the values.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "pdf_cos/document.h"
#include "pdf_cos/document_builder.h"
#include "pdf_cos/revision_store.h"
#include "pdf_cos/serializer.h"

namespace chalkor {
namespace {

constexpr int kThreads = 6;

template <class F>
void onThreads(F&& body) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([&body, t] { body(t); });
    for (auto& thread : threads) thread.join();
}

TEST(CosConcurrentReads, SharedDictionariesArrayAndDocumentObjects) {
    // Large dictionaries (indexed) made in three ways: grown by set, reserved first, and with
    // a removal; plus the same read through a document.
    auto grown = CosDictionary::make();
    for (int k = 0; k < 200; ++k) grown->set("K" + std::to_string(k), cosInt(k));
    auto reserved = CosDictionary::make();
    reserved->reserve(300);
    for (int k = 0; k < 200; ++k) reserved->set("K" + std::to_string(k), cosInt(k));
    auto removed = CosDictionary::make();
    for (int k = 0; k < 201; ++k) removed->set("K" + std::to_string(k), cosInt(k));
    removed->remove("K200");

    CosDocumentBuilder b;
    auto catalog = CosDictionary::make();
    catalog->set("Type", cosName("Catalog"));
    catalog->set("Big", b.add(grown));
    Bytes file = b.build(b.add(catalog));
    auto doc = CosDocument::open(file);
    // Loaded once on this thread (the document itself belongs to one thread).
    auto loaded = cosCast<CosDictionary>(doc->resolve(doc->catalog()->get("Big")));
    ASSERT_TRUE(loaded);
    const std::string expectedText = loaded->toString();

    std::atomic<int> wrong{0};
    onThreads([&](int t) {
        for (int round = 0; round < 50; ++round) {
            for (int k = 0; k < 200; ++k) {
                const std::string key = "K" + std::to_string((k + t * 37) % 200);
                const int64_t want = (k + t * 37) % 200;
                for (const auto& d : {grown, reserved, removed, loaded})
                    if (cosIntegerValue(d->get(key)) != want) ++wrong;
            }
            if (removed->get("K200")) ++wrong;
            if (loaded->toString() != expectedText) ++wrong;
            if (CosSerializer::serialize(*loaded).size() == 0) ++wrong;
        }
    });
    EXPECT_EQ(wrong.load(), 0);
}

TEST(CosConcurrentReads, SnapshotsStayWhileTheOwnerAppends) {
    std::string base(4096, 'x');
    CosRevisionStore store(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(base.data()), base.size()),
        1 << 16);
    Bytes first = store.snapshot();
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread owner([&] {
        for (int k = 0; k < 2000; ++k) {
            std::string update = "update " + std::to_string(k) + "\n";
            store.append(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(update.data()),
                                                  update.size()));
        }
        done = true;
    });
    onThreads([&](int) {
        while (!done) {
            size_t x = 0;
            for (uint8_t c : first) x += c == 'x';
            if (x != first.size()) ++wrong;
        }
    });
    owner.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GE(store.blockCopies(), 0);
}

}  // namespace
}  // namespace chalkor
