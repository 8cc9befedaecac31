#pragma once
// Stroke parameters (in user-space units when they reach a device) and the fill rule.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace chalkor {

enum class PdfFillRule : uint8_t { nonzero = 0, evenOdd = 1 };

struct PdfStroke {
    double width = 1.0;
    int cap = 0;   // 0 butt, 1 round, 2 projecting square
    int join = 0;  // 0 miter, 1 round, 2 bevel
    double miterLimit = 10.0;
    std::vector<double> dashArray;
    double dashPhase = 0.0;

    // Fields to replace in copyWith; unset ones keep their value:
    // stroke.copyWith({.width = 2, .dashArray = std::vector<double>{3, 1}}).
    struct Changes {
        std::optional<double> width = std::nullopt;
        std::optional<int> cap = std::nullopt;
        std::optional<int> join = std::nullopt;
        std::optional<double> miterLimit = std::nullopt;
        std::optional<std::vector<double>> dashArray = std::nullopt;
        std::optional<double> dashPhase = std::nullopt;
    };
    PdfStroke copyWith(const Changes& changes) const {
        PdfStroke s = *this;
        if (changes.width) s.width = *changes.width;
        if (changes.cap) s.cap = *changes.cap;
        if (changes.join) s.join = *changes.join;
        if (changes.miterLimit) s.miterLimit = *changes.miterLimit;
        if (changes.dashArray) s.dashArray = *changes.dashArray;
        if (changes.dashPhase) s.dashPhase = *changes.dashPhase;
        return s;
    }

    friend bool operator==(const PdfStroke&, const PdfStroke&) = default;
};

}  // namespace chalkor
