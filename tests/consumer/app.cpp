// Uses a piece of each layer through the one target it links: reads JSON
// into a value (data), writes a time as text (base), lists the preferred
// languages (tandem, over the platform layer).
#include <cstdio>
#include <string>

#include "base/TimeText.h"
#include "data/Json.h"
#include "data/Var.h"
#include "tandem/Language.h"

int main() {
    Var value = data::jsonToVar(std::string(R"({"device":"phone","ids":[4660,1656]})"));
    if (!value.isDict() || value.get("ids").array().size() != 2)
        return 1;
    std::string when = base::formatUtcTime(0);
    std::vector<std::string> languages = tandem::userPreferredLanguages();
    std::printf("%s %s %zu\n", data::varToJsonText(value).c_str(), when.c_str(), languages.size());
    return 0;
}
