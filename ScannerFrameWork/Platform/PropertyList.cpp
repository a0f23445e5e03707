#include "PropertyList.h"

#include <plist/plist.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_map>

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

bool operator==(const PlistValue& a, const PlistValue& b)
{
    const bool realsEqual = a.m_real == b.m_real || (std::isnan(a.m_real) && std::isnan(b.m_real));
    return a.m_type == b.m_type && a.m_string == b.m_string && a.m_integer == b.m_integer && realsEqual &&
           a.m_data == b.m_data && a.m_keys == b.m_keys && a.m_items == b.m_items;
}

namespace {

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistHandle = std::unique_ptr<void, PlistFree>;

struct MallocFree {
    void operator()(void* p) const { std::free(p); }
};

bool Fail(std::string* error, const char* why)
{
    if (error)
        *error = why;
    return false;
}

// Why a list is refused before or while it is read.
constexpr const char* kDamaged = "property list damaged or nested too deeply";
constexpr const char* kZeroCharacter = "property list text holds a zero character";
constexpr const char* kBrokenUtf16 = "property list text holds a UTF-16 surrogate without its pair";
constexpr const char* kNotUtf8 = "property list text is not valid UTF-8";
constexpr const char* kDateOutOfRange = "property list date out of range (1932-12-13 to 2069-01-19)";
constexpr const char* kIntegerTooWide = "property list integer beyond 64 bits";

// Well-formed UTF-8: shortest forms only, no surrogates, nothing past U+10FFFF.
bool IsUtf8(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
        const unsigned lead = byte(i);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t extra;
        char32_t code, least;
        if (lead >= 0xC2 && lead <= 0xDF)
            extra = 1, code = lead & 0x1F, least = 0x80;
        else if ((lead & 0xF0) == 0xE0)
            extra = 2, code = lead & 0x0F, least = 0x800;
        else if (lead >= 0xF0 && lead <= 0xF4)
            extra = 3, code = lead & 0x07, least = 0x10000;
        else
            return false;
        if (text.size() - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80)
                return false;
            code = code << 6 | (byte(i + k) & 0x3F);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// Text as the library handed it back: what the rest of the driver can take is UTF-8 without zeros.
const char* CheckText(std::string_view text)
{
    if (text.find('\0') != std::string_view::npos)
        return kZeroCharacter;
    return IsUtf8(text) ? nullptr : kNotUtf8;
}

// The library hands a date back as whole seconds from 2001 in 32 bits, and answers the lowest
// 32-bit value for any date it cannot (NaN included).
bool DateWithinRange(double seconds)
{
    return seconds > -2147483648.0 && seconds < 2147483648.0;
}

// A zero byte, or a character reference to U+0000 (&#0;, &#x00; ...): the library cuts keys short
// at such a character or aborts when handing them back.
bool XmlHoldsZeroCharacter(std::string_view text)
{
    if (text.find('\0') != std::string_view::npos)
        return true;
    for (size_t i = text.find("&#"); i != std::string_view::npos; i = text.find("&#", i + 2)) {
        size_t at = i + 2;
        if (at < text.size() && (text[at] == 'x' || text[at] == 'X'))
            ++at;
        const size_t digits = at;
        while (at < text.size() && text[at] == '0')
            ++at;
        if (at > digits && at < text.size() && text[at] == ';')
            return true;
    }
    return false;
}

// An <integer> whose digits stand for more than 64 bits: the library saturates or wraps it, so the
// list would read as another value than the one written. Text that is no number is left to the
// library.
bool XmlIntegerTooWide(std::string_view text)
{
    constexpr std::string_view kOpen = "<integer>";
    for (size_t i = text.find(kOpen); i != std::string_view::npos; i = text.find(kOpen, i + 1)) {
        size_t at = i + kOpen.size();
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
            ++at;
        bool negative = false;
        if (at < text.size() && (text[at] == '-' || text[at] == '+'))
            negative = text[at++] == '-';
        uint64_t base = 10;
        if (at + 1 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
            base = 16;
            at += 2;
        }
        uint64_t value = 0;
        for (; at < text.size(); ++at) {
            const char c = text[at];
            uint64_t digit;
            if (c >= '0' && c <= '9')
                digit = static_cast<uint64_t>(c - '0');
            else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c)))
                digit = static_cast<uint64_t>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
            else
                break;
            if (value > (std::numeric_limits<uint64_t>::max() - digit) / base)
                return true;
            value = value * base + digit;
        }
        if (negative && value > (uint64_t{1} << 63))
            return true;
    }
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

// UTF-16 text of a binary list, big-endian: zero characters and surrogates out of pairs are
// refused (the library cuts the text at a zero, or aborts handing such a key back, and drops
// surrogates it cannot pair).
const char* CheckUtf16(const uint8_t* bytes, uint64_t units)
{
    auto unit = [&](uint64_t i) { return static_cast<unsigned>(bytes[2 * i] << 8 | bytes[2 * i + 1]); };
    for (uint64_t i = 0; i < units; ++i) {
        const unsigned u = unit(i);
        if (u == 0)
            return kZeroCharacter;
        if (u >= 0xDC00 && u <= 0xDFFF)
            return kBrokenUtf16;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 == units || unit(i + 1) < 0xDC00 || unit(i + 1) > 0xDFFF)
                return kBrokenUtf16;
            ++i;
        }
    }
    return nullptr;
}

// The same for binary lists: walks the object table without recursion and refuses references out
// of range, cycles and nesting beyond the limit, then each object reached that the library would
// misread or could not hand back: text with zero characters or unpaired surrogates, dates beyond
// 32-bit seconds, integers beyond 64 bits. Answers why, or null.
const char* CheckBinary(const uint8_t* data, size_t length, int limit)
{
    constexpr size_t kHeader = 8, kTrailer = 32;
    if (length < kHeader + kTrailer)
        return kDamaged;
    const uint8_t* trailer = data + length - kTrailer;
    const size_t offsetSize = trailer[6];
    const size_t refSize = trailer[7];
    const uint64_t objects = ReadBigEndian(trailer + 8, 8);
    const uint64_t top = ReadBigEndian(trailer + 16, 8);
    const uint64_t tableAt = ReadBigEndian(trailer + 24, 8);
    const size_t body = length - kTrailer;
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || objects == 0 || top >= objects ||
        tableAt > body || objects > (body - tableAt) / offsetSize)
        return kDamaged;

    auto offsetOf = [&](uint64_t object) { return ReadBigEndian(data + tableAt + object * offsetSize, offsetSize); };
    // An object's kind (high nibble of its marker), its low nibble or, for kinds that hold a count
    // there, the count (read from the integer that follows when the nibble is 0xF), and where its
    // payload starts. False when the marker or the count lies outside the object area.
    struct Header {
        int type = 0;
        uint64_t count = 0;
        uint64_t payload = 0;
    };
    auto header = [&](uint64_t object, Header& h) {
        const uint64_t at = offsetOf(object);
        if (at < kHeader || at >= body)
            return false;
        h.type = data[at] >> 4;
        h.count = data[at] & 0x0F;
        h.payload = at + 1;
        const bool counted = h.type == 0x4 || h.type == 0x5 || h.type == 0x6 || h.type == 0xA || h.type == 0xC ||
                             h.type == 0xD;
        if (counted && h.count == 0x0F) {
            const uint64_t next = h.payload;
            if (next >= body || (data[next] >> 4) != 0x1 || (data[next] & 0x0F) > 3)
                return false;
            const size_t bytes = size_t{1} << (data[next] & 0x0F);
            if (bytes > body - next - 1)
                return false;
            h.count = ReadBigEndian(data + next + 1, bytes);
            h.payload = next + 1 + bytes;
        }
        return true;
    };
    // The references a container holds: {first reference, count}; count 0 for other objects.
    auto references = [&](uint64_t object, const uint8_t*& refs, uint64_t& count) {
        count = 0;
        Header h;
        if (!header(object, h))
            return false;
        if (h.type != 0xA && h.type != 0xC && h.type != 0xD)
            return true;
        const uint64_t n = h.type == 0xD ? h.count * 2 : h.count;
        if (h.count > UINT64_MAX / 2 || n > (body - h.payload) / refSize)
            return false;
        refs = data + h.payload;
        count = n;
        return true;
    };
    auto checkValue = [&](uint64_t object) -> const char* {
        Header h;
        if (!header(object, h))
            return kDamaged;
        const uint64_t room = body - h.payload;
        switch (h.type) {
        case 0x1:  // an integer of 2^n bytes; of a 16-byte one the library keeps the low half only
            return h.count == 4 && room >= 16 && ReadBigEndian(data + h.payload, 8) != 0 ? kIntegerTooWide : nullptr;
        case 0x3:  // a date: seconds from 2001 as an 8-byte real
            return h.count == 3 && room >= 8 && !DateWithinRange(std::bit_cast<double>(ReadBigEndian(data + h.payload, 8)))
                       ? kDateOutOfRange
                       : nullptr;
        case 0x5:  // ASCII text
            if (h.count > room)
                return kDamaged;
            return std::memchr(data + h.payload, 0, h.count) ? kZeroCharacter : nullptr;
        case 0x6:  // UTF-16 text, a count of 16-bit units
            if (h.count > room / 2)
                return kDamaged;
            return CheckUtf16(data + h.payload, h.count);
        default:
            return nullptr;
        }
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
    std::vector<Frame> path;
    auto open = [&](uint64_t object) {
        state[object] = kOpen;
        path.push_back({object});
        return checkValue(object);
    };
    if (const char* why = open(top))
        return why;
    while (!path.empty()) {
        Frame& frame = path.back();
        const uint8_t* refs = nullptr;
        uint64_t count = 0;
        if (!references(frame.object, refs, count))
            return kDamaged;
        if (frame.next == count) {
            const Frame done = frame;
            state[done.object] = kDone;
            height[done.object] = done.height;
            expanded[done.object] = done.size;
            path.pop_back();
            if (!path.empty() && !finishChild(path.back(), done.object))
                return kDamaged;
            continue;
        }
        const uint64_t child = ReadBigEndian(refs + frame.next++ * refSize, refSize);
        if (child >= objects || state[child] == kOpen)
            return kDamaged;  // out of range, or a cycle
        if (state[child] == kDone) {
            if (!finishChild(frame, child))
                return kDamaged;
        } else {
            if (static_cast<int>(path.size()) >= limit)
                return kDamaged;
            if (const char* why = open(child))
                return why;
        }
    }
    return nullptr;
}

bool Convert(plist_t node, PlistValue& out, int depth, std::string* error)
{
    if (depth > kMaxPropertyListDepth)
        return Fail(error, "property list nested too deeply");
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        // Read by pointer and length: the library's copying getter aborts on a zero character.
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        std::string value = text ? std::string(text, length) : std::string();
        if (const char* why = CheckText(value))
            return Fail(error, why);
        out = PlistValue::MakeString(std::move(value));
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
        if (seconds == INT32_MIN)
            return Fail(error, kDateOutOfRange);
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
        // A key given twice keeps the place of its first entry and the value of its last: the
        // library reads XML that way and hands both entries of a binary list over.
        std::vector<std::string> keys;
        std::vector<PlistValue> values;
        std::unordered_map<std::string, size_t> places;
        plist_dict_iter rawIt = nullptr;
        plist_dict_new_iter(node, &rawIt);
        std::unique_ptr<void, MallocFree> it(rawIt);
        for (;;) {
            char* rawKey = nullptr;
            plist_t child = nullptr;
            plist_dict_next_item(node, it.get(), &rawKey, &child);
            std::unique_ptr<char, MallocFree> key(rawKey);
            if (!child)
                break;
            if (!key)
                return Fail(error, "property list dictionary entry without a key");
            std::string name(key.get());
            if (const char* why = CheckText(name))
                return Fail(error, why);
            PlistValue value;
            if (!Convert(child, value, depth + 1, error))
                return false;
            const auto [place, added] = places.try_emplace(name, keys.size());
            if (added) {
                keys.push_back(std::move(name));
                values.push_back(std::move(value));
            } else {
                values[place->second] = std::move(value);
            }
        }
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
    // Hostile lists are refused before the library walks them.
    const char* why = nullptr;
    if (binary)
        why = CheckBinary(static_cast<const uint8_t*>(bytes), length, kMaxPropertyListDepth);
    else if (XmlHoldsZeroCharacter(std::string_view(text, length)))
        why = kZeroCharacter;
    else if (XmlIntegerTooWide(std::string_view(text, length)))
        why = kIntegerTooWide;
    else if (!XmlNestingWithin(std::string_view(text, length), kMaxPropertyListDepth))
        why = kDamaged;
    if (why) {
        Fail(error, why);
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
