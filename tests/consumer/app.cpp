// Uses a piece of each layer through the one target it links: writes a value
// as JSON to the file named by its argument and reads it back (data, with no
// set-up of the system's files: linking the platform layer brings them),
// writes a time as text (base), lists the preferred languages (tandem, over
// the platform layer).
#include <cstdio>
#include <string>

#include "base/TimeText.h"
#include "data/DataFile.h"
#include "data/Json.h"
#include "data/Var.h"
#include "tandem/Language.h"

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    data::Var written = data::jsonToVar(std::string(R"({"device":"phone","ids":[4660,1656]})"));
    {
        auto file = data::DataFile::NewEmptyFile(argv[1]);
        if (!file->isValid() || !data::varToJson(written, file.get()))
            return 1;
    }
    auto file = data::DataFile::OpenReadOnlyFile(argv[1]);
    data::Var value = data::jsonToVar(file.get());
    if (!(value == written) || value.get("ids").array().size() != 2)
        return 1;
    std::string when = base::formatUtcTime(0);
    std::vector<std::string> languages = tandem::userPreferredLanguages();
    std::printf("%s %s %zu\n", data::varToJsonText(value).c_str(), when.c_str(), languages.size());
    return 0;
}
