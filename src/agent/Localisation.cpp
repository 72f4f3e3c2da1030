#include "agent/Localisation.h"

#include <memory>

#include "base/ApplicationPath.h"
#include "base/StringUtil.h"
#include "data/DataFile.h"
#include "data/XmlToVar.h"

namespace agent {
namespace {

struct Layout {
    const char* container;
    const char* identifierAttribute;
};

constexpr Layout kLayouts[] = {
    {"resources", "name"},
    {"locstrings", "id"},
};
constexpr const char kEntryElement[] = "string";

} // namespace

std::string localisationLanguage(const std::string& localeIdentifier) {
    std::string tag = localeIdentifier;
    for (char& c : tag) {
        if (c == '_')
            c = '-';
    }
    return base::chooseLanguage({tag});
}

std::string localisationFilePath(const std::string& language) {
    return base::applicationPath(base::kPathResources) + "/locales/agent-" + language + ".xml";
}

bool readLocalisation(const Var& document, LocalisationTable& table) {
    table.clear();
    if (!document.isDict())
        return false;
    const Var* entries = nullptr;
    const char* identifierAttribute = nullptr;
    for (const Layout& layout : kLayouts) {
        const Var& container = document.get(layout.container);
        if (container.isDict() && container.get(kEntryElement).isArray()) {
            entries = &container.get(kEntryElement);
            identifierAttribute = layout.identifierAttribute;
            break;
        }
    }
    if (!entries)
        return false;
    for (const Var& entry : entries->array()) {
        if (!entry.isString())
            continue;
        const std::string& identifier = entry.attribute(identifierAttribute);
        const std::string& text = entry.string();
        if (!isValidUtf8(identifier) || !isValidUtf8(text))
            continue;
        table[identifier] = text;
    }
    return !table.empty();
}

bool isValidUtf8(const std::string& text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    size_t size = text.size();
    size_t i = 0;
    while (i < size) {
        unsigned char c = bytes[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t length;
        uint32_t codePoint;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            codePoint = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            codePoint = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            codePoint = c & 0x07;
        } else {
            return false;
        }
        if (i + length > size)
            return false;
        for (size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (bytes[i + k] & 0x3F);
        }
        bool overlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
        bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
        if (overlong || surrogate || codePoint > 0x10FFFF)
            return false;
        i += length;
    }
    return true;
}

} // namespace agent
