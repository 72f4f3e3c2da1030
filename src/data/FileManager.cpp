#include "data/FileManager.h"

#include <mutex>

#include "data/FileManagerMain.h"

namespace data {
namespace {

struct ManagerSlot {
    std::recursive_mutex mutex;
    std::shared_ptr<FileManager> manager;
};

// Never destroyed: data files may be closed by static destructors at exit.
ManagerSlot& slot() {
    static ManagerSlot* const value = new ManagerSlot();
    return *value;
}

} // namespace

std::shared_ptr<FileManager> fileManager() {
    ManagerSlot& s = slot();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (!s.manager)
        s.manager = std::make_shared<FileManagerMain>(std::make_shared<FileHandlerMac>());
    return s.manager;
}

ScopedFileManager::ScopedFileManager(std::shared_ptr<FileManager> manager) {
    ManagerSlot& s = slot();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    m_previous = std::move(s.manager);
    s.manager = std::move(manager);
}

ScopedFileManager::~ScopedFileManager() {
    ManagerSlot& s = slot();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.manager = std::move(m_previous);
}

} // namespace data
