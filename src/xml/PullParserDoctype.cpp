// The document type declaration and the declarations of its internal subset.

#include "xml/PullParserImpl.h"

namespace xml {

// Starts after the DOCTYPE keyword: white space, the root name, an optional external ID, an
// optional bracketed internal subset, then '>'. The name's span [ns, ne) is kept because reading
// the subset moves m_p far past it.
int XMLPullParser::Impl::doctype() {
    XR(requireS());
    const uint8_t* ns = m_p;
    const uint8_t* colon;
    XR(scanName(colon));
    const uint8_t* ne = m_p;
    bool saw;
    XR(skipS(saw));
    bool hasId = false;
    XR(externalId(saw, hasId, false));
    if (hasId) {
        // Only the presence of an external subset is recorded; its identifiers are read and
        // checked but not kept.
        m_hasExternalSubset = true;
        XR(skipS(saw));
    }
    uint32_t cp;
    XR(peek(cp));
    if (cp == '[') {
        XR(adv(cp));
        XR(internalSubset());
        XR(skipS(saw));
    }
    XR(expectChar('>'));
    m_sawDoctype = true;
    // The subset's declarations use m_names through outString, so it is emptied here; outSpan then
    // writes the root name into the record that emitSimple has just made.
    m_names.clear();
    emitSimple(kEventDoctype);
    XR(outSpan(m_names, ns, ne, m_event.name, m_event.nameLength));
    commit();
    return 0;
}

// ExternalID (or, for notations, a PublicID alone). `sawS` tells whether
// white space came before.
int XMLPullParser::Impl::externalId(bool sawS, bool& has, bool publicAlone) {
    // has stays false when neither keyword follows, and 0 is returned, so each caller decides
    // whether an ID was required: entityDecl and notationDecl reject its absence.
    bool m;
    has = false;
    XR(match("SYSTEM", m));
    if (m) {
        // The keyword must follow white space; sawS comes from the caller's own skip.
        if (!sawS)
            return kXmlSyntax;
        XR(requireS());
        XR(literal(false));
        has = true;
        return 0;
    }
    XR(match("PUBLIC", m));
    if (m) {
        if (!sawS)
            return kXmlSyntax;
        XR(requireS());
        XR(literal(true));
        bool saw;
        XR(skipS(saw));
        uint32_t cp;
        XR(peek(cp));
        // A system literal after the public one needs white space before it. With publicAlone
        // (notations) it may be left out; otherwise it is required, so `PUBLIC "x"` alone is a
        // syntax error in an entity declaration.
        if (cp == '"' || cp == '\'') {
            if (!saw)
                return kXmlSyntax;
            XR(literal(false));
        } else if (!publicAlone) {
            return kXmlSyntax;
        }
        has = true;
    }
    return 0;
}

// Either quote kind opens the literal and only the same kind closes it. For a public ID each
// character must be a space, CR, LF, an ASCII letter or digit, or one of the listed marks.
int XMLPullParser::Impl::literal(bool pubid) {
    uint32_t q;
    XR(adv(q));
    if (q != '"' && q != '\'')
        return kXmlSyntax;
    for (;;) {
        uint32_t cp;
        XR(adv(cp));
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
    // An unknown or external parameter entity only sets m_unreadPE; attlistDecl and entityDecl
    // then stop storing declarations unless the document is standalone.
    auto it = m_parameterEntities.find(name);
    if (it == m_parameterEntities.end() || it->second.external) {
        m_unreadPE = true;
        return 0;
    }
    Entity& e = it->second;
    // open marks an expansion in progress, so an entity whose text refers to itself gives
    // kXmlRecursiveEntity instead of endless recursion.
    if (e.open)
        return kXmlRecursiveEntity;
    if (m_inputs.size() > m_limits.maxEntityDepth)
        return kXmlEntityLimit;
    XR(accountExpansion(e.text.size()));
    // The index of the outer input and the resume point are saved, because push_back may move the
    // vector's elements; m_in is taken again from the vector afterwards.
    size_t outer = m_inputs.size() - 1;
    const uint8_t* resume = m_p;
    Input in = entityInput(e, m_elems.size());
    setDecoder(in, decodeUtf8);
    e.open = true;
    m_inputs.push_back(in);
    m_in = &m_inputs.back();
    m_p = m_in->pos;
    int r = internalSubset(true);
    // The flag is cleared and the inputs trimmed back before r is returned, even when the nested
    // read failed, so the input stack is as it was before the call.
    e.open = false;
    m_inputs.resize(outer + 1);
    m_in = &m_inputs.back();
    m_p = resume;
    return r;
}

// The declarations of the internal subset up to "]", or (nested) those of
// a parameter entity's replacement text up to its end.
int XMLPullParser::Impl::internalSubset(bool nested) {
    // Each pass reads one item: a parameter-entity reference, a comment, or one markup
    // declaration. In nested mode the text ends at its input's end rather than at ']', and white
    // space is skipped byte by byte on the raw input.
    for (;;) {
        if (nested) {
            while (m_p < m_in->end && isWhite(*m_p))
                ++m_p;
            if (m_p >= m_in->end)
                return 0;
        } else {
            bool saw;
            XR(skipS(saw));
        }
        uint32_t cp;
        XR(peek(cp));
        // Inside a parameter entity's text ']' ends nothing; it falls through to the markup table
        // and fails as a syntax error.
        if (cp == ']' && !nested) {
            XR(adv(cp));
            return 0;
        }
        if (cp == '%') {
            XR(adv(cp));
            const uint8_t* ns = m_p;
            const uint8_t* colon;
            XR(scanName(colon, m_mode == 0));
            const uint8_t* ne = m_p;
            XR(expectChar(';'));
            m_hasPERef = true;
            std::string name;
            // The name is copied into a std::string to serve as the key for the lookup in
            // m_parameterEntities.
            transcodeTo(name, ns, ne);
            XR(parameterEntity(name));
            continue;
        }
        bool m;
        XR(match("<!--", m));
        if (m) {
            const uint8_t* e = nullptr;
            XR(scanUntil("-->", e, true));
            continue;
        }
        // The other markup of the subset, each read by its own member.
        using Reader = int (Impl::*)();
        // The openers are tried in this order with match; the first that matches calls its reader
        // through the member pointer. If none matches, the item is a syntax error.
        static constexpr struct {
            const char* opener;
            Reader read;
        } kMarkup[] = {
            {"<?", &Impl::dtdPI},
            {"<!ELEMENT", &Impl::elementDecl},
            {"<!ATTLIST", &Impl::attlistDecl},
            {"<!ENTITY", &Impl::entityDecl},
            {"<!NOTATION", &Impl::notationDecl},
        };
        bool read = false;
        for (const auto& markup : kMarkup) {
            XR(match(markup.opener, m));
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

// The target is read first; "xml" in any case is refused as a misplaced declaration. After it
// comes either "?>" at once, or white space and then data up to "?>".
int XMLPullParser::Impl::dtdPI() {
    const uint8_t* ns = m_p;
    const uint8_t* colon;
    XR(scanName(colon, m_mode == 0));
    std::string target;
    transcodeTo(target, ns, m_p);
    if (asciiEqualNoCase(target, "xml"))
        return kXmlBadDeclaration;
    bool saw;
    XR(skipS(saw));
    bool m;
    XR(match("?>", m));
    if (m)
        return 0;
    if (!saw)
        return kXmlSyntax;
    const uint8_t* e = nullptr;
    return scanUntil("?>", e, false);
}

// Optional white space inside a markup declaration, where a parameter-entity
// reference may not stand: `saw` tells whether there was any, `next` is the
// character after it.
int XMLPullParser::Impl::declSpace(bool& saw, uint32_t& next) {
    // A '%' after the space gives kXmlPEInMarkup: parameter-entity references are refused inside a
    // declaration.
    XR(skipS(saw));
    XR(peek(next));
    return next == '%' ? kXmlPEInMarkup : 0;
}

// The same where the white space is required.
int XMLPullParser::Impl::requireDeclSpace() {
    XR(requireS());
    uint32_t next;
    XR(peek(next));
    return next == '%' ? kXmlPEInMarkup : 0;
}

// Optional white space then '>', with '%' refused just as in declSpace.
int XMLPullParser::Impl::declEnd() {
    bool saw;
    uint32_t next;
    XR(declSpace(saw, next));
    return expect(">");
}

// The content spec is checked and nothing is kept: EMPTY, ANY, "(#PCDATA)" with an optional '*',
// "(#PCDATA|a|b)*" where the '*' is required, or a children model read by contentParticleGroup.
int XMLPullParser::Impl::elementDecl() {
    XR(requireDeclSpace());
    const uint8_t* colon;
    XR(scanName(colon));
    XR(requireDeclSpace());
    bool m;
    XR(match("EMPTY", m));
    if (!m)
        XR(match("ANY", m));
    if (!m) {
        XR(expect("("));
        bool saw;
        XR(skipS(saw));
        XR(match("#PCDATA", m));
        if (m) {
            XR(skipS(saw));
            uint32_t cp;
            XR(peek(cp));
            if (cp == ')') {
                XR(adv(cp));
                // After "(#PCDATA)" the '*' is optional, so what match reports here is not used.
                XR(match("*", m));
            } else {
                for (;;) {
                    XR(skipS(saw));
                    XR(adv(cp));
                    if (cp == ')') {
                        // A mixed list with names, as in "(#PCDATA|a)", must end with ")*".
                        XR(expect("*"));
                        break;
                    }
                    if (cp != '|')
                        return kXmlSyntax;
                    XR(skipS(saw));
                    XR(scanName(colon));
                }
            }
        } else {
            XR(contentParticleGroup(0));
        }
    }
    return declEnd();
}

// After "(" of a children content model: cp ((',' | '|') cp)* ')' then an
// optional occurrence mark.
int XMLPullParser::Impl::contentParticleGroup(int depth) {
    // More than 200 nested groups is a syntax error, which bounds the recursion.
    if (depth > 200)
        return kXmlSyntax;
    // sep holds the first separator of this group; a different one later, as in "(a,b|c)", is a
    // syntax error. Nested groups keep their own.
    int sep = 0;
    for (;;) {
        bool saw;
        uint32_t cp;
        XR(declSpace(saw, cp));
        if (cp == '(') {
            XR(adv(cp));
            XR(contentParticleGroup(depth + 1));
        } else {
            const uint8_t* colon;
            XR(scanName(colon));
            XR(occurrence());
        }
        XR(skipS(saw));
        XR(adv(cp));
        if (cp == ')')
            return occurrence();
        if (cp != ',' && cp != '|')
            return kXmlSyntax;
        if (sep && int(cp) != sep)
            return kXmlSyntax;
        sep = int(cp);
    }
}

// Reads one character with readChar directly and consumes it only if it is '?', '*' or '+'. A
// count of 1000 or more from readChar is taken as an error code for codecError.
int XMLPullParser::Impl::occurrence() {
    uint32_t cp;
    uint32_t n = readChar(*m_in, m_p, &cp);
    if (n >= 1000)
        return codecError(n, m_p);
    if (cp == '?' || cp == '*' || cp == '+')
        m_p += n;
    return 0;
}

int XMLPullParser::Impl::attlistDecl() {
    XR(requireDeclSpace());
    const uint8_t* es = m_p;
    const uint8_t* colon;
    XR(scanName(colon));
    // Declarations after an unread parameter entity are not processed (it
    // may have declared the same attributes first).
    bool apply = !(m_unreadPE && !m_standalone);
    std::vector<AttributeDecl>* decls = nullptr;
    if (apply) {
        std::string element;
        XR(outString(es, m_p, element));
        // operator[] creates the element's list on its first ATTLIST, so several ATTLISTs for one
        // element add to the same list.
        decls = &m_attlists[element];
    }
    for (;;) {
        bool saw;
        uint32_t cp;
        XR(declSpace(saw, cp));
        if (cp == '>') {
            XR(adv(cp));
            return 0;
        }
        // Each attribute definition must follow white space: "<!ATTLIST e a CDATA #IMPLIED>"
        // passes, while "#IMPLIEDb" directly after a definition does not.
        if (!saw)
            return kXmlSyntax;
        AttributeDecl decl;
        XR(attributeDeclName(decl));
        XR(requireDeclSpace());
        XR(attributeType(decl.tokenized));
        XR(requireDeclSpace());
        bool m;
        XR(match("#REQUIRED", m));
        if (!m)
            XR(match("#IMPLIED", m));
        // Only #FIXED or a bare value reads a default; #REQUIRED and #IMPLIED leave decl without
        // the default that defaultValue sets.
        if (!m) {
            XR(match("#FIXED", m));
            if (m)
                XR(requireS());
            XR(defaultValue(decl));
        }
        // The first declaration of an attribute is the one that counts.
        if (decls && !findDecl(*decls, decl.prefix.data(), decl.prefix.size(),
                               decl.localName.data(), decl.localName.size()))
            decls->push_back(std::move(decl));
    }
}

// An attribute's name in a declaration, split as a start tag splits it.
int XMLPullParser::Impl::attributeDeclName(AttributeDecl& decl) {
    // "xml:lang" gives prefix "xml" and local name "lang"; a name without a colon leaves the
    // prefix empty.
    const uint8_t* s = m_p;
    const uint8_t* colon;
    XR(scanName(colon));
    if (colon) {
        XR(outString(s, colon, decl.prefix));
        return outString(colon + 1, m_p, decl.localName);
    }
    return outString(s, m_p, decl.localName);
}

// AttType: every type but CDATA is tokenized (its values are normalised).
int XMLPullParser::Impl::attributeType(bool& tokenized) {
    bool m = false;
    XR(match("CDATA", m));
    tokenized = !m;
    if (m)
        return 0;
    // IDREFS comes before IDREF and ID, and NMTOKENS before NMTOKEN, so the longer keyword is
    // tried before the shorter one that is its prefix.
    static const char* const kTypes[] = {"IDREFS",   "IDREF",    "ID",     "ENTITY",
                                         "ENTITIES", "NMTOKENS", "NMTOKEN"};
    for (const char* t : kTypes) {
        XR(match(t, m));
        if (m)
            return 0;
    }
    // Otherwise the type is an enumeration "(a|b)" of name tokens, or NOTATION, white space and a
    // list of names.
    bool notation;
    XR(match("NOTATION", notation));
    if (notation)
        XR(requireS());
    XR(expect("("));
    for (;;) {
        bool saw;
        XR(skipS(saw));
        const uint8_t* colon;
        if (notation)
            XR(scanName(colon));
        else
            XR(scanNmtoken());
        XR(skipS(saw));
        uint32_t cp;
        XR(adv(cp));
        if (cp == ')')
            return 0;
        if (cp != '|')
            return kXmlSyntax;
    }
}

// A default attribute value, read as a value in a start tag is (no '<',
// references expanded, white space normalised) and kept for the elements.
int XMLPullParser::Impl::defaultValue(AttributeDecl& decl) {
    // attributeValue builds the value in m_text, so m_text is cleared before the call; the value
    // is copied into decl before m_text is cleared again.
    uint32_t q;
    XR(adv(q));
    if (q != '"' && q != '\'')
        return kXmlSyntax;
    m_text.clear();
    XmlAttribute value{};
    XR(attributeValue(q, value));
    decl.value.assign(value.value, value.valueLength);
    if (decl.tokenized)
        decl.value.resize(collapseSpaces(decl.value.data(), decl.value.size()));
    decl.hasDefault = true;
    m_text.clear();
    return 0;
}

// A span of the input as a string in the output encoding.
int XMLPullParser::Impl::outString(const uint8_t* s, const uint8_t* e, std::string& out) {
    m_names.clear();
    const char* ptr;
    size_t len;
    XR(outSpan(m_names, s, e, ptr, len));
    out.assign(ptr, len);
    return 0;
}

// "<!ENTITY % name ...>" declares a parameter entity, with white space required after '%'. The
// value is a quoted entity value or an external ID; an NDATA name makes it unparsed, which a
// parameter entity or missing white space makes a syntax error.
int XMLPullParser::Impl::entityDecl() {
    XR(requireS());
    uint32_t cp;
    XR(peek(cp));
    bool parameter = false;
    if (cp == '%') {
        XR(adv(cp));
        XR(requireS());
        parameter = true;
    }
    const uint8_t* ns = m_p;
    const uint8_t* colon;
    XR(scanName(colon, m_mode == 0));
    std::string name;
    transcodeTo(name, ns, m_p);
    bool saw;
    XR(requireDeclSpace());
    XR(peek(cp));
    Entity e;
    if (cp == '"' || cp == '\'') {
        XR(entityValue(e.text));
    } else {
        bool has;
        XR(externalId(true, has, false));
        if (!has)
            return kXmlSyntax;
        e.external = true;
        XR(skipS(saw));
        bool m;
        XR(match("NDATA", m));
        if (m) {
            if (!saw || parameter)
                return kXmlSyntax;
            XR(requireS());
            XR(scanName(colon, m_mode == 0));
            e.unparsed = true;
        }
    }
    XR(declEnd());
    // Declarations after an unread parameter entity are not processed (it
    // may have declared the same names first).
    if (m_unreadPE && !m_standalone)
        return 0;
    // emplace keeps the first declaration of a name. General entities with names that predefined()
    // recognises are not stored.
    if (parameter)
        m_parameterEntities.emplace(std::move(name), std::move(e));
    else if (!predefined(name))
        m_entities.emplace(std::move(name), std::move(e));
    return 0;
}

// An entity value: character references expanded, entity references kept.
int XMLPullParser::Impl::entityValue(std::string& out) {
    // The caller has already peeked a quote, so the opening character is taken without a check.
    // "a&#65;&b;" becomes "aA&b;": character references are expanded to UTF-8, and entity
    // references are copied as written.
    uint32_t q;
    XR(adv(q));
    out.clear();
    uint8_t tmp[8];
    for (;;) {
        uint32_t cp;
        XR(adv(cp));
        if (cp == q)
            return 0;
        if (cp == '%')
            return kXmlPEInMarkup;
        if (cp == '&') {
            XR(peek(cp));
            if (cp == '#') {
                XR(adv(cp));
                uint32_t v;
                bool hex;
                XR(charRef(v, hex));
                out.append(reinterpret_cast<const char*>(tmp), encodeUtf8(v, tmp, 8));
            } else {
                const uint8_t* ns = m_p;
                const uint8_t* colon;
                XR(scanName(colon, m_mode == 0));
                const uint8_t* ne = m_p;
                XR(expectChar(';'));
                std::string ref;
                transcodeTo(ref, ns, ne);
                out.push_back('&');
                out += ref;
                out.push_back(';');
            }
            continue;
        }
        out.append(reinterpret_cast<const char*>(tmp), encodeUtf8(cp, tmp, 8));
        // Past 64 MiB (64 << 20 bytes) the value is refused with kXmlEntityLimit.
        if (out.size() > (64u << 20))
            return kXmlEntityLimit;
    }
}

// A notation's name is read, then an external ID or a public ID alone, then the end; nothing is
// kept.
int XMLPullParser::Impl::notationDecl() {
    XR(requireS());
    const uint8_t* colon;
    XR(scanName(colon, m_mode == 0));
    XR(requireS());
    bool has;
    XR(externalId(true, has, true));
    if (!has)
        return kXmlSyntax;
    return declEnd();
}

} // namespace xml
