#pragma once

#include <string>

namespace sys {

// A shared module loaded at run time (dlopen), unloaded when the object goes.
// Its symbols stay private to it: nothing it defines replaces a definition of
// the program that loads it. A module given by path is checked first:
// anything but a regular, whole 64-bit ELF shared object is refused with the
// reason, never handed to the loader (which would block on a FIFO and fault
// on a module cut short). A bare library name is left to the loader's search
// of the system's library folders.
class SharedModule {
public:
    explicit SharedModule(const std::string& path);
    ~SharedModule();
    SharedModule(const SharedModule&) = delete;
    SharedModule& operator=(const SharedModule&) = delete;

    bool isLoaded() const { return m_handle != nullptr; }
    // The address of an exported symbol; null when the module is not loaded
    // or does not export it (error() then says why).
    void* symbol(const char* name);
    // The loader's last complaint, "" when there was none.
    const std::string& error() const { return m_error; }

private:
    void* m_handle = nullptr;
    std::string m_error;
};

} // namespace sys
