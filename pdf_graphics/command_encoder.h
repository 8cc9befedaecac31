#pragma once
// The writing half of the command codec, shared by serializeCommands and the streaming writer
// so that both produce the same bytes. Internal to pdf_graphics: include command_codec.h or
// streaming_command_writer.h instead.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pdf_graphics/command_codec.h"
#include "pdf_graphics/render_command.h"

namespace chalkor::command_encoding {

enum Tag : uint8_t {
    tagSave = 0,
    tagRestore = 1,
    tagFill = 2,
    tagFillGradient = 3,
    tagFillMesh = 4,
    tagStroke = 5,
    tagClip = 6,
    tagText = 7,
    tagImage = 8,
    tagBlend = 9,
    tagBeginGroup = 10,
    tagEndGroup = 11,
    tagBeginSoftMasked = 12,
    tagEndSoftMasked = 13,
    tagOverprint = 14,
    tagTiledCell = 15,
};

enum CosTag : uint8_t {
    cosTagNull = 0,
    cosTagBool = 1,
    cosTagInteger = 2,
    cosTagReal = 3,
    cosTagString = 4,
    cosTagName = 5,
    cosTagArray = 6,
    cosTagDictionary = 7,
    cosTagStream = 8,
};

inline constexpr uint8_t kFillColor = 1, kStrokeFollows = 2, kAlphaFollows = 4;
inline constexpr uint8_t kFillFlagMask = 0b110101;

// Signals an image that may not be encoded; serializeCommands then gives none.
struct UnencodableImage {};

// Whether a command must first write the saves still pending: it changes state that a
// restore has to undo.
bool protectedByScopes(PdfRenderCommandKind kind);

// Compact lists drop saves and restores that protect nothing: a save is written only when a
// clip, group, mask or cell follows inside it, and its restore only then.
class ScopeCompactor {
public:
    ScopeCompactor() { scopes_.reserve(16); }
    void save() { scopes_.push_back(0); }
    // Pops the innermost scope; true when its restore must be written (its save was, or there
    // was no open save).
    bool restore();
    // Marks the pending scopes from the top down to the first written one as written and
    // returns how many saves must be written for them.
    size_t emitPending();

private:
    // One entry per open save: whether its save was written.
    std::vector<uint8_t> scopes_;
};

class Encoder {
public:
    explicit Encoder(const PdfCommandEncodeOptions& options);

    const std::vector<uint8_t>& bytes() const { return out_; }
    std::vector<uint8_t> take() { return std::move(out_); }
    size_t size() const { return out_.size(); }
    // Overwrites the uint32 written at `at`.
    void patchU32(size_t at, uint32_t v);

    void byte(uint8_t v) { out_.push_back(v); }
    void u32(uint32_t v);
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void f64(double v);
    void boolean(bool v) { byte(v ? 1 : 0); }
    void str(std::string_view s);
    void u16str(const std::u16string& s) { str(utf16ToUtf8(s)); }
    void rawBytes(std::span<const uint8_t> b);
    void f64list(const std::vector<double>& v);
    void color(const PdfColor& c);
    void rect(const PdfRect& r);
    void matrix(const PdfMatrix& m);

    // Whole commands, tag included. `depth` is the nesting of the list they are written in.
    void fillPath(const PdfPath& p, const PdfColor& c, PdfFillRule rule, double alpha);
    void strokePath(const PdfPath& p, const PdfColor& c, const PdfStroke& s, double alpha);
    void clipPath(const PdfPath& p, PdfFillRule rule);
    void fillPathGradient(const PdfPath& p, PdfFillRule rule, const PdfGradient& g, double alpha);
    void fillMesh(const PdfMesh& m, double alpha);
    void drawText(const PdfTextRun& run);
    // Throws UnencodableImage for an image that can be neither referenced nor inlined when
    // placeholders are off.
    void drawImage(const PdfImageRequest& r);
    void setBlendMode(PdfBlendMode mode);
    void setOverprint(bool fillOverprint, bool strokeOverprint, int mode);
    void beginGroup(double alpha, bool knockout, bool isolated,
                    const std::optional<PdfRect>& bounds, const std::optional<PdfColor>& backdrop);
    // Everything of an end soft-masked command before its mask list.
    void endSoftMaskedHeader(bool luminosity, const PdfRect& bounds, double backdrop,
                             double transferScale, double transferOffset);
    void drawTiledCell(const std::vector<double>& dx, const std::vector<double>& dy,
                       const PdfCommandListPtr& cell, int depth);
    void command(const PdfRenderCommand& c, bool compact, int depth);
    // A count and the commands; compact lists go through their own ScopeCompactor. Throws
    // std::length_error for lists nested deeper than limits::kMaxRenderCommandNesting.
    void writeList(const PdfCommandList& commands, bool compact, std::optional<size_t> limit,
                   int depth);

    static std::string utf16ToUtf8(const std::u16string& s);

private:
    void path(const PdfPath& p);
    void gradient(const PdfGradient& g);
    void mesh(const PdfMesh& m);
    void fillPaint(const PdfColor& c, PdfFillRule rule, double alpha);
    void strokePaint(const PdfColor& c, const PdfStroke& s, double alpha);
    void outlineRef(const std::optional<PdfPath>& outline);
    void textRun(const PdfTextRun& run);
    void cos(const CosPtr& object, int depth);
    void dictionary(const CosDictionary& d, int depth);
    void image(const PdfImageRequest& r);
    void cellRef(const PdfCommandListPtr& list, int depth);

    const PdfCommandEncodeOptions options_;
    std::vector<uint8_t> out_;
    std::optional<PdfColor> lastColor_;
    std::optional<PdfStroke> lastStroke_;
    double lastAlpha_;
    std::unordered_map<const void*, uint32_t> outlineIds_;
    // Keeps every numbered outline and cell alive while encoding, so that no address is reused.
    std::vector<PdfPath> outlineKeep_;
    std::unordered_map<const void*, uint32_t> cellIds_;
    std::vector<PdfCommandListPtr> cellKeep_;
};

}  // namespace chalkor::command_encoding
