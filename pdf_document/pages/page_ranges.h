#pragma once
// Page lists as people type them: "1-3,7,last" (pages count from 1; "last" is the last page;
// a range may run backwards, "5-3"). Shared by the command line and the page range dialog.

#include <string>
#include <vector>

namespace chalkor {

// A page number from 1, or "last" (= count). Throws std::invalid_argument
// ("not a page number: \"x\"").
int pdfPageNumber(const std::string& text, int count);
// The pages as 0-based indexes, in the order given. Throws std::invalid_argument for a word that
// is not a page number and for a range of more than a million pages; bounds are the caller's.
std::vector<int> pdfPageList(const std::string& text, int count);

}  // namespace chalkor
