#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

#include "sys/Status.h"

namespace sys {

// Ends one process at once (SIGKILL). A pid of 0 or below is refused with
// EINVAL, since it would signal whole process groups (-1: every process of
// the user).
Status killProcess(pid_t pid);

// Ends the processes at once (SIGKILL, through a pidfd, so that a number
// reused meanwhile is not hit after the open) and waits until every one of
// them has exited, at most `limit`. A process already gone counts as ended.
// Fails with ETIMEDOUT when one is still there at the limit (stuck in the
// kernel), or with the error of an open or a signal that was refused.
Status killAndAwaitExit(const std::vector<pid_t>& pids, std::chrono::milliseconds limit);

// The kernel's number of the calling thread (as shown in /proc/PID/task).
long currentThreadId();

// The value of one of this process's environment variables; "" when unset.
std::string environmentVariable(const char* name);

// The running program's file (/proc/self/exe); "" when unknown.
std::string executablePath();

// The first executable regular file called `name` in the folders of $PATH
// (default "/usr/local/bin:/usr/bin:/bin", also when $PATH is set but empty);
// relative folders are skipped. "" when there is none.
std::string findProgramInPath(const std::string& name);

} // namespace sys
