#pragma once

#include <cstddef>
#include <string>

#include "data/Bytes.h"
#include "data/Var.h"

namespace data {

class DataSource;
class DataSink;

// The general XML-to-value converter: element names become dictionary keys,
// attributes and comments stay on the node, repeated elements become arrays.
// Any parse error gives Null.
Var xmlToVar(const void* bytes, size_t length);
Var xmlToVar(const std::string& text);
Var xmlToVar(const char* text);
Var xmlToVar(const Bytes& bytes);
Var xmlToVar(const Bytes* bytes);
Var xmlToVar(DataSource* source);

// The XML writer: UTF-8 declaration, one element per line, tab indentation,
// LF line ends. Writes nothing for a value that is not a non-empty Dict.
void varToXml(const Var& value, Bytes& out);
std::string varToXmlText(const Var& value);
bool varToXml(const Var& value, DataSink* sink);

} // namespace data
