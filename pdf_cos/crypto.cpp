/*
 * Wraps OpenSSL libcrypto for one-shot and incremental digests, AES-CBC in both directions and
 * random bytes, and computes RC4 itself. The four one-shot digests share one helper that differs
 * only in the EVP_MD passed. Both AES entry points share one routine that differs only in its
 * encrypt flag. Md5 keeps an OpenSSL digest context behind an untyped pointer; callers construct
 * it, call update as often as needed, then finish.
 */
#include "pdf_cos/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace chalkor::crypto {

namespace {

const unsigned char* u8(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// EVP_Digest reports the real digest length, 16 bytes for MD5 and 64 for SHA-512, and that length
// sizes the returned string.
std::string digest(const EVP_MD* md, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out, &length, md, nullptr) != 1)
        throw std::runtime_error("digest failed");
    return std::string(reinterpret_cast<const char*>(out), length);
}

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// A 16-byte key selects AES-128 and a 32-byte key AES-256; any other length, 24 included, is
// refused before a context is made.
std::string aesCbc(bool encrypt, std::string_view key, std::string_view iv, std::string_view data) {
    if (iv.size() != 16 || data.size() % 16 != 0)
        throw std::invalid_argument("AES-CBC needs a 16-byte IV and whole blocks");
    const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_cbc()
                               : key.size() == 32 ? EVP_aes_256_cbc()
                                                  : nullptr;
    if (!cipher) throw std::invalid_argument("AES key must be 16 or 32 bytes");
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
    if (!ctx ||
        EVP_CipherInit_ex(ctx.get(), cipher, nullptr, u8(key), u8(iv), encrypt ? 1 : 0) != 1)
        throw std::runtime_error("AES init failed");
    // With padding off, whole blocks in give the same number of bytes out, and a caller's own
    // padding survives decryption untouched.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // One spare block beyond the input leaves room for anything EVP writes at the final step; the
    // resize trims to the bytes actually written.
    std::string out(data.size() + 16, '\0');
    int written = 0, tail = 0;
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), dst, &written, u8(data), static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), dst + written, &tail) != 1)
        throw std::runtime_error("AES failed");
    out.resize(static_cast<size_t>(written + tail));
    return out;
}

}  // namespace

std::string md5(std::string_view data) {
    return digest(EVP_md5(), data);
}
std::string sha256(std::string_view data) {
    return digest(EVP_sha256(), data);
}
std::string sha384(std::string_view data) {
    return digest(EVP_sha384(), data);
}
std::string sha512(std::string_view data) {
    return digest(EVP_sha512(), data);
}

// The constructor frees the context itself, because a constructor that throws never reaches the
// destructor.
Md5::Md5() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
        throw std::runtime_error("MD5 init failed");
    }
}
Md5::~Md5() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
}
void Md5::update(std::string_view data) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size());
}
std::string Md5::finish() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out, &length);
    return std::string(reinterpret_cast<const char*>(out), length);
}

std::string rc4(std::string_view key, std::string_view data) {
    if (key.empty()) throw std::invalid_argument("RC4 key is empty");
    // Key schedule: s starts as the identity permutation and each of 256 swaps mixes in a key byte
    // taken cyclically. uint8_t arithmetic supplies the wrap modulo 256.
    uint8_t s[256];
    for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
    uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
        j = static_cast<uint8_t>(j + s[i] + static_cast<uint8_t>(key[i % key.size()]));
        std::swap(s[i], s[j]);
    }
    std::string out(data.size(), '\0');
    uint8_t a = 0, b = 0;
    // Each output byte is the input byte XORed with the next keystream byte, so a second pass with
    // the same key restores the input.
    for (size_t k = 0; k < data.size(); ++k) {
        a = static_cast<uint8_t>(a + 1);
        b = static_cast<uint8_t>(b + s[a]);
        std::swap(s[a], s[b]);
        out[k] =
            static_cast<char>(static_cast<uint8_t>(data[k]) ^ s[static_cast<uint8_t>(s[a] + s[b])]);
    }
    return out;
}

std::string aesCbcEncrypt(std::string_view key, std::string_view iv, std::string_view data) {
    return aesCbc(true, key, iv, data);
}
std::string aesCbcDecrypt(std::string_view key, std::string_view iv, std::string_view data) {
    return aesCbc(false, key, iv, data);
}

std::string secureRandom(size_t count) {
    std::string out(count, '\0');
    // A count of zero returns an empty string without calling RAND_bytes.
    if (count &&
        RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
        throw std::runtime_error("secure random generator failed");
    return out;
}

}  // namespace chalkor::crypto
