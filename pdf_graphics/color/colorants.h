#pragma once
// The inks a paint lays down, for overprint simulation: process tints and named spot tints.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace chalkor {

struct PdfColorants {
    double c = 0, m = 0, y = 0, k = 0;
    std::vector<std::string> spots;  // sorted by name
    std::vector<double> tints;       // one per spot

    static PdfColorants none() { return {}; }
    friend bool operator==(const PdfColorants&, const PdfColorants&) = default;
};

struct PdfInkColorants {
    enum Written : uint8_t { cyan = 1, magenta = 2, yellow = 4, black = 8 };

    PdfColorants colorants;
    uint8_t written = 0;         // process channels written
    bool processSource = false;  // from DeviceCMYK (overprint mode 1 applies)
    bool all = false;            // a Separation "All" colour
    std::vector<std::array<double, 4>> spotEquivalents;  // CMYK per spot

    bool writesNothing() const { return written == 0 && !all && colorants.spots.empty(); }
};

}  // namespace chalkor
