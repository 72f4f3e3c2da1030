// The property-list converter on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "xml/PropertyList.h"

using data::Var;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Var v = xml::parsePropertyList(data, size);
    Var copy = v;
    (void)copy.isEmpty();
    return 0;
}
