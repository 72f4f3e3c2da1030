// The pull parser's life cycle, its driving loop and its public face.

#include "xml/PullParserImpl.h"

namespace xml {

bool XMLPullParser::Impl::init() {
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

std::string XMLPullParser::Impl::encodeLiteral(const char* ascii) {
    std::string out;
    uint8_t tmp[8];
    for (const char* c = ascii; *c; ++c) {
        uint32_t n = m_encoder(uint8_t(*c), tmp, sizeof tmp);
        out.append(reinterpret_cast<const char*>(tmp), n < 8 ? n : 0);
    }
    return out;
}

void XMLPullParser::Impl::relocate(void* context, const uint8_t* oldBase, size_t oldSize,
                                   uint8_t* newBase) {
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

void XMLPullParser::Impl::reset() {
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
    m_elemNamesUsed = 0;
    m_deferred = kDeferStopped;
    m_lane = kLaneNone;
    m_popBindingsTo = SIZE_MAX;
    m_scope.clear();
    m_entities.clear();
    m_parameterEntities.clear();
    m_attlists.clear();
    m_unreadPE = false;
    m_expanded = 0;
    m_consumedBefore = 0;
    m_read = nullptr;
    m_transcoding = false;
    m_rawStop = 0;
    m_readContext = nullptr;
}

void XMLPullParser::Impl::setVersion(bool v11) {
    m_v11 = v11;
    m_startMask = v11 ? NCNAME_START_CHAR11 : NCNAME_START_CHAR10;
    m_nameMask = v11 ? NCNAME_CHAR11 : NCNAME_CHAR10;
    m_charMask = v11 ? NON_RESTRICTED_CHAR11 : NON_RESTRICTED_CHAR10;
    m_refMask = v11 ? CHAR11 : NON_RESTRICTED_CHAR10;
}

void XMLPullParser::Impl::startDocumentInput(const uint8_t* bytes, size_t length, bool final) {
    Input in;
    in.base = in.pos = bytes;
    in.end = bytes + length;
    in.final = final;
    in.decoder = m_defaultDecoder;
    m_inputs.push_back(in);
    m_in = &m_inputs.back();
    m_lineStart = bytes;
    m_deferred = 0;
}

// Folds the column count up to the consumed position into m_colBase, so
// that nothing of the current buffer is needed once the caller replaces it.
void XMLPullParser::Impl::foldPosition() {
    Input& d = m_inputs[0];
    m_colBase += countChars(d, m_lineStart, d.pos);
    m_lineStart = d.pos;
    m_crBeforeFold = m_lastCR == d.pos && d.pos != nullptr;
}

// Moves the document input to a new buffer that starts with the bytes not
// yet consumed (the old buffer is not read: it may be gone already).
void XMLPullParser::Impl::rebaseDocument(const uint8_t* bytes, size_t length, bool final) {
    Input& d = m_inputs[0];
    m_consumedBefore += d.pos - d.base;
    m_lastCR = m_crBeforeFold ? bytes : nullptr;
    d.base = d.pos = bytes;
    d.end = bytes + length;
    d.final = final;
    m_lineStart = bytes;
}

uint64_t XMLPullParser::Impl::countChars(const Input& in, const uint8_t* from,
                                         const uint8_t* to) const {
    if (!from || to <= from)
        return 0;
    if (in.latin1)
        return to - from;
    uint64_t n = 0;
    for (const uint8_t* p = from; p < to; ++p)
        n += (*p & 0xC0) != 0x80;
    return n;
}

uint32_t XMLPullParser::Impl::currentColumn() const {
    if (m_inputs.empty())
        return 0;
    const Input& d = m_inputs[0];
    const uint8_t* at = d.pos;
    if (m_inputs.size() == 1 && m_p && m_p >= d.base && m_p <= d.end)
        at = m_p;
    return uint32_t(m_colBase + countChars(d, m_lineStart, at));
}

// Moves the unread rest of the document input to the front of `buffer`, or
// to one twice as large when the rest fills more than half of it.
bool XMLPullParser::Impl::compactDocument(uint8_t*& buffer, size_t& capacity) {
    Input& d = m_inputs[0];
    size_t keep = d.end - d.pos;
    foldPosition();
    if (keep * 2 > capacity) {
        size_t grownCapacity = capacity * 2;
        auto* grown = static_cast<uint8_t*>(std::malloc(grownCapacity));
        if (!grown)
            return false;
        std::memcpy(grown, d.pos, keep);
        rebaseDocument(grown, keep, false);
        std::free(buffer);
        buffer = grown;
        capacity = grownCapacity;
    } else {
        std::memmove(buffer, d.pos, keep);
        rebaseDocument(buffer, keep, false);
    }
    return true;
}

bool XMLPullParser::Impl::refill() {
    Input& d = m_inputs[0];
    if (d.final || m_inputs.size() != 1)
        return false;
    if (!compactDocument(m_readBuffer, m_readCapacity))
        return false;
    d.end = readBehind(d.end - d.pos, d.final);
    return true;
}

// Fills m_readBuffer behind its first `keep` bytes from the read function.
// Returns the end of what the buffer holds; `final` tells that the function
// gave less than asked, so nothing more is coming.
const uint8_t* XMLPullParser::Impl::readBehind(size_t keep, bool& final) {
    size_t want = m_readCapacity - keep;
    size_t got = m_read(m_readContext, m_readBuffer + keep, want);
    if (got > want)
        got = want;
    final = got != want;
    return m_readBuffer + keep + got;
}

// From here on the document input reads UTF-8 transcoded from the bytes
// left in it, which become the raw input.
void XMLPullParser::Impl::beginTranscoding(Decoder d) {
    Input& in = m_inputs[0];
    m_raw = in;
    m_rawDecoder = d;
    m_rawStop = 0;
    m_transcoding = true;
    m_consumedBefore += in.pos - in.base;
    in.base = in.pos = in.end = m_transcoded;
    in.final = false;
    setDecoder(in, decodeUtf8);
    m_lineStart = m_lastCR = nullptr;
}

// Reads more raw bytes behind the ones not yet transcoded (read-function input).
void XMLPullParser::Impl::readMoreRaw() {
    size_t keep = m_raw.end - m_raw.pos;
    std::memmove(m_readBuffer, m_raw.pos, keep);
    m_raw.base = m_raw.pos = m_readBuffer;
    m_raw.end = readBehind(keep, m_raw.final);
}

// After the transcoded input ran short: transcodes the next slice of the raw
// input. kContinue when the parse can go on, kXmlNeedMore when the caller
// must give more, else the error the raw bytes hold.
int XMLPullParser::Impl::refillTranscoded() {
    Input& d = m_inputs[0];
    if (d.final || m_inputs.size() != 1)
        return kXmlUnexpectedEnd;
    if (!m_transcoded) {
        m_transcodedCapacity = kTranscodeSlice;
        m_transcoded = static_cast<uint8_t*>(std::malloc(m_transcodedCapacity));
        if (!m_transcoded)
            return kXmlNoMemory;
        d.base = d.pos = d.end = m_transcoded;
        m_lineStart = m_transcoded;
    }
    if (!compactDocument(m_transcoded, m_transcodedCapacity))
        return kXmlNoMemory;
    uint8_t* out = const_cast<uint8_t*>(d.end);
    size_t room = m_transcodedCapacity - size_t(d.end - d.base);
    size_t written;
    for (;;) {
        written = transcodeToUtf8(m_rawDecoder, m_raw.pos, m_raw.end, out, room, m_rawStop);
        if (written || m_rawStop == kCodecInvalid || m_raw.final || !m_read)
            break;
        readMoreRaw();
    }
    d.end = out + written;
    d.final = m_raw.final && m_raw.pos == m_raw.end;
    if (written || d.final)
        return kContinue;
    if (m_rawStop == kCodecInvalid || m_raw.final)
        return kXmlBadEncoding;
    return kXmlNeedMore;
}

// Moves the parse position from the start of the token the parse stopped in
// (restored, and perhaps moved by compactDocument) over the rest of the
// transcoded input, counting its lines, so that an error in the raw bytes
// behind it is placed there.
void XMLPullParser::Impl::advanceToDocumentEnd() {
    Input& d = m_inputs[0];
    m_in = &d;
    for (const uint8_t* p = d.pos; p < d.end; ++p)
        if (*p == '\n' || *p == '\r')
            newline(*p, p + 1, 1);
    m_p = d.end;
}

// One event per call. The common case (an event of content read from input
// already at hand) goes from here straight to a quick reader, with nothing
// saved or set up on the way; the rest is in calls out of the way.
inline int XMLPullParser::Impl::next() {
    // One test covers the common case of nothing left to do.
    if (m_deferred) [[unlikely]]
        return nextDeferred();
    return nextAfterDeferred();
}

inline int XMLPullParser::Impl::nextAfterDeferred() {
    if (m_lane == kLaneBlocks) [[likely]] {
        // Each quick reader may read 48 bytes from where it starts.
        const Input& d = m_inputs[0];
        const uint8_t* p = d.pos;
        if (d.end - p >= 48) [[likely]] {
            if (*p == '<') {
                if (p[1] == '/')
                    return blockEndTag(p);
                return blockStartTag(p);
            }
            if (*p != '&')
                return blockText(p);
            return blockReference(p);
        }
    }
    if (m_lane != kLaneNone)
        return nextInBytes();
    return nextInFull();
}

// The work the last event left, then the next event.
int XMLPullParser::Impl::nextDeferred() {
    if (m_deferred & kDeferStopped) [[unlikely]]
        return m_error ? m_error : fail(kXmlUnexpectedEnd);
    if (m_deferred & kDeferPopElement) {
        const Elem& e = m_elems.back();
        if (e.bindingMark < m_scope.mark()) [[unlikely]]
            m_scope.popTo(e.bindingMark);
        m_elemNamesUsed = e.off;
        m_elems.pop_back();
    }
    if (m_deferred & kDeferPopBindings) [[unlikely]] {
        m_scope.popTo(m_popBindingsTo);
        m_popBindingsTo = SIZE_MAX;
    }
    m_deferred = 0;
    return nextAfterDeferred();
}

// The general way to the next event, step by step; it leaves the lane for
// the state its steps leave.
int XMLPullParser::Impl::nextInFull() {
    int r;
    for (;;) {
        m_in = &m_inputs.back();
        r = step();
        if (r == 0) [[likely]]
            break;
        r = afterStep(r);
        if (r != kContinue)
            break;
    }
    updateLane();
    return r;
}

// The quick readers a byte at a time, then the general way from where they
// found the input.
int XMLPullParser::Impl::nextInBytes() {
    m_in = &m_inputs.back();
    int r = quickContent();
    if (r == 0) [[likely]]
        return 0;
    if (r == kNotQuick)
        return nextInFull();
    return continueAfterStep(r);
}

int XMLPullParser::Impl::continueAfterStep(int r) {
    if (r == 0)
        return 0;
    r = afterStep(r);
    if (r != kContinue)
        return r;
    return nextInFull();
}

// The commonest shapes of content in a UTF-8 document, read without the
// general steps: text between tags that holds nothing but plain ASCII,
// indentation and line feeds; a start tag that is a name without prefix right
// before '>'; the end tag of the open element. 0 with the event ready,
// kNotQuick with nothing changed, or the code of the general step that a
// start tag with attributes goes on with. Needs the document input (no
// entity open), read in place (UTF-8 in and out).
inline int XMLPullParser::Impl::quickContent() {
    const uint8_t* p = m_in->pos;
    const uint8_t* end = m_in->end;
    if (end - p < 2)
        return kNotQuick;
    if (*p != '<')
        return *p == '&' ? kNotQuick : quickText(p, end);
    if (p[1] == '/') {
        // Compared in place with the open element's name.
        if (m_elems.empty())
            return kNotQuick;
        const Elem& top = m_elems.back();
        const uint8_t* n = p + 2;
        if (size_t(end - n) <= top.len || n[top.len] != '>' ||
            !sameBytes(n, m_elemNames.data() + top.off, top.len))
            return kNotQuick;
        m_p = n + top.len + 1;
        return endElementEvent(top);
    }
    return quickStartTag(p, end);
}

// Text from s up to a '<' or '&', if only indentation, line feeds and plain
// ASCII lie before it (the lines are counted only when it is).
inline int XMLPullParser::Impl::quickText(const uint8_t* s, const uint8_t* end) {
    const uint8_t* q = s;
    const uint8_t* lastLF = nullptr;
    uint32_t lines = 0;
    for (; q < end; ++q) {
        uint8_t b = *q;
        if (b == '\t' || b == ' ')
            continue;
        if (b != '\n')
            break;
        lines += q != m_lastCR; // a LF right after a CR ends the CR's line
        lastLF = q;
    }
    if (q >= end || *q != '<') {
        q = quickTextStop(byteScanner(), q, end);
        if (!q || (*q != '<' && *q != '&'))
            return kNotQuick;
    }
    if (lastLF) {
        m_line += lines;
        m_lineStart = lastLF + 1;
        m_colBase = 0;
    }
    m_p = q;
    emitSimple(kEventCharacters);
    m_event.text = reinterpret_cast<const char*>(s);
    m_event.textLength = q - s;
    commit();
    return 0;
}

// A start tag whose name is ASCII without prefix, when no attribute
// declarations could add attributes to it: read here when '>' follows the
// name, else by the general step from the end of the name.
inline int XMLPullParser::Impl::quickStartTag(const uint8_t* p, const uint8_t* end) {
    const uint8_t* ns = p + 1;
    const uint8_t* q = ns;
    if (!kByteClass.nameStart[*q] || !m_attlists.empty())
        return kNotQuick;
    do
        ++q;
    while (q < end && kByteClass.name[*q]);
    if (q >= end || *q >= 0x80 || *q == ':')
        return kNotQuick;
    if (*q != '>') {
        saveMark();
        m_p = q;
        return startTagAfterName(ns, nullptr);
    }
    m_attrs.clear();
    emitSimple(kEventStartElement);
    m_event.name = reinterpret_cast<const char*>(ns);
    m_event.nameLength = q - ns;
    m_p = q + 1;
    if (m_mode == 1)
        defaultNamespace();
    openElement(m_scope.mark());
    commit();
    return 0;
}

// A step that gave no event: kContinue to step again, else the code to return.
int XMLPullParser::Impl::afterStep(int r) {
    if (r == kContinue)
        return r;
    if (r == kXmlNeedMore) {
        restore();
        if (m_transcoding) {
            r = refillTranscoded();
            if (r == kContinue || r == kXmlNeedMore)
                return r;
            advanceToDocumentEnd();
            return fail(r);
        }
        if (m_read && refill())
            return kContinue;
        if (m_read)
            return fail(kXmlNoMemory);
        foldPosition();
        return r;
    }
    return fail(r);
}

int XMLPullParser::Impl::fail(int code) {
    m_errLine = m_line;
    m_errColumn = currentColumn();
    m_error = code;
    m_deferred |= kDeferStopped;
    return code;
}

void XMLPullParser::Impl::restore() {
    // Only the document input can run short; the token starts again.
    m_in = &m_inputs.back();
    m_in->pos = m_mark.pos;
    m_p = m_mark.pos;
    m_line = m_mark.line;
    m_lineStart = m_mark.lineStart;
    m_lastCR = m_mark.lastCR;
    m_colBase = m_mark.colBase;
}

inline int XMLPullParser::Impl::step() {
    m_p = m_in->pos;
    // Only the document input runs short (entities are read whole), and a
    // step that ends in it began in it: the mark of a step in an entity is
    // never restored.
    saveMark();
    if (m_phase == kPhaseContent) [[likely]]
        return content();
    switch (m_phase) {
    case kPhaseDetect:
        return detect();
    case kPhaseDecl:
        return declaration();
    case kPhaseProlog:
    case kPhaseEpilog:
        return misc();
    case kPhaseContent:
        return content();
    case kPhaseDone:
        emitSimple(kEventEndDocument);
        return 0;
    }
    return kXmlSyntax;
}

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
    XMLPullParser* parser = new (std::nothrow) XMLPullParser(impl, &impl->m_event);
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
    const uint8_t* start = bytes ? static_cast<const uint8_t*>(bytes) : &kEmpty;
    if (!bytes)
        length = 0;
    if (p.m_transcoding) {
        p.m_raw.base = p.m_raw.pos = start;
        p.m_raw.end = start + length;
        p.m_raw.final = isFinal;
        return 0;
    }
    p.rebaseDocument(start, length, isFinal);
    return 0;
}

int XMLPullParser::next() {
    return m_impl->next();
}

size_t XMLPullParser::consumed() const {
    if (m_impl->m_inputs.empty())
        return 0;
    if (m_impl->m_transcoding)
        return m_impl->m_raw.pos - m_impl->m_raw.base;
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
