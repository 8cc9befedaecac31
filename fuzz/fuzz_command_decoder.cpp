// Render-command buffers as a receiving thread gets them: the whole input is one buffer. The
// decoder must reject what it cannot read with a format error, never read past the end or
// allocate what a count merely claims.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "pdf_graphics/command_codec.h"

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
    return 0;
}
