/*
 * Finds installed application bundles by identifier, lists this user's running bundle processes by
 * reading /proc, and starts applications or URLs. pathForBundleIdentifier searches
 * applicationFolders() with findInFolder, while runningApplications, terminateApplications and
 * startApplication all build on bundleProcesses(), which turns /proc entries into canonical bundle
 * paths below the platform context's roots. startApplication first asks the user's service manager
 * for a transient service and, only when no manager can be reached, falls back to spawnDetached,
 * which openUrl also uses for xdg-open.
 */
#include "sys/Workspace.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sys/FileOps.h"
#include "sys/PlatformContext.h"
#include "sys/Process.h"
#include "sys/PropertyListFile.h"
#include "sys/ScopedFD.h"
#include "sys/Text.h"
#include "sys/UserDirs.h"
#include "sys/UserServiceManager.h"

using data::Var;

namespace sys {

namespace {

// How long the user's manager may take to execute an application it starts.
constexpr std::chrono::milliseconds kManagerStartLimit{10000};

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Returns "" when the path cannot be resolved, for example when it does not exist; callers treat
// "" as "no such thing". The buffer comes from realpath's malloc and is released here.
std::string realPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) {
        return std::string();
    }
    std::string result(resolved);
    std::free(resolved);
    return result;
}

// The NAME.app folder of an executable path ".../NAME.app/Contents/MacOS/...".
std::string bundleOfExecutable(const std::string& path) {
    // rfind picks the last marker, so a bundle nested in another's MacOS folder yields the inner
    // one. For "/opt/X.app/Contents/MacOS/x" the marker starts at the ".app" of "X.app", and
    // position + 4 keeps ".app", giving "/opt/X.app"; a path that ends right at the marker names
    // no executable and gives "".
    static const std::string kMarker = ".app/Contents/MacOS/";
    size_t position = path.rfind(kMarker);
    if (position == std::string::npos || path.size() == position + kMarker.size()) {
        return std::string();
    }
    return path.substr(0, position + 4);
}

// Empty on failure, for an empty link, and when the target fills the whole buffer, since it may
// then have been cut short.
std::string readLink(const std::string& path) {
    char buffer[4096];
    ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) {
        return std::string();
    }
    return std::string(buffer, static_cast<size_t>(length));
}

// /proc cmdline separates arguments with NUL and ends with one, so "a\0b\0" gives {"a", "b"} and
// no empty last argument; at most maxArguments are kept.
std::vector<std::string> commandLine(const std::string& procEntry, size_t maxArguments) {
    std::vector<std::string> arguments;
    Result<std::string> read = readWholeFile(procEntry + "/cmdline");
    if (!read.ok()) {
        return arguments;
    }
    const std::string& contents = *read;
    size_t start = 0;
    while (start < contents.size() && arguments.size() < maxArguments) {
        size_t end = contents.find('\0', start);
        if (end == std::string::npos) {
            end = contents.size();
        }
        arguments.push_back(contents.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

// No roots means every bundle counts. The '/' check keeps "/opt/apps2/X.app" from passing as below
// the root "/opt/apps", and a bundle equal to the root itself is not below it.
bool isBelowRoots(const std::string& bundlePath, const std::vector<std::string>& roots) {
    if (roots.empty()) {
        return true;
    }
    for (const std::string& root : roots) {
        std::string base = realPath(root);
        if (!base.empty() && bundlePath.size() > base.size() &&
            bundlePath.compare(0, base.size(), base) == 0 && bundlePath[base.size()] == '/') {
            return true;
        }
    }
    return false;
}

// Every process of this user that runs from an application bundle, with the
// canonical bundle path. Identifiers are read lazily by the callers.
struct BundleProcess {
    pid_t pid;
    pid_t parent;
    std::string bundlePath;
};

// After the last ')' come a space, a one-character state and a space, so close + 4 is where the
// parent pid starts. Returns 0 when the file cannot be read or is too short.
pid_t parentOf(const std::string& procEntry) {
    Result<std::string> read = readWholeFile(procEntry + "/stat");
    if (!read.ok()) {
        return 0;
    }
    const std::string& stat = *read;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) {
        return 0;
    }
    return static_cast<pid_t>(std::strtol(stat.c_str() + close + 4, nullptr, 10));
}

// executableOfBundle caches each bundle's executable so that several script processes of one
// bundle read its Info.plist once.
std::vector<BundleProcess> bundleProcesses() {
    const std::vector<std::string> roots = platformContext()->runningApplicationRoots;
    std::vector<BundleProcess> result;
    std::map<std::string, std::string> executableOfBundle;
    const uid_t ownUser = ::getuid();
    for (const std::string& name : namesInFolder("/proc").valueOr({})) {
        char* end = nullptr;
        long number = std::strtol(name.c_str(), &end, 10);
        // Only all-digit names under /proc are processes.
        if (number <= 0 || *end != '\0') {
            continue;
        }
        std::string procEntry = "/proc/" + name;
        struct stat owner {};
        if (::stat(procEntry.c_str(), &owner) != 0 || owner.st_uid != ownUser) {
            continue; // only this user's applications, even for root
        }
        std::string exe = readLink(procEntry + "/exe");
        if (exe.empty()) {
            continue; // another user's process, a kernel thread or a zombie
        }
        // The kernel appends " (deleted)", ten characters, to the link of an executable that was
        // removed or replaced while running.
        if (endsWith(exe, " (deleted)")) {
            exe.resize(exe.size() - 10);
        }
        std::string bundle = bundleOfExecutable(exe);
        if (bundle.empty()) {
            // A script in Contents/MacOS runs with its interpreter as the
            // executable and its own path among the first arguments.
            for (const std::string& argument : commandLine(procEntry, 3)) {
                if (argument.empty() || argument[0] != '/') {
                    continue;
                }
                std::string candidate = bundleOfExecutable(argument);
                if (candidate.empty()) {
                    continue;
                }
                // Canonical, so the bundle compares equal to paths found through other links and
                // to the roots' canonical paths.
                candidate = realPath(candidate);
                if (candidate.empty()) {
                    continue;
                }
                auto known = executableOfBundle.find(candidate);
                if (known == executableOfBundle.end()) {
                    known =
                        executableOfBundle.emplace(candidate, bundleExecutable(candidate)).first;
                }
                // The argument must be the bundle's own executable, not just any file inside its
                // MacOS folder.
                if (!known->second.empty() && realPath(argument) == realPath(known->second)) {
                    bundle = candidate;
                    break;
                }
            }
        }
        if (bundle.empty() || !isBelowRoots(bundle, roots)) {
            continue;
        }
        result.push_back({static_cast<pid_t>(number), parentOf(procEntry), bundle});
    }
    // A process started by an instance from its own bundle (a helper, or a
    // script's fork before it executes a command) belongs to that instance.
    std::vector<BundleProcess> instances;
    // A process whose direct parent runs from the same bundle is dropped as a helper; a child of a
    // different bundle stays an instance of its own.
    for (const BundleProcess& process : result) {
        bool helper = std::any_of(result.begin(), result.end(), [&](const BundleProcess& other) {
            return other.pid == process.parent && other.bundlePath == process.bundlePath;
        });
        if (!helper) {
            instances.push_back(process);
        }
    }
    return instances;
}

// Order matters: the platform's folders are searched first, then ~/Applications (only when a home
// is known), then /Applications.
std::vector<std::string> applicationFolders() {
    std::vector<std::string> folders = platformContext()->applicationSearchFolders;
    std::string home = homeDirectory();
    if (!home.empty()) {
        folders.push_back(home + "/Applications");
    }
    folders.push_back("/Applications");
    return folders;
}

std::vector<std::string> sortedEntries(const std::string& folder) {
    std::vector<std::string> names = namesInFolder(folder).valueOr({});
    // Sorted so that, of two bundles with one identifier, the same one is always found.
    std::sort(names.begin(), names.end());
    return names;
}

// A .app folder is never searched inside; another folder is entered only while depth is above 0,
// so depth 1 reaches one level of subfolders.
std::string findInFolder(const std::string& folder, const std::string& bundleId, int depth) {
    for (const std::string& name : sortedEntries(folder)) {
        std::string path = folder + "/" + name;
        if (!isDirectory(path)) {
            continue;
        }
        if (endsWith(name, ".app")) {
            if (bundleIdentifier(path) == bundleId) {
                return path;
            }
        } else if (depth > 0) {
            std::string found = findInFolder(path, bundleId, depth - 1);
            if (!found.empty()) {
                return found;
            }
        }
    }
    return std::string();
}

// Retries after EINTR; false when the other end closes before `size` bytes arrive, which is how
// the caller learns that nothing was written.
bool readFully(int fd, void* buffer, size_t size) {
    auto* bytes = static_cast<char*>(buffer);
    while (size > 0) {
        ssize_t count = ::read(fd, bytes, size);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        bytes += count;
        size -= static_cast<size_t>(count);
    }
    return true;
}

void closeFrom(int first, int last) {
    if (first > last) {
        return;
    }
#ifdef SYS_close_range
    // close_range closes the whole range at once where the headers know it; otherwise, or when it
    // fails, each number is closed, and errors on numbers that were never open are ignored.
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0) ==
        0) {
        return;
    }
#endif
    for (int fd = first; fd <= last; ++fd) {
        ::close(fd);
    }
}

// Starts a program detached from this process: a new session, standard
// streams on /dev/null, no inherited descriptors, default signal handling,
// working folder "/". The intermediate child exits at once and is reaped
// here, so no zombie remains. Returns the program's pid.
Result<pid_t> spawnDetached(const std::string& executable,
                            const std::vector<std::string>& arguments) {
    // argv needs non-const char*, so the strings are copied into storage, which is not changed
    // afterwards, leaving the pointers valid.
    std::vector<std::string> storage;
    storage.push_back(executable);
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : storage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    struct rlimit limit {};
    // Without a known limit, descriptors up to 65535 are closed; otherwise up to the soft limit
    // minus one, capped near 2^20 to bound the fallback loop. For a soft limit of 1024, maxFd is
    // 1023.
    int maxFd = 65535;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        maxFd = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20)) - 1;
    }

    // Read ends first: [0] reads, [1] writes. Close-on-exec, so that the
    // program started gets none of them.
    ScopedFD pidPipe[2];
    ScopedFD execPipe[2];
    for (ScopedFD* pipe : {pidPipe, execPipe}) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return Status::fromErrno("pipe");
        pipe[0].reset(ends[0]);
        pipe[1].reset(ends[1]);
    }

    // A double fork: the intermediate child starts a new session, forks the program, reports its
    // pid and exits, so the program is not this process's child and needs no reaping here.
    pid_t intermediate = ::fork();
    if (intermediate < 0)
        return Status::fromErrno("fork");
    if (intermediate == 0) {
        // Only async-signal-safe calls from here on.
        ::setsid();
        // A failed fork writes -1 as the pid, which the parent turns into ECHILD.
        pid_t child = ::fork();
        if (child == 0) {
            // The mask and handlers inherited from this process would otherwise pass through exec
            // to the program.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            struct sigaction action {};
            action.sa_handler = SIG_DFL;
            for (int signal = 1; signal < NSIG; ++signal) {
                if (signal != SIGKILL && signal != SIGSTOP) {
                    ::sigaction(signal, &action, nullptr);
                }
            }
            // Should /dev/null not open, the standard streams stay as inherited.
            int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, 0);
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            // Only the exec pipe's write end survives the closing. It is close-on-exec, so a
            // successful exec closes it unwritten, while a failed one sends errno through it.
            int keep = execPipe[1].get();
            closeFrom(3, keep - 1);
            closeFrom(keep + 1, maxFd);
            if (::chdir("/") != 0) {
                // the program starts in the inherited folder then
            }
            ::execv(argv[0], argv.data());
            int error = errno;
            ssize_t ignored = ::write(keep, &error, sizeof error);
            (void)ignored;
            ::_exit(127);
        }
        ssize_t ignored = ::write(pidPipe[1].get(), &child, sizeof child);
        (void)ignored;
        ::_exit(child > 0 ? 0 : 1);
    }

    // Only the children write now: a read ends once both have exited.
    pidPipe[1].reset();
    execPipe[1].reset();
    int status = 0;
    // Reaps the intermediate child; EINTR only restarts the wait.
    while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t child = 0;
    if (!readFully(pidPipe[0].get(), &child, sizeof child) || child <= 0)
        return Status::failure("could not start a process", ECHILD);
    int execError = 0;
    // Blocks until the program has executed (EOF, false) or failed to (errno read, true).
    if (readFully(execPipe[0].get(), &execError, sizeof execError))
        return Status::fromErrno("", execError);
    return child;
}

} // namespace

std::string pathForBundleIdentifier(const std::string& bundleId) {
    // An empty identifier finds nothing rather than any bundle.
    if (bundleId.empty()) {
        return std::string();
    }
    for (const std::string& folder : applicationFolders()) {
        std::string found = findInFolder(folder, bundleId, 1);
        if (!found.empty()) {
            return found;
        }
    }
    return std::string();
}

std::vector<RunningApplication> runningApplications(const std::string& bundleId) {
    std::vector<RunningApplication> result;
    if (bundleId.empty()) {
        return result;
    }
    // Caches each bundle path's identifier so that several processes of one bundle read its
    // Info.plist once.
    std::map<std::string, std::string> identifiers;
    for (const BundleProcess& process : bundleProcesses()) {
        auto known = identifiers.find(process.bundlePath);
        if (known == identifiers.end()) {
            known =
                identifiers.emplace(process.bundlePath, bundleIdentifier(process.bundlePath)).first;
        }
        if (known->second == bundleId) {
            result.push_back({process.pid, process.bundlePath, bundleId});
        }
    }
    return result;
}

void terminateApplications(const std::string& bundleId) {
    // Does not wait, and errors from kill, such as a process that has ended meanwhile, are
    // ignored.
    for (const RunningApplication& application : runningApplications(bundleId)) {
        ::kill(application.pid, SIGTERM);
    }
}

Result<ApplicationStart> startApplication(const std::string& bundlePath,
                                          const std::vector<std::string>& arguments,
                                          bool allowSecondInstance) {
    // Canonical, to compare equal to the canonical paths from bundleProcesses.
    std::string bundle = realPath(bundlePath);
    if (bundle.empty() || !isDirectory(bundle))
        return Status::failure("no application at " + bundlePath, ENOENT);
    // One read of the bundle's Info.plist gives both its executable and its
    // identifier.
    const BundleInfo info = bundleInfo(bundle);
    const std::string& executable = info.executable;
    if (executable.empty() || ::access(executable.c_str(), X_OK) != 0)
        return Status::failure("the application has no executable", ENOEXEC);
    ApplicationStart start;
    // The first process of the same bundle is reported as running; no unit name is given then.
    if (!allowSecondInstance) {
        for (const BundleProcess& process : bundleProcesses()) {
            if (process.bundlePath == bundle) {
                start.pid = process.pid;
                start.wasRunning = true;
                return start;
            }
        }
    }

    TransientService service;
    const std::string& id = info.identifier;
    // Without an identifier the unit is named after the executable's file name.
    service.unitName = applicationUnitName(platformContext()->applicationLauncherName,
                                           id.empty() ? lastPathComponent(executable) : id);
    service.description = lastPathComponent(bundle);
    // "Foo.app" is described as "Foo".
    if (endsWith(service.description, ".app"))
        service.description.resize(service.description.size() - 4);
    service.executable = executable;
    service.arguments = arguments;
    Result<StartedService> started = startTransientService(service, kManagerStartLimit);
    if (started.ok()) {
        start.pid = started->mainPid;
        start.unitName = started->unitName;
        return start;
    }
    // Only an unreachable manager leads to the detached start; any other failure of the manager is
    // returned as it is.
    if (started.status().errorNumber() != kNoUserManager)
        return started.status();

    Result<pid_t> pid = spawnDetached(executable, arguments);
    if (!pid.ok())
        return pid.status();
    start.pid = *pid;
    start.startedWithoutManagerBecause = started.status().message();
    return start;
}

Result<pid_t> openApplication(const std::string& bundlePath,
                              const std::vector<std::string>& arguments, bool allowSecondInstance) {
    Result<ApplicationStart> started = startApplication(bundlePath, arguments, allowSecondInstance);
    if (!started.ok())
        return started.status();
    return started->pid;
}

Status openUrl(const std::string& url) {
    // A leading "-" would be read as an option by the opener.
    if (url.empty() || url[0] == '-' || url.find('\0') != std::string::npos)
        return Status::failure("not a URL to open", EINVAL);
    std::string opener = findProgramInPath("xdg-open");
    if (opener.empty())
        return Status::failure("xdg-open not found", ENOENT);
    Result<pid_t> started = spawnDetached(opener, {url});
    return started.ok() ? Status::success() : started.status();
}

} // namespace sys
