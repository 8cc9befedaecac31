// Real files: every corpus PDF opens or fails with one of the object layer's four exception
// types, and a walk over all objects and streams never escapes with anything else.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "pdf_cos/document.h"

namespace chalkor {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> corpusFiles() {
    std::vector<fs::path> files;
    fs::path root(CHALKOR_CORPUS_DIR);
    if (!fs::is_directory(root)) return files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        auto ext = e.path().extension().string();
        if (e.is_regular_file() && (ext == ".pdf" || ext == ".PDF")) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Reads the whole file in binary mode and hands the vector to Bytes::adopt; a path that cannot be
// read gives an empty buffer rather than an error here.
Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    return Bytes::adopt(std::move(data));
}

// "sound", "problems", or the exception type that open threw.
std::string walk(const fs::path& path) {
    std::shared_ptr<CosDocument> doc;
    std::string password;
    // One corpus file is recognised by name and opened with a user password; every other file is
    // opened with an empty one.
    if (path.filename().string().find("libreoffice-writer-password") != std::string::npos)
        password = "openpassword";
    // Only the four documented exception types are turned into outcomes; any other exception
    // leaves walk and is recorded by the worker as escaped.
    try {
        doc = CosDocument::open(readFile(path), password);
    } catch (const CosPasswordException&) {
        return "CosPasswordException";
    } catch (const UnsupportedEncryptionException&) {
        return "UnsupportedEncryptionException";
    } catch (const UnsupportedFilterException&) {
        return "UnsupportedFilterException";
    } catch (const CosParseException&) {
        return "CosParseException";
    }
    // A repaired open already counts as a problem; later failures only set this flag, so the walk
    // still visits every object.
    bool problems = doc->wasRepaired();
    // The entries are copied into a vector first, so the loop runs over a fixed list even if
    // loading objects changes the document's table.
    std::vector<std::pair<int64_t, CosXrefEntry>> entries(doc->xref().begin(), doc->xref().end());
    for (const auto& [number, entry] : entries) {
        if (entry.type == CosXrefEntryType::free) continue;
        // Compressed entries are requested with generation 0, and in-use ones with their recorded
        // generation; toString then prints the whole object, nested values included.
        CosPtr object =
            doc->getObject(number, entry.type == CosXrefEntryType::inUse ? entry.generation : 0);
        object->toString();
        if (auto stream = cosCast<CosStream>(object)) {
            // A stream that fails to decode with any CosException marks the file as having
            // problems but does not end the walk.
            try {
                doc->decodeStreamData(stream);
            } catch (const CosException&) {
                problems = true;
            }
        }
    }
    try {
        doc->catalog();
    } catch (const CosParseException&) {
        problems = true;
    }
    // The outcome is "problems" if either the local flag or the document's own problem count is
    // set.
    return problems || doc->stats().problemCount ? "problems" : "sound";
}

TEST(CosCorpus, EveryFileOpensOrFailsWithADocumentedError) {
    auto files = corpusFiles();
    if (files.empty()) GTEST_SKIP() << "corpus folder absent; skipped: " << CHALKOR_CORPUS_DIR;
    std::map<std::string, int> counts;
    std::mutex mutex;
    std::atomic<size_t> next{0};
    std::vector<std::string> escaped;
    // Workers take indices from one shared atomic counter, so each file is walked once and faster
    // threads simply take more files.
    auto worker = [&] {
        for (size_t i; (i = next++) < files.size();) {
            std::string outcome;
            try {
                outcome = walk(files[i]);
            } catch (const std::exception& e) {
                outcome = "escaped";
                // The lock for escaped is released at the end of the catch block, before the lock
                // for counts is taken, so the two never nest.
                std::lock_guard<std::mutex> lock(mutex);
                escaped.push_back(files[i].filename().string() + ": " + e.what());
            }
            std::lock_guard<std::mutex> lock(mutex);
            counts[outcome]++;
        }
    };
    std::vector<std::thread> threads;
    // Thread count is hardware_concurrency clamped to 2..8: a reported 0 gives 2, and 16 gives 8.
    unsigned n = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
    for (unsigned t = 0; t < n; ++t) threads.emplace_back(worker);
    for (auto& t : threads) t.join();
    for (const auto& [k, v] : counts) std::printf("  %-32s %d\n", k.c_str(), v);
    EXPECT_TRUE(escaped.empty()) << ::testing::PrintToString(escaped);
    // Today's counts (586 sound, 108 opened with problems, 24 needing a password, 16 not a PDF
    // to the parser): a file that stops opening, or starts needing repair, fails here; one that
    // opens better raises the count, and the floor with it.
    EXPECT_GE(counts["sound"], 586);
    // The floor for files that open at all is the sum of the two floors above: 586 + 108 = 694.
    EXPECT_GE(counts["sound"] + counts["problems"], 694);
    EXPECT_LE(counts["CosParseException"], 16);
    EXPECT_LE(counts["CosPasswordException"], 24);
    EXPECT_EQ(counts["UnsupportedEncryptionException"], 0);
    EXPECT_EQ(counts["UnsupportedFilterException"], 0);
}

// Strings of a cross-reference stream's dictionary are never decrypted: loaded as an object,
// its /ID equals the one the cross-reference reader saw.
TEST(CosCorpus, CrossReferenceStreamOfAnEncryptedFileIsNotDecrypted) {
    fs::path file =
        fs::path(CHALKOR_CORPUS_DIR) / "qpdf" / "qpdf__qtest__qpdf__encrypted-with-images.pdf";
    if (!fs::exists(file)) GTEST_SKIP() << "corpus file absent; skipped: " << file;
    std::shared_ptr<CosDocument> doc;
    try {
        doc = CosDocument::open(readFile(file));
    } catch (const UnsupportedEncryptionException&) {
        GTEST_SKIP() << "encryption not supported in this build";
    }
    ASSERT_TRUE(doc->isEncrypted());
    ASSERT_FALSE(doc->xrefSections().empty());
    // The newest section must be a cross-reference stream for this check to test what it claims.
    ASSERT_EQ(doc->xrefSections()[0].kind, CosXrefSectionKind::stream);
    bool found = false;
    for (const auto& [number, entry] : doc->xref()) {
        if (entry.type != CosXrefEntryType::inUse) continue;
        auto stream = cosCast<CosStream>(doc->getObject(number, entry.generation));
        if (!stream || stream->dictionary()->typeName() != "XRef") continue;
        found = true;
        auto loaded = cosCast<CosArray>(stream->dictionary()->get("ID"));
        auto seen = cosCast<CosArray>(doc->trailer()->get("ID"));
        ASSERT_TRUE(loaded && seen);
        // Only the first /ID string is compared, taken from the stream's own dictionary and from
        // the trailer the reader built.
        EXPECT_EQ(cosCast<CosString>(loaded->at(0))->bytes(),
                  cosCast<CosString>(seen->at(0))->bytes());
    }
    EXPECT_TRUE(found);
}

// A sample of files compared object by object with qpdf (the full run is
// scripts/corpus-compare-qpdf, by hand).
TEST(CosCorpus, SampleMatchesQpdf) {
    if (corpusFiles().empty()) GTEST_SKIP() << "corpus folder absent; skipped";
    // command -v checks that both tools exist; a nonzero shell status skips the test instead of
    // failing it.
    if (std::system("command -v qpdf >/dev/null 2>&1 && command -v python3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "qpdf or python3 not installed; skipped";
    fs::path cli = fs::path(CHALKOR_BINARY_DIR) / "tools" / "chalkor-cli";
    if (!fs::exists(cli)) GTEST_SKIP() << "chalkor-cli not built; skipped";
    // CHALKOR_BINARY_DIR and CHALKOR_CORPUS_DIR are joined to their neighbours as adjacent string
    // literals, so they must expand to literals; CHALKOR_SOURCE_DIR is joined with operator+.
    std::string command = std::string("python3 ") + CHALKOR_SOURCE_DIR +
                          "/scripts/corpus-compare-qpdf --build " CHALKOR_BINARY_DIR
                          " --corpus " CHALKOR_CORPUS_DIR " --sample 15";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string output;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
    int status = pclose(pipe);
    std::printf("%s", output.c_str());
    // pclose gives the script's exit status; a nonzero status fails the test and shows the
    // captured output.
    EXPECT_EQ(status, 0) << output;
}

}  // namespace
}  // namespace chalkor
