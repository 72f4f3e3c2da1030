#pragma once

#include <functional>
#include <string>

#include "base/HttpHandler.h"
#include "data/Bytes.h"
#include "data/Var.h"

namespace agent {

// Where the list in use came from.
enum class ListSource { None, Bundle, Cache, Server };

// One list as the service uses it.
struct ListState {
    // The revision text of the document in use; "" when there is none.
    std::string revision;
    ListSource source = ListSource::None;
    // The server answered 200 or 304 for it at the last check.
    bool confirmed = false;
};

// The texts kept beside each list: last download status and the revision
// texts of the local and of the remote copy; and which copy is in use.
struct DeviceListTexts {
    std::string status;
    std::string localRevision;
    std::string remoteRevision;
    ListState inUse;
};

// How a list is downloaded: the flags of base::httpDownload, set as every
// list is fetched (through the cache, the cached copy kept when the request
// fails, pinned), plus the updater's cancel flag, which ends a running
// transfer when the updater is shut down.
struct ListDownloadOptions {
    bool useCache = true;
    bool keepCachedOnFailure = true;
    bool noPinning = false;
    const base::CancelFlag* cancelFlag = nullptr;
};

// What one download gives back.
struct ListDownload {
    data::Bytes body;
    // The server answered 200 or 304.
    bool confirmed = false;
    std::string errorText;
    // The tree of `body` when the download step has parsed it already (it
    // checks a fresh answer that way); Null when it has not.
    data::Var document;
};

// The download step; true when it hands back a body (fresh or cached). It
// clears `result` first.
using ListDownloadFunction = std::function<bool(
    const std::string& url, const ListDownloadOptions& options, ListDownload& result)>;

// The longest device list accepted from the server. The real lists are tens
// of kilobytes; a few mebibytes leave room for growth while a hostile or
// broken server cannot fill memory or the cache.
inline constexpr uint64_t kDeviceListMaxBytes = 4ull << 20;

// The download function of the request layer: a device list is limited to
// kDeviceListMaxBytes, and a 200 answer replaces the cached copy (and counts
// as confirmed) only when it reads as a device list.
ListDownloadFunction defaultListDownload();

// Whether bytes read as a device list: well-formed XML whose "device-set"
// carries a revision and at least one device entry of either list kind.
// `document`, when given, receives the parsed tree of a list that does.
bool readsAsDeviceList(const data::Bytes& bytes, data::Var* document = nullptr);

// Chooses the document to use for one list: downloads `url` through the
// cache, reads the copy at `localPath`, and returns whichever has the higher
// revision (the remote one on a tie), or whichever exists. `confirmed` tells
// whether the server answered 200 or 304; `texts` receives the status and the
// revision texts. `document`, when given, receives the parsed tree of the
// returned bytes (Null when they are empty), so that the caller need not parse
// them again. Logs under the tag "DeviceFilterHandler".
data::Bytes fetchListDocument(const std::string& url, const std::string& localPath, bool& confirmed,
                              DeviceListTexts& texts, const ListDownloadFunction& download,
                              const base::CancelFlag* cancelFlag = nullptr,
                              data::Var* document = nullptr);

// Reads the bundled copy of a list through the data containers; empty when it
// is missing, empty or unreadable.
data::Bytes readBundledListFile(const std::string& path);

// The download cache's copy of a list URL, read without a request; empty when
// there is none.
using ListCacheFunction = std::function<data::Bytes(const std::string& url)>;
// The request layer's cache, through the registered HTTP handler; only a copy
// that reads as a device list counts.
ListCacheFunction defaultListCache();

// The document for one list from this machine's copies alone, without a
// request: the cached copy of `url` when its revision is at least that of the
// bundled copy at `localPath`, else the bundled copy. `state` tells which
// (ListSource::None and empty bytes when there is neither); `document`, when
// given, receives the parsed tree of the returned bytes.
data::Bytes readLocalListDocument(const std::string& url, const std::string& localPath,
                                  const ListCacheFunction& cache, ListState& state,
                                  data::Var* document = nullptr);

} // namespace agent
