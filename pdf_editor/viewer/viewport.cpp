/*
 * Converts a PdfViewport to and from its stored JSON form, and checks whether a viewport can place
 * the view.
 */
#include "pdf_editor/viewer/viewport.h"

#include <cmath>
#include <limits>

namespace chalkor {

bool PdfViewport::isValid() const {
    return page >= 0 && std::isfinite(top) && std::isfinite(left) && std::isfinite(zoom);
}

nlohmann::json PdfViewport::toStored() const {
    nlohmann::json j = nlohmann::json::object();
    j["page"] = page;
    // Zero offsets are left out, so the top-left of page 3 at zoom 1 stores as
    // {"page":3,"zoom":1}, and fromStored reads the missing keys back as 0.
    if (top != 0) j["top"] = top;
    if (left != 0) j["left"] = left;
    j["zoom"] = zoom;
    return j;
}

std::optional<PdfViewport> PdfViewport::fromStored(const nlohmann::json& stored) {
    if (!stored.is_object()) return std::nullopt;
    auto page = stored.find("page");
    if (page == stored.end() || !page->is_number_integer()) return std::nullopt;
    const auto index = page->get<int64_t>();
    // A page index beyond the range of int is rejected rather than narrowed.
    if (index < 0 || index > std::numeric_limits<int>::max()) return std::nullopt;
    PdfViewport v;
    v.page = static_cast<int>(index);
    auto number = [&](const char* key, double fallback) -> std::optional<double> {
        auto it = stored.find(key);
        if (it == stored.end()) return fallback;
        // is_number accepts integers as well, so a stored "zoom": 2 reads as 2.0.
        if (!it->is_number()) return std::nullopt;
        const double d = it->get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        return d;
    };
    auto top = number("top", 0), left = number("left", 0), zoom = number("zoom", 1);
    if (!top || !left || !zoom) return std::nullopt;
    v.top = *top;
    v.left = *left;
    v.zoom = *zoom;
    return v;
}

}  // namespace chalkor
