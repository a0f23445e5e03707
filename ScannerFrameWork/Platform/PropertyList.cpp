#include "PropertyList.h"

#include <plist/plist.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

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

bool IsNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' || c == '.';
}

// libplist reads nested containers recursively: deep nesting is refused before it sees the text.
// Every <dict or <array tag that is not self-closing opens a level; comments are skipped.
bool XmlNestingWithin(std::string_view text, int limit)
{
    int depth = 0;
    for (size_t i = text.find('<'); i != std::string_view::npos; i = text.find('<', i + 1)) {
        std::string_view tag = text.substr(i + 1);
        if (tag.starts_with("!--")) {
            const size_t end = text.find("-->", i);
            if (end == std::string_view::npos)
                break;
            i = end;
            continue;
        }
        const bool closing = tag.starts_with('/');
        if (closing)
            tag.remove_prefix(1);
        size_t nameLength = 0;
        if (tag.starts_with("dict"))
            nameLength = 4;
        else if (tag.starts_with("array"))
            nameLength = 5;
        if (nameLength == 0 || (tag.size() > nameLength && IsNameChar(tag[nameLength])))
            continue;
        if (closing) {
            --depth;
            continue;
        }
        const size_t close = tag.find('>');
        const bool selfClosing = close != std::string_view::npos && close > 0 && tag[close - 1] == '/';
        if (!selfClosing && ++depth > limit)
            return false;
    }
    return true;
}

// Objects a binary list may stand for once its shared objects are copied out.
constexpr uint64_t kMaxExpandedObjects = 1u << 20;

uint64_t ReadBigEndian(const uint8_t* p, size_t bytes)
{
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i)
        value = value << 8 | p[i];
    return value;
}

// The same for binary lists: walks the object table without recursion and refuses references out
// of range, cycles and nesting beyond the limit.
bool BinaryNestingWithin(const uint8_t* data, size_t length, int limit)
{
    constexpr size_t kHeader = 8, kTrailer = 32;
    if (length < kHeader + kTrailer)
        return false;
    const uint8_t* trailer = data + length - kTrailer;
    const size_t offsetSize = trailer[6];
    const size_t refSize = trailer[7];
    const uint64_t objects = ReadBigEndian(trailer + 8, 8);
    const uint64_t top = ReadBigEndian(trailer + 16, 8);
    const uint64_t tableAt = ReadBigEndian(trailer + 24, 8);
    const size_t body = length - kTrailer;
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || objects == 0 || top >= objects ||
        tableAt > body || objects > (body - tableAt) / offsetSize)
        return false;

    auto offsetOf = [&](uint64_t object) { return ReadBigEndian(data + tableAt + object * offsetSize, offsetSize); };
    // The references a container holds: {first reference, count}; count 0 for other objects.
    auto references = [&](uint64_t object, const uint8_t*& refs, uint64_t& count) {
        count = 0;
        const uint64_t at = offsetOf(object);
        if (at < kHeader || at >= body)
            return false;
        const uint8_t marker = data[at];
        const int type = marker >> 4;
        if (type != 0xA && type != 0xC && type != 0xD)
            return true;
        uint64_t n = marker & 0x0F;
        uint64_t next = at + 1;
        if (n == 0x0F) {
            if (next >= body || (data[next] >> 4) != 0x1 || (data[next] & 0x0F) > 3)
                return false;
            const size_t bytes = size_t{1} << (data[next] & 0x0F);
            if (bytes > body - next - 1)
                return false;
            n = ReadBigEndian(data + next + 1, bytes);
            next += 1 + bytes;
        }
        if (type == 0xD)
            n *= 2;
        if (n > (body - next) / refSize)
            return false;
        refs = data + next;
        count = n;
        return true;
    };

    // Objects may be shared; the reader copies them wherever they are referenced, so what counts
    // is each object's height and its size once expanded.
    enum : uint8_t { kUnseen, kOpen, kDone };
    std::vector<uint8_t> state(objects, kUnseen);
    std::vector<int> height(objects, 0);
    std::vector<uint64_t> expanded(objects, 0);
    struct Frame {
        uint64_t object;
        uint64_t next = 0;  // index of the next reference to follow
        int height = 1;
        uint64_t size = 1;
    };
    auto finishChild = [&](Frame& parent, uint64_t child) {
        parent.height = std::max(parent.height, height[child] + 1);
        parent.size = std::min<uint64_t>(parent.size + expanded[child], kMaxExpandedObjects + 1);
        return parent.height <= limit && parent.size <= kMaxExpandedObjects;
    };
    std::vector<Frame> path{{top}};
    state[top] = kOpen;
    while (!path.empty()) {
        Frame& frame = path.back();
        const uint8_t* refs = nullptr;
        uint64_t count = 0;
        if (!references(frame.object, refs, count))
            return false;
        if (frame.next == count) {
            const Frame done = frame;
            state[done.object] = kDone;
            height[done.object] = done.height;
            expanded[done.object] = done.size;
            path.pop_back();
            if (!path.empty() && !finishChild(path.back(), done.object))
                return false;
            continue;
        }
        const uint64_t child = ReadBigEndian(refs + frame.next++ * refSize, refSize);
        if (child >= objects || state[child] == kOpen)
            return false;  // out of range, or a cycle
        if (state[child] == kDone) {
            if (!finishChild(frame, child))
                return false;
        } else {
            if (static_cast<int>(path.size()) >= limit)
                return false;
            state[child] = kOpen;
            path.push_back({child});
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
    const bool shapeOk = binary ? BinaryNestingWithin(static_cast<const uint8_t*>(bytes), length, kMaxPropertyListDepth)
                                : XmlNestingWithin(std::string_view(text, length), kMaxPropertyListDepth);
    if (!shapeOk) {
        Fail(error, "property list damaged or nested too deeply");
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
