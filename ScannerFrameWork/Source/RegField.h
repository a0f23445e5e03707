// One named field of a controller register, as the chip tables in maps/ declare it, and the
// compile-time checks every chip table must pass.
//
// A field lies in bits [hi:lo] of one 8-bit register, or covers whole consecutive registers
// first..last with its most significant byte in the lowest register. Each chip map (CGL846 ...
// CGL646) gets one setter and/or getter per row of its table, generated from the same row:
//
//     bool FIELD(int value, bool write)   // setter
//     int  FIELD(bool read)               // getter
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

class CIOUSB;

enum class FieldAccess : uint8_t { SET = 1, GET = 2, SETGET = 3 };

// The setter or the getter of a field.
enum class FieldForm : uint8_t { SET = 1, GET = 2 };

struct RegField {
    std::string_view name;
    uint8_t first;  // register, or the lowest (most significant) register of a spanning field
    uint8_t last;   // highest register; first for a field inside one register
    uint8_t hi;     // highest bit
    uint8_t lo;     // lowest bit
    uint8_t width;  // bits
    FieldAccess access;

    constexpr int Count() const { return last - first + 1; }
    constexpr bool Spans() const { return last != first; }
    constexpr bool Has(FieldForm form) const
    {
        return (static_cast<unsigned>(access) & static_cast<unsigned>(form)) != 0;
    }
    // The field's bits within its register (single-register fields).
    constexpr uint8_t Mask() const
    {
        return static_cast<uint8_t>(((1u << width) - 1u) << lo);
    }
    // The mask of the field's value: all ones over its width.
    constexpr uint32_t ValueMask() const
    {
        return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
    }
};

// The field mechanics shared by every chip map. regIo and regBits both point at the register
// image (CRegister::GetRegBuf()); io sends and re-reads registers.
//
// Setter: puts the low `width` bits of value (taken as unsigned, so -1 is all ones) into the
// image; with write false marks the field's registers pending and answers true, with write true
// sends them at once and answers whether that worked (they leave the pending list either way).
// Getter: with read true first re-reads the field's registers (a failure is not reported), then
// answers the field from the image, zero-extended; a 32-bit field comes back as its bit pattern.
namespace regfield {
bool Set(CIOUSB& io, uint8_t* regIo, uint8_t* regBits, const RegField& field, int value,
         bool write);
int Get(CIOUSB& io, uint8_t* regIo, const uint8_t* regBits, const RegField& field, bool read);
}  // namespace regfield

// Declaration and definition of the accessors of one table row. A chip class declares its
// accessors by defining QUENLOR_FIELD(name, first, last, hi, lo, width, access) as
// QUENLOR_FIELD_DECLARE_##access(name) and including its .def; its .cpp defines them the same way
// with QUENLOR_FIELD_DEFINE(Class, name, first, last, hi, lo, width, access).
#define QUENLOR_FIELD_DECLARE_SET(name) bool name(int value, bool write);
#define QUENLOR_FIELD_DECLARE_GET(name) int name(bool read);
#define QUENLOR_FIELD_DECLARE_SETGET(name) \
    QUENLOR_FIELD_DECLARE_SET(name)        \
    QUENLOR_FIELD_DECLARE_GET(name)

#define QUENLOR_FIELD_DEFINE_SET(cls, name, field)                         \
    bool cls::name(int value, bool write)                                  \
    {                                                                      \
        static constexpr RegField kField = field;                          \
        return regfield::Set(*this, m_regIo, m_regBits, kField, value, write); \
    }
#define QUENLOR_FIELD_DEFINE_GET(cls, name, field)                 \
    int cls::name(bool read)                                       \
    {                                                              \
        static constexpr RegField kField = field;                  \
        return regfield::Get(*this, m_regIo, m_regBits, kField, read); \
    }
#define QUENLOR_FIELD_DEFINE_SETGET(cls, name, field) \
    QUENLOR_FIELD_DEFINE_SET(cls, name, field)        \
    QUENLOR_FIELD_DEFINE_GET(cls, name, field)

// The row of a chip's .def as a RegField initializer.
#define QUENLOR_FIELD_ROW(name, first, last, hi, lo, width, access) \
    RegField{#name, first, last, hi, lo, width, FieldAccess::access}

#define QUENLOR_FIELD_DEFINE(cls, name, first, last, hi, lo, width, access) \
    QUENLOR_FIELD_DEFINE_##access(cls, name,                               \
                                  (QUENLOR_FIELD_ROW(name, first, last, hi, lo, width, access)))

namespace regfield {

// The row named `name` in a table, or nullptr.
constexpr const RegField* Find(std::span<const RegField> table, std::string_view name)
{
    for (const RegField& field : table)
        if (field.name == name)
            return &field;
    return nullptr;
}

// Whether the table has the setter or getter `form` of field `name`.
constexpr bool Has(std::span<const RegField> table, std::string_view name, FieldForm form)
{
    for (const RegField& field : table)
        if (field.name == name)
            return field.Has(form);
    return false;
}

constexpr int CountWith(std::span<const RegField> table, FieldForm form)
{
    int n = 0;
    for (const RegField& field : table)
        n += field.Has(form) ? 1 : 0;
    return n;
}

constexpr int CountAccess(std::span<const RegField> table, FieldAccess access)
{
    int n = 0;
    for (const RegField& field : table)
        n += field.access == access ? 1 : 0;
    return n;
}

constexpr int CountSpanning(std::span<const RegField> table)
{
    int n = 0;
    for (const RegField& field : table)
        n += field.Spans() ? 1 : 0;
    return n;
}

// Every row describes a possible field: bits inside one register with the width they span, or
// 2 to 4 whole registers with a value of 8 bits per register.
constexpr bool RowsWellFormed(std::span<const RegField> table)
{
    for (const RegField& f : table) {
        if (f.name.empty() || f.last < f.first || f.last >= 0xFF)
            return false;
        if (f.Spans()) {
            if (f.Count() > 4 || f.width != 8 * f.Count() || f.hi != f.width - 1 || f.lo != 0)
                return false;
        } else if (f.hi > 7 || f.lo > f.hi || f.width != f.hi - f.lo + 1) {
            return false;
        }
    }
    return true;
}

// Names are unique and rows run by first register, then by highest bit, descending.
constexpr bool RowsUniqueAndSorted(std::span<const RegField> table)
{
    for (std::size_t i = 0; i < table.size(); ++i) {
        for (std::size_t j = i + 1; j < table.size(); ++j)
            if (table[i].name == table[j].name)
                return false;
        if (i > 0) {
            const RegField& a = table[i - 1];
            const RegField& b = table[i];
            if (a.first > b.first || (a.first == b.first && a.hi <= b.hi))
                return false;
        }
    }
    return true;
}

// No register bit belongs to two fields.
constexpr bool RowsDisjoint(std::span<const RegField> table)
{
    uint8_t used[256] = {};
    for (const RegField& f : table)
        for (int reg = f.first; reg <= f.last; ++reg) {
            const uint8_t bits = f.Spans() ? 0xFF : f.Mask();
            if ((used[reg] & bits) != 0)
                return false;
            used[reg] = static_cast<uint8_t>(used[reg] | bits);
        }
    return true;
}

}  // namespace regfield
