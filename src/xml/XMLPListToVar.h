#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "data/Var.h"
#include "xml/XMLEventSink.h"

namespace xml {

// How a property-list converter takes a document that is not whole.
enum class PropertyListMode {
    // The top level must be a dict; a document cut short gives what was
    // built up to its end.
    Lenient,
    // For files that are read and written back: only a complete document
    // whose XML is well-formed gives a value (of any kind); anything less is
    // Null, so a damaged file is never taken for a shorter one.
    Strict,
};

} // namespace xml

// The property-list converter is base::XMLPListToVar, the name the product
// gives it, although it lives here in xml: the platform layer, which sits
// below base, reads its preference and Info.plist files with it, and every
// layer reads property lists the same way.
namespace base {

// Reads an XML property list (plist, dict, key, array, string, integer, real,
// true, false, date, data) into a Var as an event sink of xml::XMLReader.
// In both modes the values mean the same:
// - string and date: their text; data: the bytes its Base64 text decodes to
//   (white space anywhere skipped, padding required), as a String;
// - integer: a decimal 64-bit number, optional sign, white space around it
//   allowed; real: a decimal or hexadecimal floating-point number, "nan" or
//   "[+-]inf[inity]", white space around it allowed; true and false: no
//   content but white space.
// Anything else makes the whole document malformed (Null), never a guessed
// value: a scalar that does not read as its type, an element outside the
// vocabulary, a dict value without a key or a key without a value, text
// between container elements, nesting deeper than 256.
class XMLPListToVar : public xml::XMLEventSink {
public:
    // A converter that takes documents as the mode says.
    explicit XMLPListToVar(xml::PropertyListMode mode = xml::PropertyListMode::Lenient)
        : m_mode(mode) {}

    // The events of xml::XMLReader, building the value.
    void startDocument() override {}
    void endDocument() override {}
    void startElement(const std::string& name, const xml::XmlAttributeMap& attributes) override;
    void endElement(const std::string& name) override;
    void emptyElement(const std::string& name, const xml::XmlAttributeMap& attributes) override;
    void characters(const std::string& text) override;

    // The reader's view callbacks: the same, without building strings or
    // the attribute map (a property list's attributes mean nothing).
    void startElementView(std::string_view name, const xml::XmlAttributeView*, size_t) override {
        start(name);
    }
    void endElementView(std::string_view) override { end(); }
    void emptyElementView(std::string_view name, const xml::XmlAttributeView*, size_t) override {
        start(name);
        end();
    }
    void charactersView(std::string_view text) override { addText(text); }

    // Whether a malformed value or structure was met.
    bool malformed() const { return m_malformed; }
    // Whether the root element has been closed.
    bool complete() const { return m_complete; }

    // The value as built so far.
    data::Var& result() { return m_result; }
    // The value the mode gives for what was read (see xml::PropertyListMode).
    data::Var takeResult();

private:
    enum class Frame { Plist, Dict, Array, Key, Scalar };
    struct Level {
        explicit Level(Frame kind) : frame(kind) {}
        Frame frame;
        std::string name;               // of a scalar element
        data::Var* container = nullptr; // of a dict or array
        bool hasKey = false;            // dict: a key waits for its value
        std::string key;                // dict: that key
        bool hasValue = false;          // plist: its one value was read
    };

    // Where the next value of the innermost container goes; nullptr (and
    // malformed) when no value may stand there.
    data::Var* nextValueSlot();
    void start(std::string_view name);
    void end();
    void addText(std::string_view text);

    xml::PropertyListMode m_mode;
    std::vector<Level> m_levels;
    std::string m_text; // of the open key or scalar
    data::Var m_result;
    bool m_malformed = false;
    bool m_complete = false;
};

} // namespace base
