// The document type declaration and the declarations of its internal subset.

#include "xml/PullParserImpl.h"

namespace xml {

template <class B> int XMLPullParser::Impl::doctype() {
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
template <class B> int XMLPullParser::Impl::externalId(bool sawS, bool& has, bool publicAlone) {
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

template <class B> int XMLPullParser::Impl::literal(bool pubid) {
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
int XMLPullParser::Impl::parameterEntity(const std::string& name) {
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
    Input in = entityInput(e, m_elems.size());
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
template <class B> int XMLPullParser::Impl::internalSubset(bool nested) {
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

template <class B> int XMLPullParser::Impl::dtdPI() {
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
template <class B> int XMLPullParser::Impl::noPERef() {
    uint32_t cp;
    XR(peek<B>(cp));
    return cp == '%' ? kXmlPEInMarkup : 0;
}

template <class B> int XMLPullParser::Impl::declEnd() {
    bool saw;
    XR(skipS<B>(saw));
    XR(noPERef<B>());
    return expect<B>(">");
}

template <class B> int XMLPullParser::Impl::elementDecl() {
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
template <class B> int XMLPullParser::Impl::contentParticleGroup(int depth) {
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

template <class B> int XMLPullParser::Impl::occurrence() {
    uint32_t cp;
    uint32_t n = B::read(*m_in, m_p, &cp);
    if (n >= 1000)
        return codecError(n, m_p);
    if (cp == '?' || cp == '*' || cp == '+')
        m_p += n;
    return 0;
}

template <class B> int XMLPullParser::Impl::attlistDecl() {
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
template <class B> int XMLPullParser::Impl::attributeDeclName(AttributeDecl& decl) {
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
template <class B> int XMLPullParser::Impl::attributeType(bool& tokenized) {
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
template <class B> int XMLPullParser::Impl::defaultValue(AttributeDecl& decl) {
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
template <class B>
int XMLPullParser::Impl::outString(const uint8_t* s, const uint8_t* e, std::string& out) {
    m_names.clear();
    const char* ptr;
    size_t len;
    XR(outSpan<B>(m_names, s, e, ptr, len));
    out.assign(ptr, len);
    return 0;
}

template <class B> int XMLPullParser::Impl::entityDecl() {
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
template <class B> int XMLPullParser::Impl::entityValue(std::string& out) {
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

template <class B> int XMLPullParser::Impl::notationDecl() {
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

#define OT_XML_INSTANTIATE(B)                                                                      \
    template int XMLPullParser::Impl::doctype<B>();                                                \
    template int XMLPullParser::Impl::externalId<B>(bool sawS, bool& has, bool publicAlone);       \
    template int XMLPullParser::Impl::literal<B>(bool pubid);                                      \
    template int XMLPullParser::Impl::internalSubset<B>(bool nested);                              \
    template int XMLPullParser::Impl::dtdPI<B>();                                                  \
    template int XMLPullParser::Impl::noPERef<B>();                                                \
    template int XMLPullParser::Impl::declEnd<B>();                                                \
    template int XMLPullParser::Impl::elementDecl<B>();                                            \
    template int XMLPullParser::Impl::contentParticleGroup<B>(int depth);                          \
    template int XMLPullParser::Impl::occurrence<B>();                                             \
    template int XMLPullParser::Impl::attlistDecl<B>();                                            \
    template int XMLPullParser::Impl::attributeDeclName<B>(AttributeDecl & decl);                  \
    template int XMLPullParser::Impl::attributeType<B>(bool& tokenized);                           \
    template int XMLPullParser::Impl::defaultValue<B>(AttributeDecl & decl);                       \
    template int XMLPullParser::Impl::outString<B>(const uint8_t* s, const uint8_t* e,             \
                                                   std::string& out);                              \
    template int XMLPullParser::Impl::entityDecl<B>();                                             \
    template int XMLPullParser::Impl::entityValue<B>(std::string & out);                           \
    template int XMLPullParser::Impl::notationDecl<B>();
OT_XML_FOR_EACH_UNIT_TYPE(OT_XML_INSTANTIATE)
#undef OT_XML_INSTANTIATE

} // namespace xml
