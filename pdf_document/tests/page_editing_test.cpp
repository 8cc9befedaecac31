// Page operations: the order, count and rotation they leave, what an import copies and what it
// leaves behind, what is refused before anything is written, and that qpdf accepts the result.
#include "pdf_document/pages/page_editing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "pdf_cos/errors.h"
#include "pdf_document/pages/document_data.h"
#include "pdf_document/tests/raw_pdf.h"

namespace chalkor {
namespace {

using test_documents::rawPdf;

// Copies the bytes into a string so a saved file can be compared with the input by substr and
// searched with find, as the encryption test does for "(P2)".
std::string text(const Bytes& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// The /Length is the byte count of the body, so "BT (P0) Tj ET" gives "/Length 13". Any extra
// entries go inside the same dictionary, after /Length.
std::string stream(const std::string& body, const std::string& extra = "") {
    return "<< /Length " + std::to_string(body.size()) + extra + " >>\nstream\n" + body +
           "\nendstream";
}

// n pages under one root, page i with /Marker i and content showing "Pi".
Bytes markedPages(int n, const std::string& rootExtra = "") {
    // Slots 0 and 1 stay empty until the loop has built the /Kids text, and are filled in below.
    // With bodies counted from object 1, the catalog is object 1, the root object 2, page i object
    // 3+i and its content 3+n+i; for n = 2 that is pages 3 and 4 and contents 5 and 6.
    std::vector<std::string> bodies(2);
    std::string kids;
    for (int i = 0; i < n; ++i) {
        kids += std::to_string(3 + i) + " 0 R ";
        bodies.push_back("<< /Type /Page /Parent 2 0 R /Marker " + std::to_string(i) +
                         " /MediaBox [0 0 612 792] /Contents " + std::to_string(3 + n + i) +
                         " 0 R /Resources << >> >>");
    }
    // The contents are pushed after every page dictionary, so the content of page i is body 2+n+i,
    // which is the object number 3+n+i that its page refers to.
    for (int i = 0; i < n; ++i) bodies.push_back(stream("BT (P" + std::to_string(i) + ") Tj ET"));
    bodies[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    // rootExtra lands inside the root dictionary, so a test can give every page an inherited
    // value, for example " /Rotate 90".
    bodies[1] =
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + rootExtra + " >>";
    return rawPdf(bodies);
}

// A page with no integer /Marker reads as -1. Blank pages made by insertBlankPage have none, which
// is how the expected lists mark them.
int64_t markerOf(const PdfPagePtr& page) {
    auto m = cosCast<CosInteger>(page->dictionary()->get("Marker"));
    return m ? m->value() : -1;
}

// The markers in page order are the fingerprint each test compares, since every page of
// markedPages carries a distinct one.
std::vector<int64_t> markers(const std::shared_ptr<PdfDocument>& doc) {
    std::vector<int64_t> out;
    for (const auto& page : doc->pages()) out.push_back(markerOf(page));
    return out;
}

// The saved bytes are parsed as a new document, so the checks see what a reader of the file sees
// rather than the editor's in-memory state.
std::shared_ptr<PdfDocument> reopen(const PdfEditor& editor) {
    return PdfDocument::open(editor.save());
}

// command -v exits with 0 only when the shell finds the program.
bool hasTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The process id in the name keeps test runs from sharing files. create_directories does not fail
// when the folder already exists.
std::filesystem::path tempDir() {
    auto dir =
        std::filesystem::temp_directory_path() / ("chalkor-pages-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Reads through a std::string and copies it into Bytes.
Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return Bytes::copyOf(std::string_view(s));
}

// qpdf --check of bytes (with a password); the error text when it fails.
std::string qpdfCheck(const Bytes& bytes, const std::string& password = "") {
    // Each call overwrites the same check.pdf in the per-process folder.
    auto path = tempDir() / "check.pdf";
    writeFile(path, bytes);
    // --password is added only for a non-empty password. 2>&1 folds qpdf's messages into the text
    // that is returned on failure.
    std::string cmd = "qpdf --check " + (password.empty() ? "" : "--password=" + password + " ") +
                      path.string() + " 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    // Any non-zero exit makes the output the result, so warnings fail a check as errors do. An
    // empty string means qpdf accepted the file, which is why callers compare with "".
    int status = pclose(pipe);
    return status == 0 ? std::string() : out;
}

// One edit on a fresh six-page file. orderOnly is what editor.impact() must report: true only for
// the cases that merely permute the existing pages.
struct StructureCase {
    const char* name;
    std::function<void(PdfPageOperations&)> edit;
    std::vector<int64_t> expected;  // markers in order; -1 for a blank page
    bool orderOnly;
};

TEST(PdfPageOperations, StructuralEditsGiveTheOrderAndImpact) {
    const std::vector<StructureCase> cases = {
        {"remove 1 and 3",
         [](auto& p) {
             // The repeated 3 counts once, so markers 1 and 3 go and 0, 2, 4, 5 remain.
             p.removePages({1, 3, 3});
         },
         {0, 2, 4, 5},
         false},
        {"remove one", [](auto& p) { p.removePage(5); }, {0, 1, 2, 3, 4}, false},
        {"reorder",
         [](auto& p) {
             // The list gives, for each new position, the old index that goes there; here the
             // whole file is reversed.
             p.reorderPages({5, 4, 3, 2, 1, 0});
         },
         {5, 4, 3, 2, 1, 0},
         true},
        {"move first to last", [](auto& p) { p.movePage(0, 5); }, {1, 2, 3, 4, 5, 0}, true},
        {"move last to first", [](auto& p) { p.movePage(5, 0); }, {5, 0, 1, 2, 3, 4}, true},
        {"move forward", [](auto& p) { p.movePage(1, 3); }, {0, 2, 3, 1, 4, 5}, true},
        {"blank at 2",
         [](auto& p) { p.insertBlankPage(2, 200, 300); },
         {0, 1, -1, 2, 3, 4, 5},
         false},
        {"blank at end", [](auto& p) { p.insertBlankPage(6); }, {0, 1, 2, 3, 4, 5, -1}, false},
        // Pages 2 and 5 (1-based) of six: their copies follow page 5, in the order 2, 5.
        {"duplicate",
         [](auto& p) {
             // The out-of-range 9 and -1 are ignored rather than refused, and the repeated 1
             // counts once, so 2 copies are made. They follow the last selected page (4) in
             // ascending source order, 1 and then 4.
             EXPECT_EQ(p.duplicatePages({4, 1, 1, 9, -1}), 2);
         },
         {0, 1, 2, 3, 4, 1, 4, 5},
         false},
    };
    // Probed once, before the loop, so a missing qpdf does not stop the order checks.
    const bool qpdf = hasTool("qpdf");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes original = markedPages(6);
        auto doc = PdfDocument::open(original);
        PdfEditor editor(doc);
        PdfPageOperations ops(editor);
        c.edit(ops);
        // The same document answers with the new tree before anything is saved.
        EXPECT_EQ(markers(doc), c.expected);
        auto impact = editor.impact();
        EXPECT_TRUE(impact.pageStructureChanged);
        EXPECT_EQ(impact.orderOnly, c.orderOnly);
        // The save is an incremental update: the original bytes are an exact prefix, followed by
        // new data.
        Bytes saved = editor.save();
        ASSERT_GT(saved.size(), original.size());
        EXPECT_EQ(text(saved).substr(0, original.size()), text(original));
        auto back = PdfDocument::open(saved);
        EXPECT_EQ(markers(back), c.expected);
        // Flat: every page's parent is the root, whose /Kids is a new array.
        auto root = cosCast<CosDictionary>(back->cos()->resolve(back->catalog()->get("Pages")));
        auto kids = cosCast<CosArray>(back->cos()->resolve(root->get("Kids")));
        ASSERT_TRUE(kids);
        EXPECT_EQ(kids->size(), c.expected.size());
        for (const auto& page : back->pages())
            EXPECT_EQ(back->cos()->resolve(page->dictionary()->get("Parent")), root);
        if (qpdf) {
            EXPECT_EQ(qpdfCheck(saved), "");
        }
    }
    // The skip is reported after the loop, so every case above has already run and been checked.
    if (!qpdf) GTEST_SKIP() << "qpdf is not installed: the saved files were not checked by it";
}

// The message is only matched as a substring of what(), not as the whole text.
struct RefusalCase {
    const char* name;
    std::function<void(PdfPageOperations&)> edit;
    const char* message;  // a part of what() that names the argument
};

// Each case runs on three pages. Catching std::logic_error covers std::invalid_argument and
// std::out_of_range alike. The two checks after the catch show that the refusal came before
// anything was written.
TEST(PdfPageOperations, RefusalsWriteNothing) {
    const std::vector<RefusalCase> cases = {
        {"remove all",
         [](auto& p) {
             // Removing every page is refused rather than leaving an empty page tree.
             p.removePages({0, 1, 2});
         },
         "cannot remove every page of a document"},
        {"remove all with repeats",
         [](auto& p) {
             // After repeats are merged, {2, 1, 0, 1} still covers all three pages, so it is
             // refused the same way.
             p.removePages({2, 1, 0, 1});
         },
         "cannot remove every page of a document"},
        {"remove out of range",
         [](auto& p) {
             // Index 3 is past the last page of three, so the whole call is refused and page 0 is
             // not removed either.
             p.removePages({0, 3});
         },
         "indices"},
        {"reorder not a permutation",
         [](auto& p) {
             // The message names the expected range, 0..2 for three pages.
             p.reorderPages({0, 0, 1});
         },
         "order: must be a permutation of 0..2"},
        {"reorder too short",
         [](auto& p) {
             // A list shorter than the page count is refused even though its entries are in range.
             p.reorderPages({1, 0});
         },
         "order"},
        {"move from", [](auto& p) { p.movePage(-1, 0); }, "from"},
        {"move to", [](auto& p) { p.movePage(0, 3); }, "to"},
        {"rotate 45", [](auto& p) { p.rotatePages({0}, 45); }, "degrees: must be a multiple of 90"},
        {"rotate bad index",
         [](auto& p) {
             // One bad index refuses the whole call, so page 0 is not turned either.
             p.rotatePages({0, 7}, 90);
         },
         "indices"},
        {"blank zero width", [](auto& p) { p.insertBlankPage(0, 0, 10); },
         "page dimensions must be positive (0 × 10)"},
        {"blank past end", [](auto& p) { p.insertBlankPage(4); }, "at"},
        {"import past end",
         [](auto& p) { p.appendPagesFrom(PdfDocument::open(markedPages(1)), 5); }, "at"},
        {"import bad index",
         [](auto& p) { p.appendPagesFrom(PdfDocument::open(markedPages(1)), 0, {{1}}); },
         "indices"},
    };
    // Each case starts from a fresh three-page file, so one case's refusal cannot hide another's.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = PdfDocument::open(markedPages(3));
        PdfEditor editor(doc);
        PdfPageOperations ops(editor);
        try {
            c.edit(ops);
            ADD_FAILURE() << "no error";
        } catch (const std::logic_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_FALSE(editor.hasChanges());
        EXPECT_EQ(markers(doc), (std::vector<int64_t>{0, 1, 2}));
    }
}

// Two pages are enough here, since only the refusal is checked.
TEST(PdfPageOperations, ImportFromTheSameDocumentIsRefused) {
    auto doc = PdfDocument::open(markedPages(2));
    PdfEditor editor(doc);
    PdfPageOperations ops(editor);
    EXPECT_THROW(ops.appendPagesFrom(doc, 0), std::invalid_argument);
    // A second PdfDocument built over the same cos document is refused too, so the check goes by
    // the underlying document, not by the PdfDocument pointer.
    EXPECT_THROW(ops.appendPagesFrom(PdfDocument::fromCos(doc->cos()), 0), std::invalid_argument);
    EXPECT_FALSE(editor.hasChanges());
}

// The stored value is the page's own /Rotate (or the inherited one) plus degrees, brought into
// 0..359. For example, 450 + 90 = 540 gives 180, and -450 gives 270. A stored 45 adds nothing, so
// turning it by 90 gives 90.
TEST(PdfPageOperations, RotationIsNormalisedToQuarterTurns) {
    struct Case {
        const char* own;  // the page's /Rotate entry, or "" for none
        const char* root;
        int degrees;
        int64_t expected;
    };
    const std::vector<Case> cases = {
        {"", "", 90, 90},
        {"", "", -90, 270},
        {"/Rotate -90", "", 90, 0},
        {"/Rotate 450", "", 90, 180},
        {"/Rotate 45", "", 90, 90},
        {"/Rotate 270", "", 180, 90},
        {"", " /Rotate 90", 90, 180},
        {"/Rotate 90", "", 630, 0},
        {"", "", -450, 270},
    };
    for (const auto& c : cases) {
        // The trace names the page's own entry, the root's entry and the turn, so a failing row
        // can be told apart.
        SCOPED_TRACE(std::string(c.own) + " | root" + c.root + " | " + std::to_string(c.degrees));
        Bytes bytes =
            rawPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                    std::string("<< /Type /Pages /Kids [3 0 R] /Count 1") + c.root + " >>",
                    std::string("<< /Type /Page /Parent 2 0 R ") + c.own + " >>"});
        auto doc = PdfDocument::open(bytes);
        PdfEditor editor(doc);
        PdfPageOperations(editor).rotatePages({0}, c.degrees);
        auto impact = editor.impact();
        // A turn counts as a content change of page 0, not a change of the page structure.
        EXPECT_FALSE(impact.pageStructureChanged);
        EXPECT_EQ(impact.contentPages, (std::set<int>{0}));
        auto back = reopen(editor);
        // The result is read from the page's own dictionary, so an inherited value must have been
        // written onto the page.
        auto rotate = cosCast<CosInteger>(back->page(0)->dictionary()->get("Rotate"));
        ASSERT_TRUE(rotate);
        EXPECT_EQ(rotate->value(), c.expected);
    }
    // A turn by a multiple of 360 on a page already at a quarter turn changes nothing.
    {
        // The root's /Rotate 90 is inherited. Turning by 360 still counts as a change, because the
        // page gets its own /Rotate 90.
        PdfEditor editor(PdfDocument::open(markedPages(1, " /Rotate 90")));
        PdfPageOperations(editor).rotatePages({0}, 360);
        EXPECT_TRUE(editor.hasChanges());  // the inherited value is written onto the page
        PdfEditor again(reopen(editor));
        // Once the page has its own quarter-turn value, a whole-turn rotation such as -720 writes
        // nothing.
        PdfPageOperations(again).rotatePages({0}, -720);
        EXPECT_FALSE(again.hasChanges());
    }
    // 270 and then 180 leave 90.
    auto doc = PdfDocument::open(markedPages(2));
    PdfEditor first(doc);
    PdfPageOperations(first).rotatePages({1}, 270);
    auto once = reopen(first);
    PdfEditor second(once);
    PdfPageOperations(second).rotatePages({1}, 180);
    auto twice = reopen(second);
    EXPECT_EQ(twice->page(1)->rotation(), 90);
    EXPECT_EQ(twice->page(0)->rotation(), 0);
}

// Pages that inherit their box, resources and rotation from an intermediate node.
Bytes inheritingSource() {
    // Object 3 is an intermediate node holding /MediaBox, /Rotate 90 and /Resources. Page 100
    // inherits all three, while page 101 overrides the rotation with 0 and adds its own /CropBox.
    return rawPdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 2 >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 /MediaBox [0 0 300 400] "
        "/Rotate 90 /Resources << /Font << /F1 6 0 R >> >> >>",
        "<< /Type /Page /Parent 3 0 R /Marker 100 >>",
        "<< /Type /Page /Parent 3 0 R /Marker 101 /Rotate 0 /CropBox [10 10 200 200] >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    });
}

TEST(PdfPageOperations, ImportedPagesCarryWhatTheyInherited) {
    // The target's root rotates and crops: its own pages keep that, the new ones must not
    // pick it up.
    Bytes target = markedPages(2, " /Rotate 180 /CropBox [0 0 100 100]");
    // The target's own pages 0 and 3 keep the root's rotation and crop box, which they inherit.
    auto doc = PdfDocument::open(target);
    PdfEditor editor(doc);
    // Inserting at 1 places both source pages between markers 0 and 1.
    EXPECT_EQ(PdfPageOperations(editor).insertPagesFromBytes(inheritingSource(), 1), 2);
    auto back = reopen(editor);
    ASSERT_EQ(markers(back), (std::vector<int64_t>{0, 100, 101, 1}));
    for (int i : {0, 3}) {
        EXPECT_EQ(back->page(i)->rotation(), 180);
        EXPECT_EQ(back->page(i)->cropBox(), PdfRect(0, 0, 100, 100));
    }
    auto imported = back->page(1);
    // The inherited /MediaBox is written onto the imported page itself, and its crop box falls
    // back to that media box, not to the target root's 100 × 100 box.
    EXPECT_TRUE(imported->dictionary()->get("MediaBox"));
    EXPECT_EQ(imported->mediaBox(), PdfRect(0, 0, 300, 400));
    EXPECT_EQ(imported->cropBox(), PdfRect(0, 0, 300, 400));
    EXPECT_EQ(imported->rotation(), 90);
    // The inherited /Resources arrives with its font, so the page's content can still name F1.
    auto resources =
        cosCast<CosDictionary>(back->cos()->resolve(imported->dictionary()->get("Resources")));
    ASSERT_TRUE(resources);
    auto fonts = cosCast<CosDictionary>(back->cos()->resolve(resources->get("Font")));
    ASSERT_TRUE(fonts && fonts->get("F1"));
    // Page 101's own /Rotate 0 and /CropBox win over what the intermediate node held.
    auto second = back->page(2);
    EXPECT_EQ(second->rotation(), 0);
    EXPECT_EQ(second->cropBox(), PdfRect(10, 10, 200, 200));
    if (!hasTool("qpdf")) GTEST_SKIP() << "qpdf is not installed: the result was not checked by it";
    EXPECT_EQ(qpdfCheck(editor.save()), "");
}

// Two pages; page 1 links to page 2 and to itself, page 2 to the named destination "B" (page 2);
// an outline item and two layers; "A" names page 1.
Bytes linkedSource() {
    return rawPdf({
        "<< /Type /Catalog /Pages 2 0 R /Names << /Dests 7 0 R >> /Outlines 8 0 R "
        "/OCProperties << /OCGs [10 0 R 11 0 R] /D << /OFF [11 0 R] /Order [10 0 R 11 0 R] >> >> "
        ">>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /Marker 0 /MediaBox [0 0 612 792] /Annots [5 0 R 6 0 R] "
        "/Resources << /Properties << /L1 10 0 R /L2 11 0 R >> >> >>",
        "<< /Type /Page /Parent 2 0 R /Marker 1 /MediaBox [0 0 612 792] /Annots [12 0 R] >>",
        "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /P 3 0 R /Dest [4 0 R /Fit] >>",
        "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /GoTo /D [3 0 R /XYZ null "
        "null null] >> >>",
        "<< /Names [(A) [3 0 R /Fit] (B) [4 0 R /Fit]] >>",
        "<< /Type /Outlines /First 9 0 R /Last 9 0 R /Count 1 >>",
        "<< /Title (Start) /Parent 8 0 R /Dest [3 0 R /Fit] >>",
        "<< /Type /OCG /Name (On layer) >>",
        "<< /Type /OCG /Name (Off layer) >>",
        "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest (B) >>",
    });
}

// Accepts a direct /Dest array or a GoTo action's /D array; a named destination (a string) gives
// nullptr.
CosArrayPtr destOf(CosDocument& cos, const CosDictPtr& annot) {
    if (auto d = cosCast<CosArray>(cos.resolve(annot->get("Dest")))) return d;
    auto action = cosCast<CosDictionary>(cos.resolve(annot->get("A")));
    return action ? cosCast<CosArray>(cos.resolve(action->get("D"))) : nullptr;
}

TEST(PdfPageOperations, ImportCopiesLinksToImportedPagesAndDropsTheOthers) {
    auto doc = PdfDocument::open(markedPages(1));
    PdfEditor editor(doc);
    PdfPageOperations ops(editor);
    // Only source page 0 is taken, inserted at 1; the selection {0} is the third argument.
    EXPECT_EQ(ops.appendPagesFrom(PdfDocument::open(linkedSource()), 1, {{0}}), 1);
    auto back = reopen(editor);
    ASSERT_EQ(markers(back), (std::vector<int64_t>{0, 0}));
    auto& cos = *back->cos();
    auto page = back->page(1);
    const auto& annots = page->annotationDictionaries();
    ASSERT_EQ(annots.size(), 2u);
    // The link to the page left behind has no page any more; /P and the link to itself point
    // to the copy.
    auto away = destOf(cos, annots[0]);
    ASSERT_TRUE(away);
    // The link's target, source page 2, was not imported, so the first element of its destination
    // is null.
    EXPECT_TRUE(away->at(0)->isNull());
    EXPECT_EQ(cos.resolve(annots[0]->get("P")), page->dictionary());
    auto self = destOf(cos, annots[1]);
    ASSERT_TRUE(self);
    // A link that pointed to its own page now points to the copy.
    EXPECT_EQ(cos.resolve(self->at(0)), page->dictionary());
    // "A" came along (its page was imported), "B" did not.
    auto names = cosCast<CosDictionary>(cos.resolve(back->catalog()->get("Names")));
    ASSERT_TRUE(names);
    // Only names whose page came along are kept, so "B" (page 2) is dropped.
    auto tree = PdfDocumentDataMerger::readNameTree(cos, names->get("Dests"));
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree[0].first, "A");
    // Both layers, each in its own default state.
    auto oc = cosCast<CosDictionary>(cos.resolve(back->catalog()->get("OCProperties")));
    ASSERT_TRUE(oc);
    auto groups = cosCast<CosArray>(cos.resolve(oc->get("OCGs")));
    auto config = cosCast<CosDictionary>(cos.resolve(oc->get("D")));
    ASSERT_TRUE(groups && config);
    // Both layers arrive, since the page's /Properties names both. The copied default
    // configuration lists the visible one in /ON and the hidden one in /OFF.
    EXPECT_EQ(groups->size(), 2u);
    auto on = cosCast<CosArray>(config->get("ON"));
    auto off = cosCast<CosArray>(config->get("OFF"));
    ASSERT_TRUE(on && off);
    ASSERT_EQ(on->size(), 1u);
    ASSERT_EQ(off->size(), 1u);
    auto onName = cosCast<CosDictionary>(cos.resolve(on->at(0)))->get("Name");
    EXPECT_EQ(cosCast<CosString>(onName)->bytes(), "On layer");
    // The page's resources name the same copies the catalog lists.
    auto properties = cosCast<CosDictionary>(
        cos.resolve(cosCast<CosDictionary>(cos.resolve(page->dictionary()->get("Resources")))
                        ->get("Properties")));
    // The page's L1 and the catalog's /ON entry resolve to one and the same object, not to
    // separate copies.
    EXPECT_EQ(cos.resolve(properties->get("L1")), cos.resolve(on->at(0)));
    if (!hasTool("qpdf")) GTEST_SKIP() << "qpdf is not installed: the result was not checked by it";
    EXPECT_EQ(qpdfCheck(editor.save()), "");
}

TEST(PdfPageOperations, ImportingTwiceMakesNamesUnique) {
    auto doc = PdfDocument::open(markedPages(1));
    PdfEditor first(doc);
    // Importing all of linkedSource twice gives markers 0, 0, 1, 0, 1.
    PdfPageOperations(first).insertPagesFromBytes(linkedSource(), 1);
    auto once = reopen(first);
    PdfEditor second(once);
    PdfPageOperations(second).insertPagesFromBytes(linkedSource(), 3);
    auto back = reopen(second);
    EXPECT_EQ(markers(back), (std::vector<int64_t>{0, 0, 1, 0, 1}));
    auto& cos = *back->cos();
    auto names = cosCast<CosDictionary>(cos.resolve(back->catalog()->get("Names")));
    auto tree = PdfDocumentDataMerger::readNameTree(cos, names->get("Dests"));
    std::vector<std::string> keys;
    for (const auto& [key, value] : tree) keys.push_back(key);
    // The second import finds A and B already present and renames its own names to A_2 and B_2.
    EXPECT_EQ(keys, (std::vector<std::string>{"A", "A_2", "B", "B_2"}));
    // Each copy's link by name leads to its own copy of page 2.
    auto linkName = [&](int page) {
        const auto& annots = back->page(page)->annotationDictionaries();
        return annots.empty() ? std::string("none")
                              : cosCast<CosString>(cos.resolve(annots[0]->get("Dest")))->bytes();
    };
    // The link on the first copy of page 2 keeps "B", while the link on the second copy is
    // rewritten to "B_2".
    EXPECT_EQ(linkName(2), "B");
    EXPECT_EQ(linkName(4), "B_2");
    // B_2 names the second copy of page 2 (index 4).
    for (const auto& [key, value] : tree)
        if (key == "B_2") {
            // B_2 resolves to page index 4, the second import's copy of source page 2.
            EXPECT_EQ(cos.resolve(cosCast<CosArray>(cos.resolve(value))->at(0)),
                      back->page(4)->dictionary());
        }
}

// Titles of the top-level outline items, checking /Prev, /Parent and /Last on the way.
std::vector<std::string> outlineTitles(const std::shared_ptr<PdfDocument>& doc) {
    // Walks the top level from /First along /Next, checking /Parent and /Prev on each item and
    // /Last and /Count at the end. The cap of 100 stops the walk on a loop.
    auto& cos = *doc->cos();
    auto root = cosCast<CosDictionary>(cos.resolve(doc->catalog()->get("Outlines")));
    std::vector<std::string> titles;
    if (!root) return titles;
    CosPtr at = root->get("First");
    CosDictPtr previous;
    while (at && titles.size() < 100) {
        auto item = cosCast<CosDictionary>(cos.resolve(at));
        if (!item) break;
        EXPECT_EQ(cos.resolve(item->get("Parent")), root);
        EXPECT_EQ(item->get("Prev") ? cos.resolve(item->get("Prev")) : nullptr, CosPtr(previous));
        titles.push_back(cosCast<CosString>(cos.resolve(item->get("Title")))->bytes());
        previous = item;
        at = item->get("Next");
    }
    EXPECT_EQ(cos.resolve(root->get("Last")), CosPtr(previous));
    auto count = cosCast<CosInteger>(cos.resolve(root->get("Count")));
    EXPECT_TRUE(count && count->value() == int64_t(titles.size()));
    return titles;
}

TEST(PdfPageOperations, ImportAppendsTheOutline) {
    // Into a file without an outline, then into one that has one.
    auto doc = PdfDocument::open(markedPages(1));
    PdfEditor first(doc);
    // The target has no outline, so the import must create one from the source's single item.
    PdfPageOperations(first).insertPagesFromBytes(linkedSource(), 1);
    auto once = reopen(first);
    EXPECT_EQ(outlineTitles(once), (std::vector<std::string>{"Start"}));
    PdfEditor second(once);
    // This import goes to index 0, yet its item is appended after the existing one, so outline
    // order follows import order, not page order.
    PdfPageOperations(second).insertPagesFromBytes(linkedSource(), 0);
    auto twice = reopen(second);
    EXPECT_EQ(outlineTitles(twice), (std::vector<std::string>{"Start", "Start"}));
    // Each item leads to its own copy of the first source page (now pages 2 and 0).
    auto& cos = *twice->cos();
    auto root = cosCast<CosDictionary>(cos.resolve(twice->catalog()->get("Outlines")));
    auto item1 = cosCast<CosDictionary>(cos.resolve(root->get("First")));
    auto item2 = cosCast<CosDictionary>(cos.resolve(root->get("Last")));
    // After the second insert at 0, the first import's page moves from index 1 to 3, and the item
    // follows it there.
    EXPECT_EQ(cos.resolve(cosCast<CosArray>(cos.resolve(item1->get("Dest")))->at(0)),
              twice->page(3)->dictionary());
    EXPECT_EQ(cos.resolve(cosCast<CosArray>(cos.resolve(item2->get("Dest")))->at(0)),
              twice->page(0)->dictionary());
    if (!hasTool("qpdf")) GTEST_SKIP() << "qpdf is not installed: the result was not checked by it";
    EXPECT_EQ(qpdfCheck(second.save()), "");
}

TEST(PdfPageOperations, DuplicateDoesNotImportDocumentDataAgain) {
    auto doc = PdfDocument::open(linkedSource());
    // The catalog entries are saved as text so that any rewrite of them by the duplicate shows up.
    auto before = doc->catalog();
    const std::string names = before->get("Names")->toString();
    const std::string outlines = before->get("Outlines")->toString();
    const std::string layers = before->get("OCProperties")->toString();
    PdfEditor editor(doc);
    EXPECT_EQ(PdfPageOperations(editor).duplicatePages({0}), 1);
    auto back = reopen(editor);
    // The copy of page 0 goes directly after it.
    ASSERT_EQ(markers(back), (std::vector<int64_t>{0, 0, 1}));
    auto catalog = back->catalog();
    EXPECT_EQ(catalog->get("Names")->toString(), names);
    EXPECT_EQ(catalog->get("Outlines")->toString(), outlines);
    EXPECT_EQ(catalog->get("OCProperties")->toString(), layers);
    auto& cos = *back->cos();
    // The copy links to the pages of this file: page 2 stays page 2, and a link to the
    // duplicated page itself points to the copy, as in any import.
    const auto& annots = back->page(1)->annotationDictionaries();
    ASSERT_EQ(annots.size(), 2u);
    // On the copy, the link to source page 2 still reaches that page, now at index 2, while the
    // link to itself and /P go to the copy at index 1.
    EXPECT_EQ(cos.resolve(destOf(cos, annots[0])->at(0)), back->page(2)->dictionary());
    EXPECT_EQ(cos.resolve(destOf(cos, annots[1])->at(0)), back->page(1)->dictionary());
    EXPECT_EQ(cos.resolve(annots[0]->get("P")), back->page(1)->dictionary());
    // Without annotations the copy has none.
    PdfEditor bare(PdfDocument::open(linkedSource()));
    // The second argument false makes a copy without annotations.
    PdfPageOperations(bare).duplicatePages({0}, false);
    EXPECT_TRUE(reopen(bare)->page(1)->annotationDictionaries().empty());
    if (!hasTool("qpdf")) GTEST_SKIP() << "qpdf is not installed: the result was not checked by it";
    EXPECT_EQ(qpdfCheck(editor.save()), "");
}

// An encrypted source through qpdf: its objects arrive decrypted (and re-encrypted only when
// the target is encrypted itself).
TEST(PdfPageOperations, InsertFromAnEncryptedFile) {
    // Without qpdf no encrypted source can be made, so the whole test is skipped.
    if (!hasTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    auto dir = tempDir();
    writeFile(dir / "plain.pdf", markedPages(3));
    // Each pass encrypts the same three-page file with one key length. --allow-weak-crypto lets
    // qpdf write all three modes.
    for (const char* mode : {"40", "128", "256"}) {
        SCOPED_TRACE(mode);
        auto encrypted = dir / (std::string("enc") + mode + ".pdf");
        std::string cmd = std::string("qpdf --allow-weak-crypto --encrypt user owner ") + mode +
                          " -- " + (dir / "plain.pdf").string() + " " + encrypted.string();
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        auto doc = PdfDocument::open(markedPages(1));
        PdfEditor editor(doc);
        // The user password opens the source. All three pages arrive at index 1, and their
        // contents read back as plain text from the unencrypted target.
        EXPECT_EQ(PdfPageOperations(editor).insertPagesFromBytes(readFile(encrypted), 1, "user"),
                  3);
        Bytes saved = editor.save();
        auto back = PdfDocument::open(saved);
        ASSERT_EQ(markers(back), (std::vector<int64_t>{0, 0, 1, 2}));
        for (int i = 1; i < 4; ++i)
            EXPECT_EQ(text(back->page(i)->contentBytes()),
                      "BT (P" + std::to_string(i - 1) + ") Tj ET");
        EXPECT_EQ(qpdfCheck(saved), "");
    }
    // Duplicating inside an encrypted file: the copy is encrypted with the file's key.
    auto encrypted = dir / "enc256.pdf";
    auto doc = PdfDocument::open(readFile(encrypted), "user");
    PdfEditor editor(doc);
    EXPECT_EQ(PdfPageOperations(editor).duplicatePages({2}), 1);
    Bytes saved = editor.save();
    // Not finding the text "(P2)" in the saved bytes shows that the copy's content stream was
    // written encrypted.
    EXPECT_EQ(text(saved).find("(P2)"), std::string::npos);
    auto back = PdfDocument::open(saved, "user");
    ASSERT_EQ(markers(back), (std::vector<int64_t>{0, 1, 2, 2}));
    EXPECT_EQ(text(back->page(3)->contentBytes()), "BT (P2) Tj ET");
    EXPECT_EQ(qpdfCheck(saved, "user"), "");
    std::filesystem::remove_all(dir);
}

// A catalog whose /Pages is a page (qpdf's pages-is-page.pdf): the page must not be turned into
// the root of its own copies.
TEST(PdfPageOperations, CatalogPointingAtAPageGetsARealRoot) {
    // The catalog's /Pages is object 3, the page itself. Object 2, the real /Pages node, is not
    // reached from the catalog.
    Bytes bytes =
        rawPdf({"<< /Type /Catalog /Pages 3 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                "<< /Type /Page /Parent 2 0 R /Marker 7 /MediaBox [0 0 612 792] >>"});
    auto doc = PdfDocument::open(bytes);
    ASSERT_EQ(doc->pageCount(), 1);
    PdfEditor editor(doc);
    EXPECT_EQ(PdfPageOperations(editor).duplicatePages({0}), 1);
    auto back = reopen(editor);
    EXPECT_EQ(markers(back), (std::vector<int64_t>{7, 7}));
    auto root = cosCast<CosDictionary>(back->cos()->resolve(back->catalog()->get("Pages")));
    // After the duplicate, the catalog points at a /Pages node that carries no /Marker, so it is
    // not the page.
    EXPECT_EQ(root->typeName(), "Pages");
    EXPECT_FALSE(root->get("Marker"));
    if (!hasTool("qpdf")) GTEST_SKIP() << "qpdf is not installed: the result was not checked by it";
    EXPECT_EQ(qpdfCheck(editor.save()), "");
}

TEST(PdfPageExtraction, CopiesThePagesIntoAFileOfTheirOwn) {
    auto source = PdfDocument::open(linkedSource());
    // Pages are written in the order given, so {1, 0} yields markers 1 and 0.
    Bytes extracted = PdfPageExtraction::extractPages(source, {1, 0});
    auto doc = PdfDocument::open(extracted);
    EXPECT_EQ(markers(doc), (std::vector<int64_t>{1, 0}));
    EXPECT_TRUE(doc->cos()->xrefSections().size() == 1);  // one section: a file, not an update
    EXPECT_EQ(doc->version(), "1.7");
    // Links between the extracted pages survive; no document data came along.
    auto& cos = *doc->cos();
    // The link on source page 0 to source page 1 now reaches page 0 of the new file.
    EXPECT_EQ(cos.resolve(destOf(cos, doc->page(1)->annotationDictionaries()[0])->at(0)),
              doc->page(0)->dictionary());
    EXPECT_FALSE(doc->catalog()->get("Outlines"));
    EXPECT_FALSE(doc->catalog()->get("Names"));
    // An empty selection is an invalid argument, while an index past the last page is out of
    // range.
    EXPECT_THROW(PdfPageExtraction::extractPages(source, {}), std::invalid_argument);
    EXPECT_THROW(PdfPageExtraction::extractPages(source, {2}), std::out_of_range);
    if (!hasTool("qpdf")) GTEST_SKIP() << "qpdf is not installed: the result was not checked by it";
    EXPECT_EQ(qpdfCheck(extracted), "");
}

TEST(PdfPageOperations, ChainedEditsInOneUpdate) {
    auto doc = PdfDocument::open(markedPages(4));
    PdfEditor editor(doc);
    PdfPageOperations ops(editor);
    // Page 1 is turned first; the duplicate below copies it with that turn, giving 0, 1, 1', 2, 3.
    ops.rotatePages({1}, 90);
    // Duplicating after another change of the same edit copies the changed page.
    ops.duplicatePages({1});
    // Moving 0 to the end gives 1, 1', 2, 3, 0, and removing index 2 drops marker 2, leaving 1, 1,
    // 3, 0.
    ops.movePage(0, 4);
    ops.removePage(2);
    auto back = reopen(editor);
    EXPECT_EQ(markers(back), (std::vector<int64_t>{1, 1, 3, 0}));
    EXPECT_EQ(back->page(0)->rotation(), 90);
    EXPECT_EQ(back->page(1)->rotation(), 90);
    // Marker 0, now at index 3, was never turned.
    EXPECT_EQ(back->page(3)->rotation(), 0);
    if (!hasTool("qpdf")) GTEST_SKIP() << "qpdf is not installed: the result was not checked by it";
    EXPECT_EQ(qpdfCheck(editor.save()), "");
}

}  // namespace
}  // namespace chalkor
