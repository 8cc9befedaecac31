#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "pdf_cos/incremental_updater.h"
#include "pdf_document/document.h"
#include "pdf_document/limits.h"
#include "pdf_document/tests/balanced_tree.h"

namespace chalkor {
namespace {

// A classic file from object bodies: bodies[i] becomes object i + 1; object 1 is the catalog.
Bytes buildPdf(const std::vector<std::string>& bodies) {
    std::string out = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < bodies.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    size_t xref = out.size();
    out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        std::string digits = std::to_string(offset);
        out += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
    }
    out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return Bytes::copyOf(std::string_view(out));
}

std::string page(int marker, const std::string& extra = "") {
    return "<< /Type /Page /Marker " + std::to_string(marker) + " " + extra + " >>";
}

const std::string kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";

int markerOf(const PdfPagePtr& p) {
    return static_cast<int>(cosIntegerValue(p->dictionary()->get("Marker")).value_or(-1));
}

struct TreeCase {
    std::string name;
    std::vector<std::string> objects;
    std::vector<int> expected;  // markers in page order
    bool countsLie;             // a lookup must detect a lying /Count
};

std::vector<TreeCase> treeCases() {
    return {
        {"balanced tree with right counts",
         {kCatalog, "<< /Type /Pages /Kids [3 0 R 6 0 R 7 0 R] /Count 5 >>",
          "<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 2 >>", page(1), page(2), page(3),
          "<< /Type /Pages /Kids [8 0 R 9 0 R] /Count 2 >>", page(4), page(5)},
         {1, 2, 3, 4, 5},
         false},
        {"count too small two levels down",
         {kCatalog, "<< /Type /Pages /Kids [3 0 R 8 0 R] /Count 2 >>",
          "<< /Kids [4 0 R] /Count 1 >>", "<< /Type /Pages /Kids [5 0 R 6 0 R 7 0 R] /Count 1 >>",
          page(1), page(2), page(3), page(4)},
         {1, 2, 3, 4},
         true},
        {"count too large",
         {kCatalog, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 6 >>",
          "<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 5 >>", page(1), page(2), page(3)},
         {1, 2, 3},
         false},
        {"kid pointing back to the root",
         {kCatalog, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
          "<< /Type /Pages /Kids [4 0 R 2 0 R] /Count 2 >>", page(1), page(2)},
         {1, 2},
         false},
        {"page listed twice among siblings",
         {kCatalog, "<< /Type /Pages /Kids [3 0 R 4 0 R 4 0 R 5 0 R 6 0 R] /Count 5 >>", page(1),
          page(2), page(3), page(4)},
         {1, 2, 3, 4},
         false},
        {"page listed in two subtrees",
         {kCatalog, "<< /Type /Pages /Kids [3 0 R 4 0 R 8 0 R] /Count 5 >>",
          "<< /Type /Pages /Kids [5 0 R 6 0 R] /Count 2 >>",
          "<< /Type /Pages /Kids [6 0 R 7 0 R] /Count 2 >>", page(1), page(2), page(3), page(4)},
         {1, 2, 3, 4},
         false},
        {"broken kids and a node typed Page with kids",
         {kCatalog, "<< /Type /Pages /Kids [3 0 R 99 0 R 42 (x) 4 0 R 5 0 R] >>", page(1),
          "<< /Type /Page /Kids [3 0 R] /Marker 2 >>", "<< /Marker 3 >>"},
         {1, 2, 3},
         false},
        {"node listing itself beside a page",
         {kCatalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
          "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 1 >>", page(2), page(1)},
         {1, 2},
         true},
        // The tree leads nowhere (a /Kids chain ending in a node that lists only itself): the
        // page object that the file still holds stands in for it.
        {"kids chain ending in a node that lists only itself",
         {kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
          "<< /Type /Pages /Kids [4 0 R] /Count 1 /Parent 2 0 R >>",
          "<< /Type /Pages /Kids [4 0 R] /Count 1 /Parent 3 0 R >>", page(1)},
         {1},
         false},
        {"interior without count and a non-array Kids",
         {kCatalog, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 3 >>",
          "<< /Type /Pages /Kids [4 0 R 5 0 R] >>", page(1), page(2),
          "<< /Type /Pages /Kids 7 /Count 0 >>"},
         {1, 2},
         false},
    };
}

TEST(PdfPageTree, MalformedTreesAgreeWithTheFullWalk) {
    for (const auto& c : treeCases()) {
        SCOPED_TRACE(c.name);
        Bytes bytes = buildPdf(c.objects);
        int n = static_cast<int>(c.expected.size());
        {
            auto doc = PdfDocument::open(bytes);
            EXPECT_EQ(doc->pageCount(), n);
            std::vector<int> markers;
            for (const auto& p : doc->pages()) markers.push_back(markerOf(p));
            EXPECT_EQ(markers, c.expected);
            for (int i = 0; i < n; ++i)
                EXPECT_EQ(doc->pageIndexOf(doc->pages()[i]->dictionary()), i);
        }
        // Each page looked up first on a fresh document: the counted descent alone.
        bool sawLie = false;
        for (int i = 0; i < n; ++i) {
            auto doc = PdfDocument::open(bytes);
            EXPECT_EQ(markerOf(doc->page(i)), c.expected[i]) << "page " << i;
            sawLie = sawLie || doc->stats().liesDetected > 0;
        }
        EXPECT_EQ(sawLie, c.countsLie);
        // Sequences of lookups on one document (seeding fills the page map as it goes).
        std::vector<int> order(n);
        std::iota(order.begin(), order.end(), 0);
        for (unsigned seed = 0; seed < 6; ++seed) {
            auto doc = PdfDocument::open(bytes);
            if (seed > 0) std::shuffle(order.begin(), order.end(), std::mt19937(seed));
            for (int i : order) EXPECT_EQ(markerOf(doc->page(i)), c.expected[i]) << "page " << i;
            std::vector<int> markers;
            for (const auto& p : doc->pages()) markers.push_back(markerOf(p));
            EXPECT_EQ(markers, c.expected);
        }
        // Past the end: the walk's message, or a plain range error once the list exists.
        auto doc = PdfDocument::open(bytes);
        try {
            doc->page(n);
            ADD_FAILURE() << "no error";
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(std::string(e.what()), "page index " + std::to_string(n) +
                                                 " out of range: document has only " +
                                                 std::to_string(n) + " reachable pages");
        }
        doc->pages();
        EXPECT_THROW(doc->page(n), std::out_of_range);
        EXPECT_THROW(doc->page(-1), std::out_of_range);
    }
}

TEST(PdfPageTree, TheWalkPeeksAtPagesWithoutBuildingThem) {
    // Leaves of every kind: typed, untyped without /Kids, typed with /Kids; a damaged page
    // object, a stream and a number among the kids are skipped, as when they are built.
    const std::vector<std::string> objects = {
        kCatalog,
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 7 0 R 8 0 R 9 0 R 10 0 R 11 0 R] /Count 4 >>",
        page(1, "/Resources << /Font << /F1 << /Type /Font >> >> /ProcSet [/PDF (x) <41>] >>"),
        "<< /Marker 2 /Parent 2 0 R >>",
        "<< /Type /Pages /Kids [6 0 R] /Count 1 >>",
        page(3),
        page(4, "/Kids []"),
        page(5, "/Oops [ 1 2 >>"),
        "<< /Type /Page /Marker 6 /Length 0 >>\nstream\n\nendstream",
        "12",
        "13 0 R",
    };
    Bytes bytes = buildPdf(objects);
    auto doc = PdfDocument::open(bytes);
    EXPECT_EQ(doc->pageCount(), 4);
    EXPECT_EQ(doc->stats().leavesLoaded, 0);
    // Built: the interior node, and the damaged page, the stream, the number and the
    // reference to nothing, which no peek can read.
    EXPECT_EQ(doc->stats().kidsBuilt, 5);
    EXPECT_GE(doc->cos()->stats().nodesPeeked, 4);
    std::vector<int> markers;
    for (const auto& p : doc->pages()) markers.push_back(markerOf(p));
    EXPECT_EQ(markers, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(doc->pageIndexOf(doc->pages()[3]->dictionary()), 3);

    // The same tree whose objects are already built answers alike.
    auto built = PdfDocument::open(bytes);
    for (int n = 1; n <= int(objects.size()); ++n) built->cos()->getObject(n);
    EXPECT_EQ(built->pageCount(), 4);
    EXPECT_EQ(markerOf(built->page(3)), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(markerOf(PdfDocument::open(bytes)->page(i)), i + 1);

    // One far page of a large tree builds that page only.
    auto large = PdfDocument::open(testing::balancedTreePdf(3000, 16));
    EXPECT_EQ(markerOf(large->page(2500)), 2500);
    EXPECT_EQ(large->stats().leavesLoaded, 1);
}

TEST(PdfPageTree, RightCountsNeedNoFullWalk) {
    auto doc = PdfDocument::open(buildPdf(treeCases()[0].objects));
    EXPECT_EQ(markerOf(doc->page(4)), 5);
    EXPECT_EQ(markerOf(doc->page(0)), 1);
    EXPECT_EQ(doc->stats().fullWalks, 0);
    EXPECT_EQ(doc->stats().liesDetected, 0);
    // A flat tree: one lookup seeds the following siblings.
    std::vector<std::string> flat = {kCatalog, ""};
    std::string kids;
    for (int i = 0; i < 10; ++i) {
        flat.push_back(page(i));
        kids += std::to_string(i + 3) + " 0 R ";
    }
    flat[1] = "<< /Type /Pages /Kids [" + kids + "] /Count 10 >>";
    auto flatDoc = PdfDocument::open(buildPdf(flat));
    EXPECT_EQ(markerOf(flatDoc->page(4)), 4);
    int before = flatDoc->stats().countedLookups;
    for (int i = 5; i < 9; ++i) EXPECT_EQ(markerOf(flatDoc->page(i)), i);
    EXPECT_EQ(flatDoc->stats().countedLookups, before);  // seeded by the first lookup
    EXPECT_EQ(flatDoc->stats().fullWalks, 0);
}

// Verification of /Count costs at most one walk of the tree per revision, and a far lookup
// never costs more than counting the pages.
TEST(PdfPageTree, LookupCostsAtMostOneWalk) {
    for (int pages : {5000, 100000}) {
        SCOPED_TRACE(pages);
        Bytes bytes = testing::balancedTreePdf(pages);
        auto counted = PdfDocument::open(bytes);
        ASSERT_EQ(counted->pageCount(), pages);
        const int64_t walk = counted->stats().walkedNodes;  // every node of the tree once

        auto doc = PdfDocument::open(bytes);
        ASSERT_EQ(markerOf(doc->page(pages - 1)), pages - 1);
        EXPECT_EQ(doc->stats().fullWalks, 1);
        EXPECT_EQ(doc->stats().walkedNodes, walk);
        EXPECT_EQ(doc->stats().verifiedNodes, 0);
        // Every further lookup and the count come from that walk's index.
        for (int i : {pages / 2, 7, pages - 2, 1500, 0}) EXPECT_EQ(markerOf(doc->page(i)), i);
        EXPECT_EQ(doc->pageCount(), pages);
        EXPECT_EQ(doc->stats().fullWalks, 1);
        EXPECT_EQ(doc->stats().walkedNodes + doc->stats().verifiedNodes, walk);

        // Near lookups check only the small subtrees they skip.
        auto near = PdfDocument::open(bytes);
        for (int i = 0; i < PdfDocument::kFarLookupIndex; i += 97)
            EXPECT_EQ(markerOf(near->page(i)), i);
        EXPECT_EQ(near->stats().fullWalks, 0);
        EXPECT_LE(near->stats().verifiedNodes, 2 * PdfDocument::kFarLookupIndex);
        EXPECT_LE(near->stats().skippedLeafChecks,
                  int64_t(PdfDocument::kFarLookupIndex) * PdfDocument::kFarLookupIndex / 97);
    }
}

// An update that leaves the tree alone (an ink stroke changes one page) keeps the index of the
// full walk; one that changes a node of the tree drops it.
TEST(PdfPageTree, IndexSurvivesUpdatesThatLeaveTheTreeAlone) {
    const int pages = 5000;
    auto doc = PdfDocument::open(testing::balancedTreePdf(pages));
    ASSERT_EQ(doc->pageCount(), pages);
    ASSERT_EQ(doc->stats().fullWalks, 1);
    auto update = [&](const std::function<void(CosIncrementalUpdater&)>& edit) {
        CosIncrementalUpdater updater(doc->cos());
        edit(updater);
        doc->applyIncrementalUpdate(updater.save());
    };
    struct Step {
        const char* name;
        std::function<void(CosIncrementalUpdater&)> edit;
        int expectedWalks;  // after looking up far pages and counting
    };
    const Step steps[] = {
        {"a page gets an /Annots array",
         [&](CosIncrementalUpdater& u) {
             auto page = doc->page(100)->dictionary();
             page->set("Annots", CosArray::make({cosInt(1)}));
             u.markChanged(page);
         },
         1},
        {"an unrelated new object", [&](CosIncrementalUpdater& u) { u.addObject(cosInt(5)); }, 1},
        {"a page object becomes a node of the tree",
         [&](CosIncrementalUpdater& u) {
             auto page = doc->page(200)->dictionary();
             page->set("Type", cosName("Pages"));
             page->set("Kids", CosArray::make());
             u.markChanged(page);
         },
         2},
        {"an interior node's kids are reordered",
         [&](CosIncrementalUpdater& u) {
             auto root = cosCast<CosDictionary>(doc->cos()->resolve(doc->catalog()->get("Pages")));
             auto first = cosCast<CosReference>(cosCast<CosArray>(root->get("Kids"))->at(0));
             auto node = cosCast<CosDictionary>(doc->cos()->resolve(first));
             auto kids = cosCast<CosArray>(node->get("Kids"));
             auto reversed = CosArray::make();
             for (size_t i = kids->size(); i-- > 0;) reversed->push(kids->at(i));
             node->set("Kids", reversed);
             u.markChanged(node);
         },
         3},
    };
    int expectedPages = pages;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        update(step.edit);
        if (std::string(step.name).find("becomes a node") != std::string::npos) --expectedPages;
        EXPECT_EQ(markerOf(doc->page(expectedPages - 1)), pages - 1);
        EXPECT_EQ(doc->pageCount(), expectedPages);
        EXPECT_EQ(doc->stats().fullWalks, step.expectedWalks);
        // The page redefined by the first step reads its new dictionary from the kept index.
        if (&step == &steps[0]) {
            EXPECT_TRUE(doc->page(100)->dictionary()->containsKey("Annots"));
            EXPECT_EQ(doc->pageIndexOf(doc->page(100)->dictionary()), 100);
            EXPECT_EQ(doc->stats().indexKeptAcrossRevisions, 1);
        }
    }
    // The kept index agrees with a fresh walk.
    auto fresh = PdfDocument::open(doc->cos()->bytes());
    ASSERT_EQ(fresh->pageCount(), doc->pageCount());
    for (int i : {0, 99, 100, 101, 199, 200, 1000, expectedPages - 1})
        EXPECT_EQ(markerOf(fresh->page(i)), markerOf(doc->page(i))) << i;
}

// A file written in the given order: (object number, body) pairs. With wipedPrev, the table is
// the first-page section of a linearized file whose /Prev points at bytes overwritten with
// zeros (where the main table and the page tree root were), so opening must rebuild the
// cross-reference by scanning.
Bytes buildInFileOrder(const std::vector<std::pair<int, std::string>>& objects, bool wipedPrev) {
    auto digits10 = [](size_t v) {
        std::string d = std::to_string(v);
        return std::string(10 - d.size(), '0') + d;
    };
    int highest = 0;
    for (const auto& [number, body] : objects) highest = std::max(highest, number);
    std::string head = "%PDF-1.4\n";
    std::string body;
    std::vector<size_t> offsets(size_t(highest) + 1, 0);
    // The section's length does not depend on the offsets it holds (ten digits each).
    auto section = [&](size_t prev) {
        std::string out = "xref\n0 " + std::to_string(highest + 1) + "\n";
        for (int n = 0; n <= highest; ++n)
            out += offsets[size_t(n)] ? digits10(offsets[size_t(n)]) + " 00000 n \n"
                                      : "0000000000 65535 f \n";
        out += "trailer\n<< /Size " + std::to_string(highest + 1) + " /Root " +
               std::to_string(objects.front().first) + " 0 R";
        if (wipedPrev) out += " /Prev " + digits10(prev);
        return out + " >>\n";
    };
    const size_t sectionLength = section(0).size();
    size_t at = head.size() + (wipedPrev ? sectionLength : 0);
    for (const auto& [number, text] : objects) {
        offsets[size_t(number)] = at + body.size();
        body += std::to_string(number) + " 0 obj\n" + text + "\nendobj\n";
    }
    std::string out;
    if (wipedPrev) {
        const size_t wipeStart = head.size() + sectionLength + body.size();
        out = head + section(wipeStart) + body + std::string(300, '\0');
        out += "startxref\n" + std::to_string(head.size()) + "\n%%EOF\n";
    } else {
        out = head + body;
        const size_t xref = out.size();
        out += section(0) + "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
    }
    return Bytes::copyOf(std::string_view(out));
}

bool hasProblem(const CosDocument& cos, const std::string& part) {
    for (const auto& p : cos.stats().problems)
        if (p.message.find(part) != std::string::npos) return true;
    return false;
}

// When the catalog's /Pages is gone (a repaired file that lost it) or its tree reaches no
// page, the page objects left in the file are the pages, in file order, inheriting along
// whatever /Parent chain survives; the document's diagnostics say why.
TEST(PdfPageTree, PageObjectsStandInForALostTree) {
    const std::string lost = "<< /Type /Catalog /Pages 9 0 R >>";
    struct Case {
        std::string name;
        std::vector<std::pair<int, std::string>> objects;  // in file order; first is the catalog
        bool wipedPrev;
        std::vector<int> expected;  // markers in page order
        bool repaired;
        std::string problem;  // part of a recorded diagnostic
        PdfRect firstMedia;
    };
    const PdfRect letter(0, 0, 612, 792);
    const std::vector<Case> cases = {
        {"linearized file whose end (main table and /Pages) was wiped",
         {{10, lost},
          {11, page(1, "/Parent 9 0 R /MediaBox [0 0 300 400]")},
          {1, page(2, "/Parent 9 0 R")},
          {2, page(3, "/Parent 9 0 R")},
          {3, "<< /Producer (x) >>"}},
         true,
         {1, 2, 3},
         true,
         "the catalog's /Pages is missing or not a dictionary: 3 page objects",
         PdfRect(0, 0, 300, 400)},
        {"tree that reaches no page",
         {{1, kCatalog},
          {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
          {3, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Parent 2 0 R >>"},
          {4, page(1)}},
         false,
         {1},
         false,
         "the page tree reaches no page: 1 page objects",
         letter},
        {"parents that survive still give what they hold",
         {{1, lost},
          {5, "<< /Type /Pages /Kids [6 0 R] /MediaBox [0 0 200 300] /Rotate 90 /Parent 9 0 R >>"},
          {7, page(2, "/Parent 5 0 R")},
          {6, page(1, "/Parent 5 0 R")},
          {8, "<< /Type /Pages /Parent 8 0 R >>"},
          {4, page(3, "/Parent 8 0 R")}},
         false,
         {2, 1, 3},
         false,
         "3 page objects found in the file",
         PdfRect(0, 0, 200, 300)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = buildInFileOrder(c.objects, c.wipedPrev);
        auto doc = PdfDocument::open(bytes);
        EXPECT_EQ(doc->cos()->wasRepaired(), c.repaired);
        if (c.repaired) {
            EXPECT_FALSE(doc->cos()->recoveryReason().empty());
        }
        const int n = int(c.expected.size());
        ASSERT_EQ(doc->pageCount(), n);
        std::vector<int> markers;
        for (const auto& p : doc->pages()) markers.push_back(markerOf(p));
        EXPECT_EQ(markers, c.expected);
        EXPECT_TRUE(hasProblem(*doc->cos(), c.problem));
        EXPECT_EQ(doc->pages()[0]->mediaBox(), c.firstMedia);
        // Lookups on a fresh document (no counted descent to follow) agree with the list.
        auto fresh = PdfDocument::open(bytes);
        for (int i = n - 1; i >= 0; --i) EXPECT_EQ(markerOf(fresh->page(i)), c.expected[i]);
        EXPECT_THROW(fresh->page(n), std::out_of_range);
    }
    // Inherited through the surviving parent: its /Rotate too.
    auto inherited = PdfDocument::open(buildInFileOrder(cases[2].objects, false));
    EXPECT_EQ(inherited->page(1)->rotation(), 90);
    EXPECT_EQ(inherited->page(2)->rotation(), 0);
}

// A node met twice is skipped and named in the diagnostics; the rest of the tree stays.
TEST(PdfPageTree, NodeReachedTwiceIsNamedInTheDiagnostics) {
    auto doc =
        PdfDocument::open(buildPdf({kCatalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>",
                                    "<< /Type /Pages /Kids [3 0 R 5 0 R] >>", page(2), page(1)}));
    EXPECT_EQ(doc->pageCount(), 2);
    bool named = false;
    for (const auto& p : doc->cos()->stats().problems)
        named = named || (p.number == 3 && p.message.find("reached twice") != std::string::npos);
    EXPECT_TRUE(named);
}

// /Kids arrays shared by many nodes make a small file list the same entries again and again:
// the walk stops at its budget, keeps the pages found so far and says so.
TEST(PdfPageTree, SharedKidsArraysStopAtTheWalkBudget) {
    const int64_t perArray = 65536;
    const int64_t nodes = limits::kMaxPageTreeKidEntries / perArray + 1;
    // 1 catalog, 2 root, 3 the shared array, 4 its one page, 5 a page after every node,
    // 6... the nodes.
    std::vector<std::string> objects = {kCatalog, "", "", page(1), page(2)};
    std::string shared = "[";
    for (int64_t i = 0; i < perArray; ++i) shared += "4 0 R ";
    objects[2] = shared + "]";
    std::string kids;
    for (int64_t i = 0; i < nodes; ++i) {
        kids += std::to_string(6 + i) + " 0 R ";
        objects.push_back("<< /Type /Pages /Kids 3 0 R >>");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "5 0 R] >>";
    auto doc = PdfDocument::open(buildPdf(objects));
    EXPECT_EQ(doc->pageCount(), 1);  // page 2 is listed past the budget
    bool stopped = false;
    for (const auto& p : doc->cos()->stats().problems)
        stopped = stopped || p.message.find("page tree walk stopped") != std::string::npos;
    EXPECT_TRUE(stopped);
}

TEST(PdfPageTree, MissingPagesTreeIsAnError) {
    auto doc = PdfDocument::open(buildPdf({"<< /Type /Catalog /Pages 5 >>"}));
    try {
        doc->page(0);
        FAIL() << "no error";
    } catch (const CosParseException& e) {
        EXPECT_EQ(e.message(), "catalog has no /Pages tree");
    }
    EXPECT_THROW(doc->pageCount(), CosParseException);
}

struct BoxCase {
    std::string name;
    std::string rootExtra;
    std::string pageExtra;
    PdfRect media;
    PdfRect crop;
    int rotation;
};

TEST(PdfPage, BoxesRotationAndInheritance) {
    const std::vector<BoxCase> cases = {
        {"nothing anywhere", "", "", {0, 0, 612, 792}, {0, 0, 612, 792}, 0},
        {"inherited media box and rotation",
         "/MediaBox [0 0 200 300] /Rotate 90",
         "",
         {0, 0, 200, 300},
         {0, 0, 200, 300},
         90},
        {"own values win",
         "/MediaBox [0 0 200 300] /Rotate 90",
         "/MediaBox [10 20 110 220] /Rotate 180",
         {10, 20, 110, 220},
         {10, 20, 110, 220},
         180},
        {"reversed corners are normalised",
         "",
         "/MediaBox [100 200 0 0]",
         {0, 0, 100, 200},
         {0, 0, 100, 200},
         0},
        {"three numbers count as missing",
         "/MediaBox [0 0 200 300]",
         "/MediaBox [0 0 612]",
         {0, 0, 612, 792},
         {0, 0, 612, 792},
         0},
        {"extra numbers are ignored",
         "",
         "/MediaBox [0 0 50 60 70]",
         {0, 0, 50, 60},
         {0, 0, 50, 60},
         0},
        {"box without area", "", "/MediaBox [0 0 0 100]", {0, 0, 612, 792}, {0, 0, 612, 792}, 0},
        {"non-number element", "", "/MediaBox [0 0 /A 100]", {0, 0, 612, 792}, {0, 0, 612, 792}, 0},
        {"crop box clipped to the media box",
         "",
         "/MediaBox [0 0 100 100] /CropBox [50 50 150 150]",
         {0, 0, 100, 100},
         {50, 50, 100, 100},
         0},
        {"crop box outside the media box",
         "",
         "/MediaBox [0 0 100 100] /CropBox [200 200 300 300]",
         {0, 0, 100, 100},
         {0, 0, 100, 100},
         0},
        {"inherited crop box",
         "/CropBox [10 10 20 20]",
         "/MediaBox [0 0 100 100]",
         {0, 0, 100, 100},
         {10, 10, 20, 20},
         0},
        {"rotate -90", "", "/Rotate -90", {0, 0, 612, 792}, {0, 0, 612, 792}, 270},
        {"rotate 45", "", "/Rotate 45", {0, 0, 612, 792}, {0, 0, 612, 792}, 0},
        {"rotate 450", "", "/Rotate 450", {0, 0, 612, 792}, {0, 0, 612, 792}, 90},
        {"malformed rotate falls back to the inherited one",
         "/Rotate 270",
         "/Rotate /X",
         {0, 0, 612, 792},
         {0, 0, 612, 792},
         270},
        {"real rotate is malformed", "", "/Rotate 90.0", {0, 0, 612, 792}, {0, 0, 612, 792}, 0},
        // -(2^63 - 1) mod 360 is 353.
        {"huge rotate",
         "",
         "/Rotate -9223372036854775807",
         {0, 0, 612, 792},
         {0, 0, 612, 792},
         270},
        {"box elements by reference",
         "",
         "/MediaBox [0 0 4 0 R 5 0 R]",
         {0, 0, 300, 400},
         {0, 0, 300, 400},
         0},
        {"box array by reference", "/MediaBox 6 0 R", "", {1, 2, 3, 4}, {1, 2, 3, 4}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = PdfDocument::open(
            buildPdf({kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 " + c.rootExtra + " >>",
                      page(1, c.pageExtra), "300", "400", "[1 2 3 4]"}));
        auto p = doc->page(0);
        EXPECT_EQ(p->mediaBox(), c.media);
        EXPECT_EQ(p->cropBox(), c.crop);
        EXPECT_EQ(p->rotation(), c.rotation);
    }
}

TEST(PdfPage, NonFiniteCoordinatesNeverMakeABox) {
    // The lexer refuses numbers that do not fit a double, but objects built in memory can
    // still carry them.
    auto doc = PdfDocument::open(buildPdf({kCatalog, page(1)}));
    auto p = doc->page(0);
    for (double bad :
         {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        p->dictionary()->set("MediaBox",
                             CosArray::make({cosInt(0), cosInt(0), cosReal(bad), cosInt(100)}));
        p->dictionary()->set("CropBox",
                             CosArray::make({cosInt(0), cosInt(0), cosInt(10), cosReal(-bad)}));
        EXPECT_EQ(p->mediaBox(), PdfPage::kDefaultMediaBox);
        EXPECT_EQ(p->cropBox(), PdfPage::kDefaultMediaBox);
    }
}

TEST(PdfPage, ResourcesInheritAndFallBack) {
    auto doc = PdfDocument::open(buildPdf(
        {kCatalog,
         "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 7 0 R] /Count 4 /Resources << /Tag /Root >> >>",
         page(1), page(2, "/Resources << /Tag /Own >>"), page(3, "/Resources 9"),
         "<< /Kids [8 0 R] /Resources (bad) >>", page(4)}));
    auto tag = [](const CosDictPtr& d) { return cosNameValue(d->get("Tag")).value_or("none"); };
    EXPECT_EQ(tag(doc->page(0)->resources()), "Root");
    EXPECT_EQ(tag(doc->page(1)->resources()), "Own");
    EXPECT_EQ(tag(doc->page(2)->resources()), "Root");  // wrong kind counts as absent
    EXPECT_EQ(tag(doc->page(3)->resources()), "Root");  // a bad interior value keeps the ancestor's
    auto lone = PdfDocument::open(buildPdf({kCatalog, page(1)}));
    auto fresh = lone->page(0)->resources();
    EXPECT_TRUE(fresh->empty());
    EXPECT_FALSE(lone->page(0)->dictionary()->containsKey("Resources"));
}

TEST(PdfPage, ContentStreamsJoinWithOneLineFeedAndSkipBrokenOnes) {
    auto doc = PdfDocument::open(buildPdf(
        {kCatalog, "<< /Type /Pages /Kids [3 0 R 7 0 R] /Count 2 >>",
         page(1, "/Contents [4 0 R 5 0 R 6 0 R 99 0 R]"), "<< /Length 3 >>\nstream\nq 1\nendstream",
         "<< /Length 4 /Filter /FlateDecode >>\nstream\nzzzz\nendstream",
         "<< /Length 2 >>\nstream\n Q\nendstream", page(2, "/Contents 6 0 R")}));
    auto p = doc->page(0);
    EXPECT_EQ(p->contentBytes().toString(), "q 1\n Q");
    EXPECT_EQ(p->rawContentLength(), 3 + 4 + 2);
    EXPECT_EQ(doc->page(1)->contentBytes().toString(), " Q");
}

TEST(PdfPage, AnnotationListIsCachedWhileAnnotsIsUnchanged) {
    auto doc =
        PdfDocument::open(buildPdf({kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                    page(1, "/Annots [4 0 R 5 (x)]"), "<< /Subtype /Text >>"}));
    auto p = doc->page(0);
    const auto& first = p->annotationDictionaries();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(&p->annotationDictionaries(), &first);
    auto annots = cosCast<CosArray>(p->dictionary()->get("Annots"));
    annots->push(CosDictionary::make());
    EXPECT_EQ(p->annotationDictionaries().size(), 2u);
    p->dictionary()->set("Annots", CosArray::make());
    EXPECT_TRUE(p->annotationDictionaries().empty());
}

TEST(PdfDocument, AnIncrementalUpdateInvalidatesEveryWrapper) {
    Bytes base = buildPdf({kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", page(1)});
    auto doc = PdfDocument::open(base);
    auto sameCos = PdfDocument::fromCos(doc->cos());
    EXPECT_EQ(doc->pageCount(), 1);
    EXPECT_EQ(sameCos->pageCount(), 1);
    std::string tail =
        "2 0 obj\n<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>\nendobj\n"
        "4 0 obj\n" +
        page(2) + "\nendobj\n";
    std::string text = base.toString();
    size_t updateStart = text.size();
    size_t prev = std::stoul(text.substr(text.rfind("startxref\n") + 10));
    std::string update = tail;
    size_t xref = updateStart + update.size();
    auto offsetOf = [&](const std::string& needle) {
        std::string digits = std::to_string(updateStart + tail.find(needle));
        return std::string(10 - digits.size(), '0') + digits;
    };
    update += "xref\n2 1\n" + offsetOf("2 0 obj") + " 00000 n \n4 1\n" + offsetOf("4 0 obj") +
              " 00000 n \ntrailer\n<< /Size 5 /Root 1 0 R /Prev " + std::to_string(prev) +
              " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    auto redefined = doc->applyIncrementalUpdate(Bytes::copyOf(std::string_view(text + update)));
    EXPECT_TRUE(redefined.count(2));
    EXPECT_EQ(doc->pageCount(), 2);
    EXPECT_EQ(sameCos->pageCount(), 2);  // no explicit invalidation by the caller
    EXPECT_EQ(markerOf(sameCos->page(1)), 2);
    // Undoing the update brings the old tree back into every wrapper.
    auto undone = doc->rollbackTo(base.size());
    ASSERT_TRUE(undone);
    EXPECT_EQ(undone->second, 1);
    EXPECT_EQ(doc->pageCount(), 1);
    EXPECT_EQ(sameCos->pageCount(), 1);
    EXPECT_THROW(sameCos->page(1), std::out_of_range);
}

}  // namespace
}  // namespace chalkor
