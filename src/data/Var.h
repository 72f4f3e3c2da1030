#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace data {

// The one document type: a tagged value (null, integer, real, text, bool,
// array, dictionary) whose every node can also carry the attributes and the
// comment of the XML element it stands for. All members can be present at
// once; those that do not belong to the kind stay zero or empty. Read-only
// lookups never fail: a missing member or a wrong kind yields the shared
// immutable null value (Var::null()).
//
// Containers, attributes and the comment live in a separately allocated block
// that exists only when one of them is non-empty, which keeps scalar nodes
// small. Copies are deep; there is no sharing.
class Var {
public:
    enum Kind : uint32_t {
        Null = 0,
        Integer = 1,
        Real = 2,
        String = 3,
        Bool = 4,
        Array = 5,
        Dict = 6
    };

    using ArrayType = std::list<Var>;
    using DictType = std::map<std::string, Var, std::less<>>;
    using AttributeMap = std::map<std::string, std::string, std::less<>>;

    Var() = default;
    explicit Var(Kind kind);
    Var(int value) : m_kind(Integer), m_integer(value) {}
    Var(long value) : m_kind(Integer), m_integer(value) {}
    Var(long long value) : m_kind(Integer), m_integer(value) {}
    Var(unsigned value) : m_kind(Integer), m_integer(value) {}
    // Values above the signed 64-bit range wrap around.
    Var(unsigned long value) : m_kind(Integer), m_integer(static_cast<int64_t>(value)) {}
    Var(unsigned long long value) : m_kind(Integer), m_integer(static_cast<int64_t>(value)) {}
    Var(double value) : m_kind(Real), m_real(value) {}
    Var(bool value) : m_kind(Bool), m_boolean(value) {}
    Var(const char* text) : m_kind(String), m_string(text ? text : "") {}
    Var(std::string text) : m_kind(String), m_string(std::move(text)) {}
    Var(std::string_view text) : m_kind(String), m_string(text) {}

    // A node with an arbitrary kind number (converters must cope with those).
    static Var withKindNumber(uint32_t kind);

    Var(const Var& other);
    Var(Var&& other) noexcept;
    Var& operator=(const Var& other);
    Var& operator=(Var&& other) noexcept;
    ~Var();

    // The shared immutable null value and empty string.
    static const Var& null();
    static const std::string& emptyString();
    bool isSharedNull() const { return this == &null(); }

    uint32_t kind() const { return m_kind; }
    // Changes the kind only; payload, attributes and comment stay.
    void setKind(uint32_t kind) { m_kind = kind; }
    bool isNull() const { return m_kind == Null; }
    bool isInteger() const { return m_kind == Integer; }
    bool isReal() const { return m_kind == Real; }
    bool isString() const { return m_kind == String; }
    bool isBool() const { return m_kind == Bool; }
    bool isArray() const { return m_kind == Array; }
    bool isDict() const { return m_kind == Dict; }

    // Plain reads: the stored member, no conversion between kinds.
    int64_t integer() const { return m_kind == Integer ? m_integer : 0; }
    double real() const { return m_kind == Real ? m_real : 0.0; }
    bool boolean() const { return m_kind == Bool ? m_boolean : false; }
    // The text member (String value, or text collected for any node).
    const std::string& string() const { return m_string; }
    std::string& mutableString() { return m_string; }

    // Emptiness as the settings code uses it.
    bool isEmpty() const;

    // Conversions for documents that hold numbers and flags as text.
    std::string toText() const;
    int64_t toInteger() const;
    bool toBool() const;

    // Replaces a value that is neither an Array nor the shared null value by
    // an Array holding a copy of it.
    void asArray();

    // Dictionary.
    const Var& get(std::string_view key) const;
    bool has(std::string_view key) const;
    Var& member(std::string_view key);
    bool erase(std::string_view key);
    size_t memberCount() const;
    const DictType& dict() const;
    DictType& dict();

    // Array.
    const ArrayType& array() const;
    ArrayType& array();
    Var& append(const Var& value);
    Var& append(Var&& value);
    const Var& back() const;
    // The last element; an empty array first gets a Null element.
    Var& back();
    size_t arraySize() const;

    // XML attributes; a missing one reads as the shared empty string.
    const std::string& attribute(std::string_view name) const;
    void setAttribute(std::string_view name, std::string value);
    const AttributeMap& attributes() const;
    AttributeMap& attributes();

    // XML comment written before the element.
    const std::string& comment() const;
    void setComment(std::string text);

    // Deep structural equality of kind, payload, attributes and comment.
    bool operator==(const Var& other) const;

private:
    struct Extra {
        ArrayType array;
        DictType dict;
        AttributeMap attributes;
        std::string comment;
    };
    Extra& extra();
    void releaseTree() noexcept;
    // Deep copy of a subtree without recursion (very deep documents).
    static void copyTree(const Extra& source, std::unique_ptr<Extra>& target);

    uint32_t m_kind = Null;
    bool m_boolean = false;
    int64_t m_integer = 0;
    double m_real = 0.0;
    std::string m_string;
    std::unique_ptr<Extra> m_extra;
};

} // namespace data

using data::Var;
