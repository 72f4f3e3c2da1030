#pragma once

#include <cstdint>

namespace xml {

// Character classes of a code point: a set of these flags.
enum CharFlag : uint8_t {
    NCNAME_START_CHAR10 = 1,    // may start a name in XML 1.0 (colon not included)
    NCNAME_CHAR10 = 2,          // may continue a name in XML 1.0
    NCNAME_START_CHAR11 = 4,    // may start a name in XML 1.1
    NCNAME_CHAR11 = 8,          // may continue a name in XML 1.1
    NON_RESTRICTED_CHAR10 = 16, // a Char of XML 1.0
    NON_RESTRICTED_CHAR11 = 32, // a Char of XML 1.1 that is not a RestrictedChar
    WHITESPACE_CHAR = 64,       // space, tab, CR or LF
    CHAR11 = 128,               // a Char of XML 1.1 (restricted characters included)
};

struct CharRange {
    uint32_t first;
    uint8_t flags;
};

struct FlagName {
    uint8_t flags;
    const char* text;
};

// The 256-entry table for code points below 256.
extern const uint8_t* const kLatin1Flags;

// The flags of any code point (none from 10FFFF + 1 on).
uint8_t charFlagsSlow(uint32_t cp);
inline uint8_t charFlags(uint32_t cp) {
    return cp < 256 ? kLatin1Flags[cp] : charFlagsSlow(cp);
}

// The flag set as text: the flag names joined by " | ", "0" for none and
// "UNKNOWN" for a combination that no code point has.
const char* charFlagsText(uint8_t flags);

// The range table above U+00FF (for tests and diagnostics).
const CharRange* charRanges(unsigned& count);

} // namespace xml
