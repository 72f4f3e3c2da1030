#include "tandem/InstanceId.h"

#include <cstdint>

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "sys/SystemRandom.h"

namespace tandem {

std::string generateRandomUuid() {
    // All 16 bytes straight from the kernel's random source: no generator in
    // between whose state could be guessed or repeated.
    boost::uuids::uuid id{};
    if (!sys::fillWithSystemRandom(id.data, sizeof id.data).ok())
        return std::string();
    // Version 4 in the high nibble of byte 6, the standard variant (10) in
    // the two high bits of byte 8.
    id.data[6] = static_cast<uint8_t>((id.data[6] & 0x0F) | 0x40);
    id.data[8] = static_cast<uint8_t>((id.data[8] & 0x3F) | 0x80);
    return boost::uuids::to_string(id);
}

} // namespace tandem
