// Links OrbelaTandem::data alone: reads JSON into a value and writes it back.
#include <cstdio>
#include <string>

#include "data/Json.h"
#include "data/Var.h"

using data::Var;

int main() {
    Var value = data::jsonToVar(std::string(R"({"device":"phone"})"));
    std::printf("%s\n", data::varToJsonText(value).c_str());
    return value.get("device").isString() ? 0 : 1;
}
