// Pinning-key file reading on arbitrary text: the PEM split and the Base64
// decoder. A decoded key is never longer than 3/4 of its text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/CertificateVerifyMac.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    std::string text(reinterpret_cast<const char*>(bytes), size);
    data::Bytes key;
    int result = base::decodePemKey(text, key);
    if (result != 0 && result != 2 && result != 3)
        std::abort();
    if ((result == 0) == key.empty())
        std::abort();
    if (key.size() > size / 4 * 3)
        std::abort();
    data::Bytes direct = base::base64Decode(text);
    if (direct.size() > size / 4 * 3)
        std::abort();
    return 0;
}
