/*
 * Converts between the service block's long-sized fields and 32-bit values, answers device
 * information in the same block, and computes the warm-up left and the origin text. The functions
 * share no state. FillDeviceInfo clears values A and B, so a caller that wants them in the answer
 * must set them afterwards.
 */
#include "legacy/LegacyServiceBlock.h"

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "frontend/ScanApiArithmetic.h"

namespace legacy_service {

namespace {

// The offset the origin adjustment's values are kept from.
constexpr int64_t kOriginBias = 24;

}  // namespace

int32_t ValueA(const tagSERVICEBLOCK& block) { return static_cast<int32_t>(static_cast<uint32_t>(block.lValueA)); }

int32_t ValueB(const tagSERVICEBLOCK& block) { return static_cast<int32_t>(static_cast<uint32_t>(block.lValueB)); }

void SetValueA(tagSERVICEBLOCK& block, int32_t value) { block.lValueA = static_cast<intptr_t>(value); }

void SetValueB(tagSERVICEBLOCK& block, int32_t value) { block.lValueB = static_cast<intptr_t>(value); }

void FillDeviceInfo(tagSERVICEBLOCK& block, int buttons, int sources, uint16_t release)
{
    auto* bytes = reinterpret_cast<uint8_t*>(&block);
    // Starts at byte 2 to keep the caller's sub-command, and must come before the field writes
    // below, which it would erase.
    std::memset(bytes + 2, 0, sizeof block - 2);
    block.byFlag = 2;
    block.byButtons = static_cast<uint8_t>(std::clamp(buttons, 0, 0xFF));
    uint16_t features = 0x0201;
    if (buttons > 0)
        features |= 0x8000;
    if ((sources & 3) != 0)
        features |= 0x0100;
    block.wFeatures = features;
    block.byReleaseHigh = static_cast<uint8_t>(release >> 8);
}

int WarmUpLeftMs(int fullMs, uint32_t now, int start)
{
    return lamp_times::WarmUpLeftMs(std::max(fullMs, 0), static_cast<uint32_t>(start), now);
}

std::string AdjustOriginText(int32_t x, int32_t y)
{
    // Two values of up to 11 characters, a comma and the end.
    char text[32];
    // The 64-bit bias widens the sum, so 2147483647 gives 2147483671 instead of overflowing.
    std::snprintf(text, sizeof text, "%" PRId64 ",%" PRId64, x + kOriginBias, y + kOriginBias);
    return text;
}

}  // namespace legacy_service
