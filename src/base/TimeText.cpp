#include "base/TimeText.h"

#include <ctime>
#include <iomanip>
#include <limits>
#include <sstream>

namespace base {

std::string formatUtcTime(int64_t seconds) {
    static const char kFallback[] = "1970-01-01T00:00:01Z";
    try {
        if (seconds < std::numeric_limits<time_t>::min() ||
            seconds > std::numeric_limits<time_t>::max())
            return kFallback;
        time_t t = static_cast<time_t>(seconds);
        std::tm broken{};
        if (!gmtime_r(&t, &broken))
            return kFallback;
        std::ostringstream out;
        out << std::put_time(&broken, "%FT%TZ");
        if (!out)
            return kFallback;
        return out.str();
    } catch (...) {
        return kFallback;
    }
}

int64_t parseUtcTime(const std::string& text) {
    try {
        std::istringstream in(text);
        std::tm broken{};
        in >> std::get_time(&broken, "%Y-%m-%dT%H:%M:%SZ");
        if (in.fail())
            return 0;
        // Running out of text before the pattern's final "Z" is a failure too.
        size_t consumed = text.size();
        if (!in.eof()) {
            std::streampos position = in.tellg();
            if (position < 0)
                return 0;
            consumed = static_cast<size_t>(position);
        }
        if (consumed == 0 || consumed > text.size() || text[consumed - 1] != 'Z')
            return 0;
        // Read as UTC directly; this is what correcting a local mktime by the
        // local offset intends, without its errors around daylight-saving changes.
        broken.tm_isdst = 0;
        time_t t = timegm(&broken);
        if (t == static_cast<time_t>(-1) &&
            !(broken.tm_year == 69 && broken.tm_mon == 11 && broken.tm_mday == 31 &&
              broken.tm_hour == 23 && broken.tm_min == 59 && broken.tm_sec == 59))
            return 0;
        return static_cast<int64_t>(t);
    } catch (...) {
        return 0;
    }
}

} // namespace base
