// Reading device-list documents from arbitrary bytes: both list readers and
// the revision number, on one parse of the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "agent/DeviceListReader.h"
#include "xml/XmlToVar.h"

using data::Var;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Records without a vendor are reported on standard output; keep the
    // fuzzer's own output readable.
    if (!std::freopen("/dev/null", "w", stdout))
        return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Var document = xml::xmlToVar(data, size);
    std::vector<agent::DeviceIdentification> records = agent::readSupportedDevices(document);
    std::vector<std::string> entries = agent::readUnsupportedDevices(document);
    int64_t revision = agent::revisionNumber(document);
    std::string revisionText = agent::revisionText(document);
    for (const agent::DeviceIdentification& record : records)
        (void)agent::matches(record, 0x18d1, 0x4ee1);
    // The unsupported reader always walks at least one value.
    if (entries.empty())
        __builtin_trap();
    (void)revision;
    (void)revisionText;
    return 0;
}
