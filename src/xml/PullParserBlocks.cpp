// The quick readers of content that look at sixteen bytes at once (SSE2):
// text between tags that is plain ASCII, tabs, spaces and line feeds up to
// '<' or '&'; a start tag that is an ASCII name without prefix right before
// '>'; the open element's end tag when its name is short and has no prefix.
// next() comes here with at least 32 bytes of the document at hand (UTF-8
// read in place, no entity open). Each reader makes its event or hands the
// input over, unchanged, to the slower readers; it calls nothing on its way
// to an event, so that it needs no registers saved.

#include "xml/PullParserImpl.h"

#include <new>

namespace xml {

#if defined(__SSE2__)

namespace {

inline __m128i load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

} // namespace

int XMLPullParser::Impl::blockText(const uint8_t* s) {
    unsigned stops, feeds;
    textStops(load16(s), stops, feeds);
    unsigned at = unsigned(__builtin_ctz(stops | 0x10000));
    const uint8_t* q = s + at;
    if (at == 16 || (*q != '<' && *q != '&'))
        return nextInFull();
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
    setEvent(kEventCharacters, nullptr, 0, nullptr, 0, reinterpret_cast<const char*>(s), at);
    return 0;
}

int XMLPullParser::Impl::blockStartTag(const uint8_t* p) {
    const uint8_t* ns = p + 1;
    if (!kByteClass.nameStart[*ns])
        return nextInFull();
    const __m128i name = load16(ns);
    const unsigned length = unsigned(__builtin_ctz(~nameBytes(name)));
    const uint8_t after = ns[length];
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
    setEvent(kEventStartElement, ns0.length ? ns0.data : nullptr, ns0.length,
             reinterpret_cast<const char*>(ns), length, nullptr, 0);
    m_p = ns + length + 1;
    m_inputs[0].pos = m_p;
    return 0;
}

int XMLPullParser::Impl::blockEndTag(const uint8_t* p) {
    if (m_elems.empty())
        return nextInFull();
    const Elem top = m_elems.back();
    if (top.len >= 16 || top.prefixLen)
        return nextInBytes();
    // The stored name is followed by '>': name and '>' in one compare.
    const uint8_t* n = p + 2;
    const char* want = m_elemNames.data() + top.off;
    if (~sameBytes16(n, want) & ((2u << top.len) - 1))
        return nextInFull();
    const NamespaceScope::Uri ns0 = m_scope.lookup(nullptr, 0);
    setEvent(kEventEndElement, ns0.length ? ns0.data : nullptr, ns0.length, want, top.len, nullptr,
             0);
    m_p = n + top.len + 1;
    m_inputs[0].pos = m_p;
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

#else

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
    int r = startTagAfterName(ns, nullptr);
    if (r == 0)
        return 0;
    r = afterStep(r);
    if (r != kContinue)
        return r;
    return nextInFull();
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
