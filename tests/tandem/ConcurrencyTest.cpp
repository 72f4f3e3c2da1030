// Threads of one process share the store: every operation is serialised and
// the files stay whole.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "SettingsTestSupport.h"
#include "data/Json.h"
#include "tandem/AppSettings.h"
#include "xml/XmlToVar.h"

using data::Var;

namespace {

using settings_test::SettingsTest;
using tandem::AppSettings;

// Each of the four threads runs 15 rounds of update, settings read, override write and proxy query
// on the store it got from instance().
class ConcurrencyTest : public SettingsTest {};

TEST_F(ConcurrencyTest, ThreadsShareOneInstanceAndKeepTheFilesWhole) {
    // Every thread stores the pointer it got so that, after the joins, the test can check that all
    // four threads shared one instance.
    std::vector<std::shared_ptr<AppSettings>> seen(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &seen] {
            auto store = AppSettings::instance();
            seen[t] = store;
            for (int i = 0; i < 15; ++i) {
                Var values(Var::Dict);
                // The destination differs per thread and round ("/t2/7" for thread 2, round 7),
                // while the proxy is "manual" in every update, so the check on the proxy mode
                // holds whatever the interleaving.
                values.member("tandem_photo_custom_destination") =
                    "/t" + std::to_string(t) + "/" + std::to_string(i);
                values.member("proxy_setting") = "manual";
                store->update(values);
                EXPECT_TRUE(store->settings().isDict());
                Var overrides(Var::Dict);
                overrides.member("config") = Var(Var::Dict);
                overrides.member("config").member("device-update-lib") = Var(Var::Dict);
                overrides.member("config").member("device-update-lib").member("groups") =
                    std::to_string(t);
                store->setOverrides(overrides);
                EXPECT_FALSE(store->instanceUuid().empty());
                std::string mode;
                store->proxyConfiguration(mode);
                EXPECT_EQ(mode, "manual");
            }
        });
    }
    // The threads write into seen, so they must all be joined before it is read.
    for (auto& thread : threads)
        thread.join();
    for (const auto& store : seen)
        EXPECT_EQ(store, seen[0]);

    const Var saved = data::jsonToVar(readDataFile("app_settings.json"));
    EXPECT_EQ(saved.get("proxy_setting").string(), "manual");
    // The last save comes from some thread's final update, and every thread's final round is i =
    // 14. substr(3) drops "/t" and the one-digit thread number, so "/t3/14" becomes "/14".
    EXPECT_EQ(saved.get("tandem_photo_custom_destination").string().substr(3), "/14");
    const Var config = xml::xmlToVar(readDataFile("ot-config.xml"));
    // Each thread writes a one-digit group ("0" to "3"), so a length of 1 shows that the file
    // holds one whole value rather than a mix.
    EXPECT_EQ(config.get("config").get("device-update-lib").get("groups").string().size(), 1u);
}

} // namespace
