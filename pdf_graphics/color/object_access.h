#pragma once
// How colour spaces, functions and shadings read COS objects: a reference resolver and a stream
// decoder, so these readers work over a document as well as over objects built in memory.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pdf_cos/object.h"

namespace chalkor {

class CosDocument;

// Decodes a stream through its filter chain; throws CosException when the data is broken.
using CosStreamDecodeFn = std::function<Bytes(const CosStreamPtr&)>;
// Records why an object could not be used: the object concerned (a reference, or an object the
// document knows the number of; may be null) and the reason.
using PdfProblemFn = std::function<void(const CosPtr& object, const std::string& message)>;

struct PdfObjectAccess {
    CosResolveFn resolve;          // empty: references read as null
    CosStreamDecodeFn decodeData;  // empty: only unfiltered streams can be read
    PdfProblemFn report;           // empty: problems are not recorded

    // Reads through the document (held weakly: parsed objects that keep an access do not keep
    // the document alive; after it is gone references read as null and streams fail). Problems
    // go to the document's diagnostics.
    static PdfObjectAccess forDocument(const std::shared_ptr<CosDocument>& document);

    // Follows references (at most the reference-hop cap; a longer chain reads as null).
    CosPtr deref(const CosPtr& object) const;
    // Dictionary of a dictionary or a stream (after following references), else nullptr.
    CosDictPtr dictionaryOf(const CosPtr& object) const;
    // Decoded payload; nullopt when the data is broken, reported as "<purpose> cannot be
    // decoded: <reason>". Memory, program errors and cancellation propagate.
    std::optional<Bytes> decode(const CosStreamPtr& stream,
                                std::string_view purpose = "stream") const;
    // Passes a problem to report (when set).
    void problem(const CosPtr& object, const std::string& message) const;

    // Typed reads of dictionary entries; a wrong kind counts as absent.
    CosPtr get(const CosDictPtr& dict, std::string_view key) const;
    std::optional<double> number(const CosDictPtr& dict, std::string_view key) const;
    std::optional<std::vector<double>> numbers(const CosDictPtr& dict, std::string_view key) const;
    std::optional<std::vector<double>> numbers(const CosPtr& array) const;
};

}  // namespace chalkor
