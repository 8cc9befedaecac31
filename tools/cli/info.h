#pragma once
// `chalkor-cli info`: the object layer's section runs first (order 0); other layers add their
// own sections with registerInfoSection from info_<topic>.cpp files, run in order of `order`.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pdf_cos/bytes.h"
#include "pdf_cos/document.h"
#include "tools/cli/cli.h"

namespace chalkor::cli {

struct InfoContext {
    const Args& args;
    std::shared_ptr<CosDocument> doc;
    // Text output, one "Label: value" line each, printed in order.
    std::vector<std::string> lines;
    // Members of the --json object.
    nlohmann::json json = nlohmann::json::object();

    // Adds one line and the matching JSON member.
    void add(const std::string& label, const std::string& text, const std::string& key,
             nlohmann::json value) {
        lines.push_back(label + ": " + text);
        json[key] = std::move(value);
    }
};

// Reads a whole file; throws std::runtime_error("cannot read FILE") when it cannot.
Bytes readInputFile(const std::string& path);

// Opens FILE with --password (if given); throws what CosDocument::open throws.
std::shared_ptr<CosDocument> openInputDocument(const std::string& path, const Args& args);

}  // namespace chalkor::cli
