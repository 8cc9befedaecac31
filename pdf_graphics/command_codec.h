#pragma once
// The byte form of recorded command lists, so that a page recorded on a worker thread can be
// moved to the thread that draws it. Sender and receiver are the same build; the format carries a
// version byte and is never stored.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pdf_cos/bytes.h"
#include "pdf_graphics/render_command.h"

namespace chalkor {

class CosDocument;
class PdfPageText;

inline constexpr uint8_t kPdfCommandFormatVersion = 12;

// A buffer that does not decode: truncated, a bad tag, an index outside its table.
class PdfCommandFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PdfCommandEncodeOptions {
    // Top-level commands written (at most); none writes them all.
    std::optional<size_t> commandLimit;
    // Drops save/restore pairs that protect no clip, group, mask or cell.
    bool compactStateScopes = false;
    // The document the commands came from: referenced images travel as object numbers with
    // its revision. Without it every image travels as its stream.
    CosDocument* document = nullptr;
    // An image that can be neither referenced nor inlined travels as an empty placeholder
    // (nothing is drawn for it) instead of failing the whole encoding.
    bool imagePlaceholders = false;
};

// The encoded buffer, or none when an image can be neither referenced nor inlined and
// placeholders are off.
std::optional<std::vector<uint8_t>> serializeCommands(const PdfCommandList& commands,
                                                      const PdfCommandEncodeOptions& options = {});

// Decodes a buffer; throws PdfCommandFormatError for anything malformed. Every read is checked
// against the end of the buffer, every table index against its table. Decoded image requests
// own copies of their pixels and so never refer into `bytes`.
PdfCommandList deserializeCommands(const Bytes& bytes);

// The top-level command count, or none for a buffer shorter than 5 bytes or of another version.
std::optional<uint32_t> serializedCommandCount(const Bytes& bytes);

// The extracted text of a page, sent beside its commands so that the drawing thread can search
// and select without interpreting the page again. Problems are not carried.
std::vector<uint8_t> serializePageText(const PdfPageText& pageText);

// Throws PdfCommandFormatError for a malformed buffer, and for a run that lies outside the page
// text. Character offsets are kept only when there is one per UTF-16 unit plus one.
PdfPageText deserializePageText(const Bytes& bytes);

}  // namespace chalkor
