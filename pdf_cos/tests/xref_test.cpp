/*
 * Unit tests for the cross-reference reader. Each test builds a small PDF fragment in memory and
 * hands it to CosXrefReader with a header offset of 0. It then checks the parsed sections, the
 * merged chains and the exact messages thrown as CosParseException. Helpers encode binary stream
 * rows and wrap them in a stream object at offset 0. Another helper turns a parse failure into its
 * message, so many bad inputs can be checked from a table.
 */
#include "pdf_cos/xref.h"

#include <gtest/gtest.h>

#include <string>

#include "pdf_cos/tests/cos_test_files.h"

namespace chalkor {
namespace {

using testing::TestPdf;

// Builds one stream row: a one-byte type, then a in wa bytes and b in wb bytes, both big-endian.
// For example, row(1, 1234, 0) gives 01, 00 00 04 D2, 00 00, which matches /W [1 4 2].
std::string row(int type, int64_t a, int b, int wa = 4, int wb = 2) {
    std::string r(1, char(type));
    // Shifts run from the high byte down: with wa = 4 they are 24, 16, 8 and 0.
    for (int s = (wa - 1) * 8; s >= 0; s -= 8) r += char((a >> s) & 0xFF);
    for (int s = (wb - 1) * 8; s >= 0; s -= 8) r += char((b >> s) & 0xFF);
    return r;
}

// "1 0 obj <<dict>> stream rows endstream" at offset 0 of a buffer.
Bytes xrefStreamFile(const std::string& dict, const std::string& rows) {
    // /Length is the exact row byte count, so the stream data is just the rows; the object starts
    // at byte 0, the offset the tests parse.
    return Bytes::copyOf("1 0 obj\n<< /Type /XRef " + dict + " /Length " +
                         std::to_string(rows.size()) + " >>\nstream\n" + rows +
                         "\nendstream\nendobj\n");
}

// Returns the message of the exception thrown while parsing the section at offset 0, or an empty
// string when parsing succeeds.
std::string sectionError(const Bytes& file) {
    try {
        CosXrefReader(file, 0).parseSection(0);
    } catch (const CosParseException& e) {
        return e.message();
    }
    return "";
}

TEST(CosXrefReader, ClassicTableToleratesLayout) {
    // Single spaces, CR-only line ends, extra blanks: entries are read as tokens.
    std::string text =
        "xref\r0 3\r0000000000 65535 f\r17 0 n\r  0000000042   00002 n\r\n"
        "5 1\n99 0 n\ntrailer << /Size 6 >>";
    Bytes file = Bytes::copyOf(text);
    // The entries are objects 0 to 2 from the "0 3" subsection plus object 5 from "5 1", four in
    // all.
    CosXrefSection s = CosXrefReader(file, 0).parseSection(0);
    EXPECT_EQ(s.kind, CosXrefSectionKind::table);
    ASSERT_EQ(s.entries.size(), 4u);
    EXPECT_EQ(s.entries.find(0)->type, CosXrefEntryType::free);
    EXPECT_EQ(*s.entries.find(1), CosXrefEntry::inUse(17, 0));
    EXPECT_EQ(*s.entries.find(2), CosXrefEntry::inUse(42, 2));
    EXPECT_EQ(*s.entries.find(5), CosXrefEntry::inUse(99, 0));
    EXPECT_EQ(s.trailer->toString(), "<< /Size 6 >>");

    auto error = [](const std::string& t) { return sectionError(Bytes::copyOf(t)); };
    EXPECT_EQ(error("xref\n0 1\n0 0 x\ntrailer <<>>"), "invalid xref entry type");
    EXPECT_EQ(error("xref\n0 0\ntrailer [1]"), "trailer is not a dictionary");
    // The input is 15 bytes long, so the end-of-file token sits at offset 15, where "trailer" was
    // expected.
    EXPECT_EQ(error("xref\n0 1\n0 0 n\n"), "expected \"trailer\", found CosToken(eof @15)");
}

TEST(CosXrefReader, StreamRows) {
    // Four rows for objects 0 to 3; the last has type 9, which the reader skips while still
    // consuming its row.
    std::string rows = row(0, 0, 65535) + row(1, 1234, 0) + row(2, 7, 3) + row(9, 1, 1);
    Bytes file = xrefStreamFile("/W [1 4 2] /Size 4 /Root 2 0 R", rows);
    CosXrefSection s = CosXrefReader(file, 0).parseSection(0);
    EXPECT_EQ(s.kind, CosXrefSectionKind::stream);
    EXPECT_EQ(s.entries.size(), 3u);  // type 9 makes no entry
    EXPECT_EQ(*s.entries.find(1), CosXrefEntry::inUse(1234, 0));
    EXPECT_EQ(*s.entries.find(2), CosXrefEntry::compressed(7, 3));
    EXPECT_TRUE(s.trailer->containsKey("Root"));

    // A zero-width type field means type 1; /Index places the rows.
    std::string short2 = std::string("\x00\x10\x00", 3) + std::string("\x00\x20\x01", 3);
    Bytes indexed = xrefStreamFile("/W [0 2 1] /Size 20 /Index [10 1 15 1]", short2);
    CosXrefSection t = CosXrefReader(indexed, 0).parseSection(0);
    // The two 3-byte rows read as offset 16 with generation 0, and offset 32 with generation 1;
    // /Index [10 1 15 1] numbers them 10 and 15.
    EXPECT_EQ(*t.entries.find(10), CosXrefEntry::inUse(16, 0));
    EXPECT_EQ(*t.entries.find(15), CosXrefEntry::inUse(32, 1));
}

TEST(CosXrefReader, StreamWidthsAndCountsAreBounded) {
    // Two well-formed 7-byte rows, shared by every case below.
    std::string rows = row(1, 10, 0) + row(1, 20, 0);
    struct Case {
        std::string dict;
        std::string error;
    } cases[] = {
        {"/W [1 9 2] /Size 2", "invalid /W entry"},
        {"/W [1 -1 2] /Size 2", "invalid /W entry"},
        {"/W [1 /x 2] /Size 2", "invalid /W entry"},
        {"/W [0 0 0] /Size 2", "invalid /W or /Size in cross-reference stream"},
        {"/W [1 4] /Size 2", "invalid /W or /Size in cross-reference stream"},
        {"/W [1 4 2]", "invalid /W or /Size in cross-reference stream"},
        {"/W [1 4 2] /Size 2 /Index [0 /x]", "invalid /Index entry"},
    };
    // Each case must fail with its exact message. [0 0 0] sums to zero row bytes, [1 4] has fewer
    // than three widths and the next case lacks /Size.
    for (const auto& c : cases)
        EXPECT_EQ(sectionError(xrefStreamFile(c.dict, rows)), c.error) << c.dict;

    // Claims far beyond the data: only the rows present are read, quickly.
    for (const char* dict :
         {"/W [1 4 2] /Size 9000000000000000000",
          "/W [1 4 2] /Size 3 /Index [0 4000000000000000000 5 9]", "/W [8 8 8] /Size 2"}) {
        // The data holds 14 bytes: two 7-byte rows for the first two dictionaries, and no whole
        // 24-byte row for /W [8 8 8], so at most two entries appear.
        CosXrefSection s = CosXrefReader(xrefStreamFile(dict, rows), 0).parseSection(0);
        EXPECT_LE(s.entries.size(), 2u) << dict;
    }
    // Object numbers near the top of the range do not overflow.
    CosXrefSection top =
        CosXrefReader(xrefStreamFile("/W [1 4 2] /Size 2 /Index [9223372036854775807 2]", rows), 0)
            .parseSection(0);
    // The first row becomes object 9223372036854775807; numbering the second would overflow
    // int64_t, so the range stops with one entry.
    EXPECT_EQ(top.entries.size(), 1u);
}

TEST(CosXrefReader, ChainsAndHybrids) {
    // Newest table first; /Prev to the older one; the newer entry wins.
    TestPdf pdf = testing::minimalPdf();
    // base is a complete file whose own table starts at pdf.startxref; the update and a new table
    // are appended after it.
    std::string base = pdf.build();
    int64_t oldStart = pdf.startxref;
    std::string update = "5 0 obj\n(new)\nendobj\n";
    int64_t obj5 = int64_t(base.size());
    int64_t obj1 = obj5;  // redefine 1 at the same place as 5 for the test
    // The new table has one-entry subsections for objects 1 and 5; object 1 is listed at offset 0.
    std::string table = "xref\n1 1\n" + std::string("0000000000 00000 n \n") + "5 1\n";
    char line[32];
    // Formats a 20-byte entry with a 10-digit zero-padded offset.
    std::snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(obj5));
    table += line;
    // The new table begins right after the appended object, which is where startxref will point.
    int64_t newStart = int64_t(base.size() + update.size());
    table += "trailer\n<< /Size 6 /Root 1 0 R /Prev " + std::to_string(oldStart) + " >>\n";
    std::string file =
        base + update + table + "startxref\n" + std::to_string(newStart) + "\n%%EOF\n";
    (void)obj1;
    CosXrefReader reader(Bytes::copyOf(file), 0);
    EXPECT_EQ(reader.findStartXref(), newStart);
    CosXrefChain chain = reader.read();
    EXPECT_TRUE(chain.sawSection);
    // Both sections are read: first the new table, then the original one through /Prev.
    ASSERT_EQ(chain.sections.size(), 2u);
    EXPECT_EQ(chain.sections[0].offset, newStart);
    EXPECT_EQ(chain.entries.find(1)->offset, 0);  // newest section wins
    EXPECT_EQ(chain.entries.find(5)->offset, obj5);
    // Object 2 appears only in the old table, so its offset comes from there.
    EXPECT_EQ(chain.entries.find(2)->offset, pdf.offsets[2]);
    EXPECT_EQ(cosIntegerValue(chain.trailer->get("Size")), 6);

    // stopAt skips the old section; floor refuses one inside the old bytes.
    CosXrefChain newest = reader.walkFrom(newStart, std::nullopt, oldStart);
    EXPECT_EQ(newest.sections.size(), 1u);
    try {
        // The floor is the end of base, and /Prev points to oldStart inside it, so the walk throws
        // after reading the new table.
        reader.walkFrom(newStart, int64_t(base.size()));
        FAIL();
    } catch (const CosParseException& e) {
        EXPECT_EQ(e.message(), "cross-reference section below the appended bytes");
    }
    // A /Prev loop ends.
    std::string loop = "xref\n0 1\n0000000000 65535 f \ntrailer << /Size 1 /Prev 0 >>\n";
    EXPECT_EQ(CosXrefReader(Bytes::copyOf(loop), 0).walkFrom(0).sections.size(), 1u);
}

TEST(CosXrefReader, HeaderAndStartxref) {
    // The header may follow leading junk, as long as it lies within the first 1024 bytes.
    EXPECT_EQ(CosXrefReader::findHeader(Bytes::copyOf(std::string(100, 'x') + "%PDF-1.4")), 100);
    // Here "%PDF-" starts at byte 1020 and would end past byte 1024, so it is not found.
    EXPECT_THROW(CosXrefReader::findHeader(Bytes::copyOf(std::string(1020, 'x') + "%PDF-1.4")),
                 CosParseException);
    EXPECT_THROW(CosXrefReader::findHeader(Bytes()), CosParseException);
    // The only "startxref" sits near the start of a 3022-byte buffer, outside the last 2048 bytes
    // that are searched.
    Bytes noStart = Bytes::copyOf("%PDF-1.4\nstartxref 12\n" + std::string(3000, ' '));
    try {
        CosXrefReader(noStart, 0).findStartXref();
        FAIL();
    } catch (const CosParseException& e) {
        EXPECT_EQ(e.message(), "missing startxref");
    }
    // The last occurrence wins.
    Bytes two = Bytes::copyOf("startxref 5 startxref\n 77 %%EOF");
    // The search runs backward, so the second keyword and its integer 77 are found.
    EXPECT_EQ(CosXrefReader(two, 0).findStartXref(), 77);
    // Offset 500 lies past the end of this short buffer.
    EXPECT_THROW(CosXrefReader(two, 0).parseSection(500), CosParseException);
}

}  // namespace
}  // namespace chalkor
