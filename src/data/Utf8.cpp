/*
 * Checks whole texts against the strict UTF-8 rules, stepping over ASCII bytes directly and over
 * other characters by their sequence length.
 */
#include "data/Utf8.h"

namespace data {

bool isValidUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const uint8_t* const end = p + text.size();
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        size_t n = utf8SequenceLength(p, end);
        // A zero length means a malformed or truncated sequence, so one bad byte anywhere makes
        // the whole text invalid.
        if (n == 0)
            return false;
        p += n;
    }
    return true;
}

} // namespace data
