// `info` section: the standard security handler's parameters and the permission bits.
#include <string>

#include "pdf_cos/security.h"
#include "tools/cli/info.h"

namespace chalkor::cli {

namespace {

// One permission: where its bit sits in /P, and which bit stands in for it under revision 2.
struct Permission {
    int bit;           // 1-based bit of /P
    int revision2Bit;  // the bit that governs it in revision 2
    const char* key;
    const char* label;
};

// Revision 2 has only bits 3 to 6, so each later permission follows one of those. For example,
// fill forms reads bit 6 and assemble reads bit 4.
const Permission kPermissions[] = {
    {3, 3, "print", "print"},
    {4, 4, "modify", "modify"},
    {5, 5, "copy", "copy"},
    {6, 6, "annotate", "annotate"},
    {9, 6, "fillForms", "fill forms"},
    {10, 5, "extractForAccessibility", "extract for accessibility"},
    {11, 4, "assemble", "assemble"},
    {12, 3, "printHighQuality", "print high quality"},
};

// Adds nothing for a document without a security handler. Otherwise it adds an Encryption line
// with the handler parameters and a Permissions line that splits the table into allowed and
// denied.
void encryptionSection(InfoContext& ctx) {
    const auto& h = ctx.doc->securityHandler();
    if (!h) return;
    std::string method = pdfCipherName(h->streamCipher());
    // Both ciphers are named only when strings and streams use different ones.
    if (h->stringCipher() != h->streamCipher())
        method = std::string("strings ") + pdfCipherName(h->stringCipher()) + ", streams " + method;
    ctx.add("Encryption",
            h->filterName() + ", V " + std::to_string(h->version()) + ", R " +
                std::to_string(h->revision()) + ", " + std::to_string(h->keyLengthBits()) +
                "-bit key, " + method + (h->encryptMetadata() ? "" : ", metadata in clear"),
            "encryption",
            {{"filter", h->filterName()},
             {"V", h->version()},
             {"R", h->revision()},
             {"keyLength", h->keyLengthBits()},
             {"method", method},
             {"stringMethod", pdfCipherName(h->stringCipher())},
             {"streamMethod", pdfCipherName(h->streamCipher())},
             {"encryptMetadata", h->encryptMetadata()},
             {"openedAs", h->authenticatedAsOwner() ? "owner" : "user"}});

    // /P is signed; the unsigned copy makes the right shift logical. For bit 3 the shift is 2,
    // testing value 4.
    auto p = static_cast<uint32_t>(h->permissions());
    nlohmann::json perms = {{"P", h->permissions()}};
    std::string allowed, denied;
    for (const Permission& perm : kPermissions) {
        int bit = h->revision() == 2 ? perm.revision2Bit : perm.bit;
        bool granted = (p >> (bit - 1)) & 1u;
        perms[perm.key] = granted;
        std::string& list = granted ? allowed : denied;
        // Appends the label to the allowed or denied list, comma-separated after the first.
        list += (list.empty() ? "" : ", ") + std::string(perm.label);
    }
    ctx.add("Permissions",
            "P " + std::to_string(h->permissions()) +
                "; allowed: " + (allowed.empty() ? "none" : allowed) +
                "; denied: " + (denied.empty() ? "none" : denied),
            "permissions", perms);
}

// Order 20 places this section after the object layer's section, which has order 0.
const bool registered = registerInfoSection({20, encryptionSection});

}  // namespace

}  // namespace chalkor::cli
