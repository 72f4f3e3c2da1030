/*
 * Turns the events of an XML reader into a Var tree holding a property list. m_stack points at the
 * containers still open, starting from m_result; open pushes a new Array or Dict under the current
 * top, and add stores finished values there. Inside a Dict, both take the name from m_key, which a
 * key element fills and which stays until the next key starts. Leaf text is collected in m_value
 * between start and end tags and converted when the end tag arrives.
 */
#include "base/XMLPListToVar.h"

#include <cstdint>
#include <sstream>

namespace base {

namespace {

// Only the Base64 alphabet and '=' are kept, cut to whole 4-character groups.
std::string base64Text(const std::string& text) {
    std::string out;
    for (char c : text)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '+' || c == '/' || c == '=')
            out.push_back(c);
    // Example: ten kept characters are cut to eight, dropping a trailing incomplete group.
    out.resize(out.size() / 4 * 4);
    return out;
}

} // namespace

void XMLPListToVar::open(Var::Kind kind) {
    // Only a Dict opens the root; with any other outermost element the stack stays empty and every
    // later value is dropped by add.
    if (m_stack.empty()) {
        if (kind == Var::Dict) {
            m_result = Var(Var::Dict);
            m_stack.push_back(&m_result);
        }
        return;
    }
    Var* top = m_stack.back();
    if (top->isSharedNull())
        return;
    if (top->isArray()) {
        m_stack.push_back(&top->append(Var(kind)));
    } else if (top->isDict() && !m_key.empty()) {
        Var& member = top->member(m_key);
        member = Var(kind);
        m_stack.push_back(&member);
    }
}

void XMLPListToVar::startElement(const std::string& name, const xml::XmlAttributeMap&) {
    if (name == "key") {
        m_mode = kKey;
        m_key.clear();
    } else if (name == "array") {
        open(Var::Array);
    } else if (name == "dict") {
        open(Var::Dict);
    } else {
        // Any element other than key, array and dict starts collecting value text, including names
        // the end handler does not know.
        m_mode = kValue;
        m_value.clear();
    }
}

void XMLPListToVar::characters(const std::string& text) {
    // Text may arrive in several calls, so it is appended rather than assigned.
    if (m_mode == kKey)
        m_key += text;
    else if (m_mode == kValue)
        m_value += text;
}

void XMLPListToVar::add(Var value) {
    if (m_stack.empty())
        return;
    Var* top = m_stack.back();
    if (top->isArray())
        top->append(std::move(value));
    else if (top->isDict() && !m_key.empty())
        top->member(m_key) = std::move(value);
}

void XMLPListToVar::endElement(const std::string& name) {
    if (name == "key") {
        // The key text stays until the next key starts.
    } else if (name == "dict" || name == "array") {
        if (!m_stack.empty())
            m_stack.pop_back();
    } else if (!m_stack.empty()) {
        Var value;
        if (name == "string" || name == "date") {
            value = Var(m_value);
        } else if (name == "integer") {
            std::istringstream in(m_value);
            long long v = 0;
            // A failed read gives 0; a leading number is kept, so "12abc" gives 12.
            if (!(in >> v))
                v = 0;
            value = Var(v);
        } else if (name == "real") {
            std::istringstream in(m_value);
            double v = 0.0;
            if (!(in >> v))
                v = 0.0;
            value = Var(v);
        } else if (name == "data") {
            // Data stays as Base64 text, filtered by base64Text, and is not decoded.
            value = Var(base64Text(m_value));
        }
        add(std::move(value));
    }
    // Reset after every end tag, so text between elements is never collected.
    m_mode = kNone;
    m_value.clear();
}

void XMLPListToVar::emptyElement(const std::string& name, const xml::XmlAttributeMap&) {
    // A self-closing element is a complete value; an unknown name adds a default Var.
    if (m_stack.empty())
        return;
    Var value;
    if (name == "true")
        value = Var(true);
    else if (name == "false")
        value = Var(false);
    else if (name == "integer")
        value = Var(static_cast<long long>(0));
    else if (name == "real")
        value = Var(0.0);
    else if (name == "string" || name == "date")
        value = Var(std::string());
    else if (name == "array")
        value = Var(Var::Array);
    else if (name == "dict")
        value = Var(Var::Dict);
    add(std::move(value));
}

} // namespace base
