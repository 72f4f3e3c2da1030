// Linked into every test program that links the platform layer: data files
// reach the real file system there from the first test on, as they do in the
// agent once its application loop or service runtime has started.
#include "sys/PosixFileHandler.h"

namespace {

const bool kSystemFilesInUse = [] {
    sys::useSystemFiles();
    return true;
}();

} // namespace
