#pragma once

#include <cstddef>
#include <string>

#include "data/Bytes.h"
#include "data/Var.h"

namespace data {

class DataSource;
class DataSink;

// JSON text to Var. Malformed input, an empty input or an absent holder give
// Null; nothing is reported.
Var jsonToVar(const void* bytes, size_t length);
Var jsonToVar(const std::string& text);
Var jsonToVar(const char* text);
Var jsonToVar(const Bytes& bytes);
Var jsonToVar(const Bytes* bytes);
Var jsonToVar(DataSource* source);

// Var to JSON text: CR LF line ends, one space per level, "{ }" and "[ ]" for
// empty containers, no final line end.
void varToJson(const Var& value, Bytes& out);
std::string varToJsonText(const Var& value);
// Writes the whole text in one call; false only when no sink is given.
bool varToJson(const Var& value, DataSink* sink);

// Reads a whole data source in 1024-byte reads.
Bytes readWholeSource(DataSource& source);

} // namespace data
