/*
 * Tests for the append-only revision store and the layers built on it. The first two tests drive
 * CosRevisionStore alone: appends within the reserved room reuse the block, larger appends copy
 * into a new block, and rollback, redo and branching move the current length across recorded
 * revision boundaries. A parameterized test stacks incremental updates over one document in plain,
 * sparse, cross-reference-stream and encrypted forms. It rolls the document and the store back and
 * forward together, then reopens every prefix. The final tests cover /Size clamping in
 * CosIncrementalUpdater, refusal of foreign objects, and deep copying between documents with
 * CosObjectCopier, with qpdf, when installed, making inputs and checking outputs.
 */
#include "pdf_cos/revision_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf_cos/document.h"
#include "pdf_cos/document_builder.h"
#include "pdf_cos/incremental_updater.h"
#include "pdf_cos/limits.h"
#include "pdf_cos/object_copy.h"
#include "pdf_cos/security.h"
#include "pdf_cos/tests/oracle_support.h"

namespace chalkor {
namespace {

using namespace chalkor::testing;

// Views the string's bytes without copying, so the string must outlive the span.
std::span<const uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(CosRevisionStore, AppendsWithoutMovingAndKeepsEverySnapshotUnchanged) {
    // Starts with "HEAD" and room for 8 bytes in the first block.
    CosRevisionStore store(bytesOf("HEAD"), 8);
    Bytes first = store.snapshot();
    Bytes second = store.append(bytesOf("ab"));
    // 4 + 2 = 6 fits in 8, so the new snapshot shares the same memory.
    EXPECT_EQ(second.data(), first.data()) << "an append within the room moves nothing";
    EXPECT_EQ(second.toString(), "HEADab");
    // Past the room: a new block; the old snapshots still read their bytes.
    Bytes third = store.append(bytesOf("0123456789"));
    EXPECT_EQ(store.blockCopies(), 1);
    EXPECT_EQ(third.toString(), "HEADab0123456789");
    // Earlier snapshots keep reading their own lengths from the old block.
    EXPECT_EQ(first.toString(), "HEAD");
    EXPECT_EQ(second.toString(), "HEADab");
    // Each append records the new total length as a revision boundary.
    EXPECT_EQ(store.revisions(), (std::vector<size_t>{4, 6, 16}));
    EXPECT_THROW(store.append(bytesOf("")), std::invalid_argument);
    // 5 is not a recorded revision length, so it is refused.
    EXPECT_THROW(store.snapshot(5), std::out_of_range);
}

TEST(CosRevisionStore, UndoRedoAndBranching) {
    struct Case {
        const char* name;
        bool keepRedoView;  // a snapshot of the discarded revision is still held
        int expectedCopies;
    };
    for (const Case& c : {Case{"no view of the discarded bytes", false, 0},
                          Case{"a view of the discarded bytes", true, 1}}) {
        SCOPED_TRACE(c.name);
        // The two appends below leave revision boundaries at 4, 8 and 12.
        CosRevisionStore store(bytesOf("base"), 64);
        store.append(bytesOf("-one"));
        std::optional<Bytes> held = store.append(bytesOf("-two"));
        EXPECT_TRUE(store.rollbackTo(8));
        EXPECT_EQ(store.snapshot().toString(), "base-one");
        EXPECT_TRUE(store.redo());
        EXPECT_EQ(store.snapshot().toString(), "base-one-two");
        // No revision lies past 12, so a second redo fails.
        EXPECT_FALSE(store.redo());
        EXPECT_TRUE(store.rollbackTo(8));
        // Appending the same bytes again re-enters the redo revision.
        EXPECT_EQ(store.append(bytesOf("-two")).toString(), "base-one-two");
        // Re-entering the redo revision adds no fourth boundary.
        EXPECT_EQ(store.revisions().size(), 3u);
        EXPECT_TRUE(store.rollbackTo(8));
        if (!c.keepRedoView) held.reset();
        Bytes branch = store.append(bytesOf("-TWO"));
        EXPECT_EQ(branch.toString(), "base-one-TWO");
        // With no view of the discarded bytes, "-TWO" overwrites them in place with 0 copies; a
        // live view forces one copy, so held still reads "-two".
        EXPECT_EQ(store.blockCopies(), c.expectedCopies);
        if (held) {
            EXPECT_EQ(held->toString(), "base-one-two");
        }
        // A branching append discards the redo revision.
        EXPECT_FALSE(store.canRedo());
        // 7 is not a revision boundary, so the rollback fails.
        EXPECT_FALSE(store.rollbackTo(7));
        EXPECT_TRUE(store.rollbackTo(4));
        EXPECT_EQ(store.snapshot().toString(), "base");
    }
}

// ---- stacked updates over a document ------------------------------------------------------

Bytes onePageFile() {
    CosDocumentBuilder b;
    auto catalog = CosDictionary::make();
    auto pages = CosDictionary::make();
    auto page = CosDictionary::make();
    auto catalogRef = b.add(catalog);
    auto pagesRef = b.add(pages);
    auto pageRef = b.add(page);
    // In order of addition the catalog, pages, page and content are objects 1 to 4, and the tests
    // below rely on the page being object 3.
    auto contentRef = b.add(CosStream::make(CosDictionary::make(), Bytes::copyOf("0 0 m 9 9 l S")));
    catalog->set("Type", cosName("Catalog"));
    catalog->set("Pages", pagesRef);
    pages->set("Type", cosName("Pages"));
    pages->set("Kids", CosArray::make({pageRef}));
    pages->set("Count", cosInt(1));
    page->set("Type", cosName("Page"));
    page->set("Parent", pagesRef);
    page->set("MediaBox", CosArray::make({cosInt(0), cosInt(0), cosInt(200), cosInt(200)}));
    page->set("Contents", contentRef);
    return b.build(catalogRef);
}

// One stroke: a new annotation object and a new /Annots array on page 3.
void addStroke(const std::shared_ptr<CosDocument>& doc, CosRevisionStore& store, int k) {
    // A new updater per stroke makes each call produce exactly one revision.
    CosIncrementalUpdater updater(doc);
    auto page = cosCast<CosDictionary>(doc->getObject(3, 0));
    ASSERT_TRUE(page);
    auto annot = CosDictionary::make();
    annot->set("Type", cosName("Annot"));
    annot->set("Subtype", cosName("Square"));
    annot->set("Rect", CosArray::make({cosInt(k), cosInt(k), cosInt(k + 10), cosInt(k + 10)}));
    annot->set("Contents", CosString::make("stroke " + std::to_string(k)));
    auto annots = CosArray::make();
    // Existing annotation references are carried over into the new array.
    if (auto old = cosCast<CosArray>(doc->resolve(page->get("Annots"))))
        for (const auto& a : *old) annots->push(a);
    // addObject gives the annotation a new object number and returns its reference.
    annots->push(updater.addObject(annot));
    page->set("Annots", annots);  // a new array: caches may hold the old one
    updater.markChanged(page);
    // appendTo writes the revision into the store, and the document absorbs the resulting bytes as
    // its update.
    doc->applyIncrementalUpdate(updater.appendTo(store));
}

std::vector<std::string> strokesOf(const std::shared_ptr<CosDocument>& doc) {
    std::vector<std::string> out;
    auto page = cosCast<CosDictionary>(doc->getObject(3, 0));
    // A missing page or missing /Annots yields an empty list.
    auto annots = page ? cosCast<CosArray>(doc->resolve(page->get("Annots"))) : nullptr;
    if (!annots) return out;
    for (const auto& a : *annots)
        if (auto d = cosCast<CosDictionary>(doc->resolve(a)))
            if (auto s = cosCast<CosString>(d->get("Contents"))) out.push_back(s->bytes());
    return out;
}

struct Flavour {
    const char* name;
    const char* qpdfArgs;  // how the input is made from the built file; empty: as built
    bool sparse;           // opened with populated ranges
};

// The fixture is parameterized by Flavour and has no state of its own.
class RevisionTable : public ::testing::TestWithParam<Flavour> {};

TEST_P(RevisionTable, StackedUpdatesRollBackAndReapply) {
    const Flavour& f = GetParam();
    TempDir dir;
    Bytes input = onePageFile();
    // Non-empty qpdf arguments mean qpdf rewrites the built file first.
    if (*f.qpdfArgs) {
        if (!hasTool("qpdf")) GTEST_SKIP() << "qpdf not installed (needed to make the input)";
        writeFile(dir.path() / "in.pdf", input);
        auto r =
            run(std::string("qpdf ") + f.qpdfArgs + " " + quote((dir.path() / "in.pdf").string()) +
                " " + quote((dir.path() / "made.pdf").string()));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        input = readFile(dir.path() / "made.pdf");
    }
    CosRevisionStore store(input);
    std::optional<std::vector<int64_t>> ranges;
    // The sparse flavour declares the whole input as a single populated range [0, size).
    if (f.sparse) ranges = std::vector<int64_t>{0, int64_t(input.size())};
    // The empty password matches the empty user password of the encrypted flavours.
    auto doc = CosDocument::open(store.snapshot(), "", ranges);
    const bool encrypted = doc->isEncrypted();

    for (int k = 1; k <= 4; ++k) addStroke(doc, store, k);
    ASSERT_EQ(strokesOf(doc),
              (std::vector<std::string>{"stroke 1", "stroke 2", "stroke 3", "stroke 4"}));
    const std::vector<size_t> lengths = store.revisions();
    // Five boundaries: the input itself and one per stroke.
    ASSERT_EQ(lengths.size(), 5u);
    if (f.sparse) {
        // The populated range grows to the newest revision length.
        EXPECT_EQ(doc->populatedRanges(), (std::vector<int64_t>{0, int64_t(lengths[4])}));
    }

    // Rollback to the middle.
    auto undone = doc->rollbackTo(lengths[2]);
    ASSERT_TRUE(undone);
    EXPECT_EQ(undone->second, 2);
    // The store is rolled back separately so that redo later hands back the same bytes.
    ASSERT_TRUE(store.rollbackTo(lengths[2]));
    EXPECT_EQ(strokesOf(doc), (std::vector<std::string>{"stroke 1", "stroke 2"}));
    if (f.sparse) {
        EXPECT_EQ(doc->populatedRanges(), (std::vector<int64_t>{0, int64_t(lengths[2])}));
    }
    // Re-apply (redo) both revisions from the store without copying.
    for (int k = 3; k <= 4; ++k) {
        ASSERT_TRUE(store.redo());
        doc->applyIncrementalUpdate(store.snapshot());
    }
    EXPECT_EQ(strokesOf(doc).size(), 4u);
    // Neither the updates nor the redos forced a copy of the store's block.
    EXPECT_EQ(store.blockCopies(), 0);

    // Every prefix is a valid file, and a fresh open agrees with the absorbed state.
    const bool qpdf = hasTool("qpdf");
    for (size_t i = 0; i < lengths.size(); ++i) {
        Bytes prefix = store.snapshot(lengths[i]);
        auto reopened = CosDocument::open(prefix);
        // Prefix i holds exactly i strokes.
        EXPECT_EQ(strokesOf(reopened).size(), i) << "prefix " << i;
        if (qpdf) {
            auto path = dir.path() / ("prefix" + std::to_string(i) + ".pdf");
            writeFile(path, prefix);
            auto check = run("qpdf --check " + quote(path.string()));
            EXPECT_EQ(check.exitCode, 0) << "prefix " << i << ": " << check.output;
        }
    }
    // A worker following the revisions: openAppended reuses the handler (no password check).
    auto base = CosDocument::open(store.snapshot(lengths[0]));
    auto followed = base->openAppended(store.snapshot(lengths[4]));
    EXPECT_EQ(strokesOf(followed).size(), 4u);
    if (encrypted) {
        EXPECT_TRUE(followed->isEncrypted());
        // Sharing the same handler shows the followed document reused the base's decryption state.
        EXPECT_EQ(followed->securityHandler(), base->securityHandler());
    }

    // Rollback to the start.
    auto all = doc->rollbackTo(lengths[0]);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->second, 4);
    EXPECT_TRUE(strokesOf(doc).empty());
    if (f.sparse) {
        EXPECT_EQ(doc->populatedRanges(), (std::vector<int64_t>{0, int64_t(lengths[0])}));
    }
    // The document's bytes shrink back to the original input length.
    EXPECT_EQ(doc->bytes().size(), lengths[0]);
    // The skip is reported last, so every other check has already run.
    if (!qpdf) GTEST_SKIP() << "qpdf not installed: the prefixes were not checked by it";
}

// The flavours are the built table, the same table opened sparse, and qpdf rewrites into object
// streams and into RC4, AES-128 and AES-256 encryption with an empty user password; each instance
// is named after its flavour.
INSTANTIATE_TEST_SUITE_P(
    Flavours, RevisionTable,
    ::testing::Values(Flavour{"table", "", false}, Flavour{"sparse", "", true},
                      Flavour{"xrefStream", "--object-streams=generate", false},
                      Flavour{"rc4", "--allow-weak-crypto --encrypt '' owner 128 --use-aes=n --",
                              false},
                      Flavour{"aes128", "--encrypt '' owner 128 --use-aes=y --", false},
                      Flavour{"aes256", "--encrypt '' owner 256 --", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- /Size, foreign objects and the copy between documents ------------------------------------

TEST(CosIncrementalUpdater, ImplausibleSizeIsClampedAndNumbersStayBelowTheLimit) {
    struct Case {
        const char* size;
        int64_t expectedNext;
    };
    // onePageFile has objects 1..4.
    for (const Case& c : {Case{"9223372036854775807", 5}, Case{"-3", 5}, Case{"2", 5},
                          Case{"40", 40}, Case{"8388608", 8388608}, Case{"8388609", 5}}) {
        SCOPED_TRACE(c.size);
        std::string file = onePageFile().toString();
        // The built trailer declares /Size 5, and those seven characters are replaced by the
        // case's text.
        auto at = file.find("/Size 5");
        ASSERT_NE(at, std::string::npos);
        file.replace(at, 7, std::string("/Size ") + c.size);
        auto doc = CosDocument::open(Bytes::copyOf(file));
        CosIncrementalUpdater updater(doc);
        // Huge, negative or too-small values (2 is below object 4) fall back to 5, one past the
        // last object; 40 and 8388608 are kept, while 8388609 falls back.
        EXPECT_EQ(updater.nextObjectNumber(), c.expectedNext);
        // Past kMaxObjectNumber no number can be handed out, so addObject throws and nothing is
        // saved.
        if (c.expectedNext > limits::kMaxObjectNumber) {
            EXPECT_THROW(updater.addObject(cosInt(1)), std::length_error);
            continue;
        }
        auto ref = updater.addObject(cosInt(1));
        EXPECT_EQ(ref->objectNumber(), c.expectedNext);
        Bytes saved = updater.save();
        auto reopened = CosDocument::open(saved);
        // The saved trailer declares one more than the new object's number.
        EXPECT_EQ(reopened->declaredSize(), c.expectedNext + 1);
        EXPECT_EQ(cosIntegerValue(reopened->getObject(c.expectedNext, 0)), 1);
    }
    auto doc = CosDocument::open(onePageFile());
    CosIncrementalUpdater updater(doc);
    // An object number this large is refused before anything is written.
    EXPECT_THROW(updater.replaceObject(INT64_MAX, cosInt(1)), std::invalid_argument);
}

TEST(CosIncrementalUpdater, RefusesObjectsOfAnotherDocument) {
    auto source = CosDocument::open(onePageFile());
    auto target = CosDocument::open(onePageFile());
    auto stream = cosCast<CosStream>(source->getObject(4, 0));
    ASSERT_TRUE(stream);
    CosIncrementalUpdater updater(target);
    const int64_t before = updater.nextObjectNumber();
    EXPECT_THROW(updater.addObject(stream), std::invalid_argument);
    // Held directly inside a new object, too.
    auto holder = CosDictionary::make();
    holder->set("Page", source->getObject(3, 0));
    // A foreign object nested inside a new dictionary is refused as well.
    EXPECT_THROW(updater.addObject(holder), std::invalid_argument);
    EXPECT_THROW(updater.replaceObject(3, source->getObject(3, 0)), std::invalid_argument);
    // Storing into the target document directly also refuses the foreign stream.
    EXPECT_THROW(target->store({9, 0}, stream), std::invalid_argument);
    // Nothing was taken: the source stream keeps its reference, no number was used.
    EXPECT_EQ(stream->reference(), (CosObjectId{4, 0}));
    EXPECT_EQ(updater.nextObjectNumber(), before);
    EXPECT_FALSE(updater.hasChanges());
    // An object of this document stored again under a new number would lose its identity.
    EXPECT_THROW(updater.addObject(target->getObject(4, 0)), std::invalid_argument);
}

TEST(CosObjectCopier, CopiesDeeplyWithNewNumbersCyclesAndDecryptedPayloads) {
    if (!hasTool("qpdf")) GTEST_SKIP() << "qpdf not installed (needed to encrypt the source)";
    TempDir dir;
    // The source: the one-page file plus a cycle (page -> /Self -> page) and an encrypted copy.
    std::string file = onePageFile().toString();
    writeFile(dir.path() / "plain.pdf", Bytes::copyOf(file));
    auto r = run("qpdf --encrypt '' owner 128 --use-aes=y -- " +
                 quote((dir.path() / "plain.pdf").string()) + " " +
                 quote((dir.path() / "enc.pdf").string()));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    auto source = CosDocument::open(readFile(dir.path() / "enc.pdf"));
    ASSERT_TRUE(source->isEncrypted());
    auto pageRef =
        cosCast<CosArray>(
            cosCast<CosDictionary>(source->resolve(source->catalog()->get("Pages")))->get("Kids"))
            ->at(0);
    auto page = cosCast<CosDictionary>(source->resolve(pageRef));
    ASSERT_TRUE(page);
    // The page now references itself, so the copier has to handle a cycle.
    page->set("Self", pageRef);  // a cycle back to itself

    for (const char* targetKind : {"plain", "encrypted"}) {
        SCOPED_TRACE(targetKind);
        // Each target is opened independently of the source, even when it comes from the same
        // encrypted file.
        Bytes targetBytes = std::string(targetKind) == "plain" ? Bytes::copyOf(file)
                                                               : readFile(dir.path() / "enc.pdf");
        auto target = CosDocument::open(targetBytes);
        CosIncrementalUpdater updater(target);
        // The third argument lists keys left out of the copy; dropping /Parent keeps the source
        // page tree from being copied along.
        CosObjectCopier copier(source, updater, {{"Parent"}});
        auto copied = cosCast<CosReference>(copier.copy(page));
        ASSERT_TRUE(copied);
        // The copier remembers each source object, so copying it again by reference returns the
        // first copy.
        EXPECT_EQ(copier.copy(pageRef), copied) << "the same source object copies once";
        auto copy = cosCast<CosDictionary>(target->resolve(copied));
        ASSERT_TRUE(copy);
        EXPECT_FALSE(copy->containsKey("Parent"));
        // /Self in the copy points at the copy's own number, so the cycle is rebuilt inside the
        // target.
        EXPECT_EQ(cosCast<CosReference>(copy->get("Self"))->objectNumber(), copied->objectNumber());
        // Source objects are untouched.
        auto sourceContent = cosCast<CosStream>(source->resolve(page->get("Contents")));
        EXPECT_EQ(sourceContent->reference()->number,
                  cosCast<CosReference>(page->get("Contents"))->objectNumber());

        // Save, reopen, and read the content through the target.
        Bytes saved = updater.save();
        auto reopened = CosDocument::open(saved);
        auto reread = cosCast<CosDictionary>(reopened->resolve(cosRef(copied->objectNumber())));
        ASSERT_TRUE(reread);
        auto content = cosCast<CosStream>(reopened->resolve(reread->get("Contents")));
        ASSERT_TRUE(content);
        // The reopened target decodes the original content whether or not it is encrypted, so the
        // copy was not left in the source's encrypted form.
        EXPECT_EQ(reopened->decodeStreamData(content).toString(), "0 0 m 9 9 l S");
        auto path = dir.path() / (std::string(targetKind) + "-copied.pdf");
        writeFile(path, saved);
        auto check = run("qpdf --check " + quote(path.string()));
        EXPECT_EQ(check.exitCode, 0) << check.output;
        // qpdf prints the filtered data of the copied stream object, which checks the saved bytes
        // independently of this library.
        auto shown =
            run("qpdf --password='' --show-object=" + std::to_string(content->reference()->number) +
                " --filtered-stream-data " + quote(path.string()));
        EXPECT_EQ(shown.output, "0 0 m 9 9 l S");
    }
}

}  // namespace
}  // namespace chalkor
