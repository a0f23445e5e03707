// One named field of a register view, as the field tables declare it (the controller's in maps/),
// the mechanics that set and get a field through a view, and the compile-time checks every table
// must pass.
//
// A field lies in bits [hi:lo] of one register entry, or covers whole consecutive registers
// first..last with its most significant entry in the lowest register. The controller's registers
// have 8 bits; the analog front end's image has 16-bit entries. Each chip map (CGL846 ... CGL646)
// gets one setter and/or getter per row of its table, generated from the same row:
//
//     bool FIELD(int value, bool write)   // setter
//     int  FIELD(bool read)               // getter
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>

#include "RecursiveMutex.h"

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
    // The field's bits within its register entry (single-register fields).
    constexpr uint32_t Mask() const { return ((1u << width) - 1u) << lo; }
    // The mask of the field's value: all ones over its width.
    constexpr uint32_t ValueMask() const
    {
        return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
    }
};

// A register view: one register image with its pending list and the device behind it, which is
// all the field mechanics need (RegisterViews.h has the controller's and the front end's).
namespace regfield {
template <class V>
concept RegisterView = requires(const V& view, uint8_t first, int count) {
    typename V::Entry;  // the image's entry: uint8_t, or uint16_t for the front end
    { view.Image() } -> std::same_as<typename V::Entry*>;  // by register address
    view.Mark(first, count);                                 // lists the registers pending, rising
    { view.Send(first, count) } -> std::same_as<bool>;     // sends them now; off the list either way
    view.Reread(first, count);                               // device into image; failure not reported
    { view.Lock() } -> std::same_as<platform::RecursiveMutex&>;  // the images' lock
};

// Setter: puts the low `width` bits of value (taken as unsigned, so -1 is all ones) into the
// image; with write false marks the field's registers pending and answers true, with write true
// sends them at once and answers whether that worked (they leave the pending list either way).
// Getter: with read true first re-reads the field's registers (a failure is not reported), then
// answers the field from the image, zero-extended; a 32-bit field comes back as its bit pattern.
// Both hold the view's lock throughout, so that no other thread sends or reads half a field.
template <RegisterView V>
bool Set(const V& view, const RegField& field, int value, bool write)
{
    using Entry = typename V::Entry;
    constexpr unsigned kEntryBits = 8 * sizeof(Entry);
    const uint64_t bits = static_cast<uint32_t>(value);
    const int count = field.Count();
    std::lock_guard lock(view.Lock());
    Entry* image = view.Image();
    if (field.Spans()) {
        for (int i = 0; i < count; ++i)
            image[field.first + i] = static_cast<Entry>(bits >> (kEntryBits * static_cast<unsigned>(count - 1 - i)));
    } else {
        Entry& entry = image[field.first];
        entry = static_cast<Entry>((entry & ~field.Mask()) | ((bits & field.ValueMask()) << field.lo));
    }
    if (!write) {
        view.Mark(field.first, count);
        return true;
    }
    return view.Send(field.first, count);
}

template <RegisterView V>
int Get(const V& view, const RegField& field, bool read)
{
    constexpr unsigned kEntryBits = 8 * sizeof(typename V::Entry);
    std::lock_guard lock(view.Lock());
    if (read)
        view.Reread(field.first, field.Count());
    const auto* image = view.Image();
    if (!field.Spans())
        return static_cast<int>((image[field.first] >> field.lo) & field.ValueMask());
    uint32_t value = 0;
    for (int reg = field.first; reg <= field.last; ++reg)
        value = static_cast<uint32_t>(value << kEntryBits) | image[reg];
    return static_cast<int>(value);
}
}  // namespace regfield

// Declaration and definition of the accessors of one table row. A chip class declares its
// accessors by defining QUENLOR_FIELD(name, first, last, hi, lo, width, access) as
// QUENLOR_FIELD_DECLARE_##access(name) and including its .def; its .cpp defines them the same way
// with QUENLOR_FIELD_DEFINE(Class, name, first, last, hi, lo, width, access), each accessor going
// through the controller's view of the object (regfield::ControllerView, RegisterViews.h).
#define QUENLOR_FIELD_DECLARE_SET(name) bool name(int value, bool write);
#define QUENLOR_FIELD_DECLARE_GET(name) int name(bool read);
#define QUENLOR_FIELD_DECLARE_SETGET(name) \
    QUENLOR_FIELD_DECLARE_SET(name)        \
    QUENLOR_FIELD_DECLARE_GET(name)

#define QUENLOR_FIELD_DEFINE_SET(cls, name, field)                         \
    bool cls::name(int value, bool write)                                  \
    {                                                                      \
        static constexpr RegField kField = field;                          \
        return regfield::Set(regfield::ControllerView(*this), kField, value, write); \
    }
#define QUENLOR_FIELD_DEFINE_GET(cls, name, field)                 \
    int cls::name(bool read)                                       \
    {                                                              \
        static constexpr RegField kField = field;                  \
        return regfield::Get(regfield::ControllerView(*this), kField, read); \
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

// Every row describes a possible field of a view with `registers` registers of entryBits bits:
// bits inside one register with the width they span, or whole registers, 2 or more, with a value
// of entryBits bits per register and 32 bits at most.
constexpr bool RowsWellFormed(std::span<const RegField> table, unsigned entryBits = 8, unsigned registers = 0xFF)
{
    for (const RegField& f : table) {
        if (f.name.empty() || f.last < f.first || f.last >= registers)
            return false;
        if (f.Spans()) {
            if (f.width > 32 || f.width != entryBits * static_cast<unsigned>(f.Count()) || f.hi != f.width - 1 ||
                f.lo != 0)
                return false;
        } else if (f.hi >= entryBits || f.lo > f.hi || f.width != f.hi - f.lo + 1) {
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

// No register bit belongs to two fields (rows well formed for entries of entryBits bits).
constexpr bool RowsDisjoint(std::span<const RegField> table, unsigned entryBits = 8)
{
    uint32_t used[256] = {};
    for (const RegField& f : table)
        for (int reg = f.first; reg <= f.last; ++reg) {
            const uint32_t bits = f.Spans() ? (1u << entryBits) - 1u : f.Mask();
            if ((used[reg] & bits) != 0)
                return false;
            used[reg] |= bits;
        }
    return true;
}

}  // namespace regfield
