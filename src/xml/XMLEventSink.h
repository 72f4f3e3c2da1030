#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace xml {

// Element attributes as XMLReader hands them on: local name (prefix left
// out) to value, in name order.
using XmlAttributeMap = std::map<std::string, std::string>;

// One attribute as the view callbacks see it: local name and value, in
// document order (a repeated local name, possible with two prefixes, stays
// repeated here; the map keeps the last).
struct XmlAttributeView {
    std::string_view name;  // the local name
    std::string_view value; // the value, references replaced
};

// Receives the events of an XMLReader.
class XMLEventSink {
public:
    virtual ~XMLEventSink() = default;

    // The document begins, before its first element.
    virtual void startDocument() = 0;
    // The document has ended (XMLReader never signals it: see there).
    virtual void endDocument() = 0;
    // A start tag: the element's local name and its attributes.
    virtual void startElement(const std::string& name, const XmlAttributeMap& attributes) = 0;
    // An end tag.
    virtual void endElement(const std::string& name) = 0;
    // An empty-element tag (`<name/>`), instead of a start and an end tag.
    virtual void emptyElement(const std::string& name, const XmlAttributeMap& attributes) = 0;
    // Text content (CDATA sections and references included), in pieces.
    virtual void characters(const std::string& text) = 0;

    // What XMLReader calls. The views are valid during the call only. By
    // default each builds the strings (and the attribute map) and calls the
    // matching operation above; a sink that overrides them reads the
    // parser's own buffers and saves those copies.
    virtual void startElementView(std::string_view name, const XmlAttributeView* attributes,
                                  size_t count);
    virtual void endElementView(std::string_view name);
    virtual void emptyElementView(std::string_view name, const XmlAttributeView* attributes,
                                  size_t count);
    virtual void charactersView(std::string_view text);

private:
    // What the view operations build for the string-and-map ones, kept from
    // call to call so that its memory serves again: names, texts and the
    // attribute map's nodes are overwritten rather than allocated anew.
    struct Scratch {
        Scratch() = default;
        // A copied sink starts with scratch of its own.
        Scratch(const Scratch&) {}
        Scratch& operator=(const Scratch&) { return *this; }
        std::string name;
        std::string text;
        XmlAttributeMap attributes;
        std::vector<XmlAttributeMap::node_type> spareNodes;
        bool busy = false; // a call is under way (a sink may be called again from inside one)
    };
    const XmlAttributeMap& attributeMap(Scratch& scratch, const XmlAttributeView* attributes,
                                        size_t count);
    Scratch m_scratch;
};

} // namespace xml
