#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "io/DataSink.h"
#include "xml/XMLEventSink.h"
#include "xml/XMLPullParser.h"

namespace xml {

// The push face of the parser: bytes are written in as they arrive and every
// registered sink is called for each event. The input is never marked final,
// so the end of the document is not signalled; sinks see the document through
// its element events.
class XMLReader : public io::DataSink {
public:
    // A reader in namespace mode: the document in the encoding it declares
    // (UTF-8 when it declares none), texts handed on in UTF-8.
    XMLReader();
    ~XMLReader() override;

    // Adds a sink; every sink sees every event, in the order of adding.
    void addSink(std::shared_ptr<XMLEventSink> sink);
    // Parses the next bytes of the document; the sinks are called for the
    // events they complete. After a failure further bytes are ignored.
    void write(const void* bytes, size_t length) override;

    // Whether the document turned out not to be well-formed (or memory ran
    // out).
    bool failed() const { return m_failed; }
    // The parser's last code (0 while all is well, 2 while waiting for input).
    int lastCode() const { return m_lastCode; }

private:
    void deliver();
    void startElement(const XmlEvent& event);

    std::unique_ptr<XMLPullParser> m_parser;
    std::vector<std::shared_ptr<XMLEventSink>> m_sinks;
    uint8_t* m_buffer = nullptr;
    size_t m_used = 0;
    size_t m_capacity = 0;
    bool m_started = false;
    bool m_failed = false;
    int m_lastCode = 0;
    std::vector<XmlAttributeView> m_attributes; // of the element being dispatched
};

} // namespace xml
