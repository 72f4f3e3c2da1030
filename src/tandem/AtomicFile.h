#pragma once

#include <string>
#include <sys/types.h>

#include "data/Bytes.h"

namespace tandem {

// The settings stores' name for sys::writeFileAtomically (see there): the
// file is replaced in one step, created with `mode` under the process's umask;
// false, with the old file untouched, on any failure.
bool writeFileAtomically(const std::string& path, const data::Bytes& bytes, mode_t mode);

} // namespace tandem
