// Key-set choice, PEM key reading, the verifier's key loading and the
// transport error codes.
#include <curl/curl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

#include "base/CertificateVerifyMac.h"
#include "support/LogCapture.h"
#include "support/NetFixture.h"
#include "support/Platform.h"
#include "sys/UrlConnection.h"

using nettest::bytes;
using nettest::text;

namespace {

TEST(KeySetForUrl, ChoosesByHostOnly) {
    struct Case {
        const char* url;
        uint32_t set;
    } cases[] = {
        {"https://downloads.tavomobile.com/production/ot/data/x.xml", 1},
        {"https://ot.tavo.localhost:8443/x", 1},
        {"https://www.google.com/", 2},
        {"https://google.tavo.example/", 1}, // "tavo" is tested first
        {"https://example.com/tavo/google", 0},
        {"https://tav/", 0},
        {"https://tavo/", 1},
        {"http://google:80/", 2},
        {"https://goo:1/google", 0},
        {"tavo.example.com/path", 1}, // no scheme: the whole text is the remainder
        {"https://TAVO.example/", 0}, // case-sensitive
        {"https://example.com:tavo/", 0},
        {"", 0},
    };
    // Only the host decides the set, and the set-1 word is checked before the set-2 word, so a
    // host holding both gets 1. A word found in the path or after the port colon does not count,
    // and a shorter prefix of the word does not match, as the 0 cases show.
    for (const auto& c : cases)
        EXPECT_EQ(base::keySetForUrl(c.url), c.set) << c.url;
}

TEST(PemKey, DecodesTheLinesBetweenTheMarkers) {
    data::Bytes key;
    // The marker lines are dropped, and each line between them is Base64-decoded and appended:
    // AAEC gives 0,1,2 and AwQF gives 3,4,5.
    EXPECT_EQ(base::decodePemKey(
                  "-----BEGIN PUBLIC KEY-----\nAAEC\nAwQF\n-----END PUBLIC KEY-----\n", key),
              0);
    EXPECT_EQ(key, (data::Bytes{0, 1, 2, 3, 4, 5}));
    // Without a final newline the last Base64 line is lost.
    EXPECT_EQ(base::decodePemKey("-----BEGIN-----\nAAEC\nAwQF\n-----END-----", key), 0);
    EXPECT_EQ(key, (data::Bytes{0, 1, 2}));
    // Three lines or fewer.
    EXPECT_EQ(base::decodePemKey("-----BEGIN-----\nAAEC\n-----END-----", key), 2);
    EXPECT_EQ(base::decodePemKey("", key), 2);
    // Nothing decodes.
    EXPECT_EQ(base::decodePemKey("-----BEGIN-----\n!!\n\n-----END-----\n", key), 3);
    EXPECT_TRUE(key.empty());
}

TEST(Base64, StandardAlphabetWithPadding) {
    EXPECT_EQ(text(base::base64Decode("aGVsbG8=")), "hello");
    EXPECT_EQ(text(base::base64Decode("aGk=")), "hi");
    EXPECT_EQ(text(base::base64Decode("aA==")), "h");
    // "+" and "/" decode by the standard alphabet, not a URL-safe one.
    EXPECT_EQ(text(base::base64Decode("+/+/")), "\xfb\xff\xbf");
    // Unpadded text whose length is not a multiple of four decodes to nothing.
    EXPECT_TRUE(base::base64Decode("aGk").empty());
    EXPECT_TRUE(base::base64Decode("").empty());
}

class KeyFolder : public ::testing::Test {
protected:
    // Writes in binary mode so the content reaches the file byte for byte.
    void put(const std::string& name, const std::string& content) {
        std::ofstream(folder.path() + "/" + name, std::ios::binary) << content;
    }
    nettest::TemporaryHome folder;
    // The capture lives as long as the fixture, so each test sees only its own lines.
    testsupport::LogCapture log;
};

TEST_F(KeyFolder, LoadsTheSetInOrderAndLogsEachBadFile) {
    put("tavo.pem", "-----BEGIN PUBLIC KEY-----\nAAEC\n-----END PUBLIC KEY-----\n");
    // A one-line file is too short (error 2), and a file whose middle line decodes to nothing is
    // error 3. Only the good file contributes a key, in file order.
    put("tavo2.pem", "short\n");
    put("tavo3.pem", "-----BEGIN PUBLIC KEY-----\n****\n-----END PUBLIC KEY-----\n");
    base::CertificateVerifyMac verifier(folder.path());
    auto keys = verifier.pinnedKeys(base::kKeySetTavo);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0], (data::Bytes{0, 1, 2}));
    EXPECT_TRUE(log.has("Certificate", "Failed to read public key file (error 2): tavo2.pem"));
    EXPECT_TRUE(log.has("Certificate", "Failed to open public key file (error 3): tavo3.pem"));

    // The Google set's files are all missing: eight error-1 lines, no keys.
    EXPECT_TRUE(verifier.pinnedKeys(base::kKeySetGoogle).empty());
    // Error 1 means the file is missing, with one line for each missing file of the set.
    EXPECT_EQ(log.countContaining("Certificate", "Failed to read public key file (error 1): "), 8u);
    EXPECT_TRUE(log.has("Certificate", "Failed to read public key file (error 1): GTSR4.pem"));

    // Loaded once: later calls neither re-read nor log.
    log.clear();
    put("tavo2.pem", "-----BEGIN PUBLIC KEY-----\nAAEC\n-----END PUBLIC KEY-----\n");
    // The now valid second file is not picked up and nothing is logged, because each set is loaded
    // once per verifier and then served from memory; the none set yields no keys.
    EXPECT_EQ(verifier.pinnedKeys(base::kKeySetTavo).size(), 1u);
    EXPECT_TRUE(verifier.pinnedKeys(base::kKeySetNone).empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(KeyFolder, ConcurrentLoadsAgree) {
    put("tavo.pem", "-----BEGIN PUBLIC KEY-----\nAAEC\n-----END PUBLIC KEY-----\n");
    base::CertificateVerifyMac verifier(folder.path());
    std::vector<std::vector<data::Bytes>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&] { result = verifier.pinnedKeys(base::kKeySetTavo); });
    for (auto& thread : threads)
        thread.join();
    for (const auto& result : results)
        EXPECT_EQ(result, results[0]);
}

TEST(ListServerConfig, UrlLineOfTheConfigurationFile) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"# every line a comment\n#url=https://a.example\n", ""},
        {"url=https://a.example", "https://a.example"},
        {"  url =  https://a.example:8443/  \r\n", "https://a.example:8443"},
        {"other=1\n\nurl=https://a.example\nurl=https://b.example\n", "https://b.example"},
        {"urls=https://a.example\n", ""},
        {"url https://a.example\n", ""},
    };
    // The url key may be surrounded by spaces. Its value is trimmed, including a trailing CR, and
    // loses a trailing slash, and the last url line wins. Comment lines, other keys such as urls,
    // and lines without '=' give nothing.
    for (auto [text, url] : cases)
        EXPECT_EQ(base::listServerUrlFromText(text), url) << text;
}

class SystemListServer : public KeyFolder {
protected:
    void SetUp() override {
        // The certificates folder exists in each test, even where no key file is put into it.
        std::filesystem::create_directories(etc() + "/certificates");
        // The platform's system configuration folder is pointed at the test's etc folder, and
        // TearDown resets the scope to restore the previous context.
        m_scope.emplace(testsupport::contextWith(
            [&](sys::PlatformContext& c) { c.systemConfigFolder = etc(); }));
    }
    void TearDown() override { m_scope.reset(); }
    std::string etc() const { return folder.root() + "/etc/orbela-tandem"; }
    std::string bundleKeys() const { return folder.path(); }
    testsupport::PlatformScope m_scope;
};

TEST_F(SystemListServer, ItsKeysStandInForTheBundlesAndPinItsHost) {
    std::ofstream(etc() + "/list-server.conf")
        << "# lists of this site\nurl=https://lists.example.org:8443\n";
    // Only the second file of the set: the others are not missing ones.
    std::ofstream(etc() + "/certificates/tavo2.pem")
        << "-----BEGIN PUBLIC KEY-----\nAAEC\n-----END PUBLIC KEY-----\n";
    put("tavo.pem", "-----BEGIN PUBLIC KEY-----\nBBBB\n-----END PUBLIC KEY-----\n");

    base::ListServerConfig config = base::systemListServer();
    EXPECT_EQ(config.url, "https://lists.example.org:8443");
    EXPECT_EQ(config.keyFolder, etc() + "/certificates");
    base::CertificateVerifyMac verifier(bundleKeys(), config);
    // The system folder's set replaces the bundle's: its one file gives {0,1,2}, the bundle's file
    // is not used, and the system folder's missing files are not logged.
    EXPECT_EQ(verifier.pinnedKeys(base::kKeySetTavo), (std::vector<data::Bytes>{{0, 1, 2}}));
    EXPECT_TRUE(log.lines().empty());

    const std::pair<const char*, uint32_t> cases[] = {
        {"https://lists.example.org:8443/production/ot/data/x.xml", base::kKeySetTavo},
        {"https://lists.example.org/x", base::kKeySetTavo},
        {"https://other.example.org/x", base::kKeySetNone},
        {"https://www.google.com/", base::kKeySetGoogle},
        {"https://downloads.tavomobile.com/x", base::kKeySetTavo},
    };
    // The configured host is pinned to set 1 whatever the port, another host of the same domain is
    // not, and the built-in hosts keep their sets.
    for (auto [url, set] : cases)
        EXPECT_EQ(verifier.keySetFor(url), set) << url;
}

TEST_F(SystemListServer, UrlWithoutKeysPinsNothingNew) {
    std::ofstream(etc() + "/list-server.conf") << "url=https://lists.example.org\n";
    base::CertificateVerifyMac verifier(bundleKeys(), base::systemListServer());
    // A configured URL with no key files in the system folder gets no set, so its host is not
    // pinned.
    EXPECT_EQ(verifier.keySetFor("https://lists.example.org/x"), base::kKeySetNone);
}

TEST_F(SystemListServer, NoKeySetAnywhereIsOneClearLineOnce) {
    base::CertificateVerifyMac verifier(bundleKeys(), base::systemListServer());
    for (int cycle = 0; cycle < 3; ++cycle)
        EXPECT_TRUE(verifier.pinnedKeys(base::kKeySetTavo).empty());
    // With keys in neither place, three loads produce one summary line that names the three
    // expected files and the system folder.
    EXPECT_EQ(log.lines(),
              (std::vector<testsupport::LogCapture::Line>{
                  {"Certificate", "No list server is configured: no pinned keys (tavo.pem, "
                                  "tavo2.pem, tavo3.pem) in " +
                                      etc() +
                                      "/certificates or in the bundle; the bundled "
                                      "device lists are used"}}));
}

TEST(VerifierRegistry, HoldsOnlyAWeakReference) {
    EXPECT_EQ(base::currentVerifier(), nullptr);
    auto verifier = std::make_shared<base::CertificateVerifyMac>("/nonexistent");
    base::registerVerifier(verifier);
    EXPECT_EQ(base::currentVerifier(), verifier);
    std::string text = "x";
    // reserved0 and reserved1 both return 0, and reserved1 also empties the string it is given.
    EXPECT_EQ(verifier->reserved0(), 0);
    EXPECT_EQ(verifier->reserved1("", &text), 0);
    EXPECT_EQ(text, "");
    // Once the last owner drops the verifier, the registry returns null, so registering never
    // extended its lifetime.
    verifier.reset();
    EXPECT_EQ(base::currentVerifier(), nullptr);
}

TEST(UrlErrorCodes, TransportResultsMapOntoTheUrlErrorDomain) {
    struct Case {
        CURLcode curl;
        int code;
    } cases[] = {
        {CURLE_OK, 0},
        {CURLE_ABORTED_BY_CALLBACK, -999},
        {CURLE_URL_MALFORMAT, -1000},
        {CURLE_OPERATION_TIMEDOUT, -1001},
        {CURLE_UNSUPPORTED_PROTOCOL, -1002},
        {CURLE_COULDNT_RESOLVE_HOST, -1003},
        {CURLE_COULDNT_CONNECT, -1004},
        {CURLE_RECV_ERROR, -1005},
        {CURLE_GOT_NOTHING, -1005},
        {CURLE_TOO_MANY_REDIRECTS, -1007},
        {CURLE_WEIRD_SERVER_REPLY, -1011},
        {CURLE_SSL_CONNECT_ERROR, -1200},
        {CURLE_PEER_FAILED_VERIFICATION, -1202},
        {CURLE_OUT_OF_MEMORY, -1},
    };
    // Both receive errors share -1005, and running out of memory falls to -1.
    for (const auto& c : cases)
        EXPECT_EQ(sys::urlErrorCodeForCurlResult(c.curl), c.code) << c.curl;
}

TEST(UrlRequestHeaders, AddingAValueAppendsWithAComma) {
    sys::UrlRequest request;
    request.setHeader("User-Agent", "A");
    // Header names match without regard to case, so the second value joins the first as "A,B", and
    // the list holds two headers.
    request.addHeaderValue("user-agent", "B");
    request.addHeaderValue("Accept", "*/*");
    EXPECT_EQ(request.header("USER-AGENT"), "A,B");
    EXPECT_EQ(request.headers.size(), 2u);
    EXPECT_FALSE(request.hasHeader("Connection"));
}

} // namespace

#include "support/Platform.h"
#include "sys/Bundle.h"

namespace {

TEST(BundleKeys, TheStagedGoogleSetHoldsPublicKeysOfDebianRoots) {
    testsupport::LogCapture log;
    // The platform context is pointed at the build's bundle folder, so a verifier made without a
    // folder reads the staged key files there.
    sys::ScopedPlatformContext bundle(testsupport::contextWithBundle(OT_BUNDLE_DIR));
    base::CertificateVerifyMac verifier;
    auto keys = verifier.pinnedKeys(base::kKeySetGoogle);
    // GTS Root R1-R4 and GlobalSign ECC R4 ship with ca-certificates.
    EXPECT_GE(keys.size(), 5u) << log.dump();
    // Each loaded key must be longer than two bytes, enough for at least a tag and a length.
    for (const auto& key : keys) {
        ASSERT_GT(key.size(), 2u);
        EXPECT_EQ(key[0], 0x30); // a DER SEQUENCE: SubjectPublicKeyInfo
    }
}

} // namespace
