/*
 * Decides whether logging should go to the journal and sends structured entries. journalRequested
 * trusts INVOCATION_ID first, then compares JOURNAL_STREAM's device:inode with descriptor 2.
 * sendJournalEntry points iovecs into the caller's strings without copying them.
 */
#include "sys/Journal.h"

#include <cstdio>
#include <sys/stat.h>
#include <sys/uio.h>
#include <systemd/sd-journal.h>

#include "sys/Process.h"

namespace sys {

bool journalRequested() {
    if (!environmentVariable("INVOCATION_ID").empty())
        return true;
    std::string stream = environmentVariable("JOURNAL_STREAM");
    unsigned long long device = 0, inode = 0;
    char end = 0;
    // Exactly 2 conversions are needed: "8:123" gives 2, while "8:123x" also fills `end`, gives 3
    // and is rejected.
    if (stream.empty() || std::sscanf(stream.c_str(), "%llu:%llu%c", &device, &inode, &end) != 2)
        return false;
    struct stat info {};
    return ::fstat(2, &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

Status sendJournalEntry(const std::vector<std::string>& fields, JournalSendFunction send) {
    if (fields.empty())
        return Status::failure("no fields", EINVAL);
    std::vector<iovec> vectors;
    vectors.reserve(fields.size());
    for (const std::string& field : fields)
        vectors.push_back({const_cast<char*>(field.data()), field.size()});
    if (!send)
        send = &sd_journal_sendv;
    const int sent = send(vectors.data(), static_cast<int>(vectors.size()));
    if (sent < 0)
        return Status::fromErrno("sd_journal_sendv", -sent);
    return Status::success();
}

} // namespace sys
