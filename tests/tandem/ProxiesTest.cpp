#include <algorithm>
#include <set>

#include "PlatformTestSupport.h"
#include "tandem/PlatformOSX.h"
#include "tandem/Proxies.h"

using namespace platformtest;

namespace {

class ProxiesTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        // Only the environment speaks for the system settings here.
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ftp_proxy", "all_proxy",
              "ALL_PROXY", "no_proxy", "NO_PROXY", "PX_CONFIG_ORDER", "DESKTOP_SESSION",
              "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "XDG_CURRENT_DESKTOP"})
            setVariable(name, nullptr);
        setVariable("PX_CONFIG_ORDER", "config_envvar");
        m_platform = std::make_unique<PlatformOSX>();
    }
    void TearDown() override {
        m_platform.reset();
        TempHomeTest::TearDown();
    }
    tandem::PlatformUE& ue() { return m_platform->updateEngine(); }
    std::unique_ptr<PlatformOSX> m_platform;
};

TEST_F(ProxiesTest, LocalAddressesStartWithLoopbackAndHoldNoDuplicates) {
    EXPECT_EQ(ue().localAddresses(true), (std::vector<std::string>{"localhost", "127.0.0.1"}));
    std::vector<std::string> all = ue().localAddresses(false);
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[0], "localhost");
    EXPECT_EQ(all[1], "127.0.0.1");
    // The loopback interface's own 127.0.0.1 is not listed a second time.
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size());
    for (size_t i = 2; i < all.size(); ++i)
        EXPECT_EQ(std::count(all[i].begin(), all[i].end(), '.'), 3) << all[i];
}

TEST_F(ProxiesTest, NoProxySettingGivesAnEmptyList) {
    std::string error = "old";
    EXPECT_TRUE(ue().systemProxies("http://example.com/file", &error).empty());
    EXPECT_EQ(error, "");
    EXPECT_TRUE(ue().systemProxies("http://example.com/file", nullptr).empty());
}

TEST_F(ProxiesTest, EnvironmentProxiesWithAndWithoutCredentials) {
    setVariable("http_proxy", "http://alice:p%40ss%3Aword@127.0.0.1:3128");
    setVariable("https_proxy", "http://proxy.localhost:8080");
    std::vector<tandem::ProxyRecord> plain = ue().systemProxies("http://example.com/", nullptr);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0], (tandem::ProxyRecord{{"address", "127.0.0.1"},
                                             {"port", "3128"},
                                             {"userName", "alice"},
                                             {"password", "p@ss:word"},
                                             {"autoConfigScript", ""}}));

    std::vector<tandem::ProxyRecord> secure = ue().systemProxies("https://example.com/", nullptr);
    ASSERT_EQ(secure.size(), 1u);
    EXPECT_EQ(secure[0], (tandem::ProxyRecord{{"address", "proxy.localhost"},
                                              {"port", "8080"},
                                              {"userName", ""},
                                              {"password", ""},
                                              {"autoConfigScript", ""}}));

    // Hosts excluded from proxying go direct, which lists nothing.
    setVariable("no_proxy", "example.com");
    EXPECT_TRUE(ue().systemProxies("http://example.com/", nullptr).empty());
}

// libproxy runs auto-configuration scripts through a separately packaged
// JavaScript module (libproxy1-plugin-webkit on Debian).
bool hasScriptRunner() {
    std::error_code error;
    for (const auto& version :
         fs::directory_iterator("/usr/lib/x86_64-linux-gnu/libproxy", error)) {
        for (const auto& module : fs::directory_iterator(version.path() / "modules", error)) {
            if (module.path().filename().string().rfind("pacrunner_", 0) == 0)
                return true;
        }
    }
    return false;
}

TEST_F(ProxiesTest, AutoConfigurationScriptChoosesTheProxies) {
#if defined(__SANITIZE_ADDRESS__)
    // The script runner's JavaScript engine keeps threads that the leak
    // checker cannot stop at exit.
    GTEST_SKIP() << "the script runner cannot run under the address sanitizer";
#endif
    if (!hasScriptRunner())
        GTEST_SKIP() << "no proxy auto-configuration runner installed";
    std::string script = root() + "/proxy.pac";
    writeFile(script, "function FindProxyForURL(url, host) {\n"
                      "  if (host == \"direct.localhost\") return \"DIRECT\";\n"
                      "  return \"PROXY 127.0.0.9:8123; PROXY 127.0.0.10:8124; DIRECT\";\n}\n");
    setVariable("http_proxy", "pac+file://" + script);
    std::vector<tandem::ProxyRecord> records = ue().systemProxies("http://example.com/", nullptr);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].at("address"), "127.0.0.9");
    EXPECT_EQ(records[0].at("port"), "8123");
    EXPECT_EQ(records[0].at("autoConfigScript"), "");
    EXPECT_EQ(records[1].at("address"), "127.0.0.10");
    EXPECT_TRUE(ue().systemProxies("http://direct.localhost/", nullptr).empty());
    // The same resolver answers again (a second one could not run scripts).
    EXPECT_EQ(ue().systemProxies("http://example.com/", nullptr).size(), 2u);
}

TEST_F(ProxiesTest, OtherProxyKindsAndBadUrlsGiveNothing) {
    setVariable("http_proxy", "socks5://127.0.0.1:1080");
    EXPECT_TRUE(ue().systemProxies("http://example.com/", nullptr).empty());
    setVariable("http_proxy", "http://127.0.0.1:3128");
    for (const char* url : {"", "not a url", "http://exa mple.com/", "://x", "-x:y", "1http://x"})
        EXPECT_TRUE(ue().systemProxies(url, nullptr).empty()) << url;
}

TEST_F(ProxiesTest, ProxyUrlConversion) {
    const std::pair<const char*, const char*> cases[] = {
        // proxy URL -> "address|port|userName|password", "" when refused
        {"http://host:81", "host|81||"},
        {"HTTP://host", "host|80||"},
        {"https://host", "host|443||"},
        {"http://[::1]:3128/", "::1|3128||"},
        {"http://user@host:1", "host|1||"}, // no password: no credential
        {"http://u%20s:pw@host:2", "host|2|u s|pw"},
        {"http://a:b@c@host:3", "host|3|a|b@c"},
        {"direct://", ""},
        {"socks5://host:1080", ""},
        {"http://:80", ""},
        {"http://host:0", ""},
        {"http://host:70000", ""},
        {"http://host:8x", ""},
        {"garbage", ""},
    };
    for (auto [url, expected] : cases) {
        tandem::ProxyRecord record;
        bool ok = tandem::proxyRecordFromUrl(url, record);
        std::string text = ok ? record["address"] + "|" + record["port"] + "|" +
                                    record["userName"] + "|" + record["password"]
                              : "";
        EXPECT_EQ(text, expected) << url;
        if (ok) {
            EXPECT_EQ(record.size(), 5u);
        }
    }
}

} // namespace
