/*
 * Feeds byte chunks to an XMLPullParser and passes its events on to every registered sink. Because
 * setInput does not copy its buffer, write keeps the document bytes in a growable malloc'd buffer
 * of its own. The first chunk goes in through setInput. Each later chunk first drops the bytes the
 * parser has finished with, then calls appendInput. deliver then pulls events until the parser
 * needs more input, fails or ends the document, and startElement turns a tag's attributes into a
 * reused array of views.
 */
#include "xml/XMLReader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace xml {

// If create returns null, every write returns at once.
XMLReader::XMLReader() : m_parser(XMLPullParser::create(1, decodeUtf8, encodeUtf8)) {}

XMLReader::~XMLReader() {
    std::free(m_buffer);
}

void XMLReader::addSink(std::shared_ptr<XMLEventSink> sink) {
    if (sink)
        m_sinks.push_back(std::move(sink));
}

void XMLReader::write(const void* bytes, size_t length) {
    if (!m_parser || m_failed || length == 0 || !bytes)
        return;
    int code;
    if (!m_started) {
        // Doubling leaves room for a next chunk of equal size without realloc: a 1000-byte first
        // chunk gets 2000 bytes.
        size_t capacity = length * 2;
        auto* buffer = static_cast<uint8_t*>(std::malloc(capacity));
        if (!buffer) {
            m_failed = true;
            return;
        }
        std::memcpy(buffer, bytes, length);
        m_buffer = buffer;
        m_capacity = capacity;
        m_used = length;
        // The input is never marked final, here or in appendInput.
        code = m_parser->setInput(m_buffer, m_used, false);
        if (code != 0) {
            m_failed = true;
            m_lastCode = code;
            return;
        }
        m_started = true;
    } else {
        // Drop what the parser has finished with, then append the chunk.
        size_t consumed = m_parser->consumed();
        if (consumed > m_used)
            consumed = m_used;
        // The ranges may overlap, so memmove is needed. The remaining bytes must come first,
        // because appendInput expects unconsumed bytes followed by new ones.
        std::memmove(m_buffer, m_buffer + consumed, m_used - consumed);
        m_used -= consumed;
        if (m_used + length > m_capacity) {
            // With 300 bytes left, capacity 2000 and a 2000-byte chunk, 2300 > 2000, so the
            // capacity grows to max(4300, 4000) = 4300.
            size_t capacity = std::max(m_used + 2 * length, 2 * m_capacity);
            auto* grown = static_cast<uint8_t*>(std::realloc(m_buffer, capacity));
            if (!grown) {
                m_failed = true;
                return;
            }
            m_buffer = grown;
            m_capacity = capacity;
        }
        std::memcpy(m_buffer + m_used, bytes, length);
        m_used += length;
        // The whole buffer is passed from its start, since realloc may have moved it.
        code = m_parser->appendInput(m_buffer, m_used, false);
        if (code != 0 && code != kXmlNeedMore) {
            m_failed = true;
            m_lastCode = code;
            return;
        }
    }
    deliver();
}

// Hands every event the parser can read now to the sinks. Each kind of event
// has its own short path, and the registers this loop needs are set up once
// per write rather than once per event.
void XMLReader::deliver() {
    XMLPullParser& parser = *m_parser;
    // The parser's record: one place, rewritten by every call of next().
    const XmlEvent& event = parser.currentEvent();
    m_lastCode = 0;
    for (;;) {
        int code = parser.next();
        if (code != 0) [[unlikely]] {
            m_lastCode = code;
            // Needing more input is not a failure, so the next write resumes parsing.
            if (code != kXmlNeedMore)
                m_failed = true;
            return;
        }
        switch (event.kind) {
        case kEventCharacters:
        case kEventPredefinedEntity:
        // Character references and CDATA sections are text too: dropping
        // them would lose characters of the document.
        case kEventDecimalCharRef:
        case kEventHexCharRef:
        case kEventCData:
            for (auto& sink : m_sinks)
                sink->charactersView(std::string_view(event.text, event.textLength));
            break;
        case kEventEndElement:
            for (auto& sink : m_sinks)
                sink->endElementView(std::string_view(event.name, event.nameLength));
            break;
        case kEventStartElement:
        case kEventEmptyElement:
            startElement(event);
            break;
        case kEventStartDocument:
            for (auto& sink : m_sinks)
                sink->startDocument();
            break;
        case kEventEndDocument:
            for (auto& sink : m_sinks)
                sink->endDocument();
            return;
        // Doctype, comment, processing-instruction, ignorable-space and entity start and end
        // events reach no sink.
        default:
            break;
        }
    }
}

void XMLReader::startElement(const XmlEvent& event) {
    std::string_view name(event.name, event.nameLength);
    const size_t count = event.attributeCount;
    // The array only grows and is reused across elements, so fill only the first count entries.
    if (count > m_attributes.size())
        m_attributes.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const XmlAttribute& a = event.attributes[i];
        // Only the local name and value are passed on; prefix and namespace are dropped.
        m_attributes[i] = {std::string_view(a.localName, a.localNameLength),
                           std::string_view(a.value, a.valueLength)};
    }
    const XmlAttributeView* attributes = m_attributes.data();
    const bool empty = event.kind == kEventEmptyElement;
    for (auto& sink : m_sinks) {
        if (empty)
            sink->emptyElementView(name, attributes, count);
        else
            sink->startElementView(name, attributes, count);
    }
}

} // namespace xml
