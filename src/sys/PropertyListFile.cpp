/*
 * Reads and writes XML property lists. Reading loads a regular file of up to 64 MiB and parses it
 * strictly with xml::parsePropertyList. Writing starts at varToPropertyList, which emits the XML
 * header and wraps the body in plist tags. writeValue then recurses through dicts and arrays,
 * adding one tab of indent per level and writing strings, integers, reals and booleans as leaf
 * elements.
 */
#include "sys/PropertyListFile.h"

#include <charconv>
#include <cmath>
#include <map>
#include <vector>

#include "sys/FileOps.h"
#include "sys/Preferences.h"
#include "xml/PropertyList.h"
#include "xml/XmlEscape.h"

using data::Var;

namespace sys {

namespace {

// Far above any preference file or Info.plist; a larger file is not read.
constexpr uint64_t kMaxPropertyListFileSize = uint64_t(64) << 20;

void writeValue(std::string& out, const Var& value, int depth) {
    std::string indent(static_cast<size_t>(depth), '\t');
    switch (value.kind()) {
    case Var::Dict: {
        // Keys that differ only in bytes XML cannot carry would collide once
        // escaped: the first one is kept. Members are written in the order of
        // their escaped keys; values a property list cannot hold are left out.
        std::map<std::string, const Var*> members;
        for (const auto& [key, member] : value.dict()) {
            // This test relies on Var's kind order: every kind after Dict, as well as Null, has no
            // property-list form.
            if (member.kind() > Var::Dict || member.isNull()) {
                continue;
            }
            std::string escaped;
            xml::appendEscapedReadable(escaped, key);
            // The map orders members by escaped key, so the same dict is always written in the
            // same byte order.
            members.emplace(std::move(escaped), &member);
        }
        // A dict whose members were all dropped is written as an empty <dict/>.
        if (members.empty()) {
            out += indent + "<dict/>\n";
            return;
        }
        out += indent + "<dict>\n";
        for (const auto& [escaped, member] : members) {
            out += indent + "\t<key>" + escaped + "</key>\n";
            writeValue(out, *member, depth + 1);
        }
        out += indent + "</dict>\n";
        return;
    }
    case Var::Array: {
        std::vector<const Var*> items;
        for (const Var& item : value.array()) {
            // Arrays drop the same kinds as dicts; an array left with no items becomes <array/>.
            if (item.kind() <= Var::Dict && !item.isNull()) {
                items.push_back(&item);
            }
        }
        if (items.empty()) {
            out += indent + "<array/>\n";
            return;
        }
        out += indent + "<array>\n";
        for (const Var* item : items) {
            writeValue(out, *item, depth + 1);
        }
        out += indent + "</array>\n";
        return;
    }
    case Var::String:
        out += indent + "<string>";
        xml::appendEscapedReadable(out, value.string());
        out += "</string>\n";
        return;
    case Var::Integer:
        out += indent + "<integer>" + std::to_string(value.integer()) + "</integer>\n";
        return;
    case Var::Real: {
        double number = value.real();
        std::string text;
        if (std::isnan(number)) {
            text = "nan";
        } else if (std::isinf(number)) {
            // Non-finite numbers are written as the words nan, +infinity and -infinity.
            text = number > 0 ? "+infinity" : "-infinity";
        } else {
            char buffer[64];
            // std::to_chars without a format gives the shortest text that reads back as the same
            // double; for example, 0.1 gives "0.1".
            auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
            text.assign(buffer, error == std::errc() ? end : buffer);
        }
        out += indent + "<real>" + text + "</real>\n";
        return;
    }
    case Var::Bool:
        out += indent + (value.boolean() ? "<true/>\n" : "<false/>\n");
        return;
    default:
        return;
    }
}

} // namespace

Var parsePropertyListText(const std::string& text) {
    return xml::parsePropertyList(text.data(), text.size(), xml::PropertyListMode::Strict);
}

Var readPropertyListFile(const std::string& path) {
    std::string text;
    // Any status other than Read, such as a missing file, an oversized file or an unreadable file,
    // yields a Null Var without parsing.
    if (readRegularFile(path, text, kMaxPropertyListFileSize) != FileReadStatus::Read) {
        return Var();
    }
    return parsePropertyListText(text);
}

std::string varToPropertyList(const Var& dict) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    if (dict.isDict()) {
        writeValue(out, dict, 0);
    } else {
        // A value that is not a dict still gives a well-formed property list holding an empty
        // dict.
        out += "<dict/>\n";
    }
    out += "</plist>\n";
    return out;
}

} // namespace sys
