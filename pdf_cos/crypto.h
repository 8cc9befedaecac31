#pragma once
// Digests, ciphers and random bytes used by the security handler and the writer. The digests,
// AES and the random generator come from OpenSSL libcrypto; RC4 is our own (it sits in
// OpenSSL 3's legacy provider, which is often not loaded).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace chalkor::crypto {

// Digests of byte strings (one char per byte in and out).
std::string md5(std::string_view data);
std::string sha256(std::string_view data);
std::string sha384(std::string_view data);
std::string sha512(std::string_view data);

// Incremental MD5 for data that arrives in pieces.
class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;
    void update(std::string_view data);
    std::string finish();

private:
    void* ctx_;
};

// RC4 keystream XOR; the same call encrypts and decrypts.
std::string rc4(std::string_view key, std::string_view data);

// AES in CBC mode without padding: data must be a whole number of 16-byte blocks. The key is
// 16 or 32 bytes, the IV 16 bytes. Padding, where the caller needs it, is the caller's job.
std::string aesCbcEncrypt(std::string_view key, std::string_view iv, std::string_view data);
std::string aesCbcDecrypt(std::string_view key, std::string_view iv, std::string_view data);

// Bytes from the operating system's cryptographically secure generator.
std::string secureRandom(size_t count);

}  // namespace chalkor::crypto
