#pragma once

#include <map>
#include <string>

namespace xml {

// Element attributes as XMLReader hands them on: local name (prefix left
// out) to value, in name order.
using XmlAttributeMap = std::map<std::string, std::string>;

// Receives the events of an XMLReader.
class XMLEventSink {
public:
    virtual ~XMLEventSink() = default;
    virtual void startDocument() = 0;
    virtual void endDocument() = 0;
    virtual void startElement(const std::string& name, const XmlAttributeMap& attributes) = 0;
    virtual void endElement(const std::string& name) = 0;
    virtual void emptyElement(const std::string& name, const XmlAttributeMap& attributes) = 0;
    virtual void characters(const std::string& text) = 0;
};

} // namespace xml
