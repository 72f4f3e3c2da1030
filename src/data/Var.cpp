/*
 * A Var keeps a kind number and all scalar fields (boolean, integer, real, string) side by side.
 * Its array, dict, attributes and comment sit in a separate Extra block, which mutating accessors
 * create on first use. Copying and destroying walk that tree with explicit work lists, or with
 * bounded recursion, so the depth of a document does not set the depth of the stack. Const readers
 * fall back to shared, never-destroyed defaults when a node has no Extra or no such member.
 * Conversions to text, integer and bool read the field that matches the kind.
 */
#include "data/Var.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace data {

Var::Var(Kind kind) : m_kind(kind) {}

// The kind is stored as given, without checking it against the named kinds.
Var Var::withKindNumber(uint32_t kind) {
    Var v;
    v.m_kind = kind;
    return v;
}

// Every scalar field is copied whatever the kind, and the Extra tree goes to copyTree rather than
// to recursive copy constructors.
Var::Var(const Var& other)
    : m_kind(other.m_kind), m_boolean(other.m_boolean), m_integer(other.m_integer),
      m_real(other.m_real), m_string(other.m_string) {
    if (other.m_extra)
        copyTree(*other.m_extra, m_extra);
}

void Var::copyTree(const Extra& source, std::unique_ptr<Extra>& target) {
    // Each entry pairs a source Extra with its already allocated copy. Each pass fills one copy
    // and queues the Extras of its children, so the stack does not grow with nesting.
    std::vector<std::pair<const Extra*, Extra*>> pending;
    target = std::make_unique<Extra>();
    pending.emplace_back(&source, target.get());
    auto copyNode = [&pending](const Var& from, Var& to) {
        to.m_kind = from.m_kind;
        to.m_boolean = from.m_boolean;
        to.m_integer = from.m_integer;
        to.m_real = from.m_real;
        to.m_string = from.m_string;
        if (from.m_extra) {
            to.m_extra = std::make_unique<Extra>();
            pending.emplace_back(from.m_extra.get(), to.m_extra.get());
        }
    };
    while (!pending.empty()) {
        auto [from, to] = pending.back();
        pending.pop_back();
        to->attributes = from->attributes;
        to->comment = from->comment;
        for (const Var& child : from->array)
            copyNode(child, to->array.emplace_back());
        // The source dict is walked in key order, so each new key goes after the last one inserted
        // and the end hint keeps each insert amortised constant.
        for (const auto& [key, child] : from->dict)
            copyNode(child, to->dict.emplace_hint(to->dict.end(), key, Var())->second);
    }
}

Var::Var(Var&& other) noexcept
    : m_kind(other.m_kind), m_boolean(other.m_boolean), m_integer(other.m_integer),
      m_real(other.m_real), m_string(std::move(other.m_string)), m_extra(std::move(other.m_extra)) {
    // The moved-from value is left as a Null with zeroed scalars and no Extra.
    other.m_kind = Null;
    other.m_boolean = false;
    other.m_integer = 0;
    other.m_real = 0.0;
    other.m_string.clear();
}

Var& Var::operator=(const Var& other) {
    if (this == &other)
        return *this;
    // The copy is made before anything here changes, so a throwing copy leaves this value intact,
    // and a source inside this tree is read before it is released.
    Var copy(other);
    *this = std::move(copy);
    return *this;
}

Var& Var::operator=(Var&& other) noexcept {
    if (this == &other)
        return *this;
    // `other` may live inside this tree (assigning a child to its parent), so
    // take it over before releasing what this node held.
    Var taken(static_cast<Var&&>(other));
    releaseTree();
    m_kind = taken.m_kind;
    m_boolean = taken.m_boolean;
    m_integer = taken.m_integer;
    m_real = taken.m_real;
    m_string = std::move(taken.m_string);
    m_extra = std::move(taken.m_extra);
    taken.m_kind = Null;
    return *this;
}

Var::~Var() {
    releaseTree();
}

namespace {

// How many subtree releases are running on this thread, one inside another.
thread_local unsigned t_releaseDepth = 0;
// Up to this depth a subtree is freed by plain recursion (one pass over its
// nodes); deeper ones are freed without recursion.
constexpr unsigned kRecursiveReleaseDepth = 64;

} // namespace

// A very deep document must not overflow the stack when it is destroyed: past
// a fixed depth the rest of the subtree is freed from an explicit list.
void Var::releaseTree() noexcept {
    if (!m_extra)
        return;
    // Destroying an Extra runs the destructors of its children, which come back here one level
    // deeper. The thread counter bounds that nesting. For a chain 1000 levels deep, 64 levels are
    // freed by recursion and the node at that depth frees the remaining levels through the list
    // below.
    if (t_releaseDepth < kRecursiveReleaseDepth) {
        ++t_releaseDepth;
        m_extra.reset();
        --t_releaseDepth;
        return;
    }
    std::vector<std::unique_ptr<Extra>> pending;
    pending.push_back(std::move(m_extra));
    while (!pending.empty()) {
        std::unique_ptr<Extra> block = std::move(pending.back());
        pending.pop_back();
        // Child Extras are moved out before the block is destroyed at the end of the pass, so the
        // children's own destructors find no Extra and return at once.
        for (Var& child : block->array)
            if (child.m_extra)
                pending.push_back(std::move(child.m_extra));
        for (auto& [key, child] : block->dict)
            if (child.m_extra)
                pending.push_back(std::move(child.m_extra));
    }
}

const Var& Var::null() {
    // The value is allocated and never deleted, so references to it stay valid even during static
    // destruction.
    static const Var* const value = new Var();
    return *value;
}

const std::string& Var::emptyString() {
    static const std::string* const value = new std::string();
    return *value;
}

Var::Extra& Var::extra() {
    if (!m_extra)
        m_extra = std::make_unique<Extra>();
    return *m_extra;
}

// Bool, Integer and Real are never empty. A container without an Extra counts as empty.
bool Var::isEmpty() const {
    switch (m_kind) {
    case Null:
        return true;
    case String:
        return m_string.empty();
    case Array:
        return !m_extra || m_extra->array.empty();
    case Dict:
        return !m_extra || m_extra->dict.empty();
    default:
        return false;
    }
}

std::string Var::toText() const {
    switch (m_kind) {
    case Bool:
        return m_boolean ? "true" : "false";
    case Integer:
        return std::to_string(m_integer);
    case Real: {
        std::ostringstream out;
        // Default stream formatting gives six significant digits, so 3.14159265 becomes "3.14159".
        out << m_real;
        return out.str();
    }
    default:
        return m_string;
    }
}

int64_t Var::toInteger() const {
    switch (m_kind) {
    case Bool:
        return m_boolean ? 1 : 0;
    case String: {
        // Parsing skips leading whitespace and stops at the first non-digit, so "42abc" gives 42.
        // Text with no leading number, or a number out of range, fails the read and gives 0.
        std::istringstream in(m_string);
        long long value = 0;
        if (!(in >> value))
            return 0;
        return value;
    }
    case Real:
        // Truncated toward zero; values beyond the 64-bit range saturate and
        // not-a-number gives 0 (a plain cast would be undefined for them).
        if (m_real != m_real)
            return 0;
        // 2^63 is exactly representable as a double while INT64_MAX is not, so the bounds are
        // tested against 2^63. For example, 1e19 gives INT64_MAX.
        if (m_real >= 9223372036854775808.0)
            return INT64_MAX;
        if (m_real <= -9223372036854775808.0)
            return INT64_MIN;
        return static_cast<int64_t>(m_real);
    case Integer:
        return m_integer;
    default:
        return 0;
    }
}

bool Var::toBool() const {
    switch (m_kind) {
    case String: {
        std::string lower = m_string;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        // The comparison ignores ASCII case: "YES" is true, while " true" and "on" are false.
        return lower == "true" || lower == "yes" || lower == "1";
    }
    case Real:
        return m_real != 0.0;
    case Integer:
        return m_integer != 0;
    case Bool:
        return m_boolean;
    default:
        return false;
    }
}

void Var::asArray() {
    if (m_kind == Array || isSharedNull())
        return;
    // The whole value, with its Extra, attributes and comment, becomes the single element. An
    // Integer 5 turns into an Array holding 5.
    Var element(std::move(*this));
    *this = Var(Array);
    extra().array.push_back(std::move(element));
}

const Var& Var::get(std::string_view key) const {
    if (m_kind != Dict || !m_extra)
        return null();
    auto it = m_extra->dict.find(key);
    return it == m_extra->dict.end() ? null() : it->second;
}

bool Var::has(std::string_view key) const {
    return m_kind == Dict && m_extra && m_extra->dict.find(key) != m_extra->dict.end();
}

Var& Var::member(std::string_view key) {
    // A Null takes the member as a Dict would: kept as Null, no reader of a
    // value would ever see it again.
    if (m_kind == Null)
        m_kind = Dict;
    DictType& d = extra().dict;
    // One lower_bound both finds an existing key and gives the insertion hint for a new one.
    auto it = d.lower_bound(key);
    if (it == d.end() || it->first != key)
        it = d.emplace_hint(it, std::string(key), Var());
    return it->second;
}

bool Var::erase(std::string_view key) {
    // The dict is searched whatever the kind.
    if (!m_extra)
        return false;
    auto it = m_extra->dict.find(key);
    if (it == m_extra->dict.end())
        return false;
    m_extra->dict.erase(it);
    return true;
}

size_t Var::memberCount() const {
    return m_extra ? m_extra->dict.size() : 0;
}

const Var::DictType& Var::dict() const {
    static const DictType* const empty = new DictType();
    // With no Extra, the const reader returns a shared empty container, so callers can iterate
    // without allocating one.
    return m_extra ? m_extra->dict : *empty;
}

Var::DictType& Var::dict() {
    return extra().dict;
}

const Var::ArrayType& Var::array() const {
    static const ArrayType* const empty = new ArrayType();
    return m_extra ? m_extra->array : *empty;
}

Var::ArrayType& Var::array() {
    return extra().array;
}

Var& Var::append(const Var& value) {
    // Only a Null becomes an Array. Other kinds keep their kind and still store the element in
    // Extra.
    if (m_kind == Null)
        m_kind = Array;
    extra().array.push_back(value);
    return m_extra->array.back();
}

Var& Var::append(Var&& value) {
    if (m_kind == Null)
        m_kind = Array;
    extra().array.push_back(std::move(value));
    return m_extra->array.back();
}

const Var& Var::back() const {
    if (!m_extra || m_extra->array.empty())
        return null();
    return m_extra->array.back();
}

Var& Var::back() {
    // An empty array gets a Null element rather than an invalid reference.
    ArrayType& elements = extra().array;
    if (elements.empty())
        elements.emplace_back();
    return elements.back();
}

size_t Var::arraySize() const {
    return m_extra ? m_extra->array.size() : 0;
}

const std::string& Var::attribute(std::string_view name) const {
    if (!m_extra)
        return emptyString();
    auto it = m_extra->attributes.find(name);
    return it == m_extra->attributes.end() ? emptyString() : it->second;
}

void Var::setAttribute(std::string_view name, std::string value) {
    AttributeMap& a = extra().attributes;
    // An existing attribute has its value replaced; a new one is inserted at the hint from the
    // same lookup.
    auto it = a.lower_bound(name);
    if (it == a.end() || it->first != name)
        a.emplace_hint(it, std::string(name), std::move(value));
    else
        it->second = std::move(value);
}

const Var::AttributeMap& Var::attributes() const {
    static const AttributeMap* const empty = new AttributeMap();
    return m_extra ? m_extra->attributes : *empty;
}

Var::AttributeMap& Var::attributes() {
    return extra().attributes;
}

const std::string& Var::comment() const {
    return m_extra ? m_extra->comment : emptyString();
}

void Var::setComment(std::string text) {
    // Clearing the comment on a node without an Extra does not allocate one.
    if (text.empty() && !m_extra)
        return;
    extra().comment = std::move(text);
}

bool Var::operator==(const Var& other) const {
    // All scalar fields are compared, even those the kind does not use. Two NaN reals count as
    // equal.
    if (m_kind != other.m_kind || m_boolean != other.m_boolean || m_integer != other.m_integer ||
        !(m_real == other.m_real || (m_real != m_real && other.m_real != other.m_real)) ||
        m_string != other.m_string)
        return false;
    // The const accessors make a node without an Extra equal to one whose Extra is empty.
    return array() == other.array() && dict() == other.dict() &&
           attributes() == other.attributes() && comment() == other.comment();
}

} // namespace data
