/*
 * Collects objects in order and turns them into one complete PDF file. add appends an object,
 * swapping a null pointer for a COS null, and returns the reference it will have, so the first
 * added object gets number 1, generation 0. build checks the version, the root, the info entry and
 * every object before writing anything. It then writes the header, each object while noting where
 * it starts, a table built from those offsets, the trailer and the epilogue. build leaves the list
 * untouched, so it can run again.
 */
#include "pdf_cos/document_builder.h"

#include <map>
#include <stdexcept>

#include "pdf_cos/crypto.h"
#include "pdf_cos/serializer.h"
#include "pdf_cos/xref_table_writer.h"

namespace chalkor {

std::shared_ptr<CosReference> CosDocumentBuilder::add(CosPtr object) {
    objects_.push_back(object ? std::move(object) : cosNull());
    return CosReference::make(static_cast<int64_t>(objects_.size()), 0);
}

Bytes CosDocumentBuilder::build(const CosPtr& root, const CosPtr& info,
                                const std::string& version) const {
    if (version.empty() || version.find_first_not_of("0123456789.") != std::string::npos)
        throw std::invalid_argument("invalid PDF version");
    if (!root) throw std::invalid_argument("no root");
    for (const CosPtr& object : objects_)
        if (!CosSerializer::isWritable(*object))
            throw std::invalid_argument("object holds a non-finite number or nests too deeply");
    if (!CosSerializer::isWritable(*root) || (info && !CosSerializer::isWritable(*info)))
        throw std::invalid_argument("trailer entry cannot be written");

    std::string out;
    out.append("%PDF-").append(version).push_back('\n');
    // A comment of bytes above 127 marks the file as binary.
    out.append("%\xE2\xE3\xCF\xD3\n");
    CosXrefTableWriter writer(out);
    std::map<int64_t, int64_t> offsets;
    for (size_t i = 0; i < objects_.size(); ++i) {
        auto number = static_cast<int64_t>(i + 1);
        offsets[number] = static_cast<int64_t>(out.size());
        writer.serializer().writeIndirectObject(number, 0, *objects_[i]);
    }
    const auto xrefOffset = static_cast<int64_t>(out.size());
    writer.writeTable(
        offsets, [](int64_t) { return int64_t{0}; }, true);
    // The ID hashes everything up to and including the table, so it is known before the trailer
    // that holds it is written.
    std::string id = crypto::md5(out);
    auto trailer = CosDictionary::make();
    // Size counts object 0 as well: three added objects give 4.
    trailer->set("Size", cosInt(static_cast<int64_t>(objects_.size()) + 1));
    trailer->set("Root", root);
    if (info) trailer->set("Info", info);
    trailer->set("ID", CosArray::make({CosString::make(id, true), CosString::make(id, true)}));
    writer.writeTrailer(*trailer);
    writer.writeEpilogue(xrefOffset);
    return Bytes::copyOf(out);
}

}  // namespace chalkor
