// Internal to the CIOUSB units: the vendor commands (wValue of request 0xA0), the sub-codes of the
// firmware requests and the little-endian packing of what goes on the wire.
#pragma once

#include <cstdint>

namespace usbwire {

// Vendor commands.
constexpr uint16_t kCmdBulkHeader = 0x82;
constexpr uint16_t kCmdRegister = 0x83;  // one byte: select; pairs: write
constexpr uint16_t kCmdReadSelected = 0x84;
constexpr uint16_t kCmdWriteSelected = 0x85;
constexpr uint16_t kCmdFirmwareRead = 0x8A;
constexpr uint16_t kCmdFirmwareWrite = 0x8B;
constexpr uint16_t kCmdUsbRegister = 0x8C;  // USB-side register, one data byte
constexpr uint16_t kCmdEndBulk = 0x8C;      // without data, below release 0x200: ends a bulk transaction
constexpr uint16_t kCmdCancelBulk = 0x8D;
constexpr uint16_t kCmdStatus = 0x8E;

// Sub-codes (wIndex) of the firmware requests.
constexpr uint16_t kFwApbData = 0x05;
constexpr uint16_t kFwApbAddress = 0x06;
constexpr uint16_t kFwAddress = 0x0B;
constexpr uint16_t kFwSecondChipData = 0x0C;
constexpr uint16_t kFwFlashData = 0x0F;
constexpr uint16_t kFwFlashErase = 0x11;

inline void PutLe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void PutLe32(uint8_t* p, uint32_t v)
{
    PutLe16(p, static_cast<uint16_t>(v));
    PutLe16(p + 2, static_cast<uint16_t>(v >> 16));
}

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline uint32_t Le32(const uint8_t* p) { return Le16(p) | static_cast<uint32_t>(Le16(p + 2)) << 16; }

}  // namespace usbwire
