/*
 * Runs the bytes through an XMLReader into an XMLPListToVar sink and returns the value the sink
 * built, or Null.
 */
#include "xml/PropertyList.h"

#include <memory>

#include "xml/XMLReader.h"

namespace xml {

using data::Var;

Var parsePropertyList(const void* bytes, size_t length, PropertyListMode mode) {
    if (!bytes || length == 0)
        return Var();
    auto converter = std::make_shared<base::XMLPListToVar>(mode);
    auto reader = std::make_shared<XMLReader>();
    reader->addSink(converter);
    reader->write(bytes, length);
    // In Lenient mode a failed read still returns whatever the converter built so far.
    if (mode == PropertyListMode::Strict && reader->failed())
        return Var();
    return converter->takeResult();
}

} // namespace xml
