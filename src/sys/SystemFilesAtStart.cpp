// Puts the system's files behind data::fileManager() before main() runs, in
// every program that links this layer, so that no program has a data file
// open nothing because it never called sys::useSystemFiles(). Nothing calls
// into this file: the layer's users link with
// --undefined=ot_sys_system_files_at_start (the ot_sys target and
// orbela-tandem.pc carry it), which brings it out of the archive.

#include "sys/PosixFileHandler.h"

extern "C" {
extern const char ot_sys_system_files_at_start;
const char ot_sys_system_files_at_start = 0;
}

namespace {

struct SystemFilesAtStart {
    SystemFilesAtStart() { sys::useSystemFiles(); }
};
const SystemFilesAtStart systemFilesAtStart;

} // namespace
