// The vector scanners against the portable ones: the same bytes parsed with
// each scanning path the processor offers, whole and in pieces whose sizes
// come from the first byte, must give the same events, texts, verdict and
// position.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "xml/ByteScan.h"
#include "xml/XMLPullParser.h"

namespace {

// Writes the length, a colon, then the bytes, so that neighbouring fields cannot run together; for
// example, "ab" gives "2:ab", and a null pointer writes only its length.
void append(std::string& out, const char* p, size_t n) {
    out += std::to_string(n);
    out += ':';
    if (p)
        out.append(p, n);
}

// A record of everything the parser hands out; adjacent texts are merged,
// since pieces may cut a text elsewhere.
std::string trace(const uint8_t* data, size_t size, size_t piece) {
    auto parser = xml::XMLPullParser::create(1);
    if (!parser)
        return "no parser";
    // The first feed is the whole document when piece is 0, and otherwise at most piece bytes; the
    // last-input flag is set only when the feed reaches the end.
    size_t fed = piece ? std::min(piece, size) : size;
    size_t start = 0;
    parser->setInput(data, fed, fed == size);
    std::string out, text;
    int textKind = 0;
    for (int i = 0; i < 1000000; ++i) {
        int code = parser->next();
        if (code == xml::kXmlNeedMore) {
            // The consumed count moves start forward, and the next feed is the unconsumed tail
            // plus up to piece new bytes; for example, with size 10, piece 3 and 2 consumed, start
            // becomes 2, fed becomes 6, and bytes 2 to 5 are appended.
            start += parser->consumed();
            fed = std::min(fed + piece, size);
            parser->appendInput(data + start, fed - start, fed == size);
            continue;
        }
        // Any other nonzero code ends the trace with the code and the position, so the scanning
        // paths must also agree on where they fail.
        if (code != 0)
            return out + "|error " + std::to_string(code) + " " + std::to_string(parser->line()) +
                   ":" + std::to_string(parser->column());
        const xml::XmlEvent& e = parser->currentEvent();
        // Text of the same kind joins the pending text, and a change of kind flushes the pending
        // text first.
        if (e.kind == xml::kEventCharacters || e.kind == xml::kEventIgnorableSpace) {
            if (e.kind != textKind && !text.empty())
                out += "|T" + std::to_string(textKind) + ":" + text;
            if (e.kind != textKind)
                text.clear();
            textKind = e.kind;
            text.append(e.text, e.textLength);
            continue;
        }
        // Each non-text event flushes the pending text before its own record is written.
        if (!text.empty())
            out += "|T" + std::to_string(textKind) + ":" + text;
        text.clear();
        out += "|" + std::to_string(e.kind);
        append(out, e.prefix, e.prefixLength);
        append(out, e.name, e.nameLength);
        append(out, e.namespaceName, e.namespaceNameLength);
        append(out, e.text, e.textLength);
        for (size_t a = 0; a < e.attributeCount; ++a) {
            const xml::XmlAttribute& at = e.attributes[a];
            append(out, at.prefix, at.prefixLength);
            append(out, at.localName, at.localNameLength);
            append(out, at.namespaceName, at.namespaceNameLength);
            append(out, at.value, at.valueLength);
        }
        if (e.kind == xml::kEventEndDocument)
            return out + " line " + std::to_string(parser->line());
    }
    // The event cap turns a parser that never ends into an ordinary trace that the paths can
    // compare.
    return out + "|too many events";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // A first byte of 0 means the whole document is fed at once; 1 to 8 are the piece sizes.
    size_t piece = data[0] % 9; // 0: whole
    const uint8_t* doc = data + 1;
    size_t length = size - 1;
    // The portable path's trace is the reference that the other paths are compared against.
    xml::setScanPath(xml::ScanPath::Portable);
    const std::string want = trace(doc, length, piece);
    for (xml::ScanPath path : {xml::ScanPath::Sse2, xml::ScanPath::Avx2}) {
        // A path that cannot be selected on this machine is skipped.
        if (!xml::setScanPath(path))
            continue;
        if (trace(doc, length, piece) != want)
            std::abort();
    }
    // The best path is selected again so that the next input starts from the usual state.
    xml::setScanPath(xml::ScanPath::Best);
    return 0;
}
