#pragma once
// The in-memory form of PDF ("COS") objects. Objects are reference counted (std::shared_ptr);
// identity is pointer identity. Arrays, dictionaries and streams are mutable and compared by
// identity; the other kinds are values.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pdf_cos/bytes.h"
#include "pdf_cos/errors.h"

namespace chalkor {

enum class CosKind : uint8_t {
    null,
    boolean,
    integer,
    real,
    string,
    name,
    array,
    dictionary,
    stream,
    reference,
};

class CosObject;
class CosNull;
class CosBoolean;
class CosInteger;
class CosReal;
class CosString;
class CosName;
class CosArray;
class CosDictionary;
class CosStream;
class CosReference;

using CosPtr = std::shared_ptr<CosObject>;
void cosAppendChildText(std::string& out, const CosObject* child, int depth);
using CosArrayPtr = std::shared_ptr<CosArray>;
using CosDictPtr = std::shared_ptr<CosDictionary>;
using CosStreamPtr = std::shared_ptr<CosStream>;

// (object number, generation) as a plain value; the key of caches and maps.
struct CosObjectId {
    int64_t number = 0;
    int64_t generation = 0;
    friend bool operator==(const CosObjectId&, const CosObjectId&) = default;
    friend auto operator<=>(const CosObjectId&, const CosObjectId&) = default;
};
struct CosObjectIdHash {
    size_t operator()(const CosObjectId& id) const noexcept {
        return std::hash<int64_t>()(id.number * 31 + id.generation * 1000003);
    }
};

class CosObject {
public:
    virtual ~CosObject() = default;
    CosObject(const CosObject&) = delete;
    CosObject& operator=(const CosObject&) = delete;

    CosKind kind() const { return kind_; }
    bool isNull() const { return kind_ == CosKind::null; }
    bool isBoolean() const { return kind_ == CosKind::boolean; }
    bool isInteger() const { return kind_ == CosKind::integer; }
    bool isReal() const { return kind_ == CosKind::real; }
    bool isNumber() const { return kind_ == CosKind::integer || kind_ == CosKind::real; }
    bool isString() const { return kind_ == CosKind::string; }
    bool isName() const { return kind_ == CosKind::name; }
    bool isArray() const { return kind_ == CosKind::array; }
    bool isDictionary() const { return kind_ == CosKind::dictionary; }
    bool isStream() const { return kind_ == CosKind::stream; }
    bool isReference() const { return kind_ == CosKind::reference; }

    // Debug text form, used inside error messages. Nesting deeper than the object depth cap
    // prints as "..." so that a hostile graph cannot overflow the stack.
    std::string toString() const;

    // Numeric value of an integer or real; nullopt for every other kind.
    std::optional<double> numberValue() const;

    // Tag of the document that loaded or stored this object as an indirect object (0: none).
    // Set by that document on its own thread; lets another document refuse it.
    uint32_t ownerTag() const { return ownerTag_; }
    void setOwnerTag(uint32_t tag) { ownerTag_ = tag; }

protected:
    explicit CosObject(CosKind kind) : kind_(kind) {}
    virtual void appendText(std::string& out, int depth) const = 0;
    friend void cosAppendChildText(std::string& out, const CosObject* child, int depth);

private:
    CosKind kind_;
    uint32_t ownerTag_ = 0;  // fits the padding after kind_
};

// Checked downcasts: nullptr when the kind differs.
template <class T>
std::shared_ptr<T> cosCast(const CosPtr& object) {
    if (!object || object->kind() != T::kKind) return nullptr;
    return std::static_pointer_cast<T>(object);
}
template <class T>
const T* cosAs(const CosObject* object) {
    if (!object || object->kind() != T::kKind) return nullptr;
    return static_cast<const T*>(object);
}

class CosNull final : public CosObject {
public:
    static constexpr CosKind kKind = CosKind::null;
    // The one shared instance.
    static const std::shared_ptr<CosNull>& instance();

private:
    CosNull() : CosObject(kKind) {}
    void appendText(std::string& out, int depth) const override;
};

class CosBoolean final : public CosObject {
public:
    static constexpr CosKind kKind = CosKind::boolean;
    // The two shared instances.
    static const std::shared_ptr<CosBoolean>& of(bool value);
    bool value() const { return value_; }

private:
    explicit CosBoolean(bool value) : CosObject(kKind), value_(value) {}
    void appendText(std::string& out, int depth) const override;
    bool value_;
};

// True for the shared constants (null, true, false), which never carry an identity of
// their own and so never enter identity maps.
bool cosIsSharedConstant(const CosObject* object);

class CosInteger final : public CosObject {
public:
    static constexpr CosKind kKind = CosKind::integer;
    explicit CosInteger(int64_t value) : CosObject(kKind), value_(value) {}
    static std::shared_ptr<CosInteger> make(int64_t value) {
        return std::make_shared<CosInteger>(value);
    }
    int64_t value() const { return value_; }

private:
    void appendText(std::string& out, int depth) const override;
    int64_t value_;
};

class CosReal final : public CosObject {
public:
    static constexpr CosKind kKind = CosKind::real;
    explicit CosReal(double value) : CosObject(kKind), value_(value) {}
    static std::shared_ptr<CosReal> make(double value) { return std::make_shared<CosReal>(value); }
    double value() const { return value_; }

private:
    void appendText(std::string& out, int depth) const override;
    double value_;
};

class CosString final : public CosObject {
public:
    static constexpr CosKind kKind = CosKind::string;
    explicit CosString(std::string bytes, bool isHex = false)
        : CosObject(kKind), bytes_(std::move(bytes)), isHex_(isHex) {}
    static std::shared_ptr<CosString> make(std::string bytes, bool isHex = false) {
        return std::make_shared<CosString>(std::move(bytes), isHex);
    }
    // Encodes UTF-8 text: single bytes when they read back (PDFDocEncoding) to the same text,
    // otherwise UTF-16BE with a byte-order mark.
    static std::shared_ptr<CosString> fromText(std::string_view utf8);

    // Raw bytes after unescaping (one char per byte).
    const std::string& bytes() const { return bytes_; }
    bool isHex() const { return isHex_; }
    // Decoded text as UTF-8: UTF-16BE (FE FF), UTF-8 (EF BB BF) or PDFDocEncoding.
    std::string text() const;

private:
    void appendText(std::string& out, int depth) const override;
    std::string bytes_;
    bool isHex_;
};

class CosName final : public CosObject {
public:
    static constexpr CosKind kKind = CosKind::name;
    explicit CosName(std::string value) : CosObject(kKind), value_(std::move(value)) {}
    static std::shared_ptr<CosName> make(std::string value) {
        return std::make_shared<CosName>(std::move(value));
    }
    // The name without its leading '/', after #xx unescaping; one char per byte.
    const std::string& value() const { return value_; }

private:
    void appendText(std::string& out, int depth) const override;
    std::string value_;
};

class CosReference final : public CosObject {
public:
    static constexpr CosKind kKind = CosKind::reference;
    CosReference(int64_t objectNumber, int64_t generation)
        : CosObject(kKind), id_{objectNumber, generation} {}
    explicit CosReference(CosObjectId id) : CosObject(kKind), id_(id) {}
    static std::shared_ptr<CosReference> make(int64_t objectNumber, int64_t generation) {
        return std::make_shared<CosReference>(objectNumber, generation);
    }
    int64_t objectNumber() const { return id_.number; }
    int64_t generation() const { return id_.generation; }
    CosObjectId id() const { return id_; }

private:
    void appendText(std::string& out, int depth) const override;
    CosObjectId id_;
};

class CosArray final : public CosObject {
public:
    static constexpr CosKind kKind = CosKind::array;
    CosArray() : CosObject(kKind) {}
    explicit CosArray(std::vector<CosPtr> items) : CosObject(kKind), items_(std::move(items)) {}
    static CosArrayPtr make(std::vector<CosPtr> items = {}) {
        return std::make_shared<CosArray>(std::move(items));
    }

    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    // Range-checked: std::out_of_range past the end.
    const CosPtr& at(size_t index) const { return items_.at(index); }
    const CosPtr& operator[](size_t index) const { return items_.at(index); }
    void set(size_t index, CosPtr value) { items_.at(index) = std::move(value); }
    void push(CosPtr value) { items_.push_back(std::move(value)); }
    void insert(size_t index, CosPtr value);
    void removeAt(size_t index);
    void clear() { items_.clear(); }
    const std::vector<CosPtr>& items() const { return items_; }
    std::vector<CosPtr>::const_iterator begin() const { return items_.begin(); }
    std::vector<CosPtr>::const_iterator end() const { return items_.end(); }

private:
    void appendText(std::string& out, int depth) const override;
    std::vector<CosPtr> items_;
};

class CosDictionary final : public CosObject {
public:
    static constexpr CosKind kKind = CosKind::dictionary;
    using Entry = std::pair<std::string, CosPtr>;

    CosDictionary() : CosObject(kKind) {}
    static CosDictPtr make() { return std::make_shared<CosDictionary>(); }

    // The stored object or nullptr; references are not followed.
    CosPtr get(std::string_view key) const;
    CosPtr operator[](std::string_view key) const { return get(key); }
    // Inserts at the end, or replaces in place keeping the key's position.
    void set(std::string_view key, CosPtr value);
    bool remove(std::string_view key);
    // Room for n entries (the parser knows the count before it inserts).
    void reserve(size_t n);
    bool containsKey(std::string_view key) const { return find(key) >= 0; }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // Insertion order.
    const std::vector<Entry>& entries() const { return entries_; }
    std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries_.end(); }
    // Value of /Type when it is directly a name.
    std::optional<std::string> typeName() const;

private:
    void appendText(std::string& out, int depth) const override;
    ptrdiff_t find(std::string_view key) const;
    void rebuildIndex();

    std::vector<Entry> entries_;
    // Kept for large dictionaries by every mutator (never built lazily by a read, so concurrent
    // reads are safe); small ones are searched linearly.
    std::unordered_map<std::string_view, size_t> index_;
};

class CosStream final : public CosObject {
public:
    static constexpr CosKind kKind = CosKind::stream;
    CosStream(CosDictPtr dictionary, Bytes data)
        : CosObject(kKind), dictionary_(std::move(dictionary)), data_(std::move(data)) {}
    static CosStreamPtr make(CosDictPtr dictionary, Bytes data) {
        return std::make_shared<CosStream>(std::move(dictionary), std::move(data));
    }

    const CosDictPtr& dictionary() const { return dictionary_; }
    void setDictionary(CosDictPtr dictionary) { dictionary_ = std::move(dictionary); }
    // Still encoded (and, when payloadEncrypted(), still encrypted) payload.
    const Bytes& data() const { return data_; }
    // Replacing the payload means it is no longer the file's encrypted bytes.
    void setData(Bytes data) {
        data_ = std::move(data);
        payloadEncrypted_ = false;
    }
    // True while data() holds the file's encrypted bytes; set by the document on load.
    bool payloadEncrypted() const { return payloadEncrypted_; }
    void setPayloadEncrypted(bool encrypted) { payloadEncrypted_ = encrypted; }

    // The stream's own indirect reference, set by the document when it loads the stream.
    const std::optional<CosObjectId>& reference() const { return reference_; }
    void setReference(std::optional<CosObjectId> reference) { reference_ = reference; }

private:
    void appendText(std::string& out, int depth) const override;
    CosDictPtr dictionary_;
    Bytes data_;
    std::optional<CosObjectId> reference_;
    bool payloadEncrypted_ = false;
};

// Result of parsing "n g obj ... endobj"; not itself a CosObject.
struct CosIndirectObject {
    int64_t objectNumber = 0;
    int64_t generation = 0;
    CosPtr object;
    std::string toString() const;
};

// Value equality: booleans, numbers, strings (bytes only), names and references by value;
// arrays, dictionaries, streams and null by identity. An integer never equals a real.
bool cosEquals(const CosObject* a, const CosObject* b);
size_t cosHash(const CosObject* object);

struct CosValueEqual {
    bool operator()(const CosPtr& a, const CosPtr& b) const { return cosEquals(a.get(), b.get()); }
};
struct CosValueHash {
    size_t operator()(const CosPtr& o) const { return cosHash(o.get()); }
};

// Convenience constructors.
inline CosPtr cosNull() {
    return CosNull::instance();
}
inline CosPtr cosBool(bool v) {
    return CosBoolean::of(v);
}
inline CosPtr cosInt(int64_t v) {
    return CosInteger::make(v);
}
inline CosPtr cosReal(double v) {
    return CosReal::make(v);
}
inline CosPtr cosName(std::string v) {
    return CosName::make(std::move(v));
}
inline CosPtr cosRef(int64_t n, int64_t g = 0) {
    return CosReference::make(n, g);
}

// Resolves an indirect reference (a document's getObject); the object layer's callbacks take it
// so that filter parameters, /Length and encryption entries can be given by reference.
using CosResolveFn = std::function<CosPtr(const CosReference&)>;

// Accessors that treat a wrong kind as absent.
std::optional<int64_t> cosIntegerValue(const CosPtr& object);
std::optional<double> cosNumberValue(const CosPtr& object);
std::optional<std::string> cosNameValue(const CosPtr& object);

}  // namespace chalkor
