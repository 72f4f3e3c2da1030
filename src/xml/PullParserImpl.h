#pragma once

// The pull parser's state and the character primitives its readers share.
// Private to src/xml: the readers live in one file per kind of markup
// (XMLPullParser.cpp drives them; PullParserEncoding.cpp detects the encoding
// and reads the XML declaration; PullParserText.cpp reads text, references,
// comments and the like; PullParserTags.cpp start and end tags with their
// attributes and namespaces; PullParserDoctype.cpp the document type
// declaration and its internal subset).

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "xml/ByteScan.h"
#include "xml/CharClass.h"
#include "xml/GrowBuffer.h"
#include "xml/NamespaceScope.h"
#include "xml/PullParserUnits.h"
#include "xml/XMLPullParser.h"

namespace xml {

inline constexpr int kNotQuick = -3; // internal: left to the general steps, nothing consumed

struct XMLPullParser::Impl {
    struct Elem {
        size_t off;
        uint32_t len;
        uint32_t prefixLen; // 0 when there is no prefix
        size_t bindingMark;
    };
    // One attribute declared for an element in the internal subset. Names
    // and value are held in the output encoding, as events carry them.
    struct AttributeDecl {
        std::string prefix; // empty: none (and always in plain mode)
        std::string localName;
        std::string value;      // the default, normalised
        bool tokenized = false; // a type other than CDATA
        bool hasDefault = false;
    };
    enum : uint8_t {
        kLaneNone,  // the general steps only
        kLaneBytes, // quick readers a byte at a time first
        kLaneBlocks // quick readers sixteen bytes at a time first
    };
    enum : uint8_t {
        kDeferStopped = 1,     // an error, or no input: next() returns at once
        kDeferPopElement = 2,  // the element an end tag closed
        kDeferPopBindings = 4, // the bindings of an empty element, to m_popBindingsTo
    };
    struct Mark {
        const uint8_t* pos;
        uint32_t line;
        const uint8_t* lineStart;
        const uint8_t* lastCR;
        uint64_t colBase;
    };

    int m_mode;
    Decoder m_defaultDecoder;
    Encoder m_encoder;
    bool m_utf8Out;

    std::vector<Input> m_inputs;
    Input* m_in = nullptr;
    const uint8_t* m_p = nullptr;
    Phase m_phase = kPhaseDetect;
    int m_error = 0;

    uint8_t m_startMask = NCNAME_START_CHAR10;
    uint8_t m_nameMask = NCNAME_CHAR10;
    uint8_t m_charMask = NON_RESTRICTED_CHAR10;
    uint8_t m_refMask = NON_RESTRICTED_CHAR10;
    bool m_v11 = false;
    bool m_standalone = false;
    bool m_hasExternalSubset = false;
    bool m_hasPERef = false;
    bool m_sawDoctype = false;
    bool m_byteOrderMark = false; // the input began with one

    uint32_t m_line = 1;
    const uint8_t* m_lineStart = nullptr;
    const uint8_t* m_lastCR = nullptr;
    uint64_t m_colBase = 0;
    bool m_crBeforeFold = false;
    uint32_t m_errLine = 0;
    uint32_t m_errColumn = 0;
    Mark m_mark{};

    GrowBuffer m_text;
    GrowBuffer m_names;
    uint8_t* m_work = nullptr; // 512 bytes: the text of single-character events
    XmlEvent m_event;
    std::vector<XmlAttribute> m_attrs;

    static constexpr size_t kElemNameSlack = 16;
    std::vector<Elem> m_elems;
    // The names of the open elements, end to end; the first m_elemNamesUsed
    // bytes are in use (the vector only grows, to the deepest nesting seen).
    std::vector<char> m_elemNames;
    size_t m_elemNamesUsed = 0;
    // Work the last event leaves for the next call (kDefer* bits): the
    // event's names stay valid until then.
    uint8_t m_deferred = kDeferStopped;
    // How next() reads the content of a UTF-8 document (see updateLane).
    uint8_t m_lane = kLaneNone;
    size_t m_popBindingsTo = SIZE_MAX;

    NamespaceScope m_scope;
    // The last prefix resolved and its namespace name, good while the
    // scope's generation stays the same: elements and attributes mostly use
    // the same few prefixes.
    struct ResolvedPrefix {
        char prefix[16];
        size_t length = SIZE_MAX;
        const char* uri = nullptr;
        size_t uriLength = 0;
        uint64_t generation = 0;
    };
    ResolvedPrefix m_resolved;

    std::unordered_map<std::string, Entity> m_entities;
    std::unordered_map<std::string, Entity> m_parameterEntities;
    // Declared attributes by element name (prefix, colon, local name).
    std::unordered_map<std::string, std::vector<AttributeDecl>> m_attlists;
    std::string m_litSp;
    bool m_unreadPE = false;
    uint64_t m_expanded = 0;
    uint64_t m_consumedBefore = 0;
    XmlLimits m_limits;

    ReadFunction m_read = nullptr;
    void* m_readContext = nullptr;
    uint8_t* m_readBuffer = nullptr;
    size_t m_readCapacity = 0;

    // A document in an encoding other than UTF-8 or ISO-8859-1 is parsed as
    // UTF-8, transcoded a slice at a time into m_transcoded, which the
    // document input then reads. m_raw is the document's own bytes (the
    // caller's buffer, or m_readBuffer); m_rawStop why transcoding last
    // stopped short of its end.
    bool m_transcoding = false;
    Input m_raw;
    Decoder m_rawDecoder = decodeUtf8;
    uint32_t m_rawStop = 0;
    uint8_t* m_transcoded = nullptr;
    size_t m_transcodedCapacity = 0;

    std::string m_scratch;

    // The literals of namespace processing in the output encoding.
    std::string m_litXml, m_litXmlns, m_litXmlNs, m_litXmlnsNs, m_litSpace, m_litPreserve,
        m_litDefault, m_litColon;

    Impl(int mode, Decoder decoder, Encoder encoder)
        : m_mode(mode), m_defaultDecoder(decoder ? decoder : decodeUtf8),
          m_encoder(encoder ? encoder : encodeUtf8), m_utf8Out(m_encoder == encodeUtf8),
          m_text(256, &Impl::relocate, this), m_names(256, &Impl::relocate, this) {}
    ~Impl() {
        std::free(m_work);
        std::free(m_readBuffer);
        std::free(m_transcoded);
    }

    bool init();

    std::string encodeLiteral(const char* ascii);

    static void relocate(void* context, const uint8_t* oldBase, size_t oldSize, uint8_t* newBase);

    // ---- lifecycle ------------------------------------------------------------------------

    void reset();

    void setVersion(bool v11);

    void startDocumentInput(const uint8_t* bytes, size_t length, bool final);

    void foldPosition();

    void rebaseDocument(const uint8_t* bytes, size_t length, bool final);

    uint64_t countChars(const Input& in, const uint8_t* from, const uint8_t* to) const;

    uint32_t currentColumn() const;

    bool compactDocument(uint8_t*& buffer, size_t& capacity);

    bool refill();

    const uint8_t* readBehind(size_t keep, bool& final);

    // The encoding the document's bytes are in (m_in->decoder reads the
    // transcoded UTF-8 of a transcoded document).
    Decoder documentDecoder() const { return m_transcoding ? m_rawDecoder : m_inputs[0].decoder; }

    void beginTranscoding(Decoder d);

    void readMoreRaw();

    int refillTranscoded();

    void advanceToDocumentEnd();

    // ---- driving --------------------------------------------------------------------------

    [[gnu::always_inline]] int next();
    [[gnu::always_inline]] int nextAfterDeferred();
    [[gnu::noinline]] int nextDeferred();
    [[gnu::noinline]] int nextInFull();
    [[gnu::noinline]] int nextInBytes();
    // The quick readers of content in blocks (PullParserBlocks.cpp): each
    // reads one event, or hands over to the byte lane having changed nothing.
    [[gnu::noinline]] int blockText(const uint8_t* s);
    [[gnu::noinline]] int blockStartTag(const uint8_t* p);
    [[gnu::noinline]] int blockEndTag(const uint8_t* p);
    [[gnu::noinline]] int blockStartTagWithAttributes(const uint8_t* ns, const uint8_t* ne);
    [[gnu::noinline]] int blockTextOnward(const uint8_t* s);
    [[gnu::noinline]] int blockPrefixedStartTag(const uint8_t* ns, const uint8_t* colon);
    [[gnu::noinline]] int blockPrefixedEndTag(const uint8_t* p);
    [[gnu::noinline]] int blockReference(const uint8_t* p);
    [[gnu::noinline]] int growElementStack();
    // The lane for the state the general steps left.
    void updateLane() {
        bool content = m_phase == kPhaseContent && m_inputs.size() == 1 && m_inputs[0].direct;
        if (!content)
            m_lane = kLaneNone;
        else if (chosenByteScanner().blocks && m_attlists.empty())
            m_lane = kLaneBlocks;
        else
            m_lane = kLaneBytes;
    }
    void setBlockTextEvent(int kind, const char* text, size_t length);
    int closeBlockElement(const Elem& top, const uint8_t* after);
    void setBlockTagEvent(int kind, const char* ns, size_t nsLength, const char* name,
                          size_t nameLength);
    // Sets every field of the event record.
    void setEvent(int kind, const char* ns, size_t nsLength, const char* name, size_t nameLength,
                  const char* text, size_t textLength) {
        m_event.kind = kind;
        m_event.prefix = nullptr;
        m_event.prefixLength = 0;
        m_event.namespaceName = ns;
        m_event.namespaceNameLength = nsLength;
        m_event.name = name;
        m_event.nameLength = nameLength;
        m_event.text = text;
        m_event.textLength = textLength;
        m_event.attributeCount = 0;
        m_event.attributes = nullptr;
    }
    [[gnu::always_inline]] int quickContent();
    [[gnu::always_inline]] int quickText(const uint8_t* s, const uint8_t* end);
    [[gnu::always_inline]] int quickStartTag(const uint8_t* p, const uint8_t* end);
    [[gnu::noinline]] int afterStep(int r);
    // After a general step that returned r: 0 stays (an event is ready);
    // otherwise afterStep() decides, and the general way goes on when it
    // says so.
    [[gnu::noinline]] int continueAfterStep(int r);

    int fail(int code);

    void saveMark() {
        m_mark.pos = m_in->pos;
        m_mark.line = m_line;
        m_mark.lineStart = m_lineStart;
        m_mark.lastCR = m_lastCR;
        m_mark.colBase = m_colBase;
    }
    void restore();

    void commit() { m_in->pos = m_p; }

    // ---- character primitives -------------------------------------------------------------

    int codecError(uint32_t n, const uint8_t* p) const {
        if (n == kCodecInvalid)
            return kXmlBadEncoding;
        if (!m_in->final)
            return kXmlNeedMore;
        if (p >= m_in->end)
            return m_in->entity ? kXmlUnbalancedEntity : kXmlUnexpectedEnd;
        return kXmlBadEncoding;
    }

    // White space of the S production; an XML 1.1 document adds its two line
    // ends NEL and LINE SEPARATOR, which stand for a line feed.
    bool isS(uint32_t c) const { return isWhite(c) || (m_v11 && (c == 0x85 || c == 0x2028)); }
    bool isLineEnd(uint32_t c) const {
        return c == '\n' || c == '\r' || (m_v11 && (c == 0x85 || c == 0x2028));
    }

    // Counts the line end `cp` that ends just before `after`. A LF or a NEL
    // right after a CR ends the CR's line rather than one more.
    inline void newline(uint32_t cp, const uint8_t* after, size_t unit) {
        if (m_in != &m_inputs[0])
            return;
        if (cp == '\r') {
            ++m_line;
            m_lineStart = m_lastCR = after;
        } else {
            if (cp == 0x2028 || after - unit != m_lastCR)
                ++m_line;
            m_lineStart = after;
        }
        m_colBase = 0; // columns folded in from an earlier buffer were of an earlier line
    }

    // What the scanners may pass among the bytes from 80 hex on.
    PlainUtf8 plainUtf8() const {
        return m_in->latin1 ? kStopAtHigh : m_v11 ? kPlainUtf8v11 : kPlainUtf8v10;
    }

    // Counts the line feeds a scan from `from` passed over. A LF right after
    // a CR (at m_lastCR) ends the CR's line rather than one more.
    void countLineFeeds(const LineFeeds& lines, const uint8_t* from) {
        if (!lines.count || m_in != &m_inputs[0])
            return;
        m_line += lines.count - (from == m_lastCR && *from == '\n');
        m_lineStart = lines.last + 1;
        m_colBase = 0;
    }

    // Reads the character at m_p without moving.
    int peek(uint32_t& cp) {
        if (m_p < m_in->end && *m_p < 0x80) {
            cp = *m_p;
            return 0;
        }

        uint32_t n = readChar(*m_in, m_p, &cp);
        if (n >= 1000)
            return codecError(n, m_p);
        return 0;
    }

    // Reads and checks the character at m_p and moves past it.
    int adv(uint32_t& cp) {
        if (m_p < m_in->end && *m_p < 0x80) {
            cp = *m_p;
            if (!(kLatin1Flags[cp] & m_charMask))
                return kXmlBadChar;
            ++m_p;
            if (cp == '\n' || cp == '\r')
                newline(cp, m_p, 1);
            return 0;
        }

        uint32_t n = readChar(*m_in, m_p, &cp);
        if (n >= 1000)
            return codecError(n, m_p);
        if (!(charFlags(cp) & m_charMask))
            return kXmlBadChar;
        m_p += n;
        if (isLineEnd(cp))
            newline(cp, m_p, n);
        return 0;
    }

    // Matches an ASCII literal; 1 (no error code) when the input differs.
    int match(const char* lit, bool& matched) {
        const uint8_t* save = m_p;
        matched = false;
        for (const char* c = lit; *c; ++c) {
            uint32_t cp;
            uint32_t n = readChar(*m_in, m_p, &cp);
            if (n >= 1000) {
                if (n == kCodecIncomplete && !m_in->final) {
                    m_p = save;
                    return kXmlNeedMore;
                }
                m_p = save;
                return 0;
            }
            if (cp != uint8_t(*c)) {
                m_p = save;
                return 0;
            }
            m_p += n;
        }
        matched = true;
        return 0;
    }

    int expect(const char* lit) { return expectOr(lit, kXmlSyntax); }

    // One ASCII character.
    int expectChar(uint8_t c) {
        if (m_p < m_in->end && *m_p == c) {
            ++m_p;
            return 0;
        }

        uint32_t cp;
        uint32_t n = readChar(*m_in, m_p, &cp);
        if (n >= 1000)
            return codecError(n, m_p);
        if (cp != c)
            return kXmlSyntax;
        m_p += n;
        return 0;
    }

    int expectOr(const char* lit, int code) {
        bool ok;
        XR(match(lit, ok));
        return ok ? 0 : code;
    }

    int skipS(bool& saw) {
        saw = false;
        const uint8_t* end = m_in->end;
        for (;;) {
            if (m_p >= end)
                return codecError(kCodecIncomplete, m_p);
            uint8_t b = *m_p;
            if (b == ' ' || b == '\t') {
                ++m_p;
                saw = true;
            } else if (b == '\n' || b == '\r') {
                ++m_p;
                saw = true;
                newline(b, m_p, 1);
            } else if (b < 0x80 || !m_v11) {
                return 0;
            } else {
                break; // perhaps an XML 1.1 line end
            }
        }

        for (;;) {
            uint32_t cp;
            uint32_t n = readChar(*m_in, m_p, &cp);
            if (n >= 1000)
                return codecError(n, m_p);
            if (!isS(cp))
                return 0;
            saw = true;
            m_p += n;
            if (isLineEnd(cp))
                newline(cp, m_p, n);
        }
    }

    int requireS() {
        bool saw;
        XR(skipS(saw));
        return saw ? 0 : kXmlSyntax;
    }

    // A Name (plain mode) or QName (namespace mode). `colon` is set to the
    // colon of a prefixed name.
    int scanName(const uint8_t*& colon, bool allowColon = true) {
        // Most names are ASCII without a colon, ended by ASCII: this much
        // is inlined where names are read, the rest is a call.
        const uint8_t* q = m_p;
        const uint8_t* end = m_in->end;
        if (q < end && kByteClass.nameStart[*q]) [[likely]] {
            do
                ++q;
            while (q < end && kByteClass.name[*q]);
            if (q < end && *q < 0x80 && *q != ':') [[likely]] {
                colon = nullptr;
                m_p = q;
                return 0;
            }
        }

        return scanNameInFull(colon, allowColon);
    }

    [[gnu::noinline]] int scanNameInFull(const uint8_t*& colon, bool allowColon) {
        colon = nullptr;
        const uint8_t* p = m_p;
        uint32_t cp;
        uint32_t n = readChar(*m_in, p, &cp);
        if (n >= 1000)
            return codecError(n, p);
        bool plainColon = m_mode == 0 && allowColon && cp == ':';
        if (!(charFlags(cp) & m_startMask) && !plainColon)
            return kXmlBadName;
        p += n;
        for (;;) {
            const uint8_t* end = m_in->end;
            while (p + 4 <= end && kByteClass.name[p[0]] && kByteClass.name[p[1]] &&
                   kByteClass.name[p[2]] && kByteClass.name[p[3]])
                p += 4;
            while (p < end && kByteClass.name[*p])
                ++p;
            // Any other ASCII character but the colon ends the name.
            if (p < end && *p < 0x80 && *p != ':')
                break;

            n = readChar(*m_in, p, &cp);
            if (n >= 1000) {
                if (n == kCodecIncomplete && p >= m_in->end && m_in->final)
                    break;
                return codecError(n, p);
            }
            if (charFlags(cp) & m_nameMask) {
                p += n;
                continue;
            }
            if (cp != ':')
                break;
            if (!allowColon)
                return kXmlBadName;
            if (m_mode == 0) {
                p += n;
                continue;
            }
            if (colon)
                return kXmlBadName;
            colon = p;
            p += n;
            n = readChar(*m_in, p, &cp);
            if (n >= 1000)
                return codecError(n, p);
            if (!(charFlags(cp) & m_startMask))
                return kXmlBadName;
            p += n;
        }
        m_p = p;
        return 0;
    }

    // Nmtoken: one or more name characters.
    int scanNmtoken() {
        bool any = false;
        for (;;) {
            uint32_t cp;
            uint32_t n = readChar(*m_in, m_p, &cp);
            if (n >= 1000)
                return codecError(n, m_p);
            if (!(charFlags(cp) & m_nameMask) && cp != ':')
                break;
            m_p += n;
            any = true;
        }
        return any ? 0 : kXmlBadName;
    }

    // Appends the characters of [s, e) (already checked) in the output encoding.
    bool transcode(GrowBuffer& buf, const uint8_t* s, const uint8_t* e) {
        if (m_in->direct)
            return buf.append(s, e - s);

        while (s < e) {
            uint32_t cp;
            uint32_t n = readChar(*m_in, s, &cp);
            if (n >= 1000)
                return true;
            if (!buf.put(cp, m_encoder))
                return false;
            s += n;
        }
        return true;
    }

    void transcodeTo(std::string& out, const uint8_t* s, const uint8_t* e) {
        out.clear();
        if (m_in->direct) {
            out.assign(reinterpret_cast<const char*>(s), e - s);
            return;
        }
        uint8_t tmp[8];
        while (s < e) {
            uint32_t cp;
            uint32_t n = readChar(*m_in, s, &cp);
            if (n >= 1000)
                return;
            uint32_t k = encodeUtf8(cp, tmp, sizeof tmp);
            out.append(reinterpret_cast<const char*>(tmp), k);
            s += n;
        }
    }

    // A span of the output: straight from the input when it is UTF-8, else
    // transcoded into `buf`.
    int outSpan(GrowBuffer& buf, const uint8_t* s, const uint8_t* e, const char*& ptr,
                size_t& len) {
        if (m_in->direct) {
            ptr = reinterpret_cast<const char*>(s);
            len = e - s;
            return 0;
        }
        size_t off = buf.size();
        if (!transcode(buf, s, e))
            return kXmlNoMemory;
        ptr = reinterpret_cast<const char*>(buf.data() + off);
        len = buf.size() - off;
        return 0;
    }

    // ---- the state machine ----------------------------------------------------------------

    [[gnu::always_inline]] int step();

    int detect();

    void setDecoder(Input& in, Decoder d) {
        in.decoder = d;
        in.latin1 = d == decodeLatin1;
        in.direct = d == decodeUtf8 && m_utf8Out;
    }

    void emitSimple(int kind) {
        m_event = XmlEvent();
        m_event.kind = kind;
    }

    // An event of the text [s, e), in the output encoding; the input
    // position moves to m_p.
    int emitText(int kind, const uint8_t* s, const uint8_t* e) {
        m_text.clear();
        emitSimple(kind);
        XR(outSpan(m_text, s, e, m_event.text, m_event.textLength));
        commit();
        return 0;
    }

    int declaration();

    int quoted(std::string& value);

    int eq() {
        bool saw;
        XR(skipS(saw));
        XR(expectChar('='));
        return skipS(saw);
    }

    static bool asciiEqualNoCase(std::string_view a, std::string_view b) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i) {
            char x = a[i], y = b[i];
            if (x >= 'a' && x <= 'z')
                x = char(x - 32);
            if (y >= 'a' && y <= 'z')
                y = char(y - 32);
            if (x != y)
                return false;
        }
        return true;
    }

    bool declarationFitsDetected(std::string_view name, Decoder d) const;
    int applyEncodingName(std::string_view encoding);

    int xmlDeclBody(std::string& version, bool apply);

    int misc();

    int content();

    int popEntity();

    int text();
    int textOfBytes();
    [[gnu::noinline]] int textOfBytesFrom(const uint8_t* s, const uint8_t* p, bool countLines);
    int textEventOfBytes(const uint8_t* s, const uint8_t* p);
    [[gnu::noinline]] int textEventTranscoded(const uint8_t* s, const uint8_t* p);
    const uint8_t* skipIndentation(const uint8_t* p, const uint8_t* end, bool countLines);
    void lineEndInText(uint8_t b, const uint8_t* p);
    int bracketInText(const uint8_t*& p, const uint8_t* end);
    int otherCharInText(const uint8_t* p, const uint8_t* end, bool countLines, uint32_t& n);

    int scanUntil(const char* term, const uint8_t*& termStart, bool comment);

    int comment();

    int cdata();

    int processingInstruction();

    // ---- references -----------------------------------------------------------------------

    int charRef(uint32_t& value, bool& hex);

    static int predefined(std::string_view name) {
        if (name == "lt")
            return '<';
        if (name == "gt")
            return '>';
        if (name == "amp")
            return '&';
        if (name == "apos")
            return '\'';
        if (name == "quot")
            return '"';
        return 0;
    }

    bool undeclaredIsError() const { return m_standalone || !(m_hasExternalSubset || m_hasPERef); }

    int singleCharEvent(int kind, uint32_t cp);

    int accountExpansion(size_t bytes);

    [[gnu::always_inline]] int referenceBody(int& kind, uint32_t& value);

    int reference();

    int expandInAttribute(Entity& e, unsigned depth);
    int referenceInReplacement(std::string_view ref, unsigned depth);

    // ---- tags -----------------------------------------------------------------------------

    int attributeValue(uint32_t quote, XmlAttribute& attr);
    int referenceInValue();
    int splitName(const uint8_t* s, const uint8_t* colon, const uint8_t* e, const char*& prefix,
                  size_t& prefixLength, const char*& local, size_t& localLength);
    int attribute();
    [[gnu::always_inline]] void openElement(size_t bindingMark);
    int bindDeclaration(const XmlAttribute& a);
    int resolveAttribute(XmlAttribute& a);
    int repeatedAttributes();

    static const AttributeDecl* findDecl(const std::vector<AttributeDecl>& decls,
                                         const char* prefix, size_t prefixLength, const char* local,
                                         size_t localLength);

    size_t collapseSpaces(char* s, size_t n) const;

    int applyAttributeDecls();

    int normaliseTokenized(size_t i);

    bool bytesEqual(const char* p, size_t n, const std::string& lit) const {
        return n == lit.size() && (n == 0 || std::memcmp(p, lit.data(), n) == 0);
    }

    // The default namespace of the element being read or ended, if any.
    void defaultNamespace() {
        NamespaceScope::Uri u = m_scope.lookup(nullptr, 0);
        if (u.data && u.length) {
            m_event.namespaceName = u.data;
            m_event.namespaceNameLength = u.length;
        }
    }

    int startTag();
    [[gnu::noinline]] int startTagAfterName(const uint8_t* ns, const uint8_t* colon);

    int namespaces();

    int resolve(const char* prefix, size_t len, const char*& ns, size_t& nsLen);

    int endTag();
    [[gnu::noinline]] int endTagInFull();
    [[gnu::always_inline]] int endElementEvent(const Elem& top);

    // ---- document type declaration --------------------------------------------------------

    int doctype();

    int externalId(bool sawS, bool& has, bool publicAlone);

    int literal(bool pubid);

    int parameterEntity(const std::string& name);

    int internalSubset(bool nested = false);

    int dtdPI();

    int declSpace(bool& saw, uint32_t& next);

    int requireDeclSpace();

    int declEnd();

    int elementDecl();

    int contentParticleGroup(int depth);

    int occurrence();

    int attlistDecl();

    int attributeDeclName(AttributeDecl& decl);

    int attributeType(bool& tokenized);

    int defaultValue(AttributeDecl& decl);

    int outString(const uint8_t* s, const uint8_t* e, std::string& out);

    int entityDecl();

    int entityValue(std::string& out);

    int notationDecl();
};

// Pushes the element just started, keeping its name for the end tag. The
// name is followed by '>' and the buffer holds sixteen bytes more, so that
// the quick readers compare "name>" as one block.
inline void XMLPullParser::Impl::openElement(size_t bindingMark) {
    Elem e;
    e.off = m_elemNamesUsed;
    e.prefixLen = uint32_t(m_event.prefix ? m_event.prefixLength : 0);
    size_t colonLength = m_event.prefix ? m_litColon.size() : 0;
    size_t need = e.off + e.prefixLen + colonLength + m_event.nameLength;
    if (need + kElemNameSlack > m_elemNames.size())
        m_elemNames.resize(std::max(need + kElemNameSlack, 2 * m_elemNames.size()));
    char* out = m_elemNames.data() + e.off;
    if (m_event.prefix) {
        copyShort(out, m_event.prefix, e.prefixLen);
        copyShort(out + e.prefixLen, m_litColon.data(), colonLength);
        out += e.prefixLen + colonLength;
    }
    copyShort(out, m_event.name, m_event.nameLength);
    out[m_event.nameLength] = '>';
    m_elemNamesUsed = need + 1;
    e.len = uint32_t(need - e.off);
    e.bindingMark = bindingMark;
    m_elems.push_back(e);
}

// The end tag of the open element `top` has been read up to m_p.
inline int XMLPullParser::Impl::endElementEvent(const Elem& top) {
    const char* want = m_elemNames.data() + top.off;
    emitSimple(kEventEndElement);
    if (top.prefixLen) {
        m_event.prefix = want;
        m_event.prefixLength = top.prefixLen;
        m_event.name = want + top.prefixLen + m_litColon.size();
        m_event.nameLength = top.len - top.prefixLen - m_litColon.size();
    } else {
        m_event.name = want;
        m_event.nameLength = top.len;
    }
    if (m_mode == 1) {
        if (m_event.prefix) {
            resolve(m_event.prefix, m_event.prefixLength, m_event.namespaceName,
                    m_event.namespaceNameLength);
        } else {
            defaultNamespace();
        }
    }
    m_deferred |= kDeferPopElement;
    if (m_elems.size() == 1) {
        m_phase = kPhaseEpilog;
        m_lane = kLaneNone;
    }
    commit();
    return 0;
}

} // namespace xml
