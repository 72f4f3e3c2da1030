/*
 * Computes the SHA-1 digest of a byte buffer with OpenSSL's one-shot SHA1 call, writing into a
 * fixed array.
 */
#include "sys/Digest.h"

#include <openssl/sha.h>

namespace sys {

static_assert(std::tuple_size_v<Sha1Digest> == SHA_DIGEST_LENGTH);

Sha1Digest sha1Digest(const void* bytes, size_t size) {
    Sha1Digest digest{};
    SHA1(static_cast<const unsigned char*>(bytes), size, digest.data());
    return digest;
}

} // namespace sys
