// Corpus files without "%PDF-" in their first 1024 bytes that qpdf opens (by reconstruction)
// open here too, with the same number of objects and pages.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pdf_cos/tests/oracle_support.h"
#include "pdf_document/document.h"

namespace chalkor {
namespace {

namespace fs = std::filesystem;
using namespace chalkor::testing;

struct QpdfView {
    int objects = 0;  // lines "n/g: uncompressed; offset = ..." or "n/g: compressed; ..."
    int pages = -1;   // -1: qpdf gave no count
};

QpdfView qpdfView(const fs::path& path) {
    auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    };
    QpdfView v;
    auto pages = run("qpdf --show-npages " + quote(path.string()) + " 2>/dev/null");
    for (const auto& line : lines(pages.output))
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
            v.pages = std::stoi(line);
    auto xref = run("qpdf --show-xref " + quote(path.string()));
    for (const auto& line : lines(xref.output))
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) &&
            line.find("compressed") != std::string::npos)
            ++v.objects;
    return v;
}

// (objects, pages) read here, or nullopt when the file does not open.
std::optional<std::pair<int, int>> ourView(const Bytes& bytes) {
    std::shared_ptr<PdfDocument> doc;
    try {
        doc = PdfDocument::open(bytes);
    } catch (const CosParseException&) {
        return std::nullopt;
    }
    EXPECT_TRUE(doc->cos()->headerMissing());
    int objects = 0;
    for (const auto& [number, entry] : doc->cos()->xref())
        if (number > 0 && entry.type != CosXrefEntryType::free) ++objects;
    int pages = 0;  // a catalog without a page tree has no pages
    try {
        pages = doc->pageCount();
    } catch (const CosParseException&) {
    }
    return std::make_pair(objects, pages);
}

// Headerless files that qpdf opens although they have no usable catalog: qpdf reads them as a
// document with an empty (or guessed) page tree; they have no catalog here, so they stay
// "not a PDF". Both sides are named.
struct KnownDifference {
    const char* file;
    int qpdfPages;
    const char* why;
};
const KnownDifference kKnown[] = {
    {"qpdf__qtest__qpdf__bad-direct-root.pdf", 0,
     "/Root is a direct dictionary, no catalog object"},
    {"qpdf__qtest__qpdf__inspect.pdf", 0, "no catalog object"},
    {"qpdf__qtest__qpdf__issue-143.pdf", 0, "catalog object unreadable"},
    {"qpdf__qtest__qpdf__fuzz-16214.pdf", 1, "catalog object 14 unparsable; qpdf invents keys"},
};

// Headerless files that open here but not in qpdf ("unable to find trailer dictionary while
// recovering damaged file"): our objects and pages.
struct OursOnly {
    const char* file;
    int objects, pages;
};
const OursOnly kOursOnly[] = {
    {"qpdf__qtest__qpdf__bad-content.pdf", 15, 0},
};

// The corpus's headerless files, each judged against qpdf: opened with its counts, refused by
// both, or a named difference. None of today's opens in qpdf without being a known difference,
// so the counts are compared on the generated file above and every corpus file's verdict is.
constexpr int kHeaderlessToday = 16;

TEST(HeaderlessCorpus, OpenWhereQpdfOpensWithItsObjectAndPageCounts) {
    if (!hasTool("qpdf")) GTEST_SKIP() << "skipped: needs qpdf";
    TempDir dir;
    // A generated file with 1,100 bytes in front of its header, rewritten by qpdf.
    {
        std::string file =
            "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
            "2 0 obj\n<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>\nendobj\n"
            "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>\nendobj\n"
            "4 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 20 20] >>\nendobj\n"
            "trailer\n<< /Root 1 0 R >>\n";
        writeFile(dir.path() / "plain.pdf", Bytes::copyOf(file));
        auto r = run("qpdf " + quote((dir.path() / "plain.pdf").string()) + " " +
                     quote((dir.path() / "fixed.pdf").string()));
        ASSERT_LE(r.exitCode, 3) << r.output;
        std::string late =
            std::string(1100, '%') + "\n" + readFile(dir.path() / "fixed.pdf").toString();
        writeFile(dir.path() / "late.pdf", Bytes::copyOf(late));
        QpdfView q = qpdfView(dir.path() / "late.pdf");
        auto ours = ourView(Bytes::copyOf(late));
        ASSERT_TRUE(ours);
        EXPECT_EQ(ours->first, q.objects);
        EXPECT_EQ(ours->second, q.pages);
        EXPECT_EQ(ours->second, 2);
    }
    fs::path root = fs::path(CHALKOR_CORPUS_DIR) / "qpdf";
    if (!fs::is_directory(root)) GTEST_SKIP() << "skipped: no corpus folder at " << root;
    int known = 0, compared = 0, headerless = 0, refusedByBoth = 0;
    for (const auto& item : fs::directory_iterator(root)) {
        if (item.path().extension() != ".pdf") continue;
        Bytes bytes = readFile(item.path());
        if (bytes.view().substr(0, 1024).find("%PDF-") != std::string_view::npos) continue;
        ++headerless;
        const std::string name = item.path().filename().string();
        SCOPED_TRACE(name);
        QpdfView q = qpdfView(item.path());
        auto ours = ourView(bytes);
        const KnownDifference* difference = nullptr;
        for (const auto& k : kKnown)
            if (name == k.file) difference = &k;
        if (difference) {
            EXPECT_EQ(q.pages, difference->qpdfPages) << difference->why;
            EXPECT_FALSE(ours) << difference->why;
            ++known;
            continue;
        }
        if (q.pages < 0) {
            // qpdf needs a trailer to reconstruct; a catalog found by its /Type suffices here
            // (as for mutool and poppler).
            const OursOnly* only = nullptr;
            for (const auto& o : kOursOnly)
                if (name == o.file) only = &o;
            if (only) {
                ASSERT_TRUE(ours);
                EXPECT_EQ(ours->first, only->objects);
                EXPECT_EQ(ours->second, only->pages);
                ++known;
            } else {
                ++refusedByBoth;
                EXPECT_FALSE(ours) << "qpdf does not open it; here: "
                                   << (ours ? std::to_string(ours->first) + " objects, " +
                                                  std::to_string(ours->second) + " pages"
                                            : "");
            }
            continue;
        }
        ASSERT_TRUE(ours) << "qpdf opens it with " << q.pages << " pages";
        std::printf("%s: objects %d (qpdf %d), pages %d (qpdf %d)\n", name.c_str(), ours->first,
                    q.objects, ours->second, q.pages);
        EXPECT_EQ(ours->first, q.objects);
        EXPECT_EQ(ours->second, q.pages);
        ++compared;
    }
    std::printf(
        "headerless corpus files: %d; opened with qpdf's counts: %d, refused like qpdf: %d, "
        "known differences: %d\n",
        headerless, compared, refusedByBoth, known);
    EXPECT_EQ(known, 5);
    EXPECT_EQ(headerless, kHeaderlessToday) << "the corpus changed: review the verdicts";
    EXPECT_EQ(compared + refusedByBoth + known, headerless);
}

}  // namespace
}  // namespace chalkor
