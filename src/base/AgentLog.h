#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Logging.h"
#include "sys/Clock.h"
#include "sys/FileOps.h"

namespace base {

// The agent's log file: one line per call, prefixed with the milliseconds
// elapsed since the file was opened, written before write() returns. The file
// is the user's alone (mode 0600): it holds URLs and device identifiers. It is
// always a file the log makes itself: nothing already at the path (a file of
// an earlier start, or another user's made in advance) is ever opened.
class Log {
public:
    // Takes one journal entry of "NAME=value" fields.
    using JournalSink = std::function<void(const std::vector<std::string>& fields)>;

    // Makes the file at `path`; when something is there already, or the file
    // cannot be made, every line is dropped (the journal still gets them).
    explicit Log(const std::string& path);
    void write(const std::string& first, const std::string& separator, const std::string& second);
    const std::string& path() const { return m_path; }
    bool isOpen() const { return m_file.isOpen(); }
    // Why the file did not open (errno; EEXIST when something was there).
    int openError() const { return m_file.openError(); }

    // Also sends every line, from now on, to the journal through `sink` (see
    // journalFields). Set before the log is shared between threads.
    void setJournalSink(JournalSink sink) { m_journal = std::move(sink); }

private:
    std::mutex m_mutex;
    sys::OutputFile m_file;
    // When the file was opened, on the monotonic clock of sys::clock().
    sys::MonotonicTime m_start;
    std::string m_path;
    JournalSink m_journal;
};

class AgentLogReceiver final : public GlobalLogReceiver {
public:
    explicit AgentLogReceiver(std::shared_ptr<Log> log) : m_log(std::move(log)) {}
    void log(const std::string& tag, const std::string& text) override;

private:
    std::shared_ptr<Log> m_log;
};

// Creates "agent_log_<UTC time>.txt" in the logs folder, a new file of its
// own: when that name is taken (another start in the same second), the next
// free of "agent_log_<UTC time>_2.txt", "..._3.txt", ... Then removes the
// oldest log files there beyond kKeptLogFiles. Under systemd with the
// journal at hand (sys::journalRequested) the lines also go to the journal.
// When there is no log file (no logs folder, or one another user could
// change), why is the log's first line: in the journal, else on standard
// error.
std::shared_ptr<Log> createLog();

// The file name createLog uses for a given time (seconds since the epoch),
// and for the `number`th start in that second (from 2 on, "_N" before
// ".txt").
std::string logFileNameForTime(int64_t seconds, unsigned number = 1);

// How many log files createLog leaves in the logs folder, the new one among
// them.
inline constexpr size_t kKeptLogFiles = 20;

// Removes all but the `keep` newest log files (regular files named
// agent_log_*.txt; their names carry the time they were made and, after it,
// the number of the start in that second, by which they are ordered) in the
// folder. Links, folders and other files stay. The file
// named `current` (the log just opened) always stays and counts as the
// newest, whatever its name: a clock that is behind must not remove it.
void pruneLogFiles(const std::string& folder, size_t keep, const std::string& current = {});

// The journal entry of one log line: its text, the tag as a field of its own,
// the service's identifier and a priority: warning for a line that reports an
// error or a failure, info for the rest.
std::vector<std::string> journalFields(const std::string& tag, const std::string& text);

} // namespace base
