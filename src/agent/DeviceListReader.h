#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/DeviceIdentification.h"
#include "data/Bytes.h"
#include "data/Var.h"

namespace agent {

// Readers of the two device-list documents (root element "device-set").
// They never fail: whatever is missing reads as empty.

// The records of a supported-devices document, device by device and variant
// by variant. A record whose vendor identifier reads as 0 is kept, and
// "VendorID is missing" is written to standard output for it.
std::vector<DeviceIdentification> readSupportedDevices(const data::Var& document);
std::vector<DeviceIdentification> readSupportedDevices(const data::Bytes& bytes);

// The entries of an unsupported-devices document, in document order.
std::vector<std::string> readUnsupportedDevices(const data::Var& document);
std::vector<std::string> readUnsupportedDevices(const data::Bytes& bytes);

// A document's "device-set" / "Revision-version" as a signed 64-bit number:
// text is read as a decimal number from its start (0 when it does not start
// with one or overflows), a real is truncated, a flag gives 0 or 1.
int64_t revisionNumber(const data::Var& document);
// The same value's text form ("" when missing).
std::string revisionText(const data::Var& document);

// Number conversions of the list fields.
int64_t revisionValue(const data::Var& value);
uint32_t hexIdentifier(const std::string& text);
bool flagValue(const data::Var& value);

// Writes "VendorID is missing" as one line to standard output.
void reportMissingVendor();

} // namespace agent
