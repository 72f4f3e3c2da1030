#include "tandem/InstanceId.h"

#include <array>
#include <cstdint>

#include <boost/random/mersenne_twister.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "sys/SystemRandom.h"

namespace tandem {

namespace {

// Fills the generator's full state from the system's entropy source; false
// when it cannot deliver it.
bool seedFromUrandom(boost::random::mt19937& engine) {
    std::array<uint32_t, boost::random::mt19937::state_size> words{};
    if (!sys::fillWithSystemRandom(words.data(), sizeof words))
        return false;
    auto first = words.begin();
    engine.seed(first, words.end());
    return true;
}

} // namespace

std::string generateRandomUuid() {
    boost::random::mt19937 engine;
    if (!seedFromUrandom(engine))
        return std::string();
    boost::uuids::basic_random_generator<boost::random::mt19937> generator(&engine);
    boost::uuids::uuid id = generator();
    // Version 4 in the high nibble of byte 6, the standard variant (10) in
    // the two high bits of byte 8.
    id.data[6] = static_cast<uint8_t>((id.data[6] & 0x0F) | 0x40);
    id.data[8] = static_cast<uint8_t>((id.data[8] & 0x3F) | 0x80);
    return boost::uuids::to_string(id);
}

} // namespace tandem
