#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace xml {

// Base64 with the standard alphabet (A-Z a-z 0-9 + /) and "=" padding, four
// characters for three bytes.

// The encoded form of the bytes, padded, on one line.
std::string base64Encode(std::string_view bytes);

// Decodes a whole text: white space (space, tab, CR, LF) anywhere is skipped;
// what remains must be whole groups of four alphabet characters, of which the
// last may end in one or two "=". False, with `out` empty, for anything else.
bool base64Decode(std::string_view text, std::string& out);

// The length of the longest start of the text that base64Decode takes
// without white space: whole groups of four alphabet characters, up to and
// including the first group that ends in padding. 0 when the first group is
// not one.
size_t base64DecodablePrefix(std::string_view text);

} // namespace xml
