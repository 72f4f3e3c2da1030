#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "data/DataContainer.h"

namespace data {

class FileManager;

// A container backed by a file registered with the process-wide file manager.
// It holds no descriptor of its own: every access locks the file with the
// manager for its duration.
class DataFile : public DataContainer {
public:
    // A writable file, created (or truncated) at the path.
    static std::shared_ptr<DataFile> NewEmptyFile(const std::string& path);
    // A read-only file on an existing path.
    static std::shared_ptr<DataFile> OpenReadOnlyFile(const std::string& path);

    // Closes the file (close()).
    ~DataFile() override;
    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;

    // False when the factory could not register a file (empty path, missing
    // file, no permission): every read then gives 0 and writes do nothing.
    bool isValid() const { return m_fileNumber != 0; }

    uint64_t read(uint64_t offset, void* buffer, uint64_t count) override;
    uint64_t copyTo(uint64_t offset, DataSink& sink, uint64_t count) override;
    uint64_t size() override;
    bool isReadOnly() override { return m_readOnly; }
    void markForDeletion() override;
    // Ends the file's use. A writable file marked for deletion, or still
    // empty (an empty file written by nobody is not left behind), is
    // removed; any other is kept. Afterwards it reads and writes nothing.
    void close() override;

    void makeReadOnly() override;
    void setFileTime(int64_t seconds) override;
    void setFileTimeAlt(int64_t seconds) override;

    void write(const void* bytes, uint64_t count) override;
    void fill(uint8_t byte, uint64_t count) override;
    uint64_t writeAt(uint64_t offset, const void* bytes, uint64_t count) override;
    uint64_t writeAtEx(uint64_t offset, const void* bytes, uint64_t count, bool extend) override;

private:
    DataFile(std::shared_ptr<FileManager> manager, uint32_t fileNumber, bool readOnly);

    std::shared_ptr<FileManager> m_manager;
    uint32_t m_fileNumber = 0;
    bool m_readOnly = true;
    bool m_discard = false;
};

} // namespace data
