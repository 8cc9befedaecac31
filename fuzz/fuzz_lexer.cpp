// Lexer: every input ends in eof or a CosParseException, in both token modes, and the parser
// built on it never escapes with anything else.
#include <cstddef>
#include <cstdint>

#include "pdf_cos/lexer.h"
#include "pdf_cos/parser.h"

using namespace chalkor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes bytes = Bytes::copyOf(std::span<const uint8_t>(data, size));
    try {
        CosLexer lexer(bytes);
        CosTokenBuffer buffer;
        for (;;) {
            int64_t before = lexer.offset;
            if (lexer.nextToken(buffer).type() == CosTokenType::eof) break;
            if (lexer.offset <= before) __builtin_trap();  // must always advance
            (void)buffer.toString();
        }
    } catch (const CosParseException&) {
    }
    try {
        CosLexer lexer(bytes);
        while (lexer.nextToken().type() != CosTokenType::eof) {
        }
    } catch (const CosParseException&) {
    }
    try {
        CosParser parser(bytes);
        for (int i = 0; i < 64; ++i) {
            CosPtr o = parser.parseObject();
            (void)o->toString();
        }
    } catch (const CosParseException&) {
    }
    return 0;
}
