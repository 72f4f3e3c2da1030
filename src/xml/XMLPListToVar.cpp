/*
 * Builds a Var from the element and text events of an XML property list, keeping a stack of levels
 * that mirrors the open elements. start pushes a level. A dict or array gets its Var placed at
 * once through nextValueSlot. A key or scalar gathers its text in m_text until end converts that
 * text and places it. Once a rule is broken, m_malformed is set and every later event is ignored.
 * takeResult then returns what the mode allows.
 */
#include "xml/XMLPListToVar.h"

#include <charconv>
#include <cstdint>

#include "xml/Base64.h"

using data::Var;

namespace base {

namespace {

// start marks the document malformed rather than push a level when this many are already open.
constexpr size_t kMaxDepth = 256;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isBlank(std::string_view text) {
    for (char c : text) {
        if (!isSpace(c))
            return false;
    }
    return true;
}

// The view points into text, so it is valid only while that string lives unchanged.
std::string_view trimmed(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    return std::string_view(text).substr(begin, end - begin);
}

bool isScalarName(std::string_view name) {
    return name == "string" || name == "date" || name == "data" || name == "integer" ||
           name == "real" || name == "true" || name == "false";
}

// The value of a scalar element from its text; false when the text does not
// read as the element's type.
bool scalarValue(const std::string& name, const std::string& text, Var& value) {
    if (name == "string" || name == "date") {
        value = Var(text);
        return true;
    }
    if (name == "true" || name == "false") {
        value = Var(name == "true");
        return isBlank(text);
    }
    if (name == "data") {
        std::string bytes;
        if (!xml::base64Decode(text, bytes))
            return false;
        value = Var(std::move(bytes));
        return true;
    }
    // One optional sign; from_chars itself takes only "-".
    std::string_view number = trimmed(text);
    // For example, "+5" reads as 5. "+-5" is refused, because from_chars would otherwise take the
    // minus that follows.
    if (!number.empty() && number[0] == '+') {
        number.remove_prefix(1);
        if (!number.empty() && number[0] == '-')
            return false;
    }
    if (number.empty())
        return false;
    const char* end = number.data() + number.size();
    if (name == "integer") {
        long long integer = 0;
        auto [stop, error] = std::from_chars(number.data(), end, integer);
        if (error != std::errc() || stop != end)
            return false;
        value = Var(integer);
        return true;
    }
    // from_chars reads no "0x"; it takes the hexadecimal digits by format.
    bool negative = number[0] == '-';
    std::string_view digits = negative ? number.substr(1) : number;
    // For example, "-0x1p3" gives negative true and digits "0x1p3", and hex from_chars reads "1p3"
    // as 8, which is then negated to -8. A '-' after "0x" is refused because hex from_chars would
    // accept it as a second sign.
    bool hexadecimal = digits.size() > 2 && digits[0] == '0' &&
                       (digits[1] == 'x' || digits[1] == 'X') && digits[2] != '-';
    double real = 0;
    std::from_chars_result read{};
    if (hexadecimal) {
        read = std::from_chars(digits.data() + 2, end, real, std::chars_format::hex);
        if (negative)
            real = -real;
    } else {
        read = std::from_chars(number.data(), end, real);
    }
    if (read.ec != std::errc() || read.ptr != end)
        return false;
    value = Var(real);
    return true;
}

} // namespace

// Without levels, a root value lands in m_result. A plist takes only its first value. A dict needs
// a pending key, which this consumes. An array appends a new empty Var for each value.
Var* XMLPListToVar::nextValueSlot() {
    if (m_levels.empty())
        return &m_result;
    Level& top = m_levels.back();
    switch (top.frame) {
    case Frame::Plist:
        if (top.hasValue)
            break;
        top.hasValue = true;
        return &m_result;
    case Frame::Dict:
        if (!top.hasKey)
            break;
        top.hasKey = false;
        return &top.container->member(top.key);
    case Frame::Array:
        return &top.container->append(Var());
    default:
        break;
    }
    m_malformed = true;
    return nullptr;
}

void XMLPListToVar::startElement(const std::string& name, const xml::XmlAttributeMap&) {
    start(name);
}

void XMLPListToVar::start(std::string_view name) {
    if (m_malformed)
        return;
    // Once the root element has closed, any further element is malformed.
    if (m_complete || m_levels.size() >= kMaxDepth) {
        m_malformed = true;
        return;
    }
    // plist is accepted only as the outermost element. Deeper down it is neither a scalar nor a
    // container, so it falls to the malformed case below.
    if (m_levels.empty() && name == "plist") {
        m_levels.push_back(Level(Frame::Plist));
        return;
    }
    if (!m_levels.empty()) {
        const Level& top = m_levels.back();
        bool keyExpected = top.frame == Frame::Dict && !top.hasKey;
        // A key or scalar may hold no child element. Inside a dict, keys and values must
        // alternate: a key is required when none is pending, and a non-key is required when one
        // is.
        if (top.frame == Frame::Key || top.frame == Frame::Scalar ||
            keyExpected != (name == "key")) {
            m_malformed = true;
            return;
        }
        if (keyExpected) {
            m_levels.push_back(Level(Frame::Key));
            m_text.clear();
            return;
        }
    }
    if (isScalarName(name)) {
        Level level(Frame::Scalar);
        level.name.assign(name);
        m_levels.push_back(std::move(level));
        m_text.clear();
        return;
    }
    if (name != "dict" && name != "array") {
        m_malformed = true;
        return;
    }
    // When there are no levels, this slot is m_result, so a root dict or array without plist is
    // still built.
    Var* slot = nextValueSlot();
    if (!slot)
        return;
    *slot = Var(name == "dict" ? Var::Dict : Var::Array);
    Level level(name == "dict" ? Frame::Dict : Frame::Array);
    level.container = slot;
    m_levels.push_back(std::move(level));
}

void XMLPListToVar::endElement(const std::string&) {
    end();
}

void XMLPListToVar::end() {
    if (m_malformed)
        return;
    if (m_levels.empty()) {
        m_malformed = true;
        return;
    }
    // The level is moved out before the pop so the switch can still read it. A Key level is only
    // pushed over a dict, so back() here is that dict.
    Level level = std::move(m_levels.back());
    m_levels.pop_back();
    switch (level.frame) {
    case Frame::Key:
        m_levels.back().key = std::move(m_text);
        m_levels.back().hasKey = true;
        break;
    case Frame::Scalar: {
        Var value;
        if (!scalarValue(level.name, m_text, value)) {
            m_malformed = true;
            return;
        }
        // A null slot has already set m_malformed, so the value is simply dropped.
        if (Var* slot = nextValueSlot())
            *slot = std::move(value);
        break;
    }
    case Frame::Dict:
        if (level.hasKey)
            m_malformed = true; // a key without its value
        break;
    case Frame::Plist:
        if (!level.hasValue)
            m_malformed = true;
        break;
    case Frame::Array:
        break;
    }
    m_text.clear();
    if (m_levels.empty())
        m_complete = true;
}

void XMLPListToVar::emptyElement(const std::string& name, const xml::XmlAttributeMap&) {
    start(name);
    end();
}

void XMLPListToVar::characters(const std::string& text) {
    addText(text);
}

// Text outside every level is ignored. Inside a container, only white space between the child
// elements is allowed.
void XMLPListToVar::addText(std::string_view text) {
    if (m_malformed || m_levels.empty())
        return;
    Frame frame = m_levels.back().frame;
    if (frame == Frame::Key || frame == Frame::Scalar)
        m_text += text;
    else if (!isBlank(text))
        m_malformed = true; // text between the elements of a container
}

// In Lenient mode a document cut short still gives the dict built so far. For example, input that
// ends inside a dict's second key gives a dict holding the first pair. A non-dict root gives Null
// in Lenient mode.
Var XMLPListToVar::takeResult() {
    if (m_malformed)
        return Var();
    if (m_mode == xml::PropertyListMode::Strict)
        return m_complete ? std::move(m_result) : Var();
    return m_result.isDict() ? std::move(m_result) : Var();
}

} // namespace base
