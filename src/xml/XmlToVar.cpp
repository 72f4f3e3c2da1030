/*
 * Builds a Var tree from a whole XML document held in memory, pulling parser events one at a time.
 * A stack of pointers into the tree tracks the open elements: a start event adds a child under the
 * top node, an end event pops it, and each text-bearing event appends to the top node's string. A
 * comment waits in a buffer until the next element takes it. The other overloads reduce their
 * input to the pointer-and-length form, and a parser error or too deep nesting gives Null.
 */
#include "xml/XmlToVar.h"

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "data/DataSource.h"
#include "xml/XMLPullParser.h"

namespace xml {

using data::Bytes;
using data::DataSource;
using data::Var;

namespace {

// Deeper documents give Null: the tree they would build could not be copied
// (copying a Var is recursive) without risking the stack.
constexpr size_t kMaxElementDepth = 512;

// Gives "prefix:local", or only the local name when prefix is null; e.g. prefix "ns" (length 2)
// and local "item" (length 4) give "ns:item".
std::string qualifiedName(const char* prefix, size_t prefixLength, const char* local,
                          size_t localLength) {
    std::string key;
    if (prefix) {
        key.reserve(prefixLength + 1 + localLength);
        key.append(prefix, prefixLength);
        key.push_back(':');
    }
    key.append(local, localLength);
    return key;
}

} // namespace

Var xmlToVar(const void* bytes, size_t length) {
    if (!bytes)
        length = 0;
    auto parser = xml::XMLPullParser::create(1, xml::decodeUtf8, xml::encodeUtf8);
    if (!parser)
        return Var();
    // The whole document is at hand: the parser reads it in place.
    parser->setInput(bytes, length, true);

    // The bottom entry is the document Dict itself, so the root element becomes its member; the
    // end-element case never pops this entry.
    Var document(Var::Dict);
    std::vector<Var*> stack;
    stack.reserve(32);
    stack.push_back(&document);
    // Each comment replaces the buffer, so only the last one before an element survives, and
    // comments after the last element are dropped.
    std::string pendingComment;
    std::string key;
    for (;;) {
        // Any nonzero result abandons the partial tree.
        if (parser->next() != 0)
            return Var();
        const xml::XmlEvent& e = parser->currentEvent();
        switch (e.kind) {
        case xml::kEventEndDocument:
            return document;
        case xml::kEventStartElement:
        case xml::kEventEmptyElement: {
            // The stack holds the document plus each open element, so 512 elements may be open at
            // once; a start or empty element one level deeper gives Null.
            if (stack.size() > kMaxElementDepth)
                return Var();
            // Most names have no prefix: looked up as they stand.
            std::string_view name(e.name, e.nameLength);
            if (e.prefix) {
                key = qualifiedName(e.prefix, e.prefixLength, e.name, e.nameLength);
                name = key;
            }
            Var* parent = stack.back();
            // Elements are made as Strings, and a parent becomes a Dict when its first child
            // arrives.
            parent->setKind(Var::Dict);
            auto& members = parent->dict();
            auto it = members.lower_bound(name);
            Var* node;
            if (it == members.end() || it->first != name) {
                // The key is made in its node, from the name as it stands.
                node = &members
                            .emplace_hint(it, std::piecewise_construct, std::forward_as_tuple(name),
                                          std::forward_as_tuple(Var::String))
                            ->second;
            } else {
                Var& existing = it->second;
                // A repeated name turns the first value into an Array and appends to it; e.g.
                // <a><b>1</b><b>2</b></a> gives a = {b: ["1", "2"]}, and a third <b> joins the
                // same Array.
                if (!existing.isArray()) {
                    Var old(std::move(existing));
                    existing = Var(Var::Array);
                    existing.append(std::move(old));
                }
                node = &existing.append(Var(Var::String));
            }
            for (size_t i = 0; i < e.attributeCount; ++i) {
                const xml::XmlAttribute& a = e.attributes[i];
                std::string value(a.value, a.valueLength);
                // Unprefixed attributes are keyed by local name, prefixed ones by "prefix:local".
                if (!a.prefix) {
                    node->setAttribute(std::string_view(a.localName, a.localNameLength),
                                       std::move(value));
                    continue;
                }
                key = qualifiedName(a.prefix, a.prefixLength, a.localName, a.localNameLength);
                node->setAttribute(key, std::move(value));
            }
            // The node is new: its comment is empty unless one is pending.
            if (!pendingComment.empty()) {
                node->setComment(std::move(pendingComment));
                // Cleared because the content of a moved-from string is unspecified.
                pendingComment.clear();
            }
            // Only a start element is pushed; an empty element stays a leaf and its parent remains
            // on top.
            if (e.kind == xml::kEventStartElement)
                stack.push_back(node);
            break;
        }
        case xml::kEventEndElement:
            if (stack.size() > 1)
                stack.pop_back();
            break;
        // All these append to the innermost open element's string, so text split around a CDATA
        // section or reference is joined in document order.
        case xml::kEventCharacters:
        case xml::kEventCData:
        case xml::kEventPredefinedEntity:
        case xml::kEventDecimalCharRef:
        case xml::kEventHexCharRef:
            stack.back()->mutableString().append(e.text, e.textLength);
            break;
        case xml::kEventComment:
            pendingComment.assign(e.text, e.textLength);
            break;
        default:
            break;
        }
    }
}

Var xmlToVar(const std::string& text) {
    return xmlToVar(text.data(), text.size());
}

// strlen stops at the first NUL, so the document ends there.
Var xmlToVar(const char* text) {
    return text ? xmlToVar(text, std::strlen(text)) : Var();
}

// Unlike the string overload, empty bytes give Null without parsing.
Var xmlToVar(const Bytes& bytes) {
    if (bytes.empty())
        return Var();
    return xmlToVar(bytes.data(), bytes.size());
}

Var xmlToVar(const Bytes* bytes) {
    return bytes ? xmlToVar(*bytes) : Var();
}

Var xmlToVar(DataSource* source) {
    if (!source)
        return Var();
    Bytes all;
    uint8_t buffer[1024];
    // Reads 1024-byte chunks at rising offsets until read returns 0; a count above the buffer size
    // is clamped so only buffer bytes are copied, and the collected bytes are parsed at once.
    for (uint64_t offset = 0;;) {
        uint64_t n = source->read(offset, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n > sizeof buffer)
            n = sizeof buffer;
        all.insert(all.end(), buffer, buffer + n);
        offset += n;
    }
    return xmlToVar(all.data(), all.size());
}

} // namespace xml
