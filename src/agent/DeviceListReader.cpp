#include "agent/DeviceListReader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "xml/XmlToVar.h"

using data::Var;

namespace agent {
namespace {

// The value at "device-set" / "devices" / "device"; each step needs a Dict.
const Var& deviceValue(const Var& document) {
    return document.get("device-set").get("devices").get("device");
}

// Calls `visit` for each element of an Array, or once for any other value
// (a missing value included).
void forEachDevice(const Var& devices, const std::function<void(const Var&)>& visit) {
    if (devices.isArray()) {
        for (const Var& device : devices.array())
            visit(device);
    } else {
        visit(devices);
    }
}

} // namespace

void reportMissingVendor() {
    std::fputs("VendorID is missing\n", stdout);
    std::fflush(stdout);
}

uint32_t hexIdentifier(const std::string& text) {
    // strtoul skips leading white space and accepts an optional "0x" prefix;
    // conversion stops at the first character that is not a hex digit.
    unsigned long value = std::strtoul(text.c_str(), nullptr, 16);
    return static_cast<uint32_t>(value & 0xFFFFFFFFul);
}

bool flagValue(const Var& value) {
    // Strings are compared lower-cased against "true", "yes" and "1".
    return value.toBool();
}

int64_t revisionValue(const Var& value) {
    switch (value.kind()) {
    case Var::String: {
        const char* text = value.string().c_str();
        char* end = nullptr;
        errno = 0;
        long long number = std::strtoll(text, &end, 10);
        if (end == text || errno == ERANGE)
            return 0;
        return number;
    }
    case Var::Real: {
        double real = value.real();
        // Truncation toward zero; values outside the 64-bit range (and NaN)
        // have no integer form and count as 0.
        if (!(real > -9223372036854775808.0 && real < 9223372036854775808.0))
            return 0;
        return static_cast<int64_t>(real);
    }
    case Var::Bool:
        return value.boolean() ? 1 : 0;
    case Var::Integer:
        return value.integer();
    default:
        return 0;
    }
}

int64_t revisionNumber(const Var& document) {
    return revisionValue(document.get("device-set").get("Revision-version"));
}

std::string revisionText(const Var& document) {
    return document.get("device-set").get("Revision-version").toText();
}

std::vector<DeviceIdentification> readSupportedDevices(const Var& document) {
    std::vector<DeviceIdentification> records;
    forEachDevice(deviceValue(document), [&records](const Var& device) {
        const Var& variantValue =
            device.isDict() ? device.get("variants").get("variant") : Var::null();
        if (variantValue.isSharedNull())
            return;
        const Var* variants = &variantValue;
        Var wrapped;
        if (!variantValue.isArray()) {
            wrapped = variantValue;
            wrapped.asArray();
            variants = &wrapped;
        }
        for (const Var& variant : variants->array()) {
            const Var& identification =
                variant.isDict() ? variant.get("identification") : Var::null();
            DeviceIdentification record;
            record.vendorId = hexIdentifier(identification.get("vendorID").toText());
            record.productId = hexIdentifier(identification.get("productID").toText());
            record.typeId = identification.get("typeID").toText();
            record.brxtSupport = flagValue(variant.get("brxtsupport"));
            if (record.vendorId == 0)
                reportMissingVendor();
            records.push_back(std::move(record));
        }
    });
    return records;
}

std::vector<DeviceIdentification> readSupportedDevices(const data::Bytes& bytes) {
    return readSupportedDevices(xml::xmlToVar(bytes));
}

std::vector<std::string> readUnsupportedDevices(const Var& document) {
    std::vector<std::string> entries;
    forEachDevice(deviceValue(document),
                  [&entries](const Var& device) { entries.push_back(device.toText()); });
    return entries;
}

std::vector<std::string> readUnsupportedDevices(const data::Bytes& bytes) {
    return readUnsupportedDevices(xml::xmlToVar(bytes));
}

} // namespace agent
