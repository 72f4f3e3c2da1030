#pragma once

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>

#include "base/Logging.h"
#include "data/Bytes.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

namespace devicetest {

// Collects every logged line.
using CapturedLog = testsupport::LogCapture;

inline std::shared_ptr<CapturedLog> captureLog() {
    return CapturedLog::linesOnly();
}

// A fresh folder that is removed again at the end of the test.
class TempFolder : public testsupport::TempFolder {
public:
    TempFolder() : testsupport::TempFolder("ot-device") {}
};

// Points HOME, the XDG folders and TMPDIR at a fresh temporary home for the
// test.
class TempHome : public testsupport::TempHome {
public:
    TempHome() : testsupport::TempHome("ot-device-home") {}
    const std::string& path() const { return home(); }
    std::string operator/(const std::string& name) const { return home() + "/" + name; }
};

inline void writeFile(const std::string& path, const std::string& text) {
    testsupport::writeText(path, text);
}

inline std::string readFile(const std::string& path) {
    return testsupport::readText(path);
}

inline data::Bytes bytesOf(const std::string& text) {
    return data::Bytes(text.begin(), text.end());
}

inline std::string textOf(const data::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A supported-devices document with one device per (vendor, product) pair.
inline std::string supportedDocument(int revision,
                                     const std::vector<std::pair<std::string, std::string>>& ids) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<device-set>\n<Revision-version>" +
        std::to_string(revision) + "</Revision-version>\n<devices>\n";
    for (const auto& [vendor, product] : ids)
        text += "<device><variants><variant><identification><vendorID>" + vendor +
                "</vendorID><productID>" + product +
                "</productID><typeID>t</typeID></identification></variant></variants></device>\n";
    text += "</devices>\n</device-set>\n";
    return text;
}

} // namespace devicetest
