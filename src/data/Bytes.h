#pragma once

#include <cstdint>
#include <vector>

namespace data {

// Bodies, file contents and serialised documents are plain byte vectors.
using Bytes = std::vector<uint8_t>;

} // namespace data
