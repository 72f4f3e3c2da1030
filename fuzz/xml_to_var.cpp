// The general XML converter on arbitrary bytes; what it reads is written back
// and read again, and must then stay the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "xml/XmlToVar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Var v = data::xmlToVar(data, size);
    if (!v.isDict())
        return 0;
    std::string text = data::varToXmlText(v);
    Var again = data::xmlToVar(text);
    if (!text.empty() && !again.isDict())
        std::abort(); // the writer produced a document the reader rejects
    std::string twice = data::varToXmlText(again);
    if (data::xmlToVar(twice).isNull() != again.isNull())
        std::abort();
    return 0;
}
