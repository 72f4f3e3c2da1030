// Write-then-read of arbitrary value trees built from the fuzz input. The tree
// read back must equal the written tree after the documented conversions only:
// texts end at a NUL byte or at the first ill-formed UTF-8 sequence, reals are
// written with 6 significant digits (whole ones read back as integers,
// non-finite ones as null), unknown kinds inside containers become null, keys
// are compared as written (a later duplicate replaces the value, an empty key
// ends the object), attributes and comments are not written.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "data/Json.h"

using data::Var;

namespace {

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_pos >= m_size; }
    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint64_t bits64() {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v = (v << 8) | byte();
        return v;
    }
    std::string text() {
        size_t length = byte() % 24;
        std::string s;
        for (size_t i = 0; i < length && !empty(); ++i)
            s += static_cast<char>(byte());
        return s;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

Var build(Input& in, int depth) {
    uint8_t choice = in.byte();
    switch (choice % 9) {
    case 0:
        return Var();
    case 1: {
        uint64_t bits = in.bits64();
        int64_t v;
        std::memcpy(&v, &bits, sizeof v);
        return Var(static_cast<long long>(v));
    }
    case 2: {
        uint64_t bits = in.bits64();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return Var(d);
    }
    case 3: {
        Var v(in.text());
        if (choice & 0x80)
            v.setAttribute("attr", "x"); // not written
        return v;
    }
    case 4:
        return Var(static_cast<bool>(choice & 0x10));
    case 5:
    case 6: {
        Var array(Var::Array);
        if (depth >= 40)
            return array;
        size_t count = in.byte() % 6;
        for (size_t i = 0; i < count && !in.empty(); ++i)
            array.append(build(in, depth + 1));
        return array;
    }
    case 7: {
        Var dict(Var::Dict);
        if (depth >= 40)
            return dict;
        size_t count = in.byte() % 6;
        for (size_t i = 0; i < count && !in.empty(); ++i) {
            std::string key = in.text();
            dict.member(key) = build(in, depth + 1);
        }
        return dict;
    }
    default:
        return Var::withKindNumber(7 + in.byte() % 5);
    }
}

// The text as the writer keeps it.
std::string writtenText(const std::string& s) {
    size_t i = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    size_t n = s.size();
    while (i < n) {
        uint8_t c = p[i];
        if (c == 0)
            break;
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint8_t lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF)
            len = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0;
            if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;
            if (c == 0xF4)
                hi = 0x8F;
        } else
            break;
        if (n - i < len || p[i + 1] < lo || p[i + 1] > hi)
            break;
        bool ok = true;
        for (size_t k = 2; k < len; ++k)
            ok = ok && p[i + k] >= 0x80 && p[i + k] <= 0xBF;
        if (!ok)
            break;
        i += len;
    }
    return s.substr(0, i);
}

Var expected(const Var& v, bool nested) {
    switch (v.kind()) {
    case Var::Null:
    case Var::Integer:
    case Var::Bool:
        return Var(v.kind() == Var::Null      ? Var()
                   : v.kind() == Var::Integer ? Var(static_cast<long long>(v.integer()))
                                              : Var(v.boolean()));
    case Var::Real: {
        if (!std::isfinite(v.real()))
            return Var();
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%g", v.real());
        if (std::strpbrk(buffer, ".e"))
            return Var(std::strtod(buffer, nullptr));
        return Var(static_cast<long long>(std::strtoll(buffer, nullptr, 10)));
    }
    case Var::String:
        return Var(writtenText(v.string()));
    case Var::Array: {
        Var out(Var::Array);
        for (const Var& e : v.array())
            out.append(expected(e, true));
        return out;
    }
    case Var::Dict: {
        // Members in written order; a repeated key keeps its first place with
        // the later value; the first empty key ends the object.
        std::vector<std::pair<std::string, Var>> members;
        for (const auto& [key, value] : v.dict()) {
            std::string k = writtenText(key);
            Var e = expected(value, true);
            bool replaced = false;
            for (auto& m : members)
                if (m.first == k) {
                    m.second = e;
                    replaced = true;
                }
            if (!replaced)
                members.emplace_back(k, e);
        }
        Var out(Var::Dict);
        for (auto& [k, e] : members) {
            if (k.empty())
                break;
            out.member(k) = e;
        }
        return out;
    }
    default:
        return nested ? Var() : Var::withKindNumber(v.kind());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    Var tree = build(in, 0);
    std::string text = data::varToJsonText(tree);
    Var back = data::jsonToVar(text);
    if (!tree.isArray() && !tree.isDict()) {
        if (!back.isNull())
            std::abort(); // the reader accepts only an object or an array at the top
        return 0;
    }
    if (back.isNull() || !(back == expected(tree, false))) {
        std::fprintf(stderr, "round trip differs:\n%s\n", text.c_str());
        std::abort();
    }
    return 0;
}
