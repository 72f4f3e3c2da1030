#include "xml/XMLPullParser.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "xml/CharClass.h"
#include "xml/GrowBuffer.h"
#include "xml/NamespaceScope.h"

// The scanner: one state machine, compiled once per input unit type. ByteUnits
// serves UTF-8 and ISO-8859-1, Utf16Units native (little-endian) UTF-16, and
// DecodedUnits every other encoding through the input's decoder. Replacement
// texts of entities are held in UTF-8 and always read with ByteUnits.

namespace xml {

namespace {

enum Build : uint8_t { kByteBuild, kUtf16Build, kGeneralBuild };

enum Phase : uint8_t {
    kPhaseDetect,
    kPhaseDecl,
    kPhaseProlog,
    kPhaseContent,
    kPhaseEpilog,
    kPhaseDone
};

constexpr int kContinue = -1; // internal: something was consumed, no event yet

constexpr char kXmlNamespace[] = "http://www.w3.org/XML/1998/namespace";
constexpr char kXmlnsNamespace[] = "http://www.w3.org/2000/xmlns/";

#define XR(expr)                                                                                   \
    do {                                                                                           \
        int r_ = (expr);                                                                           \
        if (r_)                                                                                    \
            return r_;                                                                             \
    } while (0)

// Bytes that end a run of plain character data in the byte build.
struct TextStopTable {
    uint8_t stop[256];
    constexpr TextStopTable() : stop() {
        for (int b = 0; b < 256; ++b)
            stop[b] = (b < 0x20 && b != '\t') || b >= 0x7F || b == '<' || b == '&' || b == ']';
        stop[uint8_t('\n')] = 1;
        stop[uint8_t('\r')] = 1;
    }
};
constexpr TextStopTable kTextStop;

// ASCII name characters (the same in XML 1.0 and 1.1, colon left out), and
// bytes that need no attention inside an attribute value.
struct ByteClassTables {
    uint8_t name[256];
    uint8_t attr[256];
    constexpr ByteClassTables() : name(), attr() {
        for (int b = 0; b < 128; ++b)
            name[b] = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                      b == '_' || b == '-' || b == '.';
        for (int b = 0x20; b < 0x7F; ++b)
            attr[b] = b != '&' && b != '<' && b != '"' && b != '\'';
    }
};
constexpr ByteClassTables kByteClass;

bool isWhite(uint32_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

struct Entity {
    std::string text; // replacement text, UTF-8
    bool external = false;
    bool unparsed = false;
    bool open = false;
};

struct Input {
    const uint8_t* base = nullptr;
    const uint8_t* pos = nullptr;
    const uint8_t* end = nullptr;
    bool final = true;
    Build build = kByteBuild;
    bool latin1 = false;
    bool direct = false; // UTF-8 in and out: texts may point into the input
    Decoder decoder = decodeUtf8;
    Entity* entity = nullptr;
    size_t depth = 0; // element depth when the entity was opened
};

namespace {

struct ByteUnits {
    static constexpr Build kBuild = kByteBuild;
    static inline uint32_t read(const Input& in, const uint8_t* p, uint32_t* cp) {
        if (p >= in.end)
            return kCodecIncomplete;
        uint8_t b = *p;
        if (b < 0x80 || in.latin1) {
            *cp = b;
            return 1;
        }
        return decodeUtf8Inline(p, in.end, cp);
    }
};

struct Utf16Units {
    static constexpr Build kBuild = kUtf16Build;
    static inline uint32_t read(const Input& in, const uint8_t* p, uint32_t* cp) {
        if (in.end - p < 2)
            return kCodecIncomplete;
        uint32_t u = uint32_t(p[0]) | uint32_t(p[1]) << 8;
        if ((u & 0xF800) != 0xD800) {
            *cp = u;
            return 2;
        }
        return decodeUtf16LE(p, in.end, cp);
    }
};

struct DecodedUnits {
    static constexpr Build kBuild = kGeneralBuild;
    static inline uint32_t read(const Input& in, const uint8_t* p, uint32_t* cp) {
        return in.decoder(p, in.end, cp);
    }
};

} // namespace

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

    std::vector<Elem> m_elems;
    std::string m_elemNames;
    bool m_popElementPending = false;
    size_t m_popBindingsTo = SIZE_MAX;

    NamespaceScope m_scope;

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
    }

    bool init() {
        m_work = static_cast<uint8_t*>(std::malloc(512));
        if (!m_work || !m_text.reserve(256) || !m_names.reserve(256))
            return false;
        m_litXml = encodeLiteral("xml");
        m_litXmlns = encodeLiteral("xmlns");
        m_litXmlNs = encodeLiteral(kXmlNamespace);
        m_litXmlnsNs = encodeLiteral(kXmlnsNamespace);
        m_litSpace = encodeLiteral("space");
        m_litPreserve = encodeLiteral("preserve");
        m_litDefault = encodeLiteral("default");
        m_litColon = encodeLiteral(":");
        m_litSp = encodeLiteral(" ");
        return true;
    }

    std::string encodeLiteral(const char* ascii) {
        std::string out;
        uint8_t tmp[8];
        for (const char* c = ascii; *c; ++c) {
            uint32_t n = m_encoder(uint8_t(*c), tmp, sizeof tmp);
            out.append(reinterpret_cast<const char*>(tmp), n < 8 ? n : 0);
        }
        return out;
    }

    static void relocate(void* context, const uint8_t* oldBase, size_t oldSize, uint8_t* newBase) {
        auto* self = static_cast<Impl*>(context);
        auto fix = [&](const char*& p) {
            auto* b = reinterpret_cast<const uint8_t*>(p);
            if (b && b >= oldBase && b <= oldBase + oldSize)
                p = reinterpret_cast<const char*>(newBase + (b - oldBase));
        };
        fix(self->m_event.prefix);
        fix(self->m_event.name);
        fix(self->m_event.text);
        fix(self->m_event.namespaceName);
        for (XmlAttribute& a : self->m_attrs) {
            fix(a.prefix);
            fix(a.localName);
            fix(a.namespaceName);
            fix(a.value);
        }
    }

    // ---- lifecycle ------------------------------------------------------------------------

    void reset() {
        m_inputs.clear();
        m_inputs.reserve(8);
        m_in = nullptr;
        m_phase = kPhaseDetect;
        m_error = 0;
        setVersion(false);
        m_standalone = m_hasExternalSubset = m_hasPERef = m_sawDoctype = false;
        m_byteOrderMark = false;
        m_line = 1;
        m_lineStart = m_lastCR = nullptr;
        m_colBase = 0;
        m_crBeforeFold = false;
        m_errLine = m_errColumn = 0;
        m_event = XmlEvent();
        m_attrs.clear();
        m_text.clear();
        m_names.clear();
        m_elems.clear();
        m_elemNames.clear();
        m_popElementPending = false;
        m_popBindingsTo = SIZE_MAX;
        m_scope.clear();
        m_entities.clear();
        m_parameterEntities.clear();
        m_attlists.clear();
        m_unreadPE = false;
        m_expanded = 0;
        m_consumedBefore = 0;
        m_read = nullptr;
        m_readContext = nullptr;
    }

    void setVersion(bool v11) {
        m_v11 = v11;
        m_startMask = v11 ? NCNAME_START_CHAR11 : NCNAME_START_CHAR10;
        m_nameMask = v11 ? NCNAME_CHAR11 : NCNAME_CHAR10;
        m_charMask = v11 ? NON_RESTRICTED_CHAR11 : NON_RESTRICTED_CHAR10;
        m_refMask = v11 ? CHAR11 : NON_RESTRICTED_CHAR10;
    }

    void startDocumentInput(const uint8_t* bytes, size_t length, bool final) {
        Input in;
        in.base = in.pos = bytes;
        in.end = bytes + length;
        in.final = final;
        in.decoder = m_defaultDecoder;
        m_inputs.push_back(in);
        m_in = &m_inputs.back();
        m_lineStart = bytes;
    }

    // Folds the column count up to the consumed position into m_colBase, so
    // that nothing of the current buffer is needed once the caller replaces it.
    void foldPosition() {
        Input& d = m_inputs[0];
        m_colBase += countChars(d, m_lineStart, d.pos);
        m_lineStart = d.pos;
        m_crBeforeFold = m_lastCR == d.pos && d.pos != nullptr;
    }

    // Moves the document input to a new buffer that starts with the bytes not
    // yet consumed (the old buffer is not read: it may be gone already).
    void rebaseDocument(const uint8_t* bytes, size_t length, bool final) {
        Input& d = m_inputs[0];
        m_consumedBefore += d.pos - d.base;
        m_lastCR = m_crBeforeFold ? bytes : nullptr;
        d.base = d.pos = bytes;
        d.end = bytes + length;
        d.final = final;
        m_lineStart = bytes;
    }

    uint64_t countChars(const Input& in, const uint8_t* from, const uint8_t* to) const {
        if (!from || to <= from)
            return 0;
        uint64_t n = 0;
        switch (in.build) {
        case kByteBuild:
            if (in.latin1)
                return to - from;
            for (const uint8_t* p = from; p < to; ++p)
                n += (*p & 0xC0) != 0x80;
            return n;
        case kUtf16Build:
            for (const uint8_t* p = from; p + 1 < to; p += 2)
                n += (p[1] & 0xFC) != 0xDC;
            return n;
        case kGeneralBuild:
            for (const uint8_t* p = from; p < to;) {
                uint32_t cp;
                uint32_t k = in.decoder(p, to, &cp);
                if (k >= 1000)
                    break;
                p += k;
                ++n;
            }
            return n;
        }
        return n;
    }

    uint32_t currentColumn() const {
        if (m_inputs.empty())
            return 0;
        const Input& d = m_inputs[0];
        const uint8_t* at = d.pos;
        if (m_inputs.size() == 1 && m_p && m_p >= d.base && m_p <= d.end)
            at = m_p;
        return uint32_t(m_colBase + countChars(d, m_lineStart, at));
    }

    bool refill() {
        Input& d = m_inputs[0];
        if (d.final || m_inputs.size() != 1)
            return false;
        size_t keep = d.end - d.pos;
        foldPosition();
        if (keep * 2 > m_readCapacity) {
            size_t capacity = m_readCapacity * 2;
            auto* grown = static_cast<uint8_t*>(std::malloc(capacity));
            if (!grown)
                return false;
            std::memcpy(grown, d.pos, keep);
            rebaseDocument(grown, keep, false);
            std::free(m_readBuffer);
            m_readBuffer = grown;
            m_readCapacity = capacity;
        } else {
            std::memmove(m_readBuffer, d.pos, keep);
            rebaseDocument(m_readBuffer, keep, false);
        }
        size_t want = m_readCapacity - keep;
        size_t got = m_read(m_readContext, m_readBuffer + keep, want);
        if (got > want)
            got = want;
        d.end = m_readBuffer + keep + got;
        d.final = got != want;
        return true;
    }

    // ---- driving --------------------------------------------------------------------------

    int next() {
        if (m_error)
            return m_error;
        if (m_inputs.empty())
            return fail(kXmlUnexpectedEnd);
        if (m_popElementPending) {
            const Elem& e = m_elems.back();
            m_scope.popTo(e.bindingMark);
            m_elemNames.resize(e.off);
            m_elems.pop_back();
            m_popElementPending = false;
        }
        if (m_popBindingsTo != SIZE_MAX) {
            m_scope.popTo(m_popBindingsTo);
            m_popBindingsTo = SIZE_MAX;
        }
        for (;;) {
            m_in = &m_inputs.back();
            int r;
            switch (m_in->build) {
            case kByteBuild:
                r = step<ByteUnits>();
                break;
            case kUtf16Build:
                r = step<Utf16Units>();
                break;
            default:
                r = step<DecodedUnits>();
                break;
            }
            if (r == kContinue)
                continue;
            if (r == kXmlNeedMore) {
                restore();
                if (m_read && refill())
                    continue;
                if (m_read)
                    return fail(kXmlNoMemory);
                foldPosition();
                return r;
            }
            if (r != 0)
                return fail(r);
            return 0;
        }
    }

    int fail(int code) {
        m_errLine = m_line;
        m_errColumn = currentColumn();
        m_error = code;
        return code;
    }

    void saveMark() {
        m_mark.pos = m_in->pos;
        m_mark.line = m_line;
        m_mark.lineStart = m_lineStart;
        m_mark.lastCR = m_lastCR;
        m_mark.colBase = m_colBase;
    }
    void restore() {
        // Only the document input can run short; the token starts again.
        m_in = &m_inputs.back();
        m_in->pos = m_mark.pos;
        m_p = m_mark.pos;
        m_line = m_mark.line;
        m_lineStart = m_mark.lineStart;
        m_lastCR = m_mark.lastCR;
        m_colBase = m_mark.colBase;
    }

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
    }

    // Reads the character at m_p without moving.
    template <class B> int peek(uint32_t& cp) {
        if constexpr (B::kBuild == kByteBuild) {
            if (m_p < m_in->end && *m_p < 0x80) {
                cp = *m_p;
                return 0;
            }
        }
        uint32_t n = B::read(*m_in, m_p, &cp);
        if (n >= 1000)
            return codecError(n, m_p);
        return 0;
    }

    // Reads and checks the character at m_p and moves past it.
    template <class B> int adv(uint32_t& cp) {
        if constexpr (B::kBuild == kByteBuild) {
            if (m_p < m_in->end && *m_p < 0x80) {
                cp = *m_p;
                if (!(kLatin1Flags[cp] & m_charMask))
                    return kXmlBadChar;
                ++m_p;
                if (cp == '\n' || cp == '\r')
                    newline(cp, m_p, 1);
                return 0;
            }
        }
        uint32_t n = B::read(*m_in, m_p, &cp);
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
    template <class B> int match(const char* lit, bool& matched) {
        const uint8_t* save = m_p;
        matched = false;
        for (const char* c = lit; *c; ++c) {
            uint32_t cp;
            uint32_t n = B::read(*m_in, m_p, &cp);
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

    template <class B> int expect(const char* lit) { return expectOr<B>(lit, kXmlSyntax); }

    // One ASCII character.
    template <class B> int expectChar(uint8_t c) {
        if constexpr (B::kBuild == kByteBuild) {
            if (m_p < m_in->end && *m_p == c) {
                ++m_p;
                return 0;
            }
        }
        uint32_t cp;
        uint32_t n = B::read(*m_in, m_p, &cp);
        if (n >= 1000)
            return codecError(n, m_p);
        if (cp != c)
            return kXmlSyntax;
        m_p += n;
        return 0;
    }

    template <class B> int expectOr(const char* lit, int code) {
        bool ok;
        XR(match<B>(lit, ok));
        return ok ? 0 : code;
    }

    template <class B> int skipS(bool& saw) {
        saw = false;
        if constexpr (B::kBuild == kByteBuild) {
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
        }
        for (;;) {
            uint32_t cp;
            uint32_t n = B::read(*m_in, m_p, &cp);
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

    template <class B> int requireS() {
        bool saw;
        XR(skipS<B>(saw));
        return saw ? 0 : kXmlSyntax;
    }

    // A Name (plain mode) or QName (namespace mode). `colon` is set to the
    // colon of a prefixed name.
    template <class B> int scanName(const uint8_t*& colon, bool allowColon = true) {
        colon = nullptr;
        const uint8_t* p = m_p;
        uint32_t cp;
        uint32_t n = B::read(*m_in, p, &cp);
        if (n >= 1000)
            return codecError(n, p);
        bool plainColon = m_mode == 0 && allowColon && cp == ':';
        if (!(charFlags(cp) & m_startMask) && !plainColon)
            return kXmlBadName;
        p += n;
        for (;;) {
            if constexpr (B::kBuild == kByteBuild) {
                const uint8_t* end = m_in->end;
                while (p + 4 <= end && kByteClass.name[p[0]] && kByteClass.name[p[1]] &&
                       kByteClass.name[p[2]] && kByteClass.name[p[3]])
                    p += 4;
                while (p < end && kByteClass.name[*p])
                    ++p;
                // Any other ASCII character but the colon ends the name.
                if (p < end && *p < 0x80 && *p != ':')
                    break;
            } else if constexpr (B::kBuild == kUtf16Build) {
                const uint8_t* end = m_in->end;
                while (p + 2 <= end && p[1] == 0 && kByteClass.name[p[0]])
                    p += 2;
                if (p + 2 <= end && p[1] == 0 && p[0] < 0x80 && p[0] != ':')
                    break;
            }
            n = B::read(*m_in, p, &cp);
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
            n = B::read(*m_in, p, &cp);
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
    template <class B> int scanNmtoken() {
        bool any = false;
        for (;;) {
            uint32_t cp;
            uint32_t n = B::read(*m_in, m_p, &cp);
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
    template <class B> bool transcode(GrowBuffer& buf, const uint8_t* s, const uint8_t* e) {
        if (m_in->direct)
            return buf.append(s, e - s);
        if constexpr (B::kBuild == kUtf16Build) {
            if (m_utf8Out) {
                // At most 3 bytes of UTF-8 per unit (a pair of units gives 4).
                size_t room = size_t(e - s) / 2 * 3 + 4;
                if (!buf.reserve(buf.size() + room))
                    return false;
                uint8_t* out = buf.data() + buf.size();
                while (s + 2 <= e) {
                    if (s[1] == 0 && s[0] < 0x80) {
                        *out++ = s[0];
                        s += 2;
                        continue;
                    }
                    uint32_t cp;
                    uint32_t n = B::read(*m_in, s, &cp);
                    if (n >= 1000)
                        break;
                    out += encodeUtf8(cp, out, 4);
                    s += n;
                }
                buf.resize(out - buf.data());
                return true;
            }
        }
        while (s < e) {
            uint32_t cp;
            uint32_t n = B::read(*m_in, s, &cp);
            if (n >= 1000)
                return true;
            if (!buf.put(cp, m_encoder))
                return false;
            s += n;
        }
        return true;
    }

    template <class B> void transcodeTo(std::string& out, const uint8_t* s, const uint8_t* e) {
        out.clear();
        if (m_in->direct) {
            out.assign(reinterpret_cast<const char*>(s), e - s);
            return;
        }
        uint8_t tmp[8];
        while (s < e) {
            uint32_t cp;
            uint32_t n = B::read(*m_in, s, &cp);
            if (n >= 1000)
                return;
            uint32_t k = encodeUtf8(cp, tmp, sizeof tmp);
            out.append(reinterpret_cast<const char*>(tmp), k);
            s += n;
        }
    }

    // A span of the output: straight from the input when it is UTF-8, else
    // transcoded into `buf`.
    template <class B>
    int outSpan(GrowBuffer& buf, const uint8_t* s, const uint8_t* e, const char*& ptr,
                size_t& len) {
        if (m_in->direct) {
            ptr = reinterpret_cast<const char*>(s);
            len = e - s;
            return 0;
        }
        size_t off = buf.size();
        if (!transcode<B>(buf, s, e))
            return kXmlNoMemory;
        ptr = reinterpret_cast<const char*>(buf.data() + off);
        len = buf.size() - off;
        return 0;
    }

    // ---- the state machine ----------------------------------------------------------------

    template <class B> int step() {
        m_p = m_in->pos;
        if (m_in == &m_inputs[0])
            saveMark();
        switch (m_phase) {
        case kPhaseDetect:
            return detect();
        case kPhaseDecl:
            return declaration<B>();
        case kPhaseProlog:
        case kPhaseEpilog:
            return misc<B>();
        case kPhaseContent:
            return content<B>();
        case kPhaseDone:
            m_event = XmlEvent();
            m_event.kind = kEventEndDocument;
            return 0;
        }
        return kXmlSyntax;
    }

    int detect() {
        Input& in = *m_in;
        size_t avail = in.end - in.pos;
        if (avail < 4 && !in.final)
            return kXmlNeedMore;
        uint8_t b[4] = {0, 0, 0, 0};
        std::memcpy(b, in.pos, std::min<size_t>(avail, 4));
        auto is = [&](std::initializer_list<int> bytes) {
            size_t i = 0;
            for (int v : bytes) {
                if (i >= avail || b[i] != v)
                    return false;
                ++i;
            }
            return true;
        };
        Decoder d = nullptr;
        size_t skip = 0;
        if (is({0xEF, 0xBB, 0xBF})) {
            d = decodeUtf8;
            skip = 3;
        } else if (is({0xFE, 0xFF, 0x00, 0x00})) {
            return kXmlUnsupportedEncoding;
        } else if (is({0xFE, 0xFF})) {
            d = decodeUtf16BE;
            skip = 2;
        } else if (is({0xFF, 0xFE, 0x00, 0x00})) {
            d = decodeUcs4LE;
            skip = 4;
        } else if (is({0xFF, 0xFE})) {
            d = decodeUtf16LE;
            skip = 2;
        } else if (is({0x4C, 0x6F, 0xA7, 0x94})) {
            return kXmlUnsupportedEncoding;
        } else if (is({0x3C, 0x3F, 0x78, 0x6D})) {
            d = decodeUtf8;
        } else if (is({0x3C, 0x00, 0x3F, 0x00})) {
            d = decodeUtf16LE;
        } else if (is({0x3C, 0x00, 0x00, 0x00})) {
            d = decodeUcs4LE;
        } else if (is({0x00, 0x3C, 0x00, 0x00})) {
            return kXmlUnsupportedEncoding;
        } else if (is({0x00, 0x3C, 0x00, 0x3F})) {
            d = decodeUtf16BE;
        } else if (is({0x00, 0x00, 0x3C, 0x00})) {
            return kXmlUnsupportedEncoding;
        } else if (is({0x00, 0x00, 0x00, 0x3C})) {
            d = decodeUcs4BE;
        } else if (is({0x00, 0x00, 0xFE, 0xFF})) {
            d = decodeUcs4BE;
            skip = 4;
        } else if (is({0x00, 0x00, 0xFF, 0xFE})) {
            return kXmlUnsupportedEncoding;
        } else {
            d = m_defaultDecoder;
        }
        setDecoder(in, d);
        in.pos += skip;
        m_byteOrderMark = skip != 0;
        m_lineStart = in.pos;
        m_phase = kPhaseDecl;
        return kContinue;
    }

    void setDecoder(Input& in, Decoder d) {
        in.decoder = d;
        in.latin1 = d == decodeLatin1;
        if (d == decodeUtf8 || d == decodeLatin1)
            in.build = kByteBuild;
        else if (d == decodeUtf16LE)
            in.build = kUtf16Build;
        else
            in.build = kGeneralBuild;
        in.direct = d == decodeUtf8 && m_utf8Out;
    }

    void emitSimple(int kind) {
        m_event = XmlEvent();
        m_event.kind = kind;
    }

    // The XML declaration, or none; then the start-of-document event.
    template <class B> int declaration() {
        bool isDecl = false;
        XR(match<B>("<?xml", isDecl));
        if (isDecl) {
            uint32_t cp;
            XR(peek<B>(cp));
            if (isWhite(cp)) {
                std::string version;
                XR(xmlDeclBody<B>(version, true));
            } else {
                m_p = m_in->pos; // a processing instruction such as <?xml-stylesheet ...?>
            }
        }
        commit();
        m_phase = kPhaseProlog;
        emitSimple(kEventStartDocument);
        return 0;
    }

    template <class B> int quoted(std::string& value) {
        uint32_t q;
        XR(adv<B>(q));
        if (q != '"' && q != '\'')
            return kXmlBadDeclaration;
        value.clear();
        for (;;) {
            uint32_t cp;
            XR(adv<B>(cp));
            if (cp == q)
                return 0;
            if (cp >= 0x80 || value.size() > 256)
                return kXmlBadDeclaration;
            value.push_back(char(cp));
        }
    }

    template <class B> int eq() {
        bool saw;
        XR(skipS<B>(saw));
        XR(expectChar<B>('='));
        return skipS<B>(saw);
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

    // Once a byte-order mark or units wider than a byte have fixed the
    // encoding, the declaration may only name that encoding: a single-byte
    // name there contradicts the bytes the declaration itself is written in.
    bool declarationFitsDetected(std::string_view name, Decoder d) const {
        bool wide =
            d == decodeUtf16LE || d == decodeUtf16BE || d == decodeUcs4LE || d == decodeUcs4BE;
        if (!m_byteOrderMark && !wide)
            return true;
        auto any = [&](std::initializer_list<const char*> names) {
            for (const char* n : names)
                if (asciiEqualNoCase(name, n))
                    return true;
            return false;
        };
        if (d == decodeUtf8)
            return any({"UTF-8"});
        if (d == decodeUtf16LE)
            return any({"UTF-16", "UTF-16LE", "ISO-10646-UCS-2", "UCS-2"});
        if (d == decodeUtf16BE)
            return any({"UTF-16", "UTF-16BE", "ISO-10646-UCS-2", "UCS-2"});
        if (d == decodeUcs4LE || d == decodeUcs4BE)
            return any({"ISO-10646-UCS-4", "UCS-4", "UTF-32"});
        return true;
    }

    // After "<?xml" and before white space: version, encoding, standalone, "?>".
    template <class B> int xmlDeclBody(std::string& version, bool apply) {
        bool saw;
        XR(skipS<B>(saw));
        XR(expectOr<B>("version", kXmlBadDeclaration));
        XR(eq<B>());
        XR(quoted<B>(version));
        bool okVersion = version.size() >= 3 && version[0] == '1' && version[1] == '.';
        for (size_t i = 2; okVersion && i < version.size(); ++i)
            okVersion = version[i] >= '0' && version[i] <= '9';
        if (!okVersion)
            return kXmlBadDeclaration;
        std::string encoding;
        std::string standalone;
        bool hasEncoding = false;
        bool hasStandalone = false;
        XR(skipS<B>(saw));
        bool m;
        XR(match<B>("encoding", m));
        if (m) {
            if (!saw)
                return kXmlBadDeclaration;
            XR(eq<B>());
            XR(quoted<B>(encoding));
            hasEncoding = true;
            bool okName = !encoding.empty() && ((encoding[0] >= 'A' && encoding[0] <= 'Z') ||
                                                (encoding[0] >= 'a' && encoding[0] <= 'z'));
            for (char c : encoding)
                okName = okName && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                    (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-');
            if (!okName)
                return kXmlBadDeclaration;
            XR(skipS<B>(saw));
        }
        XR(match<B>("standalone", m));
        if (m) {
            if (!saw)
                return kXmlBadDeclaration;
            XR(eq<B>());
            XR(quoted<B>(standalone));
            if (standalone != "yes" && standalone != "no")
                return kXmlBadDeclaration;
            hasStandalone = true;
            XR(skipS<B>(saw));
        }
        XR(expectOr<B>("?>", kXmlBadDeclaration));
        if (!apply)
            return 0;
        setVersion(version == "1.1");
        if (hasStandalone && standalone == "yes")
            m_standalone = true;
        if (hasEncoding) {
            Decoder d = m_in->decoder;
            if (!declarationFitsDetected(encoding, d))
                return kXmlBadEncoding;
            if (asciiEqualNoCase(encoding, "UTF-8")) {
                if (d != decodeUtf8)
                    return kXmlBadEncoding;
            } else if (asciiEqualNoCase(encoding, "UTF-16")) {
                if (d != decodeUtf16LE && d != decodeUtf16BE)
                    return kXmlBadEncoding;
            } else if (asciiEqualNoCase(encoding, "UTF-16LE")) {
                if (d != decodeUtf16LE)
                    return kXmlBadEncoding;
            } else if (asciiEqualNoCase(encoding, "UTF-16BE")) {
                if (d != decodeUtf16BE)
                    return kXmlBadEncoding;
            } else if (asciiEqualNoCase(encoding, "ISO-10646-UCS-4")) {
                if (d != decodeUcs4LE && d != decodeUcs4BE)
                    return kXmlBadEncoding;
            } else if (asciiEqualNoCase(encoding, "ISO-8859-1")) {
                if (m_in->build != kByteBuild)
                    return kXmlBadEncoding;
                setDecoder(*m_in, decodeLatin1);
            }
        }
        return 0;
    }

    // Prolog and epilog: white space, comments, processing instructions, the
    // document type declaration and the root element.
    template <class B> int misc() {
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
        XR(peek<B>(cp));
        if (isS(cp)) {
            const uint8_t* s = m_p;
            for (;;) {
                uint32_t n = B::read(*m_in, m_p, &cp);
                if (n >= 1000 || !isS(cp))
                    break;
                m_p += n;
                if (isLineEnd(cp))
                    newline(cp, m_p, n);
            }
            m_text.clear();
            emitSimple(kEventIgnorableSpace);
            XR(outSpan<B>(m_text, s, m_p, m_event.text, m_event.textLength));
            commit();
            return 0;
        }
        if (cp != '<')
            return (charFlags(cp) & m_charMask) ? kXmlJunkOutsideRoot : kXmlBadChar;
        XR(adv<B>(cp));
        XR(peek<B>(cp));
        if (cp == '?')
            return processingInstruction<B>();
        if (cp == '!') {
            bool m;
            XR(match<B>("!--", m));
            if (m)
                return comment<B>();
            XR(match<B>("!DOCTYPE", m));
            if (m) {
                if (m_phase != kPhaseProlog || m_sawDoctype)
                    return kXmlMisplacedMarkup;
                return doctype<B>();
            }
            return kXmlSyntax;
        }
        if (m_phase == kPhaseEpilog) {
            uint8_t f = charFlags(cp);
            return (f & m_startMask) ? kXmlMisplacedMarkup : kXmlJunkOutsideRoot;
        }
        m_phase = kPhaseContent;
        return startTag<B>();
    }

    template <class B> int content() {
        if (m_p >= m_in->end) {
            if (m_in != &m_inputs[0])
                return popEntity();
            if (!m_in->final)
                return kXmlNeedMore;
            return kXmlUnexpectedEnd;
        }
        uint8_t first = *m_p;
        if constexpr (B::kBuild != kByteBuild) {
            uint32_t cp;
            XR(peek<B>(cp));
            first = cp < 0x80 ? uint8_t(cp) : 0x80;
        }
        if (first == '<') {
            uint32_t cp;
            XR(adv<B>(cp));
            XR(peek<B>(cp));
            if (cp == '/')
                return endTag<B>();
            if (cp == '!') {
                bool m;
                XR(match<B>("!--", m));
                if (m)
                    return comment<B>();
                XR(match<B>("![CDATA[", m));
                if (m)
                    return cdata<B>();
                XR(match<B>("!DOCTYPE", m));
                return m ? kXmlMisplacedMarkup : kXmlSyntax;
            }
            if (cp == '?')
                return processingInstruction<B>();
            return startTag<B>();
        }
        if (first == '&')
            return reference<B>();
        return text<B>();
    }

    int popEntity() {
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
    template <class B> int text() {
        const uint8_t* s = m_p;
        const uint8_t* end = m_in->end;
        const uint8_t* p = s;
        const bool countLines = m_in == &m_inputs[0];
        m_text.clear();
        if constexpr (B::kBuild == kByteBuild) {
            for (;;) {
                while (p + 4 <= end && !kTextStop.stop[p[0]] && !kTextStop.stop[p[1]] &&
                       !kTextStop.stop[p[2]] && !kTextStop.stop[p[3]])
                    p += 4;
                while (p < end && !kTextStop.stop[*p])
                    ++p;
                if (p >= end)
                    break;
                uint8_t b = *p;
                if (b == '<' || b == '&')
                    break;
                if (b == '\n') {
                    if (countLines) {
                        if (p != m_lastCR)
                            ++m_line;
                        m_lineStart = p + 1;
                    }
                    ++p;
                    continue;
                }
                if (b == '\r') {
                    if (countLines) {
                        ++m_line;
                        m_lineStart = m_lastCR = p + 1;
                    }
                    ++p;
                    continue;
                }
                if (b == ']') {
                    if (end - p >= 3) {
                        if (p[1] == ']' && p[2] == '>')
                            return kXmlCdataEndInText;
                        ++p;
                        continue;
                    }
                    if (m_in->final || (end - p == 2 && p[1] != ']')) {
                        ++p;
                        continue;
                    }
                    break; // "]" or "]]" at the end of the input: wait for more
                }
                uint32_t cp;
                uint32_t n;
                if (b < 0x80 || m_in->latin1) {
                    cp = b;
                    n = 1;
                } else {
                    n = decodeUtf8Inline(p, end, &cp);
                    if (n >= 1000) {
                        if (n == kCodecIncomplete && !m_in->final)
                            break;
                        m_p = p;
                        return kXmlBadEncoding;
                    }
                }
                if (!(charFlags(cp) & m_charMask)) {
                    m_p = p;
                    return kXmlBadChar;
                }
                p += n;
                if (countLines && (cp == 0x85 || cp == 0x2028) && m_v11)
                    newline(cp, p, n);
            }
            if (p == s)
                return kXmlNeedMore;
            m_p = p;
            emitSimple(kEventCharacters);
            if (m_in->direct) {
                m_event.text = reinterpret_cast<const char*>(s);
                m_event.textLength = p - s;
            } else {
                XR(outSpan<B>(m_text, s, p, m_event.text, m_event.textLength));
            }
            commit();
            return 0;
        } else {
            // Transcoding build: decode, check and encode in one pass.
            for (;;) {
                if (!m_text.reserve(m_text.size() + 256))
                    return kXmlNoMemory;
                uint8_t* out = m_text.data() + m_text.size();
                uint8_t* outEnd = m_text.data() + m_text.capacity() - 4;
                bool stop = false;
                while (out < outEnd) {
                    if constexpr (B::kBuild == kUtf16Build) {
                        // Runs of plain ASCII units are copied straight.
                        if (m_utf8Out) {
                            const uint8_t* stopAt = p + 2 * (outEnd - out);
                            if (stopAt > end)
                                stopAt = end;
                            while (p + 2 <= stopAt && p[1] == 0 && !kTextStop.stop[p[0]]) {
                                *out++ = p[0];
                                p += 2;
                            }
                            if (out >= outEnd)
                                break;
                        }
                    }
                    uint32_t cp;
                    uint32_t n = B::read(*m_in, p, &cp);
                    if (n >= 1000) {
                        if (n == kCodecIncomplete && (!m_in->final || p >= end)) {
                            stop = true;
                            break;
                        }
                        m_p = p;
                        return kXmlBadEncoding;
                    }
                    if (cp < 0x80) {
                        if (cp == '<' || cp == '&') {
                            stop = true;
                            break;
                        }
                        if (cp == '\n' || cp == '\r') {
                            if (countLines) {
                                m_p = p + n;
                                newline(cp, p + n, n);
                            }
                        } else if (cp == ']') {
                            uint32_t c2, c3;
                            uint32_t n2 = B::read(*m_in, p + n, &c2);
                            if (n2 < 1000 && c2 == ']') {
                                uint32_t n3 = B::read(*m_in, p + n + n2, &c3);
                                if (n3 < 1000 && c3 == '>') {
                                    m_p = p;
                                    return kXmlCdataEndInText;
                                }
                                if (n3 == kCodecIncomplete && !m_in->final) {
                                    stop = true;
                                    break;
                                }
                            } else if (n2 == kCodecIncomplete && !m_in->final) {
                                stop = true;
                                break;
                            }
                        } else if (!(kLatin1Flags[cp] & m_charMask)) {
                            m_p = p;
                            return kXmlBadChar;
                        }
                        *out++ = uint8_t(cp);
                    } else {
                        if (!(charFlags(cp) & m_charMask)) {
                            m_p = p;
                            return kXmlBadChar;
                        }
                        if (countLines && (cp == 0x85 || cp == 0x2028) && m_v11)
                            newline(cp, p + n, n);
                        if (m_utf8Out) {
                            out += encodeUtf8(cp, out, 4);
                        } else {
                            m_text.resize(out - m_text.data());
                            if (!m_text.put(cp, m_encoder))
                                return kXmlNoMemory;
                            out = m_text.data() + m_text.size();
                            outEnd = m_text.data() + m_text.capacity() - 4;
                            p += n;
                            continue;
                        }
                    }
                    if (!m_utf8Out && cp < 0x80) {
                        // The byte written above is only right for UTF-8 output.
                        --out;
                        m_text.resize(out - m_text.data());
                        if (!m_text.put(cp, m_encoder))
                            return kXmlNoMemory;
                        out = m_text.data() + m_text.size();
                        outEnd = m_text.data() + m_text.capacity() - 4;
                    }
                    p += n;
                }
                m_text.resize(out - m_text.data());
                if (stop)
                    break;
            }
            if (p == s)
                return kXmlNeedMore;
            m_p = p;
            emitSimple(kEventCharacters);
            m_event.text = reinterpret_cast<const char*>(m_text.data());
            m_event.textLength = m_text.size();
            commit();
            return 0;
        }
    }

    // Scans up to the ASCII terminator `term` (e.g. "-->"), checking characters.
    // `end` is set to the terminator's start; m_p moves past it.
    template <class B> int scanUntil(const char* term, const uint8_t*& termStart, bool comment) {
        uint32_t t0 = uint8_t(term[0]);
        for (;;) {
            const uint8_t* here = m_p;
            uint32_t cp;
            XR(adv<B>(cp));
            if (cp == t0) {
                const uint8_t* after = m_p;
                bool m;
                m_p = here;
                XR(match<B>(term, m));
                if (m) {
                    termStart = here;
                    return 0;
                }
                m_p = after;
                if (comment) {
                    uint32_t c2;
                    XR(peek<B>(c2));
                    if (c2 == '-')
                        return kXmlSyntax; // "--" inside a comment
                }
            }
        }
    }

    template <class B> int comment() {
        const uint8_t* s = m_p;
        const uint8_t* e = nullptr;
        XR(scanUntil<B>("-->", e, true));
        m_text.clear();
        emitSimple(kEventComment);
        XR(outSpan<B>(m_text, s, e, m_event.text, m_event.textLength));
        commit();
        return 0;
    }

    template <class B> int cdata() {
        const uint8_t* s = m_p;
        const uint8_t* e = nullptr;
        XR(scanUntil<B>("]]>", e, false));
        m_text.clear();
        emitSimple(kEventCData);
        XR(outSpan<B>(m_text, s, e, m_event.text, m_event.textLength));
        commit();
        return 0;
    }

    // After "<": "?" target (S data)? "?>".
    template <class B> int processingInstruction() {
        uint32_t cp;
        XR(adv<B>(cp)); // '?'
        const uint8_t* ns = m_p;
        const uint8_t* colon;
        XR(scanName<B>(colon, m_mode == 0));
        const uint8_t* ne = m_p;
        std::string target;
        transcodeTo<B>(target, ns, ne);
        if (asciiEqualNoCase(target, "xml")) {
            if (target == "xml") {
                // A declaration that is not at the very start.
                std::string version;
                uint32_t c;
                XR(peek<B>(c));
                if (isWhite(c) && xmlDeclBody<B>(version, false) == 0 &&
                    (version == "1.1") != m_v11)
                    return kXmlConflictingVersion;
            }
            return kXmlBadDeclaration;
        }
        bool saw;
        XR(skipS<B>(saw));
        const uint8_t* ds = m_p;
        const uint8_t* de;
        bool m;
        XR(match<B>("?>", m));
        if (m) {
            de = ds;
        } else {
            if (!saw)
                return kXmlSyntax;
            XR(scanUntil<B>("?>", de, false));
        }
        if (m_phase == kPhaseDecl)
            return 0;
        m_text.clear();
        m_names.clear();
        emitSimple(kEventProcessingInstruction);
        XR(outSpan<B>(m_names, ns, ne, m_event.name, m_event.nameLength));
        XR(outSpan<B>(m_text, ds, de, m_event.text, m_event.textLength));
        commit();
        return 0;
    }

    // ---- references -----------------------------------------------------------------------

    // After "&#": the character's code point.
    template <class B> int charRef(uint32_t& value, bool& hex) {
        uint32_t cp;
        XR(adv<B>(cp));
        hex = cp == 'x';
        if (hex)
            XR(adv<B>(cp));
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
            XR(adv<B>(cp));
        }
        value = uint32_t(v);
        if (!(charFlags(value) & m_refMask))
            return kXmlBadCharRef;
        return 0;
    }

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

    int singleCharEvent(int kind, uint32_t cp) {
        emitSimple(kind);
        uint32_t n = m_encoder(cp, m_work, 512);
        m_event.text = reinterpret_cast<const char*>(m_work);
        m_event.textLength = n < 1000 ? n : 0;
        return 0;
    }

    int accountExpansion(size_t bytes) {
        m_expanded += bytes;
        uint64_t document = m_consumedBefore + (m_inputs[0].pos - m_inputs[0].base) + 1;
        if (m_expanded > m_limits.amplificationFloor &&
            m_expanded / document >= m_limits.maxAmplification)
            return kXmlEntityLimit;
        return 0;
    }

    template <class B> int reference() {
        uint32_t cp;
        XR(adv<B>(cp)); // '&'
        XR(peek<B>(cp));
        if (cp == '#') {
            XR(adv<B>(cp));
            uint32_t value;
            bool hex;
            XR(charRef<B>(value, hex));
            singleCharEvent(hex ? kEventHexCharRef : kEventDecimalCharRef, value);
            commit();
            return 0;
        }
        const uint8_t* ns = m_p;
        const uint8_t* colon;
        XR(scanName<B>(colon, m_mode == 0));
        const uint8_t* ne = m_p;
        XR(expectChar<B>(';'));
        transcodeTo<B>(m_scratch, ns, ne);
        if (int c = predefined(m_scratch)) {
            singleCharEvent(kEventPredefinedEntity, uint32_t(c));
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
        Input in;
        in.base = in.pos = reinterpret_cast<const uint8_t*>(e.text.data());
        in.end = in.base + e.text.size();
        in.final = true;
        in.entity = &e;
        in.depth = m_elems.size();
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
    int expandInAttribute(Entity& e, unsigned depth) {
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
                if (!ref.empty() && ref[0] == '#') {
                    bool hex = ref.size() > 1 && ref[1] == 'x';
                    uint64_t v = 0;
                    for (size_t i = hex ? 2 : 1; i < ref.size(); ++i) {
                        char c = ref[i];
                        int d = (c >= '0' && c <= '9')          ? c - '0'
                                : (hex && c >= 'a' && c <= 'f') ? c - 'a' + 10
                                : (hex && c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                                : -1;
                        if (d < 0) {
                            result = kXmlSyntax;
                            break;
                        }
                        v = std::min<uint64_t>(v * (hex ? 16 : 10) + d, 0x110000);
                    }
                    if (result)
                        break;
                    if (!(charFlags(uint32_t(v)) & m_refMask))
                        result = kXmlBadCharRef;
                    else if (!m_text.put(uint32_t(v), m_encoder))
                        result = kXmlNoMemory;
                } else if (int c = predefined(ref)) {
                    if (!m_text.put(uint32_t(c), m_encoder))
                        result = kXmlNoMemory;
                } else {
                    auto it = m_entities.find(std::string(ref));
                    if (it == m_entities.end()) {
                        if (undeclaredIsError())
                            result = kXmlUndeclaredEntity;
                    } else {
                        result = expandInAttribute(it->second, depth + 1);
                    }
                }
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

    // ---- tags -----------------------------------------------------------------------------

    template <class B> int attributeValue(uint32_t quote, XmlAttribute& attr) {
        const uint8_t* s = m_p;
        const uint8_t* seg = s;
        bool building = !m_in->direct;
        size_t off = m_text.size();
        auto flush = [&](const uint8_t* to) -> bool {
            if (!building) {
                building = true;
                off = m_text.size();
            }
            return transcode<B>(m_text, seg, to);
        };
        for (;;) {
            if constexpr (B::kBuild == kByteBuild) {
                const uint8_t* end = m_in->end;
                const uint8_t* p = m_p;
                for (;;) {
                    while (p < end && kByteClass.attr[*p])
                        ++p;
                    // The other quote character is plain text here.
                    if (p < end && (*p == '"' || *p == '\'') && *p != quote)
                        ++p;
                    else
                        break;
                }
                m_p = p;
            }
            if constexpr (B::kBuild == kUtf16Build) {
                const uint8_t* end = m_in->end;
                const uint8_t* p = m_p;
                while (p + 2 <= end && p[1] == 0 &&
                       (kByteClass.attr[p[0]] || ((p[0] == '"' || p[0] == '\'') && p[0] != quote)))
                    p += 2;
                m_p = p;
            }
            const uint8_t* here = m_p;
            uint32_t cp;
            XR(adv<B>(cp));
            if (cp == quote) {
                if (building) {
                    if (!transcode<B>(m_text, seg, here))
                        return kXmlNoMemory;
                    attr.value = reinterpret_cast<const char*>(m_text.data() + off);
                    attr.valueLength = m_text.size() - off;
                } else {
                    attr.value = reinterpret_cast<const char*>(s);
                    attr.valueLength = here - s;
                }
                return 0;
            }
            if (cp == '<')
                return kXmlLtInAttribute;
            if (cp == '&') {
                if (!flush(here))
                    return kXmlNoMemory;
                XR(peek<B>(cp));
                if (cp == '#') {
                    XR(adv<B>(cp));
                    uint32_t value;
                    bool hex;
                    XR(charRef<B>(value, hex));
                    if (!m_text.put(value, m_encoder))
                        return kXmlNoMemory;
                } else {
                    const uint8_t* ns = m_p;
                    const uint8_t* colon;
                    XR(scanName<B>(colon, m_mode == 0));
                    const uint8_t* ne = m_p;
                    XR(expectChar<B>(';'));
                    transcodeTo<B>(m_scratch, ns, ne);
                    if (int c = predefined(m_scratch)) {
                        if (!m_text.put(uint32_t(c), m_encoder))
                            return kXmlNoMemory;
                    } else {
                        auto it = m_entities.find(m_scratch);
                        if (it == m_entities.end()) {
                            if (undeclaredIsError())
                                return kXmlUndeclaredEntity;
                        } else {
                            XR(expandInAttribute(it->second, m_inputs.size()));
                        }
                    }
                }
                seg = m_p;
                continue;
            }
            if (m_mode == 1 && (cp == '\t' || isLineEnd(cp))) {
                if (!flush(here) || !m_text.put(' ', m_encoder))
                    return kXmlNoMemory;
                seg = m_p;
            }
        }
    }

    static const AttributeDecl* findDecl(const std::vector<AttributeDecl>& decls,
                                         const char* prefix, size_t prefixLength, const char* local,
                                         size_t localLength) {
        for (const AttributeDecl& d : decls)
            if (d.prefix.size() == prefixLength && d.localName.size() == localLength &&
                (prefixLength == 0 || std::memcmp(d.prefix.data(), prefix, prefixLength) == 0) &&
                std::memcmp(d.localName.data(), local, localLength) == 0)
                return &d;
        return nullptr;
    }

    // Trims a tokenized value and collapses its runs of spaces to one, unit
    // by unit of the output encoding; returns the new length.
    size_t collapseSpaces(char* s, size_t n) const {
        const size_t unit = m_litSp.size();
        auto isSpace = [&](size_t at) { return std::memcmp(s + at, m_litSp.data(), unit) == 0; };
        size_t out = 0;
        bool pending = false;
        for (size_t at = 0; at + unit <= n; at += unit) {
            if (isSpace(at)) {
                pending = out != 0;
                continue;
            }
            if (pending) {
                std::memmove(s + out, m_litSp.data(), unit);
                out += unit;
                pending = false;
            }
            std::memmove(s + out, s + at, unit);
            out += unit;
        }
        return out;
    }

    // Applies the internal subset's attribute declarations to the start tag
    // just read: tokenized values are normalised, absent defaults supplied.
    int applyAttributeDecls() {
        m_scratch.clear();
        if (m_event.prefix) {
            m_scratch.append(m_event.prefix, m_event.prefixLength);
            m_scratch += m_litColon;
        }
        m_scratch.append(m_event.name, m_event.nameLength);
        auto it = m_attlists.find(m_scratch);
        if (it == m_attlists.end())
            return 0;
        const std::vector<AttributeDecl>& decls = it->second;
        const size_t specified = m_attrs.size();
        for (size_t i = 0; i < specified; ++i) {
            const XmlAttribute& a = m_attrs[i];
            const AttributeDecl* d = findDecl(decls, a.prefix, a.prefix ? a.prefixLength : 0,
                                              a.localName, a.localNameLength);
            if (d && d->tokenized)
                XR(normaliseTokenized(i));
        }
        for (const AttributeDecl& d : decls) {
            if (!d.hasDefault)
                continue;
            bool given = false;
            for (size_t i = 0; i < specified && !given; ++i) {
                const XmlAttribute& a = m_attrs[i];
                given = (a.prefix ? a.prefixLength : 0) == d.prefix.size() &&
                        a.localNameLength == d.localName.size() &&
                        std::memcmp(a.localName, d.localName.data(), a.localNameLength) == 0 &&
                        (d.prefix.empty() ||
                         std::memcmp(a.prefix, d.prefix.data(), d.prefix.size()) == 0);
            }
            if (given)
                continue;
            XmlAttribute a{};
            if (!d.prefix.empty()) {
                a.prefix = d.prefix.data();
                a.prefixLength = d.prefix.size();
            }
            a.localName = d.localName.data();
            a.localNameLength = d.localName.size();
            a.value = d.value.data();
            a.valueLength = d.value.size();
            m_attrs.push_back(a);
        }
        return 0;
    }

    // Copies the value of attribute i into the text buffer (it may point into
    // the input) and normalises it there.
    int normaliseTokenized(size_t i) {
        size_t off = m_text.size();
        // Reserve first: growing moves the buffer and re-points the attributes.
        if (!m_text.reserve(off + m_attrs[i].valueLength))
            return kXmlNoMemory;
        XmlAttribute& a = m_attrs[i];
        char* out = reinterpret_cast<char*>(m_text.data() + off);
        std::memmove(out, a.value, a.valueLength);
        size_t n = collapseSpaces(out, a.valueLength);
        m_text.resize(off + n);
        a.value = out;
        a.valueLength = n;
        return 0;
    }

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

    template <class B> int startTag() {
        const uint8_t* ns = m_p;
        const uint8_t* colon;
        XR(scanName<B>(colon));
        const uint8_t* ne = m_p;
        m_attrs.clear();
        m_text.clear();
        m_names.clear();
        emitSimple(kEventStartElement);
        if (colon) {
            XR(outSpan<B>(m_names, ns, colon, m_event.prefix, m_event.prefixLength));
            XR(outSpan<B>(m_names, colon + (ByteUnitsLen<B>(colon)), ne, m_event.name,
                          m_event.nameLength));
        } else {
            XR(outSpan<B>(m_names, ns, ne, m_event.name, m_event.nameLength));
        }
        bool empty = false;
        for (;;) {
            bool saw;
            XR(skipS<B>(saw));
            uint32_t cp;
            XR(peek<B>(cp));
            if (cp == '>') {
                XR(adv<B>(cp));
                break;
            }
            if (cp == '/') {
                XR(adv<B>(cp));
                XR(expectChar<B>('>'));
                empty = true;
                break;
            }
            if (!saw)
                return kXmlSyntax;
            const uint8_t* as = m_p;
            const uint8_t* acolon;
            XR(scanName<B>(acolon));
            const uint8_t* ae = m_p;
            XR(eq<B>());
            uint32_t quote;
            XR(adv<B>(quote));
            if (quote != '"' && quote != '\'')
                return kXmlSyntax;
            m_attrs.push_back(XmlAttribute{});
            XmlAttribute& a = m_attrs.back();
            if (acolon) {
                XR(outSpan<B>(m_names, as, acolon, a.prefix, a.prefixLength));
                XR(outSpan<B>(m_names, acolon + ByteUnitsLen<B>(acolon), ae, a.localName,
                              a.localNameLength));
            } else {
                XR(outSpan<B>(m_names, as, ae, a.localName, a.localNameLength));
            }
            XR(attributeValue<B>(quote, m_attrs.back()));
        }
        if (!m_attlists.empty())
            XR(applyAttributeDecls());
        size_t mark = m_scope.mark();
        if (m_mode == 1) {
            XR(namespaces());
        } else {
            XR(plainDuplicates());
        }
        m_event.kind = empty ? kEventEmptyElement : kEventStartElement;
        m_event.attributeCount = m_attrs.size();
        m_event.attributes = m_attrs.empty() ? nullptr : m_attrs.data();
        if (empty) {
            m_popBindingsTo = mark;
        } else {
            Elem e;
            e.off = m_elemNames.size();
            e.prefixLen = uint32_t(m_event.prefix ? m_event.prefixLength : 0);
            if (m_event.prefix) {
                m_elemNames.append(m_event.prefix, m_event.prefixLength);
                m_elemNames += m_litColon;
            }
            m_elemNames.append(m_event.name, m_event.nameLength);
            e.len = uint32_t(m_elemNames.size() - e.off);
            e.bindingMark = mark;
            m_elems.push_back(e);
        }
        if (empty && m_elems.empty())
            m_phase = kPhaseEpilog;
        commit();
        return 0;
    }

    // Length of the colon character at p (1 byte in the byte build).
    template <class B> size_t ByteUnitsLen(const uint8_t* p) const {
        uint32_t cp;
        uint32_t n = B::read(*m_in, p, &cp);
        return n < 1000 ? n : 1;
    }

    int plainDuplicates() {
        for (size_t i = 0; i < m_attrs.size(); ++i)
            for (size_t j = 0; j < i; ++j)
                if (m_attrs[i].localNameLength == m_attrs[j].localNameLength &&
                    std::memcmp(m_attrs[i].localName, m_attrs[j].localName,
                                m_attrs[i].localNameLength) == 0)
                    return kXmlDuplicateAttribute;
        return 0;
    }

    int namespaces() {
        // Declarations first: they apply to the element's own name and attributes.
        for (XmlAttribute& a : m_attrs) {
            bool prefixed = a.prefix && bytesEqual(a.prefix, a.prefixLength, m_litXmlns);
            bool isDefault = !a.prefix && bytesEqual(a.localName, a.localNameLength, m_litXmlns);
            if (!prefixed && !isDefault)
                continue;
            bool valueIsXml = bytesEqual(a.value, a.valueLength, m_litXmlNs);
            bool valueIsXmlns = bytesEqual(a.value, a.valueLength, m_litXmlnsNs);
            if (prefixed) {
                if (bytesEqual(a.localName, a.localNameLength, m_litXmlns))
                    return kXmlReservedNamespace;
                bool isXml = bytesEqual(a.localName, a.localNameLength, m_litXml);
                if (isXml != valueIsXml || valueIsXmlns)
                    return kXmlReservedNamespace;
                if (a.valueLength == 0 && !m_v11)
                    return kXmlReservedNamespace;
                if (isXml)
                    continue;
            } else if (valueIsXml || valueIsXmlns) {
                return kXmlReservedNamespace;
            }
            if (!m_scope.push(prefixed ? a.localName : nullptr, prefixed ? a.localNameLength : 0,
                              a.value, a.valueLength))
                return kXmlNoMemory;
        }
        // The element's namespace.
        if (m_event.prefix) {
            if (bytesEqual(m_event.prefix, m_event.prefixLength, m_litXmlns))
                return kXmlReservedNamespace;
            XR(resolve(m_event.prefix, m_event.prefixLength, m_event.namespaceName,
                       m_event.namespaceNameLength));
        } else {
            defaultNamespace();
        }
        for (XmlAttribute& a : m_attrs) {
            if (a.prefix) {
                if (bytesEqual(a.prefix, a.prefixLength, m_litXmlns)) {
                    a.namespaceName = m_litXmlnsNs.data();
                    a.namespaceNameLength = m_litXmlnsNs.size();
                    continue;
                }
                XR(resolve(a.prefix, a.prefixLength, a.namespaceName, a.namespaceNameLength));
                if (a.namespaceName == m_litXmlNs.data() &&
                    bytesEqual(a.localName, a.localNameLength, m_litSpace) &&
                    !bytesEqual(a.value, a.valueLength, m_litPreserve) &&
                    !bytesEqual(a.value, a.valueLength, m_litDefault))
                    return kXmlBadXmlSpace;
            } else if (bytesEqual(a.localName, a.localNameLength, m_litXmlns)) {
                a.namespaceName = m_litXmlnsNs.data();
                a.namespaceNameLength = m_litXmlnsNs.size();
            }
        }
        // Repeated (namespace, local name) pairs.
        auto same = [](const XmlAttribute& x, const XmlAttribute& y) {
            return x.localNameLength == y.localNameLength &&
                   x.namespaceNameLength == y.namespaceNameLength &&
                   std::memcmp(x.localName, y.localName, x.localNameLength) == 0 &&
                   (x.namespaceNameLength == 0 ||
                    std::memcmp(x.namespaceName, y.namespaceName, x.namespaceNameLength) == 0) &&
                   (x.namespaceName == nullptr) == (y.namespaceName == nullptr);
        };
        size_t n = m_attrs.size();
        if (n <= 32) {
            for (size_t i = 1; i < n; ++i)
                for (size_t j = 0; j < i; ++j)
                    if (same(m_attrs[i], m_attrs[j]))
                        return kXmlDuplicateAttribute;
        } else {
            std::vector<size_t> order(n);
            for (size_t i = 0; i < n; ++i)
                order[i] = i;
            auto key = [&](size_t i) {
                const XmlAttribute& a = m_attrs[i];
                return std::make_pair(
                    std::string_view(a.namespaceName ? a.namespaceName : "", a.namespaceNameLength),
                    std::string_view(a.localName, a.localNameLength));
            };
            std::sort(order.begin(), order.end(),
                      [&](size_t x, size_t y) { return key(x) < key(y); });
            for (size_t i = 1; i < n; ++i)
                if (same(m_attrs[order[i]], m_attrs[order[i - 1]]))
                    return kXmlDuplicateAttribute;
        }
        return 0;
    }

    int resolve(const char* prefix, size_t len, const char*& ns, size_t& nsLen) {
        if (bytesEqual(prefix, len, m_litXml)) {
            ns = m_litXmlNs.data();
            nsLen = m_litXmlNs.size();
            return 0;
        }
        NamespaceScope::Uri u = m_scope.lookup(prefix, len);
        if (!u.data || u.length == 0)
            return kXmlUnboundPrefix;
        ns = u.data;
        nsLen = u.length;
        return 0;
    }

    template <class B> int endTag() {
        uint32_t cp;
        XR(adv<B>(cp)); // '/'
        const uint8_t* ns = m_p;
        const uint8_t* colon;
        XR(scanName<B>(colon));
        const uint8_t* ne = m_p;
        bool saw;
        XR(skipS<B>(saw));
        XR(expectChar<B>('>'));
        if (m_elems.empty() || (m_in->entity && m_elems.size() <= m_in->depth))
            return m_elems.empty() ? kXmlTagMismatch : kXmlUnbalancedEntity;
        const Elem& top = m_elems.back();
        const char* want = m_elemNames.data() + top.off;
        if (m_in->direct) {
            if (size_t(ne - ns) != top.len || std::memcmp(ns, want, top.len) != 0)
                return kXmlTagMismatch;
        } else {
            m_names.clear();
            if (!transcode<B>(m_names, ns, ne))
                return kXmlNoMemory;
            if (m_names.size() != top.len || std::memcmp(m_names.data(), want, top.len) != 0)
                return kXmlTagMismatch;
        }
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
        m_popElementPending = true;
        if (m_elems.size() == 1)
            m_phase = kPhaseEpilog;
        commit();
        return 0;
    }

    // ---- document type declaration --------------------------------------------------------

    template <class B> int doctype() {
        XR(requireS<B>());
        const uint8_t* ns = m_p;
        const uint8_t* colon;
        XR(scanName<B>(colon));
        const uint8_t* ne = m_p;
        bool saw;
        XR(skipS<B>(saw));
        bool hasId = false;
        XR(externalId<B>(saw, hasId, false));
        if (hasId) {
            m_hasExternalSubset = true;
            XR(skipS<B>(saw));
        }
        uint32_t cp;
        XR(peek<B>(cp));
        if (cp == '[') {
            XR(adv<B>(cp));
            XR(internalSubset<B>());
            XR(skipS<B>(saw));
        }
        XR(expectChar<B>('>'));
        m_sawDoctype = true;
        m_names.clear();
        emitSimple(kEventDoctype);
        XR(outSpan<B>(m_names, ns, ne, m_event.name, m_event.nameLength));
        commit();
        return 0;
    }

    // ExternalID (or, for notations, a PublicID alone). `sawS` tells whether
    // white space came before.
    template <class B> int externalId(bool sawS, bool& has, bool publicAlone) {
        bool m;
        has = false;
        XR(match<B>("SYSTEM", m));
        if (m) {
            if (!sawS)
                return kXmlSyntax;
            XR(requireS<B>());
            XR(literal<B>(false));
            has = true;
            return 0;
        }
        XR(match<B>("PUBLIC", m));
        if (m) {
            if (!sawS)
                return kXmlSyntax;
            XR(requireS<B>());
            XR(literal<B>(true));
            bool saw;
            XR(skipS<B>(saw));
            uint32_t cp;
            XR(peek<B>(cp));
            if (cp == '"' || cp == '\'') {
                if (!saw)
                    return kXmlSyntax;
                XR(literal<B>(false));
            } else if (!publicAlone) {
                return kXmlSyntax;
            }
            has = true;
        }
        return 0;
    }

    template <class B> int literal(bool pubid) {
        uint32_t q;
        XR(adv<B>(q));
        if (q != '"' && q != '\'')
            return kXmlSyntax;
        for (;;) {
            uint32_t cp;
            XR(adv<B>(cp));
            if (cp == q)
                return 0;
            if (pubid) {
                bool ok = cp == 0x20 || cp == 0xD || cp == 0xA || (cp >= 'a' && cp <= 'z') ||
                          (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
                          (cp < 0x80 && std::strchr("-'()+,./:=?;!*#@$_%", int(cp)));
                if (!ok)
                    return kXmlSyntax;
            }
        }
    }

    // A parameter-entity reference between declarations: an internal entity's
    // replacement text is read as declarations; any other leaves the rest of
    // the subset unprocessed (it may have declared the same names first).
    int parameterEntity(const std::string& name) {
        auto it = m_parameterEntities.find(name);
        if (it == m_parameterEntities.end() || it->second.external) {
            m_unreadPE = true;
            return 0;
        }
        Entity& e = it->second;
        if (e.open)
            return kXmlRecursiveEntity;
        if (m_inputs.size() > m_limits.maxEntityDepth)
            return kXmlEntityLimit;
        XR(accountExpansion(e.text.size()));
        size_t outer = m_inputs.size() - 1;
        const uint8_t* resume = m_p;
        Input in;
        in.base = in.pos = reinterpret_cast<const uint8_t*>(e.text.data());
        in.end = in.base + e.text.size();
        in.final = true;
        in.entity = &e;
        in.depth = m_elems.size();
        setDecoder(in, decodeUtf8);
        e.open = true;
        m_inputs.push_back(in);
        m_in = &m_inputs.back();
        m_p = m_in->pos;
        int r = internalSubset<ByteUnits>(true);
        e.open = false;
        m_inputs.resize(outer + 1);
        m_in = &m_inputs.back();
        m_p = resume;
        return r;
    }

    // The declarations of the internal subset up to "]", or (nested) those of
    // a parameter entity's replacement text up to its end.
    template <class B> int internalSubset(bool nested = false) {
        for (;;) {
            if (nested) {
                while (m_p < m_in->end && isWhite(*m_p))
                    ++m_p;
                if (m_p >= m_in->end)
                    return 0;
            } else {
                bool saw;
                XR(skipS<B>(saw));
            }
            uint32_t cp;
            XR(peek<B>(cp));
            if (cp == ']' && !nested) {
                XR(adv<B>(cp));
                return 0;
            }
            if (cp == '%') {
                XR(adv<B>(cp));
                const uint8_t* ns = m_p;
                const uint8_t* colon;
                XR(scanName<B>(colon, m_mode == 0));
                const uint8_t* ne = m_p;
                XR(expectChar<B>(';'));
                m_hasPERef = true;
                std::string name;
                transcodeTo<B>(name, ns, ne);
                XR(parameterEntity(name));
                continue;
            }
            bool m;
            XR(match<B>("<!--", m));
            if (m) {
                const uint8_t* e = nullptr;
                XR(scanUntil<B>("-->", e, true));
                continue;
            }
            // The other markup of the subset, each read by its own member.
            using Reader = int (Impl::*)();
            static constexpr struct {
                const char* opener;
                Reader read;
            } kMarkup[] = {
                {"<?", &Impl::dtdPI<B>},
                {"<!ELEMENT", &Impl::elementDecl<B>},
                {"<!ATTLIST", &Impl::attlistDecl<B>},
                {"<!ENTITY", &Impl::entityDecl<B>},
                {"<!NOTATION", &Impl::notationDecl<B>},
            };
            bool read = false;
            for (const auto& markup : kMarkup) {
                XR(match<B>(markup.opener, m));
                if (m) {
                    XR((this->*markup.read)());
                    read = true;
                    break;
                }
            }
            if (!read)
                return kXmlSyntax;
        }
    }

    template <class B> int dtdPI() {
        const uint8_t* ns = m_p;
        const uint8_t* colon;
        XR(scanName<B>(colon, m_mode == 0));
        std::string target;
        transcodeTo<B>(target, ns, m_p);
        if (asciiEqualNoCase(target, "xml"))
            return kXmlBadDeclaration;
        bool saw;
        XR(skipS<B>(saw));
        bool m;
        XR(match<B>("?>", m));
        if (m)
            return 0;
        if (!saw)
            return kXmlSyntax;
        const uint8_t* e = nullptr;
        return scanUntil<B>("?>", e, false);
    }

    // Checks for a parameter-entity reference where one may not stand.
    template <class B> int noPERef() {
        uint32_t cp;
        XR(peek<B>(cp));
        return cp == '%' ? kXmlPEInMarkup : 0;
    }

    template <class B> int declEnd() {
        bool saw;
        XR(skipS<B>(saw));
        XR(noPERef<B>());
        return expect<B>(">");
    }

    template <class B> int elementDecl() {
        XR(requireS<B>());
        XR(noPERef<B>());
        const uint8_t* colon;
        XR(scanName<B>(colon));
        XR(requireS<B>());
        XR(noPERef<B>());
        bool m;
        XR(match<B>("EMPTY", m));
        if (!m)
            XR(match<B>("ANY", m));
        if (!m) {
            XR(expect<B>("("));
            bool saw;
            XR(skipS<B>(saw));
            XR(match<B>("#PCDATA", m));
            if (m) {
                XR(skipS<B>(saw));
                uint32_t cp;
                XR(peek<B>(cp));
                if (cp == ')') {
                    XR(adv<B>(cp));
                    XR(match<B>("*", m));
                } else {
                    for (;;) {
                        XR(skipS<B>(saw));
                        XR(adv<B>(cp));
                        if (cp == ')') {
                            XR(expect<B>("*"));
                            break;
                        }
                        if (cp != '|')
                            return kXmlSyntax;
                        XR(skipS<B>(saw));
                        XR(scanName<B>(colon));
                    }
                }
            } else {
                XR(contentParticleGroup<B>(0));
            }
        }
        return declEnd<B>();
    }

    // After "(" of a children content model: cp ((',' | '|') cp)* ')' then an
    // optional occurrence mark.
    template <class B> int contentParticleGroup(int depth) {
        if (depth > 200)
            return kXmlSyntax;
        int sep = 0;
        for (;;) {
            bool saw;
            XR(skipS<B>(saw));
            XR(noPERef<B>());
            uint32_t cp;
            XR(peek<B>(cp));
            if (cp == '(') {
                XR(adv<B>(cp));
                XR(contentParticleGroup<B>(depth + 1));
            } else {
                const uint8_t* colon;
                XR(scanName<B>(colon));
                XR(occurrence<B>());
            }
            XR(skipS<B>(saw));
            XR(adv<B>(cp));
            if (cp == ')')
                return occurrence<B>();
            if (cp != ',' && cp != '|')
                return kXmlSyntax;
            if (sep && int(cp) != sep)
                return kXmlSyntax;
            sep = int(cp);
        }
    }

    template <class B> int occurrence() {
        uint32_t cp;
        uint32_t n = B::read(*m_in, m_p, &cp);
        if (n >= 1000)
            return codecError(n, m_p);
        if (cp == '?' || cp == '*' || cp == '+')
            m_p += n;
        return 0;
    }

    template <class B> int attlistDecl() {
        XR(requireS<B>());
        XR(noPERef<B>());
        const uint8_t* es = m_p;
        const uint8_t* colon;
        XR(scanName<B>(colon));
        // Declarations after an unread parameter entity are not processed (it
        // may have declared the same attributes first).
        bool apply = !(m_unreadPE && !m_standalone);
        std::vector<AttributeDecl>* decls = nullptr;
        if (apply) {
            std::string element;
            XR(outString<B>(es, m_p, element));
            decls = &m_attlists[element];
        }
        for (;;) {
            bool saw;
            XR(skipS<B>(saw));
            XR(noPERef<B>());
            uint32_t cp;
            XR(peek<B>(cp));
            if (cp == '>') {
                XR(adv<B>(cp));
                return 0;
            }
            if (!saw)
                return kXmlSyntax;
            AttributeDecl decl;
            XR(attributeDeclName<B>(decl));
            XR(requireS<B>());
            XR(noPERef<B>());
            XR(attributeType<B>(decl.tokenized));
            XR(requireS<B>());
            XR(noPERef<B>());
            bool m;
            XR(match<B>("#REQUIRED", m));
            if (!m)
                XR(match<B>("#IMPLIED", m));
            if (!m) {
                XR(match<B>("#FIXED", m));
                if (m)
                    XR(requireS<B>());
                XR(defaultValue<B>(decl));
            }
            // The first declaration of an attribute is the one that counts.
            if (decls && !findDecl(*decls, decl.prefix.data(), decl.prefix.size(),
                                   decl.localName.data(), decl.localName.size()))
                decls->push_back(std::move(decl));
        }
    }

    // An attribute's name in a declaration, split as a start tag splits it.
    template <class B> int attributeDeclName(AttributeDecl& decl) {
        const uint8_t* s = m_p;
        const uint8_t* colon;
        XR(scanName<B>(colon));
        if (colon) {
            XR(outString<B>(s, colon, decl.prefix));
            return outString<B>(colon + ByteUnitsLen<B>(colon), m_p, decl.localName);
        }
        return outString<B>(s, m_p, decl.localName);
    }

    // AttType: every type but CDATA is tokenized (its values are normalised).
    template <class B> int attributeType(bool& tokenized) {
        bool m = false;
        XR(match<B>("CDATA", m));
        tokenized = !m;
        if (m)
            return 0;
        static const char* const kTypes[] = {"IDREFS",   "IDREF",    "ID",     "ENTITY",
                                             "ENTITIES", "NMTOKENS", "NMTOKEN"};
        for (const char* t : kTypes) {
            XR(match<B>(t, m));
            if (m)
                return 0;
        }
        bool notation;
        XR(match<B>("NOTATION", notation));
        if (notation)
            XR(requireS<B>());
        XR(expect<B>("("));
        for (;;) {
            bool saw;
            XR(skipS<B>(saw));
            const uint8_t* colon;
            if (notation)
                XR(scanName<B>(colon));
            else
                XR(scanNmtoken<B>());
            XR(skipS<B>(saw));
            uint32_t cp;
            XR(adv<B>(cp));
            if (cp == ')')
                return 0;
            if (cp != '|')
                return kXmlSyntax;
        }
    }

    // A default attribute value, read as a value in a start tag is (no '<',
    // references expanded, white space normalised) and kept for the elements.
    template <class B> int defaultValue(AttributeDecl& decl) {
        uint32_t q;
        XR(adv<B>(q));
        if (q != '"' && q != '\'')
            return kXmlSyntax;
        m_text.clear();
        XmlAttribute value{};
        XR(attributeValue<B>(q, value));
        decl.value.assign(value.value, value.valueLength);
        if (decl.tokenized)
            decl.value.resize(collapseSpaces(decl.value.data(), decl.value.size()));
        decl.hasDefault = true;
        m_text.clear();
        return 0;
    }

    // A span of the input as a string in the output encoding.
    template <class B> int outString(const uint8_t* s, const uint8_t* e, std::string& out) {
        m_names.clear();
        const char* ptr;
        size_t len;
        XR(outSpan<B>(m_names, s, e, ptr, len));
        out.assign(ptr, len);
        return 0;
    }

    template <class B> int entityDecl() {
        XR(requireS<B>());
        uint32_t cp;
        XR(peek<B>(cp));
        bool parameter = false;
        if (cp == '%') {
            XR(adv<B>(cp));
            XR(requireS<B>());
            parameter = true;
        }
        const uint8_t* ns = m_p;
        const uint8_t* colon;
        XR(scanName<B>(colon, m_mode == 0));
        std::string name;
        transcodeTo<B>(name, ns, m_p);
        bool saw;
        XR(requireS<B>());
        XR(noPERef<B>());
        XR(peek<B>(cp));
        Entity e;
        if (cp == '"' || cp == '\'') {
            XR(entityValue<B>(e.text));
        } else {
            bool has;
            XR(externalId<B>(true, has, false));
            if (!has)
                return kXmlSyntax;
            e.external = true;
            XR(skipS<B>(saw));
            bool m;
            XR(match<B>("NDATA", m));
            if (m) {
                if (!saw || parameter)
                    return kXmlSyntax;
                XR(requireS<B>());
                XR(scanName<B>(colon, m_mode == 0));
                e.unparsed = true;
            }
        }
        XR(declEnd<B>());
        // Declarations after an unread parameter entity are not processed (it
        // may have declared the same names first).
        if (m_unreadPE && !m_standalone)
            return 0;
        if (parameter)
            m_parameterEntities.emplace(std::move(name), std::move(e));
        else if (!predefined(name))
            m_entities.emplace(std::move(name), std::move(e));
        return 0;
    }

    // An entity value: character references expanded, entity references kept.
    template <class B> int entityValue(std::string& out) {
        uint32_t q;
        XR(adv<B>(q));
        out.clear();
        uint8_t tmp[8];
        for (;;) {
            uint32_t cp;
            XR(adv<B>(cp));
            if (cp == q)
                return 0;
            if (cp == '%')
                return kXmlPEInMarkup;
            if (cp == '&') {
                XR(peek<B>(cp));
                if (cp == '#') {
                    XR(adv<B>(cp));
                    uint32_t v;
                    bool hex;
                    XR(charRef<B>(v, hex));
                    out.append(reinterpret_cast<const char*>(tmp), encodeUtf8(v, tmp, 8));
                } else {
                    const uint8_t* ns = m_p;
                    const uint8_t* colon;
                    XR(scanName<B>(colon, m_mode == 0));
                    const uint8_t* ne = m_p;
                    XR(expectChar<B>(';'));
                    std::string ref;
                    transcodeTo<B>(ref, ns, ne);
                    out.push_back('&');
                    out += ref;
                    out.push_back(';');
                }
                continue;
            }
            out.append(reinterpret_cast<const char*>(tmp), encodeUtf8(cp, tmp, 8));
            if (out.size() > (64u << 20))
                return kXmlEntityLimit;
        }
    }

    template <class B> int notationDecl() {
        XR(requireS<B>());
        const uint8_t* colon;
        XR(scanName<B>(colon, m_mode == 0));
        XR(requireS<B>());
        bool has;
        XR(externalId<B>(true, has, true));
        if (!has)
            return kXmlSyntax;
        return declEnd<B>();
    }
};

// ---- public face ----------------------------------------------------------------------------

std::unique_ptr<XMLPullParser> XMLPullParser::create(int mode, Decoder defaultDecoder,
                                                     Encoder outputEncoder) {
    Impl* impl = new (std::nothrow) Impl(mode == 0 ? 0 : 1, defaultDecoder, outputEncoder);
    if (!impl)
        return nullptr;
    if (!impl->init()) {
        delete impl;
        return nullptr;
    }
    XMLPullParser* parser = new (std::nothrow) XMLPullParser(impl);
    if (!parser) {
        delete impl;
        return nullptr;
    }
    return std::unique_ptr<XMLPullParser>(parser);
}

XMLPullParser::~XMLPullParser() {
    delete m_impl;
}

int XMLPullParser::setInput(const void* bytes, size_t length, bool isFinal) {
    m_impl->reset();
    static const uint8_t kEmpty = 0;
    m_impl->startDocumentInput(bytes ? static_cast<const uint8_t*>(bytes) : &kEmpty,
                               bytes ? length : 0, isFinal);
    return 0;
}

int XMLPullParser::setReadFunction(ReadFunction read, void* context) {
    m_impl->reset();
    if (!m_impl->m_readBuffer) {
        m_impl->m_readBuffer = static_cast<uint8_t*>(std::malloc(kReadBufferSize));
        if (!m_impl->m_readBuffer)
            return kXmlNoMemory;
        m_impl->m_readCapacity = kReadBufferSize;
    }
    size_t got = read ? read(context, m_impl->m_readBuffer, m_impl->m_readCapacity) : 0;
    if (got > m_impl->m_readCapacity)
        got = m_impl->m_readCapacity;
    bool final = got != m_impl->m_readCapacity;
    m_impl->startDocumentInput(m_impl->m_readBuffer, got, final);
    if (!final) {
        m_impl->m_read = read;
        m_impl->m_readContext = context;
    }
    return 0;
}

int XMLPullParser::appendInput(const void* bytes, size_t length, bool isFinal) {
    Impl& p = *m_impl;
    if (p.m_error)
        return p.m_error;
    if (p.m_inputs.empty())
        return setInput(bytes, length, isFinal);
    static const uint8_t kEmpty = 0;
    p.rebaseDocument(bytes ? static_cast<const uint8_t*>(bytes) : &kEmpty, bytes ? length : 0,
                     isFinal);
    return 0;
}

int XMLPullParser::next() {
    return m_impl->next();
}

const XmlEvent& XMLPullParser::currentEvent() const {
    return m_impl->m_event;
}

size_t XMLPullParser::consumed() const {
    if (m_impl->m_inputs.empty())
        return 0;
    const Input& d = m_impl->m_inputs[0];
    return d.pos - d.base;
}

uint32_t XMLPullParser::line() const {
    return m_impl->m_error ? m_impl->m_errLine : m_impl->m_line;
}

uint32_t XMLPullParser::column() const {
    return m_impl->m_error ? m_impl->m_errColumn : m_impl->currentColumn();
}

int XMLPullParser::lastError() const {
    return m_impl->m_error;
}

void XMLPullParser::setLimits(const XmlLimits& limits) {
    m_impl->m_limits = limits;
}

} // namespace xml
