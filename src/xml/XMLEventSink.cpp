#include "xml/XMLEventSink.h"

#include <utility>

#include "xml/PullParserUnits.h"

namespace xml {

namespace {

// Marks the scratch strings in use for one call; a call made from inside it
// (the sink fed again while handling an event) gets strings of its own.
class ScratchUse {
public:
    explicit ScratchUse(bool& busy) : m_busy(busy), m_owner(!busy) { m_busy = true; }
    ~ScratchUse() {
        if (m_owner)
            m_busy = false;
    }
    ScratchUse(const ScratchUse&) = delete;
    ScratchUse& operator=(const ScratchUse&) = delete;
    bool owner() const { return m_owner; }

private:
    bool& m_busy;
    bool m_owner;
};

// Overwrites `s` with `v`. Most names and texts are short and fit in the
// reused string: the length is set and the bytes copied in place without a
// call. A longer one is copied once, with no filling before.
inline void overwrite(std::string& s, std::string_view v) {
    const size_t n = v.size();
    if (n > 16 || n > s.capacity()) {
        s.clear();
        s.append(v.data(), n);
        return;
    }
    s.resize(n);
    copyShort(s.data(), v.data(), n);
}

} // namespace

// The attributes as a map (a repeated local name keeps its last value), built
// from the nodes of the previous element's map.
const XmlAttributeMap&
XMLEventSink::attributeMap(Scratch& scratch, const XmlAttributeView* attributes, size_t count) {
    XmlAttributeMap& map = scratch.attributes;
    if (count == 0 && map.empty())
        return map;
    while (!map.empty())
        scratch.spareNodes.push_back(map.extract(map.begin()));
    for (size_t i = 0; i < count; ++i) {
        const XmlAttributeView& a = attributes[i];
        if (scratch.spareNodes.empty()) {
            map.insert_or_assign(std::string(a.name), std::string(a.value));
            continue;
        }
        XmlAttributeMap::node_type node = std::move(scratch.spareNodes.back());
        scratch.spareNodes.pop_back();
        overwrite(node.key(), a.name);
        overwrite(node.mapped(), a.value);
        auto placed = map.insert(std::move(node));
        if (!placed.inserted) {
            overwrite(placed.position->second, a.value);
            scratch.spareNodes.push_back(std::move(placed.node));
        }
    }
    return map;
}

// Each view operation copies into the scratch strings and calls its
// string operation. A call made from inside another (the sink fed again while
// it handles an event) builds strings of its own, in a call out of the way
// of the common case.

void XMLEventSink::startElementView(std::string_view name, const XmlAttributeView* attributes,
                                    size_t count) {
    if (m_scratch.busy) [[unlikely]] {
        [&]() __attribute__((noinline)) {
            Scratch own;
            startElement(std::string(name), attributeMap(own, attributes, count));
        }
        ();
        return;
    }
    ScratchUse use(m_scratch.busy);
    overwrite(m_scratch.name, name);
    if (count == 0 && m_scratch.attributes.empty()) [[likely]]
        startElement(m_scratch.name, m_scratch.attributes);
    else
        startElement(m_scratch.name, attributeMap(m_scratch, attributes, count));
}

void XMLEventSink::endElementView(std::string_view name) {
    if (m_scratch.busy) [[unlikely]] {
        [&]() __attribute__((noinline)) {
            endElement(std::string(name));
        }
        ();
        return;
    }
    ScratchUse use(m_scratch.busy);
    overwrite(m_scratch.name, name);
    endElement(m_scratch.name);
}

void XMLEventSink::emptyElementView(std::string_view name, const XmlAttributeView* attributes,
                                    size_t count) {
    if (m_scratch.busy) [[unlikely]] {
        [&]() __attribute__((noinline)) {
            Scratch own;
            emptyElement(std::string(name), attributeMap(own, attributes, count));
        }
        ();
        return;
    }
    ScratchUse use(m_scratch.busy);
    overwrite(m_scratch.name, name);
    if (count == 0 && m_scratch.attributes.empty()) [[likely]]
        emptyElement(m_scratch.name, m_scratch.attributes);
    else
        emptyElement(m_scratch.name, attributeMap(m_scratch, attributes, count));
}

void XMLEventSink::charactersView(std::string_view text) {
    if (m_scratch.busy) [[unlikely]] {
        [&]() __attribute__((noinline)) {
            characters(std::string(text));
        }
        ();
        return;
    }
    ScratchUse use(m_scratch.busy);
    overwrite(m_scratch.text, text);
    characters(m_scratch.text);
}

} // namespace xml
