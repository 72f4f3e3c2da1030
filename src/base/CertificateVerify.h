#pragma once

#include <cstdint>
#include <string>

namespace base {

// The pinning verifier's interface. Its two operations are reserved and inert
// in the implementation the agent uses.
class CertificateVerify {
public:
    virtual ~CertificateVerify() = default;
    // Reserved: no caller; the agent's verifier answers 0.
    virtual int32_t reserved0() = 0;
    // Reserved: no caller; the agent's verifier answers 0 and leaves text as
    // it is.
    virtual int32_t reserved1(const std::string& input, std::string* text) = 0;
};

} // namespace base
