// The push reader fed in chunks whose sizes come from the input must give the
// same element events and the same text as one whole write.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "xml/XMLReader.h"

namespace {

class Recorder : public xml::XMLEventSink {
public:
    std::string log;
    std::string text;
    void startDocument() override { log += "D"; }
    void endDocument() override { log += "E"; }
    void startElement(const std::string& name, const xml::XmlAttributeMap& attributes) override {
        flush();
        log += "<" + name;
        for (const auto& [k, v] : attributes)
            log += " " + k + "=" + v;
        log += ">";
    }
    void endElement(const std::string& name) override {
        flush();
        log += "</" + name + ">";
    }
    void emptyElement(const std::string& name, const xml::XmlAttributeMap& attributes) override {
        startElement(name, attributes);
        log += "/";
    }
    void characters(const std::string& t) override { text += t; }
    void flush() {
        log += "T" + std::to_string(text.size()) + ":" + text;
        text.clear();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    // The first byte gives the number of chunk-size bytes that follow.
    size_t sizes = 1 + data[0] % 16;
    if (size < 1 + sizes)
        return 0;
    const uint8_t* doc = data + 1 + sizes;
    size_t length = size - 1 - sizes;

    auto whole = std::make_shared<Recorder>();
    {
        xml::XMLReader reader;
        reader.addSink(whole);
        reader.write(doc, length);
    }
    auto pieces = std::make_shared<Recorder>();
    xml::XMLReader reader;
    reader.addSink(pieces);
    size_t at = 0;
    for (size_t i = 0; at < length; ++i) {
        size_t n = 1 + data[1 + i % sizes] % 64;
        if (n > length - at)
            n = length - at;
        reader.write(doc + at, n);
        at += n;
    }
    whole->flush();
    pieces->flush();
    // After an error the text of the last run may have been cut at another
    // point, so only runs without error are compared.
    if (!reader.failed() && pieces->log != whole->log)
        std::abort();
    return 0;
}
