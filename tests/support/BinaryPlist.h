// Writes binary property lists object by object, for tests and fuzz seeds that need lists no
// ordinary writer produces: shared objects, cycles, UTF-16 text with any code units, odd widths.
#pragma once

#include <plist/plist.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class BinaryPlist {
public:
    using Ref = uint32_t;  // an object's index; references may name objects added later

    Ref ascii(std::string_view text) { return add(counted(0x50, text.size()) + std::string(text)); }
    // UTF-16 text from the code units as given, whether they pair up or not.
    Ref utf16(std::u16string_view units)
    {
        std::string bytes = counted(0x60, units.size());
        for (char16_t unit : units)
            bytes += BigEndian(unit, 2);
        return add(bytes);
    }
    // An integer in 1, 2, 4 or 8 bytes; a 16-byte one with its high half given too.
    Ref integer(uint64_t value, unsigned bytes = 8)
    {
        return add(std::string(1, static_cast<char>(0x10 | std::countr_zero(bytes))) + BigEndian(value, bytes));
    }
    Ref integer128(uint64_t high, uint64_t low) { return add("\x14" + BigEndian(high, 8) + BigEndian(low, 8)); }
    Ref real(double value) { return add("\x23" + BigEndian(std::bit_cast<uint64_t>(value), 8)); }
    Ref date(double seconds) { return add("\x33" + BigEndian(std::bit_cast<uint64_t>(seconds), 8)); }
    Ref boolean(bool value) { return add(value ? "\x09" : "\x08"); }
    Ref data(std::string_view bytes) { return add(counted(0x40, bytes.size()) + std::string(bytes)); }
    Ref uid(uint8_t value) { return add(std::string("\x80", 1) + static_cast<char>(value)); }
    // Any object given as its encoded bytes.
    Ref raw(std::string bytes) { return add(std::move(bytes)); }

    Ref array(std::vector<Ref> items) { return container(0xA0, std::move(items)); }
    Ref set(std::vector<Ref> items) { return container(0xC0, std::move(items)); }
    Ref dict(const std::vector<std::pair<Ref, Ref>>& entries)
    {
        std::vector<Ref> refs;
        for (const auto& entry : entries)
            refs.push_back(entry.first);
        for (const auto& entry : entries)
            refs.push_back(entry.second);
        std::string head = counted(0xD0, entries.size());
        return add(std::move(head), std::move(refs));
    }

    // The whole list, its top object named by top.
    std::string build(Ref top = 0) const
    {
        const unsigned refSize = m_objects.size() <= 0xFF ? 1 : m_objects.size() <= 0xFFFF ? 2 : 4;
        std::string bytes = "bplist00";
        std::vector<uint64_t> offsets;
        for (const Object& object : m_objects) {
            offsets.push_back(bytes.size());
            bytes += object.head;
            for (Ref ref : object.refs)
                bytes += BigEndian(ref, refSize);
        }
        const uint64_t table = bytes.size();
        for (uint64_t offset : offsets)
            bytes += BigEndian(offset, 4);
        bytes += std::string(6, '\0');
        bytes += static_cast<char>(4);  // offset size
        bytes += static_cast<char>(refSize);
        return bytes + BigEndian(m_objects.size(), 8) + BigEndian(top, 8) + BigEndian(table, 8);
    }

    static std::string BigEndian(uint64_t value, unsigned bytes)
    {
        std::string out(bytes, '\0');
        for (unsigned i = 0; i < bytes; ++i)
            out[bytes - 1 - i] = static_cast<char>(value >> (8 * i));
        return out;
    }

private:
    struct Object {
        std::string head;       // marker, count and payload
        std::vector<Ref> refs;  // a container's references, written after the head
    };

    // A marker whose low nibble holds a count, or 0xF and an integer after it.
    static std::string counted(uint8_t marker, size_t count)
    {
        if (count < 15)
            return std::string(1, static_cast<char>(marker | count));
        return std::string(1, static_cast<char>(marker | 0x0F)) + "\x12" + BigEndian(count, 4);
    }
    Ref container(uint8_t marker, std::vector<Ref> items)
    {
        std::string head = counted(marker, items.size());
        return add(std::move(head), std::move(items));
    }
    Ref add(std::string head, std::vector<Ref> refs = {})
    {
        m_objects.push_back({std::move(head), std::move(refs)});
        return static_cast<Ref>(m_objects.size() - 1);
    }

    std::vector<Object> m_objects;
};

// The same list (XML or binary) as the library writes it in binary form; empty when the library
// cannot read it.
inline std::string LibraryBinary(std::string_view list)
{
    plist_t tree = nullptr;
    plist_from_memory(list.data(), static_cast<uint32_t>(list.size()), &tree);
    if (!tree)
        return {};
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(tree, &bytes, &length);
    plist_free(tree);
    std::string binary = bytes ? std::string(bytes, length) : std::string();
    std::free(bytes);
    return binary;
}
