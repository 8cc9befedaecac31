#pragma once
// Writes a complete new PDF file from a list of objects.

#include <cstdint>
#include <string>
#include <vector>

#include "pdf_cos/bytes.h"
#include "pdf_cos/object.h"

namespace chalkor {

class CosDocumentBuilder {
public:
    // Object i (from 0) becomes object number i + 1, generation 0.
    std::shared_ptr<CosReference> add(CosPtr object);
    size_t size() const { return objects_.size(); }

    // The whole file: header, objects, a classic table, a trailer whose /ID is the MD5 of every
    // byte before the trailer. Throws std::invalid_argument for an unwritable object or a
    // version that is not digits and dots.
    Bytes build(const CosPtr& root, const CosPtr& info = nullptr,
                const std::string& version = "1.7") const;

private:
    std::vector<CosPtr> objects_;
};

}  // namespace chalkor
