// The pull parser on arbitrary bytes. The leading byte picks how the rest is
// presented: raw bytes (namespace or plain mode, UTF-8 or UTF-16LE output), or
// the rest re-encoded as UTF-16LE/BE or UCS-4LE/BE, or read as ISO-8859-1.
#include <cstddef>
#include <cstdint>
#include <string>

#include "xml/XMLPullParser.h"

namespace {

std::string reencode(const uint8_t* p, const uint8_t* end, int form) {
    std::string out;
    if (form == 1)
        out = "\xFF\xFE";
    else if (form == 2)
        out = "\xFE\xFF";
    while (p < end) {
        uint32_t cp;
        uint32_t n = xml::decodeUtf8(p, end, &cp);
        if (n >= 1000) {
            cp = *p; // keep invalid bytes as Latin-1 characters
            n = 1;
        }
        p += n;
        uint8_t buf[4];
        if (form == 1 || form == 2) {
            uint32_t k = xml::encodeUtf16LE(cp & 0x1FFFFF, buf, 4);
            for (uint32_t i = 0; i < k; i += 2)
                if (form == 2)
                    std::swap(buf[i], buf[i + 1]);
            out.append(reinterpret_cast<char*>(buf), k);
        } else {
            for (int i = 0; i < 4; ++i)
                buf[i] = uint8_t(cp >> (form == 3 ? 8 * i : 24 - 8 * i));
            out.append(reinterpret_cast<char*>(buf), 4);
        }
    }
    return out;
}

void run(const uint8_t* data, size_t size, int mode, xml::Decoder decoder, xml::Encoder encoder) {
    auto parser = xml::XMLPullParser::create(mode, decoder, encoder);
    if (!parser)
        return;
    parser->setInput(data, size, true);
    size_t sum = 0;
    for (int i = 0; i < 1000000; ++i) {
        if (parser->next() != 0)
            break;
        const xml::XmlEvent& e = parser->currentEvent();
        // Touch every byte handed out, so that a stale pointer shows up.
        for (size_t k = 0; k < e.textLength; ++k)
            sum += uint8_t(e.text[k]);
        for (size_t k = 0; k < e.nameLength; ++k)
            sum += uint8_t(e.name[k]);
        for (size_t a = 0; a < e.attributeCount; ++a)
            for (size_t k = 0; k < e.attributes[a].valueLength; ++k)
                sum += uint8_t(e.attributes[a].value[k]);
        if (e.kind == xml::kEventEndDocument)
            break;
    }
    (void)parser->line();
    (void)parser->column();
    volatile size_t sink = sum;
    (void)sink;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    int pick = data[0] % 10;
    const uint8_t* rest = data + 1;
    size_t n = size - 1;
    switch (pick) {
    case 0:
    case 1:
    case 2:
        run(rest, n, 1, xml::decodeUtf8, xml::encodeUtf8);
        break;
    case 3:
        run(rest, n, 0, xml::decodeUtf8, xml::encodeUtf8);
        break;
    case 4:
        run(rest, n, 1, xml::decodeLatin1, xml::encodeUtf8);
        break;
    case 5:
        run(rest, n, 1, xml::decodeUtf8, xml::encodeUtf16LE);
        break;
    default: {
        std::string other = reencode(rest, rest + n, pick - 5);
        run(reinterpret_cast<const uint8_t*>(other.data()), other.size(), 1, xml::decodeUtf8,
            xml::encodeUtf8);
        break;
    }
    }
    return 0;
}
