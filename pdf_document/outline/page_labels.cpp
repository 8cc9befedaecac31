/*
 * Reads and writes page labels. PdfPageLabels::of turns the catalog's /PageLabels number tree into
 * ranges sorted by start page; labelFor picks the last range starting at or before a page and
 * formats it through labelAt; setPageLabels replaces the whole tree with a single /Nums node.
 * Styles map to and from their one-letter /S names.
 */
#include "pdf_document/outline/page_labels.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "pdf_document/limits.h"

namespace chalkor {

namespace {

CosDictPtr dictOf(CosDocument& cos, const CosPtr& value) {
    return cosCast<CosDictionary>(cos.resolve(value));
}

// Letters repeat rather than carry: with base 'A', 1 is "A", 26 "Z", 27 "AA", 28 "BB" and 53
// "AAA"; zero or less gives an empty string.
std::string letters(int64_t n, char base) {
    if (n <= 0) return "";
    const int64_t c = n - 1;
    // A label of a million letters helps no one: the repetition is capped like the page count.
    const int64_t times = std::min<int64_t>(c / 26 + 1, 1000);
    return std::string(size_t(times), char(base + c % 26));
}

}  // namespace

std::string pdfRomanNumeral(int64_t n) {
    // Outside 1 to 3999 the number is written in decimal digits instead.
    if (n < 1 || n > 3999) return std::to_string(n);
    static const std::pair<int, const char*> table[] = {
        {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
        {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},  {1, "I"}};
    std::string out;
    // Greedy subtraction over the table, largest first: 1994 takes M, CM, XC, IV, giving
    // "MCMXCIV".
    for (const auto& [value, text] : table)
        while (n >= value) out += text, n -= value;
    return out;
}

std::string pdfPageLabelStyleName(PdfPageLabelStyle style) {
    switch (style) {
        case PdfPageLabelStyle::decimal:
            return "D";
        case PdfPageLabelStyle::romanUpper:
            return "R";
        case PdfPageLabelStyle::romanLower:
            return "r";
        case PdfPageLabelStyle::alphaUpper:
            return "A";
        case PdfPageLabelStyle::alphaLower:
            return "a";
        case PdfPageLabelStyle::none:
            return "";
    }
    return "";
}

std::optional<PdfPageLabelStyle> pdfPageLabelStyleFromName(const std::string& name) {
    // none is left out, so the empty name maps to no style and the caller decides what a missing
    // style means.
    for (auto s :
         {PdfPageLabelStyle::decimal, PdfPageLabelStyle::romanUpper, PdfPageLabelStyle::romanLower,
          PdfPageLabelStyle::alphaUpper, PdfPageLabelStyle::alphaLower})
        if (pdfPageLabelStyleName(s) == name) return s;
    return std::nullopt;
}

std::string PdfPageLabelRange::labelAt(int offset) const {
    // Computed in 64 bits, as firstNumber may be INT32_MAX. A romanLower range starting at page 4
    // with firstNumber 1 labels page 6 (offset 2, n = 3) "iii".
    const int64_t n = int64_t(offset) + firstNumber;
    switch (style) {
        case PdfPageLabelStyle::decimal:
            return prefix + std::to_string(n);
        case PdfPageLabelStyle::romanUpper:
            return prefix + pdfRomanNumeral(n);
        case PdfPageLabelStyle::romanLower: {
            std::string r = pdfRomanNumeral(n);
            for (char& c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
            return prefix + r;
        }
        case PdfPageLabelStyle::alphaUpper:
            return prefix + letters(n, 'A');
        case PdfPageLabelStyle::alphaLower:
            return prefix + letters(n, 'a');
        case PdfPageLabelStyle::none:
            // No style: the prefix alone, possibly empty.
            return prefix;
    }
    return prefix;
}

std::string PdfPageLabels::labelFor(int pageIndex) const {
    const PdfPageLabelRange* range = nullptr;
    // Expects ranges sorted by startIndex, as of and setPageLabels produce; the last range
    // starting at or before the page applies.
    for (const auto& r : ranges) {
        if (r.startIndex > pageIndex) break;
        range = &r;
    }
    // Pages before the first range, or every page when there are no ranges, get their 1-based
    // number.
    if (!range) return std::to_string(int64_t(pageIndex) + 1);
    return range->labelAt(pageIndex - range->startIndex);
}

std::optional<int> PdfPageLabels::pageFor(const std::string& label, int pageCount) const {
    // A linear scan, so when labels repeat the lowest page index wins.
    for (int i = 0; i < pageCount; ++i)
        if (labelFor(i) == label) return i;
    return std::nullopt;
}

PdfPageLabels PdfPageLabels::of(PdfDocument& document) {
    PdfPageLabels labels;
    CosDocument& cos = *document.cos();
    auto root = dictOf(cos, document.catalog()->get("PageLabels"));
    if (!root) return labels;
    std::vector<std::pair<int64_t, CosDictPtr>> pairs;
    std::unordered_set<const CosObject*> seen;
    // Iterative depth-first walk; seen skips a node reached twice, and once kMaxNumberTreeNodes
    // nodes are taken every further node is skipped.
    std::vector<std::pair<CosDictPtr, int>> stack{{root, 0}};
    size_t nodes = 0;
    while (!stack.empty() && pairs.size() < limits::kMaxPageLabelRanges) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        if (!seen.insert(node.get()).second || ++nodes > limits::kMaxNumberTreeNodes) continue;
        if (auto nums = cosCast<CosArray>(cos.resolve(node->get("Nums")))) {
            for (size_t i = 0; i + 1 < nums->size(); i += 2) {
                auto key = cosCast<CosInteger>(cos.resolve(nums->at(i)));
                auto value = dictOf(cos, nums->at(i + 1));
                // Keys must be integers from 0 to INT32_MAX paired with a dictionary; other pairs,
                // and an odd last element, are ignored.
                if (key && key->value() >= 0 && key->value() <= INT32_MAX && value)
                    pairs.emplace_back(key->value(), value);
            }
        }
        // A node at the depth cap still gives its /Nums, but its /Kids are not followed.
        if (depth >= limits::kMaxNameTreeDepth) continue;
        // Kids are pushed last to first so the first kid is popped first and pairs come out in
        // file order, which the stable sort below needs for the first read to win.
        if (auto kids = cosCast<CosArray>(cos.resolve(node->get("Kids"))))
            for (size_t i = kids->size(); i-- > 0;)
                if (auto kid = dictOf(cos, kids->at(i))) stack.emplace_back(kid, depth + 1);
    }
    // Ranges sharing a start: the first one read wins.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [start, dict] : pairs) {
        if (!labels.ranges.empty() && labels.ranges.back().startIndex == start) continue;
        PdfPageLabelRange range;
        range.startIndex = int(start);
        auto s = cosCast<CosName>(cos.resolve(dict->get("S")));
        // An unknown or missing /S leaves the range with its prefix only.
        range.style = s ? pdfPageLabelStyleFromName(s->value()).value_or(PdfPageLabelStyle::none)
                        : PdfPageLabelStyle::none;
        if (auto p = cosCast<CosString>(cos.resolve(dict->get("P")))) range.prefix = p->text();
        auto st = cosCast<CosInteger>(cos.resolve(dict->get("St")));
        // A /St outside 1 to INT32_MAX falls back to 1.
        range.firstNumber =
            st && st->value() >= 1 && st->value() <= INT32_MAX ? int(st->value()) : 1;
        labels.ranges.push_back(std::move(range));
    }
    return labels;
}

void PdfPageLabelEditing::setPageLabels(std::vector<PdfPageLabelRange> ranges) {
    auto& document = *editor_.document();
    const int count = document.pageCount();
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const auto& a, const auto& b) { return a.startIndex < b.startIndex; });
    // Sorting first makes two ranges on one page neighbours, so the check finds them; every range
    // is checked before the catalog is touched, so a bad list changes nothing.
    for (size_t i = 0; i < ranges.size(); ++i) {
        if (ranges[i].startIndex < 0 || ranges[i].startIndex >= count)
            throw std::invalid_argument("ranges: a range starts outside the pages");
        if (i > 0 && ranges[i].startIndex == ranges[i - 1].startIndex)
            throw std::invalid_argument("ranges: two ranges start on one page");
        if (ranges[i].firstNumber < 1)
            throw std::invalid_argument("ranges: a first number is below 1");
    }
    auto newCatalog = editor_.changedCatalog();
    if (ranges.empty()) {
        newCatalog->remove("PageLabels");
    } else {
        auto nums = CosArray::make();
        for (const auto& r : ranges) {
            auto label = CosDictionary::make();
            label->set("Type", cosName("PageLabel"));
            // Default values are left out: no /S for none, no /P for an empty prefix, no /St for
            // 1.
            if (r.style != PdfPageLabelStyle::none)
                label->set("S", cosName(pdfPageLabelStyleName(r.style)));
            if (!r.prefix.empty()) label->set("P", CosString::fromText(r.prefix));
            if (r.firstNumber != 1) label->set("St", cosInt(r.firstNumber));
            nums->push(cosInt(r.startIndex));
            nums->push(label);
        }
        auto tree = CosDictionary::make();
        tree->set("Nums", nums);
        // The whole tree is one new object with a flat /Nums array in start order.
        newCatalog->set("PageLabels", editor_.updater().addObject(tree));
    }
    editor_.recordMetadataChange();
}

}  // namespace chalkor
