#include "base/TimeText.h"

#include <ctime>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string_view>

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

namespace {

constexpr const char* kShortDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr const char* kLongDays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                     "Friday", "Saturday", "Sunday"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Whether `text` matches `pattern`, where 'D' stands for a digit, '_' for a
// digit or a space, '*' for any character (a name checked apart) and any
// other character for itself.
bool matches(std::string_view text, std::string_view pattern) {
    if (text.size() != pattern.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool digit = c >= '0' && c <= '9';
        switch (pattern[i]) {
        case 'D':
            if (!digit)
                return false;
            break;
        case '_':
            if (!digit && c != ' ')
                return false;
            break;
        case '*':
            break;
        default:
            if (c != pattern[i])
                return false;
        }
    }
    return true;
}

template <size_t N> bool oneOf(std::string_view text, const char* const (&names)[N]) {
    for (const char* name : names)
        if (text == name)
            return true;
    return false;
}

// "HH:MM:SS" within range.
bool validClock(std::string_view clock) {
    auto number = [&](size_t at) { return (clock[at] - '0') * 10 + (clock[at + 1] - '0'); };
    return number(0) <= 23 && number(3) <= 59 && number(6) <= 60;
}

} // namespace

bool isHttpDate(const std::string& text) {
    std::string_view t(text);
    // IMF-fixdate.
    if (matches(t, "***, DD *** DDDD DD:DD:DD GMT"))
        return oneOf(t.substr(0, 3), kShortDays) && oneOf(t.substr(8, 3), kMonths) &&
               validClock(t.substr(17, 8));
    // asctime form.
    if (matches(t, "*** *** _D DD:DD:DD DDDD"))
        return oneOf(t.substr(0, 3), kShortDays) && oneOf(t.substr(4, 3), kMonths) && t[9] != ' ' &&
               validClock(t.substr(11, 8));
    // The obsolete RFC 850 form: a full day name, then ", DD-Mmm-YY HH:MM:SS GMT".
    size_t comma = t.find(',');
    if (comma == std::string_view::npos || !oneOf(t.substr(0, comma), kLongDays))
        return false;
    std::string_view rest = t.substr(comma);
    return matches(rest, ", DD-***-DD DD:DD:DD GMT") && oneOf(rest.substr(5, 3), kMonths) &&
           validClock(rest.substr(12, 8));
}

} // namespace base
