#include "agent/DeviceListFetch.h"

#include "agent/DeviceListReader.h"
#include "base/HttpRequest.h"
#include "base/Logging.h"
#include "data/DataFile.h"
#include "xml/XmlToVar.h"

using data::Var;

namespace agent {
namespace {
constexpr char kTag[] = "DeviceFilterHandler";
constexpr char kDownloadFailed[] = "Failed to download device list!";
} // namespace

ListDownloadFunction defaultListDownload() {
    return [](const std::string& url, const ListDownloadOptions& options, ListDownload& result) {
        result = ListDownload();
        // The check of a fresh answer parses it; that tree is handed on so
        // the body is not parsed a second time.
        Var accepted;
        base::DownloadPolicy policy;
        policy.maxBodyBytes = kDeviceListMaxBytes;
        policy.acceptBody = [&accepted](const data::Bytes& body) {
            return readsAsDeviceList(body, &accepted);
        };
        bool ok = base::httpDownload(url, result.body, result.confirmed, options.useCache,
                                     options.keepCachedOnFailure, options.noPinning,
                                     &result.errorText, options.cancelFlag, policy);
        // An accepted answer is the body handed back; a rejected one left
        // `accepted` Null.
        if (ok && !accepted.isNull())
            result.document = std::move(accepted);
        return ok;
    };
}

bool readsAsDeviceList(const data::Bytes& bytes, Var* document) {
    if (bytes.empty() || bytes.size() > kDeviceListMaxBytes)
        return false;
    Var tree = xml::xmlToVar(bytes);
    if (!tree.get("device-set").isDict() || revisionText(tree).empty())
        return false;
    const Var& devices = tree.get("device-set").get("devices").get("device");
    bool hasDevices =
        devices.isArray() ? !devices.array().empty() : devices.isDict() || devices.isString();
    if (hasDevices && document)
        *document = std::move(tree);
    return hasDevices;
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

namespace {

// Downloads one list and records the outcome in `texts`.
ListDownload downloadList(const std::string& url, DeviceListTexts& texts,
                          const ListDownloadFunction& download,
                          const base::CancelFlag* cancelFlag) {
    ListDownload result;
    ListDownloadOptions options;
    options.cancelFlag = cancelFlag;
    bool downloaded = download && download(url, options, result);
    if (downloaded && result.confirmed) {
        texts.status = "Device list xml was successfully downloaded!";
    } else {
        // A cached copy handed back after a failed request is no successful
        // download: the status says so, though only a failed call is logged.
        if (!downloaded)
            base::logMessage(kTag, kDownloadFailed);
        texts.status = kDownloadFailed;
        if (!result.errorText.empty())
            texts.status += " " + result.errorText;
    }
    return result;
}

} // namespace

data::Bytes fetchListDocument(const std::string& url, const std::string& localPath, bool& confirmed,
                              DeviceListTexts& texts, const ListDownloadFunction& download,
                              const base::CancelFlag* cancelFlag, Var* document) {
    ListDownload remote = downloadList(url, texts, download, cancelFlag);
    confirmed = remote.confirmed;

    // Hands the chosen bytes back, and their tree when the caller wants it.
    auto choose = [document](data::Bytes& bytes, Var tree) {
        if (document)
            *document = std::move(tree);
        return std::move(bytes);
    };
    // The tree of the remote body: the download step's when it parsed it.
    auto remoteTree = [&remote] {
        if (remote.document.isNull() && !remote.body.empty())
            remote.document = xml::xmlToVar(remote.body);
        return std::move(remote.document);
    };

    // Which copy is in use, for the service's status: the remote body is the
    // server's answer when confirmed, else the cache's copy.
    const ListSource remoteSource = remote.confirmed ? ListSource::Server : ListSource::Cache;
    auto inUse = [&texts, confirmed](ListSource source, const Var& tree) {
        texts.inUse.source = source;
        texts.inUse.revision = tree.isNull() ? std::string() : revisionText(tree);
        texts.inUse.confirmed = confirmed;
    };

    data::Bytes local = readBundledListFile(localPath);
    if (local.empty()) {
        if (remote.body.empty())
            return choose(remote.body, Var());
        Var tree = remoteTree();
        inUse(remoteSource, tree);
        return choose(remote.body, std::move(tree));
    }
    if (remote.body.empty()) {
        base::logMessage(kTag, "Cannot find remote devices XML, using local");
        Var tree = xml::xmlToVar(local);
        inUse(ListSource::Bundle, tree);
        return choose(local, std::move(tree));
    }

    Var remoteDocument = remoteTree();
    int64_t remoteRevision = revisionNumber(remoteDocument);
    texts.remoteRevision = revisionText(remoteDocument);
    Var localTree = xml::xmlToVar(local);
    int64_t localRevision = revisionNumber(localTree);
    texts.localRevision = revisionText(localTree);

    if (localRevision > remoteRevision) {
        base::logMessage(kTag, "Local devices XML is more recent than remote: ", localRevision,
                         " - ", remoteRevision);
        inUse(ListSource::Bundle, localTree);
        return choose(local, std::move(localTree));
    }
    base::logMessage(kTag, "Remote devices XML revision: ", remoteRevision);
    inUse(remoteSource, remoteDocument);
    return choose(remote.body, std::move(remoteDocument));
}

ListCacheFunction defaultListCache() {
    return [](const std::string& url) {
        data::Bytes content;
        if (!base::httpCachedCopy(url, content) || !readsAsDeviceList(content))
            content.clear();
        return content;
    };
}

data::Bytes readLocalListDocument(const std::string& url, const std::string& localPath,
                                  const ListCacheFunction& cache, ListState& state, Var* document) {
    state = ListState();
    data::Bytes cached = cache ? cache(url) : data::Bytes();
    data::Bytes bundled = readBundledListFile(localPath);
    Var cachedTree = cached.empty() ? Var() : xml::xmlToVar(cached);
    Var bundledTree = bundled.empty() ? Var() : xml::xmlToVar(bundled);
    // As a download is chosen against the bundled copy: the newer revision,
    // the cached one on a tie.
    bool useCache = !cached.empty() &&
                    (bundled.empty() || revisionNumber(cachedTree) >= revisionNumber(bundledTree));
    data::Bytes& bytes = useCache ? cached : bundled;
    Var& tree = useCache ? cachedTree : bundledTree;
    if (bytes.empty())
        return data::Bytes();
    state.source = useCache ? ListSource::Cache : ListSource::Bundle;
    state.revision = revisionText(tree);
    if (document)
        *document = std::move(tree);
    return std::move(bytes);
}

} // namespace agent
