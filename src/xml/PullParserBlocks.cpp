// The quick readers of content that look at sixteen bytes at once (SSE2):
// text between tags that is plain ASCII, tabs, spaces and line feeds up to
// '<' or '&' (plain UTF-8 characters in it are passed in a call); a start tag
// that is a short ASCII name, perhaps with a prefix, right before '>'; the
// open element's end tag when its name is short; a character reference or a
// predefined entity in text. next() comes here with at least 48 bytes of the
// document at hand (UTF-8 read in place, no entity open). Each reader makes
// its event or hands the input over, unchanged, to the slower readers; the
// commonest ones call nothing on their way to an event, so that they need no
// registers saved. A build that scans without vector instructions has none
// of them: next() then takes the byte-at-a-time readers.

#include "xml/PullParserImpl.h"

#include <new>

namespace xml {

#if defined(__SSE2__) && !defined(OT_XML_PORTABLE_SCAN)

namespace {

inline __m128i load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The event record is written a pair of fields at a time.
static_assert(offsetof(XmlEvent, prefixLength) == offsetof(XmlEvent, prefix) + 8 &&
              offsetof(XmlEvent, namespaceNameLength) == offsetof(XmlEvent, namespaceName) + 8 &&
              offsetof(XmlEvent, nameLength) == offsetof(XmlEvent, name) + 8 &&
              offsetof(XmlEvent, textLength) == offsetof(XmlEvent, text) + 8 &&
              offsetof(XmlEvent, attributes) == offsetof(XmlEvent, attributeCount) + 8 &&
              sizeof(const char*) == 8 && sizeof(size_t) == 8);

inline void storePair(void* at, __m128i pair) {
    _mm_storeu_si128(static_cast<__m128i*>(at), pair);
}

} // namespace

// The record of a text event read here.
inline void XMLPullParser::Impl::setBlockTextEvent(int kind, const char* text, size_t length) {
    const __m128i zero = _mm_setzero_si128();
    m_event.kind = kind;
    storePair(&m_event.prefix, zero);
    storePair(&m_event.namespaceName, zero);
    storePair(&m_event.name, zero);
    m_event.text = text;
    m_event.textLength = length;
    storePair(&m_event.attributeCount, zero);
}

// The record of a start or end tag read here (no attributes).
inline void XMLPullParser::Impl::setBlockTagEvent(int kind, const char* ns, size_t nsLength,
                                                  const char* name, size_t nameLength) {
    const __m128i zero = _mm_setzero_si128();
    m_event.kind = kind;
    storePair(&m_event.prefix, zero);
    m_event.namespaceName = ns;
    m_event.namespaceNameLength = nsLength;
    m_event.name = name;
    m_event.nameLength = nameLength;
    storePair(&m_event.text, zero);
    storePair(&m_event.attributeCount, zero);
}

// The open element `top` has ended with its end tag, read up to `after`.
inline int XMLPullParser::Impl::closeBlockElement(const Elem& top, const uint8_t* after) {
    m_p = after;
    m_inputs[0].pos = after;
    if (m_elems.size() == 1) {
        m_phase = kPhaseEpilog;
        m_lane = kLaneNone;
    }
    // The element leaves the stack now unless bindings end with it: their
    // namespace names must stay intact until the next call. Its name stays
    // in place until another element starts.
    if (top.bindingMark < m_scope.mark()) {
        m_deferred = kDeferPopElement;
    } else {
        m_elemNamesUsed = top.off;
        m_elems.pop_back();
    }
    return 0;
}

int XMLPullParser::Impl::blockText(const uint8_t* s) {
    unsigned stops, feeds;
    textStops(load16(s), stops, feeds);
    unsigned at = unsigned(__builtin_ctz(stops | 0x10000));
    const uint8_t* q = s + at;
    if (at == 16 || (*q != '<' && *q != '&'))
        return blockTextOnward(s);
    feeds &= (1u << at) - 1;
    if (feeds) {
        uint32_t lines = 0;
        for (unsigned f = feeds; f; f &= f - 1)
            ++lines;
        // A LF right after a CR ends the CR's line rather than one more.
        lines -= s == m_lastCR && (feeds & 1);
        m_line += lines;
        m_lineStart = s + (32 - __builtin_clz(feeds));
        m_colBase = 0;
    }
    m_p = q;
    m_inputs[0].pos = q;
    setBlockTextEvent(kEventCharacters, reinterpret_cast<const char*>(s), at);
    return 0;
}

int XMLPullParser::Impl::blockStartTag(const uint8_t* p) {
    const uint8_t* ns = p + 1;
    if (!kByteClass.nameStart[*ns])
        return nextInFull();
    const __m128i name = load16(ns);
    const unsigned length = unsigned(__builtin_ctz(~nameBytes(name)));
    const uint8_t after = ns[length];
    if (after == ':' && length < 16 && m_mode == 1)
        return blockPrefixedStartTag(ns, ns + length);
    if (length == 16 || after >= 0x80 || after == ':')
        return nextInBytes();
    if (after != '>')
        return blockStartTagWithAttributes(ns, ns + length);
    // The name goes on the element stack with the '>' behind it.
    const size_t off = m_elemNamesUsed;
    if (off + kElemNameSlack > m_elemNames.size() || m_elems.size() == m_elems.capacity())
        return growElementStack();
    m_elems.push_back(Elem{off, length, 0, m_scope.mark()});
    _mm_storeu_si128(reinterpret_cast<__m128i*>(m_elemNames.data() + off), name);
    m_elemNamesUsed = off + length + 1;
    const NamespaceScope::Uri ns0 = m_scope.lookup(nullptr, 0);
    setBlockTagEvent(kEventStartElement, ns0.length ? ns0.data : nullptr, ns0.length,
                     reinterpret_cast<const char*>(ns), length);
    m_p = ns + length + 1;
    m_inputs[0].pos = m_p;
    return 0;
}

int XMLPullParser::Impl::blockEndTag(const uint8_t* p) {
    if (m_elems.empty())
        return nextInFull();
    const Elem top = m_elems.back();
    if (top.len >= 16)
        return nextInBytes();
    if (top.prefixLen) [[unlikely]]
        return blockPrefixedEndTag(p);
    // The stored name is followed by '>': name and '>' in one compare.
    const uint8_t* n = p + 2;
    const char* want = m_elemNames.data() + top.off;
    if (~sameBytes16(n, want) & ((2u << top.len) - 1))
        return nextInFull();
    const NamespaceScope::Uri ns0 = m_scope.lookup(nullptr, 0);
    setBlockTagEvent(kEventEndElement, ns0.length ? ns0.data : nullptr, ns0.length, want, top.len);
    return closeBlockElement(top, n + top.len + 1);
}

namespace {

// A plain run of text: no stop but '<' or '&' before the first byte from
// 80 hex on. The stop at `at` (16: none in the block).
inline unsigned plainTextStop(__m128i x, unsigned& feeds) {
    unsigned stops;
    textStops(x, stops, feeds);
    return unsigned(__builtin_ctz(stops | 0x10000));
}

} // namespace

// Text that goes on past sixteen bytes or holds characters from 80 hex on:
// read in blocks, plain UTF-8 characters passed, up to '<' or '&' within
// 64 bytes; anything else is left to the general text reader, which goes on
// from where this one stopped.
int XMLPullParser::Impl::blockTextOnward(const uint8_t* s) {
    const uint8_t* end = m_inputs[0].end;
    const uint8_t* q = s;
    uint32_t lines = 0;
    const uint8_t* lastLF = nullptr;
    bool event = false;
    while (end - q >= 16 && q - s < 64) {
        unsigned feeds;
        const unsigned at = plainTextStop(load16(q), feeds);
        if (unsigned f = feeds & ((1u << at) - 1)) {
            lastLF = q + (31 - __builtin_clz(f));
            for (; f; f &= f - 1)
                ++lines;
        }
        q += at;
        if (at == 16)
            continue;
        if (*q == '<' || *q == '&') {
            event = true;
            break;
        }
        const uint8_t* r = *q >= 0x80 ? skipPlainUtf8(q, end, m_v11) : q;
        if (r == q)
            break;
        q = r;
    }
    if (!event) {
        // The general reader goes on from q, the lines before it counted.
        m_in = &m_inputs[0];
        m_p = s;
        saveMark();
    }
    if (lastLF) {
        m_line += lines - (s == m_lastCR && *s == '\n');
        m_lineStart = lastLF + 1;
        m_colBase = 0;
    }
    if (!event) {
        return continueAfterStep(textOfBytesFrom(s, q, true));
    }
    m_p = q;
    m_inputs[0].pos = q;
    setBlockTextEvent(kEventCharacters, reinterpret_cast<const char*>(s), q - s);
    return 0;
}

// A start tag "<prefix:local>", both parts ASCII and the whole name shorter
// than sixteen bytes; [ns, colon) is the prefix.
int XMLPullParser::Impl::blockPrefixedStartTag(const uint8_t* ns, const uint8_t* colon) {
    const uint8_t* ls = colon + 1;
    if (!kByteClass.nameStart[*ls])
        return nextInFull();
    const unsigned localLength = unsigned(__builtin_ctz(~nameBytes(load16(ls))));
    const unsigned length = unsigned(ls - ns) + localLength;
    const unsigned prefixLength = unsigned(colon - ns);
    if (length >= 16 || ls[localLength] != '>' ||
        bytesEqual(reinterpret_cast<const char*>(ns), prefixLength, m_litXmlns))
        return nextInFull();
    const char* uri;
    size_t uriLength;
    if (resolve(reinterpret_cast<const char*>(ns), prefixLength, uri, uriLength) != 0)
        return nextInFull(); // the general reader reports the unbound prefix
    const size_t off = m_elemNamesUsed;
    if (off + kElemNameSlack > m_elemNames.size() || m_elems.size() == m_elems.capacity())
        return growElementStack();
    m_elems.push_back(Elem{off, length, prefixLength, m_scope.mark()});
    _mm_storeu_si128(reinterpret_cast<__m128i*>(m_elemNames.data() + off), load16(ns));
    m_elemNamesUsed = off + length + 1;
    setEvent(kEventStartElement, uri, uriLength, reinterpret_cast<const char*>(ls), localLength,
             nullptr, 0);
    m_event.prefix = reinterpret_cast<const char*>(ns);
    m_event.prefixLength = prefixLength;
    m_p = ls + localLength + 1;
    m_inputs[0].pos = m_p;
    return 0;
}

// The end tag of an open element whose name has a prefix.
int XMLPullParser::Impl::blockPrefixedEndTag(const uint8_t* p) {
    const Elem top = m_elems.back();
    const uint8_t* n = p + 2;
    const char* want = m_elemNames.data() + top.off;
    if (~sameBytes16(n, want) & ((2u << top.len) - 1))
        return nextInFull();
    const char* uri;
    size_t uriLength;
    if (resolve(want, top.prefixLen, uri, uriLength) != 0)
        return nextInFull();
    setEvent(kEventEndElement, uri, uriLength, want + top.prefixLen + 1,
             top.len - top.prefixLen - 1, nullptr, 0);
    m_event.prefix = want;
    m_event.prefixLength = top.prefixLen;
    return closeBlockElement(top, n + top.len + 1);
}

#endif

// A character reference or one of the predefined entities in text, at p;
// anything else (a declared entity, a fault) is left to the general reader.
int XMLPullParser::Impl::blockReference(const uint8_t* p) {
    const uint8_t* q = p + 1;
    uint32_t value = 0;
    int kind;
    if (*q == '#') {
        const bool hex = q[1] == 'x';
        q += hex ? 2 : 1;
        const uint8_t* digits = q;
        // At most seven digits: a value past 10FFFF hex, or a fault, goes
        // the general way.
        for (; q - digits < 7; ++q) {
            uint32_t d = uint32_t(*q - '0');
            if (d >= 10) {
                uint32_t letter = uint32_t((*q | 0x20) - 'a');
                if (!hex || letter >= 6)
                    break;
                d = letter + 10;
            }
            value = value * (hex ? 16 : 10) + d;
        }
        if (q == digits || *q != ';' || !(charFlags(value) & m_refMask))
            return nextInFull();
        kind = hex ? kEventHexCharRef : kEventDecimalCharRef;
    } else {
        // A predefined entity: a name of two to four bytes before ';'.
        const size_t length = q[2] == ';' ? 2 : q[3] == ';' ? 3 : q[4] == ';' ? 4 : 0;
        value = uint32_t(predefined({reinterpret_cast<const char*>(q), length}));
        if (!value)
            return nextInFull();
        kind = kEventPredefinedEntity;
        q += length;
    }
    const uint32_t n = encodeUtf8(value, m_work, 512);
    setEvent(kind, nullptr, 0, nullptr, 0, reinterpret_cast<const char*>(m_work), n);
    m_p = q + 1;
    m_inputs[0].pos = m_p;
    return 0;
}

#if !defined(__SSE2__) || defined(OT_XML_PORTABLE_SCAN)

int XMLPullParser::Impl::blockText(const uint8_t*) {
    return nextInBytes();
}

int XMLPullParser::Impl::blockStartTag(const uint8_t*) {
    return nextInBytes();
}

int XMLPullParser::Impl::blockEndTag(const uint8_t*) {
    return nextInBytes();
}

#endif

// A start tag whose name [ns, ne) the block reader has read: the general
// step goes on from the end of the name.
int XMLPullParser::Impl::blockStartTagWithAttributes(const uint8_t* ns, const uint8_t* ne) {
    m_in = &m_inputs[0];
    m_p = m_in->pos;
    saveMark();
    m_p = ne;
    return continueAfterStep(startTagAfterName(ns, nullptr));
}

// Room for one more element on the stack (and more), then the next event.
int XMLPullParser::Impl::growElementStack() {
    try {
        if (m_elemNamesUsed + kElemNameSlack > m_elemNames.size())
            m_elemNames.resize(
                std::max(m_elemNamesUsed + 4 * kElemNameSlack, 2 * m_elemNames.size()));
        if (m_elems.size() == m_elems.capacity())
            m_elems.reserve(std::max<size_t>(16, 2 * m_elems.capacity()));
    } catch (const std::bad_alloc&) {
        return fail(kXmlNoMemory);
    }
    return nextInFull();
}

} // namespace xml
