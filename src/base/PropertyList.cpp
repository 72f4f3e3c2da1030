/*
 * Parses property-list XML by running the bytes through an xml::XMLReader whose only sink, an
 * XMLPListToVar, builds the value handed back.
 */
#include "base/PropertyList.h"

#include <memory>

#include "base/XMLPListToVar.h"
#include "xml/XMLReader.h"

namespace base {

Var parsePropertyList(const void* bytes, size_t length) {
    if (!bytes || length == 0)
        return Var();
    auto converter = std::make_shared<XMLPListToVar>();
    auto reader = std::make_shared<xml::XMLReader>();
    reader->addSink(converter);
    reader->write(bytes, length);
    return converter->takeResult();
}

} // namespace base
