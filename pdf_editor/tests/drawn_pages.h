#pragma once
// A long document whose pages all draw something different (filled and stroked paths in many
// colours), for scrolling through with the real render pipeline.

#include <string>

#include "pdf_document/tests/letter_pages.h"

namespace chalkor::test_documents {

inline Bytes drawnPages(int pages, int shapesPerPage = 60) {
    return letterPagesWith(pages, [shapesPerPage](int i) {
        std::string content;
        for (int k = 0; k < shapesPerPage; ++k) {
            const int seed = i * 131 + k * 17;
            const double r = (seed % 7) / 6.0, g = (seed % 11) / 10.0, bl = (seed % 5) / 4.0;
            const int x = 40 + (seed * 37) % 480, y = 40 + (seed * 53) % 700;
            content += std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(bl) +
                       " rg " + std::to_string(x) + " " + std::to_string(y) + " m " +
                       std::to_string(x + 60) + " " + std::to_string(y + 90) + " " +
                       std::to_string(x + 120) + " " + std::to_string(y - 30) + " " +
                       std::to_string(x + 80) + " " + std::to_string(y + 40) + " c h f\n";
            content += "0 0 0 RG 1.5 w " + std::to_string(x) + " " + std::to_string(y) + " m " +
                       std::to_string(612 - x) + " " + std::to_string(792 - y) + " l S\n";
        }
        return content;
    });
}

}  // namespace chalkor::test_documents
