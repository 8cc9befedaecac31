#pragma once
// A remembered place in the page strip: which page, how far down and across it, and the zoom.

#include <nlohmann/json.hpp>
#include <optional>

namespace chalkor {

struct PdfViewport {
    int page = 0;
    // Position along the strip inside the page, as a fraction of the page's extent.
    double top = 0;
    // Position across, as a fraction of the page's width.
    double left = 0;
    double zoom = 1;

    bool operator==(const PdfViewport&) const = default;

    // Every number finite and the page not negative; anything else would place the view nowhere.
    bool isValid() const;

    // {"page", "top" (omitted when 0), "left" (omitted when 0), "zoom"}.
    nlohmann::json toStored() const;
    // "page" must be an integer >= 0; missing "top"/"left" read as 0, a missing "zoom" as 1. A
    // value of the wrong type, or one that is not finite (a file edited by hand, or written by a
    // build that stored NaN), makes the whole entry unreadable.
    static std::optional<PdfViewport> fromStored(const nlohmann::json& stored);
};

}  // namespace chalkor
