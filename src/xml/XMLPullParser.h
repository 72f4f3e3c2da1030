#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "xml/Codec.h"
#include "xml/XmlErrors.h"

namespace xml {

// What an event of XMLPullParser::next() is (XmlEvent::kind).
enum XmlEventKind : int {
    kEventStartDocument = 1,
    kEventEndDocument = 2,
    kEventDoctype = 3,
    kEventStartElement = 4,
    kEventEmptyElement = 5,
    kEventEndElement = 6,
    kEventCharacters = 7,
    kEventCData = 8,
    kEventIgnorableSpace = 9, // white space before or after the root element
    kEventComment = 10,
    kEventProcessingInstruction = 11,
    kEventPredefinedEntity = 12,
    kEventDecimalCharRef = 13,
    kEventHexCharRef = 14,
    kEventEntityStart = 15, // an internal entity's replacement text begins (name)
    kEventEntityEnd = 16,   // it ends (name)
};

// One attribute of a start tag. Pointers are null and lengths 0 where a part
// is absent (no prefix, no namespace).
struct XmlAttribute {
    const char* prefix;         // the name's prefix
    size_t prefixLength;        // its length
    const char* localName;      // the name (its local part in namespace mode)
    size_t localNameLength;     // its length
    const char* namespaceName;  // the namespace the prefix is bound to
    size_t namespaceNameLength; // its length
    const char* value;          // the value, references replaced
    size_t valueLength;         // its length
};

// The last event; valid until the next call into the parser.
struct XmlEvent {
    int kind = 0;                             // an XmlEventKind
    const char* prefix = nullptr;             // of an element's name
    size_t prefixLength = 0;                  // its length
    const char* namespaceName = nullptr;      // an element's namespace
    size_t namespaceNameLength = 0;           // its length
    const char* name = nullptr;               // element, target, entity or reference name
    size_t nameLength = 0;                    // its length
    const char* text = nullptr;               // text, comment, instruction data, character
    size_t textLength = 0;                    // its length
    size_t attributeCount = 0;                // a start or empty-element tag's attributes
    const XmlAttribute* attributes = nullptr; // them, in document order
};

// Limits that keep outside input from exhausting memory through entities.
struct XmlLimits {
    unsigned maxEntityDepth = 40;             // entities open inside one another
    uint64_t amplificationFloor = 8ull << 20; // bytes of expansions always allowed
    uint64_t maxAmplification = 100;          // then: expansions / document bytes
};

// Streaming, non-validating XML parser with a pull interface. Mode 1 is
// namespace mode (names split into prefix and local part, namespace checks),
// mode 0 plain mode. Texts are handed out in the output encoding.
class XMLPullParser {
public:
    // Reads up to `count` bytes into `buffer`; returns the number delivered.
    using ReadFunction = size_t (*)(void* context, uint8_t* buffer, size_t count);

    // The size of the buffer a read function fills.
    static constexpr size_t kReadBufferSize = 16384;

    // Returns null when memory runs out.
    static std::unique_ptr<XMLPullParser> create(int mode = 1, Decoder defaultDecoder = decodeUtf8,
                                                 Encoder outputEncoder = encodeUtf8);
    ~XMLPullParser();
    XMLPullParser(const XMLPullParser&) = delete;
    XMLPullParser& operator=(const XMLPullParser&) = delete;

    // Resets and parses from this buffer (the parser does not copy it: it must
    // stay valid until more input is given or the parse ends).
    int setInput(const void* bytes, size_t length, bool isFinal);
    // Resets and parses from a read function, through a buffer of its own.
    int setReadFunction(ReadFunction read, void* context);
    // After kXmlNeedMore: the new input starts with the bytes not yet consumed
    // (see consumed()) followed by the new ones.
    int appendInput(const void* bytes, size_t length, bool isFinal);

    // Runs until one event is ready (0) or a non-zero code comes up.
    int next();
    // The event next() made ready.
    const XmlEvent& currentEvent() const { return *m_event; }

    // Bytes of the current input buffer the parser has finished with.
    size_t consumed() const;
    // Position of the parse (of the error, after one): lines from 1, columns from 0.
    uint32_t line() const;
    uint32_t column() const;
    // The code of the last error; 0 when none came up.
    int lastError() const;

    // Puts other entity limits in force (XmlLimits has the defaults).
    void setLimits(const XmlLimits& limits);

    struct Impl;

private:
    XMLPullParser(Impl* impl, const XmlEvent* event) : m_impl(impl), m_event(event) {}
    Impl* m_impl;
    const XmlEvent* m_event; // the implementation's, read once per event by callers
};

} // namespace xml
