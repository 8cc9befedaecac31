// Search in page text: plain (optionally case-folded) and ICU regular expressions, with
// whole-word filtering. All offsets are UTF-16 offsets into the page text.

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>

#include "pdf_graphics/limits.h"
#include "pdf_graphics/text/page_text.h"
#include "pdf_graphics/text/unicode_text.h"

namespace chalkor {

namespace {

bool isWholeWord(const std::u16string& text, size_t start, size_t end) {
    if (start > 0 && text::isWordChar(text::codePointBefore(text, start))) return false;
    size_t n = 0;
    if (end < text.size() && text::isWordChar(text::codePointAt(text, end, &n))) return false;
    return true;
}

std::u16string withoutBidiControls(const std::u16string& query) {
    std::u16string out;
    size_t n = 0;
    for (size_t i = 0; i < query.size(); i += n) {
        char32_t c = text::codePointAt(query, i, &n);
        if (!text::isBidiFormattingControl(c)) out.append(query, i, n);
    }
    return out;
}

}  // namespace

std::vector<PdfTextMatch> PdfPageText::findAll(const std::u16string& query, bool caseSensitive,
                                               bool regex, bool wholeWord) const {
    std::vector<PdfTextMatch> matches;
    if (query.empty() || text_.empty()) return matches;
    if (text_.size() > size_t(INT32_MAX) || query.size() > size_t(INT32_MAX)) return matches;

    if (regex) {
        UErrorCode status = U_ZERO_ERROR;
        uint32_t flags =
            UREGEX_MULTILINE | (caseSensitive ? 0u : uint32_t(UREGEX_CASE_INSENSITIVE));
        icu::UnicodeString pattern(false, query.data(), int32_t(query.size()));
        std::unique_ptr<icu::RegexPattern> compiled(
            icu::RegexPattern::compile(pattern, flags, status));
        if (U_FAILURE(status) || !compiled) return matches;
        icu::UnicodeString input(false, text_.data(), int32_t(text_.size()));
        std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(input, status));
        if (U_FAILURE(status) || !matcher) return matches;
        matcher->setTimeLimit(limits::kRegexTimeLimit, status);
        matcher->setStackLimit(limits::kRegexStackLimitBytes, status);
        if (U_FAILURE(status)) return matches;
        // find() resumes after the previous match and steps past an empty one by itself; the
        // position check below keeps the loop finite even if it did not.
        int64_t lastEmpty = -1;
        while (true) {
            status = U_ZERO_ERROR;
            bool found = matcher->find(status);
            if (status == U_REGEX_TIME_OUT)
                throw PdfTextSearchError("The regular expression ran out of its time limit");
            if (status == U_REGEX_STACK_OVERFLOW)
                throw PdfTextSearchError("The regular expression ran out of its stack limit");
            if (U_FAILURE(status))
                throw PdfTextSearchError(std::string("The regular expression failed: ") +
                                         u_errorName(status));
            if (!found) break;
            int64_t s = matcher->start64(status), e = matcher->end64(status);
            if (U_FAILURE(status) || s < 0 || e < s) break;
            if (e == s) {
                // Empty matches count for nothing; never stand on the same one twice.
                if (s == lastEmpty) {
                    if (size_t(s) >= text_.size()) break;
                    matcher->reset(s + 1, status);
                    if (U_FAILURE(status)) break;
                }
                lastEmpty = s;
                continue;
            }
            if (wholeWord && !isWholeWord(text_, size_t(s), size_t(e))) continue;
            matches.push_back(matchAt(size_t(s), size_t(e)));
        }
        return matches;
    }

    std::u16string needle = withoutBidiControls(query);
    if (needle.empty()) return matches;
    const std::u16string* haystack = &text_;
    std::u16string folded;
    if (!caseSensitive) {
        // The fold keeps every code point's length, so offsets in the folded text are offsets
        // in the page text.
        folded = text::foldCase(text_);
        needle = text::foldCase(needle);
        haystack = &folded;
    }
    size_t p = 0;
    while ((p = haystack->find(needle, p)) != std::u16string::npos) {
        size_t e = p + needle.size();
        if (!wholeWord || isWholeWord(text_, p, e)) matches.push_back(matchAt(p, e));
        p = e;
    }
    return matches;
}

}  // namespace chalkor
