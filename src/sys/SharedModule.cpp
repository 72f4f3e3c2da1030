#include "sys/SharedModule.h"

#include <dlfcn.h>

namespace sys {
namespace {

std::string lastLoaderError() {
    const char* text = ::dlerror();
    return text ? text : "";
}

} // namespace

SharedModule::SharedModule(const std::string& path) {
    // RTLD_LOCAL keeps the module's symbols out of the global scope, RTLD_NOW
    // reports an unresolved symbol here rather than at its first call.
    m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle)
        m_error = lastLoaderError();
}

SharedModule::~SharedModule() {
    if (m_handle)
        ::dlclose(m_handle);
}

void* SharedModule::symbol(const char* name) {
    if (!m_handle)
        return nullptr;
    ::dlerror();
    void* address = ::dlsym(m_handle, name);
    if (!address)
        m_error = lastLoaderError();
    return address;
}

} // namespace sys
