// Property lists (XML or binary) as a small read-only tree that keeps dictionary order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class PlistValue {
public:
    enum class Type { String, Integer, Real, Boolean, Data, Date, Array, Dictionary };

    Type type() const { return m_type; }
    bool isString() const { return m_type == Type::String; }
    bool isData() const { return m_type == Type::Data; }
    bool isArray() const { return m_type == Type::Array; }
    bool isDictionary() const { return m_type == Type::Dictionary; }

    const std::string& string() const { return m_string; }  // String (Date: seconds, as text)
    int64_t integer() const { return m_integer; }            // Integer, Boolean (0/1)
    double real() const { return m_real; }                   // Real
    const std::vector<uint8_t>& data() const { return m_data; }

    // Array items, or dictionary values in the file's order (keys() holds their keys).
    const std::vector<PlistValue>& items() const { return m_items; }
    const std::vector<std::string>& keys() const { return m_keys; }
    size_t size() const { return m_items.size(); }
    // A dictionary's value for key (exact match), or null.
    const PlistValue* find(std::string_view key) const;

    static PlistValue MakeString(std::string text, Type type = Type::String);
    static PlistValue MakeInteger(int64_t value, Type type = Type::Integer);
    static PlistValue MakeReal(double value);
    static PlistValue MakeData(std::vector<uint8_t> bytes);
    static PlistValue MakeArray(std::vector<PlistValue> items);
    static PlistValue MakeDictionary(std::vector<std::string> keys, std::vector<PlistValue> values);

    // Same kind and value; dictionaries hold the same keys in the same order. Reals compare as
    // numbers, and a NaN equals another NaN.
    friend bool operator==(const PlistValue& a, const PlistValue& b);

private:
    Type m_type = Type::Dictionary;
    std::string m_string;
    int64_t m_integer = 0;
    double m_real = 0;
    std::vector<uint8_t> m_data;
    std::vector<PlistValue> m_items;
    std::vector<std::string> m_keys;
};

// Limits on outside input.
inline constexpr size_t kMaxPropertyListBytes = 16u << 20;
inline constexpr int kMaxPropertyListDepth = 64;

// Parses XML or binary property-list bytes. On failure answers nothing and, when error is given,
// says why there. Text comes out as UTF-8 without zero characters; a list holding any other text,
// a date the library cannot hand back in 32-bit seconds or an integer beyond 64 bits is refused.
// A key given twice in a dictionary keeps the place of its first entry and the value of its last,
// in both formats.
std::optional<PlistValue> ParsePropertyList(const void* bytes, size_t length, std::string* error = nullptr);
std::optional<PlistValue> ReadPropertyListFile(const std::string& path, std::string* error = nullptr);

}  // namespace platform
