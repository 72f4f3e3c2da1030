#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sys {

// The SHA-1 digest of the bytes (OpenSSL's libcrypto).
using Sha1Digest = std::array<uint8_t, 20>;
Sha1Digest sha1Digest(const void* bytes, size_t size);

} // namespace sys
