/*
 * Implements DataFile, a container whose bytes live in a file registered with a FileManager under
 * a number. Each operation builds a FileUse that locks the file for its duration and unlocks it
 * when the scope ends, so no handle outlives a call. A file number of 0 marks an unusable or
 * closed file, and every operation then returns 0 or does nothing. Reads are clamped to the file's
 * current size; writes either append at the end or, through writeAtEx, overwrite in place and
 * optionally extend the file with zero fill.
 */
#include "data/DataFile.h"

#include <algorithm>
#include <cstring>

#include "data/FileManager.h"

namespace data {
namespace {

// Size of the stack buffer copyTo moves through the sink on each pass.
constexpr uint64_t kCopyBlock = 4096;
constexpr uint64_t kFillPiece = 32;

// Locks a file with the manager for the length of one operation.
class FileUse {
public:
    FileUse(FileManager& manager, uint32_t number)
        : m_manager(manager), m_number(number), m_handle(manager.lockFileForUse(number)) {}
    ~FileUse() {
        // A failed lock returns handle 0 and is not unlocked.
        if (m_handle != 0)
            m_manager.unlockFile(m_number);
    }
    FileUse(const FileUse&) = delete;
    FileUse& operator=(const FileUse&) = delete;
    PlatformHandle handle() const { return m_handle; }

private:
    FileManager& m_manager;
    uint32_t m_number;
    PlatformHandle m_handle;
};

// Writes count copies of a byte at the current position in pieces of 32.
uint64_t writeFill(FileManager& manager, PlatformHandle handle, uint8_t byte, uint64_t count) {
    uint8_t piece[kFillPiece];
    std::memset(piece, byte, sizeof piece);
    uint64_t total = 0;
    for (uint64_t i = 0; i < count / kFillPiece; ++i) {
        uint64_t n = manager.write(handle, piece, kFillPiece);
        total += n;
        if (n != kFillPiece)
            return total;
    }
    if (count % kFillPiece)
        total += manager.write(handle, piece, count % kFillPiece);
    return total;
}

} // namespace

DataFile::DataFile(std::shared_ptr<FileManager> manager, uint32_t fileNumber, bool readOnly)
    : m_manager(std::move(manager)), m_fileNumber(fileNumber), m_readOnly(readOnly) {}

std::shared_ptr<DataFile> DataFile::NewEmptyFile(const std::string& path) {
    std::shared_ptr<FileManager> manager = fileManager();
    // Number 0, when there is no manager or the create fails, yields a DataFile whose isValid() is
    // false.
    uint32_t number = manager ? manager->createFile(path) : 0;
    // The constructor is private, so make_shared cannot reach it and new is used directly.
    return std::shared_ptr<DataFile>(new DataFile(std::move(manager), number, false));
}

std::shared_ptr<DataFile> DataFile::OpenReadOnlyFile(const std::string& path) {
    std::shared_ptr<FileManager> manager = fileManager();
    uint32_t number = manager ? manager->openFile(path) : 0;
    return std::shared_ptr<DataFile>(new DataFile(std::move(manager), number, true));
}

DataFile::~DataFile() {
    // close runs first because it needs the manager to delete or close the file.
    close();
    m_manager.reset();
}

uint64_t DataFile::read(uint64_t offset, void* buffer, uint64_t count) {
    if (m_fileNumber == 0 || buffer == nullptr || count == 0)
        return 0;
    FileUse use(*m_manager, m_fileNumber);
    PlatformHandle h = use.handle();
    if (h == 0)
        return 0;
    uint64_t size = m_manager->fileSize(h);
    if (offset >= size)
        return 0;
    // Clamped to the end: size 100, offset 90, count 50 reads 10 bytes.
    uint64_t n = std::min(count, size - offset);
    if (n == 0 || !m_manager->seek(h, offset))
        return 0;
    return m_manager->read(h, buffer, n);
}

uint64_t DataFile::copyTo(uint64_t offset, DataSink& sink, uint64_t count) {
    if (m_fileNumber == 0 || count == 0)
        return 0;
    FileUse use(*m_manager, m_fileNumber);
    PlatformHandle h = use.handle();
    if (h == 0)
        return 0;
    uint64_t size = m_manager->fileSize(h);
    if (offset >= size)
        return 0;
    uint64_t wanted = std::min(count, size - offset);
    if (!m_manager->seek(h, offset))
        return 0;
    uint8_t block[kCopyBlock];
    uint64_t total = 0;
    while (total < wanted) {
        uint64_t n = m_manager->read(h, block, std::min(kCopyBlock, wanted - total));
        // A zero read ends the copy early, and the shorter total is returned.
        if (n == 0)
            break;
        sink.write(block, n);
        total += n;
    }
    return total;
}

uint64_t DataFile::size() {
    if (m_fileNumber == 0)
        return 0;
    FileUse use(*m_manager, m_fileNumber);
    return use.handle() == 0 ? 0 : m_manager->fileSize(use.handle());
}

void DataFile::markForDeletion() {
    // A read-only file is never discarded, so close only closes it.
    if (!m_readOnly)
        m_discard = true;
}

void DataFile::makeReadOnly() {
    m_readOnly = true;
}

void DataFile::close() {
    if (m_fileNumber == 0)
        return;
    // An empty file that nobody wrote to is not left behind.
    if (!m_readOnly && !m_discard && size() == 0)
        m_discard = true;
    if (!m_readOnly && m_discard)
        m_manager->deleteFile(m_fileNumber);
    else
        m_manager->closeFile(m_fileNumber);
    // Zeroing the number makes every later call, including the destructor's close, a no-op.
    m_fileNumber = 0;
}

void DataFile::setFileTime(int64_t seconds) {
    if (m_fileNumber == 0 || m_readOnly)
        return;
    FileUse use(*m_manager, m_fileNumber);
    if (use.handle() != 0)
        m_manager->setFileTime(use.handle(), seconds);
}

void DataFile::setFileTimeAlt(int64_t seconds) {
    if (m_fileNumber == 0 || m_readOnly)
        return;
    FileUse use(*m_manager, m_fileNumber);
    if (use.handle() != 0)
        m_manager->setFileTimeAlt(use.handle(), seconds);
}

void DataFile::write(const void* bytes, uint64_t count) {
    if (m_fileNumber == 0 || m_readOnly || bytes == nullptr || count == 0)
        return;
    FileUse use(*m_manager, m_fileNumber);
    PlatformHandle h = use.handle();
    // write always appends, whatever the position of the last read or write.
    if (h != 0 && m_manager->seekToEnd(h))
        m_manager->write(h, bytes, count);
}

void DataFile::fill(uint8_t byte, uint64_t count) {
    if (m_fileNumber == 0 || m_readOnly || count == 0)
        return;
    FileUse use(*m_manager, m_fileNumber);
    PlatformHandle h = use.handle();
    if (h != 0 && m_manager->seekToEnd(h))
        writeFill(*m_manager, h, byte, count);
}

uint64_t DataFile::writeAt(uint64_t offset, const void* bytes, uint64_t count) {
    return writeAtEx(offset, bytes, count, true);
}

uint64_t DataFile::writeAtEx(uint64_t offset, const void* bytes, uint64_t count, bool extend) {
    if (m_fileNumber == 0 || m_readOnly || count == 0 || bytes == nullptr)
        return 0;
    FileUse use(*m_manager, m_fileNumber);
    PlatformHandle h = use.handle();
    if (h == 0)
        return 0;
    const uint64_t size = m_manager->fileSize(h);
    // Example: size 10, offset 8, count 5 with extend gives inside 2, gap 0, appended 3; offset
    // 15, count 4 gives inside 0, gap 5, appended 4. Without extend, offset 8, count 5 writes only
    // the 2 inside bytes.
    const uint64_t inside = offset < size ? std::min(count, size - offset) : 0;
    const uint64_t gap = extend && offset > size ? offset - size : 0;
    const uint64_t appended = extend ? count - inside : 0;
    const uint8_t* data = static_cast<const uint8_t*>(bytes);

    uint64_t total = 0;
    if (inside != 0) {
        if (!m_manager->seek(h, offset))
            return 0;
        uint64_t written = m_manager->write(h, data, inside);
        // A short overwrite returns at once without extending the file.
        if (written != inside)
            return written;
        total = written;
    }
    if ((gap != 0 || appended != 0) && m_manager->seekToEnd(h)) {
        uint64_t zeros = writeFill(*m_manager, h, 0, gap);
        total += zeros;
        // The data is appended only after the whole gap has been zero-filled, so it never lands at
        // a wrong offset.
        if (zeros == gap && appended != 0)
            total += m_manager->write(h, data + inside, appended);
    }
    return total;
}

} // namespace data
