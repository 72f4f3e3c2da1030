// Start and end tags: attributes, their values and declared defaults, and
// namespace processing.

#include "xml/PullParserImpl.h"

namespace xml {

// An attribute value after its opening quote. It points into the input
// while nothing in it needs changing, else it is built in m_text.
int XMLPullParser::Impl::attributeValue(uint32_t quote, XmlAttribute& attr) {
    const uint8_t* s = m_p;
    const uint8_t* seg = s; // start of the input not yet copied to m_text
    bool building = !m_in->direct;
    size_t off = m_text.size();
    auto flush = [&](const uint8_t* to) -> bool {
        if (!building) {
            building = true;
            off = m_text.size();
        }
        return transcode(m_text, seg, to);
    };
    const ByteScanner& scan = byteScanner();
    const PlainUtf8 high = plainUtf8();
    for (;;) {
        m_p = scanValue(scan, m_p, m_in->end, uint8_t(quote), high);
        const uint8_t* here = m_p;
        uint32_t cp;
        if (m_p < m_in->end && *m_p == quote) // a character of every version
            cp = *m_p++;
        else
            XR(adv(cp));
        if (cp == quote) {
            if (building) {
                if (!transcode(m_text, seg, here))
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
            XR(referenceInValue());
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

const XMLPullParser::Impl::AttributeDecl*
XMLPullParser::Impl::findDecl(const std::vector<AttributeDecl>& decls, const char* prefix,
                              size_t prefixLength, const char* local, size_t localLength) {
    for (const AttributeDecl& d : decls)
        if (d.prefix.size() == prefixLength && d.localName.size() == localLength &&
            (prefixLength == 0 || std::memcmp(d.prefix.data(), prefix, prefixLength) == 0) &&
            std::memcmp(d.localName.data(), local, localLength) == 0)
            return &d;
    return nullptr;
}

// Trims a tokenized value and collapses its runs of spaces to one, unit
// by unit of the output encoding; returns the new length.
size_t XMLPullParser::Impl::collapseSpaces(char* s, size_t n) const {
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
int XMLPullParser::Impl::applyAttributeDecls() {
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
            given =
                (a.prefix ? a.prefixLength : 0) == d.prefix.size() &&
                a.localNameLength == d.localName.size() &&
                std::memcmp(a.localName, d.localName.data(), a.localNameLength) == 0 &&
                (d.prefix.empty() || std::memcmp(a.prefix, d.prefix.data(), d.prefix.size()) == 0);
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
int XMLPullParser::Impl::normaliseTokenized(size_t i) {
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

int XMLPullParser::Impl::startTag() {
    const uint8_t* ns = m_p;
    const uint8_t* colon;
    XR(scanName(colon));
    // Most start tags are a name without prefix right before '>', with
    // no declared attributes to supply: read here, without the
    // attribute loop and namespace processing.
    if (!colon && m_in->direct && m_attlists.empty() && m_p < m_in->end && *m_p == '>') {
        m_attrs.clear();
        emitSimple(kEventStartElement);
        m_event.name = reinterpret_cast<const char*>(ns);
        m_event.nameLength = m_p - ns;
        ++m_p;
        if (m_mode == 1)
            defaultNamespace();
        openElement(m_scope.mark());
        commit();
        return 0;
    }

    return startTagAfterName(ns, colon);
}

// The rest of a start tag after its name [ns, m_p).
int XMLPullParser::Impl::startTagAfterName(const uint8_t* ns, const uint8_t* colon) {
    const uint8_t* ne = m_p;
    m_attrs.clear();
    m_text.clear();
    m_names.clear();
    emitSimple(kEventStartElement);
    if (!colon && m_in->direct) {
        m_event.name = reinterpret_cast<const char*>(ns);
        m_event.nameLength = ne - ns;
    } else {
        XR(splitName(ns, colon, ne, m_event.prefix, m_event.prefixLength, m_event.name,
                     m_event.nameLength));
    }
    bool empty = false;
    // Most start tags end right after the name.
    bool closed = false;
    if (m_p < m_in->end && *m_p == '>') {
        ++m_p;
        closed = true;
    }

    while (!closed) {
        bool saw;
        XR(skipS(saw));
        if (m_p < m_in->end && *m_p == '>') {
            ++m_p;
            break;
        }

        uint32_t cp;
        XR(peek(cp));
        if (cp == '>') {
            XR(adv(cp));
            break;
        }
        if (cp == '/') {
            XR(adv(cp));
            XR(expectChar('>'));
            empty = true;
            break;
        }
        if (!saw)
            return kXmlSyntax;
        XR(attribute());
    }
    if (!m_attlists.empty())
        XR(applyAttributeDecls());
    size_t mark = m_scope.mark();
    if (m_mode == 1) {
        if (m_attrs.empty() && !m_event.prefix)
            defaultNamespace();
        else
            XR(namespaces());
    } else {
        XR(repeatedAttributes());
    }
    m_event.kind = empty ? kEventEmptyElement : kEventStartElement;
    m_event.attributeCount = m_attrs.size();
    m_event.attributes = m_attrs.empty() ? nullptr : m_attrs.data();
    if (empty) {
        m_popBindingsTo = mark;
        m_deferred |= kDeferPopBindings;
    } else {
        openElement(mark);
    }
    // An empty root ends the content. A quick reader may have come here
    // (the root's start tag came in pieces, and the step that read its '<'
    // left the phase at content): its lane ends with the content too.
    if (empty && m_elems.empty()) {
        m_phase = kPhaseEpilog;
        m_lane = kLaneNone;
    }
    commit();
    return 0;
}

// A name of the input as an event carries it: prefix (when there is a colon)
// and local part, in the output encoding.
int XMLPullParser::Impl::splitName(const uint8_t* s, const uint8_t* colon, const uint8_t* e,
                                   const char*& prefix, size_t& prefixLength, const char*& local,
                                   size_t& localLength) {
    if (!colon)
        return outSpan(m_names, s, e, local, localLength);
    XR(outSpan(m_names, s, colon, prefix, prefixLength));
    return outSpan(m_names, colon + 1, e, local, localLength);
}

// One attribute of a start tag: name, Eq and quoted value.
int XMLPullParser::Impl::attribute() {
    const uint8_t* as = m_p;
    const uint8_t* acolon;
    XR(scanName(acolon));
    const uint8_t* ae = m_p;
    uint32_t quote;
    // Mostly '=' and the quote right after the name.
    if (m_in->end - m_p >= 2 && m_p[0] == '=' && (m_p[1] == '"' || m_p[1] == '\'')) {
        quote = m_p[1];
        m_p += 2;
    } else {
        XR(eq());
        XR(adv(quote));
        if (quote != '"' && quote != '\'')
            return kXmlSyntax;
    }
    m_attrs.push_back(XmlAttribute{});
    XmlAttribute& a = m_attrs.back();
    XR(splitName(as, acolon, ae, a.prefix, a.prefixLength, a.localName, a.localNameLength));
    return attributeValue(quote, m_attrs.back());
}

// In namespace mode: binds the element's namespace declarations, then
// resolves its name and its attributes' names, then checks for repeats.
int XMLPullParser::Impl::namespaces() {
    if (m_attrs.empty() && !m_event.prefix) {
        defaultNamespace();
        return 0;
    }
    // Declarations first: they apply to the element's own name and attributes.
    for (const XmlAttribute& a : m_attrs)
        XR(bindDeclaration(a));
    if (m_event.prefix) {
        if (bytesEqual(m_event.prefix, m_event.prefixLength, m_litXmlns))
            return kXmlReservedNamespace;
        XR(resolve(m_event.prefix, m_event.prefixLength, m_event.namespaceName,
                   m_event.namespaceNameLength));
    } else {
        defaultNamespace();
    }
    for (XmlAttribute& a : m_attrs)
        XR(resolveAttribute(a));
    return repeatedAttributes();
}

// An xmlns or xmlns:prefix attribute binds its prefix, within the rules for
// the reserved prefixes and names; other attributes are left alone.
int XMLPullParser::Impl::bindDeclaration(const XmlAttribute& a) {
    bool prefixed = a.prefix && bytesEqual(a.prefix, a.prefixLength, m_litXmlns);
    bool isDefault = !a.prefix && bytesEqual(a.localName, a.localNameLength, m_litXmlns);
    if (!prefixed && !isDefault)
        return 0;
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
            return 0;
    } else if (valueIsXml || valueIsXmlns) {
        return kXmlReservedNamespace;
    }
    if (!m_scope.push(prefixed ? a.localName : nullptr, prefixed ? a.localNameLength : 0, a.value,
                      a.valueLength))
        return kXmlNoMemory;
    return 0;
}

// Sets an attribute's namespace name from its prefix (declarations get the
// xmlns namespace) and checks xml:space.
int XMLPullParser::Impl::resolveAttribute(XmlAttribute& a) {
    if (!a.prefix) {
        if (bytesEqual(a.localName, a.localNameLength, m_litXmlns)) {
            a.namespaceName = m_litXmlnsNs.data();
            a.namespaceNameLength = m_litXmlnsNs.size();
        }
        return 0;
    }
    if (bytesEqual(a.prefix, a.prefixLength, m_litXmlns)) {
        a.namespaceName = m_litXmlnsNs.data();
        a.namespaceNameLength = m_litXmlnsNs.size();
        return 0;
    }
    XR(resolve(a.prefix, a.prefixLength, a.namespaceName, a.namespaceNameLength));
    if (a.namespaceName == m_litXmlNs.data() &&
        bytesEqual(a.localName, a.localNameLength, m_litSpace) &&
        !bytesEqual(a.value, a.valueLength, m_litPreserve) &&
        !bytesEqual(a.value, a.valueLength, m_litDefault))
        return kXmlBadXmlSpace;
    return 0;
}

// Two attributes with the same namespace name and local name (in plain mode,
// where no attribute has a namespace name, the same name). Many attributes
// are sorted rather than compared pairwise.
int XMLPullParser::Impl::repeatedAttributes() {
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
        return 0;
    }
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = i;
    auto key = [&](size_t i) {
        const XmlAttribute& a = m_attrs[i];
        return std::make_pair(
            std::string_view(a.namespaceName ? a.namespaceName : "", a.namespaceNameLength),
            std::string_view(a.localName, a.localNameLength));
    };
    std::sort(order.begin(), order.end(), [&](size_t x, size_t y) { return key(x) < key(y); });
    for (size_t i = 1; i < n; ++i)
        if (same(m_attrs[order[i]], m_attrs[order[i - 1]]))
            return kXmlDuplicateAttribute;
    return 0;
}

int XMLPullParser::Impl::resolve(const char* prefix, size_t len, const char*& ns, size_t& nsLen) {
    if (len == m_resolved.length && m_resolved.generation == m_scope.generation() &&
        sameBytes(reinterpret_cast<const uint8_t*>(prefix), m_resolved.prefix, len)) {
        ns = m_resolved.uri;
        nsLen = m_resolved.uriLength;
        return 0;
    }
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
    if (len <= sizeof m_resolved.prefix) {
        std::memcpy(m_resolved.prefix, prefix, len);
        m_resolved.length = len;
        m_resolved.uri = u.data;
        m_resolved.uriLength = u.length;
        m_resolved.generation = m_scope.generation();
    }
    return 0;
}

int XMLPullParser::Impl::endTag() {
    // Most end tags are the open element's name right after "</" and
    // right before ">": compared in place, without reading a name.
    if (m_in->direct && !m_elems.empty() && !(m_in->entity && m_elems.size() <= m_in->depth)) {
        const Elem& top = m_elems.back();
        const uint8_t* n = m_p + 1;
        if (size_t(m_in->end - n) > top.len && n[top.len] == '>' &&
            sameBytes(n, m_elemNames.data() + top.off, top.len)) {
            m_p = n + top.len + 1;
            return endElementEvent(top);
        }
    }

    return endTagInFull();
}

// An end tag read name and all, then matched.
int XMLPullParser::Impl::endTagInFull() {
    uint32_t cp;
    XR(adv(cp)); // '/'
    const uint8_t* ns = m_p;
    const uint8_t* colon;
    XR(scanName(colon));
    const uint8_t* ne = m_p;
    bool saw;
    XR(skipS(saw));
    XR(expectChar('>'));
    if (m_elems.empty() || (m_in->entity && m_elems.size() <= m_in->depth))
        return m_elems.empty() ? kXmlTagMismatch : kXmlUnbalancedEntity;
    const Elem& top = m_elems.back();
    const char* want = m_elemNames.data() + top.off;
    if (m_in->direct) {
        if (size_t(ne - ns) != top.len || std::memcmp(ns, want, top.len) != 0)
            return kXmlTagMismatch;
    } else {
        m_names.clear();
        if (!transcode(m_names, ns, ne))
            return kXmlNoMemory;
        if (m_names.size() != top.len || std::memcmp(m_names.data(), want, top.len) != 0)
            return kXmlTagMismatch;
    }
    return endElementEvent(top);
}

} // namespace xml
