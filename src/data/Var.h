#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "data/NodeAllocator.h"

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
    // The kinds, by the numbers every converter and stored file relies on.
    enum Kind : uint32_t {
        Null = 0,    // nothing
        Integer = 1, // integer()
        Real = 2,    // real()
        String = 3,  // string()
        Bool = 4,    // boolean()
        Array = 5,   // array()
        Dict = 6     // dict()
    };

    // Array elements: a list, so that an element keeps its address while
    // others are added or removed. The containers take their nodes from the
    // node pool (NodeAllocator), which is stateless: containers of different
    // trees and threads are interchangeable.
    using ArrayType = std::list<Var, NodeAllocator<Var>>;
    // Dictionary members, in byte order of their keys.
    using DictType =
        std::map<std::string, Var, std::less<>, NodeAllocator<std::pair<const std::string, Var>>>;
    // XML attributes, in byte order of their names.
    using AttributeMap = std::map<std::string, std::string, std::less<>,
                                  NodeAllocator<std::pair<const std::string, std::string>>>;

    // Null.
    Var() = default;
    // The kind with an empty payload: 0, 0.0, "", false, no elements or
    // members.
    explicit Var(Kind kind);
    // An Integer.
    Var(int value) : m_kind(Integer), m_integer(value) {}
    Var(long value) : m_kind(Integer), m_integer(value) {}
    Var(long long value) : m_kind(Integer), m_integer(value) {}
    Var(unsigned value) : m_kind(Integer), m_integer(value) {}
    // An Integer; values above the signed 64-bit range wrap around.
    Var(unsigned long value) : m_kind(Integer), m_integer(static_cast<int64_t>(value)) {}
    Var(unsigned long long value) : m_kind(Integer), m_integer(static_cast<int64_t>(value)) {}
    // A Real.
    Var(double value) : m_kind(Real), m_real(value) {}
    // A Bool.
    Var(bool value) : m_kind(Bool), m_boolean(value) {}
    // A String; a null pointer gives "".
    Var(const char* text) : m_kind(String), m_string(text ? text : "") {}
    // A String.
    Var(std::string text) : m_kind(String), m_string(std::move(text)) {}
    Var(std::string_view text) : m_kind(String), m_string(text) {}

    // A node with an arbitrary kind number (converters must cope with those).
    static Var withKindNumber(uint32_t kind);

    // Copies are deep: kind, payload, every element and member, attributes
    // and comment.
    Var(const Var& other);
    // Takes everything over and leaves the source Null and empty.
    Var(Var&& other) noexcept;
    // Copies are deep: kind, payload, every element and member, attributes
    // and comment.
    Var& operator=(const Var& other);
    // Takes everything over and leaves the source Null and empty.
    Var& operator=(Var&& other) noexcept;
    // Frees the whole tree, however deep, without deep recursion.
    ~Var();

    // The shared immutable null value and empty string.
    static const Var& null();
    static const std::string& emptyString();
    // Whether this is the shared null value (what lookups that find nothing
    // give).
    bool isSharedNull() const { return this == &null(); }

    // The kind number (Kind, or any other number a converter met).
    uint32_t kind() const { return m_kind; }
    // Changes the kind only; payload, attributes and comment stay.
    void setKind(uint32_t kind) { m_kind = kind; }

    // Kind tests.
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

    // Emptiness as the settings code uses it: Null, "", an Array without
    // elements and a Dict without members are empty; an Integer, Real or
    // Bool (0 and false included) and any other kind number never are.
    bool isEmpty() const;

    // Conversions for documents that hold numbers and flags as text.
    // The text of any kind: "true"/"false", the decimal form of an Integer,
    // a Real as a default stream writes it; for other kinds string().
    std::string toText() const;
    // A String read as a leading decimal number (0 when there is none or it
    // overflows), a Real truncated, a Bool 0 or 1; for other kinds integer().
    int64_t toInteger() const;
    // A String is true when it is "true", "yes" or "1" in any case of ASCII
    // letters; a number when it is not 0; for other kinds boolean().
    bool toBool() const;

    // Replaces a value that is neither an Array nor the shared null value by
    // an Array holding a copy of it.
    void asArray();

    // The member under key; the shared null value when this is no Dict or
    // has no such member, so that lookups chain without checks.
    const Var& get(std::string_view key) const;
    // Whether this is a Dict with a member under key.
    bool has(std::string_view key) const;
    // The member under key, inserted as Null when missing. A Null value
    // becomes an empty Dict first; a value of any other kind keeps its kind,
    // and what is stored in it is not seen by get() (test the kind first).
    Var& member(std::string_view key);
    // Removes the member under key; whether there was one.
    bool erase(std::string_view key);
    // The number of members.
    size_t memberCount() const;
    // The members, in byte order of their keys.
    const DictType& dict() const;
    DictType& dict();

    // The elements, in order.
    const ArrayType& array() const;
    ArrayType& array();
    // Appends at the end. A Null value becomes an empty Array first; a value
    // of any other kind keeps its kind.
    Var& append(const Var& value);
    Var& append(Var&& value);
    // The last element; the shared null value when there is none.
    const Var& back() const;
    // The last element; an empty array first gets a Null element.
    Var& back();
    // The number of elements.
    size_t arraySize() const;

    // The XML attribute's text; a missing one reads as the shared empty
    // string.
    const std::string& attribute(std::string_view name) const;
    // Sets (adds or replaces) an XML attribute.
    void setAttribute(std::string_view name, std::string value);
    // The XML attributes, in byte order of their names.
    const AttributeMap& attributes() const;
    AttributeMap& attributes();

    // The XML comment written before the element.
    const std::string& comment() const;
    // Replaces the XML comment.
    void setComment(std::string text);

    // Deep structural equality of kind, payload, attributes and comment.
    bool operator==(const Var& other) const;

private:
    struct Extra {
        // From the node pool, as the containers' nodes are.
        static void* operator new(std::size_t bytes) { return allocateNode(bytes); }
        static void operator delete(void* block, std::size_t bytes) noexcept {
            freeNode(block, bytes);
        }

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
