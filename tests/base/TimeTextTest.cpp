/*
 * Tests conversion between Unix seconds and UTC text of the form YYYY-MM-DDTHH:MM:SSZ, and the
 * recogniser for the three HTTP date forms. Both directions must give the same result whatever the
 * process's local zone is; one test changes TZ to check that and restores it afterwards. Text that
 * does not match exactly parses to 0.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "base/TimeText.h"

using base::formatUtcTime;
using base::parseUtcTime;

TEST(TimeTextTest, FormatsUtcPattern) {
    EXPECT_EQ(formatUtcTime(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(formatUtcTime(1714566645), "2024-05-01T12:30:45Z");
    EXPECT_EQ(formatUtcTime(951782400), "2000-02-29T00:00:00Z");
}

TEST(TimeTextTest, UnconvertibleTimeGivesFallbackOneSecondAfterEpoch) {
    // A time that cannot be converted still gives well-formed text; parsing that text back gives
    // 1, not the input.
    EXPECT_EQ(formatUtcTime(INT64_MAX), "1970-01-01T00:00:01Z");
}

TEST(TimeTextTest, RoundTripsInAnyLocalZone) {
    for (const char* zone : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0",
                             "NZST-12NZDT,M9.5.0,M4.1.0/3"}) {
        // tzset makes the C library reread TZ; the zones have offsets on both sides of UTC and
        // daylight rules, so any use of local time in either direction would break the round trip.
        setenv("TZ", zone, 1);
        tzset();
        for (int64_t t : {int64_t(1), int64_t(86399), int64_t(1714566645), int64_t(1679792400),
                          int64_t(1698541200), int64_t(4102444800)})
            EXPECT_EQ(parseUtcTime(formatUtcTime(t)), t) << zone << " " << t;
    }
    // Restores the default zone so that later tests in the same process are unaffected.
    unsetenv("TZ");
    tzset();
}

// Anything after the date, a CR or a following header line included, is rejected, as are a zone
// other than GMT, hour 24, unknown day or month names, and day padding that does not match the
// form: two digits after the comma, space-padded in the form without one.
TEST(TimeTextTest, HttpDatesAreRecognisedExactly) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", true},
        {"Sunday, 06-Nov-94 08:49:37 GMT", true},
        {"Sun Nov  6 08:49:37 1994", true},
        {"Sun Nov 16 08:49:37 1994", true},
        {"Sun, 06 Nov 1994 08:49:37 GMT\r", false},
        {"Sun, 06 Nov 1994 08:49:37\rGMT", false},
        {"Sun, 06 Nov 1994 08:49:37 GMT\r\nSet-Cookie: a=b", false},
        {"Sun, 06 Nov 1994 08:49:37 UTC", false},
        {"Sun, 06 Nov 1994 24:49:37 GMT", false},
        {"Xyz, 06 Nov 1994 08:49:37 GMT", false},
        {"Sun, 06 Noo 1994 08:49:37 GMT", false},
        {"Sun,  6 Nov 1994 08:49:37 GMT", false},
        {"Sun Nov 6  08:49:37 1994", false},
        {"Sonday, 06-Nov-94 08:49:37 GMT", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(base::isHttpDate(c.text), c.valid) << c.text;
}

// 0 is also the correct result for the epoch text, so a caller cannot tell that apart from a
// failure.
TEST(TimeTextTest, MalformedTextGivesZero) {
    for (const char* text : {"", "2024-05-01T12:30:45", "2024-05-01 12:30:45Z", "garbage",
                             "2024-13-01T12:30:45Z", "2024-05-01T12:30Z"})
        EXPECT_EQ(parseUtcTime(text), 0) << text;
}
