#include "data/JsonWriter.h"

#include <charconv>
#include <cmath>

#include "data/Utf8.h"

namespace data {
namespace {

// Bytes that are copied unchanged: printable ASCII other than '"' and '\'.
struct PlainTable {
    bool plain[256] = {};
    constexpr PlainTable() {
        for (int c = 0x20; c < 0x80; ++c)
            plain[c] = c != '"' && c != '\\';
    }
};
constexpr PlainTable kPlain;

const char kHex[] = "0123456789abcdef";

constexpr size_t kIndentChunk = 64;
const char kIndent[] = "\r\n                                                                ";
static_assert(sizeof kIndent == kIndentChunk + 3);

} // namespace

void JsonWriter::writeEscaped(const char* text, size_t length) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    const uint8_t* const end = p + length;
    while (p < end) {
        const uint8_t* run = p;
        while (p < end && kPlain.plain[*p])
            ++p;
        if (p != run)
            append(run, static_cast<size_t>(p - run));
        if (p == end)
            return;
        const uint8_t c = *p;
        if (c < 0x80) {
            char escaped[6] = {'\\', 0, 0, 0, 0, 0};
            size_t n = 2;
            switch (c) {
            case 0x00:
                return; // the text ends at its first NUL
            case '"':
                escaped[1] = '"';
                break;
            case '\\':
                escaped[1] = '\\';
                break;
            case 0x08:
                escaped[1] = 'b';
                break;
            case 0x09:
                escaped[1] = 't';
                break;
            case 0x0A:
                escaped[1] = 'n';
                break;
            case 0x0C:
                escaped[1] = 'f';
                break;
            case 0x0D:
                escaped[1] = 'r';
                break;
            default:
                // Other control characters would make the text unreadable
                // for JSON readers: \u00XX.
                escaped[1] = 'u';
                escaped[2] = '0';
                escaped[3] = '0';
                escaped[4] = kHex[c >> 4];
                escaped[5] = kHex[c & 0x0F];
                n = 6;
                break;
            }
            append(escaped, n);
            ++p;
            continue;
        }
        size_t n = utf8SequenceLength(p, end);
        if (n == 0)
            return; // the rest of an ill-formed text is not written
        append(p, n);
        p += n;
    }
}

void JsonWriter::writeQuoted(const std::string& text) {
    append('"');
    writeEscaped(text.data(), text.size());
    append('"');
}

void JsonWriter::newLineAndIndent(size_t depth) {
    size_t first = depth < kIndentChunk ? depth : kIndentChunk;
    append(kIndent, 2 + first);
    depth -= first;
    while (depth > 0) {
        size_t n = depth < kIndentChunk ? depth : kIndentChunk;
        append(kIndent + 2, n);
        depth -= n;
    }
}

void JsonWriter::writeInteger(int64_t value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    append(buffer, static_cast<size_t>(result.ptr - buffer));
}

void JsonWriter::writeReal(double value) {
    // JSON has no form for not-a-number or the infinities; writing them as
    // text would make the whole document unreadable.
    if (!std::isfinite(value)) {
        append("null", 4);
        return;
    }
    // General notation with 6 significant digits, as a default output stream
    // writes a double (independent of the C locale).
    char buffer[32];
    auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    append(buffer, static_cast<size_t>(result.ptr - buffer));
}

void JsonWriter::writeValue(const Var& value, size_t depth) {
    switch (value.kind()) {
    case Var::Null:
        append("null", 4);
        return;
    case Var::Integer:
        writeInteger(value.integer());
        return;
    case Var::Real:
        writeReal(value.real());
        return;
    case Var::String:
        writeQuoted(value.string());
        return;
    case Var::Bool:
        if (value.boolean())
            append("true", 4);
        else
            append("false", 5);
        return;
    case Var::Array: {
        const Var::ArrayType& elements = value.array();
        if (elements.empty()) {
            append("[ ]", 3);
            return;
        }
        append('[');
        size_t remaining = elements.size();
        for (const Var& element : elements) {
            newLineAndIndent(depth + 1);
            writeValue(element, depth + 1);
            if (--remaining)
                append(',');
        }
        newLineAndIndent(depth);
        append(']');
        return;
    }
    case Var::Dict: {
        const Var::DictType& members = value.dict();
        if (members.empty()) {
            append("{ }", 3);
            return;
        }
        append('{');
        size_t remaining = members.size();
        for (const auto& [key, member] : members) {
            newLineAndIndent(depth + 1);
            append('"');
            writeEscaped(key.data(), key.size());
            append("\": ", 3);
            writeValue(member, depth + 1);
            if (--remaining)
                append(',');
        }
        newLineAndIndent(depth);
        append('}');
        return;
    }
    default:
        // An unknown kind number writes nothing at the top level; inside a
        // container nothing would leave "key": , behind and make the whole
        // document unreadable, so it is written as null there.
        if (depth > 0)
            append("null", 4);
        return;
    }
}

} // namespace data
