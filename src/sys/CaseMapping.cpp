#include "sys/CaseMapping.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <climits>
#include <vector>

namespace sys {
namespace {

using MapFunction = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

bool mapUtf8(const std::string& in, std::string& out, MapFunction map) {
    out.clear();
    if (in.empty())
        return true;
    if (in.size() > static_cast<size_t>(INT32_MAX / 2))
        return false;
    const int32_t inLength = static_cast<int32_t>(in.size());

    // UTF-8 to UTF-16; ill-formed input (including encoded surrogates) fails.
    UErrorCode status = U_ZERO_ERROR;
    int32_t units = 0;
    u_strFromUTF8(nullptr, 0, &units, in.data(), inLength, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return false;
    std::vector<UChar> source(static_cast<size_t>(units) + 1);
    status = U_ZERO_ERROR;
    u_strFromUTF8(source.data(), static_cast<int32_t>(source.size()), &units, in.data(), inLength,
                  &status);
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
    u_strToUTF8(nullptr, 0, &bytes, mapped.data(), mappedLength, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return false;
    std::string result(static_cast<size_t>(bytes) + 1, '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(result.data(), static_cast<int32_t>(result.size()), &bytes, mapped.data(),
                mappedLength, &status);
    if (U_FAILURE(status))
        return false;
    result.resize(static_cast<size_t>(bytes));
    out = std::move(result);
    return true;
}

} // namespace

bool toLowerUtf8(const std::string& in, std::string& out) {
    return mapUtf8(in, out, u_strToLower);
}

bool toUpperUtf8(const std::string& in, std::string& out) {
    return mapUtf8(in, out, u_strToUpper);
}

} // namespace sys
