/*
 * Reads a regular file of bounded size through sys::readRegularFile and turns its text into a
 * value tree with xml::xmlToVar.
 */
#include "base/XmlFile.h"

#include "sys/FileOps.h"
#include "xml/XmlToVar.h"

namespace base {

data::Var readXmlFile(const std::string& path, uint64_t maxSize) {
    std::string text;
    if (path.empty() || sys::readRegularFile(path, text, maxSize) != sys::FileReadStatus::Read)
        return data::Var();
    return xml::xmlToVar(text);
}

} // namespace base
