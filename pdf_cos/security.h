#pragma once
// The standard security handler: password authentication, file key, and RC4/AES encryption of
// strings and streams.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pdf_cos/bytes.h"
#include "pdf_cos/object.h"

namespace chalkor {

class StandardSecurityHandler {
public:
    virtual ~StandardSecurityHandler() = default;

    // Authenticates password (UTF-8) against the /Encrypt dictionary. Throws
    // CosPasswordException or UnsupportedEncryptionException.
    static std::shared_ptr<StandardSecurityHandler> fromEncrypt(const CosDictionary& encrypt,
                                                                const std::string& firstFileId,
                                                                const std::string& password,
                                                                const CosResolveFn& resolve);

    // Decrypts in place every string reachable through direct arrays and dictionaries of a
    // loaded object (and of a stream's dictionary), except signature contents.
    virtual void decryptObjectGraph(const CosPtr& object, int64_t number, int64_t generation) = 0;
    virtual bool streamPayloadIsEncrypted(const CosStream& stream, const CosResolveFn& resolve) = 0;
    virtual Bytes decryptStream(const Bytes& data, int64_t number, int64_t generation) = 0;
    // An encrypted deep copy of object, for writing.
    virtual CosPtr encryptObjectGraph(const CosPtr& object, int64_t number, int64_t generation) = 0;
    virtual std::string encryptString(const std::string& data, int64_t number,
                                      int64_t generation) = 0;
    virtual Bytes encryptStream(const Bytes& data, int64_t number, int64_t generation) = 0;
};

}  // namespace chalkor
