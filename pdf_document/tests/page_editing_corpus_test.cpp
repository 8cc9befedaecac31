// Real files: duplicate, rotate, move and delete applied to every corpus file with at least two
// pages, each as its own update, and the result checked by scripts/check-page-edits with
// pikepdf (page count, each page a copy of the expected input page by its decoded content,
// rotation) and qpdf --check. Files that qpdf --check warns about or rejects before any edit
// are not compared: each reader recovers damage its own way.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "pdf_cos/errors.h"
#include "pdf_document/pages/page_editing.h"

namespace chalkor {
namespace {

namespace fs = std::filesystem;

// Files the oracle must compare: 560 of the 734 when this was written (the others are damaged
// enough for qpdf --check to warn, need a password, or have no page tree).
constexpr int kFloor = 556;
// Larger files take long to check with pikepdf page by page and add nothing new.
constexpr int kMaxPages = 2000;

bool haveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    return Bytes::adopt(std::move(data));
}

struct Edited {
    std::string skip;      // why the file was not edited (no error)
    std::string refusal;   // a file-state error raised by an operation
    std::string failure;   // anything that must not happen
    std::string manifest;  // the line for the oracle
};

// Duplicate page 1, turn the last page by 90, move the first page to the end, delete page 2:
// pages 0' 2 .. n-1 0 of the input, with page n-1 turned. A one-page file: duplicate, turn the
// copy, move the original after it and delete the original, leaving the turned copy.
Edited edit(const fs::path& input, const fs::path& output) {
    Edited result;
    Bytes original = readFile(input);
    std::shared_ptr<PdfDocument> doc;
    int n = 0;
    try {
        doc = PdfDocument::open(original);
        n = doc->pageCount();
    } catch (const CosException& e) {
        result.skip = std::string("does not open: ") + e.what();
        return result;
    }
    if (n < 1 || n > kMaxPages) {
        result.skip = std::to_string(n) + " pages";
        return result;
    }
    const std::vector<std::function<void(PdfPageOperations&)>> steps = {
        [](PdfPageOperations& p) { EXPECT_EQ(p.duplicatePages({0}), 1); },
        [n](PdfPageOperations& p) { p.rotatePages({n}, 90); },
        [n](PdfPageOperations& p) { p.movePage(0, n); },
        [](PdfPageOperations& p) { p.removePages({1}); },
    };
    try {
        for (const auto& step : steps) {
            PdfEditor editor(doc);
            PdfPageOperations ops(editor);
            step(ops);
            if (!editor.hasChanges()) {
                result.failure = "an operation changed nothing";
                return result;
            }
            doc = PdfDocument::fromCos(doc->cos()->openAppended(editor.save()));
        }
    } catch (const CosException& e) {
        result.refusal = e.what();
        return result;
    } catch (const std::exception& e) {
        result.failure = std::string("unexpected error: ") + e.what();
        return result;
    }
    const Bytes& saved = doc->cos()->bytes();
    if (saved.size() <= original.size() ||
        !std::equal(original.data(), original.data() + original.size(), saved.data())) {
        result.failure = "the input is not a prefix of the output";
        return result;
    }
    std::vector<int> order{0};
    if (n > 1) {
        for (int i = 2; i < n; ++i) order.push_back(i);
        order.push_back(0);
    }
    if (PdfDocument::open(saved)->pageCount() != int(order.size())) {
        result.failure = "reads back with another page count";
        return result;
    }
    std::ofstream(output, std::ios::binary)
        .write(reinterpret_cast<const char*>(saved.data()), std::streamsize(saved.size()));
    std::string list;
    for (int index : order) list += (list.empty() ? "" : ",") + std::to_string(index);
    result.manifest = input.string() + "\t" + output.string() + "\t" + list + "\t" +
                      std::to_string(n >= 3   ? n - 1
                                     : n == 1 ? 0
                                              : -1) +
                      "\n";
    return result;
}

TEST(PageEditingCorpus, DuplicateRotateMoveDeleteCheckedWithPikepdfAndQpdf) {
    fs::path root(CHALKOR_CORPUS_DIR);
    if (!fs::is_directory(root)) GTEST_SKIP() << "skipped: no corpus folder at " << root;
    if (!haveTool("qpdf") || std::system("/usr/bin/python3 -c 'import pikepdf' 2>/dev/null") != 0)
        GTEST_SKIP() << "skipped: needs qpdf and pikepdf (/usr/bin/python3)";
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        auto ext = e.path().extension().string();
        if (e.is_regular_file() && (ext == ".pdf" || ext == ".PDF")) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    auto work = fs::temp_directory_path() / ("chalkor-page-edits-" + std::to_string(::getpid()));
    fs::create_directories(work);

    std::vector<Edited> results(files.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (int w = 0; w < 2; ++w) {
        pool.emplace_back([&] {
            for (size_t i = next++; i < files.size(); i = next++) {
                try {
                    results[i] = edit(files[i], work / (std::to_string(i) + ".pdf"));
                } catch (const std::exception& e) {
                    results[i].failure = std::string("exception: ") + e.what();
                }
            }
        });
    }
    for (auto& t : pool) t.join();

    const auto manifestPath = work / "manifest.tsv";
    {
        std::ofstream manifest(manifestPath);
        for (const auto& r : results) manifest << r.manifest;
    }
    int refused = 0, skipped = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const auto& r = results[i];
        if (!r.failure.empty()) ADD_FAILURE() << files[i].filename() << ": " << r.failure;
        if (!r.refusal.empty()) {
            ++refused;
            std::printf("refused  %s: %s\n", files[i].filename().c_str(), r.refusal.c_str());
        }
        if (!r.skip.empty()) ++skipped;
    }

    FILE* pipe = popen(("/usr/bin/python3 " + std::string(CHALKOR_SOURCE_DIR) +
                        "/scripts/check-page-edits '" + manifestPath.string() + "'")
                           .c_str(),
                       "r");
    ASSERT_TRUE(pipe);
    std::string out;
    std::array<char, 4096> buffer;
    size_t got;
    while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), got);
    // The oracle's own failure (a crash, a missing module) is a failure here, not fewer lines.
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "check-page-edits exited with status " << status << "; its output:\n"
        << out;
    int compared = 0, oracleSkipped = 0;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("ok\t", 0) == 0) {
            ++compared;
        } else if (line.rfind("skip\t", 0) == 0) {
            ++oracleSkipped;
        } else if (line.rfind("fail\t", 0) == 0) {
            ADD_FAILURE() << line;
        } else {
            ADD_FAILURE() << "oracle: " << line;
        }
    }
    std::printf(
        "page edits: %d files compared (floor %d), %d not compared (qpdf --check warns about or "
        "rejects the input), %d refused, %d skipped (no password-free opening, no pages or "
        "more than %d pages)\n",
        compared, kFloor, oracleSkipped, refused, skipped, kMaxPages);
    EXPECT_GE(compared, kFloor);
    fs::remove_all(work);
}

}  // namespace
}  // namespace chalkor
