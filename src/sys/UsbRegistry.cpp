/*
 * Lists the USB device folders under the platform context's registry root and reads hexadecimal
 * number files from an entry or the folders above it. matchingUsbDevices sorts a snapshot of the
 * folder list into a UsbDeviceIterator for next() to hand out. searchNumberProperty resolves links
 * first, so its climb follows the real device tree.
 */
#include "sys/UsbRegistry.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>

#include <boost/filesystem.hpp>

#include "sys/PlatformContext.h"

namespace sys {
namespace {

// Parses sysfs number text such as "18d1\n" as hexadecimal.
std::optional<uint32_t> readHexFile(const boost::filesystem::path& file) {
    boost::system::error_code error;
    if (!boost::filesystem::is_regular_file(file, error))
        return std::nullopt;
    std::ifstream in(file.string());
    std::string text;
    if (!in || !std::getline(in, text))
        return std::nullopt;
    const char* begin = text.c_str();
    // Skipping blanks and then requiring a hex digit means an empty line or "-1" gives no value,
    // instead of strtoul's 0 or its wrapped result; text after the number is ignored.
    while (*begin == ' ' || *begin == '\t')
        ++begin;
    if (!std::isxdigit(static_cast<unsigned char>(*begin)))
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    unsigned long value = std::strtoul(begin, &end, 16);
    // errno is cleared beforehand so that any ERANGE comes from this call; the bound rejects text
    // such as "100000000", which fits unsigned long but not 32 bits.
    if (errno == ERANGE || value > 0xFFFFFFFFul)
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

} // namespace

std::string usbRegistryRoot() {
    return platformContext()->usbRegistryRoot;
}

std::optional<uint32_t> UsbRegistryEntry::searchNumberProperty(const std::string& name) const {
    if (m_path.empty())
        return std::nullopt;
    boost::system::error_code error;
    boost::filesystem::path folder = boost::filesystem::canonical(m_path, error);
    if (error)
        return std::nullopt;
    // The entry first, then its ancestors up to the file-system root.
    for (;;) {
        if (std::optional<uint32_t> value = readHexFile(folder / name))
            return value;
        // At "/" there is no parent path, so the climb ends after the root has been checked.
        if (!folder.has_parent_path() || folder.parent_path() == folder)
            break;
        folder = folder.parent_path();
    }
    return std::nullopt;
}

UsbRegistryEntry UsbDeviceIterator::next() {
    if (m_position >= m_entries.size())
        return UsbRegistryEntry();
    return m_entries[m_position++];
}

UsbDeviceIterator matchingUsbDevices() {
    std::vector<std::string> paths;
    boost::system::error_code error;
    boost::filesystem::directory_iterator it(usbRegistryRoot(), error), end;
    // An iteration error ends the list with the paths gathered so far; a folder whose status
    // cannot be read is skipped.
    for (; !error && it != end; it.increment(error)) {
        boost::system::error_code statusError;
        if (boost::filesystem::is_directory(it->path(), statusError) &&
            boost::filesystem::exists(it->path() / "idVendor", statusError))
            paths.push_back(it->path().string());
    }
    std::sort(paths.begin(), paths.end());
    std::vector<UsbRegistryEntry> entries;
    entries.reserve(paths.size());
    for (std::string& path : paths)
        entries.emplace_back(std::move(path));
    return UsbDeviceIterator(std::move(entries));
}

} // namespace sys
