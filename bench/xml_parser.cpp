// The XML pull parser and the XML-to-value converter against expat and libxml2
// on a generated device-list document, in UTF-8 and in UTF-16LE with a BOM.
//
// OT_XML_BENCH_MB sets the document size in MiB (default 64). The program also
// reports the peak RSS of parsing a 1 MiB and a 64 MiB file through
// setReadFunction (in a fresh process each), and prints MB/s ratios at the end.

#include <benchmark/benchmark.h>
#include <expat.h>
#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "data/XmlToVar.h"
#include "xml/XMLPullParser.h"

namespace {

constexpr size_t kChunk = 64 * 1024;

std::string makeDocument(size_t targetBytes) {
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

const std::string& utf8Doc() {
    static const std::string doc = [] {
        const char* mb = std::getenv("OT_XML_BENCH_MB");
        size_t size = (mb ? std::strtoul(mb, nullptr, 10) : 64) << 20;
        return makeDocument(size ? size : (1u << 20));
    }();
    return doc;
}

const std::string& utf16Doc() {
    static const std::string doc = toUtf16LE(utf8Doc());
    return doc;
}

// ---- our pull parser --------------------------------------------------------------------------

size_t consume(const xml::XmlEvent& e) {
    size_t n = e.nameLength + e.textLength + e.namespaceNameLength;
    for (size_t i = 0; i < e.attributeCount; ++i)
        n += e.attributes[i].valueLength + e.attributes[i].localNameLength;
    return n;
}

bool pullWhole(xml::XMLPullParser& parser, const std::string& doc, size_t& sum) {
    parser.setInput(doc.data(), doc.size(), true);
    for (;;) {
        if (parser.next() != 0)
            return false;
        const xml::XmlEvent& e = parser.currentEvent();
        sum += consume(e);
        if (e.kind == xml::kEventEndDocument)
            return true;
    }
}

bool pullChunked(xml::XMLPullParser& parser, const std::string& doc, size_t& sum) {
    const char* base = doc.data();
    size_t fed = std::min(kChunk, doc.size());
    size_t start = 0; // first byte of the parser's current buffer
    parser.setInput(base, fed, fed == doc.size());
    for (;;) {
        int code = parser.next();
        if (code == xml::kXmlNeedMore) {
            start += parser.consumed();
            fed = std::min(fed + kChunk, doc.size());
            parser.appendInput(base + start, fed - start, fed == doc.size());
            continue;
        }
        if (code != 0)
            return false;
        const xml::XmlEvent& e = parser.currentEvent();
        sum += consume(e);
        if (e.kind == xml::kEventEndDocument)
            return true;
    }
}

void BM_Pull(benchmark::State& state, bool utf16, bool chunked) {
    const std::string& doc = utf16 ? utf16Doc() : utf8Doc();
    auto parser = xml::XMLPullParser::create(1);
    size_t sum = 0;
    for (auto _ : state) {
        bool ok = chunked ? pullChunked(*parser, doc, sum) : pullWhole(*parser, doc, sum);
        if (!ok)
            state.SkipWithError("parse failed");
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

// ---- expat ------------------------------------------------------------------------------------

struct ExpatCounts {
    size_t n = 0;
};
void XMLCALL exStart(void* u, const XML_Char* name, const XML_Char** atts) {
    auto* c = static_cast<ExpatCounts*>(u);
    c->n += std::strlen(name);
    for (; *atts; atts += 2)
        c->n += std::strlen(atts[1]);
}
void XMLCALL exEnd(void* u, const XML_Char*) {
    ++static_cast<ExpatCounts*>(u)->n;
}
void XMLCALL exText(void* u, const XML_Char*, int len) {
    static_cast<ExpatCounts*>(u)->n += len;
}
void XMLCALL exComment(void* u, const XML_Char*) {
    ++static_cast<ExpatCounts*>(u)->n;
}

void BM_Expat(benchmark::State& state, bool utf16, bool chunked) {
    const std::string& doc = utf16 ? utf16Doc() : utf8Doc();
    ExpatCounts counts;
    for (auto _ : state) {
        XML_Parser p = XML_ParserCreateNS(nullptr, '\x01');
        XML_SetUserData(p, &counts);
        XML_SetElementHandler(p, exStart, exEnd);
        XML_SetCharacterDataHandler(p, exText);
        XML_SetCommentHandler(p, exComment);
        bool ok = true;
        if (chunked) {
            for (size_t at = 0; ok && at < doc.size(); at += kChunk) {
                size_t n = std::min(kChunk, doc.size() - at);
                ok = XML_Parse(p, doc.data() + at, int(n), at + n == doc.size()) == XML_STATUS_OK;
            }
        } else {
            ok = XML_Parse(p, doc.data(), int(doc.size()), 1) == XML_STATUS_OK;
        }
        XML_ParserFree(p);
        if (!ok)
            state.SkipWithError("expat failed");
    }
    benchmark::DoNotOptimize(counts.n);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

// ---- libxml2 ----------------------------------------------------------------------------------

struct SaxCounts {
    size_t n = 0;
};
void saxStart(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*, int,
              const xmlChar**, int nbAttributes, int, const xmlChar** attributes) {
    auto* c = static_cast<SaxCounts*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
    c->n += std::strlen(reinterpret_cast<const char*>(localname));
    for (int i = 0; i < nbAttributes; ++i)
        c->n += attributes[i * 5 + 4] - attributes[i * 5 + 3];
}
void saxEnd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    ++static_cast<SaxCounts*>(static_cast<xmlParserCtxtPtr>(ctx)->_private)->n;
}
void saxText(void* ctx, const xmlChar*, int len) {
    static_cast<SaxCounts*>(static_cast<xmlParserCtxtPtr>(ctx)->_private)->n += len;
}
void saxComment(void* ctx, const xmlChar*) {
    ++static_cast<SaxCounts*>(static_cast<xmlParserCtxtPtr>(ctx)->_private)->n;
}

void BM_LibxmlSaxPush(benchmark::State& state, bool utf16) {
    const std::string& doc = utf16 ? utf16Doc() : utf8Doc();
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = saxStart;
    sax.endElementNs = saxEnd;
    sax.characters = saxText;
    sax.comment = saxComment;
    SaxCounts counts;
    for (auto _ : state) {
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
        if (!ok)
            state.SkipWithError("libxml2 failed");
    }
    benchmark::DoNotOptimize(counts.n);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

void BM_LibxmlTextReader(benchmark::State& state) {
    const std::string& doc = utf8Doc();
    size_t n = 0;
    for (auto _ : state) {
        xmlTextReaderPtr r =
            xmlReaderForMemory(doc.data(), int(doc.size()), nullptr, nullptr, XML_PARSE_HUGE);
        int ret;
        while ((ret = xmlTextReaderRead(r)) == 1) {
            const xmlChar* name = xmlTextReaderConstLocalName(r);
            n += name ? 1 : 0;
            if (xmlTextReaderHasValue(r))
                n += xmlStrlen(xmlTextReaderConstValue(r));
            while (xmlTextReaderMoveToNextAttribute(r) == 1)
                n += xmlStrlen(xmlTextReaderConstValue(r));
        }
        xmlFreeTextReader(r);
        if (ret != 0)
            state.SkipWithError("xmlTextReader failed");
    }
    benchmark::DoNotOptimize(n);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

// ---- trees ------------------------------------------------------------------------------------

void BM_XmlToVar(benchmark::State& state) {
    const std::string& doc = utf8Doc();
    size_t members = 0;
    for (auto _ : state) {
        Var v = data::xmlToVar(doc);
        members += v.memberCount();
        if (!v.isDict())
            state.SkipWithError("converter failed");
    }
    benchmark::DoNotOptimize(members);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

void BM_LibxmlReadMemory(benchmark::State& state) {
    const std::string& doc = utf8Doc();
    for (auto _ : state) {
        xmlDocPtr d = xmlReadMemory(doc.data(), int(doc.size()), nullptr, nullptr, XML_PARSE_HUGE);
        if (!d)
            state.SkipWithError("xmlReadMemory failed");
        xmlFreeDoc(d);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

// ---- reporting --------------------------------------------------------------------------------

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rates;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end() && run.run_type == Run::RT_Iteration)
                rates[run.benchmark_name()] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatios() {
        auto rate = [&](const std::string& name) {
            auto it = rates.find(name);
            return it == rates.end() ? 0.0 : it->second;
        };
        std::printf(
            "\nMB/s (1 MB = 2^20 bytes) and ratios (ours / peer; >= 1.0 means ours is faster)\n");
        for (const auto& [name, r] : rates)
            std::printf("  %-28s %9.1f MB/s\n", name.c_str(), r / (1 << 20));
        struct Pair {
            const char* ours;
            const char* peer;
        } pairs[] = {
            {"pull/utf8/whole", "expat/utf8/whole"},
            {"pull/utf8/chunked", "expat/utf8/chunked"},
            {"pull/utf8/chunked", "libxml2-sax2-push/utf8"},
            {"pull/utf8/whole", "libxml2-textreader/utf8"},
            {"pull/utf16le/chunked", "expat/utf16le/chunked"},
            {"pull/utf16le/whole", "expat/utf16le/whole"},
            {"pull/utf16le/chunked", "libxml2-sax2-push/utf16le"},
            {"xmlToVar/utf8", "libxml2-xmlReadMemory/utf8"},
        };
        for (const Pair& p : pairs) {
            double a = rate(p.ours), b = rate(p.peer);
            if (a > 0 && b > 0)
                std::printf("  %-22s / %-28s = %.2f\n", p.ours, p.peer, a / b);
        }
    }
};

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
            std::string doc = makeDocument(mb << 20);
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

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--rss-child") == 0)
        return rssChild(argv[2]);
    xmlInitParser();
    std::printf("document: %zu bytes UTF-8, %zu bytes UTF-16LE\n", utf8Doc().size(),
                utf16Doc().size());
    benchmark::RegisterBenchmark("pull/utf8/whole", BM_Pull, false, false);
    benchmark::RegisterBenchmark("pull/utf8/chunked", BM_Pull, false, true);
    benchmark::RegisterBenchmark("expat/utf8/whole", BM_Expat, false, false);
    benchmark::RegisterBenchmark("expat/utf8/chunked", BM_Expat, false, true);
    benchmark::RegisterBenchmark("libxml2-sax2-push/utf8", BM_LibxmlSaxPush, false);
    benchmark::RegisterBenchmark("libxml2-textreader/utf8", BM_LibxmlTextReader);
    benchmark::RegisterBenchmark("pull/utf16le/whole", BM_Pull, true, false);
    benchmark::RegisterBenchmark("pull/utf16le/chunked", BM_Pull, true, true);
    benchmark::RegisterBenchmark("expat/utf16le/whole", BM_Expat, true, false);
    benchmark::RegisterBenchmark("expat/utf16le/chunked", BM_Expat, true, true);
    benchmark::RegisterBenchmark("libxml2-sax2-push/utf16le", BM_LibxmlSaxPush, true);
    benchmark::RegisterBenchmark("xmlToVar/utf8", BM_XmlToVar);
    benchmark::RegisterBenchmark("libxml2-xmlReadMemory/utf8", BM_LibxmlReadMemory);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    reportPeakRss(argv[0]);
    benchmark::Shutdown();
    xmlCleanupParser();
    return 0;
}
