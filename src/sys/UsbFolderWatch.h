#pragma once

#include <functional>
#include <string>

#include "sys/ScopedFD.h"
#include "sys/Status.h"
#include "sys/StoppableThread.h"
#include "sys/UsbRegistry.h"

namespace sys {

// A simulated USB bus: a registry folder whose new device folders (created
// in it or moved into it) are reported as attached devices, with inotify.
// All the folders one notification read brings arrive in one iterator, as a
// notification of several matched devices would. Each batch reaches the
// handler on the watch's own thread.
class UsbFolderWatch {
public:
    using ArrivalHandler = std::function<void(UsbDeviceIterator&)>;

    UsbFolderWatch(std::string folder, ArrivalHandler handler);
    // Stops the thread and waits for it; no handler call runs afterwards.
    ~UsbFolderWatch();
    UsbFolderWatch(const UsbFolderWatch&) = delete;
    UsbFolderWatch& operator=(const UsbFolderWatch&) = delete;

    // Starts watching. Fails when the folder cannot be watched or the watch
    // was started already.
    Status start();

private:
    void run();
    void deliverBatch(const char* buffer, size_t size);

    std::string m_folder;
    ArrivalHandler m_handler;
    ScopedFD m_inotify;
    StoppableThread m_thread;
};

} // namespace sys
