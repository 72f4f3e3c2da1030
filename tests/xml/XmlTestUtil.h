/*
 * Turns a pull-parser run into one string that tests can compare. parseAll creates a parser for
 * the given mode, applies any limits before the input is set, then calls next() until the
 * end-document event or the first nonzero code. Each event's text from eventText is appended to
 * Trace::events. On an error the trace keeps the events read so far, the code, and the parser's
 * line and column at that moment.
 */
#pragma once

#include <string>

#include "xml/XMLPullParser.h"

namespace xmltest {

// Runs a whole document through the pull parser and returns its events as
// text, or "error N" for the first error. Adjacent text events are merged when
// `mergeText` is set.
struct Trace {
    // 0 when end-document was reached, otherwise the parser's nonzero code, or -1 when the loop
    // guard ran out.
    int code = 0;
    std::string events;
    // line and column are filled only on an error; after a clean run they stay 0.
    uint32_t line = 0;
    uint32_t column = 0;
};

// Compact notation: "[" and "]" mark document start and end, "<" a start tag, "<!" an empty
// element, and a namespace name goes in braces before the qualified name; for example, an empty
// p:b bound to urn:p prints "<!{urn:p}p:b>".
inline std::string eventText(const xml::XmlEvent& e) {
    // Absent fields arrive as null pointers and print as nothing, so "{}" and "prefix:" appear
    // only when the parser filled them.
    auto s = [](const char* p, size_t n) { return p ? std::string(p, n) : std::string(); };
    std::string qname = e.prefix ? s(e.prefix, e.prefixLength) + ":" + s(e.name, e.nameLength)
                                 : s(e.name, e.nameLength);
    std::string ns = e.namespaceName ? "{" + s(e.namespaceName, e.namespaceNameLength) + "}" : "";
    switch (e.kind) {
    case xml::kEventStartDocument:
        return "[";
    case xml::kEventEndDocument:
        return "]";
    case xml::kEventStartElement:
    case xml::kEventEmptyElement: {
        std::string out = (e.kind == xml::kEventStartElement ? "<" : "<!") + ns + qname;
        for (size_t i = 0; i < e.attributeCount; ++i) {
            const xml::XmlAttribute& a = e.attributes[i];
            out += " ";
            if (a.namespaceName)
                out += "{" + s(a.namespaceName, a.namespaceNameLength) + "}";
            if (a.prefix)
                out += s(a.prefix, a.prefixLength) + ":";
            out += s(a.localName, a.localNameLength) + "=" + s(a.value, a.valueLength);
        }
        return out + ">";
    }
    case xml::kEventEndElement:
        return "</" + ns + qname + ">";
    case xml::kEventCharacters:
        return "T(" + s(e.text, e.textLength) + ")";
    case xml::kEventCData:
        return "D(" + s(e.text, e.textLength) + ")";
    case xml::kEventIgnorableSpace:
        return "W(" + s(e.text, e.textLength) + ")";
    case xml::kEventComment:
        return "C(" + s(e.text, e.textLength) + ")";
    case xml::kEventProcessingInstruction:
        return "P(" + qname + "|" + s(e.text, e.textLength) + ")";
    case xml::kEventPredefinedEntity:
        return "E(" + s(e.text, e.textLength) + ")";
    case xml::kEventDecimalCharRef:
        return "#(" + s(e.text, e.textLength) + ")";
    case xml::kEventHexCharRef:
        return "x(" + s(e.text, e.textLength) + ")";
    case xml::kEventDoctype:
        return "!DOCTYPE(" + qname + ")";
    default:
        // An unlisted kind prints as "?" plus its number, so it shows up in a comparison instead
        // of vanishing.
        return "?" + std::to_string(e.kind);
    }
}

inline Trace parseAll(const std::string& doc, int mode = 1,
                      const xml::XmlLimits* limits = nullptr) {
    Trace t;
    auto parser = xml::XMLPullParser::create(mode);
    if (limits)
        parser->setLimits(*limits);
    parser->setInput(doc.data(), doc.size(), true);
    // The guard caps the run at a million next() calls, so a parser that never reaches
    // end-document fails the test with -1 instead of hanging it.
    for (int guard = 0; guard < 1000000; ++guard) {
        int code = parser->next();
        if (code != 0) {
            t.code = code;
            t.line = parser->line();
            t.column = parser->column();
            return t;
        }
        // The event is read only after next() has returned 0.
        const xml::XmlEvent& e = parser->currentEvent();
        t.events += eventText(e);
        if (e.kind == xml::kEventEndDocument)
            return t;
    }
    t.code = -1;
    return t;
}

// The error code of a whole document (0 when it parses to the end).
inline int errorOf(const std::string& doc, int mode = 1, const xml::XmlLimits* limits = nullptr) {
    return parseAll(doc, mode, limits).code;
}

} // namespace xmltest
