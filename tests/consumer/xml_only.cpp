// Links OrbelaTandem::xml alone: an XML document to a value and back.
#include <cstdio>
#include <string>

#include "xml/XmlToVar.h"

using data::Var;

int main() {
    Var value = xml::xmlToVar(std::string("<device-set><device>phone</device></device-set>"));
    std::printf("%s", xml::varToXmlText(value).c_str());
    return value.get("device-set").get("device").isString() ? 0 : 1;
}
