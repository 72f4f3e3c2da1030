/*
 * Writes a Var tree as indented XML text. varToXmlText emits the declaration and then only the
 * first member of a top-level Dict as the root element. writeElement walks the tree with a work
 * stack of Pending entries instead of recursion, each entry naming a value, its tag and its depth.
 * The Bytes and DataSink forms wrap the text form.
 */
#include <sstream>
#include <string>

#include "data/DataSink.h"
#include "xml/XmlEscape.h"
#include "xml/XmlToVar.h"

namespace xml {

using data::Bytes;
using data::DataSink;
using data::Var;

namespace {

void escapeInto(std::string& out, const std::string& text) {
    xml::appendEscaped(out, text);
}

// Attribute values are escaped; element and attribute names are written as they stand.
void openTag(std::string& out, const std::string& name, const Var& value,
             const std::string& indent) {
    out += indent;
    out.push_back('<');
    out += name;
    for (const auto& [attribute, text] : value.attributes()) {
        out.push_back(' ');
        out += attribute;
        out += "=\"";
        escapeInto(out, text);
        out.push_back('"');
    }
    out.push_back('>');
}

void closeTag(std::string& out, const std::string& name) {
    out += "</";
    out += name;
    out += ">\n";
}

// Elements are written with an explicit stack, so that a deep tree cannot
// overflow the call stack.
struct Pending {
    // Points into the tree or at the root's key, so the tree must outlive the walk.
    const std::string* name;
    const Var* value;
    // Number of tabs in the indent.
    size_t depth;
    bool close; // write the closing line of a Dict
};

void writeElement(std::string& out, const std::string& rootName, const Var& rootValue) {
    std::vector<Pending> work;
    work.push_back({&rootName, &rootValue, 0, false});
    while (!work.empty()) {
        Pending item = work.back();
        work.pop_back();
        std::string indent(item.depth, '\t');
        const Var& v = *item.value;
        if (item.close) {
            out += indent;
            closeTag(out, *item.name);
            continue;
        }
        if (v.isArray()) {
            // The array has no element of its own: each element is written
            // under the same name (the array's own comment is not written).
            const auto& elements = v.array();
            // Pushed in reverse so they pop in order, each with the array's name and depth; e.g. b
            // = ["x", "y"] writes <b>x</b> then <b>y</b> at equal indent.
            for (auto it = elements.rbegin(); it != elements.rend(); ++it)
                work.push_back({item.name, &*it, item.depth, false});
            continue;
        }
        // The comment text goes unescaped on its own line above the element.
        if (!v.comment().empty()) {
            out += indent;
            out += "<!--";
            out += v.comment();
            out += "-->\n";
        }
        switch (v.kind()) {
        case Var::Integer: {
            openTag(out, *item.name, v, indent);
            std::ostringstream s;
            s << static_cast<long long>(v.integer());
            out += s.str();
            closeTag(out, *item.name);
            break;
        }
        case Var::Real: {
            openTag(out, *item.name, v, indent);
            std::ostringstream s;
            // Default stream formatting keeps six significant digits, e.g. 3.14159265 is written
            // as 3.14159.
            s << v.real();
            out += s.str();
            closeTag(out, *item.name);
            break;
        }
        case Var::String:
            openTag(out, *item.name, v, indent);
            escapeInto(out, v.string());
            closeTag(out, *item.name);
            break;
        case Var::Bool:
            openTag(out, *item.name, v, indent);
            out += v.boolean() ? "true" : "false";
            closeTag(out, *item.name);
            break;
        case Var::Dict: {
            openTag(out, *item.name, v, indent);
            out.push_back('\n');
            // The closing entry lies below the members, so it pops after all of them; members go
            // in reverse at depth + 1, so {a: {b: "1"}} writes "<a>\n\t<b>1</b>\n</a>\n".
            work.push_back({item.name, &v, item.depth, true});
            const auto& members = v.dict();
            for (auto it = members.rbegin(); it != members.rend(); ++it)
                work.push_back({&it->first, &it->second, item.depth + 1, false});
            break;
        }
        // Other kinds, such as Null, write no element, though any comment was already written
        // above.
        default:
            break;
        }
    }
}

} // namespace

void varToXml(const Var& value, Bytes& out) {
    out.clear();
    std::string text = varToXmlText(value);
    out.assign(text.begin(), text.end());
}

std::string varToXmlText(const Var& value) {
    std::string out;
    // Non-Dict or empty input gives empty text with no declaration; members after the first are
    // not written.
    if (!value.isDict() || value.dict().empty())
        return out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const auto& first = *value.dict().begin();
    writeElement(out, first.first, first.second);
    return out;
}

bool varToXml(const Var& value, DataSink* sink) {
    if (!sink)
        return false;
    std::string text = varToXmlText(value);
    if (!text.empty())
        sink->write(text.data(), text.size());
    // True whenever a sink is given, also when nothing was written.
    return true;
}

} // namespace xml
