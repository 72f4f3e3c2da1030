/*
 * Maps a locale identifier to a language code and a file path, and reads a localisation document
 * into an identifier-to-text table. readLocalisation tries the layouts of kLayouts in order and
 * uses the first container that holds an array of "string" entries, with that layout's attribute
 * as the identifier.
 */
#include "agent/Localisation.h"

#include <memory>

#include "base/ApplicationPath.h"
#include "base/StringUtil.h"
#include "data/DataFile.h"
#include "xml/XmlToVar.h"

using data::Var;

namespace agent {
namespace {

struct Layout {
    const char* container;
    const char* identifierAttribute;
};

// Order matters: a document with both containers is read as "resources" with its "name"
// attributes.
constexpr Layout kLayouts[] = {
    {"resources", "name"},
    {"locstrings", "id"},
};
constexpr const char kEntryElement[] = "string";

} // namespace

std::string localisationLanguage(const std::string& localeIdentifier) {
    // For example, "pt_BR" becomes "pt-BR" before chooseLanguage picks among the supported codes.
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
        // Identifiers are not checked for duplicates: a later entry with the same identifier
        // replaces the earlier text.
        const std::string& identifier = entry.attribute(identifierAttribute);
        const std::string& text = entry.string();
        if (!isValidUtf8(identifier) || !isValidUtf8(text))
            continue;
        table[identifier] = text;
    }
    // A matching container whose entries are all non-string or invalid UTF-8 still reads as false.
    return !table.empty();
}

} // namespace agent
