#pragma once

#include <string>
#include <string_view>

namespace xml {

// Appends text as XML character data or an attribute value: & < > " and '
// become their predefined references, everything else is copied.
void appendEscaped(std::string& out, std::string_view text);

// As appendEscaped, for text that may hold anything and must read back as
// written: CR becomes &#13; (end-of-line handling would drop it otherwise),
// and what XML 1.0 cannot carry (control characters other than tab, LF and
// CR, U+FFFE, U+FFFF, bytes that are not UTF-8) becomes U+FFFD.
void appendEscapedReadable(std::string& out, std::string_view text);

} // namespace xml
