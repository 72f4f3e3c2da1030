#include "sys/PropertyListFile.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string_view>
#include <vector>

#include "sys/FileOps.h"
#include "sys/Preferences.h"

namespace sys {

namespace {

constexpr int kMaxDepth = 256;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool isNameChar(char c) {
    return c != '>' && c != '/' && c != '=' && !isSpace(c) && c != '<' && c != '\0';
}

void appendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool decodeBase64(std::string_view text, std::string& out) {
    uint32_t bits = 0;
    int count = 0;
    int padding = 0;
    for (char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            value = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            value = c - '0' + 52;
        } else if (c == '+') {
            value = 62;
        } else if (c == '/') {
            value = 63;
        } else if (c == '=') {
            ++padding;
            continue;
        } else if (isSpace(c)) {
            continue;
        } else {
            return false;
        }
        if (padding > 0) {
            return false;
        }
        bits = (bits << 6) | static_cast<uint32_t>(value);
        if (++count == 4) {
            out += static_cast<char>((bits >> 16) & 0xFF);
            out += static_cast<char>((bits >> 8) & 0xFF);
            out += static_cast<char>(bits & 0xFF);
            bits = 0;
            count = 0;
        }
    }
    if (count == 1) {
        return false;
    }
    if (count == 2) {
        out += static_cast<char>((bits >> 4) & 0xFF);
    } else if (count == 3) {
        out += static_cast<char>((bits >> 10) & 0xFF);
        out += static_cast<char>((bits >> 2) & 0xFF);
    }
    return true;
}

// A small recursive-descent reader for the property-list vocabulary. It
// understands comments, processing instructions, a DOCTYPE (skipped, never
// loaded), CDATA sections and the predefined and numeric character references.
class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    Var parseDocument() {
        skipMisc();
        Tag tag;
        if (!readStartTag(tag)) {
            return Var();
        }
        Var result;
        if (tag.name == "plist") {
            if (tag.selfClosing) {
                return Var();
            }
            skipMisc();
            if (!parseValue(result, 0)) {
                return Var();
            }
            skipMisc();
            if (!readEndTag("plist")) {
                return Var();
            }
        } else if (!parseValueFromTag(tag, result, 0)) {
            return Var();
        }
        skipMisc();
        return m_pos == m_text.size() ? result : Var();
    }

private:
    struct Tag {
        std::string_view name;
        bool selfClosing = false;
    };

    // m_pos lies past the end once an unterminated construct was skipped.
    bool startsWith(std::string_view prefix) const {
        return m_pos <= m_text.size() && m_text.substr(m_pos, prefix.size()) == prefix;
    }

    bool skipPast(std::string_view terminator) {
        size_t end = m_text.find(terminator, m_pos);
        if (end == std::string_view::npos) {
            return false;
        }
        m_pos = end + terminator.size();
        return true;
    }

    // Skips white space, comments, processing instructions and a DOCTYPE.
    void skipMisc() {
        for (;;) {
            while (m_pos < m_text.size() && isSpace(m_text[m_pos])) {
                ++m_pos;
            }
            if (startsWith("<!--")) {
                if (!skipPast("-->")) {
                    m_pos = m_text.size() + 1;
                    return;
                }
            } else if (startsWith("<?")) {
                if (!skipPast("?>")) {
                    m_pos = m_text.size() + 1;
                    return;
                }
            } else if (startsWith("<!DOCTYPE")) {
                if (!skipDoctype()) {
                    m_pos = m_text.size() + 1;
                    return;
                }
            } else {
                return;
            }
        }
    }

    bool skipDoctype() {
        int bracket = 0;
        char quote = 0;
        for (; m_pos < m_text.size(); ++m_pos) {
            char c = m_text[m_pos];
            if (quote) {
                if (c == quote) {
                    quote = 0;
                }
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[') {
                ++bracket;
            } else if (c == ']') {
                --bracket;
            } else if (c == '>' && bracket <= 0) {
                ++m_pos;
                return true;
            }
        }
        return false;
    }

    bool readStartTag(Tag& tag) {
        if (m_pos >= m_text.size() || m_text[m_pos] != '<') {
            return false;
        }
        ++m_pos;
        size_t start = m_pos;
        while (m_pos < m_text.size() && isNameChar(m_text[m_pos])) {
            ++m_pos;
        }
        tag.name = m_text.substr(start, m_pos - start);
        if (tag.name.empty()) {
            return false;
        }
        char quote = 0;
        for (; m_pos < m_text.size(); ++m_pos) {
            char c = m_text[m_pos];
            if (quote) {
                if (c == quote) {
                    quote = 0;
                }
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '<') {
                return false;
            } else if (c == '>') {
                tag.selfClosing = m_text[m_pos - 1] == '/';
                ++m_pos;
                return true;
            }
        }
        return false;
    }

    bool readEndTag(std::string_view name) {
        if (!startsWith("</")) {
            return false;
        }
        m_pos += 2;
        if (m_text.substr(m_pos, name.size()) != name) {
            return false;
        }
        m_pos += name.size();
        while (m_pos < m_text.size() && isSpace(m_text[m_pos])) {
            ++m_pos;
        }
        if (m_pos >= m_text.size() || m_text[m_pos] != '>') {
            return false;
        }
        ++m_pos;
        return true;
    }

    bool readReference(std::string& out) {
        size_t end = m_text.find(';', m_pos);
        if (end == std::string_view::npos || end - m_pos > 12) {
            return false;
        }
        std::string_view name = m_text.substr(m_pos + 1, end - m_pos - 1);
        m_pos = end + 1;
        if (name == "lt") {
            out += '<';
        } else if (name == "gt") {
            out += '>';
        } else if (name == "amp") {
            out += '&';
        } else if (name == "quot") {
            out += '"';
        } else if (name == "apos") {
            out += '\'';
        } else if (name.size() > 1 && name[0] == '#') {
            uint32_t code = 0;
            std::string_view digits = name.substr(1);
            int base = 10;
            if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
                digits.remove_prefix(1);
                base = 16;
            }
            auto [end2, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), code, base);
            if (digits.empty() || error != std::errc() || end2 != digits.data() + digits.size() ||
                code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
                return false;
            }
            appendUtf8(out, code);
        } else {
            return false;
        }
        return true;
    }

    // Character data up to the end tag of `name`.
    bool readText(std::string_view name, std::string& out) {
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos];
            if (c == '<') {
                if (startsWith("<![CDATA[")) {
                    m_pos += 9;
                    size_t end = m_text.find("]]>", m_pos);
                    if (end == std::string_view::npos) {
                        return false;
                    }
                    out.append(m_text.substr(m_pos, end - m_pos));
                    m_pos = end + 3;
                } else if (startsWith("<!--")) {
                    if (!skipPast("-->")) {
                        return false;
                    }
                } else {
                    return readEndTag(name);
                }
            } else if (c == '&') {
                if (!readReference(out)) {
                    return false;
                }
            } else if (c == '\r') {
                // XML end-of-line handling: CR LF and lone CR become LF.
                out += '\n';
                ++m_pos;
                if (m_pos < m_text.size() && m_text[m_pos] == '\n') {
                    ++m_pos;
                }
            } else {
                out += c;
                ++m_pos;
            }
        }
        return false;
    }

    bool parseValue(Var& out, int depth) {
        Tag tag;
        if (!readStartTag(tag)) {
            return false;
        }
        return parseValueFromTag(tag, out, depth);
    }

    bool parseValueFromTag(const Tag& tag, Var& out, int depth) {
        if (depth > kMaxDepth) {
            return false;
        }
        std::string_view name = tag.name;
        if (name == "dict") {
            out = Var(Var::Dict);
            if (tag.selfClosing) {
                return true;
            }
            for (;;) {
                skipMisc();
                if (startsWith("</")) {
                    return readEndTag("dict");
                }
                Tag keyTag;
                if (!readStartTag(keyTag) || keyTag.name != "key") {
                    return false;
                }
                std::string key;
                if (!keyTag.selfClosing && !readText("key", key)) {
                    return false;
                }
                skipMisc();
                Var value;
                if (!parseValue(value, depth + 1)) {
                    return false;
                }
                out.member(key) = std::move(value);
            }
        }
        if (name == "array") {
            out = Var(Var::Array);
            if (tag.selfClosing) {
                return true;
            }
            for (;;) {
                skipMisc();
                if (startsWith("</")) {
                    return readEndTag("array");
                }
                Var value;
                if (!parseValue(value, depth + 1)) {
                    return false;
                }
                out.append(std::move(value));
            }
        }
        if (name == "true" || name == "false") {
            out = Var(name == "true");
            if (tag.selfClosing) {
                return true;
            }
            std::string text;
            return readText(name, text) && text.find_first_not_of(" \t\n") == std::string::npos;
        }
        std::string text;
        if (!tag.selfClosing && !readText(name, text)) {
            return false;
        }
        if (name == "string" || name == "date") {
            out = Var(std::move(text));
            return true;
        }
        if (name == "data") {
            std::string bytes;
            if (!decodeBase64(text, bytes)) {
                return false;
            }
            out = Var(std::move(bytes));
            return true;
        }
        size_t first = text.find_first_not_of(" \t\n");
        size_t last = text.find_last_not_of(" \t\n");
        std::string trimmed =
            first == std::string::npos ? "" : text.substr(first, last - first + 1);
        if (name == "integer") {
            long long value = 0;
            const char* begin = trimmed.c_str();
            if (!trimmed.empty() && trimmed[0] == '+') {
                ++begin;
            }
            const char* end = trimmed.c_str() + trimmed.size();
            auto [stop, error] = std::from_chars(begin, end, value);
            if (trimmed.empty() || error != std::errc() || stop != end) {
                return false;
            }
            out = Var(value);
            return true;
        }
        if (name == "real") {
            if (trimmed.empty()) {
                return false;
            }
            char* stop = nullptr;
            double value = std::strtod(trimmed.c_str(), &stop);
            if (stop != trimmed.c_str() + trimmed.size()) {
                return false;
            }
            out = Var(value);
            return true;
        }
        return false;
    }

    std::string_view m_text;
    size_t m_pos = 0;
};

// Escapes character data; control characters that XML 1.0 cannot carry and
// bytes that are not UTF-8 become U+FFFD, CR is kept as a reference.
void appendEscaped(std::string& out, std::string_view text) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '\r':
                out += "&#13;";
                break;
            case '\t':
            case '\n':
                out += static_cast<char>(c);
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += kReplacement;
                } else {
                    out += static_cast<char>(c);
                }
            }
            ++i;
            continue;
        }
        size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        bool valid = length != 0 && c <= 0xF4 && i + length <= text.size();
        uint32_t code = valid ? (c & (0x7F >> length)) : 0;
        for (size_t k = 1; valid && k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        static const uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (valid && (code < kMinimum[length] || code > 0x10FFFF ||
                      (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF)) {
            valid = false;
        }
        if (valid) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out += kReplacement;
            ++i;
        }
    }
}

void writeValue(std::string& out, const Var& value, int depth) {
    std::string indent(static_cast<size_t>(depth), '\t');
    switch (value.kind()) {
    case Var::Dict: {
        // Keys that differ only in bytes XML cannot carry would collide once
        // escaped: the first one is kept. Members are written in the order of
        // their escaped keys; values a property list cannot hold are left out.
        std::map<std::string, const Var*> members;
        for (const auto& [key, member] : value.dict()) {
            if (member.kind() > Var::Dict || member.isNull()) {
                continue;
            }
            std::string escaped;
            appendEscaped(escaped, key);
            members.emplace(std::move(escaped), &member);
        }
        if (members.empty()) {
            out += indent + "<dict/>\n";
            return;
        }
        out += indent + "<dict>\n";
        for (const auto& [escaped, member] : members) {
            out += indent + "\t<key>" + escaped + "</key>\n";
            writeValue(out, *member, depth + 1);
        }
        out += indent + "</dict>\n";
        return;
    }
    case Var::Array: {
        std::vector<const Var*> items;
        for (const Var& item : value.array()) {
            if (item.kind() <= Var::Dict && !item.isNull()) {
                items.push_back(&item);
            }
        }
        if (items.empty()) {
            out += indent + "<array/>\n";
            return;
        }
        out += indent + "<array>\n";
        for (const Var* item : items) {
            writeValue(out, *item, depth + 1);
        }
        out += indent + "</array>\n";
        return;
    }
    case Var::String:
        out += indent + "<string>";
        appendEscaped(out, value.string());
        out += "</string>\n";
        return;
    case Var::Integer:
        out += indent + "<integer>" + std::to_string(value.integer()) + "</integer>\n";
        return;
    case Var::Real: {
        double number = value.real();
        std::string text;
        if (std::isnan(number)) {
            text = "nan";
        } else if (std::isinf(number)) {
            text = number > 0 ? "+infinity" : "-infinity";
        } else {
            char buffer[64];
            auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
            text.assign(buffer, error == std::errc() ? end : buffer);
        }
        out += indent + "<real>" + text + "</real>\n";
        return;
    }
    case Var::Bool:
        out += indent + (value.boolean() ? "<true/>\n" : "<false/>\n");
        return;
    default:
        return;
    }
}

} // namespace

Var parsePropertyListText(const std::string& text) {
    std::string_view view(text);
    if (view.substr(0, 3) == "\xEF\xBB\xBF") {
        view.remove_prefix(3);
    }
    return Reader(view).parseDocument();
}

Var readPropertyListFile(const std::string& path) {
    std::string text;
    if (!readWholeFile(path, text)) {
        return Var();
    }
    return parsePropertyListText(text);
}

std::string varToPropertyList(const Var& dict) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    if (dict.isDict()) {
        writeValue(out, dict, 0);
    } else {
        out += "<dict/>\n";
    }
    out += "</plist>\n";
    return out;
}

} // namespace sys
