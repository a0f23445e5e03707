// The arithmetic of the older interface's lamp and service commands: the long-sized values of the
// service block, the device information it answers, the lamp's warm-up left and the origin
// adjustment's text. Free functions, so that tests can call them with tables.
#pragma once

#include <cstdint>
#include <string>

#include "legacy/LegacyRecords.h"

namespace legacy_service {

// Values A and B: their low 32 bits, whatever the build's long size.
int32_t ValueA(const tagSERVICEBLOCK& block);
int32_t ValueB(const tagSERVICEBLOCK& block);
// A 32-bit value written sign-extended over the whole long-sized field.
void SetValueA(tagSERVICEBLOCK& block, int32_t value);
void SetValueB(tagSERVICEBLOCK& block, int32_t value);

// The device information: bytes 2 to 69 cleared, the flag 2, the number of buttons (held to a
// byte), the feature word (0x0201, 0x8000 with buttons, 0x0100 with a film source among the
// supported sources' bits 1 and 2) and the release number's high byte.
void FillDeviceInfo(tagSERVICEBLOCK& block, int buttons, int sources, uint16_t release);

// Milliseconds of a warm-up of fullMs left at tick now for a lamp lit at tick start (ticks of
// 1/60 s, compared as the 32-bit clock runs, so that a tick just ahead of now counts as ahead):
// all of it without a start tick (0) or with one ahead of now, else what the time since leaves,
// at least 0.
int WarmUpLeftMs(int fullMs, uint32_t now, int start);

// The origin adjustment's text: the values with 24 added, as "x,y", in 64 bits.
std::string AdjustOriginText(int32_t x, int32_t y);

}  // namespace legacy_service
