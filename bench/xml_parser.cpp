// The XML reader against libxml2's SAX2 push parser (and expat) in the same
// process, interleaved round by round, on three documents: the bench's own
// device records; a device-list-shaped document (default namespace plus one
// prefixed namespace, tab-indented, small text elements, a few attributes on
// outer elements, comments, references and non-ASCII text here and there);
// and a text-heavy one (long paragraphs of text with line breaks, non-ASCII
// letters and references, few tags).
//
// Every streaming contender receives the document in 64 KiB chunks copied
// into its input, as a caller reading from a socket or file must do. Each
// round runs every pair once, ours and the peer in alternating order; the
// ratio of a pair is the peer's time over ours (above 1: ours is faster) and
// is reported as min / median / max over the rounds, which follow one
// untimed warm-up round; memory freed by either side stays with the process
// (a retained allocator), and every timed run ends by settling the
// allocator's deferred work, so each side pays for its own frees.
//
// Each pair is printed with the goal set for it: ours must be that many times
// as fast as the peer (median of the per-round ratios).
//
// Environment: OT_XML_BENCH_MB document size in MiB (default 16),
// OT_XML_BENCH_ROUNDS rounds (default 11), OT_XML_BENCH_CALLGRIND=0 skips the
// instruction counts (the processor's counter through `perf stat` where it
// works, else callgrind on 4 MiB documents, when valgrind is present).
// OT_XML_BENCH_ONLY=text times only the pairs whose name holds that text
// and skips the other measurements.
// `--one NAME DOC ENCODING` runs one contender once (used for the counts).

#include <expat.h>
#include <libxml/parser.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Spread.h"
#include "xml/XMLEventSink.h"
#include "xml/XMLPullParser.h"
#include "xml/XMLReader.h"
#include "xml/XmlToVar.h"

namespace {

constexpr size_t kChunk = 64 * 1024;

// The bench's own document: nested device records with several attributes each.
std::string makeOwnDocument(size_t targetBytes) {
    std::string d;
    d.reserve(targetBytes + 4096);
    d += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<device-set revision=\"20240101\" "
         "xmlns:x=\"urn:orbela:devices\">\n\t<devices>\n";
    static const char* const kMakers[] = {"Tavo &amp; Sons", "Northwind", "Kestrel Mobile",
                                          "Brightline", "Caf\xC3\xA9 Phones"};
    for (unsigned i = 0; d.size() < targetBytes; ++i) {
        if (i % 100 == 0)
            d += "\t\t<!-- devices " + std::to_string(i) + " to " + std::to_string(i + 99) +
                 " -->\n";
        char line[512];
        std::snprintf(line, sizeof line,
                      "\t\t<device id=\"%u\" vendor=\"%s\" model=\"M-%u\" supported=\"%s\" "
                      "x:rank=\"%u\">\n",
                      i, kMakers[i % 5], i * 7 % 1000, i % 3 ? "true" : "false", i % 17);
        d += line;
        std::snprintf(line, sizeof line,
                      "\t\t\t<name>Phone %u &amp; Tablet &#169; edition &#x2122; series</name>\n",
                      i);
        d += line;
        d += "\t\t\t<variants>\n";
        for (unsigned v = 0; v < 2; ++v) {
            std::snprintf(line, sizeof line,
                          "\t\t\t\t<variant code=\"V%u-%u\" region=\"eu\">\n"
                          "\t\t\t\t\t<identification vendor-id=\"0x%04x\" product-id=\"0x%04x\" "
                          "type=\"mtp\"/>\n"
                          "\t\t\t\t\t<description>Variant %u of model %u, sold in shops &lt;since "
                          "2019&gt;</description>\n"
                          "\t\t\t\t</variant>\n",
                          i, v, 0x04e8 + i % 7, 0x6860 + v + i % 4096, v, i);
            d += line;
        }
        d += "\t\t\t</variants>\n\t\t</device>\n";
    }
    d += "\t</devices>\n</device-set>\n";
    return d;
}

std::string toUtf16Ascii(const char* ascii) {
    std::string out;
    for (const char* c = ascii; *c; ++c) {
        out.push_back(*c);
        out.push_back('\0');
    }
    return out;
}

std::string toUtf16LE(const std::string& utf8) {
    std::string out = "\xFF\xFE";
    out.reserve(utf8.size() * 2 + 2);
    const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto* end = p + utf8.size();
    while (p < end) {
        uint32_t cp;
        uint32_t n = xml::decodeUtf8(p, end, &cp);
        if (n >= 1000)
            break;
        p += n;
        uint8_t buf[4];
        uint32_t k = xml::encodeUtf16LE(cp, buf, 4);
        out.append(reinterpret_cast<char*>(buf), k);
    }
    // The declaration says UTF-8; a UTF-16 document must not.
    std::string decl = toUtf16Ascii("encoding=\"UTF-8\"");
    size_t at = out.find(decl);
    if (at != std::string::npos)
        out.replace(at, decl.size(), toUtf16Ascii("encoding=\"UTF-16\""));
    return out;
}

// A device list as the download server serves it: about 40 bytes per element.
std::string makeDeviceListDocument(size_t targetBytes) {
    std::string d;
    d.reserve(targetBytes + 4096);
    d += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<devices xmlns=\"urn:orbela:device-list\" xmlns:t=\"urn:orbela:tandem\" "
         "revision=\"20240612\">\n";
    static const char* const kVendors[] = {
        "Samsung", "Motorola &amp; Lenovo", "Sony", "Xiaomi", "Asus", "Huawei"};
    static const char* const kModels[] = {"Galaxy S21 5G", "Moto g54",
                                          "Xperia 1 V",    "Redmi Note 12",
                                          "Zenfone 10",    "P40 Pro \xE2\x80\x93 Europe"};
    for (unsigned v = 0; d.size() < targetBytes; ++v) {
        char line[256];
        std::snprintf(line, sizeof line,
                      "\t<!-- vendor %u: 20 devices -->\n\t<vendor id=\"%04x\" name=\"%s\">\n", v,
                      0x04e8 + v, kVendors[v % 6]);
        d += line;
        for (unsigned i = 0; i < 20; ++i) {
            unsigned n = v * 20 + i;
            d += i % 5 ? "\t\t<device>\n" : "\t\t<device t:kind=\"tablet\">\n";
            std::snprintf(line, sizeof line,
                          "\t\t\t<model>SM-%c%03u%c</model>\n"
                          "\t\t\t<name>%s</name>\n"
                          "\t\t\t<product>%04x</product>\n"
                          "\t\t\t<mask>0fff</mask>\n"
                          "\t\t\t<supported>%s</supported>\n",
                          'A' + n % 26, n % 1000, 'B' + n % 3, kModels[n % 6], 0x6860 + n % 4096,
                          n % 7 ? "true" : "false");
            d += line;
            if (n % 9 == 0)
                d += "\t\t\t<t:note>Caf\xC3\xA9 edition &#x2122; &lt;EU&gt;</t:note>\n";
            d += "\t\t</device>\n";
        }
        d += "\t</vendor>\n";
    }
    d += "</devices>\n";
    return d;
}

// Text-heavy: a few tags around long paragraphs (1 to 8 KiB) of wrapped
// lines, with a non-ASCII letter every hundred bytes or so and a reference
// about every kilobyte.
std::string makeTextDocument(size_t targetBytes) {
    std::string d;
    d.reserve(targetBytes + 16384);
    d += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<manual xmlns=\"urn:orbela:manual\" "
         "lang=\"en\">\n";
    static const char* const kWords[] = {"the",
                                         "phone",
                                         "connects",
                                         "over",
                                         "USB",
                                         "and",
                                         "is",
                                         "shown",
                                         "in",
                                         "Tandem",
                                         "with",
                                         "its",
                                         "model",
                                         "list",
                                         "settings",
                                         "cache",
                                         "download",
                                         "update",
                                         "device",
                                         "supported",
                                         "Android",
                                         "when",
                                         "a",
                                         "cable",
                                         "attached",
                                         "to",
                                         "computer",
                                         "r\xC3\xA9sum\xC3\xA9",
                                         "caf\xC3\xA9",
                                         "\xE2\x80\x93",
                                         "\xE2\x80\x9Cquoted\xE2\x80\x9D"};
    static const char* const kReferences[] = {"&amp;", "&#169;", "&lt;tag&gt;", "&#x2122;"};
    constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];
    unsigned seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    for (unsigned chapter = 0; d.size() < targetBytes; ++chapter) {
        d += "<chapter n=\"" + std::to_string(chapter) + "\">\n<title>Chapter " +
             std::to_string(chapter) + "</title>\n";
        for (unsigned para = 0; para < 6 && d.size() < targetBytes; ++para) {
            d += "<p>";
            size_t length = 1024 + next() % 7168;
            size_t column = 0;
            for (size_t written = 0; written < length;) {
                unsigned pick = next();
                const char* word =
                    pick % 170 == 0 ? kReferences[pick / 170 % 4] : kWords[pick % kWordCount];
                size_t n = std::strlen(word);
                if (column + n > 72) {
                    d += "\n";
                    column = 0;
                } else if (column) {
                    d += " ";
                    ++column;
                }
                d += word;
                column += n;
                written += n + 1;
            }
            d += "</p>\n";
        }
        d += "</chapter>\n";
    }
    d += "</manual>\n";
    return d;
}

struct Documents {
    std::string utf8;
    std::string utf16;
};

size_t documentBytes() {
    const char* mb = std::getenv("OT_XML_BENCH_MB");
    size_t size = (mb ? std::strtoul(mb, nullptr, 10) : 16) << 20;
    return size ? size : (1u << 20);
}

enum class Shape { Own, Devices, Text };

std::string makeDocument(Shape shape, size_t bytes) {
    switch (shape) {
    case Shape::Devices:
        return makeDeviceListDocument(bytes);
    case Shape::Text:
        return makeTextDocument(bytes);
    case Shape::Own:
        break;
    }
    return makeOwnDocument(bytes);
}

const char* shapeName(Shape shape) {
    return shape == Shape::Devices ? "devices" : shape == Shape::Text ? "text" : "own";
}

Documents makeDocuments(Shape shape, size_t bytes) {
    Documents d;
    d.utf8 = makeDocument(shape, bytes);
    d.utf16 = toUtf16LE(d.utf8);
    return d;
}

// ---- ours ---------------------------------------------------------------------------------------

size_t consume(const xml::XmlEvent& e) {
    size_t n = e.nameLength + e.textLength + e.namespaceNameLength;
    for (size_t i = 0; i < e.attributeCount; ++i)
        n += e.attributes[i].valueLength + e.attributes[i].localNameLength;
    return n;
}

// A streaming caller of the pull parser: each 64 KiB chunk is copied behind
// the bytes the parser has not consumed yet, as XMLReader does.
class PullStream {
public:
    PullStream() : m_parser(xml::XMLPullParser::create(1)) {}

    bool run(const std::string& doc, size_t& sum) {
        size_t at = 0;
        m_used = 0;
        append(doc, at);
        m_parser->setInput(m_buffer.data(), m_used, at == doc.size());
        for (;;) {
            int code = m_parser->next();
            if (code == xml::kXmlNeedMore) {
                size_t consumed = m_parser->consumed();
                std::memmove(m_buffer.data(), m_buffer.data() + consumed, m_used - consumed);
                m_used -= consumed;
                append(doc, at);
                m_parser->appendInput(m_buffer.data(), m_used, at == doc.size());
                continue;
            }
            if (code != 0)
                return false;
            const xml::XmlEvent& e = m_parser->currentEvent();
            sum += consume(e);
            if (e.kind == xml::kEventEndDocument)
                return true;
        }
    }

private:
    void append(const std::string& doc, size_t& at) {
        size_t n = std::min(kChunk, doc.size() - at);
        if (m_buffer.size() < m_used + n)
            m_buffer.resize(std::max(m_used + n, 2 * kChunk));
        std::memcpy(m_buffer.data() + m_used, doc.data() + at, n);
        m_used += n;
        at += n;
    }

    std::unique_ptr<xml::XMLPullParser> m_parser;
    std::vector<uint8_t> m_buffer;
    size_t m_used = 0;
};

// A sink with the string-and-map callbacks only: the reader hands it a name
// string, an attribute map and text strings, as its specified interface does.
class MapSink : public xml::XMLEventSink {
public:
    size_t n = 0;
    void startDocument() override {}
    void endDocument() override {}
    void startElement(const std::string& name, const xml::XmlAttributeMap& attributes) override {
        n += name.size() + attributes.size();
        for (const auto& [key, value] : attributes)
            n += value.size();
    }
    void endElement(const std::string& name) override { n += name.size(); }
    void emptyElement(const std::string& name, const xml::XmlAttributeMap& attributes) override {
        startElement(name, attributes);
    }
    void characters(const std::string& text) override { n += text.size(); }
};

// The same counts through the reader's view callbacks: no strings or maps.
class ViewSink : public MapSink {
public:
    void startElementView(std::string_view name, const xml::XmlAttributeView* a,
                          size_t count) override {
        n += name.size() + count;
        for (size_t i = 0; i < count; ++i)
            n += a[i].value.size();
    }
    void emptyElementView(std::string_view name, const xml::XmlAttributeView* a,
                          size_t count) override {
        startElementView(name, a, count);
    }
    void endElementView(std::string_view name) override { n += name.size(); }
    void charactersView(std::string_view text) override { n += text.size(); }
};

template <class Sink> bool runReader(const std::string& doc, size_t& sum) {
    auto sink = std::make_shared<Sink>();
    xml::XMLReader reader;
    reader.addSink(sink);
    for (size_t at = 0; at < doc.size(); at += kChunk)
        reader.write(doc.data() + at, std::min(kChunk, doc.size() - at));
    sum += sink->n;
    return !reader.failed();
}

bool runXmlToVar(const std::string& doc, size_t& sum) {
    data::Var v = xml::xmlToVar(doc);
    sum += v.memberCount();
    return v.isDict();
}

// ---- peers --------------------------------------------------------------------------------------

struct SaxCounts {
    size_t n = 0;
};
SaxCounts* countsOf(void* ctx) {
    return static_cast<SaxCounts*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
}
void saxStart(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*, int,
              const xmlChar**, int nbAttributes, int, const xmlChar** attributes) {
    SaxCounts* c = countsOf(ctx);
    c->n += std::strlen(reinterpret_cast<const char*>(localname));
    for (int i = 0; i < nbAttributes; ++i)
        c->n += attributes[i * 5 + 4] - attributes[i * 5 + 3];
}
void saxEnd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    ++countsOf(ctx)->n;
}
void saxText(void* ctx, const xmlChar*, int len) {
    countsOf(ctx)->n += len;
}
void saxComment(void* ctx, const xmlChar*) {
    ++countsOf(ctx)->n;
}

bool runLibxmlSaxPush(const std::string& doc, size_t& sum) {
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = saxStart;
    sax.endElementNs = saxEnd;
    sax.characters = saxText;
    sax.comment = saxComment;
    SaxCounts counts;
    xmlParserCtxtPtr ctx = xmlCreatePushParserCtxt(&sax, nullptr, doc.data(), 4, nullptr);
    ctx->_private = &counts;
    xmlCtxtUseOptions(ctx, XML_PARSE_HUGE | XML_PARSE_NONET);
    bool ok = true;
    for (size_t at = 4; ok && at < doc.size(); at += kChunk) {
        size_t n = std::min(kChunk, doc.size() - at);
        ok = xmlParseChunk(ctx, doc.data() + at, int(n), at + n == doc.size()) == 0;
    }
    ok = ok && ctx->wellFormed;
    xmlFreeParserCtxt(ctx);
    sum += counts.n;
    return ok;
}

bool runLibxmlReadMemory(const std::string& doc, size_t& sum) {
    xmlDocPtr d = xmlReadMemory(doc.data(), int(doc.size()), nullptr, nullptr, XML_PARSE_HUGE);
    if (!d)
        return false;
    sum += d->children != nullptr;
    xmlFreeDoc(d);
    return true;
}

void XMLCALL exStart(void* u, const XML_Char* name, const XML_Char** atts) {
    size_t& n = *static_cast<size_t*>(u);
    n += std::strlen(name);
    for (; *atts; atts += 2)
        n += std::strlen(atts[1]);
}
void XMLCALL exEnd(void* u, const XML_Char*) {
    ++*static_cast<size_t*>(u);
}
void XMLCALL exText(void* u, const XML_Char*, int len) {
    *static_cast<size_t*>(u) += len;
}

bool runExpat(const std::string& doc, size_t& sum) {
    XML_Parser p = XML_ParserCreateNS(nullptr, '\x01');
    XML_SetUserData(p, &sum);
    XML_SetElementHandler(p, exStart, exEnd);
    XML_SetCharacterDataHandler(p, exText);
    bool ok = true;
    for (size_t at = 0; ok && at < doc.size(); at += kChunk) {
        size_t n = std::min(kChunk, doc.size() - at);
        ok = XML_Parse(p, doc.data() + at, int(n), at + n == doc.size()) == XML_STATUS_OK;
    }
    XML_ParserFree(p);
    return ok;
}

// ---- rounds -------------------------------------------------------------------------------------

using Runner = std::function<bool(const std::string&, size_t&)>;

struct Pair {
    Pair(std::string n, Runner o, Runner p, const std::string* d, double g)
        : name(std::move(n)), ours(std::move(o)), peer(std::move(p)), doc(d), goal(g) {}
    std::string name;
    Runner ours;
    Runner peer;
    const std::string* doc;
    double goal; // the ratio ours should reach; 0: none set
    std::vector<double> ratios;
    std::vector<double> oursSeconds;
    std::vector<double> peerSeconds;
};

// glibc keeps small freed blocks unmerged until a later large request, so
// part of the cost of a run's frees would be paid, and timed, in whichever
// run comes next. A large request at the end of every timed run makes each
// side pay for its own frees.
void settleAllocator() {
    void* block = std::malloc(1 << 20);
    asm volatile("" : : "r"(block) : "memory"); // keep the pair
    std::free(block);
}

double timeOnce(const Runner& run, const std::string& doc, size_t& sum, bool& ok) {
    auto t0 = std::chrono::steady_clock::now();
    ok = run(doc, sum) && ok;
    settleAllocator();
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(t1 - t0).count();
}

double median(const std::vector<double>& v) {
    return bench::spreadOf(v).median;
}

void runRounds(std::vector<Pair>& pairs, int rounds) {
    size_t sum = 0;
    // One untimed round first: the allocators of both sides then hold the
    // memory they keep between parses, as in a long-running process, rather
    // than taking the first round's fresh pages from the kernel.
    for (Pair& p : pairs) {
        bool ok = true;
        timeOnce(p.ours, *p.doc, sum, ok);
        timeOnce(p.peer, *p.doc, sum, ok);
    }
    for (int round = 0; round < rounds; ++round) {
        for (Pair& p : pairs) {
            bool ok = true;
            double ours, peer;
            if (round % 2 == 0) {
                ours = timeOnce(p.ours, *p.doc, sum, ok);
                peer = timeOnce(p.peer, *p.doc, sum, ok);
            } else {
                peer = timeOnce(p.peer, *p.doc, sum, ok);
                ours = timeOnce(p.ours, *p.doc, sum, ok);
            }
            if (!ok) {
                std::printf("!!! %s: a parse failed\n", p.name.c_str());
                std::exit(1);
            }
            p.ratios.push_back(peer / ours);
            p.oursSeconds.push_back(ours);
            p.peerSeconds.push_back(peer);
        }
    }
    std::printf("sum %zu\n", sum % 10);
}

void printPairs(const std::vector<Pair>& pairs) {
    std::printf("  %-46s %9s %9s   %-28s %s\n", "pair (ours / peer)", "ours MB/s", "peer MB/s",
                "ratio min / p10 / median / p90 / max", "goal");
    for (const Pair& p : pairs) {
        double mb = double(p.doc->size()) / (1 << 20);
        bench::Spread r = bench::spreadOf(p.ratios);
        char goal[32] = "";
        if (p.goal > 0)
            std::snprintf(goal, sizeof goal, ">= %.1f %s", p.goal,
                          r.median >= p.goal ? "met" : "missed");
        std::printf("  %-46s %9.1f %9.1f   %.2f / %.2f / %.2f / %.2f / %.2f   %s\n", p.name.c_str(),
                    mb / median(p.oursSeconds), mb / median(p.peerSeconds), r.min, r.p10, r.median,
                    r.p90, r.max, goal);
    }
}

std::vector<Pair> pairsFor(const Documents& d, const char* tag) {
    std::vector<Pair> pairs;
    auto pull = std::make_shared<PullStream>();
    Runner ours = [pull](const std::string& doc, size_t& sum) { return pull->run(doc, sum); };
    std::string t = tag;
    pairs.emplace_back("pull utf-8 / libxml2 sax2 push [" + t + "]", ours, runLibxmlSaxPush,
                       &d.utf8, 2.5);
    pairs.emplace_back("pull utf-16le / libxml2 sax2 push [" + t + "]", ours, runLibxmlSaxPush,
                       &d.utf16, 2.5);
    pairs.emplace_back("XMLReader strings+map / libxml2 sax2 push [" + t + "]", runReader<MapSink>,
                       runLibxmlSaxPush, &d.utf8, 1.5);
    pairs.emplace_back("XMLReader views / libxml2 sax2 push [" + t + "]", runReader<ViewSink>,
                       runLibxmlSaxPush, &d.utf8, 2.0);
    pairs.emplace_back("xmlToVar / xmlReadMemory+xmlFreeDoc [" + t + "]", runXmlToVar,
                       runLibxmlReadMemory, &d.utf8, 3.0);
    pairs.emplace_back("pull utf-8 / expat [" + t + "]", ours, runExpat, &d.utf8, 0);
    return pairs;
}

// ---- instruction counts -------------------------------------------------------------------------

const std::map<std::string, Runner>& contenders() {
    static const std::map<std::string, Runner> all = [] {
        std::map<std::string, Runner> m;
        auto pull = std::make_shared<PullStream>();
        m["pull"] = [pull](const std::string& doc, size_t& sum) { return pull->run(doc, sum); };
        m["reader-map"] = runReader<MapSink>;
        m["reader-views"] = runReader<ViewSink>;
        m["xmlToVar"] = runXmlToVar;
        m["libxml2-sax2"] = runLibxmlSaxPush;
        m["libxml2-tree"] = runLibxmlReadMemory;
        m["expat"] = runExpat;
        m["none"] = [](const std::string&, size_t&) { return true; };
        return m;
    }();
    return all;
}

constexpr size_t kCountedBytes = 4u << 20;

// `--one NAME own|devices|text utf8|utf16`: one run on a 4 MiB document.
int runOne(const char* name, const char* which, const char* encoding) {
    Shape shape = std::strcmp(which, "devices") == 0 ? Shape::Devices
                  : std::strcmp(which, "text") == 0  ? Shape::Text
                                                     : Shape::Own;
    std::string doc = makeDocument(shape, kCountedBytes);
    if (std::strcmp(encoding, "utf16") == 0)
        doc = toUtf16LE(doc);
    auto it = contenders().find(name);
    if (it == contenders().end())
        return 2;
    size_t sum = 0;
    bool ok = it->second(doc, sum);
    std::printf("%zu %d\n", doc.size(), ok ? 1 : 0);
    return ok ? 0 : 1;
}

// Runs a command and returns the number that follows `key` in its output.
long long numberAfter(const std::string& cmd, const char* key) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    char line[512];
    long long value = -1;
    while (std::fgets(line, sizeof line, p)) {
        const char* at = std::strstr(line, key);
        if (at) {
            std::string digits;
            for (const char* c = at + std::strlen(key); *c && *c != '\n' && *c != ','; ++c)
                if (*c >= '0' && *c <= '9')
                    digits += *c;
            if (!digits.empty())
                value = std::atoll(digits.c_str());
        }
    }
    pclose(p);
    return value;
}

// Whether the processor's instruction counter can be read (virtual machines
// often hide it: perf then prints "<not supported>" where the count would be).
bool perfCounts() {
    return std::system("perf stat -x, -e instructions:u true 2>&1 | grep -q '^[0-9]'") == 0;
}

// Instructions of one run, counted by `tool` ("perf" or "callgrind").
long long instructionsOf(const std::string& tool, const char* self, const char* name,
                         const char* which, const char* encoding) {
    std::string args = std::string("'") + self + "' --one " + name + " " + which + " " + encoding;
    if (tool == "perf") // the count is the first field of its line
        return numberAfter("perf stat -x, -e instructions:u " + args +
                               " 2>&1 >/dev/null | grep '^[0-9]*,.*instructions' | "
                               "sed 's/^/count /'",
                           "count ");
    return numberAfter("valgrind --tool=callgrind --callgrind-out-file=/dev/null " + args + " 2>&1",
                       "Collected : ");
}

// Instructions per byte of each contender, less those of a run that only
// builds the document.
void reportInstructions(const char* self) {
    const char* env = std::getenv("OT_XML_BENCH_CALLGRIND");
    if (env && std::strcmp(env, "0") == 0)
        return;
    std::string tool = perfCounts() ? "perf" : "callgrind";
    if (tool == "callgrind" && std::system("valgrind --version >/dev/null 2>&1"))
        return;
    std::printf("\ninstructions per byte (%s, 4 MiB document, one run)\n", tool.c_str());
    std::printf("  %-13s %-8s %-6s %7s\n", "contender", "document", "input", "instr/B");
    for (Shape shape : {Shape::Own, Shape::Devices, Shape::Text}) {
        const char* which = shapeName(shape);
        Documents d = makeDocuments(shape, kCountedBytes);
        for (const char* encoding : {"utf8", "utf16"}) {
            bool wide = std::strcmp(encoding, "utf16") == 0;
            long long base = instructionsOf(tool, self, "none", which, encoding);
            double bytes = double(wide ? d.utf16.size() : d.utf8.size());
            for (const char* name : {"pull", "libxml2-sax2", "expat", "reader-map", "reader-views",
                                     "xmlToVar", "libxml2-tree"}) {
                bool pullPair =
                    std::strcmp(name, "pull") == 0 || std::strcmp(name, "libxml2-sax2") == 0;
                if (wide && !pullPair)
                    continue;
                long long n = instructionsOf(tool, self, name, which, encoding);
                if (n < 0 || base < 0)
                    continue;
                std::printf("  %-13s %-8s %-6s %7.1f\n", name, which, encoding,
                            double(n - base) / bytes);
            }
        }
    }
}

// Peak RSS of a fresh process parsing a file through setReadFunction.
struct FileReader {
    FILE* f;
};
size_t readFile(void* ctx, uint8_t* buf, size_t n) {
    return std::fread(buf, 1, n, static_cast<FileReader*>(ctx)->f);
}

int rssChild(const char* path) {
    struct rusage before;
    getrusage(RUSAGE_SELF, &before);
    FileReader r{std::fopen(path, "rb")};
    if (!r.f)
        return 2;
    auto parser = xml::XMLPullParser::create(1);
    size_t events = 0;
    int code = parser->setReadFunction(readFile, &r);
    while (code == 0 && (code = parser->next()) == 0) {
        ++events;
        if (parser->currentEvent().kind == xml::kEventEndDocument)
            break;
    }
    std::fclose(r.f);
    struct rusage after;
    getrusage(RUSAGE_SELF, &after);
    std::printf("%ld %ld %zu %d\n", before.ru_maxrss, after.ru_maxrss, events, code);
    return 0;
}

void reportPeakRss(const char* self) {
    for (size_t mb : {size_t(1), size_t(64)}) {
        std::string path =
            "/tmp/ot_xml_bench_" + std::to_string(getpid()) + "_" + std::to_string(mb) + ".xml";
        {
            std::string doc = makeOwnDocument(mb << 20);
            FILE* f = std::fopen(path.c_str(), "wb");
            if (!f)
                continue;
            std::fwrite(doc.data(), 1, doc.size(), f);
            std::fclose(f);
        }
        std::string cmd = std::string("'") + self + "' --rss-child '" + path + "'";
        FILE* p = popen(cmd.c_str(), "r");
        char line[256] = {0};
        if (p) {
            if (!std::fgets(line, sizeof line, p))
                line[0] = 0;
            pclose(p);
        }
        long before = 0, after = 0;
        size_t events = 0;
        int code = -1;
        std::sscanf(line, "%ld %ld %zu %d", &before, &after, &events, &code);
        std::printf("peak RSS, %2zu MiB document through setReadFunction: %ld KiB "
                    "(%ld KiB before parsing; %zu events, code %d)\n",
                    mb, after, before, events, code);
        std::remove(path.c_str());
    }
}

// Namespace lookups: elements that use prefixes bound long before, with few
// or with very many bindings in scope. The time per element should not grow
// with the number of bindings; printed as the ratio of the two, per round.
std::string makeScopeDocument(int prefixes, int elements) {
    std::string doc = "<r";
    for (int i = 0; i < prefixes; ++i)
        doc += " xmlns:p" + std::to_string(i) + "='urn:" + std::to_string(i) + "'";
    doc += ">";
    for (int i = 0; i < elements; ++i)
        doc += "<p" + std::to_string(i % prefixes) + ":e p0:a='' p1:a='' p2:a='' p3:a=''/>";
    return doc + "</r>";
}

// Seconds spent on the elements inside the root, after its start tag.
double timeInsideRoot(const std::string& doc, size_t& sum) {
    auto parser = xml::XMLPullParser::create(1);
    parser->setInput(doc.data(), doc.size(), true);
    std::chrono::steady_clock::time_point start{};
    for (;;) {
        if (parser->next() != 0) {
            std::printf("!!! scope document: a parse failed\n");
            std::exit(1);
        }
        const xml::XmlEvent& e = parser->currentEvent();
        if (e.kind == xml::kEventStartElement)
            start = std::chrono::steady_clock::now();
        sum += consume(e);
        if (e.kind == xml::kEventEndDocument)
            break;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void reportScopeScaling(int rounds) {
    constexpr int kElements = 200000;
    const std::string few = makeScopeDocument(16, kElements);
    const std::string many = makeScopeDocument(100000, kElements);
    std::vector<double> ratios;
    size_t sum = 0;
    for (int round = 0; round <= rounds; ++round) {
        double tFew = timeInsideRoot(few, sum);
        double tMany = timeInsideRoot(many, sum);
        if (round > 0) // the first round warms up
            ratios.push_back(tMany / tFew);
    }
    bench::Spread r = bench::spreadOf(ratios);
    std::printf("\nnamespace lookups, %d elements with 100,000 / 16 bindings in scope: time ratio "
                "%.2f / %.2f / %.2f (min / median / max; 1.00 = no growth) %zu\n",
                kElements, r.min, r.median, r.max, sum % 10);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--rss-child") == 0)
        return rssChild(argv[2]);
    xmlInitParser();
    if (argc == 5 && std::strcmp(argv[1], "--one") == 0)
        return runOne(argv[2], argv[3], argv[4]);
    // A retained allocator: freed memory stays with the process instead of
    // going back to the kernel after every parse, so neither side pays for
    // fresh pages in a round. Large blocks stay in the heap for the same
    // reason (32 MiB is the most glibc allows).
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    const char* r = std::getenv("OT_XML_BENCH_ROUNDS");
    int rounds = r ? std::max(1, std::atoi(r)) : 11;
    size_t bytes = documentBytes();
    const Shape shapes[] = {Shape::Own, Shape::Devices, Shape::Text};
    std::vector<Documents> docs;
    for (Shape shape : shapes)
        docs.push_back(makeDocuments(shape, bytes));
    std::printf("documents (UTF-8 / UTF-16LE bytes):");
    for (size_t i = 0; i < docs.size(); ++i)
        std::printf(" %s %zu / %zu;", shapeName(shapes[i]), docs[i].utf8.size(),
                    docs[i].utf16.size());
    std::printf(" %d rounds, 64 KiB chunks\n", rounds);
    // OT_XML_BENCH_ONLY=text keeps the pairs whose name holds that text.
    const char* only = std::getenv("OT_XML_BENCH_ONLY");
    std::vector<Pair> pairs;
    for (size_t i = 0; i < docs.size(); ++i)
        for (Pair& p : pairsFor(docs[i], shapeName(shapes[i])))
            if (!only || p.name.find(only) != std::string::npos)
                pairs.push_back(std::move(p));
    runRounds(pairs, rounds);
    std::printf("\nMB/s (medians; 1 MB = 2^20 bytes) and speed ratios (peer time / ours; "
                "above 1.00 ours is faster)\n");
    printPairs(pairs);
    if (!only) {
        reportInstructions(argv[0]);
        std::printf("\n");
        reportPeakRss(argv[0]);
        reportScopeScaling(rounds);
    }
    xmlCleanupParser();
    return 0;
}
