#include "pdf_cos/security.h"

namespace chalkor {

// Temporary until the handler lands: encrypted files are refused.
std::shared_ptr<StandardSecurityHandler> StandardSecurityHandler::fromEncrypt(
    const CosDictionary&, const std::string&, const std::string&, const CosResolveFn&) {
    throw UnsupportedEncryptionException("encryption not supported yet");
}

}  // namespace chalkor
