/*
 * Tests xml::xmlToVar and xml::varToXml over stub streams, checking both the converted value and
 * how the code uses the stream: the reader asks for fixed 1024-byte reads, and the writer hands
 * over the whole document in one write. StringSource serves a string and logs every requested
 * count. StringSink keeps each write as a separate string, so the number of writes can be counted.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/DataSink.h"
#include "data/DataSource.h"
#include "xml/XmlToVar.h"

using data::Var;

namespace {

// A source over a string that records the reads asked of it.
class StringSource : public data::DataSource {
public:
    explicit StringSource(std::string text) : m_text(std::move(text)) {}
    std::vector<uint64_t> counts;
    // Logs the requested count before clamping, so tests see what the reader asked for, not what
    // it got. At or past the end it returns 0; otherwise it copies at most what remains.
    uint64_t read(uint64_t offset, void* buffer, uint64_t count) override {
        counts.push_back(count);
        if (offset >= m_text.size())
            return 0;
        uint64_t n = std::min<uint64_t>(count, m_text.size() - offset);
        std::memcpy(buffer, m_text.data() + offset, n);
        return n;
    }
    uint64_t copyTo(uint64_t, data::DataSink&, uint64_t) override { return 0; }
    uint64_t size() override { return m_text.size(); }
    bool isReadOnly() override { return true; }
    void markForDeletion() override {}
    void close() override {}
    void makeReadOnly() override {}
    void setFileTime(int64_t) override {}
    void setFileTimeAlt(int64_t) override {}

private:
    std::string m_text;
};

class StringSink : public data::DataSink {
public:
    std::vector<std::string> writes;
    void write(const void* bytes, uint64_t count) override {
        writes.emplace_back(static_cast<const char*>(bytes), count);
    }
    void fill(uint8_t, uint64_t) override {}
    uint64_t writeAt(uint64_t, const void*, uint64_t) override { return 0; }
    uint64_t writeAtEx(uint64_t, const void*, uint64_t, bool) override { return 0; }
};

} // namespace

TEST(XmlContainers, ConverterReadsAWholeSourceIn1024ByteReads) {
    std::string doc = "<r>";
    for (int i = 0; i < 300; ++i)
        doc += "<i>" + std::to_string(i) + "</i>";
    doc += "</r>";
    StringSource source(doc);
    Var v = xml::xmlToVar(&source);
    // Three hundred children sharing one name under r collapse into a single array under key "i".
    ASSERT_TRUE(v.get("r").get("i").isArray());
    EXPECT_EQ(v.get("r").get("i").arraySize(), 300u);
    ASSERT_FALSE(source.counts.empty());
    // Every read, including the short final one, asks for exactly 1024 bytes.
    for (uint64_t c : source.counts)
        EXPECT_EQ(c, 1024u);
}

TEST(XmlContainers, WriterHandsTheDocumentToASinkInOneWrite) {
    Var doc(Var::Dict);
    doc.member("a") = Var("x");
    StringSink sink;
    EXPECT_TRUE(xml::varToXml(doc, &sink));
    ASSERT_EQ(sink.writes.size(), 1u);
    // The dict's single member becomes the root element, after a UTF-8 declaration and followed by
    // a newline.
    EXPECT_EQ(sink.writes[0], "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>x</a>\n");
    StringSink none;
    // A value that is not a dict still returns true but writes nothing.
    EXPECT_TRUE(xml::varToXml(Var("not a dict"), &none));
    EXPECT_TRUE(none.writes.empty());
    data::Bytes bytes;
    // The Bytes overload must yield the same bytes the sink received.
    xml::varToXml(doc, bytes);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), sink.writes[0]);
}

TEST(XmlContainers, ArrayOfDictAndStringWritesSiblings) {
    Var doc(Var::Dict);
    Var& r = doc.member("r");
    r = Var(Var::Dict);
    Var& items = r.member("item");
    items = Var(Var::Array);
    Var inner(Var::Dict);
    inner.member("x") = Var("1");
    items.append(inner);
    items.append(Var("s"));
    // Each array item becomes a sibling element named after the member. A dict item opens on its
    // own line with its children one tab deeper; a string item stays inline.
    EXPECT_EQ(xml::varToXmlText(doc),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n"
              "\t<item>\n\t\t<x>1</x>\n\t</item>\n\t<item>s</item>\n</r>\n");
}
