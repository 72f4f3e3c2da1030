// Content outside tags: character data, references, comments, CDATA sections,
// processing instructions, and the prolog and epilog around the root.

#include "xml/PullParserImpl.h"

#include <bit>

namespace xml {

// Prolog and epilog: white space, comments, processing instructions, the
// document type declaration and the root element.
int XMLPullParser::Impl::misc() {
    if (m_p >= m_in->end) {
        if (!m_in->final)
            return kXmlNeedMore;
        if (m_phase == kPhaseProlog)
            return kXmlUnexpectedEnd;
        m_phase = kPhaseDone;
        emitSimple(kEventEndDocument);
        return 0;
    }
    uint32_t cp;
    XR(peek(cp));
    if (isS(cp)) {
        const uint8_t* s = m_p;
        for (;;) {
            uint32_t n = readChar(*m_in, m_p, &cp);
            if (n >= 1000 || !isS(cp))
                break;
            m_p += n;
            if (isLineEnd(cp))
                newline(cp, m_p, n);
        }
        return emitText(kEventIgnorableSpace, s, m_p);
    }
    if (cp != '<')
        return (charFlags(cp) & m_charMask) ? kXmlJunkOutsideRoot : kXmlBadChar;
    XR(adv(cp));
    XR(peek(cp));
    if (cp == '?')
        return processingInstruction();
    if (cp == '!') {
        bool m;
        XR(match("!--", m));
        if (m)
            return comment();
        XR(match("!DOCTYPE", m));
        if (m) {
            if (m_phase != kPhaseProlog || m_sawDoctype)
                return kXmlMisplacedMarkup;
            return doctype();
        }
        return kXmlSyntax;
    }
    if (m_phase == kPhaseEpilog) {
        uint8_t f = charFlags(cp);
        return (f & m_startMask) ? kXmlMisplacedMarkup : kXmlJunkOutsideRoot;
    }
    m_phase = kPhaseContent;
    return startTag();
}

int XMLPullParser::Impl::content() {
    if (m_p >= m_in->end) {
        if (m_in != &m_inputs[0])
            return popEntity();
        if (!m_in->final)
            return kXmlNeedMore;
        return kXmlUnexpectedEnd;
    }
    uint8_t first = *m_p;

    if (first == '<') {
        uint32_t cp;
        ++m_p; // '<' is a character of every version and no line end
        if (m_p < m_in->end && *m_p < 0x80)
            cp = *m_p;
        else
            XR(peek(cp));

        if (cp == '/')
            return endTag();
        if (cp == '!') {
            bool m;
            XR(match("!--", m));
            if (m)
                return comment();
            XR(match("![CDATA[", m));
            if (m)
                return cdata();
            XR(match("!DOCTYPE", m));
            return m ? kXmlMisplacedMarkup : kXmlSyntax;
        }
        if (cp == '?')
            return processingInstruction();
        return startTag();
    }
    if (first == '&')
        return reference();
    return text();
}

int XMLPullParser::Impl::popEntity() {
    Input& in = *m_in;
    if (m_elems.size() != in.depth)
        return kXmlUnbalancedEntity;
    in.entity->open = false;
    m_inputs.pop_back();
    m_in = &m_inputs.back();
    if (m_inputs.size() == 1)
        m_charMask = m_v11 ? NON_RESTRICTED_CHAR11 : NON_RESTRICTED_CHAR10;
    return kContinue;
}

// Character data up to markup, a reference or the end of the input.
int XMLPullParser::Impl::text() {
    return textOfBytes();
}

// Most text between tags is indentation or a run of plain ASCII ended by
// markup: that much is read here, anything else by textOfBytesFrom.
int XMLPullParser::Impl::textOfBytes() {
    const uint8_t* s = m_p;
    const uint8_t* end = m_in->end;
    const bool countLines = m_in == &m_inputs[0];
    const uint8_t* p = skipIndentation(s, end, countLines);
    if (p < end && *p == '<')
        return textEventOfBytes(s, p);
    const uint8_t* q = quickTextStop(byteScanner(), p, end);
    if (q && (*q == '<' || *q == '&'))
        return textEventOfBytes(s, q);
    return textOfBytesFrom(s, p, countLines);
}

// Runs of plain text (plain UTF-8 characters among them) are skipped over;
// the bytes that stop a run (CR, ']', controls, other characters outside
// ASCII) are looked at one by one.
int XMLPullParser::Impl::textOfBytesFrom(const uint8_t* s, const uint8_t* p, bool countLines) {
    const uint8_t* end = m_in->end;
    const ByteScanner& scan = byteScanner();
    const PlainUtf8 high = plainUtf8();
    LineFeeds lines;
    const uint8_t* from = p;
    p = scan.text(p, end, lines, high);
    countLineFeeds(lines, from);
    for (;;) {
        if (p >= end)
            break;
        uint8_t b = *p;
        if (b == '<' || b == '&')
            break;
        if (b == '\r') {
            if (countLines)
                lineEndInText(b, p);
            ++p;
        } else if (b == ']') {
            int r = bracketInText(p, end);
            if (r == kXmlNeedMore)
                break;
            if (r != kContinue) {
                m_p = p;
                return r;
            }
        } else {
            uint32_t n;
            if (int r = otherCharInText(p, end, countLines, n)) {
                if (r == kXmlNeedMore)
                    break;
                m_p = p;
                return r;
            }
            p += n;
        }
        lines = LineFeeds();
        from = p;
        p = scan.text(p, end, lines, high);
        countLineFeeds(lines, from);
    }
    return textEventOfBytes(s, p);
}

// The characters event of the text [s, p).
inline int XMLPullParser::Impl::textEventOfBytes(const uint8_t* s, const uint8_t* p) {
    if (p == s)
        return kXmlNeedMore;
    if (!m_in->direct)
        return textEventTranscoded(s, p);
    m_p = p;
    emitSimple(kEventCharacters);
    m_event.text = reinterpret_cast<const char*>(s);
    m_event.textLength = p - s;
    commit();
    return 0;
}

// The same when the text is transcoded (ISO-8859-1 input, or another output encoding).
int XMLPullParser::Impl::textEventTranscoded(const uint8_t* s, const uint8_t* p) {
    m_p = p;
    return emitText(kEventCharacters, s, p);
}

// Skips line feeds, tabs and spaces, counting the lines: the white space
// between tags is mostly a short run of these, cheaper to step over than to
// scan in blocks.
// The lines are counted in locals: a store to the parser's fields inside the
// loop would make the compiler reload them after every byte read.
inline const uint8_t* XMLPullParser::Impl::skipIndentation(const uint8_t* p, const uint8_t* end,
                                                           bool countLines) {
    const uint8_t* lastCR = m_lastCR;
    const uint8_t* lastLF = nullptr;
    uint32_t lines = 0;
    for (; p < end; ++p) {
        uint8_t b = *p;
        if (b == '\t' || b == ' ')
            continue;
        if (b != '\n')
            break;
        lines += p != lastCR; // a LF right after a CR ends the CR's line
        lastLF = p;
    }
    if (lastLF && countLines) {
        m_line += lines;
        m_lineStart = lastLF + 1;
        m_colBase = 0;
    }
    return p;
}

// Counts the LF or CR at p (a LF right after a CR ends the CR's line).
void XMLPullParser::Impl::lineEndInText(uint8_t b, const uint8_t* p) {
    if (b == '\n') {
        if (p != m_lastCR)
            ++m_line;
        m_lineStart = p + 1;
    } else {
        ++m_line;
        m_lineStart = m_lastCR = p + 1;
    }
    m_colBase = 0;
}

// A ']' at p: kContinue past it, kXmlNeedMore to wait for the bytes that
// decide whether it starts "]]>", or the error when it does.
int XMLPullParser::Impl::bracketInText(const uint8_t*& p, const uint8_t* end) {
    if (end - p >= 3) {
        if (p[1] == ']' && p[2] == '>')
            return kXmlCdataEndInText;
        ++p;
        return kContinue;
    }
    if (m_in->final || (end - p == 2 && p[1] != ']')) {
        ++p;
        return kContinue;
    }
    return kXmlNeedMore; // "]" or "]]" at the end of the input
}

// A character that is not plain ASCII text: decoded, checked and, in an XML
// 1.1 document, counted when it is a line end. Sets its length in bytes.
int XMLPullParser::Impl::otherCharInText(const uint8_t* p, const uint8_t* end, bool countLines,
                                         uint32_t& n) {
    uint8_t b = *p;
    uint32_t cp;
    if (b < 0x80 || m_in->latin1) {
        cp = b;
        n = 1;
    } else {
        n = decodeUtf8Inline(p, end, &cp);
        if (n >= 1000)
            return n == kCodecIncomplete && !m_in->final ? kXmlNeedMore : kXmlBadEncoding;
    }
    if (!(charFlags(cp) & m_charMask))
        return kXmlBadChar;
    if (countLines && (cp == 0x85 || cp == 0x2028) && m_v11)
        newline(cp, p + n, n);
    return 0;
}

// Scans up to the ASCII terminator `term` (e.g. "-->"), checking characters.
// `end` is set to the terminator's start; m_p moves past it.
int XMLPullParser::Impl::scanUntil(const char* term, const uint8_t*& termStart, bool comment) {
    const uint8_t t0 = uint8_t(term[0]);
    const ByteScanner& scan = byteScanner();
    const PlainUtf8 high = plainUtf8();
    for (;;) {
        LineFeeds lines;
        const uint8_t* from = m_p;
        m_p = scan.markup(m_p, m_in->end, t0, lines, high);
        countLineFeeds(lines, from);
        const uint8_t* here = m_p;
        uint32_t cp;
        XR(adv(cp));
        if (cp == t0) {
            const uint8_t* after = m_p;
            bool m;
            m_p = here;
            XR(match(term, m));
            if (m) {
                termStart = here;
                return 0;
            }
            m_p = after;
            if (comment) {
                uint32_t c2;
                XR(peek(c2));
                if (c2 == '-')
                    return kXmlSyntax; // "--" inside a comment
            }
        }
    }
}

int XMLPullParser::Impl::comment() {
    const uint8_t* s = m_p;
    const uint8_t* e = nullptr;
    XR(scanUntil("-->", e, true));
    return emitText(kEventComment, s, e);
}

int XMLPullParser::Impl::cdata() {
    const uint8_t* s = m_p;
    const uint8_t* e = nullptr;
    XR(scanUntil("]]>", e, false));
    return emitText(kEventCData, s, e);
}

// After "<": "?" target (S data)? "?>".
int XMLPullParser::Impl::processingInstruction() {
    uint32_t cp;
    XR(adv(cp)); // '?'
    const uint8_t* ns = m_p;
    const uint8_t* colon;
    XR(scanName(colon, m_mode == 0));
    const uint8_t* ne = m_p;
    std::string target;
    transcodeTo(target, ns, ne);
    if (asciiEqualNoCase(target, "xml")) {
        if (target == "xml") {
            // A declaration that is not at the very start.
            std::string version;
            uint32_t c;
            XR(peek(c));
            if (isWhite(c) && xmlDeclBody(version, false) == 0 && (version == "1.1") != m_v11)
                return kXmlConflictingVersion;
        }
        return kXmlBadDeclaration;
    }
    bool saw;
    XR(skipS(saw));
    const uint8_t* ds = m_p;
    const uint8_t* de;
    bool m;
    XR(match("?>", m));
    if (m) {
        de = ds;
    } else {
        if (!saw)
            return kXmlSyntax;
        XR(scanUntil("?>", de, false));
    }
    if (m_phase == kPhaseDecl)
        return 0;
    m_text.clear();
    m_names.clear();
    emitSimple(kEventProcessingInstruction);
    XR(outSpan(m_names, ns, ne, m_event.name, m_event.nameLength));
    XR(outSpan(m_text, ds, de, m_event.text, m_event.textLength));
    commit();
    return 0;
}

// After "&#": the character's code point.
int XMLPullParser::Impl::charRef(uint32_t& value, bool& hex) {
    uint32_t cp;
    XR(adv(cp));
    hex = cp == 'x';
    if (hex)
        XR(adv(cp));
    uint64_t v = 0;
    int digits = 0;
    for (;;) {
        int d;
        if (cp >= '0' && cp <= '9')
            d = int(cp - '0');
        else if (hex && cp >= 'a' && cp <= 'f')
            d = int(cp - 'a' + 10);
        else if (hex && cp >= 'A' && cp <= 'F')
            d = int(cp - 'A' + 10);
        else if (cp == ';' && digits > 0)
            break;
        else
            return kXmlSyntax;
        v = v * (hex ? 16 : 10) + d;
        if (v > 0x10FFFF)
            v = 0x110000; // too large: rejected below
        ++digits;
        XR(adv(cp));
    }
    value = uint32_t(v);
    if (!(charFlags(value) & m_refMask))
        return kXmlBadCharRef;
    return 0;
}

int XMLPullParser::Impl::singleCharEvent(int kind, uint32_t cp) {
    emitSimple(kind);
    uint32_t n = m_encoder(cp, m_work, 512);
    m_event.text = reinterpret_cast<const char*>(m_work);
    m_event.textLength = n < 1000 ? n : 0;
    return 0;
}

int XMLPullParser::Impl::accountExpansion(size_t bytes) {
    m_expanded += bytes;
    uint64_t document = m_consumedBefore + (m_inputs[0].pos - m_inputs[0].base) + 1;
    if (m_expanded > m_limits.amplificationFloor &&
        m_expanded / document >= m_limits.maxAmplification)
        return kXmlEntityLimit;
    return 0;
}

// The body of a reference after its "&", up to and with its ";". A
// character reference or a predefined entity gives its character in `value`
// and the kind of event it makes in `kind`; any other name gives kind 0 and
// is left in m_scratch for the entity table.
inline int XMLPullParser::Impl::referenceBody(int& kind, uint32_t& value) {
    uint32_t cp;
    XR(peek(cp));
    if (cp == '#') {
        XR(adv(cp));
        bool hex;
        XR(charRef(value, hex));
        kind = hex ? kEventHexCharRef : kEventDecimalCharRef;
        return 0;
    }
    const uint8_t* ns = m_p;
    const uint8_t* colon;
    XR(scanName(colon, m_mode == 0));
    const uint8_t* ne = m_p;
    XR(expectChar(';'));
    // The five predefined names are looked at in place when the input is
    // UTF-8; other names are copied for the table lookup.
    std::string_view name;
    if (m_in->direct) {
        name = {reinterpret_cast<const char*>(ns), size_t(ne - ns)};
    } else {
        transcodeTo(m_scratch, ns, ne);
        name = m_scratch;
    }
    if (int c = predefined(name)) {
        kind = kEventPredefinedEntity;
        value = uint32_t(c);
        return 0;
    }
    if (m_in->direct)
        m_scratch.assign(name);
    kind = 0;
    return 0;
}

// A reference in an attribute value, after its "&": its text is appended to m_text.
int XMLPullParser::Impl::referenceInValue() {
    int kind;
    uint32_t value;
    XR(referenceBody(kind, value));
    if (kind)
        return m_text.put(value, m_encoder) ? 0 : kXmlNoMemory;
    auto it = m_entities.find(m_scratch);
    if (it == m_entities.end())
        return undeclaredIsError() ? kXmlUndeclaredEntity : 0;
    return expandInAttribute(it->second, m_inputs.size());
}

int XMLPullParser::Impl::reference() {
    uint32_t cp;
    XR(adv(cp)); // '&'
    int kind;
    uint32_t value;
    XR(referenceBody(kind, value));
    if (kind) {
        singleCharEvent(kind, value);
        commit();
        return 0;
    }
    auto it = m_entities.find(m_scratch);
    if (it == m_entities.end()) {
        if (undeclaredIsError())
            return kXmlUndeclaredEntity;
        commit();
        return kContinue;
    }
    Entity& e = it->second;
    if (e.unparsed)
        return kXmlUnparsedEntity;
    if (e.open)
        return kXmlRecursiveEntity;
    commit();
    if (e.external)
        return kContinue; // external entities are not read
    if (m_inputs.size() > m_limits.maxEntityDepth)
        return kXmlEntityLimit;
    XR(accountExpansion(e.text.size()));
    e.open = true;
    Input in = entityInput(e, m_elems.size());
    setDecoder(in, decodeUtf8);
    m_inputs.push_back(in);
    m_in = &m_inputs.back();
    // A restricted character in replacement text can only have come from
    // a character reference in the entity's value, the sanctioned way to
    // write one: it is read as the reference it was.
    m_charMask = m_refMask;
    return kContinue;
}

// Appends an entity's replacement text to an attribute value being built,
// expanding the references inside it.
int XMLPullParser::Impl::expandInAttribute(Entity& e, unsigned depth) {
    if (depth > m_limits.maxEntityDepth)
        return kXmlEntityLimit;
    if (e.unparsed)
        return kXmlUnparsedEntity;
    if (e.external)
        return kXmlExternalEntityInAttribute;
    if (e.open)
        return kXmlRecursiveEntity;
    XR(accountExpansion(e.text.size()));
    e.open = true;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(e.text.data());
    const uint8_t* end = p + e.text.size();
    int result = 0;
    while (p < end && result == 0) {
        uint8_t b = *p;
        if (b == '<') {
            result = kXmlLtInAttribute;
        } else if (b == '&') {
            const uint8_t* semi = static_cast<const uint8_t*>(std::memchr(p, ';', end - p));
            if (!semi) {
                result = kXmlSyntax;
                break;
            }
            std::string_view ref(reinterpret_cast<const char*>(p + 1), semi - p - 1);
            p = semi + 1;
            result = referenceInReplacement(ref, depth);
        } else {
            uint32_t cp;
            uint32_t n = decodeUtf8Inline(p, end, &cp);
            if (n >= 1000) {
                result = kXmlBadEncoding;
                break;
            }
            if (m_mode == 1 && (cp == '\t' || cp == '\n' || cp == '\r'))
                cp = ' ';
            if (!m_text.put(cp, m_encoder))
                result = kXmlNoMemory;
            p += n;
        }
    }
    e.open = false;
    return result;
}

// A reference (the text between "&" and ";") met in replacement text that is
// expanded in an attribute value: its text is appended to m_text.
int XMLPullParser::Impl::referenceInReplacement(std::string_view ref, unsigned depth) {
    if (!ref.empty() && ref[0] == '#') {
        bool hex = ref.size() > 1 && ref[1] == 'x';
        uint64_t v = 0;
        for (size_t i = hex ? 2 : 1; i < ref.size(); ++i) {
            char c = ref[i];
            int d = (c >= '0' && c <= '9')          ? c - '0'
                    : (hex && c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (hex && c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                    : -1;
            if (d < 0)
                return kXmlSyntax;
            v = std::min<uint64_t>(v * (hex ? 16 : 10) + d, 0x110000);
        }
        if (!(charFlags(uint32_t(v)) & m_refMask))
            return kXmlBadCharRef;
        return m_text.put(uint32_t(v), m_encoder) ? 0 : kXmlNoMemory;
    }
    if (int c = predefined(ref))
        return m_text.put(uint32_t(c), m_encoder) ? 0 : kXmlNoMemory;
    auto it = m_entities.find(std::string(ref));
    if (it == m_entities.end())
        return undeclaredIsError() ? kXmlUndeclaredEntity : 0;
    return expandInAttribute(it->second, depth + 1);
}

} // namespace xml
