#pragma once
// Where a Link annotation leads: a page of the document (from an explicit destination, a named
// one, or a GoTo action) or a web address (a URI action). Damaged or foreign targets (other
// files, scripts) read as none: the viewer then does nothing rather than guess.

#include <memory>
#include <optional>
#include <string>

#include "pdf_graphics/geometry.h"

namespace chalkor {

class CosDocument;
class CosObject;
class PdfAnnotation;
class PdfDocument;

struct PdfLinkDestination {
    std::optional<int> page;         // zero-based
    std::optional<double> top;       // /XYZ and /FitH tops, in page space
    std::optional<std::string> uri;  // a URI action's address
};

std::optional<PdfLinkDestination> pdfLinkDestination(const PdfAnnotation& link);
// The destination a name stands for (the catalog's /Names /Dests tree, else its older /Dests
// dictionary), unresolved; null when the file does not define it.
std::shared_ptr<CosObject> pdfNamedDestination(CosDocument& cos, const std::string& name);
// The topmost link on the page whose rectangle holds the point.
std::optional<PdfLinkDestination> pdfLinkDestinationAt(const std::shared_ptr<PdfDocument>& doc,
                                                       int page, PdfPoint point);

}  // namespace chalkor
