#pragma once
// The standard security handler: password authentication, file key, and RC4/AES encryption of
// strings and streams (revisions 2 to 6).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pdf_cos/bytes.h"
#include "pdf_cos/object.h"

namespace chalkor {

enum class PdfCipher { none, rc4, aes128, aes256 };

// "none", "RC4", "AES-128", "AES-256".
const char* pdfCipherName(PdfCipher cipher);

class StandardSecurityHandler {
public:
    // Authenticates password (UTF-8) against the /Encrypt dictionary, first as the user
    // password, then as the owner password. Throws CosPasswordException or
    // UnsupportedEncryptionException.
    static std::shared_ptr<StandardSecurityHandler> fromEncrypt(const CosDictionary& encrypt,
                                                                const std::string& firstFileId,
                                                                const std::string& password,
                                                                const CosResolveFn& resolve);

    // Decrypts in place every string reachable through direct arrays and dictionaries of a
    // loaded object (and of a stream's dictionary), except signature contents. Strings are
    // values, so an object that is itself a string cannot change in place: the result is the
    // object to keep (the same object, or a new decrypted string). Streams are marked as
    // holding the file's encrypted payload.
    [[nodiscard]] CosPtr decryptObjectGraph(const CosPtr& object, int64_t number,
                                            int64_t generation);
    bool streamPayloadIsEncrypted(const CosStream& stream, const CosResolveFn& resolve) const;
    Bytes decryptStream(const Bytes& data, int64_t number, int64_t generation);
    std::string decryptString(const std::string& data, int64_t number, int64_t generation);

    // An encrypted deep copy of object for writing it as (number, generation); the in-memory
    // graph stays plain. A stream still holding the file's encrypted payload keeps it (or is
    // re-keyed when written under another number); other streams are encrypted when their
    // kind is; /Length is left to the writer.
    CosPtr encryptObjectGraph(const CosPtr& object, int64_t number, int64_t generation,
                              const CosResolveFn& resolve = {});
    std::string encryptString(const std::string& data, int64_t number, int64_t generation);
    Bytes encryptStream(const Bytes& data, int64_t number, int64_t generation);

    // Contents of a signature dictionary: never encrypted or decrypted.
    static bool isSignatureContents(const CosDictionary& dictionary, std::string_view key);

    // Source of 16-byte AES initialisation vectors; secure random by default. Replace it to
    // make output reproducible.
    std::function<std::string()> randomIv;

    // What the encryption dictionary said, for display.
    const std::string& filterName() const { return filter_; }
    int64_t version() const { return v_; }
    int64_t revision() const { return r_; }
    int keyLengthBits() const { return static_cast<int>(fileKey_.size() * 8); }
    PdfCipher stringCipher() const { return stringCipher_; }
    PdfCipher streamCipher() const { return streamCipher_; }
    int32_t permissions() const { return p_; }
    bool encryptMetadata() const { return encryptMetadata_; }
    bool authenticatedAsOwner() const { return owner_; }
    const std::string& fileKey() const { return fileKey_; }

private:
    StandardSecurityHandler() = default;
    std::string objectKey(int64_t number, int64_t generation, bool aes);
    std::string decryptWith(PdfCipher cipher, const std::string& data, int64_t number,
                            int64_t generation);
    std::string encryptWith(PdfCipher cipher, const std::string& data, int64_t number,
                            int64_t generation);
    CosPtr decryptNode(const CosPtr& object, int64_t number, int64_t generation, int depth);
    CosPtr encryptNode(const CosPtr& object, int64_t number, int64_t generation,
                       const CosResolveFn& resolve, int depth);

    std::string filter_;
    int64_t v_ = 0;
    int64_t r_ = 0;
    int32_t p_ = -1;
    bool encryptMetadata_ = true;
    bool owner_ = false;
    PdfCipher stringCipher_ = PdfCipher::none;
    PdfCipher streamCipher_ = PdfCipher::none;
    std::string fileKey_;

    struct LastKey {
        int64_t number;
        int64_t generation;
        bool aes;
        std::string key;
    };
    std::optional<LastKey> lastKey_;
};

// Password check helpers, exposed for tests. The R2-R4 form of a password: PDFDocEncoding
// bytes (text that is not valid UTF-8 is taken as bytes). Throws CosPasswordException for a
// character PDFDocEncoding lacks.
std::string pdfClassicPasswordBytes(const std::string& password);
// The R6 password hash (ISO 32000-2 algorithm 2.B); revision 5 is plain SHA-256.
std::string pdfAes256PasswordHash(int64_t revision, const std::string& password,
                                  const std::string& salt, const std::string& extra);

}  // namespace chalkor
