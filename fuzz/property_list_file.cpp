// The platform layer's property-list reader (Info.plist and preference
// files) on arbitrary bytes: no crash, no sanitizer report; whatever it reads
// writes back to a text that reads again, and a second round changes nothing.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sys/Preferences.h"
#include "sys/PropertyListFile.h"

using data::Var;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Var value = sys::parsePropertyListText(std::string(reinterpret_cast<const char*>(data), size));
    if (!value.isDict())
        return 0;
    std::string first = sys::varToPropertyList(value);
    Var again = sys::parsePropertyListText(first);
    if (!again.isDict())
        std::abort(); // written text must be readable
    if (sys::varToPropertyList(again) != first)
        std::abort();
    return 0;
}
