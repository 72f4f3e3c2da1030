/*
 * Adapts sys::writeFileAtomically to Bytes and mode_t, reducing its status to a bool.
 */
#include "tandem/AtomicFile.h"

#include "sys/FileOps.h"

namespace tandem {

bool writeFileAtomically(const std::string& path, const data::Bytes& bytes, mode_t mode) {
    return sys::writeFileAtomically(path, bytes.data(), bytes.size(), static_cast<unsigned>(mode))
        .ok();
}

} // namespace tandem
