// Saving replaces each file in one step: a second process reading the files in
// a tight loop while this one saves never sees a partial file.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "SettingsTestSupport.h"
#include "data/Json.h"
#include "tandem/AppSettings.h"
#include "xml/XmlToVar.h"

using data::Var;

namespace {

using settings_test::SettingsTest;
using tandem::AppSettings;

// Reads a whole file with plain system calls; false when it cannot be opened.
bool readWhole(const std::string& path, std::string& out) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n <= 0)
            break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

// The reader process: exit status 0 when every read of every file gave a
// complete document, 1 on the first partial or missing file, 2 when it never
// got to read.
[[noreturn]] void readerLoop(const std::string& folder, const std::string& stopMarker) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    long reads = 0;
    std::string text;
    while (::access(stopMarker.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
        if (!readWhole(folder + "/app_settings.json", text) ||
            !data::jsonToVar(text).get("instance_uuid").isString())
            ::_exit(1);
        if (!readWhole(folder + "/ot-config.xml", text) ||
            !xml::xmlToVar(text).get("config").isDict())
            ::_exit(1);
        if (!readWhole(folder + "/ot-pro-app-settings.xml", text) ||
            !xml::xmlToVar(text).get("pro-settings").isDict())
            ::_exit(1);
        ++reads;
    }
    ::_exit(reads > 0 ? 0 : 2);
}

class AtomicSaveTest : public SettingsTest {};

TEST_F(AtomicSaveTest, ConcurrentReaderNeverSeesAPartialFile) {
    auto store = AppSettings::instance();
    // Large, changing documents make a torn read likely if the write were in place.
    const std::string longText(128 * 1024, 'p');
    Var values(Var::Dict);
    Var config(Var::Dict);
    Var pro(Var::Dict);
    pro.member("pro-settings") = Var(Var::Dict);
    pro.member("pro-settings").member("startupMode") = "auto";
    store->update(values);
    store->setOverrides(config);
    store->setProSettings(pro);

    const std::string stopMarker = m_home + "/stop-reader";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        readerLoop(m_dataDir, stopMarker);

    for (int i = 0; i < 60; ++i) {
        const std::string text = longText.substr(0, (i % 2) ? longText.size() : 10 + i);
        values.member("tandem_photo_custom_destination") = text;
        store->update(values);
        config.member("config") = Var(Var::Dict);
        config.member("config").member("device-update-lib") = Var(Var::Dict);
        config.member("config").member("device-update-lib").member("groups") = text;
        store->setOverrides(config);
        pro.member("pro-settings").member("username") = text;
        store->setProSettings(pro);
    }
    { std::ofstream(stopMarker) << "stop"; }

    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a partial or missing file was read; 2: no read";
    EXPECT_EQ(store->settings().get("tandem_photo_custom_destination").string().size(),
              longText.size());
}

} // namespace
