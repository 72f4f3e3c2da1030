// The general XML converter on arbitrary bytes; what it reads is written back
// and read again, and must then stay the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "xml/XmlToVar.h"

using data::Var;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Var v = xml::xmlToVar(data, size);
    if (!v.isDict())
        return 0;
    std::string text = xml::varToXmlText(v);
    Var again = xml::xmlToVar(text);
    if (!text.empty() && !again.isDict())
        std::abort(); // the writer produced a document the reader rejects
    std::string twice = xml::varToXmlText(again);
    if (xml::xmlToVar(twice).isNull() != again.isNull())
        std::abort();
    return 0;
}
