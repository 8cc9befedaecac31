/*
 * Maps ranges of the page text to page geometry and back. quadsFor turns a UTF-16 range into one
 * quad per run it touches, and matchAt adds a bounding rect for each quad. textIn collects runs by
 * box centre and joins them with the page text that lies between them. positionNear finds the run
 * closest to a point and converts the point into an offset. quadsFor binary-searches runs_, so it
 * needs the runs ordered by start. pdfBidiIsolateForCopy splits text at CR, LF or CRLF and wraps
 * each paragraph that holds right-to-left characters in bidi isolates.
 */
#include "pdf_graphics/text/page_text.h"

#include <algorithm>
#include <cmath>

#include "pdf_graphics/text/stable_order.h"
#include "pdf_graphics/text/unicode_text.h"

namespace chalkor {

// Axis-aligned box around the four corners; for a rotated run it is larger than the quad itself.
PdfRect PdfTextQuad::bounds() const {
    double x0 = points[0].x, x1 = points[0].x, y0 = points[0].y, y1 = points[0].y;
    for (const auto& p : points) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return PdfRect(x0, y0, x1, y1);
}

PdfPageText::PdfPageText(int pageIndex, std::u16string text, std::vector<PdfExtractedRun> runs,
                         std::vector<std::string> problems)
    : pageIndex_(pageIndex),
      text_(std::move(text)),
      runs_(std::move(runs)),
      problems_(std::move(problems)) {}

std::vector<PdfTextQuad> PdfPageText::quadsFor(size_t start, size_t end) const {
    std::vector<PdfTextQuad> quads;
    // An empty or reversed range gives no quads.
    if (start >= end) return quads;
    // Runs are in page-text order: skip those that end before the range.
    auto it = std::partition_point(runs_.begin(), runs_.end(), [&](const PdfExtractedRun& r) {
        return r.start + r.text.size() <= start;
    });
    for (; it != runs_.end() && it->start < end; ++it) {
        const PdfExtractedRun& run = *it;
        const size_t length = run.text.size();
        if (length == 0) continue;
        // Clip the range to this run. Example: run start 10, length 5, range [12, 20) gives s = 12
        // and e = 15, which is local units 2 to 5.
        size_t s = std::max(start, run.start), e = std::min(end, run.start + length);
        if (s >= e) continue;
        double x0 = 0, x1 = 0;
        // Exact offsets are used only for left-to-right runs that have one offset per unit plus
        // the end offset; every other run is split in proportion to its width.
        if (!run.rightToLeft && run.charOffsets && run.charOffsets->size() == length + 1) {
            x0 = (*run.charOffsets)[s - run.start];
            x1 = (*run.charOffsets)[e - run.start];
        } else {
            // Example: length 4, width 2, local [0, 1) gives f0 = 0 and f1 = 0.25, so x is 0 to
            // 0.5 left to right and 1.5 to 2 right to left.
            double f0 = double(s - run.start) / double(length);
            double f1 = double(e - run.start) / double(length);
            if (run.rightToLeft) {
                x0 = (1 - f1) * run.width;
                x1 = (1 - f0) * run.width;
            } else {
                x0 = f0 * run.width;
                x1 = f1 * run.width;
            }
        }
        PdfTextQuad quad;
        // The em box corners of the slice, mapped to user space in the order the header documents.
        quad.points = {run.matrix.apply(x0, run.descent), run.matrix.apply(x1, run.descent),
                       run.matrix.apply(x1, run.ascent), run.matrix.apply(x0, run.ascent)};
        quad.rightToLeft = run.rightToLeft;
        quads.push_back(quad);
    }
    return quads;
}

PdfTextMatch PdfPageText::matchAt(size_t start, size_t end) const {
    PdfTextMatch match;
    match.pageIndex = pageIndex_;
    match.start = start;
    match.end = end;
    match.quads = quadsFor(start, end);
    // One rect per quad, in the same order.
    for (const auto& q : match.quads) match.rects.push_back(q.bounds());
    return match;
}

std::u16string PdfPageText::textIn(const PdfRect& rect) const {
    std::vector<const PdfExtractedRun*> inside;
    for (const auto& run : runs_) {
        // Runs made only of whitespace never count as inside.
        if (text::trimmed(run.text).empty()) continue;
        double cx = (run.bounds.left() + run.bounds.right()) / 2;
        double cy = (run.bounds.bottom() + run.bounds.top()) / 2;
        if (rect.contains(cx, cy)) inside.push_back(&run);
    }
    // Orders the output by page-text offset, whatever order the runs happen to be in.
    text::stableSortBy(inside, [](const PdfExtractedRun* a, const PdfExtractedRun* b) {
        return a->start < b->start;
    });
    std::u16string out;
    const PdfExtractedRun* previous = nullptr;
    for (const PdfExtractedRun* run : inside) {
        if (previous) {
            // The page text between the previous run's end and this run's start, clamped to the
            // text length.
            size_t gapStart = std::min(previous->start + previous->text.size(), text_.size());
            size_t gapEnd = std::min(run->start, text_.size());
            if (gapEnd > gapStart) {
                std::u16string gap = text_.substr(gapStart, gapEnd - gapStart);
                // A whitespace-only gap, such as a newline, is kept as it is. A gap that holds
                // other text (runs outside rect) becomes one space.
                out += text::trimmed(gap).empty() ? gap : u" ";
            }
        }
        out += run->text;
        previous = run;
    }
    return out;
}

namespace {
// The lowest index whose offset is at least u, clamped to the last offset, then the nearer of
// it and the one before.
size_t nearestBoundary(const std::vector<double>& offsets, double u) {
    if (offsets.empty()) return 0;
    size_t i = size_t(std::lower_bound(offsets.begin(), offsets.end(), u) - offsets.begin());
    if (i >= offsets.size()) i = offsets.size() - 1;
    if (i == 0) return 0;
    // Ties go to the lower index. Example: offsets {0, 1, 2.5}, u = 1.9: lower_bound gives 2; 1.9
    // − 1 = 0.9 > 2.5 − 1.9 = 0.6, so it returns 2.
    return u - offsets[i - 1] > offsets[i] - u ? i : i - 1;
}
}  // namespace

int64_t PdfPageText::positionNear(double x, double y) const {
    const PdfExtractedRun* best = nullptr;
    double bestDistance = 0;
    for (const auto& run : runs_) {
        if (run.text.empty()) continue;
        // Distance from the point to the run box, zero inside it. Only a strictly smaller distance
        // replaces best, so ties keep the earlier run.
        double dx = std::max({run.bounds.left() - x, x - run.bounds.right(), 0.0});
        double dy = std::max({run.bounds.bottom() - y, y - run.bounds.top(), 0.0});
        double d = dx * dx + dy * dy;
        if (!best || d < bestDistance) {
            best = &run;
            bestDistance = d;
        }
    }
    if (!best) return -1;
    auto inverse = best->matrix.inverted();
    // Without an inverse the point maps to u = 0, the run's start edge.
    double u = inverse ? inverse->apply(x, y).x : 0.0;
    const double length = double(best->text.size());
    if (!best->rightToLeft && best->charOffsets &&
        best->charOffsets->size() == best->text.size() + 1)
        return int64_t(best->start + nearestBoundary(*best->charOffsets, u));
    // A zero-width run always maps to the start. Otherwise the fraction is clamped to [0, 1], so
    // points beyond the run's ends snap to those ends.
    double f = best->width > 0 ? std::clamp(u / best->width, 0.0, 1.0) : 0.0;
    if (!std::isfinite(f)) f = 0;
    // Example: length 4, f = 0.3 gives round(1.2) = 1 left to right and round(2.8) = 3 right to
    // left.
    double local = best->rightToLeft ? std::round((1 - f) * length) : std::round(f * length);
    return int64_t(best->start) + int64_t(local);
}

namespace {
std::u16string isolateBidiParagraph(const std::u16string& paragraph) {
    if (paragraph.empty()) return paragraph;
    char16_t first = paragraph.front();
    // A paragraph that already opens with LRI, RLI or FSI and closes with PDI is left as it is, so
    // that it is not wrapped twice.
    if ((first == 0x2066 || first == 0x2067 || first == 0x2068) && paragraph.back() == 0x2069)
        return paragraph;
    bool hasRtl = false;
    size_t n = 0;
    // Walks code points (n receives the units consumed) and stops at the first strong
    // right-to-left one.
    for (size_t i = 0; i < paragraph.size() && !hasRtl; i += n)
        hasRtl = text::strongBidiKind(text::codePointAt(paragraph, i, &n)) == text::BidiKind::rtl;
    if (!hasRtl) return paragraph;
    // RLI when the first strong character is right-to-left, otherwise LRI.
    char16_t open = text::firstStrongKind(paragraph) == text::BidiKind::rtl ? u'\u2067' : u'\u2066';
    return std::u16string(1, open) + paragraph + u'\u2069';
}
}  // namespace

std::u16string pdfBidiIsolateForCopy(const std::u16string& text) {
    if (text.empty()) return text;
    std::u16string out;
    size_t begin = 0;
    // Runs to i == size so that the last paragraph is emitted even without a trailing break.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != u'\r' && text[i] != u'\n') continue;
        out += isolateBidiParagraph(text.substr(begin, i - begin));
        if (i == text.size()) break;
        size_t breakLength =
            text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n' ? 2 : 1;
        out += text.substr(i, breakLength);
        // Skips the LF of a CRLF; the loop's ++i then lands past the break.
        i += breakLength - 1;
        begin = i + 1;
    }
    return out;
}

}  // namespace chalkor
