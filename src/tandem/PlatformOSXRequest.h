// On Linux: one libcurl transfer on a worker thread, with OpenSSL key pinning.
#pragma once

#include <cstdint>
#include <string>

#include "base/HttpHandler.h"
#include "base/HttpHeaders.h"
#include "data/Bytes.h"

namespace tandem {

// The request routine under every transfer: method "GET", "POST", "PUT" or
// "DELETE"; pinned (https only, keys chosen by host) unless noPinning. Blocks
// until the exchange has ended; returns the HTTP status or -1. A body longer
// than maxBodyBytes (0: the transfer layer's default) ends the request with -1.
int32_t performRequest(const std::string& method, const std::string& url, const data::Bytes& body,
                       const base::HttpHeaders& headers, base::HttpHeaders& responseHeaders,
                       data::Bytes& responseBody, bool noPinning,
                       const base::CancelFlag* cancelFlag, std::string* errorText,
                       uint64_t maxBodyBytes = 0);

} // namespace tandem
