// The agent's login-time start as whole processes, against a plain C program
// doing the same file work (bench/plain_retire.c): both run from fork/exec
// to exit with 20 autostart entries, the agent's own the last, put back
// before every run. The two alternate round by round, so load changes hit
// both alike. Prints the median and spread of each, the median and spread of
// the per-round ratios, whether the agent binds every symbol at start
// (BIND_NOW, as the hardened build does) and the shared objects each
// initialises (LD_DEBUG=libs). Goals: a per-round ratio median of at most
// 1.5 with BIND_NOW, and nothing initialised but the C library, the math
// library and the dynamic loader.
//
//   bench_agent_start [--rounds N]     (other options are ignored)

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <elf.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "Spread.h"

extern char** environ;

namespace {

namespace fs = boost::filesystem;

const std::string kBuildDir = OT_BUILD_DIR;
const std::string kAgent =
    kBuildDir + "/stage/Orbela Tandem Agent.app/Contents/MacOS/Orbela Tandem Agent";
const std::string kPlain = kBuildDir + "/bin/plain_retire";

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

struct Run {
    double wall = -1; // microseconds; -1: did not start or did not exit with 0
    double cpu = 0;   // user + system, microseconds
};

// Runs the program to its end.
Run runOnce(const std::string& program) {
    char* args[] = {const_cast<char*>(program.c_str()), nullptr};
    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, args, environ) != 0)
        return {};
    int status = 0;
    rusage usage = {};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    auto micros = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
    return {std::chrono::duration<double, std::micro>(end - start).count(),
            micros(usage.ru_utime) + micros(usage.ru_stime)};
}

// The shared objects whose initialisers the dynamic loader runs for a
// program, from its LD_DEBUG=libs report.
std::vector<std::string> initialisedObjects(const std::string& program, const std::string& work) {
    std::string prefix = work + "/ld-debug";
    setenv("LD_DEBUG", "libs", 1);
    setenv("LD_DEBUG_OUTPUT", prefix.c_str(), 1);
    runOnce(program);
    unsetenv("LD_DEBUG");
    unsetenv("LD_DEBUG_OUTPUT");
    std::vector<std::string> objects;
    for (fs::directory_iterator it(work), end; it != end; ++it) {
        if (it->path().filename().string().rfind("ld-debug.", 0) != 0)
            continue;
        std::ifstream in(it->path().string());
        std::string line;
        while (std::getline(in, line)) {
            size_t at = line.find("calling init: ");
            if (at != std::string::npos)
                objects.push_back(line.substr(at + 14));
        }
        fs::remove(it->path());
    }
    return objects;
}

// Whether an ELF file asks the dynamic loader to bind every symbol at start
// (DT_FLAGS BIND_NOW or DT_FLAGS_1 NOW in its dynamic section).
bool bindsNow(const std::string& program) {
    std::ifstream in(program, std::ios::binary);
    std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Elf64_Ehdr header;
    if (image.size() < sizeof header)
        return false;
    std::memcpy(&header, image.data(), sizeof header);
    for (size_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        size_t at = header.e_phoff + i * header.e_phentsize;
        if (at + sizeof segment > image.size())
            return false;
        std::memcpy(&segment, image.data() + at, sizeof segment);
        if (segment.p_type != PT_DYNAMIC)
            continue;
        for (size_t d = segment.p_offset;
             d + sizeof(Elf64_Dyn) <= segment.p_offset + segment.p_filesz &&
             d + sizeof(Elf64_Dyn) <= image.size();
             d += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            std::memcpy(&entry, image.data() + d, sizeof entry);
            if ((entry.d_tag == DT_FLAGS && (entry.d_un.d_val & DF_BIND_NOW)) ||
                (entry.d_tag == DT_FLAGS_1 && (entry.d_un.d_val & DF_1_NOW)))
                return true;
        }
    }
    return false;
}

// Whether a shared object is one the plain C program needs as well.
bool isCLibrary(const std::string& object) {
    std::string name = object.substr(object.rfind('/') + 1);
    for (const char* c : {"libc.so", "libm.so", "ld-linux"})
        if (name.rfind(c, 0) == 0)
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 200;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    if (access(kAgent.c_str(), X_OK) != 0 || access(kPlain.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "build the agent and plain_retire first (%s)\n", kBuildDir.c_str());
        return 1;
    }

    // A home of its own: the user's autostart folder with 19 other entries
    // and the agent's, and no system-wide folders.
    const std::string work = kBuildDir + "/bench-agent-start";
    fs::remove_all(work);
    const std::string home = work + "/home";
    const std::string autostart = home + "/.config/autostart";
    fs::create_directories(autostart);
    fs::create_directories(work + "/xdg");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (work + "/xdg").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    setenv("LANG", "en_US.UTF-8", 1);
    for (int i = 1; i <= 19; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "app-%02d", i);
        writeFile(autostart + "/" + name + ".desktop",
                  std::string("[Desktop Entry]\nType=Application\nName=") + name +
                      "\nExec=\"/opt/" + name + ".app/Contents/MacOS/" + name + "\" --login\n");
    }
    const std::string agentEntry = autostart + "/zz-agent.desktop";
    const std::string agentText =
        "[Desktop Entry]\nType=Application\nExec=\"/usr/lib/orbela-tandem/Orbela Tandem "
        "Agent.app/Contents/MacOS/Orbela Tandem Agent\"\n";

    auto timed = [&](const std::string& program) {
        writeFile(agentEntry, agentText);
        Run run = runOnce(program);
        if (run.wall < 0 || fs::exists(agentEntry)) {
            std::fprintf(stderr, "%s failed or did not remove the entry\n", program.c_str());
            std::exit(1);
        }
        return run;
    };

    // Warm the page cache, then alternate which goes first in each round.
    for (int i = 0; i < 5; ++i) {
        timed(kAgent);
        timed(kPlain);
    }
    std::vector<double> agent, plain, ratios, agentCpu, plainCpu;
    for (int round = 0; round < rounds; ++round) {
        Run a, p;
        if (round % 2 == 0) {
            a = timed(kAgent);
            p = timed(kPlain);
        } else {
            p = timed(kPlain);
            a = timed(kAgent);
        }
        agent.push_back(a.wall);
        plain.push_back(p.wall);
        ratios.push_back(a.wall / p.wall);
        agentCpu.push_back(a.cpu);
        plainCpu.push_back(p.cpu);
    }

    std::vector<std::string> agentObjects = initialisedObjects(kAgent, work);
    std::vector<std::string> plainObjects = initialisedObjects(kPlain, work);

    bench::Spread a = bench::spreadOf(agent), p = bench::spreadOf(plain),
                  r = bench::spreadOf(ratios);
    bench::Spread ac = bench::spreadOf(agentCpu), pc = bench::spreadOf(plainCpu);
    std::printf("login-time start, %d interleaved rounds, wall time per process (us):\n", rounds);
    std::printf("  %-28s median %7.0f  p10 %7.0f  p90 %7.0f  min %7.0f  max %7.0f\n",
                "agent (retires)", a.median, a.p10, a.p90, a.min, a.max);
    std::printf("  %-28s median %7.0f  p10 %7.0f  p90 %7.0f  min %7.0f  max %7.0f\n",
                "plain C, same file work", p.median, p.p10, p.p90, p.min, p.max);
    std::printf("  per-round ratio agent/plain: median %.2f (goal <= 1.5), p10 %.2f, p90 %.2f, "
                "min %.2f, max %.2f; ratio of medians %.2f\n",
                r.median, r.p10, r.p90, r.min, r.max, a.median / p.median);
    std::printf("CPU time (user + system) per process (us), clock ticks are coarse:\n");
    std::printf("  %-28s median %7.0f  p10 %7.0f  p90 %7.0f\n", "agent (retires)", ac.median,
                ac.p10, ac.p90);
    std::printf("  %-28s median %7.0f  p10 %7.0f  p90 %7.0f\n", "plain C, same file work",
                pc.median, pc.p10, pc.p90);
    const bool bindNow = bindsNow(kAgent);
    std::printf("agent binds every symbol at start (BIND_NOW): %s\n", bindNow ? "yes" : "no");
    std::printf("shared objects initialised: agent %zu, plain C %zu (goal: the C and math "
                "libraries and the loader only)\n",
                agentObjects.size(), plainObjects.size());
    bool onlyCLibraries = true;
    for (const std::string& object : agentObjects) {
        std::printf("  agent: %s\n", object.c_str());
        onlyCLibraries = onlyCLibraries && isCLibrary(object);
    }
    fs::remove_all(work);
    bool met = bindNow && r.median <= 1.5 && onlyCLibraries;
    std::printf("%s\n", met ? "goals met" : "GOALS NOT MET");
    return 0;
}
