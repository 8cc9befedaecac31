#pragma once
// Page labels: the catalog's /PageLabels number tree, read as ranges ("i", "ii", ... then "1",
// "A-3"), and written back whole.

#include <optional>
#include <string>
#include <vector>

#include "pdf_document/annotations/editor.h"
#include "pdf_document/document.h"

namespace chalkor {

enum class PdfPageLabelStyle { decimal, romanUpper, romanLower, alphaUpper, alphaLower, none };

struct PdfPageLabelRange {
    int startIndex = 0;  // first page of the range
    PdfPageLabelStyle style = PdfPageLabelStyle::decimal;
    std::string prefix;
    int firstNumber = 1;  // /St

    // The label of the page `offset` pages into the range.
    std::string labelAt(int offset) const;
    bool operator==(const PdfPageLabelRange&) const = default;
};

struct PdfPageLabels {
    std::vector<PdfPageLabelRange> ranges;  // sorted by start index

    bool isEmpty() const { return ranges.empty(); }
    // The label of a page; its number from 1 where no range covers it.
    std::string labelFor(int pageIndex) const;
    // The first page whose label is `label`, among pageCount pages.
    std::optional<int> pageFor(const std::string& label, int pageCount) const;
    static PdfPageLabels of(PdfDocument& document);
};

// "D", "R", "r", "A", "a"; "" for none.
std::string pdfPageLabelStyleName(PdfPageLabelStyle style);
std::optional<PdfPageLabelStyle> pdfPageLabelStyleFromName(const std::string& name);
// 1 -> "I", 4 -> "IV"; decimal digits outside 1 ... 3999.
std::string pdfRomanNumeral(int64_t n);

class PdfPageLabelEditing {
public:
    explicit PdfPageLabelEditing(PdfEditor& editor) : editor_(editor) {}
    // Replaces the labels with these ranges (one flat number tree); none removes /PageLabels.
    // Throws std::invalid_argument for a range outside the pages, two ranges at one start, or a
    // first number below 1.
    void setPageLabels(std::vector<PdfPageLabelRange> ranges);

private:
    PdfEditor& editor_;
};

}  // namespace chalkor
