// Links OrbelaTandem::xml alone: an XML document to a value and back.
#include <cstdio>
#include <string>

#include "xml/XmlToVar.h"

int main() {
    Var value = data::xmlToVar(std::string("<device-set><device>phone</device></device-set>"));
    std::printf("%s", data::varToXmlText(value).c_str());
    return value.get("device-set").get("device").isString() ? 0 : 1;
}
