// The scanner API as this host sees it through a model library's exported table: the records it
// hands in, declared here from the table of the interface (no driver header), packed and
// little-endian, a pointer field of the host's own size. Only what the host tests use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

#pragma pack(push, 1)

struct ScanProperty {
    uint32_t source;  // 0 reflective, 1 positive, 2 negative, 3 document feeder, 4 sheet feeder
    uint32_t areaIndex;
    uint32_t mode;  // 0 line art, 1 gray, 2 colour
    uint16_t bitsPerChannel;
    uint32_t xDpi;
    uint32_t yDpi;
    double left;
    double top;
    double width;
    double height;
    uint32_t unit;  // 0 1/300 inch, 1 inch, 2 cm, 3 pixel
    uint8_t align;
    uint8_t reserved;
};

using Progress = int (*)(int code, int value);

struct StartScan {
    ScanProperty* property;
    uint16_t flags;
    uint8_t options;
    uint64_t positionOnly;
    Progress progress;
    void* gamma;
    uint32_t quality;
    uint32_t grayChannel;
    uint8_t frontFill;
    uint8_t rearFill;
};

struct DeviceStatus {
    uint8_t request;  // the parts to fill: 1 lamp, 2 module, 4 paper
    int32_t lamp;
    int32_t warmUpLeftMs;
    int32_t warmUpTotalMs;
    int32_t module;
    int32_t paper;  // 0 none, 1 ready, 5 no sheet can feed, 6 jam, 7 cover open
};

#pragma pack(pop)

constexpr size_t P = sizeof(void*);
static_assert(sizeof(ScanProperty) == 60);
static_assert(offsetof(ScanProperty, xDpi) == 14 && offsetof(ScanProperty, left) == 22);
static_assert(offsetof(ScanProperty, unit) == 54 && offsetof(ScanProperty, reserved) == 59);
static_assert(offsetof(StartScan, flags) == P && offsetof(StartScan, positionOnly) == P + 3);
static_assert(offsetof(StartScan, progress) == P + 11 && offsetof(StartScan, gamma) == 2 * P + 11);
static_assert(offsetof(StartScan, quality) == 3 * P + 11 && sizeof(StartScan) == 3 * P + 21);
static_assert(sizeof(DeviceStatus) == 21 && offsetof(DeviceStatus, paper) == 17);

// The host's event callback: event 1 (device ready, value 1 ready, 0 gone), the host's data.
using EventCallback = int (*)(int event, int value, void* user);

// The slots of the function table this host calls.
struct Table {
    explicit Table(void* const* slots) : m_slots(slots) {}

    int Register() const { return Call<int (*)(void*)>(0)(nullptr); }
    int Unregister() const { return Call<int (*)()>(1)(); }
    int GetDeviceStatus(uint32_t source, DeviceStatus* status) const
    {
        return Call<int (*)(uint32_t, DeviceStatus*)>(4)(source, status);
    }
    int StartScan(host::StartScan* start) const { return Call<int (*)(host::StartScan*)>(6)(start); }
    int StopScan() const { return Call<int (*)()>(8)(); }
    int EventCallback(host::EventCallback callback, void* user, bool add) const
    {
        return Call<int (*)(host::EventCallback, void*, bool)>(30)(callback, user, add);
    }

private:
    template <class Fn>
    Fn Call(size_t slot) const
    {
        return reinterpret_cast<Fn>(m_slots[slot]);
    }
    void* const* m_slots;
};

}  // namespace host
