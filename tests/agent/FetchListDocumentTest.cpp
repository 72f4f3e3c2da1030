// Choosing between the downloaded and the shipped list document.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "DeviceTestSupport.h"
#include "agent/DeviceListFetch.h"
#include "xml/XmlToVar.h"

using data::Var;

using devicetest::bytesOf;
using devicetest::textOf;

namespace {

// Log tag under which fetchListDocument writes its choice lines; only lines with this tag are
// compared.
constexpr char kTag[] = "DeviceFilterHandler";

// revisionElement may be "" to leave the revision out. The marker becomes the text of the only
// device, which shows later which copy was returned.
std::string listWithRevision(const std::string& revisionElement, const std::string& marker) {
    return "<?xml version=\"1.0\"?><device-set>" + revisionElement + "<devices><device>" + marker +
           "</device></devices></device-set>";
}

std::string rev(const std::string& value) {
    return "<Revision-version>" + value + "</Revision-version>";
}

// Stands in for the download step. The fields set before the call decide what it hands back, and
// url and options record what the fetch passed in.
struct FakeDownload {
    bool result = true;
    bool confirm = true;
    std::string body;
    std::string error;
    // The tree the download step hands back beside the body (Null: none).
    Var document;
    // What the caller passed.
    std::string url;
    agent::ListDownloadOptions options{false, false, true};

    // The lambda captures this, so the FakeDownload must outlive the fetch call. Keeping the
    // return value apart from confirmed lets a call succeed without confirming, which is how
    // cached bytes after a failed request are modelled.
    agent::ListDownloadFunction function() {
        return [this](const std::string& u, const agent::ListDownloadOptions& given,
                      agent::ListDownload& out) {
            url = u;
            options = given;
            out.body = bytesOf(body);
            out.confirmed = confirm;
            out.errorText = error;
            out.document = document;
            return result;
        };
    }
};

} // namespace

TEST(FetchListDocument, ChoosesTheDocumentByRevisionAndLogsTheChoice) {
    struct Case {
        const char* name;
        std::optional<std::string> local; // none: no local file
        std::string remote;
        bool downloadOk;
        std::string expectedMarker; // "" when the result is empty
        std::vector<std::string> expectedLog;
        std::string localRevisionText, remoteRevisionText;
    };
    // The local copy wins only when its revision is strictly greater, so equal revisions take the
    // remote copy. A missing or non-numeric remote revision counts as 0, so local 5 beats remote
    // 0. When the download fails with an empty body, the local copy is used and neither revision
    // text is filled. With no local copy, or an empty local file, the remote bytes come back
    // unchanged, with no log line and no revision texts.
    const std::vector<Case> cases = {
        {"newer local copy wins",
         listWithRevision(rev("120"), "local"),
         listWithRevision(rev("118"), "remote"),
         true,
         "local",
         {"Local devices XML is more recent than remote: 120 - 118"},
         "120",
         "118"},
        {"equal revisions use the remote copy",
         listWithRevision(rev("120"), "local"),
         listWithRevision(rev("120"), "remote"),
         true,
         "remote",
         {"Remote devices XML revision: 120"},
         "120",
         "120"},
        {"newer remote copy wins",
         listWithRevision(rev("120"), "local"),
         listWithRevision(rev("121"), "remote"),
         true,
         "remote",
         {"Remote devices XML revision: 121"},
         "120",
         "121"},
        {"missing remote revision counts as 0",
         listWithRevision(rev("5"), "local"),
         listWithRevision("", "remote"),
         true,
         "local",
         {"Local devices XML is more recent than remote: 5 - 0"},
         "5",
         ""},
        {"non-numeric remote revision counts as 0",
         listWithRevision(rev("1"), "local"),
         listWithRevision(rev("new"), "remote"),
         true,
         "local",
         {"Local devices XML is more recent than remote: 1 - 0"},
         "1",
         "new"},
        {"negative local revision loses to an unreadable remote one",
         listWithRevision(rev("-2"), "local"),
         "not xml at all",
         true,
         "",
         {"Remote devices XML revision: 0"},
         "-2",
         ""},
        {"failed download without a cache uses the local copy",
         listWithRevision(rev("7"), "local"),
         "",
         false,
         "local",
         {"Failed to download device list!", "Cannot find remote devices XML, using local"},
         "",
         ""},
        {"failed download with a cached copy still compares revisions",
         listWithRevision(rev("7"), "local"),
         listWithRevision(rev("9"), "cached"),
         false,
         "cached",
         {"Failed to download device list!", "Remote devices XML revision: 9"},
         "7",
         "9"},
        {"no local copy returns the remote bytes unchanged",
         std::nullopt,
         listWithRevision(rev("1"), "remote"),
         true,
         "remote",
         {},
         "",
         ""},
        {"nothing at all gives an empty document",
         std::nullopt,
         "",
         false,
         "",
         {"Failed to download device list!"},
         "",
         ""},
        {"an empty local file counts as missing",
         std::string(),
         listWithRevision(rev("3"), "remote"),
         true,
         "remote",
         {},
         "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, so no local file is left over from an earlier row.
        devicetest::TempFolder folder;
        std::string localPath = folder / "ot-supported-devices.xml";
        if (c.local)
            devicetest::writeFile(localPath, *c.local);
        auto log = devicetest::captureLog();
        FakeDownload download;
        download.result = c.downloadOk;
        // The fake confirms exactly when the download succeeds, so cached bytes after a failure
        // are not covered here but in the status test.
        download.confirm = c.downloadOk;
        download.body = c.remote;
        agent::DeviceListTexts texts;
        // confirmed starts opposite to the expected value, so the check below passes only if the
        // fetch writes it.
        bool confirmed = !c.downloadOk;
        // The output tree starts as a number, not a parsed tree, so the check below passes only if
        // the fetch stores the tree of the bytes it chose.
        Var document(-1);
        data::Bytes result =
            agent::fetchListDocument("https://a.tavo.localhost/production/ot/data/x.xml", localPath,
                                     confirmed, texts, download.function(), nullptr, &document);
        EXPECT_EQ(confirmed, c.downloadOk);
        // The tree handed back is that of the chosen bytes, whichever was parsed.
        EXPECT_EQ(document, xml::xmlToVar(result));
        // Three outcomes: no marker expected means an empty result; the unreadable remote text,
        // having won against local -2, is returned byte for byte; otherwise the chosen copy must
        // contain its marker device.
        if (c.expectedMarker.empty() && c.remote != "not xml at all")
            EXPECT_TRUE(result.empty());
        else if (c.remote == "not xml at all")
            EXPECT_EQ(textOf(result), c.remote);
        else
            EXPECT_NE(textOf(result).find("<device>" + c.expectedMarker + "</device>"),
                      std::string::npos);
        EXPECT_EQ(log->texts(kTag), c.expectedLog);
        EXPECT_EQ(texts.localRevision, c.localRevisionText);
        EXPECT_EQ(texts.remoteRevision, c.remoteRevisionText);
        // The download goes through the cache, keeps cached bytes on failure, and is pinned.
        EXPECT_EQ(download.url, "https://a.tavo.localhost/production/ot/data/x.xml");
        EXPECT_TRUE(download.options.useCache);
        EXPECT_TRUE(download.options.keepCachedOnFailure);
        EXPECT_FALSE(download.options.noPinning);
    }
}

// The remote body says 118 and the local file 120, yet the tree handed back says 125. The remote
// copy is chosen and "125" is logged, so the comparison used the given tree.
TEST(FetchListDocument, TheTreeTheDownloadParsedIsNotParsedAgain) {
    // The download step hands back a tree that differs from its body's: the
    // revision comparison and the caller both get that tree, so the body was
    // not parsed a second time.
    devicetest::TempFolder folder;
    const std::string localPath = folder / "local.xml";
    devicetest::writeFile(localPath, listWithRevision(rev("120"), "local"));
    auto log = devicetest::captureLog();
    FakeDownload download;
    download.body = listWithRevision(rev("118"), "remote");
    download.document = xml::xmlToVar(bytesOf(listWithRevision(rev("125"), "parsed")));
    agent::DeviceListTexts texts;
    bool confirmed = false;
    Var document;
    data::Bytes result = agent::fetchListDocument("u", localPath, confirmed, texts,
                                                  download.function(), nullptr, &document);
    // The bytes returned are still the body; only the tree comes from the download step.
    EXPECT_EQ(textOf(result), download.body);
    EXPECT_EQ(document, download.document);
    EXPECT_EQ(texts.remoteRevision, "125");
    EXPECT_EQ(log->texts(kTag), std::vector<std::string>{"Remote devices XML revision: 125"});
}

// The same texts and confirmed are reused across the calls, and each fetch overwrites the status.
// none.xml is never written, so no local copy takes part.
TEST(FetchListDocument, StatusTextTellsHowTheDownloadWent) {
    devicetest::TempFolder folder;
    auto log = devicetest::captureLog();
    agent::DeviceListTexts texts;
    bool confirmed = false;

    FakeDownload ok;
    ok.body = listWithRevision(rev("1"), "r");
    agent::fetchListDocument("u", folder / "none.xml", confirmed, texts, ok.function());
    EXPECT_EQ(texts.status, "Device list xml was successfully downloaded!");
    EXPECT_TRUE(confirmed);

    FakeDownload failed;
    failed.result = false;
    failed.confirm = false;
    failed.error = "Couldn't connect to server";
    agent::fetchListDocument("u", folder / "none.xml", confirmed, texts, failed.function());
    EXPECT_EQ(texts.status, "Failed to download device list! Couldn't connect to server");
    EXPECT_FALSE(confirmed);

    // Cached bytes handed back after a failed request: the call succeeds but
    // nothing was downloaded, and the status says so.
    FakeDownload cached;
    cached.confirm = false;
    cached.body = listWithRevision(rev("1"), "c");
    cached.error = "Connection refused";
    log->clear();
    agent::fetchListDocument("u", folder / "none.xml", confirmed, texts, cached.function());
    EXPECT_EQ(texts.status, "Failed to download device list! Connection refused");
    EXPECT_FALSE(confirmed);
    EXPECT_TRUE(log->texts("DeviceFilterHandler").empty());

    // With no error text, the status is the failure sentence alone, with nothing appended.
    failed.error.clear();
    agent::fetchListDocument("u", folder / "none.xml", confirmed, texts, failed.function());
    EXPECT_EQ(texts.status, "Failed to download device list!");

    // Without any download function the fetch fails the same way.
    agent::fetchListDocument("u", folder / "none.xml", confirmed, texts,
                             agent::ListDownloadFunction());
    // An empty ListDownloadFunction is treated like a failed download with no error text.
    EXPECT_EQ(texts.status, "Failed to download device list!");
}

// True only for a well-formed document with a device-set root, a Revision-version and at least one
// device. A document cut to 80 characters, an empty devices element, a device-set nested under
// another root, or JSON all give false.
TEST(ReadsAsDeviceList, OnlyWellFormedListsWithARevisionAndDevices) {
    struct Case {
        const char* what;
        std::string text;
        bool expected;
    };
    const Case cases[] = {
        {"shipped supported list",
         devicetest::readFile(std::string(OT_FIXTURES_DIR) +
                              "/device/bundle-ot-supported-devices.xml"),
         true},
        {"shipped unsupported list",
         devicetest::readFile(std::string(OT_FIXTURES_DIR) +
                              "/device/bundle-ot-unsupported-devices.xml"),
         true},
        {"one supported device", devicetest::supportedDocument(5, {{"0x18d1", "0x4ee1"}}), true},
        {"empty", "", false},
        {"truncated", devicetest::supportedDocument(5, {{"0x18d1", "0x4ee1"}}).substr(0, 80),
         false},
        {"no devices", devicetest::supportedDocument(5, {}), false},
        {"no revision", "<device-set><devices><device>x</device></devices></device-set>", false},
        {"another root",
         "<plist><device-set><Revision-version>1</Revision-version></device-set></plist>", false},
        {"not XML", "{\"device-set\": 1}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(agent::readsAsDeviceList(devicetest::bytesOf(c.text)), c.expected);
    }
}
