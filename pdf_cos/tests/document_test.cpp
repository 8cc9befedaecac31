#include "pdf_cos/document.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <zlib.h>

#include <functional>
#include <map>
#include <string>

#include "pdf_cos/limits.h"
#include "pdf_cos/tests/cos_test_files.h"

namespace chalkor {
namespace {

using testing::TestPdf;

std::shared_ptr<CosDocument> openText(const std::string& text, std::string password = "") {
    return CosDocument::open(Bytes::copyOf(text), std::move(password));
}

std::string text(CosDocument& doc, int n, int g = 0) {
    return doc.getObject(n, g)->toString();
}

std::string parseError(const std::string& file) {
    try {
        openText(file);
    } catch (const CosParseException& e) {
        return e.message();
    }
    return "";
}

TEST(CosDocument, OpensATableFile) {
    TestPdf pdf = testing::minimalPdf();
    pdf.trailerExtra = "/ID [<0102> <0304>]";
    auto doc = openText(pdf.build());
    EXPECT_FALSE(doc->wasRepaired());
    EXPECT_EQ(doc->version(), "1.7");
    EXPECT_EQ(doc->startxref(), pdf.startxref);
    EXPECT_EQ(doc->declaredSize(), 5);
    EXPECT_EQ(doc->catalog()->toString(), "<< /Type /Catalog /Pages 2 0 R >>");
    EXPECT_EQ(doc->catalog(), doc->getObject(1, 0));  // cached: same identity
    EXPECT_EQ(doc->referenceTo(doc->catalog()), (CosObjectId{1, 0}));
    auto stream = cosCast<CosStream>(doc->getObject(4, 0));
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->reference(), (CosObjectId{4, 0}));
    EXPECT_EQ(stream->data().size(), 44u);
    // Stream data is a view into the file buffer.
    EXPECT_GE(stream->data().data(), doc->bytes().data());
    EXPECT_LT(stream->data().data(), doc->bytes().data() + doc->bytes().size());
    EXPECT_EQ(doc->xrefSections().size(), 1u);
    EXPECT_EQ(doc->xrefSections()[0].kind, CosXrefSectionKind::table);
    // Free or absent numbers read as null; so does a cross-reference to a different object.
    EXPECT_EQ(doc->getObject(0, 0), CosNull::instance());
    EXPECT_EQ(doc->getObject(77, 0), CosNull::instance());
    EXPECT_EQ(doc->resolve(cosRef(77)), CosNull::instance());
    EXPECT_NE(doc->id(), openText(pdf.build())->id());
}

TEST(CosDocument, OpensAStreamFile) {
    TestPdf pdf = testing::minimalPdf();
    pdf.xrefStream = true;
    auto doc = openText(pdf.build());
    EXPECT_FALSE(doc->wasRepaired());
    EXPECT_EQ(doc->xrefSections()[0].kind, CosXrefSectionKind::stream);
    EXPECT_EQ(text(*doc, 2), "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
}

TEST(CosDocument, JunkBeforeHeader) {
    TestPdf pdf = testing::minimalPdf();
    pdf.junk = std::string(100, '#') + "\n";
    auto doc = openText(pdf.build());
    EXPECT_EQ(doc->headerOffset(), 101);
    EXPECT_FALSE(doc->wasRepaired());
    EXPECT_EQ(text(*doc, 3).substr(0, 14), "<< /Type /Page");

    // Beyond the first 1024 bytes the header is not looked for; a file whose objects and
    // catalog are found opens by scanning, as its peers open it, and says why.
    pdf.junk = std::string(1100, '#');
    auto late = openText(pdf.build());
    EXPECT_TRUE(late->wasRepaired());
    EXPECT_TRUE(late->headerMissing());
    EXPECT_EQ(late->version(), "");
    ASSERT_FALSE(late->stats().problems.empty());
    EXPECT_NE(late->stats().problems.back().message.find("no %PDF- header"), std::string::npos);
    EXPECT_EQ(text(*late, 3).substr(0, 14), "<< /Type /Page");

    // Without objects and a catalog it is not a PDF.
    EXPECT_EQ(parseError(std::string(1100, '#') + "1 0 obj << /A 1 >> endobj"),
              "not a PDF: missing %PDF- header");
    EXPECT_EQ(parseError("plain text, no objects at all"), "not a PDF: missing %PDF- header");
}

TEST(CosDocument, EncryptThatIsNoDictionaryReadsAsUnencrypted) {
    for (const char* value : {"99 0 R", "(text)", "[1 2]"}) {
        SCOPED_TRACE(value);
        TestPdf pdf = testing::minimalPdf();
        pdf.trailerExtra = std::string("/Encrypt ") + value;
        auto doc = openText(pdf.build());
        EXPECT_FALSE(doc->isEncrypted());
        bool noted = false;
        for (const auto& p : doc->stats().problems)
            noted = noted || p.message.find("/Encrypt is not a dictionary") != std::string::npos;
        EXPECT_TRUE(noted);
        EXPECT_EQ(text(*doc, 3).substr(0, 14), "<< /Type /Page");
    }
}

TEST(CosDocument, WrongOffsetsAreRescuedByScanning) {
    TestPdf pdf = testing::minimalPdf();
    std::string file = pdf.build();
    // Point object 2's entry at object 3's header, and object 3's entry past the end.
    char wrong2[11], wrong3[11];
    std::snprintf(wrong2, sizeof wrong2, "%010lld", static_cast<long long>(pdf.offsets[3]));
    std::snprintf(wrong3, sizeof wrong3, "%010d", 999999);
    size_t table = file.find("xref\n");
    size_t line2 = table + 5 + 4 + 20 * 2, line3 = line2 + 20;
    file.replace(line2, 10, wrong2);
    file.replace(line3, 10, wrong3);
    auto doc = openText(file);
    EXPECT_FALSE(doc->wasRepaired());
    EXPECT_EQ(text(*doc, 2), "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    EXPECT_EQ(text(*doc, 3).substr(0, 14), "<< /Type /Page");
    EXPECT_EQ(doc->stats().objectRescueScanBuilt, 1);
    EXPECT_EQ(doc->stats().objectsRescued, 2);
}

TEST(CosDocument, WrongLengthStillYieldsTheData) {
    for (const char* length : {"3", "44", "500", "-1", "/Bad"}) {
        TestPdf pdf = testing::minimalPdf();
        pdf.objects[4] =
            std::string("<< /Length ") + length + " >>\nstream\nBT (Potato) Tj ET\nendstream";
        auto doc = openText(pdf.build());
        auto s = cosCast<CosStream>(doc->getObject(4, 0));
        ASSERT_TRUE(s) << length;
        EXPECT_EQ(s->data().toString(), "BT (Potato) Tj ET") << length;
    }
    // An indirect /Length is resolved through the document and trusted when endstream follows.
    TestPdf pdf = testing::minimalPdf();
    pdf.objects[4] = "<< /Length 5 0 R >>\nstream\nBT ET endstream\nendstream";
    pdf.objects[5] = "15";
    auto doc = openText(pdf.build());
    EXPECT_EQ(cosCast<CosStream>(doc->getObject(4, 0))->data().toString(), "BT ET endstream");
}

TEST(CosDocument, ReferencesAndCycles) {
    TestPdf pdf = testing::minimalPdf();
    pdf.objects[5] = "[5 0 R]";
    pdf.objects[6] = "7 0 R";
    pdf.objects[7] = "6 0 R";
    auto doc = openText(pdf.build());
    auto array = cosCast<CosArray>(doc->getObject(5, 0));
    ASSERT_TRUE(array);
    EXPECT_EQ(doc->resolve(array->at(0)), array);
    // 6 -> 7 -> 6: each loads (as a reference), so resolving runs into the hop limit.
    EXPECT_THROW(doc->resolve(cosRef(6)), CosParseException);
    // An object whose load needs itself reads as null: its /Length is its own reference.
    TestPdf self = testing::minimalPdf();
    self.objects[5] = "<< /Length 5 0 R >>\nstream\nabc\nendstream";
    auto selfDoc = openText(self.build());
    EXPECT_EQ(cosCast<CosStream>(selfDoc->getObject(5, 0))->data().toString(), "abc");

    // More than 1000 hops of distinct references.
    TestPdf chain = testing::minimalPdf();
    for (int n = 10; n < 10 + limits::kMaxReferenceHops + 5; ++n)
        chain.objects[n] = std::to_string(n + 1) + " 0 R";
    auto long_ = openText(chain.build());
    try {
        long_->resolve(cosRef(10));
        FAIL();
    } catch (const CosParseException& e) {
        EXPECT_EQ(e.message(), "reference cycle");
        EXPECT_FALSE(e.offset());
    }
}

TEST(CosDocument, DeeplyNestedObjectReadsAsNull) {
    TestPdf pdf = testing::minimalPdf();
    pdf.objects[5] = std::string(50000, '[') + std::string(50000, ']');
    auto doc = openText(pdf.build());
    EXPECT_EQ(doc->getObject(5, 0), CosNull::instance());
    EXPECT_EQ(doc->stats().problemCount, 1u);
    EXPECT_NE(doc->stats().problems[0].message.find("nested too deeply"), std::string::npos);
}

TEST(CosDocument, MissingStartxrefRecovers) {
    TestPdf pdf = testing::minimalPdf();
    pdf.trailerExtra = "/Info 5 0 R";
    pdf.objects[5] = "<< /Title (T) >>";
    std::string file = pdf.build();
    file = file.substr(0, file.find("startxref"));
    auto doc = openText(file);
    EXPECT_TRUE(doc->wasRepaired());
    EXPECT_EQ(doc->startxref(), 0);
    EXPECT_EQ(doc->catalog()->toString(), "<< /Type /Catalog /Pages 2 0 R >>");
    EXPECT_EQ(text(*doc, 5), "<< /Title (T) >>");
    EXPECT_EQ(doc->trailer()->get("Info")->toString(), "5 0 R");
    EXPECT_EQ(doc->declaredSize(), 6);  // from the trailer that was found
}

TEST(CosDocument, RecoveryFindsTheCatalogAndSetsSize) {
    // No table, no trailer: the catalog is found by its /Type, /Size is highest + 1.
    std::string file =
        "%PDF-1.4\n"
        "3 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n"
        "12 0 obj << /Type /Catalog /Pages 3 0 R >> endobj\n"
        "4 0 obj (old) endobj\n"
        "4 0 obj (new) endobj\n"
        "x7 0 obj (not a header) endobj\n";
    auto doc = openText(file);
    EXPECT_TRUE(doc->wasRepaired());
    EXPECT_EQ(doc->trailer()->get("Root")->toString(), "12 0 R");
    EXPECT_EQ(doc->declaredSize(), 13);
    EXPECT_EQ(text(*doc, 4), "(new)");  // the last definition wins
    EXPECT_FALSE(doc->xrefEntry(7));
    // Trailers are merged in file order; a bad /Root is replaced.
    std::string merged = file + "trailer << /Root 99 0 R /A 1 >>\ntrailer << /B 2 >>\n";
    auto doc2 = openText(merged);
    EXPECT_EQ(doc2->trailer()->get("Root")->toString(), "12 0 R");
    EXPECT_TRUE(doc2->trailer()->containsKey("A"));
    EXPECT_TRUE(doc2->trailer()->containsKey("B"));

    EXPECT_EQ(parseError("%PDF-1.4\nnothing here at all\n"),
              "cross-reference recovery found no objects in the file");
}

TEST(CosDocument, RecoveryReadsObjectStreamsAndXrefStreamTrailers) {
    // Object 1 (catalog) lives only in an object stream; the cross-reference stream's
    // dictionary is the only trailer, and its startxref is broken.
    std::string catalog = "<< /Type /Catalog /Pages 2 0 R /Extra (yes) >> ";
    std::string objstm = "1 0 2 " + std::to_string(catalog.size()) + " ";
    std::string objs = catalog + "<< /Type /Pages /Kids [] /Count 0 >>";
    std::string first = std::to_string(objstm.size());
    std::string streamData = objstm + objs;
    std::string file = "%PDF-1.5\n5 0 obj\n<< /Type /ObjStm /N 2 /First " + first + " /Length " +
                       std::to_string(streamData.size()) + " >>\nstream\n" + streamData +
                       "\nendstream\nendobj\n"
                       "6 0 obj\n<< /Type /XRef /Size 7 /W [1 2 1] /Root 1 0 R /Length 0 >>\n"
                       "stream\n\nendstream\nendobj\nstartxref\n99999\n%%EOF\n";
    auto doc = openText(file);
    EXPECT_TRUE(doc->wasRepaired());
    EXPECT_EQ(doc->xrefEntry(1)->type, CosXrefEntryType::compressed);
    EXPECT_EQ(doc->catalog()->get("Extra")->toString(), "(yes)");
    EXPECT_EQ(text(*doc, 2), "<< /Type /Pages /Kids [] /Count 0 >>");
}

TEST(CosDocument, ObjectStreams) {
    TestPdf pdf = testing::minimalPdf();
    pdf.xrefStream = true;
    // Build by hand: objects 10 and 11 inside stream 9; the xref is rebuilt so scan finds 9.
    std::string index = "20 0 21 3 ";
    std::string data = index + "42 [20 0 R]";
    pdf.objects[9] = "<< /Type /ObjStm /N 3 /First " + std::to_string(index.size()) + " /Length " +
                     std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
    std::string file = pdf.build();
    // Recovery assigns compressed entries from the object stream.
    file = file.substr(0, file.rfind("startxref"));
    auto doc = openText(file);
    EXPECT_EQ(text(*doc, 20), "42");
    EXPECT_EQ(text(*doc, 21), "[20 0 R]");
    EXPECT_EQ(doc->resolve(cosCast<CosArray>(doc->getObject(21, 0))->at(0))->toString(), "42");
    EXPECT_EQ(doc->xrefEntry(21)->streamNumber, 9);
    // /N claims a third object that is not there: it reads as null.
    EXPECT_EQ(doc->getObject(22, 0), CosNull::instance());
}

TEST(CosDocument, TruncationAtEveryCutPointRecoversCompleteObjects) {
    TestPdf pdf = testing::minimalPdf();
    pdf.objects[5] = "<< /Kind (five) /Nested [1 2 [3 << /x 4 >>]] >>";
    pdf.objects[6] = "<< /Length 10 >>\nstream\n0123456789\nendstream";
    const std::string full = pdf.build();
    std::map<int, std::string> expected;
    {
        auto doc = openText(full);
        for (const auto& [n, body] : pdf.objects) expected[n] = text(*doc, n);
    }
    int opened = 0, failed = 0;
    for (size_t cut = 0; cut <= full.size(); ++cut) {
        const std::string file = full.substr(0, cut);
        std::shared_ptr<CosDocument> doc;
        try {
            doc = openText(file);
        } catch (const CosParseException&) {
            ++failed;
            // Only files without a single complete object header may fail.
            EXPECT_LT(int64_t(cut), pdf.offsets[1] + 8) << "cut " << cut;
            continue;
        }
        ++opened;
        for (const auto& [n, end] : pdf.ends) {
            // Every object whose endobj line is complete reads back as in the whole file.
            if (int64_t(cut) >= end)
                EXPECT_EQ(text(*doc, n), expected[n]) << "cut " << cut;
            else
                doc->getObject(n, 0);  // must not throw
        }
    }
    EXPECT_GT(opened, 0);
    EXPECT_GT(failed, 0);
}

TEST(CosDocument, HybridFile) {
    // A table plus a hidden cross-reference stream named by /XRefStm: the table's entries
    // win; objects listed only in the stream are found.
    std::string head = "%PDF-1.5\n";
    std::string o1 = "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    std::string o2 = "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    std::string o3a = "3 0 obj\n(table)\nendobj\n";
    std::string o3b = "3 0 obj\n(stream)\nendobj\n";
    std::string o4 = "4 0 obj\n(only in stream)\nendobj\n";
    std::string body = head;
    int64_t off1 = body.size();
    body += o1;
    int64_t off2 = body.size();
    body += o2;
    int64_t off3a = body.size();
    body += o3a;
    int64_t off3b = body.size();
    body += o3b;
    int64_t off4 = body.size();
    body += o4;
    auto row = [](int type, int64_t a) {
        std::string r(1, char(type));
        r += char((a >> 8) & 0xFF);
        r += char(a & 0xFF);
        r += char(0);
        return r;
    };
    std::string rows = row(1, off3b) + row(1, off4);
    int64_t xs = body.size();
    body += "5 0 obj\n<< /Type /XRef /Size 6 /W [1 2 1] /Index [3 2] /Length " +
            std::to_string(rows.size()) + " >>\nstream\n" + rows + "\nendstream\nendobj\n";
    int64_t table = body.size();
    char line[32];
    body += "xref\n0 4\n0000000000 65535 f \n";
    for (int64_t off : {off1, off2, off3a}) {
        std::snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(off));
        body += line;
    }
    body += "trailer\n<< /Size 6 /Root 1 0 R /XRefStm " + std::to_string(xs) + " >>\nstartxref\n" +
            std::to_string(table) + "\n%%EOF\n";
    auto doc = openText(body);
    EXPECT_FALSE(doc->wasRepaired());
    EXPECT_EQ(text(*doc, 3), "(table)");
    EXPECT_EQ(text(*doc, 4), "(only in stream)");
    ASSERT_EQ(doc->xrefSections().size(), 2u);
    EXPECT_EQ(doc->xrefSections()[0].kind, CosXrefSectionKind::hybrid);
    EXPECT_EQ(doc->xrefSections()[1].kind, CosXrefSectionKind::stream);
}

TEST(CosDocument, SharedConstantsNeverEnterTheReverseMap) {
    TestPdf pdf = testing::minimalPdf();
    pdf.objects[5] = "null";
    pdf.objects[6] = "true";
    auto doc = openText(pdf.build());
    EXPECT_EQ(doc->getObject(5, 0), CosNull::instance());
    EXPECT_EQ(doc->getObject(6, 0), CosBoolean::of(true));
    doc->store({7, 0}, CosBoolean::of(false));
    doc->store({8, 0}, CosNull::instance());
    EXPECT_FALSE(doc->referenceTo(CosNull::instance()));
    EXPECT_FALSE(doc->referenceTo(CosBoolean::of(true)));
    EXPECT_FALSE(doc->referenceTo(CosBoolean::of(false)));
    // Ordinary objects stored are found both ways; replacing drops the old identity.
    auto a = CosDictionary::make();
    auto b = CosDictionary::make();
    doc->store({9, 0}, a);
    EXPECT_EQ(doc->getObject(9, 0), a);
    EXPECT_EQ(doc->referenceTo(a), (CosObjectId{9, 0}));
    doc->store({9, 0}, b);
    EXPECT_FALSE(doc->referenceTo(a));
    EXPECT_EQ(doc->referenceTo(b), (CosObjectId{9, 0}));
    // Numbers outside the narrow cache range go to the wide cache.
    auto c = CosArray::make();
    doc->store({int64_t(1) << 40, 70000}, c);
    EXPECT_EQ(doc->getObject(int64_t(1) << 40, 70000), c);
    EXPECT_EQ(doc->referenceTo(c), (CosObjectId{int64_t(1) << 40, 70000}));
}

TEST(CosDocument, DecodedCacheIsBounded) {
    auto doc = openText(testing::minimalPdf().build());
    auto makeStream = [](size_t size) {
        return CosStream::make(CosDictionary::make(),
                               Bytes::adopt(std::vector<uint8_t>(size, uint8_t('x'))));
    };
    auto s = makeStream(100);
    Bytes first = doc->decodeStreamData(s);
    Bytes second = doc->decodeStreamData(s);
    EXPECT_TRUE(first.sameView(second));
    EXPECT_EQ(doc->decodedCacheEntries(), 1u);

    auto big = makeStream(CosDocument::decodedStreamCacheItemCapBytes + 1);
    doc->decodeStreamData(big);
    EXPECT_EQ(doc->decodedCacheEntries(), 1u);  // too big to cache

    std::vector<CosStreamPtr> streams;
    for (int i = 0; i < 17; ++i) {
        streams.push_back(makeStream(CosDocument::decodedStreamCacheItemCapBytes));
        doc->decodeStreamData(streams.back());
    }
    EXPECT_LE(doc->decodedCacheBytes(), CosDocument::decodedStreamCacheBudgetBytes);
    EXPECT_EQ(doc->decodedCacheEntries(), 16u);
    // The oldest (the small first one, then the first 1 MiB one) were evicted: decoding
    // the newest again is a hit (same view), the first 1 MiB one is a fresh result.
    Bytes again = doc->decodeStreamData(streams.back());
    EXPECT_TRUE(again.sameView(doc->decodeStreamData(streams.back())));

    // A seeded entry may exceed the item cap and stays alone.
    doc->seedDecodedStreamData(big, Bytes::adopt(std::vector<uint8_t>(20 << 20, 1)));
    EXPECT_EQ(doc->decodedCacheEntries(), 1u);
    EXPECT_EQ(doc->trimDecodedStreamCache(), size_t(20 << 20));
    EXPECT_EQ(doc->decodedCacheEntries(), 0u);
}

// The document file plus one appended update that redefines object 3 and adds object 5.
std::string appendUpdate(const std::string& base, int64_t prev, const std::string& obj3,
                         int rootNumber = 1) {
    std::string add = "3 0 obj\n" + obj3 + "\nendobj\n";
    int64_t off3 = int64_t(base.size());
    int64_t off5 = off3 + int64_t(add.size());
    add += "5 0 obj\n(five)\nendobj\n";
    int64_t xref = int64_t(base.size() + add.size());
    char line[64];
    add += "xref\n3 1\n";
    std::snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(off3));
    add += line;
    add += "5 1\n";
    std::snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(off5));
    add += line;
    add += "trailer\n<< /Size 6 /Root " + std::to_string(rootNumber) + " 0 R /Prev " +
           std::to_string(prev) + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return base + add;
}

TEST(CosDocument, IncrementalUpdateAndRollback) {
    TestPdf pdf = testing::minimalPdf();
    const std::string base = pdf.build();
    auto doc = openText(base);
    auto oldPage = doc->getObject(3, 0);
    const int64_t revision = doc->revision();
    const std::string updated = appendUpdate(base, pdf.startxref, "<< /Type /Page /New true >>");

    EXPECT_THROW(doc->applyIncrementalUpdate(Bytes::copyOf(base)), CosParseException);
    std::string notAppend = updated;
    notAppend[10] ^= 1;
    try {
        doc->applyIncrementalUpdate(Bytes::copyOf(notAppend));
        FAIL();
    } catch (const CosParseException& e) {
        EXPECT_EQ(e.message(), "incremental update is not an append");
    }
    EXPECT_EQ(doc->bytes().size(), base.size());  // refused without change

    std::set<int64_t> numbers = doc->applyIncrementalUpdate(Bytes::copyOf(updated));
    EXPECT_EQ(numbers, (std::set<int64_t>{3, 5}));
    EXPECT_EQ(doc->revision(), revision + 1);
    EXPECT_EQ(text(*doc, 3), "<< /Type /Page /New true >>");
    EXPECT_EQ(text(*doc, 5), "(five)");
    EXPECT_FALSE(doc->referenceTo(oldPage));
    EXPECT_EQ(doc->trailer()->get("Prev")->toString(), std::to_string(pdf.startxref));
    EXPECT_EQ(doc->xrefSections().size(), 2u);

    // Rolling back to a length that no update started from fails.
    EXPECT_FALSE(doc->rollbackTo(base.size() + 1));
    auto undone = doc->rollbackTo(base.size());
    ASSERT_TRUE(undone);
    EXPECT_EQ(undone->first, (std::set<int64_t>{3, 5}));
    EXPECT_EQ(undone->second, 1);
    EXPECT_EQ(doc->revision(), revision + 2);
    EXPECT_EQ(doc->bytes().size(), base.size());
    EXPECT_EQ(text(*doc, 3).substr(0, 24), "<< /Type /Page /Parent 2");
    EXPECT_EQ(doc->getObject(5, 0), CosNull::instance());
    EXPECT_FALSE(doc->trailer()->containsKey("Prev"));
    auto same = doc->rollbackTo(base.size());
    ASSERT_TRUE(same);
    EXPECT_EQ(same->second, 0);
}

TEST(CosDocument, UpdateOfARecoveredDocumentMustAddASection) {
    TestPdf pdf = testing::minimalPdf();
    std::string base = pdf.build();
    base = base.substr(0, base.find("xref"));  // no table: recovered
    auto doc = openText(base);
    ASSERT_TRUE(doc->wasRepaired());
    try {
        doc->applyIncrementalUpdate(
            Bytes::copyOf(base + "6 0 obj 1 endobj\nstartxref\n0\n%%EOF\n"));
        FAIL();
    } catch (const CosParseException&) {
    }
    std::set<int64_t> numbers =
        doc->applyIncrementalUpdate(Bytes::copyOf(appendUpdate(base, 0, "(three)")));
    EXPECT_EQ(numbers, (std::set<int64_t>{3, 5}));
    EXPECT_EQ(text(*doc, 3), "(three)");
    EXPECT_EQ(text(*doc, 1), "<< /Type /Catalog /Pages 2 0 R >>");
}

TEST(CosDocument, OpenAppendedLeavesTheOldDocumentAlone) {
    TestPdf pdf = testing::minimalPdf();
    const std::string base = pdf.build();
    auto doc = openText(base);
    auto next = doc->openAppended(Bytes::copyOf(appendUpdate(base, pdf.startxref, "(three)")));
    EXPECT_EQ(text(*next, 3), "(three)");
    EXPECT_NE(text(*doc, 3), "(three)");
    EXPECT_NE(next->id(), doc->id());
}

TEST(CosDocument, PopulatedRangesRefuseReadsInHoles) {
    TestPdf pdf = testing::minimalPdf();
    std::string file = pdf.build();
    // Blank out object 2 as an unfilled range would be.
    int64_t a = pdf.offsets[2], b = pdf.ends[2];
    std::fill(file.begin() + a, file.begin() + b, '\0');
    std::vector<int64_t> ranges = {0, a, b, int64_t(file.size())};
    auto doc = CosDocument::open(Bytes::copyOf(file), "", ranges);
    std::vector<std::string> trace;
    doc->setTraceSink([&](const std::string& line) { trace.push_back(line); });
    EXPECT_EQ(doc->getObject(2, 0), CosNull::instance());
    EXPECT_EQ(text(*doc, 1), "<< /Type /Catalog /Pages 2 0 R >>");
    EXPECT_EQ(doc->stats().holeReadsRefused, 1);
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].rfind("cos hole read refused object=2", 0), 0u);
    EXPECT_EQ(*doc->populatedRanges(), ranges);
    EXPECT_THROW(CosDocument::open(Bytes::copyOf(file), "", std::vector<int64_t>{5, 1}),
                 CosParseException);
}

TEST(CosDocument, ManyBrokenStreamsStayLinear) {
    // Thousands of streams without endstream: each search must not rescan the file.
    std::string file = "%PDF-1.4\n";
    for (int n = 1; n <= 20000; ++n)
        file += std::to_string(n) + " 0 obj << /Length 99999 >> stream\nxxxxxxxxxxxxxxxxxxxx\n";
    file += "trailer << /Root 1 0 R >>\n";
    auto doc = openText(file);
    EXPECT_TRUE(doc->wasRepaired());
    EXPECT_EQ(doc->getObject(5, 0), CosNull::instance());
    // The work: every byte searched at most a few times, not once per stream (20000 x).
    for (int n = 1; n <= 20000; n += 97) doc->getObject(n, 0);
    EXPECT_GT(doc->endstreamBytesScanned(), 0u);
    EXPECT_LE(doc->endstreamBytesScanned(), 2 * file.size());
}

// Runs f on a thread with a small stack, as render workers have: deep recursion crashes there.
void onSmallStack(std::function<void()> f) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer's frames are several times larger.
    pthread_attr_setstacksize(&attr, 1024 * 1024);
#else
    pthread_attr_setstacksize(&attr, 256 * 1024);
#endif
    pthread_t thread;
    auto run = [](void* p) -> void* {
        (*static_cast<std::function<void()>*>(p))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, &f), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

std::string deflate(const std::string& data) {
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size,
             reinterpret_cast<const Bytef*>(data.data()), data.size());
    out.resize(size);
    return out;
}

// A file with a cross-reference stream listing direct objects and objects inside object
// streams (number -> (stream number, index)); object 1 is the root.
std::string fileWithObjectStreams(const std::map<int, std::string>& objects,
                                  const std::map<int, std::pair<int, int>>& compressed) {
    std::string out = "%PDF-1.7\n";
    std::map<int, size_t> offsets;
    for (const auto& [n, body] : objects) {
        offsets[n] = out.size();
        out += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
    }
    int self =
        std::max(objects.rbegin()->first, compressed.empty() ? 0 : compressed.rbegin()->first) + 1;
    offsets[self] = out.size();
    std::string rows;
    auto put = [&](int type, uint32_t a, uint16_t b) {
        rows += char(type);
        for (int shift : {24, 16, 8, 0}) rows += char((a >> shift) & 0xFF);
        rows += char(b >> 8);
        rows += char(b & 0xFF);
    };
    for (int n = 0; n <= self; ++n) {
        if (offsets.count(n))
            put(1, uint32_t(offsets[n]), 0);
        else if (compressed.count(n))
            put(2, uint32_t(compressed.at(n).first), uint16_t(compressed.at(n).second));
        else
            put(0, 0, 0);
    }
    out += std::to_string(self) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(self + 1) +
           " /W [1 4 2] /Root 1 0 R /Length " + std::to_string(rows.size()) + " >>\nstream\n" +
           rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(offsets[self]) + "\n%%EOF\n";
    return out;
}

bool hasProblem(const CosDocument& doc, const std::string& part) {
    for (const auto& p : doc.stats().problems)
        if (p.message.find(part) != std::string::npos) return true;
    return false;
}

TEST(CosDocument, ChainedLengthReferencesDoNotNestWithoutBound) {
    // Each stream's /Length is the next stream: resolving one would load the next, and so on.
    TestPdf pdf = testing::minimalPdf();
    const int count = 20000;
    for (int k = 0; k < count; ++k)
        pdf.objects[10 + k] =
            "<< /Length " + std::to_string(11 + k) + " 0 R >>\nstream\nchain\nendstream";
    const std::string file = pdf.build();
    onSmallStack([&] {
        auto doc = openText(file);
        for (int n : {10, 5000, 10 + count - 1}) {
            auto stream = cosCast<CosStream>(doc->getObject(n, 0));
            ASSERT_TRUE(stream) << n;
            EXPECT_EQ(stream->data().toString(), "chain") << n;
        }
    });
}

TEST(CosDocument, ObjectStreamsChainedThroughTheirParametersStayBounded) {
    // Object stream k keeps its /DecodeParms (or its /Length) in object stream k + 1: loading
    // one object loads the next stream, whose parameter loads the next, and so on.
    for (const std::string key : {"DecodeParms", "Length"}) {
        std::map<int, std::string> objects;
        std::map<int, std::pair<int, int>> compressed;
        objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        objects[2] = "<< /Type /Pages /Kids [] /Count 0 >>";
        const int count = 3000;
        for (int k = 0; k < count; ++k) {
            const int stream = 100 + 2 * k;
            const int held = k == 0 ? 99 : stream - 1;  // the previous stream's parameter
            const std::string value = key == "Length" ? "0" : "<< /Predictor 1 >>";
            const std::string index = std::to_string(held) + " 0 ";
            const std::string data = deflate(index + value);
            std::string dict = "<< /Type /ObjStm /N 1 /First " + std::to_string(index.size()) +
                               " /Filter /FlateDecode";
            if (k + 1 < count) dict += " /" + key + " " + std::to_string(stream + 1) + " 0 R";
            if (key != "Length" || k + 1 == count)
                dict += " /Length " + std::to_string(data.size());
            objects[stream] = dict + " >>\nstream\n" + data + "\nendstream";
            compressed[held] = {stream, 0};
        }
        const std::string file = fileWithObjectStreams(objects, compressed);
        onSmallStack([&] {
            auto doc = openText(file);
            EXPECT_FALSE(doc->wasRepaired()) << key;
            const std::string value = key == "Length" ? "0" : "<< /Predictor 1 >>";
            // The first object sits at the head of the chain: it loads, or reads as null with
            // the reason; it never takes the thread's stack.
            (void)doc->getObject(99, 0);
            for (int k = count - 1; k > 0; k -= 97) (void)doc->getObject(100 + 2 * k - 1, 0);
            // Read on its own, an object near the end of the chain loads.
            EXPECT_EQ(text(*doc, 100 + 2 * (count - 1) - 1), value) << key;
            if (key == "DecodeParms") {
                EXPECT_TRUE(hasProblem(*doc, "nest deeper than")) << key;
            }
        });
    }
}

TEST(CosDocument, AnObjectStreamOverItsCapIsRefusedOnceForAllItsObjects) {
    std::map<int, std::string> objects;
    std::map<int, std::pair<int, int>> compressed;
    objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[2] = "<< /Type /Pages /Kids [] /Count 0 >>";
    std::string index, body;
    for (int k = 0; k < 50; ++k) {
        index += std::to_string(20 + k) + " " + std::to_string(body.size()) + " ";
        body += "[" + std::to_string(k) + "]\n";
        compressed[20 + k] = {9, k};
    }
    // Padding takes the decoded stream past the cap.
    const std::string data =
        deflate(index + body + std::string(limits::kMaxObjectStreamBytes, ' '));
    objects[9] = "<< /Type /ObjStm /N 50 /First " + std::to_string(index.size()) +
                 " /Filter /FlateDecode /Length " + std::to_string(data.size()) + " >>\nstream\n" +
                 data + "\nendstream";
    // A small one beside it still reads.
    const std::string smallIndex = "80 0 ";
    const std::string smallData = smallIndex + "(kept)";
    objects[8] = "<< /Type /ObjStm /N 1 /First " + std::to_string(smallIndex.size()) + " /Length " +
                 std::to_string(smallData.size()) + " >>\nstream\n" + smallData + "\nendstream";
    compressed[80] = {8, 0};
    auto doc = openText(fileWithObjectStreams(objects, compressed));
    for (int n = 20; n < 70; ++n) EXPECT_EQ(doc->getObject(n, 0), CosNull::instance()) << n;
    EXPECT_EQ(text(*doc, 80), "(kept)");
    // Every object of the refused stream says why.
    int refused = 0;
    for (const auto& p : doc->stats().problems)
        if (p.number >= 20 && p.number < 70 && p.message.find("FlateDecode") != std::string::npos)
            ++refused;
    EXPECT_EQ(refused, 50);
}

}  // namespace
}  // namespace chalkor
