#include "sys/UrlParts.h"

#include <curl/curl.h>
#include <memory>

namespace sys {
namespace {

struct UrlHandleDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

bool getPart(CURLU* handle, CURLUPart which, unsigned flags, std::string& value) {
    value.clear();
    char* part = nullptr;
    CURLUcode code = curl_url_get(handle, which, &part, flags);
    if (code == CURLUE_OK && part)
        value = part;
    curl_free(part);
    return code == CURLUE_OK;
}

// The parser ends the user information at the first "@"; a literal "@" in a
// user name or password is written %40 so that the last one ends it.
std::string escapeInnerAts(const std::string& url) {
    size_t begin = url.find("://");
    if (begin == std::string::npos)
        return url;
    begin += 3;
    size_t end = url.find_first_of("/?#", begin);
    if (end == std::string::npos)
        end = url.size();
    size_t last = url.rfind('@', end == 0 ? 0 : end - 1);
    if (last == std::string::npos || last < begin)
        return url;
    std::string escaped = url.substr(0, begin);
    for (size_t i = begin; i < last; ++i) {
        if (url[i] == '@')
            escaped += "%40";
        else
            escaped += url[i];
    }
    escaped += url.substr(last);
    return escaped;
}

} // namespace

bool splitUrl(const std::string& url, UrlParts& parts) {
    parts = UrlParts();
    std::unique_ptr<CURLU, UrlHandleDeleter> handle(curl_url());
    if (!handle)
        return false;
    if (curl_url_set(handle.get(), CURLUPART_URL, escapeInnerAts(url).c_str(),
                     CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return false;
    if (!getPart(handle.get(), CURLUPART_SCHEME, 0, parts.scheme) ||
        !getPart(handle.get(), CURLUPART_HOST, 0, parts.host))
        return false;
    getPart(handle.get(), CURLUPART_USER, CURLU_URLDECODE, parts.user);
    getPart(handle.get(), CURLUPART_PASSWORD, CURLU_URLDECODE, parts.password);
    getPart(handle.get(), CURLUPART_PORT, 0, parts.port);
    if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']')
        parts.host = parts.host.substr(1, parts.host.size() - 2);
    return true;
}

} // namespace sys
