#pragma once
// Small PDF files made by the object layer's tests: objects with known offsets, a classic
// table or a cross-reference stream, and ways to damage them.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace chalkor::testing {

struct TestPdf {
    std::string junk;  // bytes before the header
    std::string header = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::map<int, std::string> objects;  // number -> body between "n g obj" and "endobj"
    std::map<int, int> generations;
    std::string trailerExtra;  // more trailer entries, e.g. "/Info 3 0 R"
    bool xrefStream = false;   // a cross-reference stream instead of a table
    int rootNumber = 1;

    // Filled by build(): offsets relative to the header, end of each "endobj" line.
    mutable std::map<int, int64_t> offsets;
    mutable std::map<int, int64_t> ends;
    mutable int64_t startxref = 0;

    int generation(int n) const {
        auto it = generations.find(n);
        return it == generations.end() ? 0 : it->second;
    }

    std::string build() const {
        std::string body = header;
        int size = objects.empty() ? 1 : objects.rbegin()->first + 1;
        for (const auto& [n, text] : objects) {
            offsets[n] = int64_t(body.size());
            body += std::to_string(n) + " " + std::to_string(generation(n)) + " obj\n" + text +
                    "\nendobj\n";
            ends[n] = int64_t(body.size());
        }
        startxref = int64_t(body.size());
        if (!xrefStream) {
            body += "xref\n0 " + std::to_string(size) + "\n";
            for (int n = 0; n < size; ++n) {
                char line[32];
                if (offsets.count(n))
                    std::snprintf(line, sizeof line, "%010lld %05d n \n",
                                  static_cast<long long>(offsets[n]), generation(n));
                else
                    std::snprintf(line, sizeof line, "%010d %05d f \n", 0, n == 0 ? 65535 : 0);
                body += line;
            }
            body += "trailer\n<< /Size " + std::to_string(size) + " /Root " +
                    std::to_string(rootNumber) + " 0 R " + trailerExtra + " >>\n";
        } else {
            // Rows of 1 + 4 + 2 bytes, the stream itself included as the last object.
            int self = size;
            std::string rows;
            auto row = [&](int type, int64_t a, int b) {
                rows += char(type);
                for (int s = 24; s >= 0; s -= 8) rows += char((a >> s) & 0xFF);
                rows += char((b >> 8) & 0xFF);
                rows += char(b & 0xFF);
            };
            for (int n = 0; n <= self; ++n) {
                if (n == self)
                    row(1, startxref, 0);
                else if (offsets.count(n))
                    row(1, offsets[n], generation(n));
                else
                    row(0, 0, n == 0 ? 65535 : 0);
            }
            body += std::to_string(self) + " 0 obj\n<< /Type /XRef /Size " +
                    std::to_string(self + 1) + " /W [1 4 2] /Root " + std::to_string(rootNumber) +
                    " 0 R " + trailerExtra + " /Length " + std::to_string(rows.size()) +
                    " >>\nstream\n" + rows + "\nendstream\nendobj\n";
        }
        body += "startxref\n" + std::to_string(startxref) + "\n%%EOF\n";
        return junk + body;
    }
};

// A catalog, a page tree with one page, and a content stream: the smallest real document.
inline TestPdf minimalPdf() {
    TestPdf pdf;
    pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    pdf.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    pdf.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>";
    pdf.objects[4] =
        "<< /Length 44 >>\nstream\nBT\n  /F1 24 Tf\n  72 720 Td\n  (Potato) Tj\nET\n\nendstream";
    return pdf;
}

}  // namespace chalkor::testing
