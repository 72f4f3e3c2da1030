/*
 * Gives the character flags of a code point. Below 256 it reads one table. Above that it
 * binary-searches ranges sorted by first code point, and each range's flags hold until the next
 * range starts.
 */
#include "xml/CharClass.h"

#include <algorithm>

namespace xml {

namespace {
#include "xml/CharTables.inc"
} // namespace

const uint8_t* const kLatin1Flags = kCharFlagsLatin1;

uint8_t charFlagsSlow(uint32_t cp) {
    if (cp < 256)
        return kCharFlagsLatin1[cp];
    // Last range whose first code point is not above cp.
    const CharRange* end = kCharRanges + sizeof(kCharRanges) / sizeof(kCharRanges[0]);
    const CharRange* it = std::upper_bound(
        kCharRanges, end, cp, [](uint32_t c, const CharRange& r) { return c < r.first; });
    // A code point below the first range's start belongs to no range, so it has no flags.
    if (it == kCharRanges)
        return 0;
    return (it - 1)->flags;
}

const char* charFlagsText(uint8_t flags) {
    for (const FlagName& entry : kFlagNames)
        if (entry.flags == flags)
            return entry.text;
    return "UNKNOWN";
}

const CharRange* charRanges(unsigned& count) {
    count = sizeof(kCharRanges) / sizeof(kCharRanges[0]);
    return kCharRanges;
}

} // namespace xml
