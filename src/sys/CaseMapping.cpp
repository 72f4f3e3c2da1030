#include "sys/CaseMapping.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>
#include <unicode/uvernum.h>

#include <climits>
#include <memory>
#include <vector>

#include "sys/SharedModule.h"

// The name of an ICU symbol as the library exports it (with its version
// suffix, e.g. u_strToLower_72).
#define OT_ICU_NAME_TEXT(name) #name
#define OT_ICU_NAME(name) OT_ICU_NAME_TEXT(name)

namespace sys {
namespace {

using MapFunction = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// ICU's common library is loaded at the first text that is not plain ASCII:
// most texts are, and a program that maps only those (the agent's
// login-time start) does not pay for loading it.
struct Icu {
    // Kept for the life of the process, as a linked library would be.
    std::unique_ptr<SharedModule> library;
    decltype(&u_strFromUTF8) fromUtf8 = nullptr;
    decltype(&u_strToUTF8) toUtf8 = nullptr;
    MapFunction toLower = nullptr;
    MapFunction toUpper = nullptr;
};

const Icu* icu() {
    static const Icu* const loaded = []() -> const Icu* {
        auto functions = std::make_unique<Icu>();
        functions->library =
            std::make_unique<SharedModule>("libicuuc.so." OT_ICU_NAME(U_ICU_VERSION_MAJOR_NUM));
        SharedModule& module = *functions->library;
        functions->fromUtf8 =
            reinterpret_cast<decltype(&u_strFromUTF8)>(module.symbol(OT_ICU_NAME(u_strFromUTF8)));
        functions->toUtf8 =
            reinterpret_cast<decltype(&u_strToUTF8)>(module.symbol(OT_ICU_NAME(u_strToUTF8)));
        functions->toLower =
            reinterpret_cast<MapFunction>(module.symbol(OT_ICU_NAME(u_strToLower)));
        functions->toUpper =
            reinterpret_cast<MapFunction>(module.symbol(OT_ICU_NAME(u_strToUpper)));
        if (!functions->fromUtf8 || !functions->toUtf8 || !functions->toLower ||
            !functions->toUpper)
            return nullptr;
        // Never freed: static destructors may still map text.
        return functions.release();
    }();
    return loaded;
}

// Plain ASCII maps within ASCII under the root locale's full case mapping:
// only A-Z and a-z change.
bool mapAscii(const std::string& in, std::string& out, bool lower) {
    for (char c : in) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    out = in;
    for (char& c : out) {
        if (lower && c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        else if (!lower && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return true;
}

bool mapUtf8(const std::string& in, std::string& out, bool lower) {
    out.clear();
    if (in.empty())
        return true;
    if (mapAscii(in, out, lower))
        return true;
    const Icu* library = icu();
    if (!library)
        return false;
    MapFunction map = lower ? library->toLower : library->toUpper;
    if (in.size() > static_cast<size_t>(INT32_MAX / 2))
        return false;
    const int32_t inLength = static_cast<int32_t>(in.size());

    // UTF-8 to UTF-16; ill-formed input (including encoded surrogates) fails.
    UErrorCode status = U_ZERO_ERROR;
    int32_t units = 0;
    library->fromUtf8(nullptr, 0, &units, in.data(), inLength, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return false;
    std::vector<UChar> source(static_cast<size_t>(units) + 1);
    status = U_ZERO_ERROR;
    library->fromUtf8(source.data(), static_cast<int32_t>(source.size()), &units, in.data(),
                      inLength, &status);
    if (U_FAILURE(status))
        return false;

    // Full case mapping with the root locale ("" selects root casing).
    std::vector<UChar> mapped(static_cast<size_t>(units) + 16);
    status = U_ZERO_ERROR;
    int32_t mappedLength =
        map(mapped.data(), static_cast<int32_t>(mapped.size()), source.data(), units, "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        mapped.resize(static_cast<size_t>(mappedLength) + 1);
        status = U_ZERO_ERROR;
        mappedLength = map(mapped.data(), static_cast<int32_t>(mapped.size()), source.data(), units,
                           "", &status);
    }
    if (U_FAILURE(status))
        return false;

    // Back to UTF-8.
    int32_t bytes = 0;
    status = U_ZERO_ERROR;
    library->toUtf8(nullptr, 0, &bytes, mapped.data(), mappedLength, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return false;
    std::string result(static_cast<size_t>(bytes) + 1, '\0');
    status = U_ZERO_ERROR;
    library->toUtf8(result.data(), static_cast<int32_t>(result.size()), &bytes, mapped.data(),
                    mappedLength, &status);
    if (U_FAILURE(status))
        return false;
    result.resize(static_cast<size_t>(bytes));
    out = std::move(result);
    return true;
}

} // namespace

namespace {

Result<std::string> mapped(const std::string& in, bool lower) {
    std::string out;
    if (!mapUtf8(in, out, lower))
        return Status::failure("the text cannot be case-mapped (not UTF-8, or no ICU)", EILSEQ);
    return out;
}

} // namespace

Result<std::string> toLowerUtf8(const std::string& in) {
    return mapped(in, true);
}

Result<std::string> toUpperUtf8(const std::string& in) {
    return mapped(in, false);
}

} // namespace sys
