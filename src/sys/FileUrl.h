#pragma once

#include <string>

namespace sys {

// "file://" URL of an absolute path, percent-encoded (unreserved bytes and "/"
// stay); a folder URL ends in "/". "" for a relative or empty path.
std::string fileUrlFromPath(const std::string& path, bool isDirectory = false);

// The file-system path of a local "file://" URL (empty host or "localhost"):
// decoded, trailing "/" removed except for the root. "" when the text is not
// such a URL or decodes to a NUL byte, which would cut the path short.
std::string pathFromFileUrl(const std::string& url);

// Decodes %XX escapes; a "%" not followed by two hexadecimal digits stays.
std::string percentDecode(const std::string& text);

} // namespace sys
