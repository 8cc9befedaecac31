// Files that every peer opens: hybrid files that hide compressed objects behind free table
// entries, RC4 files whose /Length was left out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf_cos/document.h"
#include "pdf_cos/tests/oracle_support.h"

namespace chalkor {
namespace {

using namespace chalkor::testing;

// A hybrid file: the table marks object 5 free, its /XRefStm lists 5 as compressed in
// object stream 6.
std::string hybridFile() {
    // at holds each object's byte offset, indexed by object number. Objects 0, 4 and 5 get no
    // body, so their slots stay 0.
    std::string f = "%PDF-1.5\n";
    std::vector<size_t> at(8, 0);
    auto obj = [&](int n, const std::string& body) {
        at[size_t(n)] = f.size();
        f += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
    };
    obj(1, "<< /Type /Catalog /Pages 2 0 R /Hidden 5 0 R >>");
    obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
    // The header pair "5 0 " places object 5 at offset 0 past /First. /First 4 is the length of
    // that header, so the object begins at "(hidden)".
    const std::string objstm = "5 0 (hidden)";
    obj(6, "<< /Type /ObjStm /N 1 /First 4 /Length " + std::to_string(objstm.size()) +
               " >>\nstream\n" + objstm + "\nendstream");
    // With /W [1 2 1] each row is 4 bytes: type 2 (compressed), object stream 6 as a big-endian
    // 16-bit number, and index 0 in that stream. /Index [5 1] covers object 5 only.
    const std::string rows("\x02\x00\x06\x00", 4);
    obj(7, "<< /Type /XRef /W [1 2 1] /Index [5 1] /Size 8 /Length 4 >>\nstream\n" + rows +
               "\nendstream");
    const size_t xref = f.size();
    auto entry = [](size_t offset, const char* tail) {
        std::string s = std::to_string(offset);
        // Zero-pads the offset to 10 digits: 123 becomes "0000000123".
        return std::string(10 - s.size(), '0') + s + tail;
    };
    f += "xref\n0 8\n0000000000 65535 f \n";
    for (int n = 1; n <= 7; ++n)
        f += (n == 4 || n == 5) ? "0000000000 00001 f \n" : entry(at[size_t(n)], " 00000 n \n");
    // The /XRefStm offset points at object 7. startxref points at the classic table.
    f += "trailer\n<< /Size 8 /Root 1 0 R /XRefStm " + std::to_string(at[7]) + " >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
    return f;
}

// Opening must need no repair, and object 5 must come from the object stream despite its free
// table entry. The qpdf comparison runs only after these checks, so a missing qpdf still leaves
// them tested.
TEST(CosDocumentHybrid, FreeTableEntryYieldsToTheCompressedStreamEntry) {
    auto doc = CosDocument::open(Bytes::copyOf(hybridFile()));
    EXPECT_FALSE(doc->wasRepaired());
    auto entry = doc->xrefEntry(5);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->type, CosXrefEntryType::compressed);
    EXPECT_EQ(doc->getObject(5, 0)->toString(), "(hidden)");
    EXPECT_EQ(doc->xrefEntry(4)->type, CosXrefEntryType::free);  // free in both: stays free
    if (!hasTool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    TempDir dir;
    writeFile(dir.path() / "hybrid.pdf", Bytes::copyOf(hybridFile()));
    auto shown = run("qpdf --show-object=5 " + quote((dir.path() / "hybrid.pdf").string()));
    EXPECT_NE(shown.output.find("(hidden)"), std::string::npos) << shown.output;
}

// For an empty and a non-empty user password, qpdf writes 128-bit RC4 encryption. The encryption
// dictionary's "/Length 128" is then blanked, and the content stream must still decrypt to its
// plain text.
TEST(CosDocumentRc4, MissingLengthTriesA128BitKey) {
    if (!hasTool("qpdf")) GTEST_SKIP() << "qpdf not installed (needed to make the input)";
    TempDir dir;
    std::string plain =
        "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
        "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
        "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R >>\nendobj\n"
        "4 0 obj\n<< /Length 13 >>\nstream\n0 0 m 5 5 l S\nendstream\nendobj\n"
        "trailer\n<< /Root 1 0 R >>\n";
    writeFile(dir.path() / "plain.pdf", Bytes::copyOf(plain));
    for (const char* user : {"", "user"}) {
        SCOPED_TRACE(std::string("user password '") + user + "'");
        auto out = dir.path() / "rc4.pdf";
        // With object streams disabled, object 4 stays a top-level stream that getObject(4, 0) can
        // reach.
        auto r = run("qpdf --allow-weak-crypto --object-streams=disable --encrypt " + quote(user) +
                     " owner 128 --use-aes=n -- " + quote((dir.path() / "plain.pdf").string()) +
                     " " + quote(out.string()));
        // Statuses up to 3 are accepted, so qpdf's warnings about the hand-written input, which
        // has no xref table, do not fail the test.
        ASSERT_LE(r.exitCode, 3) << r.output;
        std::string file = readFile(out).toString();
        // Blank out /Length of the encryption dictionary (same size, offsets stay).
        auto filter = file.find("/Filter /Standard");
        ASSERT_NE(filter, std::string::npos);
        // The nearest "<<" before /Filter and the first ">>" after it bound the encryption
        // dictionary. The /Length found must lie inside, so another dictionary's /Length is never
        // blanked.
        auto dictStart = file.rfind("<<", filter);
        auto dictEnd = file.find(">>", filter);
        auto length = file.find("/Length 128", dictStart);
        ASSERT_TRUE(length != std::string::npos && length < dictEnd) << file.substr(dictStart, 200);
        // Eleven spaces replace the 11 bytes of "/Length 128", so every byte offset and xref entry
        // stays valid.
        file.replace(length, 11, std::string(11, ' '));
        auto doc = CosDocument::open(Bytes::copyOf(file), user);
        ASSERT_TRUE(doc->isEncrypted());
        auto content = cosCast<CosStream>(doc->getObject(4, 0));
        ASSERT_TRUE(content);
        EXPECT_EQ(doc->decodeStreamData(content).toString(), "0 0 m 5 5 l S");
    }
}

}  // namespace
}  // namespace chalkor
