#include "PropertyList.h"

#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform {

const PlistValue* PlistValue::find(std::string_view key) const
{
    if (m_type != Type::Dictionary)
        return nullptr;
    for (size_t i = 0; i < m_keys.size(); ++i)
        if (m_keys[i] == key)
            return &m_items[i];
    return nullptr;
}

PlistValue PlistValue::MakeString(std::string text, Type type)
{
    PlistValue v;
    v.m_type = type;
    v.m_string = std::move(text);
    return v;
}

PlistValue PlistValue::MakeInteger(int64_t value, Type type)
{
    PlistValue v;
    v.m_type = type;
    v.m_integer = value;
    return v;
}

PlistValue PlistValue::MakeReal(double value)
{
    PlistValue v;
    v.m_type = Type::Real;
    v.m_real = value;
    return v;
}

PlistValue PlistValue::MakeData(std::vector<uint8_t> bytes)
{
    PlistValue v;
    v.m_type = Type::Data;
    v.m_data = std::move(bytes);
    return v;
}

PlistValue PlistValue::MakeArray(std::vector<PlistValue> items)
{
    PlistValue v;
    v.m_type = Type::Array;
    v.m_items = std::move(items);
    return v;
}

PlistValue PlistValue::MakeDictionary(std::vector<std::string> keys, std::vector<PlistValue> values)
{
    PlistValue v;
    v.m_type = Type::Dictionary;
    v.m_keys = std::move(keys);
    v.m_items = std::move(values);
    return v;
}

namespace {

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistHandle = std::unique_ptr<void, PlistFree>;

struct CharsFree {
    void operator()(char* p) const { std::free(p); }
};

bool Fail(std::string* error, const char* why)
{
    if (error)
        *error = why;
    return false;
}

// The XML reader recurses per level: refuse deep nesting before it sees the text.
bool XmlNestingWithin(const char* text, size_t length, int limit)
{
    int depth = 0;
    for (size_t i = 0; i + 1 < length; ++i) {
        if (text[i] != '<')
            continue;
        const char* tag = text + i + 1;
        size_t left = length - i - 1;
        auto opens = [&](const char* name) {
            size_t n = std::strlen(name);
            return left > n && std::memcmp(tag, name, n) == 0 && (tag[n] == '>' || tag[n] == ' ');
        };
        if (opens("dict") || opens("array")) {
            if (++depth > limit)
                return false;
        } else if (tag[0] == '/' && (opens("/dict") || opens("/array"))) {
            --depth;
        }
    }
    return true;
}

bool Convert(plist_t node, PlistValue& out, int depth, std::string* error)
{
    if (depth > kMaxPropertyListDepth)
        return Fail(error, "property list nested too deeply");
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        // Read by pointer and length: a text may hold zero bytes.
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        out = PlistValue::MakeString(text ? std::string(text, length) : std::string());
        return true;
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        out = PlistValue::MakeInteger(static_cast<int64_t>(value));
        return true;
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        out = PlistValue::MakeReal(value);
        return true;
    }
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        out = PlistValue::MakeInteger(value ? 1 : 0, PlistValue::Type::Boolean);
        return true;
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const auto* bytes = reinterpret_cast<const uint8_t*>(plist_get_data_ptr(node, &length));
        out = PlistValue::MakeData(bytes ? std::vector<uint8_t>(bytes, bytes + length) : std::vector<uint8_t>{});
        return true;
    }
    case PLIST_DATE: {
        int32_t seconds = 0, micros = 0;
        plist_get_date_val(node, &seconds, &micros);
        out = PlistValue::MakeString(std::to_string(seconds), PlistValue::Type::Date);
        return true;
    }
    case PLIST_ARRAY: {
        std::vector<PlistValue> items(plist_array_get_size(node));
        for (uint32_t i = 0; i < items.size(); ++i)
            if (!Convert(plist_array_get_item(node, i), items[i], depth + 1, error))
                return false;
        out = PlistValue::MakeArray(std::move(items));
        return true;
    }
    case PLIST_DICT: {
        std::vector<std::string> keys;
        std::vector<PlistValue> values;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* rawKey = nullptr;
            plist_t child = nullptr;
            plist_dict_next_item(node, it, &rawKey, &child);
            std::unique_ptr<char, CharsFree> key(rawKey);
            if (!child)
                break;
            PlistValue value;
            if (!Convert(child, value, depth + 1, error)) {
                std::free(it);
                return false;
            }
            keys.emplace_back(key ? key.get() : "");
            values.push_back(std::move(value));
        }
        std::free(it);
        out = PlistValue::MakeDictionary(std::move(keys), std::move(values));
        return true;
    }
    default:
        return Fail(error, "property list holds a value of an unknown kind");
    }
}

}  // namespace

std::optional<PlistValue> ParsePropertyList(const void* bytes, size_t length, std::string* error)
{
    if (!bytes || length == 0) {
        Fail(error, "empty property list");
        return std::nullopt;
    }
    if (length > kMaxPropertyListBytes) {
        Fail(error, "property list too large");
        return std::nullopt;
    }
    const char* text = static_cast<const char*>(bytes);
    const bool binary = length >= 8 && std::memcmp(text, "bplist00", 8) == 0;
    if (!binary && !XmlNestingWithin(text, length, kMaxPropertyListDepth)) {
        Fail(error, "property list nested too deeply");
        return std::nullopt;
    }
    plist_t raw = nullptr;
    if (binary)
        plist_from_bin(text, static_cast<uint32_t>(length), &raw);
    else
        plist_from_xml(text, static_cast<uint32_t>(length), &raw);
    PlistHandle root(raw);
    if (!root) {
        Fail(error, "damaged property list");
        return std::nullopt;
    }
    PlistValue value;
    if (!Convert(root.get(), value, 0, error))
        return std::nullopt;
    return value;
}

std::optional<PlistValue> ReadPropertyListFile(const std::string& path, std::string* error)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        Fail(error, "property list file cannot be opened");
        return std::nullopt;
    }
    std::vector<char> bytes;
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (bytes.size() > kMaxPropertyListBytes)
            break;
    }
    const bool readError = std::ferror(file) != 0;
    std::fclose(file);
    if (readError) {
        Fail(error, "property list file cannot be read");
        return std::nullopt;
    }
    return ParsePropertyList(bytes.data(), bytes.size(), error);
}

}  // namespace platform
