// The user-data record that CAsic keeps and stores in a user block of the scanner's memory.
//
// 34 bytes; bytes 2 to 33 are the 32 bytes of the block in the device, bytes 0 and 1 are never
// stored. Integers are 32 bits, least significant byte first, read and written byte by byte so
// the record means the same on every host:
//
//     bytes  2-5   flatbed origin x (UnitDpi units); while the lamp operations use the record,
//                  the lamp start tick (1/60 s, 0 = off or not recorded)
//     bytes  6-9   flatbed origin y (UnitDpi units); for the lamp, the lamp selected
//                  (0 reflective, 1 transparency)
//     bytes 10-13  feeder origin x
//     bytes 14-17  feeder origin y
//     bytes 18-21  flatbed origin valid: kOriginValid when stored
//     bytes 22-25  feeder origin valid: kOriginValid when stored
//     bytes 26-33  marker: "xobrine" and a zero byte
//
// Block 1 holds the origins, block 0 the lamp start tick.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

struct tagUSERDATA {
    static constexpr size_t kSize = 34;
    static constexpr size_t kDeviceOffset = 2;  // record byte of device byte 0
    static constexpr size_t kDeviceBytes = 32;

    // Record offsets of the fields.
    static constexpr size_t kFlatbedX = 2;
    static constexpr size_t kFlatbedY = 6;
    static constexpr size_t kAdfX = 10;
    static constexpr size_t kAdfY = 14;
    static constexpr size_t kFlatbedValid = 18;
    static constexpr size_t kAdfValid = 22;
    static constexpr size_t kMarker = 26;
    static constexpr size_t kMarkerBytes = 8;
    static constexpr size_t kLampTick = kFlatbedX;
    static constexpr size_t kLampSelect = kFlatbedY;

    static constexpr int32_t kOriginValid = 0x7878;
    static constexpr char kMarkerText[kMarkerBytes] = "xobrine";  // with its zero byte

    std::array<uint8_t, kSize> bytes{};

    int32_t Get(size_t offset) const
    {
        const uint32_t v = uint32_t{bytes[offset]} | uint32_t{bytes[offset + 1]} << 8 |
                           uint32_t{bytes[offset + 2]} << 16 | uint32_t{bytes[offset + 3]} << 24;
        return static_cast<int32_t>(v);
    }
    void Set(size_t offset, int32_t value)
    {
        const uint32_t v = static_cast<uint32_t>(value);
        for (size_t i = 0; i < 4; ++i)
            bytes[offset + i] = static_cast<uint8_t>(v >> (8 * i));
    }

    int32_t LampTick() const { return Get(kLampTick); }
    void LampTick(int32_t tick) { Set(kLampTick, tick); }
    int32_t LampSelect() const { return Get(kLampSelect); }
    void LampSelect(int32_t select) { Set(kLampSelect, select); }

    bool HasMarker() const { return std::memcmp(&bytes[kMarker], kMarkerText, kMarkerBytes) == 0; }
    void SetMarker() { std::memcpy(&bytes[kMarker], kMarkerText, kMarkerBytes); }

    // The block's bytes as the device holds them.
    uint8_t* Device() { return bytes.data() + kDeviceOffset; }
    const uint8_t* Device() const { return bytes.data() + kDeviceOffset; }

    void Clear() { bytes.fill(0); }
};
