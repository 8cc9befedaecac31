#pragma once
// Edits of `annots FILE EDIT... -o OUT` that live in files of their own: each registers its
// option, how many values it takes and what it does.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pdf_document/annotations/annotation_editing.h"

namespace chalkor::cli {

struct AnnotEditContext {
    std::shared_ptr<PdfDocument> document;
    PdfAnnotationEditing& editing;
    const PdfAnnotationStyleSpec& style;
    const PdfMarkSpec& mark;
    std::function<int(const std::string&)> pageOf;  // "1" -> 0, with a clear error
};

struct AnnotEdit {
    std::string option;  // "--add-image"
    std::string usage;   // lines for --edit-help
    // How many of the arguments after the option it takes (they may be fewer than it needs).
    std::function<size_t(const std::vector<std::string>& following)> valueCount;
    std::function<void(AnnotEditContext&, const std::vector<std::string>& values)> apply;
};

bool registerAnnotEdit(AnnotEdit edit);
const AnnotEdit* findAnnotEdit(const std::string& option);
std::string annotEditUsage();

// A rectangle from "L,B,R,T", or from four separate numbers.
PdfRect parseAnnotRect(const std::vector<std::string>& values, size_t at, size_t count,
                       const std::string& what);

// --add-link's target: a web address, "page:N" (from 1) or "dest:NAME" (an existing named
// destination).
void addLinkTo(AnnotEditContext& context, int page, const PdfRect& rect, const std::string& target);

}  // namespace chalkor::cli
