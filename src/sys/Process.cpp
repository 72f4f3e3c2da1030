#include "sys/Process.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "sys/FileOps.h"
#include "sys/Text.h"

namespace sys {

int killProcess(pid_t pid) {
    if (pid <= 0) {
        errno = EINVAL;
        return -1;
    }
    return ::kill(pid, SIGKILL);
}

long currentThreadId() {
    return static_cast<long>(::syscall(SYS_gettid));
}

std::string environmentVariable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string executablePath() {
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0)
        return std::string();
    return std::string(buffer.data(), static_cast<size_t>(n));
}

std::string findProgramInPath(const std::string& name) {
    std::string path = environmentVariable("PATH");
    for (const std::string& folder :
         absoluteFolders(path.empty() ? "/usr/local/bin:/usr/bin:/bin" : path)) {
        std::string candidate = (folder == "/" ? std::string() : folder) + "/" + name;
        if (isRegularFile(candidate) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::string();
}

} // namespace sys
