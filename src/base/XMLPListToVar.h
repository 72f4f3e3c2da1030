#pragma once

#include <string>
#include <vector>

#include "data/Var.h"
#include "xml/XMLEventSink.h"

namespace base {

// Reads an XML property list (dict, key, array, string, integer, real, true,
// false, date, data) into a Dict, as an event sink of xml::XMLReader.
class XMLPListToVar : public xml::XMLEventSink {
public:
    void startDocument() override {}
    void endDocument() override {}
    void startElement(const std::string& name, const xml::XmlAttributeMap& attributes) override;
    void endElement(const std::string& name) override;
    void emptyElement(const std::string& name, const xml::XmlAttributeMap& attributes) override;
    void characters(const std::string& text) override;

    Var& result() { return m_result; }
    Var takeResult() { return std::move(m_result); }

private:
    enum Mode { kNone = 0, kKey = 1, kValue = 2 };
    void add(Var value);
    void open(Var::Kind kind);

    Mode m_mode = kNone;
    std::string m_key;
    std::string m_value;
    Var m_result;
    std::vector<Var*> m_stack;
};

} // namespace base
