// The register views of the four analog front ends the driver supports: where each chip keeps its
// gain, offset and mode fields in the front-end image (48 entries of 16 bits, CRegister), with a
// setter and/or getter per field generated from the chip's table in maps/. All four views sit on
// the same image whatever chip is fitted; the front-end object picks the view of the fitted chip.
//
//     bool     FIELD(int value, bool write)  // setter: the value cut to the field; sent at once
//                                            // with write (the answer is the send's), else
//                                            // listed pending for the next WriteAllAfe
//     uint16_t FIELD(bool read)              // getter: with read, the entry is re-read from the
//                                            // device first (a failed read is not reported)
//
// The bits of an entry outside the field are never changed, and a field never lies past the
// image (the tables are checked when compiled).
#pragma once

#include "chips/RegField.h"
#include "chips/RegisterViews.h"
#include "usb/IOUSB.h"

#include <cstdint>
#include <span>

namespace afe_fields {

inline constexpr RegField kWM8199[] = {
#define QUENLOR_FIELD(...) QUENLOR_FIELD_ROW(__VA_ARGS__),
#include "afe/maps/WM8199.def"
};
inline constexpr RegField kAD9826[] = {
#define QUENLOR_FIELD(...) QUENLOR_FIELD_ROW(__VA_ARGS__),
#include "afe/maps/AD9826.def"
};
inline constexpr RegField kES8140[] = {
#define QUENLOR_FIELD(...) QUENLOR_FIELD_ROW(__VA_ARGS__),
#include "afe/maps/ES8140.def"
};
inline constexpr RegField kHT82V36[] = {
#define QUENLOR_FIELD(...) QUENLOR_FIELD_ROW(__VA_ARGS__),
#include "afe/maps/HT82V36.def"
};

// Every field lies in one entry of the image, inside its 16 bits; no bit belongs to two fields.
constexpr bool TableSound(std::span<const RegField> table)
{
    return regfield::RowsWellFormed(table, 16, MAXAFEREGS) && regfield::RowsUniqueAndSorted(table) &&
           regfield::RowsDisjoint(table, 16) && regfield::CountSpanning(table) == 0;
}
static_assert(TableSound(kWM8199) && TableSound(kAD9826) && TableSound(kES8140) && TableSound(kHT82V36));

}  // namespace afe_fields

// Declaration and definition of a front-end accessor, as QUENLOR_FIELD_DECLARE and
// QUENLOR_FIELD_DEFINE (RegField.h) do for the controller's, through the front end's view.
#define QUENLOR_AFE_FIELD_DECLARE_SET(name) bool name(int value, bool write);
#define QUENLOR_AFE_FIELD_DECLARE_GET(name) uint16_t name(bool read);
#define QUENLOR_AFE_FIELD_DECLARE_SETGET(name) \
    QUENLOR_AFE_FIELD_DECLARE_SET(name)        \
    QUENLOR_AFE_FIELD_DECLARE_GET(name)
#define QUENLOR_AFE_FIELD_DECLARE(name, first, last, hi, lo, width, access) \
    QUENLOR_AFE_FIELD_DECLARE_##access(name)

#define QUENLOR_AFE_FIELD_DEFINE_SET(cls, name, field)                                  \
    bool cls::name(int value, bool write)                                               \
    {                                                                                   \
        static constexpr RegField kField = field;                                       \
        return regfield::Set(regfield::FrontEndView(*this), kField, value, write);      \
    }
#define QUENLOR_AFE_FIELD_DEFINE_GET(cls, name, field)                                         \
    uint16_t cls::name(bool read)                                                              \
    {                                                                                          \
        static constexpr RegField kField = field;                                              \
        return static_cast<uint16_t>(regfield::Get(regfield::FrontEndView(*this), kField, read)); \
    }
#define QUENLOR_AFE_FIELD_DEFINE_SETGET(cls, name, field) \
    QUENLOR_AFE_FIELD_DEFINE_SET(cls, name, field)        \
    QUENLOR_AFE_FIELD_DEFINE_GET(cls, name, field)
#define QUENLOR_AFE_FIELD_DEFINE(cls, name, first, last, hi, lo, width, access) \
    QUENLOR_AFE_FIELD_DEFINE_##access(cls, name,                               \
                                      (QUENLOR_FIELD_ROW(name, first, last, hi, lo, width, access)))

// WM8199 (front-end type 0): 8-bit offset DAC and gain codes per channel and for all three.
class CWM8199 : public virtual CIOUSB {
public:
    CWM8199();
    virtual ~CWM8199();

#define QUENLOR_FIELD(...) QUENLOR_AFE_FIELD_DECLARE(__VA_ARGS__)
#include "afe/maps/WM8199.def"

    static constexpr std::span<const RegField> Fields() { return afe_fields::kWM8199; }
};

// AD9826 (front-end type 1): 6-bit gain codes and 9-bit sign-and-magnitude offsets per channel.
class CAD9826 : public virtual CIOUSB {
public:
    CAD9826();
    virtual ~CAD9826();

#define QUENLOR_FIELD(...) QUENLOR_AFE_FIELD_DECLARE(__VA_ARGS__)
#include "afe/maps/AD9826.def"

    static constexpr std::span<const RegField> Fields() { return afe_fields::kAD9826; }
};

// ES8140 (front-end type 2): the WM8199's registers with 4-bit gain codes.
class CES8140 : public virtual CIOUSB {
public:
    CES8140();
    virtual ~CES8140();

#define QUENLOR_FIELD(...) QUENLOR_AFE_FIELD_DECLARE(__VA_ARGS__)
#include "afe/maps/ES8140.def"

    static constexpr std::span<const RegField> Fields() { return afe_fields::kES8140; }
};

// HT82V36 (front-end type 3): laid out as the AD9826.
class CHT82V36 : public virtual CIOUSB {
public:
    CHT82V36();
    virtual ~CHT82V36();

#define QUENLOR_FIELD(...) QUENLOR_AFE_FIELD_DECLARE(__VA_ARGS__)
#include "afe/maps/HT82V36.def"

    static constexpr std::span<const RegField> Fields() { return afe_fields::kHT82V36; }
};
