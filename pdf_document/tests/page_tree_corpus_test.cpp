// Real files: page counts agree with `qpdf --show-npages`, and the boxes and rotation of the
// first pages agree with `pdfinfo -box`. Differences on purpose (or in the object layer) are
// listed with their reasons in scripts/corpus-pages.known; scripts/corpus-pages checks every
// page of every file.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "pdf_document/document.h"

namespace chalkor {
namespace {

namespace fs = std::filesystem;

// Pages compared with pdfinfo per file; the script compares them all.
constexpr int kBoxPagesPerFile = 3;

// Runs the shell's `command -v` with all output discarded, so only the exit status tells whether
// the tool is on the PATH.
bool haveTool(const char* name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Wraps the string in single quotes for the shell and turns each embedded quote into '\'' (close,
// escaped quote, reopen), so a path like it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Standard output of a shell command, and its exit status (124 after 10 s: pdfinfo loops on
// at least one corpus file).
std::pair<int, std::string> capture(const std::string& command) {
    std::string out;
    // Stderr is discarded, so the captured text holds stdout only; `timeout` ends a hung tool with
    // status 124.
    FILE* pipe = popen(("timeout 10 " + command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return {-1, out};
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    int status = pclose(pipe);
    // A child ended by a signal has no exit code, so -1 is returned for it, as for a failed popen.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Page counts that differ are reported as kCountDiffers + "<ours>\t<qpdf>", the key of
// scripts/corpus-pages.known ("N pages" or "fails" for ours).
constexpr const char* kCountDiffers = "count differs: ";
// Files whose count (and boxes) the test must compare; the corpus has about 700 that qpdf reads.
constexpr int kFloor = 650;

// "<ours>\t<qpdf>\t" of a count difference, to match the start of a known line's value.
std::string keyOf(const std::string& difference) {
    // Drops the prefix, then keeps everything up to the second tab. For example, "count differs: 3
    // pages\t5 pages" gives "3 pages\t5 pages\t", and "count differs: fails\t5 pages\t(msg)" gives
    // "fails\t5 pages\t".
    std::string rest = difference.substr(std::string(kCountDiffers).size());
    const size_t first = rest.find('\t');
    const size_t second = rest.find('\t', first + 1);
    return rest.substr(0, second == std::string::npos ? rest.size() : second) + "\t";
}

std::map<std::string, std::string> knownDifferences() {
    std::map<std::string, std::string> known;
    // If the file cannot be opened, getline fails at once and the map stays empty, so every count
    // difference is then reported.
    std::ifstream in(std::string(CHALKOR_SOURCE_DIR) + "/scripts/corpus-pages.known");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        auto tab = line.find('\t');
        // Maps a file name to the rest of the line; a later line for the same name replaces an
        // earlier one.
        if (tab != std::string::npos) known[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return known;
}

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    return Bytes::adopt(std::move(data));
}

struct PdfinfoPage {
    // Stays -1 when pdfinfo printed no rotation line for the page; a box stays empty when its line
    // is absent.
    int rotation = -1;
    std::optional<std::array<double, 4>> media, crop;
};

std::map<int, PdfinfoPage> parsePdfinfo(const std::string& text) {
    std::map<int, PdfinfoPage> pages;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        int number = 0;
        char label[32] = {0};
        std::array<double, 4> v{};
        // This needs six fields, so a "Page 1 rot: 0" line (the label "rot:" and one number)
        // returns 3 and falls to the branch below.
        if (std::sscanf(line.c_str(), "Page %d %31s %lf %lf %lf %lf", &number, label, &v[0], &v[1],
                        &v[2], &v[3]) == 6) {
            if (std::string(label) == "MediaBox:") pages[number].media = v;
            if (std::string(label) == "CropBox:") pages[number].crop = v;
        } else if (std::sscanf(line.c_str(), "Page %d rot: %lf", &number, &v[0]) == 2) {
            pages[number].rotation = static_cast<int>(v[0]);
        }
    }
    return pages;
}

bool sameBox(const PdfRect& ours, const std::array<double, 4>& theirs) {
    double v[4] = {ours.left(), ours.bottom(), ours.right(), ours.top()};
    for (int i = 0; i < 4; ++i)
        if (std::fabs(std::round(v[i] * 100) / 100 - theirs[i]) > 0.0051) return false;
    return true;
}

// Empty when the file agrees, else what differs; "skip: ..." when qpdf cannot read it.
std::string checkFile(const fs::path& path) {
    std::string password;
    // Files whose name carries this marker are opened with the password for both tools and for
    // PdfDocument::open.
    if (path.filename().string().find("libreoffice-writer-password") != std::string::npos)
        password = "openpassword";
    std::string pw = password.empty() ? "" : " --password=" + quote(password);
    auto [qrc, qout] = capture("qpdf" + pw + " --show-npages " + quote(path.string()));
    // Besides 0, accepts status 3, which qpdf uses for success with warnings. The digit check
    // leaves out the last character, the trailing newline.
    if ((qrc != 0 && qrc != 3) || qout.empty() ||
        !std::all_of(qout.begin(), qout.end() - 1, ::isdigit))
        return "skip: qpdf cannot read it";
    int expected = std::stoi(qout);

    std::shared_ptr<PdfDocument> doc;
    int count = -1;
    try {
        doc = PdfDocument::open(readFile(path), password);
        count = doc->pageCount();
    } catch (const CosParseException& e) {
        // qpdf reporting zero pages and our missing-/Pages error count as agreement.
        if (expected == 0 && e.message() == "catalog has no /Pages tree") return "";
        return std::string(kCountDiffers) + "fails\t" + std::to_string(expected) + " pages\t(" +
               e.what() + ")";
    } catch (const std::exception& e) {
        return std::string(kCountDiffers) + "fails\t" + std::to_string(expected) + " pages\t(" +
               e.what() + ")";
    }
    if (count != expected)
        return std::string(kCountDiffers) + std::to_string(count) + " pages\t" +
               std::to_string(expected) + " pages";
    // Only the first few pages are compared per file; a file with no pages has nothing to compare.
    int last = std::min(count, kBoxPagesPerFile);
    if (last == 0) return "";
    std::string upw = password.empty() ? "" : " -upw " + quote(password);
    auto [prc, pout] = capture("pdfinfo" + upw + " -box -f 1 -l " + std::to_string(last) + " " +
                               quote(path.string()));
    // A non-zero status includes a timeout (124) and a failed capture (-1).
    if (prc != 0) return "";  // pdfinfo cannot read it; the count agreed
    auto theirs = parsePdfinfo(pout);
    std::string problems;
    for (int n = 1; n <= last; ++n) {
        auto page = doc->page(n - 1);
        // operator[] inserts a default entry for a page pdfinfo did not print. Its rotation of -1
        // is still compared, and its empty boxes skip the box checks.
        const PdfinfoPage& other = theirs[n];
        std::string at = " page " + std::to_string(n);
        if (page->rotation() != other.rotation)
            problems += at + " rotation " + std::to_string(page->rotation()) + " vs " +
                        std::to_string(other.rotation);
        if (other.media && !sameBox(page->mediaBox(), *other.media))
            problems += at + " MediaBox " + page->mediaBox().toString();
        if (other.crop && !sameBox(page->cropBox(), *other.crop))
            problems += at + " CropBox " + page->cropBox().toString();
    }
    return problems;
}

TEST(PageTreeCorpus, CountsAndBoxesAgreeWithQpdfAndPdfinfo) {
    fs::path root(CHALKOR_CORPUS_DIR);
    if (!fs::is_directory(root)) GTEST_SKIP() << "skipped: no corpus folder at " << root;
    if (!haveTool("qpdf") || !haveTool("pdfinfo"))
        GTEST_SKIP() << "skipped: needs qpdf and pdfinfo";
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        auto ext = e.path().extension().string();
        if (e.is_regular_file() && (ext == ".pdf" || ext == ".PDF")) files.push_back(e.path());
    }
    // Sorting fixes the order of results and failure messages from run to run.
    std::sort(files.begin(), files.end());
    auto known = knownDifferences();

    std::vector<std::string> results(files.size());
    std::atomic<size_t> next{0};
    // hardware_concurrency may return 0, so at least two workers run.
    unsigned workers = std::max(2u, std::thread::hardware_concurrency());
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; ++w) {
        pool.emplace_back([&] {
            // The atomic post-increment hands each index to exactly one worker. Each results slot
            // is written by one thread only, and the joins below come before any read.
            for (size_t i = next++; i < files.size(); i = next++) {
                try {
                    results[i] = checkFile(files[i]);
                } catch (const std::exception& e) {
                    results[i] = std::string("exception: ") + e.what();
                }
            }
        });
    }
    for (auto& t : pool) t.join();

    int agreed = 0, skipped = 0, explained = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& r = results[i];
        std::string name = files[i].filename().string();
        if (r.empty()) {
            ++agreed;
        } else if (r.rfind("skip:", 0) == 0) {
            ++skipped;
        } else if (r.rfind(kCountDiffers, 0) == 0 && known.count(name) &&
                   (known[name] + "\t").rfind(keyOf(r), 0) == 0) {
            ++explained;
        } else {
            ADD_FAILURE() << name << ": " << r;
        }
    }
    std::printf(
        "page tree corpus: %zu files, %d agree, %d explained, %d skipped by qpdf (floor %d "
        "compared)\n",
        files.size(), agreed, explained, skipped, kFloor);
    // Guards against a run where most files were skipped or failed yet no single check tripped.
    EXPECT_GE(agreed + explained, kFloor);
}

}  // namespace
}  // namespace chalkor
