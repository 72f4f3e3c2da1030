#pragma once

#include <cstddef>
#include <string>

#include "data/Bytes.h"
#include "data/Var.h"

namespace data {
class DataSource;
class DataSink;
} // namespace data

namespace xml {

// The general XML-to-value converter: element names become dictionary keys,
// attributes and comments stay on the node, repeated elements become arrays.
// Any parse error gives Null.
data::Var xmlToVar(const void* bytes, size_t length);
data::Var xmlToVar(const std::string& text);
data::Var xmlToVar(const char* text);
data::Var xmlToVar(const data::Bytes& bytes);
data::Var xmlToVar(const data::Bytes* bytes);
data::Var xmlToVar(data::DataSource* source);

// The XML writer: UTF-8 declaration, one element per line, tab indentation,
// LF line ends. Writes nothing for a value that is not a non-empty Dict.
void varToXml(const data::Var& value, data::Bytes& out);
std::string varToXmlText(const data::Var& value);
bool varToXml(const data::Var& value, data::DataSink* sink);

} // namespace xml
