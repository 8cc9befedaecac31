#pragma once
// Annotation groups in the standard form other readers understand: every member but the first
// replies to the first (the leader) with /RT /Group. Reading them from a page, writing and
// dissolving them, and the offsets that align or distribute rectangles.

#include <memory>
#include <vector>

#include "pdf_document/annotations/annotation.h"
#include "pdf_document/annotations/editor.h"

namespace chalkor {

// The groups of one page: for each annotation index, the ascending indexes of its group (a
// lone annotation is a group of one).
class PdfAnnotationGroups {
public:
    static PdfAnnotationGroups ofPage(const std::vector<PdfAnnotation>& annotations);

    const std::vector<int>& slotsFor(int index) const;
    // The leader's "TarnPdfGroupRotation" (radians); 0 when missing or not finite.
    double rotationFor(int index) const;
    size_t size() const { return slots_.size(); }

private:
    std::vector<std::vector<int>> slots_;
    std::vector<double> rotations_;
};

// Can join a group: a selectable kind that is not a reply and has no state model.
bool pdfCanGroupAnnotation(const PdfAnnotation& annotation);

class PdfAnnotationGrouping {
public:
    explicit PdfAnnotationGrouping(PdfEditor& editor) : editor_(editor) {}

    // Joins the groups of the given annotations into one; false when there are fewer than two
    // or they already are one group. Throws std::invalid_argument when one cannot be grouped.
    bool groupAnnotations(int page, const std::vector<int>& annotations,
                          bool preserveRotation = false);
    // Dissolves the groups of the given annotations; true when anything changed.
    bool ungroupAnnotations(int page, const std::vector<int>& annotations);

private:
    PdfEditor& editor_;
};

enum class PdfAlignment {
    left,
    horizontalCenter,
    right,
    top,
    verticalCenter,
    bottom,
    distributeHorizontal,
    distributeVertical
};
int pdfAlignmentMinimumCount(PdfAlignment alignment);
// One (dx, dy) per rectangle; all zero with fewer rectangles than the alignment needs.
std::vector<PdfPoint> pdfAlignmentOffsets(const std::vector<PdfRect>& rects,
                                          PdfAlignment alignment);

}  // namespace chalkor
