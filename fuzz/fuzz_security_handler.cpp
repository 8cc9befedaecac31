// The standard security handler on a hostile encryption dictionary: authentication fails only
// with the object layer's exceptions, and whatever handler results decrypts arbitrary data
// without failing and round-trips what it encrypts.

#include <cstdlib>
#include <string>

#include "fuzz/fuzz_filter_support.h"
#include "pdf_cos/parser.h"
#include "pdf_cos/security.h"

using namespace chalkor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InputCursor in(data, size);
    const size_t dictLength = in.u16();
    const size_t passwordLength = in.byte() % 40;
    std::string rest(reinterpret_cast<const char*>(in.rest()), in.restSize());
    std::string dictText = rest.substr(0, dictLength);
    rest.erase(0, std::min(dictLength, rest.size()));
    std::string password = rest.substr(0, passwordLength);
    rest.erase(0, std::min(passwordLength, rest.size()));
    const std::string& payload = rest;

    std::shared_ptr<StandardSecurityHandler> handler;
    try {
        auto dict = cosCast<CosDictionary>(CosParser(Bytes::copyOf(dictText)).parseObject());
        if (!dict) return 0;
        handler = StandardSecurityHandler::fromEncrypt(*dict, "0123456789abcdef", password, {});
    } catch (const CosException&) {
        return 0;
    }
    handler->randomIv = [] { return std::string(16, '\x5A'); };
    handler->decryptString(payload, 7, 0);
    handler->decryptStream(Bytes::copyOf(payload), 7, 0);
    if (handler->decryptString(handler->encryptString(payload, 9, 1), 9, 1) != payload)
        std::abort();
    Bytes encrypted = handler->encryptStream(Bytes::copyOf(payload), 9, 1);
    if (handler->decryptStream(encrypted, 9, 1).toString() != payload) std::abort();
    return 0;
}
