// What a register image holds for the device: the addresses in its pending list, head to tail,
// read through the wire form the device receives.
#pragma once

#include <cstdint>
#include <vector>

#include "registers/Register.h"

inline std::vector<uint8_t> PendingRegisters(const CRegister& regs, bool afe = false)
{
    uint8_t wire[MAXREGS * 6];
    uint32_t length = sizeof wire;
    regs.GetAddrData(wire, length, afe);
    std::vector<uint8_t> addresses;
    const uint32_t stride = afe ? 6 : 2;
    for (uint32_t i = 0; i + stride <= length; i += stride)
        addresses.push_back(wire[i + (afe ? 1 : 0)]);
    return addresses;
}
