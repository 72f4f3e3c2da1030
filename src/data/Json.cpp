/*
 * Parses JSON text with jansson into a Var tree and writes a Var as text through JsonWriter. Every
 * jsonToVar() form funnels into the byte-and-length form, which parses with json_loadb(), converts
 * the jansson tree recursively and then releases it. readWholeSource() gathers a DataSource into
 * Bytes for that path. The three varToJson() forms differ only in where the writer's text goes.
 */
#include "data/Json.h"

#include <jansson.h>

#include <cstring>

#include "data/DataSink.h"
#include "data/DataSource.h"
#include "data/JsonWriter.h"

namespace data {
namespace {

// Nesting is bounded by the parser (JSON_PARSER_MAX_DEPTH), so the recursion is too.
Var convert(const json_t* value) {
    if (!value)
        return Var();
    switch (json_typeof(value)) {
    case JSON_OBJECT: {
        Var dict(Var::Dict);
        if (json_object_size(value) == 0)
            return dict;
        json_t* object = const_cast<json_t*>(value);
        for (void* it = json_object_iter(object); it; it = json_object_iter_next(object, it)) {
            const char* key = json_object_iter_key(it);
            json_t* member = json_object_iter_value(it);
            // A missing or empty key ends the copy: that member and every member iterated after it
            // are left out of the dict.
            if (!key || key[0] == '\0' || !member)
                break;
            dict.member(key) = convert(member);
        }
        return dict;
    }
    case JSON_ARRAY: {
        Var array(Var::Array);
        size_t count = json_array_size(value);
        for (size_t i = 0; i < count; ++i) {
            const json_t* element = json_array_get(value, i);
            if (element)
                array.append(convert(element));
        }
        return array;
    }
    case JSON_STRING: {
        const char* text = json_string_value(value);
        return text ? Var(std::string(text)) : Var();
    }
    case JSON_INTEGER:
        // jansson's integer type is converted to long long for Var.
        return Var(static_cast<long long>(json_integer_value(value)));
    case JSON_REAL:
        return Var(json_real_value(value));
    case JSON_TRUE:
        return Var(true);
    case JSON_FALSE:
        return Var(false);
    default:
        return Var();
    }
}

} // namespace

Var jsonToVar(const void* bytes, size_t length) {
    if (!bytes || length == 0)
        return Var();
    // With flags 0, jansson accepts only an object or an array at the top level, so a bare scalar
    // such as 42 gives Null. No error details are collected.
    json_t* root = json_loadb(static_cast<const char*>(bytes), length, 0, nullptr);
    if (!root)
        return Var();
    Var result = convert(root);
    // convert() copies every value into Var, so the jansson tree can be released here.
    json_decref(root);
    return result;
}

Var jsonToVar(const std::string& text) {
    return jsonToVar(text.data(), text.size());
}

Var jsonToVar(const char* text) {
    // A null or empty C string is caught before strlen().
    if (!text || text[0] == '\0')
        return Var();
    return jsonToVar(text, std::strlen(text));
}

Var jsonToVar(const Bytes& bytes) {
    return jsonToVar(bytes.data(), bytes.size());
}

Var jsonToVar(const Bytes* bytes) {
    if (!bytes)
        return Var();
    return jsonToVar(*bytes);
}

Bytes readWholeSource(DataSource& source) {
    Bytes collected;
    uint8_t block[1024];
    uint64_t offset = 0;
    while (true) {
        // The loop reads until a read returns 0; for example, a 2500-byte source is read as 1024,
        // 1024 and 452 bytes, followed by a read that returns 0.
        uint64_t n = source.read(offset, block, sizeof block);
        if (n == 0)
            break;
        // The clamp keeps a source that reports more than it was asked for from overrunning the
        // block.
        if (n > sizeof block)
            n = sizeof block;
        collected.insert(collected.end(), block, block + n);
        offset += n;
    }
    return collected;
}

Var jsonToVar(DataSource* source) {
    if (!source)
        return Var();
    Bytes bytes = readWholeSource(*source);
    return jsonToVar(bytes);
}

void varToJson(const Var& value, Bytes& out) {
    // out is cleared first, so earlier contents never survive.
    out.clear();
    JsonWriter writer;
    writer.write(value);
    out.assign(reinterpret_cast<const uint8_t*>(writer.data()),
               reinterpret_cast<const uint8_t*>(writer.data()) + writer.size());
}

std::string varToJsonText(const Var& value) {
    JsonWriter writer;
    writer.write(value);
    // data() is null-checked before the string is built; an empty writer is given an empty string
    // instead.
    return std::string(writer.data() ? writer.data() : "", writer.size());
}

bool varToJson(const Var& value, DataSink* sink) {
    if (!sink)
        return false;
    JsonWriter writer;
    writer.write(value);
    // Empty text causes no sink call, yet the result is still true.
    if (writer.size() != 0)
        sink->write(writer.data(), writer.size());
    return true;
}

} // namespace data
