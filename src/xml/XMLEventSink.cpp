#include "xml/XMLEventSink.h"

namespace xml {

namespace {

XmlAttributeMap toMap(const XmlAttributeView* attributes, size_t count) {
    XmlAttributeMap map;
    for (size_t i = 0; i < count; ++i)
        map[std::string(attributes[i].name)] = std::string(attributes[i].value);
    return map;
}

} // namespace

void XMLEventSink::startElementView(std::string_view name, const XmlAttributeView* attributes,
                                    size_t count) {
    startElement(std::string(name), toMap(attributes, count));
}

void XMLEventSink::endElementView(std::string_view name) {
    endElement(std::string(name));
}

void XMLEventSink::emptyElementView(std::string_view name, const XmlAttributeView* attributes,
                                    size_t count) {
    emptyElement(std::string(name), toMap(attributes, count));
}

void XMLEventSink::charactersView(std::string_view text) {
    characters(std::string(text));
}

} // namespace xml
