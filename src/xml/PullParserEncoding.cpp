// Encoding detection from the first bytes and the XML declaration.

#include "xml/PullParserImpl.h"

namespace xml {

// Four bytes are needed unless the input is final. A shorter final input is compared only as far
// as it goes, since is() fails past avail.
int XMLPullParser::Impl::detect() {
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
    // Within each group of byte-order marks, the four-byte UCS-4 mark is tested before its
    // two-byte UTF-16 prefix: otherwise FF FE 00 00 would be taken as UTF-16LE.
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
        // When no pattern matches, the default decoder is used and no bytes are skipped.
        d = m_defaultDecoder;
    }
    // Only a byte-order mark is skipped. The patterns that begin with '<' leave pos on it, so that
    // declaration() can read the "<?xml".
    in.pos += skip;
    m_byteOrderMark = skip != 0;
    m_lineStart = in.pos;
    m_phase = kPhaseDecl;
    // UTF-8 and Latin-1 are read in place; every other decoder goes through beginTranscoding.
    if (d == decodeUtf8 || d == decodeLatin1)
        setDecoder(in, d);
    else
        beginTranscoding(d);
    return kContinue;
}

// The XML declaration, or none; then the start-of-document event.
int XMLPullParser::Impl::declaration() {
    // "<?xml" followed by white space is the declaration. Anything else after it, such as
    // "-stylesheet", rewinds m_p to the input position, so the text is read later as a processing
    // instruction.
    bool isDecl = false;
    XR(match("<?xml", isDecl));
    if (isDecl) {
        uint32_t cp;
        XR(peek(cp));
        if (isWhite(cp)) {
            std::string version;
            XR(xmlDeclBody(version, true));
        } else {
            m_p = m_in->pos; // a processing instruction such as <?xml-stylesheet ...?>
        }
    }
    commit();
    m_phase = kPhaseProlog;
    emitSimple(kEventStartDocument);
    return 0;
}

int XMLPullParser::Impl::quoted(std::string& value) {
    uint32_t q;
    XR(adv(q));
    if (q != '"' && q != '\'')
        return kXmlBadDeclaration;
    value.clear();
    for (;;) {
        uint32_t cp;
        XR(adv(cp));
        if (cp == q)
            return 0;
        // Values are ASCII only. Once 257 characters are held, one more ends the read with
        // kXmlBadDeclaration.
        if (cp >= 0x80 || value.size() > 256)
            return kXmlBadDeclaration;
        value.push_back(char(cp));
    }
}

// Once a byte-order mark or units wider than a byte have fixed the
// encoding, the declaration may only name that encoding: a single-byte
// name there contradicts the bytes the declaration itself is written in.
bool XMLPullParser::Impl::declarationFitsDetected(std::string_view name, Decoder d) const {
    // With no mark and a byte-wide decoder, any name passes. UTF-16LE detected from 3C 00 3F 00
    // with encoding="UTF-8" gives false.
    bool wide = d == decodeUtf16LE || d == decodeUtf16BE || d == decodeUcs4LE || d == decodeUcs4BE;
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
int XMLPullParser::Impl::xmlDeclBody(std::string& version, bool apply) {
    bool saw;
    XR(skipS(saw));
    XR(expectOr("version", kXmlBadDeclaration));
    XR(eq());
    XR(quoted(version));
    // The version must be "1." and one or more digits: "1.0" and "1.10" pass, "1." and "2.0" fail.
    // Only "1.1" turns on the 1.1 rules.
    bool okVersion = version.size() >= 3 && version[0] == '1' && version[1] == '.';
    for (size_t i = 2; okVersion && i < version.size(); ++i)
        okVersion = version[i] >= '0' && version[i] <= '9';
    if (!okVersion)
        return kXmlBadDeclaration;
    std::string encoding;
    std::string standalone;
    bool hasEncoding = false;
    bool hasStandalone = false;
    XR(skipS(saw));
    bool m;
    XR(match("encoding", m));
    if (m) {
        // encoding and standalone each need white space before them, and they must come in this
        // order.
        if (!saw)
            return kXmlBadDeclaration;
        XR(eq());
        XR(quoted(encoding));
        hasEncoding = true;
        bool okName = !encoding.empty() && ((encoding[0] >= 'A' && encoding[0] <= 'Z') ||
                                            (encoding[0] >= 'a' && encoding[0] <= 'z'));
        for (char c : encoding)
            okName = okName && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-');
        if (!okName)
            return kXmlBadDeclaration;
        XR(skipS(saw));
    }
    XR(match("standalone", m));
    if (m) {
        if (!saw)
            return kXmlBadDeclaration;
        XR(eq());
        XR(quoted(standalone));
        if (standalone != "yes" && standalone != "no")
            return kXmlBadDeclaration;
        hasStandalone = true;
        XR(skipS(saw));
    }
    XR(expectOr("?>", kXmlBadDeclaration));
    // With apply false the declaration is only checked, and no parser state changes.
    if (!apply)
        return 0;
    setVersion(version == "1.1");
    // standalone="yes" only ever sets the flag; "no" leaves it as it was.
    if (hasStandalone && standalone == "yes")
        m_standalone = true;
    return hasEncoding ? applyEncodingName(encoding) : 0;
}

// The encoding the declaration names must agree with the detected one; an
// ISO-8859-1 document switches to its decoder from here on. Other names are
// read with the detected decoder.
int XMLPullParser::Impl::applyEncodingName(std::string_view encoding) {
    // A UTF-8 name against detected UTF-16 gives kXmlBadEncoding. ISO-8859-1 switches a UTF-8
    // input to the Latin-1 decoder for the rest of m_in. Names not listed keep fits true.
    Decoder d = documentDecoder();
    if (!declarationFitsDetected(encoding, d))
        return kXmlBadEncoding;
    bool fits = true;
    if (asciiEqualNoCase(encoding, "UTF-8"))
        fits = d == decodeUtf8;
    else if (asciiEqualNoCase(encoding, "UTF-16"))
        fits = d == decodeUtf16LE || d == decodeUtf16BE;
    else if (asciiEqualNoCase(encoding, "UTF-16LE"))
        fits = d == decodeUtf16LE;
    else if (asciiEqualNoCase(encoding, "UTF-16BE"))
        fits = d == decodeUtf16BE;
    else if (asciiEqualNoCase(encoding, "ISO-10646-UCS-4"))
        fits = d == decodeUcs4LE || d == decodeUcs4BE;
    else if (asciiEqualNoCase(encoding, "ISO-8859-1")) {
        fits = d == decodeUtf8 || d == decodeLatin1;
        if (fits)
            setDecoder(*m_in, decodeLatin1);
    }
    return fits ? 0 : kXmlBadEncoding;
}

} // namespace xml
