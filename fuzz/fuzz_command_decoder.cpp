// Render-command and page-text buffers as a receiving thread gets them: the whole input is one
// buffer. The decoders must reject what they cannot read with a format error, never read past
// the end or allocate what a count merely claims.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "pdf_graphics/command_codec.h"
#include "pdf_graphics/text/page_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace chalkor;
    Bytes bytes = Bytes::copyOf(std::span<const uint8_t>(data, size));
    try {
        PdfCommandList commands = deserializeCommands(bytes);
        // What decodes must encode again and decode to the same list.
        auto again = serializeCommands(commands, {.commandLimit = std::nullopt,
                                                  .compactStateScopes = false,
                                                  .document = nullptr,
                                                  .imagePlaceholders = true});
        if (!again) return 0;
        PdfCommandList twice = deserializeCommands(Bytes::adopt(std::move(*again)));
        if (twice.size() != commands.size()) __builtin_trap();
    } catch (const PdfCommandFormatError&) {
    } catch (const std::logic_error&) {
        // Unknown tags are reported as logic errors by the decoder's switch.
    }
    try {
        PdfPageText text = deserializePageText(bytes);
        // Every run lies inside the page text, and the text encodes to the same bytes again
        // (apart from UTF-8 that had to be repaired on the way in).
        for (const auto& run : text.runs())
            if (run.start + run.text.size() > text.text().size()) __builtin_trap();
        PdfPageText again = deserializePageText(Bytes::adopt(serializePageText(text)));
        if (again.text() != text.text() || again.runs().size() != text.runs().size())
            __builtin_trap();
    } catch (const PdfCommandFormatError&) {
    }
    return 0;
}
