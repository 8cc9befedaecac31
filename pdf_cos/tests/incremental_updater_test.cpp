/*
 * Tests for writing incremental updates to PDF files with CosIncrementalUpdater, plus a test of
 * CosDocumentBuilder, which makes the test input. Each update test builds or adapts a small
 * one-page file and opens it as a CosDocument. It then edits objects, registers them with the
 * updater and checks the appended tail byte by byte. It finally reopens the saved bytes to confirm
 * the edit. Where qpdf is installed, it also checks the result; otherwise the test is reported as
 * skipped after its own checks.
 */
#include "pdf_cos/incremental_updater.h"

#include <gtest/gtest.h>

#include <cmath>

#include "pdf_cos/crypto.h"
#include "pdf_cos/document_builder.h"
#include "pdf_cos/parser.h"
#include "pdf_cos/tests/oracle_support.h"

namespace chalkor {
namespace {

using namespace chalkor::testing;

// A one-page file with an Info dictionary; object 4 is the content stream, 5 the Info.
Bytes smallFile() {
    CosDocumentBuilder b;
    auto catalog = CosDictionary::make();
    auto pages = CosDictionary::make();
    auto page = CosDictionary::make();
    // Objects are numbered in the order they are added: catalog 1, pages 2, page 3, content 4,
    // Info 5. The dictionaries are filled only after adding, so every reference exists before the
    // links between objects are set.
    auto catalogRef = b.add(catalog);
    auto pagesRef = b.add(pages);
    auto pageRef = b.add(page);
    auto contentRef =
        b.add(CosStream::make(CosDictionary::make(), Bytes::copyOf("0 0 m 50 50 l S")));
    auto info = CosDictionary::make();
    info->set("Title", CosString::make("Original"));
    auto infoRef = b.add(info);
    catalog->set("Type", cosName("Catalog"));
    catalog->set("Pages", pagesRef);
    pages->set("Type", cosName("Pages"));
    pages->set("Kids", CosArray::make({pageRef}));
    pages->set("Count", cosInt(1));
    page->set("Type", cosName("Page"));
    page->set("Parent", pagesRef);
    page->set("MediaBox", CosArray::make({cosInt(0), cosInt(0), cosInt(100), cosInt(100)}));
    page->set("Contents", contentRef);
    return b.build(catalogRef, infoRef);
}

// Puts plain text in front of a byte buffer, used below to place junk ahead of the PDF header.
Bytes concat(std::string_view a, const Bytes& b) {
    std::string s(a);
    s.append(b.view());
    return Bytes::copyOf(s);
}

// Changes the Info title and adds one object referenced from it; returns the saved file.
Bytes changeOneAddOne(const std::shared_ptr<CosDocument>& doc, CosIncrementalUpdater& updater) {
    // The Info is found through the trailer; it was loaded from the document, so markChanged
    // accepts it, while the new array must go through addObject, which returns the reference
    // stored under Added.
    auto info = cosCast<CosDictionary>(doc->resolve(doc->trailer()->get("Info")));
    EXPECT_TRUE(info);
    info->set("Title", CosString::make("Changed"));
    info->set("Added", updater.addObject(CosArray::make({cosInt(7), cosReal(0.25)})));
    updater.markChanged(info);
    // save returns the whole file, the original bytes followed by the update.
    return updater.save();
}

void expectChangeReadsBack(const Bytes& saved) {
    // Reads the result through a fresh parse, so nothing depends on the updater's in-memory
    // objects.
    auto doc = CosDocument::open(saved);
    auto info = cosCast<CosDictionary>(doc->resolve(doc->trailer()->get("Info")));
    ASSERT_TRUE(info);
    EXPECT_EQ(cosCast<CosString>(info->get("Title"))->bytes(), "Changed");
    auto added = cosCast<CosArray>(doc->resolve(info->get("Added")));
    ASSERT_TRUE(added);
    EXPECT_EQ(cosIntegerValue(added->at(0)), 7);
}

// Without qpdf the calling test is reported as skipped (after its own checks have run).
void expectQpdfClean(const TempDir& dir, const Bytes& saved) {
    // GTEST_SKIP leaves only this helper; the caller's earlier EXPECTs still count.
    if (!hasTool("qpdf"))
        GTEST_SKIP() << "qpdf not installed; oracle check of the saved file skipped";
    writeFile(dir / "saved.pdf", saved);
    auto check = run("qpdf --check " + quote((dir / "saved.pdf").string()));
    EXPECT_EQ(check.exitCode, 0) << check.output;
    // Object 5 is the Info dictionary from smallFile.
    auto info = run("qpdf --show-object=5 " + quote((dir / "saved.pdf").string()));
    EXPECT_NE(info.output.find("/Title (Changed)"), std::string::npos) << info.output;
}

TEST(CosIncrementalUpdater, ClassicFileGetsATableAndKeepsItsBytes) {
    Bytes original = smallFile();
    auto doc = CosDocument::open(original);
    CosIncrementalUpdater updater(doc);
    EXPECT_FALSE(updater.hasChanges());
    // One past the highest existing number, 5.
    EXPECT_EQ(updater.nextObjectNumber(), 6);
    Bytes saved = changeOneAddOne(doc, updater);
    EXPECT_TRUE(updater.hasChanges());
    EXPECT_EQ(saved.slice(0, original.size()), original);
    std::string tail = saved.slice(original.size()).toString();
    // rfind with position 0 acts as a starts-with test; smallFile ends in a line feed, so object 5
    // follows with no separator.
    EXPECT_EQ(tail.rfind("5 0 obj\n", 0), 0u) << "objects in ascending order, no stray LF";
    // Objects 5 and 6 are consecutive, so one subsection starting at 5 with 2 entries lists both.
    EXPECT_NE(tail.find("xref\n5 2\n"), std::string::npos) << tail;
    // Size is the highest number, 6, plus one; Prev points back to the original cross-reference
    // section.
    EXPECT_NE(tail.find("/Size 7 /Prev " + std::to_string(doc->startxref()) + " /Root 1 0 R"),
              std::string::npos)
        << tail;
    EXPECT_NE(tail.find("/ID ["), std::string::npos);
    // saveTail after save must reproduce the same bytes.
    EXPECT_EQ(updater.saveTail(), saved.slice(original.size())) << "saving twice is stable";
    expectChangeReadsBack(saved);
    TempDir dir;
    expectQpdfClean(dir, saved);

    // The document absorbs its own update.
    auto redefined = doc->applyIncrementalUpdate(saved);
    // The returned set holds the object numbers the update redefined; afterwards a new updater
    // continues from 7.
    EXPECT_TRUE(redefined.count(5) && redefined.count(6));
    CosIncrementalUpdater next(doc);
    EXPECT_EQ(next.nextObjectNumber(), 7);
}

TEST(CosIncrementalUpdater, OffsetsAreRelativeToTheHeaderAndAMissingLineEndIsAdded) {
    std::string file = smallFile().toString();
    // With the final line feed gone, the updater must add one before its first object.
    file.pop_back();  // drop the final LF after %%EOF
    Bytes original = concat(std::string(100, 'J'), Bytes::copyOf(file));
    auto doc = CosDocument::open(original);
    // Offsets in the file count from the header, which starts after the 100 junk bytes.
    EXPECT_EQ(doc->headerOffset(), 100);
    CosIncrementalUpdater updater(doc);
    Bytes saved = changeOneAddOne(doc, updater);
    std::string tail = saved.slice(original.size()).toString();
    ASSERT_EQ(tail.substr(0, 9), "\n5 0 obj\n");
    // Entry of object 5: its absolute position minus the 100 junk bytes.
    char expected[32];
    // If the original is N bytes, the added line feed puts object 5 at absolute N + 1, so its
    // entry is N + 1 - 100, padded to ten digits.
    std::snprintf(expected, sizeof expected, "5 2\n%010zu 00000 n \n", original.size() + 1 - 100);
    EXPECT_NE(tail.find(expected), std::string::npos) << tail;
    expectChangeReadsBack(saved);
    TempDir dir;
    expectQpdfClean(dir, saved);
}

TEST(CosIncrementalUpdater, CrossReferenceStreamFileGetsAStream) {
    if (!hasTool("qpdf")) GTEST_SKIP() << "qpdf not installed (needed to make the input)";
    TempDir dir;
    writeFile(dir / "plain.pdf", smallFile());
    // Generating object streams makes qpdf write a cross-reference stream, which this test needs
    // as input.
    auto r = run("qpdf --object-streams=generate " + quote((dir / "plain.pdf").string()) + " " +
                 quote((dir / "objstm.pdf").string()));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    Bytes original = readFile(dir / "objstm.pdf");
    auto doc = CosDocument::open(original);
    ASSERT_FALSE(doc->xrefSections().empty());
    ASSERT_EQ(doc->xrefSections().front().kind, CosXrefSectionKind::stream);
    CosIncrementalUpdater updater(doc);
    int64_t next = updater.nextObjectNumber();
    Bytes saved = changeOneAddOne(doc, updater);
    std::string tail = saved.slice(original.size()).toString();
    EXPECT_EQ(tail.find("\nxref\n"), std::string::npos);
    // The added array takes number next; Size of next + 2 means the cross-reference stream itself
    // holds next + 1.
    EXPECT_NE(tail.find("/Type /XRef /Size " + std::to_string(next + 2)), std::string::npos)
        << tail;
    // These widths match xrefStreamWidths for small offsets and generations.
    EXPECT_NE(tail.find("/W [1 4 2]"), std::string::npos);
    auto reopened = CosDocument::open(saved);
    EXPECT_EQ(reopened->xrefSections().front().kind, CosXrefSectionKind::stream);
    expectChangeReadsBack(saved);
    writeFile(dir / "saved.pdf", saved);
    auto check = run("qpdf --check " + quote((dir / "saved.pdf").string()));
    EXPECT_EQ(check.exitCode, 0) << check.output;
}

TEST(CosIncrementalUpdater, RepairedFileGetsAFullSectionWithoutPrev) {
    std::string file = smallFile().toString();
    auto at = file.rfind("startxref\n");
    // A startxref past the end of the file forces the parser to rebuild the table by repair.
    file = file.substr(0, at) + "startxref\n999999\n%%EOF\n";  // points nowhere
    Bytes original = Bytes::copyOf(file);
    auto doc = CosDocument::open(original);
    ASSERT_TRUE(doc->wasRepaired());
    CosIncrementalUpdater updater(doc);
    Bytes saved = changeOneAddOne(doc, updater);
    std::string tail = saved.slice(original.size()).toString();
    EXPECT_EQ(tail.find("/Prev"), std::string::npos) << tail;
    // The section stands alone: no Prev, and it lists objects 0 through 6, beginning with the free
    // entry 0 65535 f.
    EXPECT_NE(tail.find("xref\n0 7\n0000000000 65535 f \n"), std::string::npos) << tail;
    expectChangeReadsBack(saved);
    auto reopened = CosDocument::open(saved);
    EXPECT_FALSE(reopened->wasRepaired()) << "the result needs no repair";
    // The repaired document also absorbs the update in place.
    auto redefined = doc->applyIncrementalUpdate(saved);
    EXPECT_TRUE(redefined.count(5));
    auto info = cosCast<CosDictionary>(doc->getObject(5, 0));
    ASSERT_TRUE(info);
    EXPECT_EQ(cosCast<CosString>(info->get("Title"))->bytes(), "Changed");
    if (!hasTool("qpdf")) GTEST_SKIP() << "qpdf not installed: the result was not checked by it";
    TempDir dir;
    writeFile(dir / "saved.pdf", saved);
    auto check = run("qpdf --check " + quote((dir / "saved.pdf").string()));
    EXPECT_EQ(check.exitCode, 0) << check.output;
}

TEST(CosIncrementalUpdater, StreamLengthFollowsTheWrittenData) {
    auto doc = CosDocument::open(smallFile());
    CosIncrementalUpdater updater(doc);
    auto content = cosCast<CosStream>(doc->getObject(4, 0));
    ASSERT_TRUE(content);
    content->setData(Bytes::copyOf("0 0 m 10 10 l 20 0 l h f"));
    // The 24-byte data disagrees with this Length of 3; the updater must write the real length.
    content->dictionary()->set("Length", cosInt(3));  // stale on purpose
    updater.markChanged(content);
    Bytes saved = updater.save();
    auto reopened = CosDocument::open(saved);
    auto stream = cosCast<CosStream>(reopened->getObject(4, 0));
    ASSERT_TRUE(stream);
    // "0 0 m 10 10 l 20 0 l h f" is 24 bytes.
    EXPECT_EQ(cosIntegerValue(stream->dictionary()->get("Length")), 24);
    EXPECT_EQ(reopened->decodeStreamData(stream).toString(), "0 0 m 10 10 l 20 0 l h f");
}

TEST(CosIncrementalUpdater, RefusesForeignObjectsAndUnwritableNumbers) {
    auto doc = CosDocument::open(smallFile());
    CosIncrementalUpdater updater(doc);
    try {
        // A fresh dictionary has no object number in this document, so markChanged must refuse it.
        updater.markChanged(CosDictionary::make());
        ADD_FAILURE() << "foreign object accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "object was not loaded from this document; use addObject");
    }
    EXPECT_THROW(updater.markChanged(cosNull()), std::invalid_argument);
    // addObject stores the object so that it resolves before saving.
    auto dict = CosDictionary::make();
    auto ref = updater.addObject(dict);
    // addObject registers the object at once, so resolve and referenceTo find it before any save.
    EXPECT_EQ(doc->resolve(ref), dict);
    EXPECT_EQ(doc->referenceTo(dict)->number, ref->objectNumber());
    dict->set("Bad", cosReal(NAN));
    // NaN cannot be written as a PDF number, so saving throws; a large but finite real such as
    // 1e300 is accepted.
    EXPECT_THROW(updater.saveTail(), std::invalid_argument);
    dict->set("Bad", cosReal(1e300));
    EXPECT_NO_THROW(updater.saveTail());
}

TEST(CosIncrementalUpdater, XrefStreamFieldsWidenForLargeOffsets) {
    using W = std::array<int, 3>;
    // The fields are type, offset and generation. The offset field is at least 4 bytes and grows
    // to 5 for 2^32 and 7 for 2^48. The generation field is at least 2 bytes and grows to 3 for
    // 70000, which is above 65535.
    EXPECT_EQ(CosIncrementalUpdater::xrefStreamWidths(0, 0), (W{1, 4, 2}));
    EXPECT_EQ(CosIncrementalUpdater::xrefStreamWidths(0xFFFFFFFFLL, 65535), (W{1, 4, 2}));
    EXPECT_EQ(CosIncrementalUpdater::xrefStreamWidths(0x100000000LL, 0), (W{1, 5, 2}));
    EXPECT_EQ(CosIncrementalUpdater::xrefStreamWidths(int64_t(1) << 48, 70000), (W{1, 7, 3}));
}

TEST(CosDocumentBuilder, WritesAValidFileWhoseIdIsTheMd5OfItsBytes) {
    CosDocumentBuilder b;
    auto one = b.add(CosDictionary::make());
    b.add(cosInt(5));
    Bytes two = b.build(one);
    std::string text = two.toString();
    EXPECT_EQ(text.substr(0, 15), "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
    // The three entries are the free object 0 and the two added objects.
    auto xref = text.find("xref\n0 3\n0000000000 65535 f \n0000000015 00000 n \n");
    ASSERT_NE(xref, std::string::npos) << text;
    auto trailer = text.find("trailer\n");
    // The ID is the MD5 of every byte before the trailer keyword, written as upper-case hex, and
    // both halves of the ID are the same.
    std::string id = hex(crypto::md5(text.substr(0, trailer)));
    for (char& c : id) c = static_cast<char>(std::toupper(c));
    EXPECT_NE(text.find("/ID [<" + id + "> <" + id + ">]"), std::string::npos) << text;
    // startxref must give the offset of the xref keyword.
    EXPECT_NE(text.find("startxref\n" + std::to_string(xref) + "\n%%EOF\n"), std::string::npos);

    Bytes file = smallFile();
    auto doc = CosDocument::open(file);
    EXPECT_FALSE(doc->wasRepaired());
    EXPECT_EQ(doc->version(), "1.7");
    // A version string containing a line break is refused, since it would put text into the header
    // line.
    EXPECT_THROW(b.build(one, nullptr, "1.7\nxref"), std::invalid_argument);
    if (!hasTool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    TempDir dir;
    writeFile(dir / "built.pdf", file);
    auto check = run("qpdf --check " + quote((dir / "built.pdf").string()));
    EXPECT_EQ(check.exitCode, 0) << check.output;
}

}  // namespace
}  // namespace chalkor
