#pragma once

#include <string>
#include <string_view>

namespace xml {

// Decodes Base64 (RFC 4648, standard alphabet). White space (space, tab, CR,
// LF) may stand anywhere and is skipped; everything else must be Base64:
// whole groups of four characters, "=" padding only at the end (so "aGk"
// without its padding is refused). False, with `bytes` empty, for anything
// else.
bool decodeBase64(std::string_view text, std::string& bytes);

} // namespace xml
