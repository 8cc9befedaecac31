// Pictures, standard stamps and link targets for `annots ... -o OUT`.
//
//   --add-image PAGE X0 Y0 X1 Y1 IMAGE   (or PAGE L,B,R,T IMAGE) a PNG or JPEG as a picture stamp,
//                                        fitted into the rectangle with its proportions kept;
//                                        IMAGE@WxH stores at most W x H pixels (downsampled)

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "pdf_document/annotations/link_target.h"
#include "pdf_document/limits.h"
#include "tools/cli/annot_edits.h"

namespace chalkor::cli {

namespace {

// The map is a function-local static, so it exists by the time any file's static initializer (such
// as imageRegistered below) calls registerAnnotEdit, whatever order those initializers run in;
// being a std::map, it keeps options sorted by name.
std::map<std::string, AnnotEdit>& registry() {
    static std::map<std::string, AnnotEdit> map;
    return map;
}

// strtod must consume the whole text. "3.5" gives 3.5, while "3,5" stops at the comma and throws,
// as do an empty string, "12pt" and any infinite or NaN result.
double number(const std::string& text, const std::string& what) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(v))
        throw std::invalid_argument(what + ": \"" + text + "\" is not a number");
    return v;
}

// The size is taken by seeking to the end and is checked against the limit before anything is
// allocated; a read that delivers fewer bytes leaves the stream failed and throws.
std::vector<uint8_t> readImageFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::invalid_argument("--add-image: cannot read " + path);
    in.seekg(0, std::ios::end);
    const auto size = in.tellg();
    if (size < 0 || uint64_t(size) > limits::kMaxEmbeddedImageFileBytes)
        throw std::invalid_argument("--add-image: " + path + " is too large");
    in.seekg(0);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!in) throw std::invalid_argument("--add-image: cannot read " + path);
    return bytes;
}

// Tells the caller how many values the option takes: "2 10,10,200,100 a.png" has a comma in its
// second value, so 3 are taken (PAGE, L,B,R,T, IMAGE); otherwise 6 are taken (PAGE, four numbers,
// IMAGE).
size_t rectForm(const std::vector<std::string>& following) {
    // PAGE L,B,R,T IMAGE or PAGE X0 Y0 X1 Y1 IMAGE
    return following.size() > 1 && following[1].find(',') != std::string::npos ? 3 : 6;
}

// Runs at static initialization so the option is in the registry before any command line is
// parsed; the bool itself is never read.
const bool imageRegistered = registerAnnotEdit({
    "--add-image",
    "    --add-image PAGE X0 Y0 X1 Y1 IMAGE    a PNG or JPEG picture stamp fitted into the\n"
    "                                          rectangle (also PAGE L,B,R,T IMAGE); with\n"
    "                                          IMAGE@WxH it is stored at most W x H pixels",
    rectForm,
    [](AnnotEditContext& c, const std::vector<std::string>& v) {
        const int page = c.pageOf(v[0]);
        // The rectangle is everything between the page and the image: one value in the comma form
        // (3 values) or four in the spaced form (6 values).
        const PdfRect box = parseAnnotRect(v, 1, v.size() - 2, "--add-image");
        std::string path = v.back();
        int maxW = 0, maxH = 0;
        // "photo.jpg@800x600" asks for downsampling; a file whose name has an "@" still opens.
        if (auto at = path.rfind('@'); at != std::string::npos && !std::ifstream(path)) {
            const std::string size = path.substr(at + 1);
            const auto x = size.find('x');
            if (x == std::string::npos)
                throw std::invalid_argument("--add-image: the size after @ is WxH");
            // int() truncates the parsed number, so "800.9" gives 800; when both sizes are 0 or
            // less, no downsampling is done.
            maxW = int(number(size.substr(0, x), "--add-image"));
            maxH = int(number(size.substr(x + 1), "--add-image"));
            path = path.substr(0, at);
        }
        const std::vector<uint8_t> bytes = readImageFile(path);
        PdfEmbeddableImage image;
        // Decode errors are thrown again with the file path in front, so the message says which
        // image failed.
        try {
            image = PdfEmbeddableImage::decode(bytes);
            if (maxW > 0 || maxH > 0) image = image.downsampled(bytes, maxW, maxH);
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument("--add-image: " + path + ": " + e.what());
        }
        // The stamp is centred on the box's middle and sized from the box's width and height.
        const PdfRect rect = pdfImageStampRect(
            image, {(box.left() + box.right()) / 2, (box.bottom() + box.top()) / 2}, box.width(),
            box.height());
        c.editing.addImageStamp(page, rect, image, c.mark);
    },
});

}  // namespace

// The option name is copied before the edit is moved into the map; registering the same option
// again replaces the earlier edit.
bool registerAnnotEdit(AnnotEdit edit) {
    std::string option = edit.option;
    registry()[option] = std::move(edit);
    return true;
}

// The returned pointer stays valid because std::map nodes do not move and nothing here erases from
// the registry.
const AnnotEdit* findAnnotEdit(const std::string& option) {
    auto it = registry().find(option);
    return it == registry().end() ? nullptr : &it->second;
}

std::string annotEditUsage() {
    std::string out;
    // Usage lines come out in alphabetical order of option, because the registry is a std::map.
    for (const auto& [option, edit] : registry()) out += edit.usage + "\n";
    return out;
}

// With count 1, the value is split on commas: "10,20,200,100" gives four numbers, and an empty
// piece such as "10,,20,30" makes number() throw. Any other count reads that many separate values.
// Either way, exactly four numbers are required, and the normalized rectangle must have area.
PdfRect parseAnnotRect(const std::vector<std::string>& values, size_t at, size_t count,
                       const std::string& what) {
    std::vector<double> n;
    if (count == 1) {
        std::string text = values[at];
        size_t start = 0;
        for (;;) {
            const size_t comma = text.find(',', start);
            n.push_back(number(
                text.substr(start, comma == std::string::npos ? comma : comma - start), what));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    } else {
        for (size_t k = 0; k < count; ++k) n.push_back(number(values[at + k], what));
    }
    if (n.size() != 4) throw std::invalid_argument(what + ": a rectangle is L,B,R,T");
    const PdfRect r = PdfRect::normalized(n[0], n[1], n[2], n[3]);
    if (!r.hasArea()) throw std::invalid_argument(what + ": the rectangle is empty");
    return r;
}

// rfind(prefix, 0) == 0 tests for a prefix: "page:3" links to the page that pageOf reads from "3",
// and "dest:" must name a destination the document already has. Any other target is used as a URI
// exactly as given.
void addLinkTo(AnnotEditContext& c, int page, const PdfRect& rect, const std::string& target) {
    if (target.rfind("page:", 0) == 0) {
        c.editing.addLinkToDestination(page, rect, c.pageOf(target.substr(5)));
        return;
    }
    if (target.rfind("dest:", 0) == 0) {
        const std::string name = target.substr(5);
        const bool known = pdfNamedDestination(*c.document->cos(), name) != nullptr;
        if (!known)
            throw std::invalid_argument("--add-link: the document has no destination named \"" +
                                        name + "\"");
        c.editing.addLinkToNamedDestination(page, rect, name);
        return;
    }
    c.editing.addLinkToUri(page, rect, target);
}

}  // namespace chalkor::cli
