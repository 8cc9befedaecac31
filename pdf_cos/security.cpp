/*
 * Implements the PDF standard security handler: it reads an /Encrypt dictionary, authenticates a
 * password to recover the file key, then encrypts and decrypts strings and stream payloads per
 * object. fromEncrypt picks the string and stream ciphers and the key length, then tries the
 * password's candidate byte forms against the classic MD5/RC4 checks (R2-R4) or the SHA-2/AES
 * checks (R5-R6), throwing CosPasswordException when none opens the file. decryptNode rewrites a
 * parsed object graph in place and only flags stream payloads. encryptNode builds fresh copies for
 * writing and re-keys file bytes that move to another object number. Signature /Contents values
 * are skipped in both directions.
 */
#include "pdf_cos/security.h"

#include <unicode/unorm2.h>
#include <unicode/usprep.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "pdf_cos/crypto.h"
#include "pdf_cos/limits.h"
#include "pdf_cos/text.h"

namespace chalkor {

namespace {

// The 32 bytes that complete a classic password.
const std::string kPadding(
    "\x28\xBF\x4E\x5E\x4E\x75\x8A\x41\x64\x00\x4E\x56\xFF\xFA\x01\x08"
    "\x2E\x2E\x00\xB6\xD0\x68\x3E\x80\x2F\x0C\xA9\xFE\x64\x53\x69\x7A",
    32);

// Follows a chain of references for at most limits::kMaxReferenceHops steps. It returns null when
// there is no resolver or when the chain is still a reference after the limit, as a reference
// cycle would be.
CosPtr resolveValue(const CosPtr& value, const CosResolveFn& resolve) {
    CosPtr current = value;
    for (int hop = 0; current && current->isReference() && hop < limits::kMaxReferenceHops; ++hop) {
        if (!resolve) return nullptr;
        current = resolve(*cosAs<CosReference>(current.get()));
    }
    if (current && current->isReference()) return nullptr;
    return current;
}

CosPtr entry(const CosDictionary& dict, std::string_view key, const CosResolveFn& resolve) {
    return resolveValue(dict.get(key), resolve);
}

// nullopt when the entry is absent or resolves to something other than a string; the raw string
// bytes are returned undecoded.
std::optional<std::string> stringEntry(const CosDictionary& dict, std::string_view key,
                                       const CosResolveFn& resolve) {
    auto s = cosCast<CosString>(entry(dict, key, resolve));
    if (!s) return std::nullopt;
    return s->bytes();
}

// At most the first n bytes; a shorter string comes back whole.
std::string head(const std::string& s, size_t n) {
    return s.substr(0, std::min(n, s.size()));
}

// XORs every byte of the key with value; this gives the per-pass RC4 keys of the 20-pass loops,
// with values 1..19 or 19..0.
std::string xorKey(const std::string& key, uint8_t value) {
    std::string out = key;
    for (char& c : out) c = static_cast<char>(static_cast<uint8_t>(c) ^ value);
    return out;
}

// The /P value as four bytes, lowest first; for example -4, which is 0xFFFFFFFC, gives FC FF FF
// FF.
std::string littleEndian32(int32_t value) {
    auto v = static_cast<uint32_t>(value);
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// True only when decoding and re-encoding gives back exactly the same bytes; any change in the
// round trip counts as not UTF-8.
bool isValidUtf8(const std::string& s) {
    return text::encodeUtf8(text::decodeUtf8(s)) == s;
}

// RFC 4013 SASLprep of UTF-8 text, or nullopt when the profile rejects it or is unavailable.
std::optional<std::string> saslPrep(const std::string& utf8) {
    // The profile is opened on every call and closed right after the prepare step, so nothing is
    // held between calls.
    UErrorCode status = U_ZERO_ERROR;
    UStringPrepProfile* profile = usprep_openByType(USPREP_RFC4013_SASLPREP, &status);
    if (U_FAILURE(status) || !profile) return std::nullopt;
    std::u16string source = text::toUtf16(text::decodeUtf8(utf8));
    // Four UTF-16 units per input unit plus 16 is the room given to the prepared text; output that
    // needs more makes the status fail, which yields nullopt.
    std::vector<UChar> prepared(source.size() * 4 + 16);
    int32_t length = usprep_prepare(
        profile, reinterpret_cast<const UChar*>(source.data()), static_cast<int32_t>(source.size()),
        prepared.data(), static_cast<int32_t>(prepared.size()), USPREP_DEFAULT, nullptr, &status);
    usprep_close(profile);
    if (U_FAILURE(status)) return std::nullopt;
    // One UTF-16 unit never needs more than 3 UTF-8 bytes, so 4 per unit plus 4 leaves room to
    // spare.
    std::string out(static_cast<size_t>(length) * 4 + 4, '\0');
    int32_t outLength = 0;
    // Reset so the conversion is judged only by its own status.
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &outLength, prepared.data(), length,
                &status);
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<size_t>(outLength));
    return out;
}

// Unicode NFC of UTF-8 text (a decomposed "a" + U+0308 becomes "ä"), or nullopt.
std::optional<std::string> nfc(const std::string& utf8) {
    UErrorCode status = U_ZERO_ERROR;
    // The NFC instance belongs to ICU and is not released here.
    const UNormalizer2* normalizer = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status)) return std::nullopt;
    std::u16string source = text::toUtf16(text::decodeUtf8(utf8));
    // Composition rarely lengthens text; output larger than this buffer fails and yields nullopt.
    std::vector<UChar> composed(source.size() + 16);
    int32_t length = unorm2_normalize(normalizer, reinterpret_cast<const UChar*>(source.data()),
                                      static_cast<int32_t>(source.size()), composed.data(),
                                      static_cast<int32_t>(composed.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    std::string out(static_cast<size_t>(length) * 4 + 4, '\0');
    int32_t outLength = 0;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &outLength, composed.data(), length,
                &status);
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<size_t>(outLength));
    return out;
}

// The byte forms worth trying for a classic (R2-R4) password: PDFDocEncoding of the text and
// of its composed form, then Latin-1 where that differs. None at all: CosPasswordException.
std::vector<std::string> classicPasswordCandidates(const std::string& password) {
    // Order matters: fromEncrypt tries the candidates in this order and stops at the first that
    // opens the file. A password that is not valid UTF-8 gives one candidate, its own bytes
    // unchanged.
    std::vector<std::string> out;
    auto addUnique = [&out](std::string candidate) {
        if (std::find(out.begin(), out.end(), candidate) == out.end())
            out.push_back(std::move(candidate));
    };
    // The composed form is added only when it differs, so each form is encoded once.
    std::vector<std::string> texts{password};
    if (isValidUtf8(password))
        if (auto composed = nfc(password); composed && *composed != password)
            texts.push_back(*composed);
    for (const std::string& text : texts) {
        // A text with a character outside PDFDocEncoding is skipped here rather than failing the
        // whole password.
        try {
            addUnique(pdfClassicPasswordBytes(text));
        } catch (const CosPasswordException&) {
        }
    }
    // Latin-1 maps each code point up to 0xFF to one byte; a single larger code point drops this
    // form. addUnique discards it when it matches a PDFDocEncoding form already listed.
    if (isValidUtf8(password)) {
        std::string latin1;
        bool ok = true;
        for (char32_t c : text::decodeUtf8(password)) {
            if (c > 0xFF) {
                ok = false;
                break;
            }
            latin1.push_back(static_cast<char>(c));
        }
        if (ok) addUnique(latin1);
    }
    if (out.empty()) throw CosPasswordException();
    return out;
}

// Cuts the password to 32 bytes and fills up to 32 from the start of kPadding. A 5-byte password
// gets 27 padding bytes; an empty one becomes kPadding itself.
std::string padPassword(const std::string& bytes) {
    std::string out = head(bytes, 32);
    out += kPadding.substr(0, 32 - out.size());
    return out;
}

struct ClassicParams {
    int64_t r;
    std::string o, u, id;
    int32_t p;
    bool encryptMetadata;
    // Length of the file key in bytes: 5 for R2, otherwise 5 to 16.
    size_t keyBytes;
};

// Algorithm 2: the file key from a padded password.
std::string classicFileKey(const ClassicParams& c, const std::string& padded) {
    // The MD5 input is the padded password, the first 32 bytes of /O, /P in little-endian order
    // and the first file ID. From R4, when metadata is not encrypted, four 0xFF bytes follow.
    std::string input = padded + head(c.o, 32) + littleEndian32(c.p) + c.id;
    if (c.r >= 4 && !c.encryptMetadata) input += std::string(4, '\xFF');
    std::string digest = crypto::md5(input);
    // Each of the 50 extra rounds hashes only the first keyBytes of the previous digest.
    if (c.r >= 3)
        for (int i = 0; i < 50; ++i) digest = crypto::md5(digest.substr(0, c.keyBytes));
    return digest.substr(0, c.keyBytes);
}

// Algorithms 4 and 5: does key open the document as user?
bool classicUserMatches(const ClassicParams& c, const std::string& key) {
    // R2 stores RC4 of the padding under the file key, so all 32 bytes can be compared.
    if (c.r == 2) {
        if (c.u.size() < 32) return false;
        return crypto::rc4(key, kPadding) == c.u.substr(0, 32);
    }
    // From R3, only the first 16 bytes of /U are compared. The MD5 of padding plus ID is encrypted
    // once with the key, then 19 more times with the key XORed by 1..19.
    if (c.u.size() < 16) return false;
    std::string x = crypto::rc4(key, crypto::md5(kPadding + c.id));
    for (uint8_t i = 1; i <= 19; ++i) x = crypto::rc4(xorKey(key, i), x);
    return x.substr(0, 16) == c.u.substr(0, 16);
}

std::optional<std::string> classicAuthenticate(const ClassicParams& c, const std::string& pwd,
                                               bool& asOwner) {
    // The password is tried as the user password first, so a password valid for both opens the
    // file as user. asOwner is set only on success.
    std::string padded = padPassword(pwd);
    std::string key = classicFileKey(c, padded);
    if (classicUserMatches(c, key)) {
        asOwner = false;
        return key;
    }
    // Algorithm 7: the owner password unlocks the user password stored in /O.
    std::string h = crypto::md5(padded);
    if (c.r >= 3)
        for (int i = 0; i < 50; ++i) h = crypto::md5(h);
    std::string rc4Key = h.substr(0, c.keyBytes);
    std::string user = head(c.o, 32);
    // An empty /O has nothing to decrypt.
    if (user.empty()) return std::nullopt;
    if (c.r == 2) {
        user = crypto::rc4(rc4Key, user);
    } else {
        for (int i = 19; i >= 0; --i)
            user = crypto::rc4(xorKey(rc4Key, static_cast<uint8_t>(i)), user);
    }
    key = classicFileKey(c, padPassword(user));
    if (classicUserMatches(c, key)) {
        asOwner = true;
        return key;
    }
    return std::nullopt;
}

// /U and /O hold a 32-byte hash, an 8-byte validation salt at 32 and an 8-byte key salt at 40. A
// match on the validation hash lets the key-salt hash decrypt /UE or /OE, with AES-CBC and a zero
// IV, into the file key. The owner checks add all 48 bytes of /U as extra input.
std::optional<std::string> aes256Authenticate(int64_t r, const std::string& o, const std::string& u,
                                              const std::optional<std::string>& oe,
                                              const std::optional<std::string>& ue,
                                              const std::string& pwd, bool& asOwner) {
    const std::string zeroIv(16, '\0');
    // Only the first 127 bytes of the password take part.
    std::string password = head(pwd, 127);
    // When the hash matches but /UE is missing or short, the owner check still runs.
    if (pdfAes256PasswordHash(r, password, u.substr(32, 8), "") == u.substr(0, 32) && ue &&
        ue->size() >= 32) {
        asOwner = false;
        return crypto::aesCbcDecrypt(pdfAes256PasswordHash(r, password, u.substr(40, 8), ""),
                                     zeroIv, ue->substr(0, 32));
    }
    std::string u48 = u.substr(0, 48);
    if (pdfAes256PasswordHash(r, password, o.substr(32, 8), u48) == o.substr(0, 32) && oe &&
        oe->size() >= 32) {
        asOwner = true;
        return crypto::aesCbcDecrypt(pdfAes256PasswordHash(r, password, o.substr(40, 8), u48),
                                     zeroIv, oe->substr(0, 32));
    }
    return std::nullopt;
}

}  // namespace

// The final return covers enum values outside the listed cases.
const char* pdfCipherName(PdfCipher cipher) {
    switch (cipher) {
        case PdfCipher::none:
            return "none";
        case PdfCipher::rc4:
            return "RC4";
        case PdfCipher::aes128:
            return "AES-128";
        case PdfCipher::aes256:
            return "AES-256";
    }
    return "none";
}

// Maps each code point to a PDFDocEncoding byte. The byte of the same value is used when the table
// maps it to itself; otherwise all 256 bytes are searched. A code point with no byte throws
// CosPasswordException, and invalid UTF-8 is passed on as raw bytes.
std::string pdfClassicPasswordBytes(const std::string& password) {
    if (!isValidUtf8(password)) return password;
    std::string out;
    for (char32_t c : text::decodeUtf8(password)) {
        int found = -1;
        if (c < 256 && text::pdfDocToUnicode(static_cast<uint8_t>(c)) == c) {
            found = static_cast<int>(c);
        } else {
            for (int b = 0; b < 256 && found < 0; ++b)
                if (text::pdfDocToUnicode(static_cast<uint8_t>(b)) == c) found = b;
        }
        if (found < 0) throw CosPasswordException();
        out.push_back(static_cast<char>(found));
    }
    return out;
}

// R5 is a single SHA-256 of password, salt and extra. From R6, each round encrypts K1 with
// AES-128-CBC, using K's first 16 bytes as key and the next 16 as IV. The sum of E's first 16
// bytes mod 3 picks SHA-256, -384 or -512 for the next K. As 256 ≡ 1 mod 3, this equals E's
// leading 128 bits as a number mod 3.
std::string pdfAes256PasswordHash(int64_t revision, const std::string& password,
                                  const std::string& salt, const std::string& extra) {
    std::string k = crypto::sha256(password + salt + extra);
    if (revision < 6) return k;
    // Rounds are counted from 1; after at least 64 of them the loop stops once the last byte
    // of E is at most (rounds done - 32). This is the rule qpdf-made files need.
    for (int round = 1;; ++round) {
        std::string block = password + k + extra;
        std::string k1;
        k1.reserve(block.size() * 64);
        // 64 copies make K1's length a multiple of 64, hence of the AES block. A 5-byte password,
        // a 32-byte K and no extra give 37 × 64 = 2368 bytes, or 148 blocks.
        for (int i = 0; i < 64; ++i) k1 += block;
        std::string e = crypto::aesCbcEncrypt(k.substr(0, 16), k.substr(16, 16), k1);
        unsigned sum = 0;
        for (int i = 0; i < 16; ++i) sum += static_cast<uint8_t>(e[i]);
        switch (sum % 3) {
            case 0:
                k = crypto::sha256(e);
                break;
            case 1:
                k = crypto::sha384(e);
                break;
            default:
                k = crypto::sha512(e);
                break;
        }
        // For example, round 64 stops when E's last byte is at most 32, and round 70 when it is at
        // most 38.
        if (round >= 64 && static_cast<uint8_t>(e.back()) <= round - 32) break;
    }
    // K may be 48 or 64 bytes after a SHA-384 or SHA-512 round; only 32 are returned.
    return k.substr(0, 32);
}

// A missing /Filter counts as Standard, and any other name is rejected before anything else is
// read.
std::shared_ptr<StandardSecurityHandler> StandardSecurityHandler::fromEncrypt(
    const CosDictionary& encrypt, const std::string& firstFileId, const std::string& password,
    const CosResolveFn& resolve) {
    std::shared_ptr<StandardSecurityHandler> h(new StandardSecurityHandler());
    auto filter = cosNameValue(entry(encrypt, "Filter", resolve));
    if (filter && *filter != "Standard")
        throw UnsupportedEncryptionException("security handler " + *filter);
    h->filter_ = filter.value_or("Standard");
    h->v_ = cosIntegerValue(entry(encrypt, "V", resolve)).value_or(0);
    // A missing /R defaults to 3 when /V is above 1, else to 2.
    h->r_ = cosIntegerValue(entry(encrypt, "R", resolve)).value_or(h->v_ > 1 ? 3 : 2);
    std::string o = stringEntry(encrypt, "O", resolve).value_or("");
    std::string u = stringEntry(encrypt, "U", resolve).value_or("");
    // Wrapping through uint32 makes both 4294967292 and -4 become -4. A missing /P is taken as -1.
    h->p_ = static_cast<int32_t>(
        static_cast<uint32_t>(cosIntegerValue(entry(encrypt, "P", resolve)).value_or(-1)));
    auto length = cosIntegerValue(entry(encrypt, "Length", resolve));
    if (auto em = cosCast<CosBoolean>(entry(encrypt, "EncryptMetadata", resolve)))
        h->encryptMetadata_ = em->value();

    std::optional<int64_t> filterLength;
    // A missing or Identity filter name means no encryption. Otherwise /CF/<name>/CFM picks the
    // cipher, and an unknown or absent CFM throws, including when the /CF entry is missing. Any
    // filter /Length seen is kept; StmF is read after StrF, so its value wins.
    auto cryptFilter = [&](std::string_view key) -> PdfCipher {
        auto name = cosNameValue(entry(encrypt, key, resolve));
        if (!name || *name == "Identity") return PdfCipher::none;
        std::string cfm;
        auto cf = cosCast<CosDictionary>(entry(encrypt, "CF", resolve));
        auto params = cf ? cosCast<CosDictionary>(entry(*cf, *name, resolve)) : nullptr;
        if (params) {
            cfm = cosNameValue(entry(*params, "CFM", resolve)).value_or("");
            if (auto l = cosIntegerValue(entry(*params, "Length", resolve))) filterLength = l;
        }
        if (cfm == "V2") return PdfCipher::rc4;
        if (cfm == "AESV2") return PdfCipher::aes128;
        if (cfm == "AESV3") return PdfCipher::aes256;
        if (cfm == "None") return PdfCipher::none;
        throw UnsupportedEncryptionException("crypt filter " + cfm);
    };
    int64_t keyBits = 40;
    switch (h->v_) {
        case 1:
        case 2:
            h->stringCipher_ = h->streamCipher_ = PdfCipher::rc4;
            // V 1 is always 40 bits; V 2 takes /Length, or 40 without it.
            keyBits = h->v_ == 1 ? 40 : length.value_or(40);
            break;
        case 4:
        case 5:
            h->stringCipher_ = cryptFilter("StrF");
            h->streamCipher_ = cryptFilter("StmF");
            // Crypt filters carry the key length (in bytes by the standard, in bits by some
            // writers); without any, version 4 means a 128-bit key.
            if (length) {
                keyBits = *length;
            } else if (filterLength) {
                // Values up to 32 are read as bytes: 16 gives 128 bits, while 128 stays 128.
                keyBits = *filterLength <= 32 ? *filterLength * 8 : *filterLength;
            } else {
                keyBits = h->v_ == 5 ? 256 : 128;
            }
            // AES-128 object keys are 16 bytes only when the file key is; a shorter /Length
            // would make every string undecryptable and every save fail.
            if (h->stringCipher_ == PdfCipher::aes128 || h->streamCipher_ == PdfCipher::aes128)
                keyBits = std::max<int64_t>(keyBits, 128);
            break;
        default:
            throw UnsupportedEncryptionException("/V " + std::to_string(h->v_));
    }
    // The revision is checked only after the ciphers, so a bad /V is reported first.
    if (h->r_ < 2 || h->r_ > 6) throw UnsupportedEncryptionException("/R " + std::to_string(h->r_));
    // AES-256 needs the 32-byte key of revisions 5 and 6.
    if (h->r_ < 5 &&
        (h->stringCipher_ == PdfCipher::aes256 || h->streamCipher_ == PdfCipher::aes256))
        throw UnsupportedEncryptionException("crypt filter AESV3");

    std::optional<std::string> key;
    if (h->r_ < 5) {
        // keyBytes is 5 for R2, otherwise keyBits/8 clamped to 5..16; 40 bits give 5 and 128 give
        // 16.
        ClassicParams c{
            h->r_,
            o,
            u,
            firstFileId,
            h->p_,
            h->encryptMetadata_,
            h->r_ == 2 ? 5 : static_cast<size_t>(std::clamp<int64_t>(keyBits / 8, 5, 16))};
        // classicPasswordCandidates throws CosPasswordException itself when no byte form exists.
        for (const std::string& candidate : classicPasswordCandidates(password)) {
            key = classicAuthenticate(c, candidate, h->owner_);
            if (key) break;
        }
        // Some writers leave out /Length of a 128-bit RC4 file (V 2, R 3); the default 40
        // bits then fail, and the 128-bit key is what they used.
        if (!key && h->v_ == 2 && h->r_ >= 3 && !length) {
            c.keyBytes = 16;
            for (const std::string& candidate : classicPasswordCandidates(password)) {
                key = classicAuthenticate(c, candidate, h->owner_);
                if (key) break;
            }
        }
    } else {
        // Shorter /O or /U could not hold the hashes and salts read at offsets 32 and 40.
        if (o.size() < 48 || u.size() < 48) throw CosPasswordException();
        auto oe = stringEntry(encrypt, "OE", resolve);
        auto ue = stringEntry(encrypt, "UE", resolve);
        key = aes256Authenticate(h->r_, o, u, oe, ue, password, h->owner_);
        if (!key) {
            // Some writers prepare passwords with SASLprep, as the standard asks.
            auto prepared = saslPrep(password);
            if (prepared && *prepared != password)
                key = aes256Authenticate(h->r_, o, u, oe, ue, *prepared, h->owner_);
        }
    }
    // Every failed route ends here with the same exception.
    if (!key) throw CosPasswordException();
    h->fileKey_ = *key;
    // encryptWith draws AES IVs from this function and requires 16 bytes from it.
    h->randomIv = [] { return crypto::secureRandom(16); };
    return h;
}

// Only the most recent number, generation and AES triple is cached, so repeated strings of one
// object reuse the key.
std::string StandardSecurityHandler::objectKey(int64_t number, int64_t generation, bool aes) {
    if (lastKey_ && lastKey_->number == number && lastKey_->generation == generation &&
        lastKey_->aes == aes)
        return lastKey_->key;
    // The low 3 bytes of the number and low 2 of the generation follow the file key, then "sAlT"
    // for AES. The MD5 is cut to the file key length plus 5, at most 16: a 5-byte file key gives
    // 10 bytes.
    std::string input = fileKey_;
    for (int i = 0; i < 3; ++i) input.push_back(static_cast<char>((number >> (8 * i)) & 0xFF));
    for (int i = 0; i < 2; ++i) input.push_back(static_cast<char>((generation >> (8 * i)) & 0xFF));
    if (aes) input += "sAlT";
    std::string key = crypto::md5(input).substr(0, std::min<size_t>(fileKey_.size() + 5, 16));
    lastKey_ = LastKey{number, generation, aes, key};
    return key;
}

std::string StandardSecurityHandler::decryptWith(PdfCipher cipher, const std::string& data,
                                                 int64_t number, int64_t generation) {
    switch (cipher) {
        case PdfCipher::none:
            return data;
        case PdfCipher::rc4:
            if (data.empty()) return data;
            return crypto::rc4(objectKey(number, generation, false), data);
        case PdfCipher::aes128:
        case PdfCipher::aes256: {
            // Damaged payloads never throw: too short is empty, odd padding stays.
            if (data.size() < 32) return {};
            std::string key = cipher == PdfCipher::aes256 ? fileKey_.substr(0, 32)
                                                          : objectKey(number, generation, true);
            // An AES-128 object key is 16 bytes only when the file key is at least 11 bytes.
            if (key.size() != 16 && key.size() != 32) return {};
            // Trailing bytes that do not fill a block are ignored: 45 bytes give a 16-byte IV, one
            // 16-byte block and 13 dropped bytes.
            size_t body = (data.size() - 16) / 16 * 16;
            std::string out = crypto::aesCbcDecrypt(key, std::string_view(data).substr(0, 16),
                                                    std::string_view(data).substr(16, body));
            uint8_t pad = out.empty() ? 0 : static_cast<uint8_t>(out.back());
            // Only the final byte's value is used to strip padding; the other pad bytes are not
            // checked.
            if (pad >= 1 && pad <= 16 && pad <= out.size()) out.resize(out.size() - pad);
            return out;
        }
    }
    return data;
}

std::string StandardSecurityHandler::encryptWith(PdfCipher cipher, const std::string& data,
                                                 int64_t number, int64_t generation) {
    switch (cipher) {
        case PdfCipher::none:
            return data;
        case PdfCipher::rc4:
            if (data.empty()) return data;
            return crypto::rc4(objectKey(number, generation, false), data);
        case PdfCipher::aes128:
        case PdfCipher::aes256: {
            std::string key = cipher == PdfCipher::aes256 ? fileKey_.substr(0, 32)
                                                          : objectKey(number, generation, true);
            // A missing randomIv falls back to the system random source.
            std::string iv = randomIv ? randomIv() : crypto::secureRandom(16);
            if (iv.size() != 16) throw std::logic_error("randomIv must give 16 bytes");
            // Padding always adds 1..16 bytes: 5 bytes get 11 bytes of 0x0B, and 16 bytes get a
            // full block of 0x10.
            size_t pad = 16 - data.size() % 16;
            std::string padded = data + std::string(pad, static_cast<char>(pad));
            // The IV is sent in front of the ciphertext, the layout decryptWith expects.
            return iv + crypto::aesCbcEncrypt(key, iv, padded);
        }
    }
    return data;
}

std::string StandardSecurityHandler::decryptString(const std::string& data, int64_t number,
                                                   int64_t generation) {
    return decryptWith(stringCipher_, data, number, generation);
}

std::string StandardSecurityHandler::encryptString(const std::string& data, int64_t number,
                                                   int64_t generation) {
    return encryptWith(stringCipher_, data, number, generation);
}

Bytes StandardSecurityHandler::decryptStream(const Bytes& data, int64_t number,
                                             int64_t generation) {
    // With no stream cipher, the same Bytes is returned without copying.
    if (streamCipher_ == PdfCipher::none) return data;
    return Bytes::copyOf(decryptWith(streamCipher_, data.toString(), number, generation));
}

Bytes StandardSecurityHandler::encryptStream(const Bytes& data, int64_t number,
                                             int64_t generation) {
    if (streamCipher_ == PdfCipher::none) return data;
    return Bytes::copyOf(encryptWith(streamCipher_, data.toString(), number, generation));
}

bool StandardSecurityHandler::isSignatureContents(const CosDictionary& dictionary,
                                                  std::string_view key) {
    // Only /Contents counts, and only in a dictionary typed Sig or DocTimeStamp, or in any
    // dictionary that has /ByteRange.
    if (key != "Contents") return false;
    auto type = dictionary.typeName();
    return (type && (*type == "Sig" || *type == "DocTimeStamp")) ||
           dictionary.containsKey("ByteRange");
}

bool StandardSecurityHandler::streamPayloadIsEncrypted(const CosStream& stream,
                                                       const CosResolveFn& resolve) const {
    const CosDictPtr& dict = stream.dictionary();
    // Without a dictionary, the stream cipher applies.
    if (!dict) return true;
    auto type = cosNameValue(entry(*dict, "Type", resolve));
    // XRef streams are stored unencrypted, and so is /Metadata when EncryptMetadata is false.
    if (type == "XRef") return false;
    if (type == "Metadata" && !encryptMetadata_) return false;
    CosPtr filter = entry(*dict, "Filter", resolve);
    std::optional<size_t> cryptIndex;
    // A Crypt filter as a plain name is position 0; in an array, the first Crypt entry sets the
    // position.
    if (cosNameValue(filter) == "Crypt") {
        cryptIndex = 0;
    } else if (auto list = cosCast<CosArray>(filter)) {
        for (size_t i = 0; i < list->size() && !cryptIndex; ++i)
            if (cosNameValue(resolveValue(list->at(i), resolve)) == "Crypt") cryptIndex = i;
    }
    // No Crypt filter means the default stream cipher applies.
    if (!cryptIndex) return true;
    CosPtr params = entry(*dict, "DecodeParms", resolve);
    // An array of parameters is matched by position, but only when /Filter is also an array.
    if (auto list = cosCast<CosArray>(params)) {
        params = filter->isArray() && *cryptIndex < list->size()
                     ? resolveValue(list->at(*cryptIndex), resolve)
                     : nullptr;
    }
    auto paramsDict = cosCast<CosDictionary>(params);
    // A Crypt filter without parameters, or one named Identity or without a name, means the
    // payload is stored as is.
    if (!paramsDict) return false;
    auto name = cosNameValue(entry(*paramsDict, "Name", resolve));
    return name && *name != "Identity";
}

CosPtr StandardSecurityHandler::decryptNode(const CosPtr& object, int64_t number,
                                            int64_t generation, int depth) {
    // Past kMaxObjectDepth, nodes are returned unchanged.
    if (!object || depth > limits::kMaxObjectDepth) return object;
    switch (object->kind()) {
        case CosKind::string: {
            auto s = cosAs<CosString>(object.get());
            // A new string replaces the old one and keeps its hex flag.
            return CosString::make(decryptWith(stringCipher_, s->bytes(), number, generation),
                                   s->isHex());
        }
        case CosKind::array: {
            auto array = std::static_pointer_cast<CosArray>(object);
            for (size_t i = 0; i < array->size(); ++i) {
                CosPtr item = array->at(i);
                CosPtr replaced = decryptNode(item, number, generation, depth + 1);
                if (replaced != item) array->set(i, replaced);
            }
            return object;
        }
        case CosKind::dictionary: {
            auto dict = std::static_pointer_cast<CosDictionary>(object);
            // Changes are gathered first and applied after the loop, so the entries being iterated
            // are not modified mid-walk.
            std::vector<std::pair<std::string, CosPtr>> replacements;
            for (const auto& [key, value] : dict->entries()) {
                if (isSignatureContents(*dict, key)) continue;
                CosPtr replaced = decryptNode(value, number, generation, depth + 1);
                if (replaced != value) replacements.emplace_back(key, replaced);
            }
            for (auto& [key, value] : replacements) dict->set(key, std::move(value));
            return object;
        }
        case CosKind::stream: {
            auto stream = std::static_pointer_cast<CosStream>(object);
            // Only the dictionary's strings are decrypted here; the payload bytes stay untouched
            // and are flagged as encrypted.
            decryptNode(stream->dictionary(), number, generation, depth + 1);
            stream->setPayloadEncrypted(true);
            return object;
        }
        default:
            return object;
    }
}

// Mutates the graph in place and returns the root, a new object when the root is a string.
CosPtr StandardSecurityHandler::decryptObjectGraph(const CosPtr& object, int64_t number,
                                                   int64_t generation) {
    return decryptNode(object, number, generation, 0);
}

// Builds copies, so the in-memory graph keeps its plaintext strings while the returned graph holds
// the encrypted form.
CosPtr StandardSecurityHandler::encryptNode(const CosPtr& object, int64_t number,
                                            int64_t generation, const CosResolveFn& resolve,
                                            int depth) {
    if (!object || depth > limits::kMaxObjectDepth) return object;
    switch (object->kind()) {
        case CosKind::string: {
            auto s = cosAs<CosString>(object.get());
            return CosString::make(encryptWith(stringCipher_, s->bytes(), number, generation),
                                   s->isHex());
        }
        case CosKind::array: {
            auto copy = CosArray::make();
            for (const CosPtr& item : *cosAs<CosArray>(object.get()))
                copy->push(encryptNode(item, number, generation, resolve, depth + 1));
            return copy;
        }
        case CosKind::dictionary: {
            auto dict = cosAs<CosDictionary>(object.get());
            auto copy = CosDictionary::make();
            for (const auto& [key, value] : dict->entries())
                copy->set(key, isSignatureContents(*dict, key)
                                   ? value
                                   : encryptNode(value, number, generation, resolve, depth + 1));
            return copy;
        }
        case CosKind::stream: {
            auto stream = cosAs<CosStream>(object.get());
            auto dict = stream->dictionary() ? stream->dictionary() : CosDictionary::make();
            auto dictCopy = std::static_pointer_cast<CosDictionary>(
                encryptNode(dict, number, generation, resolve, depth + 1));
            Bytes data = stream->data();
            // Judged on the stream's own dictionary, not on the encrypted copy.
            bool encrypted = streamPayloadIsEncrypted(*stream, resolve);
            if (stream->payloadEncrypted()) {
                // The file's own bytes, keyed to the number they were read under; a stream
                // written under another number is re-keyed.
                auto ref = stream->reference();
                // Re-keying happens only when the payload is meant to be encrypted: a stream read
                // as object 12 0 and written as 40 0 is decrypted under 12 0 and encrypted under
                // 40 0.
                if (encrypted && ref && (ref->number != number || ref->generation != generation))
                    data = encryptStream(decryptStream(data, ref->number, ref->generation), number,
                                         generation);
            } else if (encrypted) {
                data = encryptStream(data, number, generation);
            }
            return CosStream::make(dictCopy, data);
        }
        default:
            return object;
    }
}

// Entry point at depth 0; references and other plain values pass through unchanged.
CosPtr StandardSecurityHandler::encryptObjectGraph(const CosPtr& object, int64_t number,
                                                   int64_t generation,
                                                   const CosResolveFn& resolve) {
    return encryptNode(object, number, generation, resolve, 0);
}

}  // namespace chalkor
