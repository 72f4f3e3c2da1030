#pragma once

#include <functional>
#include <string>

#include "data/Bytes.h"

namespace agent {

// The texts kept beside each list: last download status and the revision
// texts of the local and of the remote copy.
struct DeviceListTexts {
    std::string status;
    std::string localRevision;
    std::string remoteRevision;
};

// The download step: the signature of base::httpDownload.
using ListDownloadFunction = std::function<bool(
    const std::string& url, data::Bytes& responseBody, bool& confirmed, bool useCache,
    bool keepCachedOnFailure, bool noPinning, std::string* errorText)>;

// The download function of the request layer.
ListDownloadFunction defaultListDownload();

// Chooses the document to use for one list: downloads `url` through the
// cache, reads the copy at `localPath`, and returns whichever has the higher
// revision (the remote one on a tie), or whichever exists. `confirmed` tells
// whether the server answered 200 or 304; `texts` receives the status and the
// revision texts. Logs under the tag "DeviceFilterHandler".
data::Bytes fetchListDocument(const std::string& url, const std::string& localPath, bool& confirmed,
                              DeviceListTexts& texts, const ListDownloadFunction& download);

// Reads a whole file; empty when it is missing or unreadable.
data::Bytes readWholeFile(const std::string& path);

} // namespace agent
