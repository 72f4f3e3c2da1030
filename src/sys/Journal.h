#pragma once

#include <string>
#include <vector>

struct iovec;

#include "sys/Status.h"

namespace sys {

// The journal's entry point, as sd_journal_sendv: one entry of "NAME=value"
// fields; 0 or more on success, a negative error number on failure.
using JournalSendFunction = int (*)(const struct iovec* fields, int count);

// Whether the process runs under systemd with the journal at hand: its
// standard error is the journal's stream ($JOURNAL_STREAM names the device
// and inode of file descriptor 2), or systemd started it as a unit
// ($INVOCATION_ID). Read at each call.
bool journalRequested();

// Sends one entry of "NAME=value" fields through `send` (the journal's own
// entry point when null); fails when there is nothing to send (EINVAL) or the
// journal refuses the entry.
Status sendJournalEntry(const std::vector<std::string>& fields, JournalSendFunction send = nullptr);

} // namespace sys
