#pragma once

#include <cstdint>
#include <string>

#include "data/Var.h"

namespace base {

// Reads a small XML file whole into a value tree. Anyone who can write the
// folder could put a FIFO or a device at the path, so the file is opened
// without blocking, read only when it is a regular file, and only up to
// `maxSize` bytes. The Null value when the path is empty, nothing readable is
// there, the file is larger than `maxSize` or its text is not a document.
data::Var readXmlFile(const std::string& path, uint64_t maxSize = UINT64_MAX);

} // namespace base
