#include "sys/SharedModule.h"

#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sys {
namespace {

std::string lastLoaderError() {
    const char* text = ::dlerror();
    return text ? text : "";
}

bool readAt(int fd, void* buffer, size_t size, uint64_t offset) {
    size_t done = 0;
    while (done < size) {
        ssize_t got = ::pread(fd, static_cast<char*>(buffer) + done, size - done,
                              static_cast<off_t>(offset + done));
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// Whether `count` records of `size` bytes at `offset` lie inside a file of
// `fileSize` bytes.
bool tableInside(uint64_t offset, uint64_t count, uint64_t size, uint64_t fileSize) {
    if (count == 0)
        return true;
    if (size == 0 || count > fileSize / size)
        return false;
    return offset <= fileSize && count * size <= fileSize - offset;
}

// Why the open file is no module the loader can map safely; "" when it is
// one. The loader maps a module's segments straight from the file, so one
// cut short faults (SIGBUS) on first touch instead of failing: the header,
// the program and section header tables and every loaded segment must lie
// inside the file.
std::string moduleDamage(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::strerror(errno);
    if (!S_ISREG(info.st_mode))
        return "not a regular file";
    const uint64_t fileSize = static_cast<uint64_t>(info.st_size);
    Elf64_Ehdr header{};
    if (fileSize < sizeof header || !readAt(fd, &header, sizeof header, 0))
        return "shorter than an ELF header";
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_type != ET_DYN)
        return "not a 64-bit ELF shared object";
    if (header.e_phentsize != sizeof(Elf64_Phdr) ||
        !tableInside(header.e_phoff, header.e_phnum, header.e_phentsize, fileSize))
        return "damaged: program headers past the end of the file";
    if (!tableInside(header.e_shoff, header.e_shnum, header.e_shentsize, fileSize))
        return "damaged: section table past the end of the file";
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    if (!segments.empty() &&
        !readAt(fd, segments.data(), segments.size() * sizeof(Elf64_Phdr), header.e_phoff))
        return "unreadable program headers";
    for (const Elf64_Phdr& segment : segments) {
        if (segment.p_type == PT_LOAD &&
            (segment.p_offset > fileSize || segment.p_filesz > fileSize - segment.p_offset))
            return "damaged: a segment lies past the end of the file";
    }
    return std::string();
}

} // namespace

SharedModule::SharedModule(const std::string& path) {
    // RTLD_LOCAL keeps the module's symbols out of the global scope, RTLD_NOW
    // reports an unresolved symbol here rather than at its first call.
    constexpr int kFlags = RTLD_NOW | RTLD_LOCAL;
    if (path.find('/') == std::string::npos) {
        // A bare library name: the loader finds it in the system's library
        // folders.
        m_handle = ::dlopen(path.c_str(), kFlags);
        if (!m_handle)
            m_error = lastLoaderError();
        return;
    }
    // Opened without blocking (a FIFO in its place must not hang us) and
    // checked; the loader then gets this very file through its descriptor.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        m_error = path + ": " + std::strerror(errno);
        return;
    }
    if (std::string damage = moduleDamage(fd); !damage.empty()) {
        m_error = path + ": " + damage;
        ::close(fd);
        return;
    }
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd);
    m_handle = ::dlopen(byDescriptor.c_str(), kFlags);
    if (!m_handle)
        m_error = path + ": " + lastLoaderError();
    ::close(fd);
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
