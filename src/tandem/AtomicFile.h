#pragma once

#include <string>
#include <sys/types.h>

#include "data/Bytes.h"

namespace tandem {

// Replaces the file at path with the bytes in one step: the bytes go to a new
// temporary file in the same folder, which is flushed to disk and then renamed
// over the old file, so that a reader sees either the old or the new content
// and never a partial file. The new file is created with the given mode (the
// process's umask applies). False, with the old file untouched, when the
// temporary file cannot be created or fully written, or the rename fails.
bool writeFileAtomically(const std::string& path, const data::Bytes& bytes, mode_t mode);

} // namespace tandem
