#include "sys/SharedModule.h"
#include "sys/ScopedFD.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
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

// The module's memory as the loader maps it: the loaded segments, each
// backed by the file up to its file size and by zeros beyond.
class ModuleImage {
public:
    ModuleImage(int fd, std::vector<Elf64_Phdr> loads) : m_fd(fd), m_loads(std::move(loads)) {}

    // Whether [address, address + size) lies in the memory of one segment.
    bool holds(uint64_t address, uint64_t size) const {
        return segmentOf(address, size) != nullptr;
    }

    // Reads [address, address + size) as the loader would see it; false when
    // that is not all in one segment.
    bool read(uint64_t address, void* buffer, uint64_t size) const {
        const Elf64_Phdr* segment = segmentOf(address, size);
        if (!segment)
            return false;
        const uint64_t offset = address - segment->p_vaddr;
        const uint64_t fromFile =
            offset >= segment->p_filesz ? 0 : std::min(size, segment->p_filesz - offset);
        std::memset(static_cast<char*>(buffer) + fromFile, 0, size - fromFile);
        return fromFile == 0 ||
               readAt(m_fd, buffer, static_cast<size_t>(fromFile), segment->p_offset + offset);
    }

private:
    const Elf64_Phdr* segmentOf(uint64_t address, uint64_t size) const {
        for (const Elf64_Phdr& segment : m_loads) {
            if (address >= segment.p_vaddr && address - segment.p_vaddr <= segment.p_memsz &&
                size <= segment.p_memsz - (address - segment.p_vaddr))
                return &segment;
        }
        return nullptr;
    }

    int m_fd;
    std::vector<Elf64_Phdr> m_loads;
};

// The largest dynamic section and string table looked at.
constexpr uint64_t kMaxDynamicBytes = 1 << 20;
constexpr uint64_t kMaxStringTableBytes = 16 << 20;

// The dynamic entries the loader reads, up to the closing DT_NULL; empty,
// with the reason in `damage`, when they are not all in memory.
std::vector<Elf64_Dyn> dynamicEntries(const ModuleImage& image,
                                      const std::vector<Elf64_Phdr>& segments,
                                      std::string& damage) {
    const Elf64_Phdr* dynamic = nullptr;
    for (const Elf64_Phdr& segment : segments)
        if (segment.p_type == PT_DYNAMIC)
            dynamic = &segment;
    if (!dynamic || dynamic->p_memsz > kMaxDynamicBytes ||
        !image.holds(dynamic->p_vaddr, dynamic->p_memsz)) {
        damage = "damaged: the dynamic section lies outside the module";
        return {};
    }
    std::vector<Elf64_Dyn> entries(dynamic->p_memsz / sizeof(Elf64_Dyn));
    if (!image.read(dynamic->p_vaddr, entries.data(), entries.size() * sizeof(Elf64_Dyn))) {
        damage = "unreadable dynamic section";
        return {};
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].d_tag == DT_NULL) {
            entries.resize(i);
            return entries;
        }
    }
    damage = "damaged: the dynamic section has no end";
    return {};
}

// Why the tables the dynamic entries name are not where the loader will read
// them; "" when they are.
std::string tablesDamage(const ModuleImage& image, const std::vector<Elf64_Dyn>& entries) {
    // Tables given by address, and those with a size of their own.
    static const std::pair<Elf64_Sxword, Elf64_Sxword> kTables[] = {
        {DT_STRTAB, DT_STRSZ},
        {DT_RELA, DT_RELASZ},
        {DT_REL, DT_RELSZ},
        {DT_JMPREL, DT_PLTRELSZ},
        {DT_INIT_ARRAY, DT_INIT_ARRAYSZ},
        {DT_FINI_ARRAY, DT_FINI_ARRAYSZ},
        {DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ},
        {DT_RELR, DT_RELRSZ},
        {DT_SYMTAB, DT_NULL},
        {DT_HASH, DT_NULL},
        {DT_GNU_HASH, DT_NULL},
        {DT_PLTGOT, DT_NULL},
        {DT_INIT, DT_NULL},
        {DT_FINI, DT_NULL},
        {DT_VERSYM, DT_NULL},
        {DT_VERDEF, DT_NULL},
        {DT_VERNEED, DT_NULL},
    };
    auto valueOf = [&](Elf64_Sxword tag) -> std::optional<uint64_t> {
        for (const Elf64_Dyn& entry : entries)
            if (entry.d_tag == tag)
                return entry.d_un.d_val;
        return std::nullopt;
    };
    for (const auto& [addressTag, sizeTag] : kTables) {
        const std::optional<uint64_t> address = valueOf(addressTag);
        if (!address)
            continue;
        const uint64_t size = sizeTag == DT_NULL ? 1 : valueOf(sizeTag).value_or(0);
        if (!image.holds(*address, std::max<uint64_t>(size, 1)))
            return "damaged: a table of the dynamic section lies outside the module";
    }
    return std::string();
}

// Why the names the dynamic entries give (needed libraries, its own name,
// search paths) are not whole strings of the string table; "" when they are.
std::string namesDamage(const ModuleImage& image, const std::vector<Elf64_Dyn>& entries) {
    uint64_t table = 0, tableSize = 0;
    bool hasTable = false;
    for (const Elf64_Dyn& entry : entries) {
        if (entry.d_tag == DT_STRTAB) {
            table = entry.d_un.d_ptr;
            hasTable = true;
        } else if (entry.d_tag == DT_STRSZ) {
            tableSize = entry.d_un.d_val;
        }
    }
    std::string strings;
    for (const Elf64_Dyn& entry : entries) {
        if (entry.d_tag != DT_NEEDED && entry.d_tag != DT_SONAME && entry.d_tag != DT_RPATH &&
            entry.d_tag != DT_RUNPATH)
            continue;
        if (!hasTable || tableSize > kMaxStringTableBytes)
            return "damaged: a name without a string table";
        if (strings.empty()) {
            strings.resize(tableSize);
            if (!image.read(table, strings.data(), tableSize))
                return "damaged: the string table lies outside the module";
        }
        const uint64_t offset = entry.d_un.d_val;
        if (offset >= tableSize || strings.find('\0', offset) == std::string::npos)
            return "damaged: a name lies outside the string table";
    }
    return std::string();
}

// Why the open file is no module the loader can map safely; "" when it is
// one. The loader maps a module's segments straight from the file, so one
// cut short faults (SIGBUS) on first touch instead of failing; and it reads
// the dynamic section, the tables it names and their names from the mapped
// memory without checking them, so one that points outside faults too. The
// header, the program and section header tables and every loaded segment
// must lie inside the file, and what the dynamic section gives inside the
// loaded segments.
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
    std::vector<Elf64_Phdr> loads;
    for (const Elf64_Phdr& segment : segments) {
        if (segment.p_type != PT_LOAD)
            continue;
        if (segment.p_offset > fileSize || segment.p_filesz > fileSize - segment.p_offset ||
            segment.p_filesz > segment.p_memsz || segment.p_vaddr > UINT64_MAX - segment.p_memsz)
            return "damaged: a segment lies past the end of the file";
        loads.push_back(segment);
    }
    const ModuleImage image(fd, std::move(loads));
    std::string damage;
    const std::vector<Elf64_Dyn> entries = dynamicEntries(image, segments, damage);
    if (!damage.empty())
        return damage;
    if (std::string tables = tablesDamage(image, entries); !tables.empty())
        return tables;
    return namesDamage(image, entries);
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
    const ScopedFD fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.isValid()) {
        m_error = path + ": " + std::strerror(errno);
        return;
    }
    if (std::string damage = moduleDamage(fd.get()); !damage.empty()) {
        m_error = path + ": " + damage;
        return;
    }
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd.get());
    m_handle = ::dlopen(byDescriptor.c_str(), kFlags);
    if (!m_handle)
        m_error = path + ": " + lastLoaderError();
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
