#pragma once
// A PDF from object bodies written out by hand: body i becomes object i + 1, object 1 is the
// catalog. For fixtures whose exact structure matters (inherited attributes, odd /Rotate
// values, destinations, layers).

#include <string>
#include <vector>

#include "pdf_cos/bytes.h"

namespace chalkor::test_documents {

inline Bytes rawPdf(const std::vector<std::string>& bodies) {
    std::string out = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < bodies.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        std::string digits = std::to_string(offset);
        out += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
    }
    out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return Bytes::copyOf(std::string_view(out));
}

}  // namespace chalkor::test_documents
