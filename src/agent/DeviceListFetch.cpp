#include "agent/DeviceListFetch.h"

#include "agent/DeviceListReader.h"
#include "base/HttpRequest.h"
#include "base/Logging.h"
#include "data/DataFile.h"
#include "xml/XmlToVar.h"

namespace agent {
namespace {
constexpr char kTag[] = "DeviceFilterHandler";
constexpr char kDownloadFailed[] = "Failed to download device list!";
} // namespace

ListDownloadFunction defaultListDownload() {
    return [](const std::string& url, data::Bytes& responseBody, bool& confirmed, bool useCache,
              bool keepCachedOnFailure, bool noPinning, std::string* errorText,
              const base::CancelFlag* cancelFlag) {
        base::DownloadPolicy policy;
        policy.maxBodyBytes = kDeviceListMaxBytes;
        policy.acceptBody = readsAsDeviceList;
        return base::httpDownload(url, responseBody, confirmed, useCache, keepCachedOnFailure,
                                  noPinning, errorText, cancelFlag, policy);
    };
}

bool readsAsDeviceList(const data::Bytes& bytes) {
    if (bytes.empty() || bytes.size() > kDeviceListMaxBytes)
        return false;
    Var document = data::xmlToVar(bytes);
    if (!document.get("device-set").isDict() || revisionText(document).empty())
        return false;
    const Var& devices = document.get("device-set").get("devices").get("device");
    return devices.isArray() ? !devices.array().empty() : devices.isDict() || devices.isString();
}

data::Bytes readBundledListFile(const std::string& path) {
    data::Bytes bytes;
    if (path.empty())
        return bytes;
    std::shared_ptr<data::DataFile> file = data::DataFile::OpenReadOnlyFile(path);
    if (!file || !file->isValid())
        return bytes;
    uint64_t size = file->size();
    // A list document is small; anything that does not fit in memory is
    // treated as unreadable rather than allocated.
    if (size == 0 || size > (uint64_t(1) << 30))
        return bytes;
    bytes.resize(static_cast<size_t>(size));
    uint64_t got = file->read(0, bytes.data(), size);
    if (got != size)
        bytes.clear();
    return bytes;
}

data::Bytes fetchListDocument(const std::string& url, const std::string& localPath, bool& confirmed,
                              DeviceListTexts& texts, const ListDownloadFunction& download,
                              const base::CancelFlag* cancelFlag, Var* document) {
    confirmed = false;
    std::string errorText;
    data::Bytes remote;
    bool downloaded =
        download && download(url, remote, confirmed, true, true, false, &errorText, cancelFlag);
    if (downloaded && confirmed) {
        texts.status = "Device list xml was successfully downloaded!";
    } else {
        // A cached copy handed back after a failed request is no successful
        // download: the status says so, though only a failed call is logged.
        if (!downloaded)
            base::logMessage(kTag, kDownloadFailed);
        texts.status = kDownloadFailed;
        if (!errorText.empty())
            texts.status += " " + errorText;
    }

    // Hands the chosen bytes back, and their tree when the caller wants it.
    auto choose = [document](data::Bytes& bytes, Var tree) {
        if (document)
            *document = std::move(tree);
        return std::move(bytes);
    };
    // Only a lone document is parsed here for the caller; two are parsed
    // anyway to compare their revisions.
    auto treeOf = [document](const data::Bytes& bytes) {
        return document && !bytes.empty() ? data::xmlToVar(bytes) : Var();
    };

    data::Bytes local = readBundledListFile(localPath);
    if (local.empty())
        return choose(remote, treeOf(remote));
    if (remote.empty()) {
        base::logMessage(kTag, "Cannot find remote devices XML, using local");
        return choose(local, treeOf(local));
    }

    Var remoteTree = data::xmlToVar(remote);
    int64_t remoteRevision = revisionNumber(remoteTree);
    texts.remoteRevision = revisionText(remoteTree);
    Var localTree = data::xmlToVar(local);
    int64_t localRevision = revisionNumber(localTree);
    texts.localRevision = revisionText(localTree);

    if (localRevision > remoteRevision) {
        base::logMessage(kTag, "Local devices XML is more recent than remote: ", localRevision,
                         " - ", remoteRevision);
        return choose(local, std::move(localTree));
    }
    base::logMessage(kTag, "Remote devices XML revision: ", remoteRevision);
    return choose(remote, std::move(remoteTree));
}

} // namespace agent
