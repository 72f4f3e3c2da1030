/*
 * Checks XMLReader, a push front end: write takes bytes in any pieces and calls each sink given to
 * addSink, and lastCode and failed report where parsing stands. RecordingSink keeps the
 * string-and-map callbacks as short strings, merging adjacent text; feed writes a document in
 * given chunk sizes and returns what one sink recorded and the reader's last code. The tests
 * compare random chunkings with one write, show that text split by a write arrives in two pieces,
 * that an error stops all later events, that several sinks see the same events, that view
 * callbacks match string ones, and that strings survive a nested reader.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "xml/XMLReader.h"

namespace {

// Records element events; adjacent text is merged, since a run of text may
// arrive in several pieces.
class RecordingSink : public xml::XMLEventSink {
public:
    std::vector<std::string> events;
    // Counts startDocument calls; feed expects exactly one whatever the chunking.
    int starts = 0;

    void startDocument() override { ++starts; }
    void endDocument() override { events.push_back("END"); }
    void startElement(const std::string& name, const xml::XmlAttributeMap& attributes) override {
        events.push_back("<" + name + attributesText(attributes) + ">");
    }
    void endElement(const std::string& name) override { events.push_back("</" + name + ">"); }
    void emptyElement(const std::string& name, const xml::XmlAttributeMap& attributes) override {
        events.push_back("<" + name + attributesText(attributes) + "/>");
    }
    void characters(const std::string& text) override {
        // rfind with position 0 tests for the "T:" prefix, so text following text is appended to
        // the same record.
        if (!events.empty() && events.back().rfind("T:", 0) == 0)
            events.back() += text;
        else
            events.push_back("T:" + text);
    }

private:
    // Writes the attributes in the map's own iteration order, which the expected strings below
    // show sorted by key.
    static std::string attributesText(const xml::XmlAttributeMap& attributes) {
        std::string out;
        for (const auto& [k, v] : attributes)
            out += " " + k + "=" + v;
        return out;
    }
};

std::vector<std::string> feed(const std::string& doc, std::vector<size_t> chunks, int* code) {
    auto sink = std::make_shared<RecordingSink>();
    xml::XMLReader reader;
    reader.addSink(sink);
    size_t at = 0;
    for (size_t n : chunks) {
        n = std::min(n, doc.size() - at);
        reader.write(doc.data() + at, n);
        at += n;
    }
    // Whatever the chunk list leaves is written in one last piece.
    if (at < doc.size())
        reader.write(doc.data() + at, doc.size() - at);
    if (code)
        *code = reader.lastCode();
    EXPECT_EQ(sink->starts, 1);
    return sink->events;
}

// The documents mix a declaration, an internal entity with markup, a namespace, CRLF and lone CR
// line ends, CDATA, a comment, a processing instruction and a leading byte-order mark.
const char* const kDocuments[] = {
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!DOCTYPE r [<!ENTITY e 'ent<i>x</i>'>]>\n"
    "<r a='1' xmlns:p='urn:p'>\n\t<p:d p:x='&amp;&#x20AC;'>caf\xC3\xA9 &amp; \xF0\x9F\x98\x80"
    " ]] ] &e;&#65;</p:d><!-- note --><![CDATA[raw <cdata> ]]]]><?pi x?><e/>\r\n</r>\n",
    "\xEF\xBB\xBF<a>   long text with\r\nmany\rline\nends</a>",
    "<a><b><c x=\"1\" y='2'/></b><b>t</b></a>",
};

} // namespace

TEST(XmlReader, RandomChunksGiveTheSameEventsAsOneWrite) {
    std::mt19937 rng(12345);
    for (const char* docText : kDocuments) {
        std::string doc(docText);
        int wholeCode = 0;
        auto whole = feed(doc, {doc.size()}, &wholeCode);
        // write gives no end of input, so even the whole document leaves lastCode at kXmlNeedMore.
        EXPECT_EQ(wholeCode, xml::kXmlNeedMore);
        ASSERT_GT(whole.size(), 2u);
        for (int round = 0; round < 300; ++round) {
            std::vector<size_t> chunks;
            // Chunks are 1 to 3 bytes every third round and 1 to 17 otherwise; the list covers at
            // least the document, and feed clamps the last chunk.
            std::uniform_int_distribution<size_t> size(1, round % 3 == 0 ? 3 : 17);
            for (size_t at = 0; at < doc.size();) {
                size_t n = size(rng);
                chunks.push_back(n);
                at += n;
            }
            int code = 0;
            EXPECT_EQ(feed(doc, chunks, &code), whole) << "round " << round;
            EXPECT_EQ(code, xml::kXmlNeedMore);
        }
    }
}

TEST(XmlReader, TextSplitByAChunkArrivesInTwoPieces) {
    struct Pieces : xml::XMLEventSink {
        std::vector<std::string> texts;
        void startDocument() override {}
        void endDocument() override {}
        void startElement(const std::string&, const xml::XmlAttributeMap&) override {}
        void endElement(const std::string&) override {}
        void emptyElement(const std::string&, const xml::XmlAttributeMap&) override {}
        void characters(const std::string& t) override { texts.push_back(t); }
    };
    auto sink = std::make_shared<Pieces>();
    xml::XMLReader reader;
    reader.addSink(sink);
    // The reader does not hold back text across writes: each write delivers the text it has.
    reader.write("<a>hel", 6);
    reader.write("lo</a>", 6);
    EXPECT_EQ(sink->texts, (std::vector<std::string>{"hel", "lo"}));
}

TEST(XmlReader, AnErrorIsFinal) {
    auto sink = std::make_shared<RecordingSink>();
    xml::XMLReader reader;
    reader.addSink(sink);
    reader.write("<a></b>", 7);
    EXPECT_TRUE(reader.failed());
    // After the mismatch the reader reports the failure, and the next write reaches no sink.
    EXPECT_EQ(reader.lastCode(), xml::kXmlTagMismatch);
    size_t before = sink->events.size();
    reader.write("<c/>", 4);
    EXPECT_EQ(sink->events.size(), before);
}

TEST(XmlReader, EverySinkSeesEveryEventInOrder) {
    auto first = std::make_shared<RecordingSink>();
    auto second = std::make_shared<RecordingSink>();
    xml::XMLReader reader;
    reader.addSink(first);
    reader.addSink(second);
    std::string doc = "<a x='1'><b/>t</a>";
    reader.write(doc.data(), doc.size());
    // Sinks are called in the order they were added, and the second records exactly what the first
    // does.
    EXPECT_EQ(first->events, (std::vector<std::string>{"<a x=1>", "<b/>", "T:t", "</a>"}));
    EXPECT_EQ(second->events, first->events);
}

// A sink that reads the views gets the events a string sink gets, with its
// attributes in document order (a local name repeated under two prefixes
// stays repeated; the map of the string callbacks keeps the last value).
TEST(XmlReader, ViewCallbacksSeeWhatStringCallbacksSee) {
    struct ViewSink : RecordingSink {
        std::vector<std::string> views;
        void startElementView(std::string_view name, const xml::XmlAttributeView* a,
                              size_t n) override {
            std::string e = "<" + std::string(name);
            for (size_t i = 0; i < n; ++i)
                e += " " + std::string(a[i].name) + "=" + std::string(a[i].value);
            views.push_back(e + ">");
            // The inherited view method is called too, and the string records must still come out
            // as for a plain RecordingSink.
            RecordingSink::startElementView(name, a, n);
        }
        void endElementView(std::string_view name) override {
            views.push_back("</" + std::string(name) + ">");
            RecordingSink::endElementView(name);
        }
        void charactersView(std::string_view text) override {
            views.push_back("T:" + std::string(text));
            RecordingSink::charactersView(text);
        }
    };
    auto sink = std::make_shared<ViewSink>();
    xml::XMLReader reader;
    reader.addSink(sink);
    const std::string doc = "<r xmlns:p='u' xmlns:q='v' p:k='1' q:k='2' a='&lt;'>x&amp;<b/></r>";
    reader.write(doc.data(), doc.size());
    // Views give attribute names without their prefix in document order, so k comes twice, with
    // &lt; already replaced; the text comes as two views, and b, whose empty-element view ViewSink
    // does not override, appears only in events.
    EXPECT_EQ(sink->views,
              (std::vector<std::string>{"<r p=u q=v k=1 k=2 a=<>", "T:x", "T:&", "</r>"}));
    // The map keeps one k with the later value 2, and the text is merged into one record.
    EXPECT_EQ(sink->events,
              (std::vector<std::string>{"<r a=< k=2 p=u q=v>", "T:x&", "<b/>", "</r>"}));
}

// The string-and-map callbacks get strings the reader keeps from event to
// event; a sink fed again from inside one of them (a second reader, say)
// must not see the outer call's name or attributes change under it.
TEST(XmlReader, StringsOfAnOuterCallSurviveANestedOne) {
    struct Nesting : RecordingSink {
        std::shared_ptr<Nesting> self;
        void startElement(const std::string& name,
                          const xml::XmlAttributeMap& attributes) override {
            // Before recording outer, a second reader writes a whole document into the same sink,
            // so the inner events come first.
            if (name == "outer") {
                xml::XMLReader inner;
                inner.addSink(self);
                const std::string doc = "<inner k='nested'>t</inner>";
                inner.write(doc.data(), doc.size());
            }
            RecordingSink::startElement(name, attributes);
        }
    };
    auto sink = std::make_shared<Nesting>();
    // self lets the sink add itself to the inner reader as a shared pointer; it is reset after the
    // write, since the sink would otherwise own itself.
    sink->self = sink;
    xml::XMLReader reader;
    reader.addSink(sink);
    const std::string doc = "<outer k='v' x='y'>a</outer>";
    reader.write(doc.data(), doc.size());
    sink->self.reset();
    // The outer name and attributes must still read k=v x=y after the inner reader has run.
    EXPECT_EQ(sink->events, (std::vector<std::string>{"<inner k=nested>", "T:t", "</inner>",
                                                      "<outer k=v x=y>", "T:a", "</outer>"}));
}
