/*
 * Gathers system facts for text and reports: the processor brand from /proc/cpuinfo, installed
 * memory, the distribution's name and version from os-release, and the kernel release from uname.
 * Every file path is resolved under the platform context's systemInfoRoot. readOsRelease feeds
 * both the description and distributionVersion, and parseNumbers turns the os-release and kernel
 * texts into SystemVersion values. Failures come back as a Result carrying ENOENT or ENODATA.
 */
#include "sys/SystemInfo.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <boost/filesystem.hpp>

#include "sys/PlatformContext.h"
#include "sys/Text.h"

namespace sys {
namespace {

// A root of "/" gives "//etc/...": the same file.
std::string rooted(const char* path) {
    return withoutTrailingSlashes(platformContext()->systemInfoRoot) + path;
}

// os-release: KEY=value lines; values may be quoted with " or ' and use
// backslash escapes inside double quotes.
std::map<std::string, std::string> readOsRelease() {
    std::map<std::string, std::string> fields;
    // /usr/lib/os-release is read only when /etc/os-release cannot be opened; when neither opens,
    // the loop reads nothing and the map stays empty.
    std::ifstream in(rooted("/etc/os-release"));
    if (!in)
        in.open(rooted("/usr/lib/os-release"));
    std::string line;
    while (std::getline(in, line)) {
        line = trimWhitespace(line);
        if (line.empty() || line[0] == '#')
            continue;
        size_t equals = line.find('=');
        // Lines without '=' or with an empty key are skipped.
        if (equals == std::string::npos || equals == 0)
            continue;
        std::string key = line.substr(0, equals);
        std::string raw = line.substr(equals + 1);
        std::string value;
        // A quoted value runs to the closing quote, and anything after it is dropped. Inside
        // double quotes a backslash keeps the next character, so "a\"b" gives a"b. An unclosed
        // quote takes the rest of the line.
        if (!raw.empty() && (raw[0] == '"' || raw[0] == '\'')) {
            char quote = raw[0];
            for (size_t i = 1; i < raw.size() && raw[i] != quote; ++i) {
                if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size())
                    ++i;
                value += raw[i];
            }
        } else {
            value = raw;
        }
        // A repeated key keeps its last value.
        fields[key] = value;
    }
    return fields;
}

// Reads up to three leading dotted numbers: "22.04" -> 22, 4, 0.
bool parseNumbers(const std::string& text, SystemVersion& version) {
    int32_t parts[3] = {0, 0, 0};
    size_t pos = 0;
    int count = 0;
    // Tracing "5.15.0-91-generic": 5, dot, 15, dot, 0, then '-' ends the loop. "12" gives 12, 0,
    // 0. Text that does not start with a digit returns false.
    while (count < 3 && pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        int64_t value = 0;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
            value = value * 10 + (text[pos] - '0');
            // Checked on each digit, so a long run of digits fails instead of overflowing the
            // accumulator.
            if (value > INT32_MAX)
                return false;
            ++pos;
        }
        parts[count++] = static_cast<int32_t>(value);
        // A trailing dot, as in "7.", is consumed; the next round then finds no digit, leaving 7,
        // 0, 0.
        if (pos < text.size() && text[pos] == '.')
            ++pos;
        else
            break;
    }
    if (count == 0)
        return false;
    version.major = parts[0];
    version.minor = parts[1];
    version.patch = parts[2];
    return true;
}

std::string kernelRelease() {
    struct utsname names;
    // An empty release makes kernelVersion fail and leaves the kernel part out of the description.
    if (::uname(&names) != 0)
        return std::string();
    return names.release;
}

} // namespace

Result<std::string> processorBrand() {
    std::ifstream in(rooted("/proc/cpuinfo"));
    if (!in)
        return Status::failure("cannot read the processor information", ENOENT);
    std::map<std::string, std::string> found;
    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key = trimWhitespace(line.substr(0, colon));
        // Only the first line with a given key is kept, so when several processors are listed the
        // first one's value is used.
        if (found.count(key) == 0)
            found[key] = trimWhitespace(line.substr(colon + 1));
    }
    // The keys are tried in this order, and an empty value counts as absent.
    for (const char* key : {"model name", "Processor", "Hardware"}) {
        auto it = found.find(key);
        if (it != found.end() && !it->second.empty())
            return it->second;
    }
    return Status::failure("no processor brand", ENODATA);
}

uint64_t physicalMemoryBytes() {
    // The memory blocks of the hot-plug interface add up to the installed
    // memory; sysinfo leaves out what the kernel reserved at boot.
    std::string blocks = rooted("/sys/devices/system/memory");
    std::ifstream sizeFile(blocks + "/block_size_bytes");
    std::string sizeText;
    if (sizeFile >> sizeText) {
        // Read as hexadecimal: "8000000" gives 134217728 bytes (128 MiB).
        uint64_t blockSize = std::strtoull(sizeText.c_str(), nullptr, 16);
        uint64_t total = 0;
        boost::system::error_code error;
        for (boost::filesystem::directory_iterator it(blocks, error), end; !error && it != end;
             it.increment(error)) {
            std::string name = it->path().filename().string();
            // Only entries named memory followed by a digit, such as memory32, are counted;
            // block_size_bytes and the other entries are skipped.
            if (name.rfind("memory", 0) != 0 || name.size() == 6 ||
                !std::isdigit(static_cast<unsigned char>(name[6])))
                continue;
            std::ifstream online(it->path().string() + "/online");
            int state = 0;
            // A block counts only when its online file reads 1; an unreadable file leaves the
            // state at 0.
            if (online >> state && state == 1)
                total += blockSize;
        }
        // A missing block size, an unreadable directory or no online blocks all fall through to
        // sysinfo.
        if (total > 0)
            return total;
    }
    struct sysinfo info;
    if (::sysinfo(&info) != 0)
        return 0;
    // totalram is counted in mem_unit units, and a mem_unit of 0 is taken as 1. Zero is returned
    // when sysinfo fails.
    return static_cast<uint64_t>(info.totalram) * (info.mem_unit ? info.mem_unit : 1);
}

std::string systemVersionDescription() {
    std::map<std::string, std::string> fields = readOsRelease();
    // PRETTY_NAME is preferred, then NAME plus VERSION, then "Linux". The kernel release is
    // appended when uname works, e.g. "NAME 1.0 (kernel 6.1.0)".
    std::string name = fields["PRETTY_NAME"];
    if (name.empty()) {
        name = fields["NAME"];
        if (!name.empty() && !fields["VERSION"].empty())
            name += " " + fields["VERSION"];
    }
    if (name.empty())
        name = "Linux";
    std::string release = kernelRelease();
    if (!release.empty())
        name += " (kernel " + release + ")";
    return name;
}

Result<SystemVersion> distributionVersion() {
    SystemVersion version;
    // A missing VERSION_ID reads as empty and makes parseNumbers fail.
    if (!parseNumbers(readOsRelease()["VERSION_ID"], version))
        return Status::failure("no version number in os-release", ENODATA);
    return version;
}

Result<SystemVersion> kernelVersion() {
    SystemVersion version;
    if (!parseNumbers(kernelRelease(), version))
        return Status::failure("no version number in the kernel release", ENODATA);
    return version;
}

} // namespace sys
