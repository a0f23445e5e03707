/*
 * Replaces the scanner driver and resets the tone map globals, so a test holding a ScopedToneMaps
 * starts from a known state. Its constructor points lpfnScandrv at FakeMapDriver::Entry, which
 * answers from static fields the test may change first and appends what it receives to sent for
 * checking afterwards. Those fields, the memory slots and the current directory belong to the
 * whole process, so the lifetimes of two such objects must not overlap.
 */
#include "ToneMapBench.h"

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>

#include "legacy/LegacyAttach.h"
#include "legacy/ToneMaps.h"

tagSCANCAPS FakeMapDriver::caps;
tagMAPINFO FakeMapDriver::info;
short FakeMapDriver::capsStatus;
short FakeMapDriver::infoStatus;
std::vector<FakeMapDriver::Sent> FakeMapDriver::sent;

int FakeMapDriver::Entry(_SCANDRV_CB* cb)
{
    Sent record{cb->wCommand, cb->dwParam, {}};
    // This stays the answer for a command without a case below; such a command is still recorded.
    short status = -13;
    switch (cb->wCommand) {
    case 4:
        std::memcpy(cb->lpData, &caps, sizeof caps);
        status = capsStatus;
        break;
    case 6:
        std::memcpy(cb->lpData, &info, sizeof info);
        status = infoStatus;
        break;
    case 7: {
        // The count comes from the parameter alone, so the sender's buffer must hold 65536 entries
        // for parameter 0 and 196608 for any other value.
        const size_t entries = size_t{cb->dwParam == 0 ? 1u : 3u} * kEntries;
        record.maps.resize(entries);
        std::memcpy(record.maps.data(), cb->lpData, entries * sizeof(uint16_t));
        status = 0;
        break;
    }
    default:
        break;
    }
    sent.push_back(std::move(record));
    return status;
}

std::vector<uint16_t> FakeMapDriver::Commands()
{
    std::vector<uint16_t> codes;
    for (const Sent& s : sent)
        codes.push_back(s.command);
    return codes;
}

void FakeMapDriver::Reset()
{
    caps = {};
    caps.wMaxType = 4;
    caps.dwBitCodes = 8;
    caps.wLenses = 1;
    info = {65535, 3, 2, 16384, 4};
    capsStatus = 0;
    infoStatus = 0;
    sent.clear();
}

std::vector<uint16_t> PatternSet(unsigned seed)
{
    std::vector<uint16_t> set(kSetEntries);
    for (uint32_t i = 0; i < kSetEntries; ++i)
        set[i] = static_cast<uint16_t>(i * (2 * seed + 1) + seed * 7919);
    return set;
}

std::vector<uint16_t> IdentitySet()
{
    std::vector<uint16_t> set(kSetEntries);
    for (uint32_t i = 0; i < kSetEntries; ++i)
        set[i] = static_cast<uint16_t>(i % kEntries);
    return set;
}

ScopedToneMaps::ScopedToneMaps()
{
    Clear();
    FakeMapDriver::Reset();
    lpfnScandrv = &FakeMapDriver::Entry;
    char cwd[4096];
    // If getcwd fails, m_oldCwd stays empty and the destructor's chdir reports a test failure.
    if (getcwd(cwd, sizeof cwd))
        m_oldCwd = cwd;
    EXPECT_EQ(chdir(dir.path().c_str()), 0);
}

ScopedToneMaps::~ScopedToneMaps()
{
    Clear();
    lpfnScandrv = nullptr;
    FakeMapDriver::Reset();
    // dir is destroyed only after this body, so the process has left the temporary folder by then.
    EXPECT_EQ(chdir(m_oldCwd.c_str()), 0);
}

void ScopedToneMaps::Clear()
{
    // Unlocking an unlocked slot or freeing an empty one changes nothing, so this also works on a
    // fresh process.
    for (unsigned slot = 0; slot < kMemorySlots; ++slot) {
        _GlobalUnlock(slot);
        _GlobalFree(slot);
    }
    miDll = {};
    myMi = {};
    dwMapSize = 0;
    dwMapSource = 0;
    wGrayChannel = 0;
    fMap16Bit = false;
    lpSysMap = lpWorkMap = lpUserMap = nullptr;
}

void ScopedToneMaps::WriteMaps(const std::string& name, const std::vector<uint16_t>& entries) const
{
    std::ofstream out(dir.file(name), std::ios::binary);
    for (uint16_t e : entries) {
        const char bytes[2] = {static_cast<char>(e & 0xFF), static_cast<char>(e >> 8)};
        out.write(bytes, 2);
    }
}

void ScopedToneMaps::WriteBytes(const std::string& name, size_t bytes) const
{
    std::ofstream out(dir.file(name), std::ios::binary);
    const std::string zeros(bytes, '\0');
    out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
}

std::vector<uint16_t> ScopedToneMaps::SystemSet(unsigned set)
{
    // Reading through hMemOpen takes no lock, so the slot's lock state stays as the test left it.
    // Set 1 covers entries 196608 to 393215; without a block, or past the last set, the result is
    // empty.
    const auto* maps = static_cast<const uint16_t*>(hMemOpen[0]);
    if (!maps || set >= SystemMapSets())
        return {};
    return std::vector<uint16_t>(maps + size_t{set} * kSetEntries, maps + size_t{set + 1} * kSetEntries);
}
