/*
 * Exercises the encryption layer: crypto primitives against known vectors, password-to-byte
 * conversion, rejection of unsupported /Encrypt settings and signature-contents detection. Most
 * tests then use files encrypted by the external qpdf tool, built from a freshly made plain file
 * in seven parameterised variants. Each fixture run captures the file key qpdf reports and checks
 * that CosDocument::open derives the same key with either password and decrypts strings and
 * streams. It also checks that CosIncrementalUpdater writes an encrypted tail that both readers
 * accept. Tests that need qpdf skip themselves when hasTool reports it absent.
 */
#include "pdf_cos/security.h"

#include <gtest/gtest.h>

#include <map>

#include "pdf_cos/crypto.h"
#include "pdf_cos/document.h"
#include "pdf_cos/document_builder.h"
#include "pdf_cos/incremental_updater.h"
#include "pdf_cos/tests/oracle_support.h"

namespace chalkor {
namespace {

using namespace chalkor::testing;

// Converts pairs of hex digits to bytes; the loop condition stops before a lone trailing digit, so
// an odd-length input drops its last character, e.g. "abc" yields one byte from "ab".
std::string unhex(std::string_view hexText) {
    std::string out;
    for (size_t i = 0; i + 1 < hexText.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hexText.substr(i, 2)), nullptr, 16)));
    return out;
}

TEST(PdfCrypto, KnownAnswerVectors) {
    // Outputs are compared in hex form; SHA-256 is checked on a 16-character prefix only, and
    // SHA-384 and SHA-512 only by digest length (48 and 64 bytes).
    EXPECT_EQ(hex(crypto::rc4("Key", "Plaintext")), "bbf316e8d940af0ad3");
    EXPECT_EQ(hex(crypto::rc4("Wiki", "pedia")), "1021bf0420");
    EXPECT_EQ(hex(crypto::md5("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(hex(crypto::sha256("abc")).substr(0, 16), "ba7816bf8f01cfea");
    EXPECT_EQ(crypto::sha384("abc").size(), 48u);
    EXPECT_EQ(crypto::sha512("abc").size(), 64u);
    // FIPS-197 appendix C.1 (one block: CBC with a zero IV is the bare cipher).
    std::string key = unhex("000102030405060708090a0b0c0d0e0f");
    std::string plain = unhex("00112233445566778899aabbccddeeff");
    std::string zero(16, '\0');
    EXPECT_EQ(hex(crypto::aesCbcEncrypt(key, zero, plain)), "69c4e0d86a7b0430d8cdb78070b4c55a");
    // Decrypting the encrypted block must give the plaintext back, so encrypt and decrypt agree on
    // key, IV and block handling.
    EXPECT_EQ(crypto::aesCbcDecrypt(key, zero, crypto::aesCbcEncrypt(key, zero, plain)), plain);
    // Two independent 16-byte draws are expected to differ; a repeat would mean the source returns
    // fixed output.
    EXPECT_NE(crypto::secureRandom(16), crypto::secureRandom(16));
}

TEST(StandardSecurityHandler, ClassicPasswordsUsePdfDocEncoding) {
    // Input is read as UTF-8 and mapped to single PDFDocEncoding bytes; ASCII passes through
    // unchanged.
    EXPECT_EQ(pdfClassicPasswordBytes("abc"), "abc");
    EXPECT_EQ(pdfClassicPasswordBytes("\xC3\xA9"), "\xE9");      // é
    EXPECT_EQ(pdfClassicPasswordBytes("\xE2\x82\xAC"), "\xA0");  // €
    EXPECT_EQ(pdfClassicPasswordBytes("\xE2\x80\xA2"), "\x80");  // •
    // Bytes that are not valid UTF-8 are kept as they are rather than rejected.
    EXPECT_EQ(pdfClassicPasswordBytes("\xFF\xFE"), "\xFF\xFE");  // not UTF-8: bytes
    // A character with no single-byte PDFDocEncoding form is reported as a password error, not
    // silently dropped.
    EXPECT_THROW(pdfClassicPasswordBytes("\xE6\xBC\xA2"), CosPasswordException);  // 漢

    // Through the handler: never an argument error.
    auto encrypt = CosDictionary::make();
    // A revision-3, 128-bit Standard dictionary whose /O and /U are 32-byte filler, so no password
    // can authenticate against it.
    encrypt->set("Filter", cosName("Standard"));
    encrypt->set("V", cosInt(2));
    encrypt->set("R", cosInt(3));
    encrypt->set("Length", cosInt(128));
    encrypt->set("O", CosString::make(std::string(32, 'o')));
    encrypt->set("U", CosString::make(std::string(32, 'u')));
    // The unmappable password and a plain wrong one must both surface as CosPasswordException, the
    // type callers already handle for bad passwords.
    EXPECT_THROW(StandardSecurityHandler::fromEncrypt(*encrypt, "id", "\xE6\xBC\xA2", {}),
                 CosPasswordException);
    EXPECT_THROW(StandardSecurityHandler::fromEncrypt(*encrypt, "id", "wrong", {}),
                 CosPasswordException);
}

// Each case builds an /Encrypt dictionary from its entries and requires fromEncrypt to throw
// UnsupportedEncryptionException carrying exactly the given message text.
TEST(StandardSecurityHandler, UnsupportedSchemesAreNamed) {
    struct Case {
        std::vector<std::pair<std::string, CosPtr>> entries;
        std::string message;
    };
    // Builds a /CF dictionary with one filter named StdCF; a null argument leaves /CFM out.
    auto cf = [](CosPtr cfm) {
        auto filter = CosDictionary::make();
        if (cfm) filter->set("CFM", cfm);
        auto all = CosDictionary::make();
        all->set("StdCF", filter);
        return all;
    };
    // Cases without /Filter still reach the crypt filter checks, and a /StrF naming a filter
    // absent from /CF, or a filter with no /CFM, both yield "crypt filter " with an empty name
    // after the space.
    const Case cases[] = {
        {{{"Filter", cosName("FooSec")}, {"V", cosInt(2)}}, "security handler FooSec"},
        {{{"Filter", cosName("Standard")}, {"V", cosInt(3)}}, "/V 3"},
        {{{"Filter", cosName("Standard")}}, "/V 0"},
        {{{"V", cosInt(4)}, {"StmF", cosName("StdCF")}, {"CF", cf(cosName("FooBar"))}},
         "crypt filter FooBar"},
        {{{"V", cosInt(4)}, {"StrF", cosName("StdCF")}, {"CF", cf(nullptr)}}, "crypt filter "},
        {{{"V", cosInt(4)}, {"StrF", cosName("Other")}, {"CF", cf(cosName("V2"))}},
         "crypt filter "},
        {{{"V", cosInt(4)},
          {"R", cosInt(4)},
          {"StmF", cosName("StdCF")},
          {"CF", cf(cosName("AESV3"))}},
         "crypt filter AESV3"},
        {{{"V", cosInt(2)}, {"R", cosInt(7)}}, "/R 7"},
    };
    for (const Case& c : cases) {
        auto encrypt = CosDictionary::make();
        for (const auto& [k, v] : c.entries) encrypt->set(k, v);
        try {
            // Empty ID and password: the scheme error must be thrown before any password check,
            // since a CosPasswordException would escape this catch and fail the test.
            StandardSecurityHandler::fromEncrypt(*encrypt, "", "", {});
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const UnsupportedEncryptionException& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

TEST(StandardSecurityHandler, SignatureContentsAreRecognised) {
    auto sig = CosDictionary::make();
    sig->set("Type", cosName("Sig"));
    // A /Type /Sig dictionary marks only its /Contents key; other keys such as /Name stay ordinary
    // strings.
    EXPECT_TRUE(StandardSecurityHandler::isSignatureContents(*sig, "Contents"));
    EXPECT_FALSE(StandardSecurityHandler::isSignatureContents(*sig, "Name"));
    auto plain = CosDictionary::make();
    EXPECT_FALSE(StandardSecurityHandler::isSignatureContents(*plain, "Contents"));
    // Without /Type, a /ByteRange entry alone is enough for /Contents to count as signature
    // contents.
    plain->set("ByteRange", CosArray::make());
    EXPECT_TRUE(StandardSecurityHandler::isSignatureContents(*plain, "Contents"));
}

// ---- Files encrypted by qpdf -------------------------------------------------------------

const char kContent[] = "0 0 m 100 100 l S";
const char kXmp[] = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>plain metadata</x:xmpmeta>";

// A small file with an indirect string, Info strings, a content stream and XMP metadata.
Bytes plainFile() {
    CosDocumentBuilder b;
    auto catalog = CosDictionary::make();
    auto pages = CosDictionary::make();
    auto page = CosDictionary::make();
    auto catalogRef = b.add(catalog);
    auto pagesRef = b.add(pages);
    auto pageRef = b.add(page);
    auto contentRef = b.add(CosStream::make(CosDictionary::make(), Bytes::copyOf(kContent)));
    // The secret string is an indirect object of its own, so it is encrypted under its own object
    // number, while /Title is a direct string inside the Info dictionary.
    auto secretRef = b.add(CosString::make("Indirect secret string"));
    auto info = CosDictionary::make();
    info->set("Title", CosString::make("Plain title"));
    info->set("Subject", secretRef);
    auto infoRef = b.add(info);
    auto xmpDict = CosDictionary::make();
    xmpDict->set("Type", cosName("Metadata"));
    xmpDict->set("Subtype", cosName("XML"));
    auto xmpRef = b.add(CosStream::make(xmpDict, Bytes::copyOf(kXmp)));
    catalog->set("Type", cosName("Catalog"));
    catalog->set("Pages", pagesRef);
    catalog->set("Metadata", xmpRef);
    pages->set("Type", cosName("Pages"));
    pages->set("Kids", CosArray::make({pageRef}));
    pages->set("Count", cosInt(1));
    page->set("Type", cosName("Page"));
    page->set("Parent", pagesRef);
    page->set("MediaBox", CosArray::make({cosInt(0), cosInt(0), cosInt(200), cosInt(200)}));
    page->set("Contents", contentRef);
    // The catalog and Info references become the trailer's root and /Info.
    return b.build(catalogRef, infoRef);
}

// One encryption setting: qpdfArgs is appended after "--encrypt user owner", and the other fields
// are what the handler must report after opening; clearMetadata true means encryptMetadata() must
// be false.
struct Variant {
    const char* name;
    const char* qpdfArgs;
    int revision;
    PdfCipher cipher;
    int keyBits;
    bool clearMetadata;
};

// The name field becomes the test-name suffix through the generator passed to
// INSTANTIATE_TEST_SUITE_P below.
const Variant kVariants[] = {
    {"R2_RC4_40", "40", 2, PdfCipher::rc4, 40, false},
    {"R3_RC4_128", "128 --use-aes=n", 3, PdfCipher::rc4, 128, false},
    {"R4_RC4_128", "128 --force-V4 --use-aes=n", 4, PdfCipher::rc4, 128, false},
    {"R4_AES_128", "128 --use-aes=y", 4, PdfCipher::aes128, 128, false},
    {"R4_AES_128_clear_metadata", "128 --use-aes=y --cleartext-metadata", 4, PdfCipher::aes128, 128,
     true},
    {"R5_AES_256", "256 --force-R5", 5, PdfCipher::aes256, 256, false},
    {"R6_AES_256", "256", 6, PdfCipher::aes256, 256, false},
};

class EncryptedFixture : public ::testing::TestWithParam<Variant> {
protected:
    // Produces enc.pdf and enc-objstm.pdf from the same plain file, the second with object streams
    // generated so encrypted objects also sit inside object streams, then asks qpdf for each
    // file's key under the user password.
    void SetUp() override {
        if (!hasTool("qpdf")) GTEST_SKIP() << "qpdf not installed";
        writeFile(dir_ / "plain.pdf", plainFile());
        for (bool objectStreams : {false, true}) {
            std::string out = objectStreams ? "enc-objstm.pdf" : "enc.pdf";
            auto r = run("qpdf --allow-weak-crypto " +
                         std::string(objectStreams ? "--object-streams=generate " : "") +
                         "--encrypt user owner " + GetParam().qpdfArgs + " -- " +
                         quote((dir_ / "plain.pdf").string()) + " " + quote((dir_ / out).string()));
            ASSERT_EQ(r.exitCode, 0) << r.output;
        }
        for (const char* file : {"enc.pdf", "enc-objstm.pdf"}) {
            auto r = run("qpdf --show-encryption --show-encryption-key --password=user " +
                         quote((dir_ / file).string()));
            auto at = r.output.find("Encryption key = ");
            ASSERT_NE(at, std::string::npos) << r.output;
            // 17 is the length of "Encryption key = "; the substring runs from there to the end of
            // that line, giving the key as hex text stored under the file name.
            qpdfKey_[file] = r.output.substr(at + 17, r.output.find('\n', at) - at - 17);
        }
    }

    // Resolves the trailer's /Info through the document so an indirect Info dictionary is loaded
    // before use.
    static CosDictPtr info(CosDocument& doc) {
        return cosCast<CosDictionary>(doc.resolve(doc.trailer()->get("Info")));
    }
    // Follows Catalog /Pages, the first /Kids entry and its /Contents, resolving each reference,
    // to reach the single page's content stream.
    static CosStreamPtr pageContent(CosDocument& doc) {
        auto pages = cosCast<CosDictionary>(doc.resolve(doc.catalog()->get("Pages")));
        auto kids = cosCast<CosArray>(doc.resolve(pages->get("Kids")));
        auto page = cosCast<CosDictionary>(doc.resolve(kids->at(0)));
        return cosCast<CosStream>(doc.resolve(page->get("Contents")));
    }
    // Returns a marker instead of text when the object is not a string, so a mismatch shows up as
    // a readable EXPECT_EQ failure rather than a null dereference.
    static std::string textOf(CosDocument& doc, const CosPtr& object) {
        auto s = cosCast<CosString>(doc.resolve(object));
        return s ? s->text() : "<not a string>";
    }

    // Per-test temporary directory holding the plain, encrypted, saved and decrypted files.
    TempDir dir_;
    // Maps "enc.pdf" and "enc-objstm.pdf" to the hex file key qpdf reported for that file.
    std::map<std::string, std::string> qpdfKey_;
};

TEST_P(EncryptedFixture, OpensWithUserAndOwnerPasswordAndReadsPlainValues) {
    const Variant& v = GetParam();
    for (const char* file : {"enc.pdf", "enc-objstm.pdf"}) {
        Bytes bytes = readFile(dir_ / file);
        for (const char* password : {"user", "owner"}) {
            SCOPED_TRACE(std::string(file) + " with " + password);
            auto doc = CosDocument::open(bytes, password);
            const auto& h = doc->securityHandler();
            ASSERT_TRUE(h);
            // Both passwords must lead to the same file key qpdf used, since one key encrypts the
            // whole file.
            EXPECT_EQ(hex(h->fileKey()), qpdfKey_[file]);
            EXPECT_EQ(h->revision(), v.revision);
            EXPECT_EQ(h->streamCipher(), v.cipher);
            EXPECT_EQ(h->stringCipher(), v.cipher);
            EXPECT_EQ(h->keyLengthBits(), v.keyBits);
            // Metadata encryption is on unless the variant asked for cleartext metadata.
            EXPECT_EQ(h->encryptMetadata(), !v.clearMetadata);
            EXPECT_EQ(h->authenticatedAsOwner(), std::string(password) == "owner");
            auto i = info(*doc);
            ASSERT_TRUE(i);
            EXPECT_EQ(textOf(*doc, i->get("Title")), "Plain title");
            EXPECT_EQ(textOf(*doc, i->get("Subject")), "Indirect secret string");
            // The content stream and the XMP stream must decode to the exact bytes written, in the
            // clear-metadata variant as well.
            EXPECT_EQ(doc->decodeStreamData(pageContent(*doc)).toString(), kContent);
            auto xmp = cosCast<CosStream>(doc->resolve(doc->catalog()->get("Metadata")));
            ASSERT_TRUE(xmp);
            EXPECT_EQ(doc->decodeStreamData(xmp).toString(), kXmp);
        }
        EXPECT_THROW(CosDocument::open(bytes, "wrong"), CosPasswordException);
        // The user password is "user", so an empty password must fail like any other wrong one.
        EXPECT_THROW(CosDocument::open(bytes, ""), CosPasswordException);
    }
}

TEST_P(EncryptedFixture, UpdateReadsBackWithQpdfAndWithOurReader) {
    for (const char* file : {"enc.pdf", "enc-objstm.pdf"}) {
        SCOPED_TRACE(file);
        Bytes original = readFile(dir_ / file);
        auto doc = CosDocument::open(original, "user");
        // The updater is attached before any edits so it can track added objects and those passed
        // to markChanged.
        CosIncrementalUpdater updater(doc);
        auto i = info(*doc);
        ASSERT_TRUE(i);
        // Edits the loaded Info dictionary in place; markChanged below is what makes the updater
        // rewrite it.
        i->set("Title", CosString::fromText("Changed title \xC3\xBC\xE2\x82\xAC"));
        auto added = updater.addObject(
            CosStream::make(CosDictionary::make(), Bytes::copyOf("new stream payload")));
        auto addedString = updater.addObject(CosString::make("added (string) object"));
        i->set("Extra", added);
        i->set("ExtraString", addedString);
        auto sig = CosDictionary::make();
        sig->set("Type", cosName("Sig"));
        // Three raw bytes written as a hex string; as signature /Contents they must stay
        // unencrypted, so they can be found verbatim in the tail.
        sig->set("Contents", CosString::make("\x0A\x0B\x0C", true));
        sig->set("Name", CosString::make("signer"));
        i->set("Sig", updater.addObject(sig));
        updater.markChanged(i);
        // A loaded stream saved unchanged keeps the file's payload; a replaced one is encrypted.
        updater.markChanged(pageContent(*doc));
        auto xmp = cosCast<CosStream>(doc->resolve(doc->catalog()->get("Metadata")));
        xmp->setData(Bytes::copyOf("<x:xmpmeta>changed</x:xmpmeta>"));
        xmp->dictionary()->remove("Filter");
        xmp->dictionary()->remove("DecodeParms");
        EXPECT_FALSE(xmp->payloadEncrypted());
        updater.markChanged(xmp);

        Bytes saved = updater.save();
        ASSERT_GT(saved.size(), original.size());
        // An incremental save only appends: the first original.size() bytes must equal the input
        // file byte for byte.
        EXPECT_EQ(saved.slice(0, original.size()), original);
        std::string tail = saved.slice(original.size()).toString();
        EXPECT_NE(tail.find("<0A0B0C>"), std::string::npos) << "signature contents stay plain";
        // None of these plaintexts may appear in the appended tail, since strings and stream data
        // written there are encrypted; only the signature /Contents is exempt.
        EXPECT_EQ(tail.find("(signer)"), std::string::npos);
        EXPECT_EQ(tail.find("new stream payload"), std::string::npos);
        EXPECT_EQ(tail.find("Changed title"), std::string::npos);
        writeFile(dir_ / "saved.pdf", saved);

        // qpdf must accept the saved file structurally and decrypt it with the user password.
        auto check = run("qpdf --check --password=user " + quote((dir_ / "saved.pdf").string()));
        EXPECT_EQ(check.exitCode, 0) << check.output;
        auto dec = run("qpdf --decrypt --password=user " + quote((dir_ / "saved.pdf").string()) +
                       " " + quote((dir_ / "dec.pdf").string()));
        ASSERT_EQ(dec.exitCode, 0) << dec.output;

        // qpdf did the decryption; reading its plain output needs no security handler.
        auto plain = CosDocument::open(readFile(dir_ / "dec.pdf"));
        EXPECT_FALSE(plain->isEncrypted());
        // Loops over a single document so the same checks could take more readers.
        for (auto* reread : {plain.get()}) {
            auto ri = info(*reread);
            ASSERT_TRUE(ri);
            EXPECT_EQ(textOf(*reread, ri->get("Title")), "Changed title \xC3\xBC\xE2\x82\xAC");
            EXPECT_EQ(textOf(*reread, ri->get("Subject")), "Indirect secret string");
            EXPECT_EQ(textOf(*reread, ri->get("ExtraString")), "added (string) object");
            auto extra = cosCast<CosStream>(reread->resolve(ri->get("Extra")));
            ASSERT_TRUE(extra);
            EXPECT_EQ(reread->decodeStreamData(extra).toString(), "new stream payload");
            EXPECT_EQ(reread->decodeStreamData(pageContent(*reread)).toString(), kContent);
        }
        // Our own reader must open the saved file with either password and decrypt both updated
        // and unchanged objects, including the new XMP stream that has no filters.
        for (const char* password : {"user", "owner"}) {
            auto ours = CosDocument::open(saved, password);
            auto ri = info(*ours);
            ASSERT_TRUE(ri);
            EXPECT_EQ(textOf(*ours, ri->get("Title")), "Changed title \xC3\xBC\xE2\x82\xAC");
            EXPECT_EQ(textOf(*ours, ri->get("Subject")), "Indirect secret string");
            EXPECT_EQ(textOf(*ours, ri->get("ExtraString")), "added (string) object");
            auto extra = cosCast<CosStream>(ours->resolve(ri->get("Extra")));
            ASSERT_TRUE(extra);
            EXPECT_EQ(ours->decodeStreamData(extra).toString(), "new stream payload");
            EXPECT_EQ(ours->decodeStreamData(pageContent(*ours)).toString(), kContent);
            auto rx = cosCast<CosStream>(ours->resolve(ours->catalog()->get("Metadata")));
            ASSERT_TRUE(rx);
            EXPECT_EQ(ours->decodeStreamData(rx).toString(), "<x:xmpmeta>changed</x:xmpmeta>");
            auto rs = cosCast<CosDictionary>(ours->resolve(ri->get("Sig")));
            ASSERT_TRUE(rs);
            // The signature /Contents reads back byte for byte, so it was neither encrypted on
            // write nor decrypted on read.
            EXPECT_EQ(cosCast<CosString>(rs->get("Contents"))->bytes(), "\x0A\x0B\x0C");
            EXPECT_EQ(textOf(*ours, rs->get("Name")), "signer");
        }
    }
}

TEST_P(EncryptedFixture, ReplaceableIvMakesOutputReproducible) {
    auto doc = CosDocument::open(readFile(dir_ / "enc.pdf"), "owner");
    int counter = 0;
    // The handler's IV source is a replaceable callable; this one returns 16 bytes, fifteen 0x42
    // then a counter byte, so the sequence depends only on the counter.
    doc->securityHandler()->randomIv = [&counter] {
        return std::string(15, '\x42') + static_cast<char>(counter++);
    };
    CosIncrementalUpdater updater(doc);
    updater.addObject(CosStream::make(CosDictionary::make(), Bytes::copyOf("payload")));
    updater.addObject(CosString::make("text"));
    Bytes first = updater.saveTail();
    // Restarting the counter replays the same IVs, so a second saveTail must produce identical
    // bytes.
    counter = 0;
    EXPECT_EQ(updater.saveTail(), first);
}

// Runs every EncryptedFixture test once per entry of kVariants.
INSTANTIATE_TEST_SUITE_P(Qpdf, EncryptedFixture, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StandardSecurityHandler, NonAsciiPasswordsMatchQpdfInComposedAndDecomposedForm) {
    if (!hasTool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    const std::string composed = "p\xC3\xA4ssw\xC3\xB6rd\xE2\x82\xAC";     // pässwörd€
    const std::string decomposed = "pa\xCC\x88ssw\xC3\xB6rd\xE2\x82\xAC";  // a + U+0308
    TempDir dir;
    writeFile(dir / "plain.pdf", plainFile());
    // The argument sets match the revision 2, revision 4 AES-128, revision 5 and revision 6
    // entries of kVariants.
    for (const char* args : {"40", "128 --use-aes=y", "256 --force-R5", "256"}) {
        SCOPED_TRACE(args);
        auto r = run("qpdf --allow-weak-crypto --encrypt " + quote(composed) + " owner " + args +
                     " -- " + quote((dir / "plain.pdf").string()) + " " +
                     quote((dir / "enc.pdf").string()));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        // The key is taken from qpdf using the composed password, the form the file was encrypted
        // with.
        auto k = run("qpdf --show-encryption --show-encryption-key --password=" + quote(composed) +
                     " " + quote((dir / "enc.pdf").string()));
        auto at = k.output.find("Encryption key = ");
        ASSERT_NE(at, std::string::npos) << k.output;
        std::string key = k.output.substr(at + 17, k.output.find('\n', at) - at - 17);
        Bytes bytes = readFile(dir / "enc.pdf");
        // Both the composed and the decomposed form must give qpdf's key and authenticate as user,
        // not owner.
        for (const std::string& password : {composed, decomposed}) {
            auto doc = CosDocument::open(bytes, password);
            EXPECT_EQ(hex(doc->securityHandler()->fileKey()), key);
            EXPECT_FALSE(doc->securityHandler()->authenticatedAsOwner());
        }
        // The same password without the final euro sign must be refused, so a prefix of the
        // password does not match.
        EXPECT_THROW(CosDocument::open(bytes, "p\xC3\xA4ssw\xC3\xB6rd"), CosPasswordException);
    }
}

// The loop rule read literally (round numbers from 0, checked before counting the round):
// stops one round later than qpdf in about one case in eight.
std::string literalRuleHash(const std::string& password, const std::string& salt,
                            const std::string& extra) {
    // Starts from SHA-256 of password, salt and extra input, the same starting key as the
    // revision-6 hash.
    std::string k = crypto::sha256(password + salt + extra);
    for (int round = 0;; ++round) {
        // Each round encrypts 64 copies of password, current key and extra input with AES-128-CBC,
        // using key bytes 0-15 as key and 16-31 as IV.
        std::string block = password + k + extra, k1;
        for (int i = 0; i < 64; ++i) k1 += block;
        std::string e = crypto::aesCbcEncrypt(k.substr(0, 16), k.substr(16, 16), k1);
        unsigned sum = 0;
        // The first 16 ciphertext bytes summed modulo 3 pick SHA-256, SHA-384 or SHA-512 for the
        // next key; e.g. a sum of 2041 leaves remainder 1 and selects SHA-384.
        for (int i = 0; i < 16; ++i) sum += static_cast<uint8_t>(e[i]);
        k = sum % 3 == 0 ? crypto::sha256(e) : sum % 3 == 1 ? crypto::sha384(e) : crypto::sha512(e);
        // Stops once round is at least 64 and the last ciphertext byte is not above round - 32; at
        // round 64 a last byte of 40 continues (40 > 32), and by round 287 round - 32 reaches 255,
        // so the loop always ends.
        if (!(round < 64 || static_cast<uint8_t>(e.back()) > round - 32)) break;
    }
    // Only the first 32 bytes are returned, which trims the longer SHA-384 and SHA-512 results.
    return k.substr(0, 32);
}

TEST(StandardSecurityHandler, RevisionSixLoopRuleIsSettledAgainstQpdf) {
    if (!hasTool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    TempDir dir;
    writeFile(dir / "plain.pdf", plainFile());
    int discriminating = 0;
    // Twelve files with four hashes each give 48 comparisons between the handler's hash and the
    // literal rule.
    for (int file = 0; file < 12; ++file) {
        // Every qpdf run draws fresh salts and a fresh file key.
        auto r = run("qpdf --encrypt user owner 256 -- " + quote((dir / "plain.pdf").string()) +
                     " " + quote((dir / "enc.pdf").string()));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        auto k = run("qpdf --show-encryption --show-encryption-key --password=user " +
                     quote((dir / "enc.pdf").string()));
        auto at = k.output.find("Encryption key = ");
        ASSERT_NE(at, std::string::npos) << k.output;
        // 64 hex digits are the 32-byte AES-256 file key.
        std::string key = k.output.substr(at + 17, 64);
        Bytes bytes = readFile(dir / "enc.pdf");
        for (const char* password : {"user", "owner"}) {
            auto doc = CosDocument::open(bytes, password);
            // The handler must reproduce qpdf's key with both passwords, so its loop rule agrees
            // with qpdf on every file here.
            EXPECT_EQ(hex(doc->securityHandler()->fileKey()), key) << password;
        }
        auto doc = CosDocument::open(bytes, "user");
        auto encrypt = cosCast<CosDictionary>(doc->resolve(doc->trailer()->get("Encrypt")));
        ASSERT_TRUE(encrypt);
        std::string u = cosCast<CosString>(doc->resolve(encrypt->get("U")))->bytes();
        std::string o = cosCast<CosString>(doc->resolve(encrypt->get("O")))->bytes();
        // Bytes 32-39 and 40-47 of /U are its two salts; the owner hashes use the same slices of
        // /O and take the first 48 bytes of /U as extra input.
        const std::pair<std::string, std::string> inputs[] = {{"user", u.substr(32, 8)},
                                                              {"user", u.substr(40, 8)}};
        // Counts hashes where the two rules disagree; a single disagreement shows the literal rule
        // would reject some file that the handler opens.
        for (const auto& [pw, salt] : inputs)
            discriminating +=
                pdfAes256PasswordHash(6, pw, salt, "") != literalRuleHash(pw, salt, "");
        for (const std::string& salt : {o.substr(32, 8), o.substr(40, 8)})
            discriminating += pdfAes256PasswordHash(6, "owner", salt, u.substr(0, 48)) !=
                              literalRuleHash("owner", salt, u.substr(0, 48));
    }
    // The files above would not all open under the literal rule.
    EXPECT_GT(discriminating, 0);
}

// Replaces the first occurrence in place; the caller must pass a same-length replacement, and a
// missing pattern records a test failure and leaves the text unchanged.
std::string replaceSameLength(std::string text, const std::string& from, const std::string& to) {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(StandardSecurityHandler, VersionFourWithoutLengthUsesA128BitKey) {
    if (!hasTool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    TempDir dir;
    writeFile(dir / "plain.pdf", plainFile());
    auto r = run("qpdf --allow-weak-crypto --encrypt user owner 128 --force-V4 --use-aes=n -- " +
                 quote((dir / "plain.pdf").string()) + " " + quote((dir / "enc.pdf").string()));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    auto k = run("qpdf --show-encryption --show-encryption-key --password=user " +
                 quote((dir / "enc.pdf").string()));
    auto at = k.output.find("Encryption key = ");
    ASSERT_NE(at, std::string::npos) << k.output;
    // 32 hex digits are the 16-byte key of a 128-bit file.
    std::string key = k.output.substr(at + 17, 32);
    // Same-length renames keep every offset valid.
    std::string withoutTop =
        replaceSameLength(readFile(dir / "enc.pdf").toString(), "/Length 128 /O", "/Lengtx 128 /O");
    std::string withoutAny =
        replaceSameLength(withoutTop, "/CFM /V2 /Length 16", "/CFM /V2 /Lengtx 16");
    for (const std::string& file : {withoutTop, withoutAny}) {
        auto doc = CosDocument::open(Bytes::copyOf(file), "user");
        // With no /Length at all, the V4 handler must still use a 128-bit key and derive qpdf's
        // key.
        EXPECT_EQ(doc->securityHandler()->keyLengthBits(), 128);
        EXPECT_EQ(hex(doc->securityHandler()->fileKey()), key);
        auto info = cosCast<CosDictionary>(doc->resolve(doc->trailer()->get("Info")));
        ASSERT_TRUE(info);
        // Title is a direct string inside Info, so bytes() must already hold the decrypted text.
        EXPECT_EQ(cosCast<CosString>(info->get("Title"))->bytes(), "Plain title");
    }
}

TEST(StandardSecurityHandler, ShortAesPayloadDecryptsToNothing) {
    if (!hasTool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    TempDir dir;
    writeFile(dir / "plain.pdf", plainFile());
    auto r = run("qpdf --encrypt user owner 128 --use-aes=y -- " +
                 quote((dir / "plain.pdf").string()) + " " + quote((dir / "enc.pdf").string()));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    auto doc = CosDocument::open(readFile(dir / "enc.pdf"), "user");
    auto& h = *doc->securityHandler();
    // A 20-byte payload is a 16-byte IV followed by only 4 bytes, less than one cipher block; the
    // test requires an empty result rather than an exception.
    EXPECT_TRUE(h.decryptStream(Bytes::copyOf(std::string(20, 'x')), 4, 0).empty());
    // Round trip through the stream cipher, including a length that is a whole block.
    for (size_t n : {0, 1, 15, 16, 17, 32, 1000}) {
        std::string data(n, 'd');
        Bytes enc = h.encryptStream(Bytes::copyOf(data), 9, 0);
        // Output is the 16-byte IV plus padded ciphertext, and padding always adds a block when n
        // is a multiple of 16: n = 16 gives 16 + 2*16 = 48 bytes, n = 0 gives 32.
        EXPECT_EQ(enc.size(), 16 + (n / 16 + 1) * 16);
        EXPECT_EQ(h.decryptStream(enc, 9, 0).toString(), data);
        // Object number 10 instead of 9 gives a different per-object key, so decryption must not
        // yield the data.
        EXPECT_NE(h.decryptStream(enc, 10, 0).toString(), data);  // object keys differ
    }
}

}  // namespace
}  // namespace chalkor
