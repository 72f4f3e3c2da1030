// JSON reading of arbitrary bytes: no crash, no sanitizer report; whatever is
// read writes back to text that reads again, and the text is stable after one round.
#include <cstdint>
#include <cstdlib>

#include "data/Json.h"

using data::Var;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Var value = data::jsonToVar(data, size);
    if (value.isNull())
        return 0;
    if (!value.isDict() && !value.isArray())
        std::abort(); // the top level is always an object or an array
    std::string first = data::varToJsonText(value);
    Var again = data::jsonToVar(first);
    if (again.isNull())
        std::abort(); // written text must be readable
    // The first round may turn reals into their 6-digit form and whole reals
    // (such as -0.0) into integers; after that the text is stable.
    std::string second = data::varToJsonText(again);
    Var third = data::jsonToVar(second);
    if (third.isNull() || data::varToJsonText(third) != second)
        std::abort();
    return 0;
}
