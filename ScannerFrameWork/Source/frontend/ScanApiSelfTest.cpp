// The device self tests of the front-end object: the ASIC's registers and memory, and the serial
// flash's identification. Nothing in the driver runs them; they are there for diagnostics.
#include <array>

#include "frontend/ScanApi.h"
#include "frontend/ScanApiCounters.h"

namespace {

// The registers the ASIC self test reads, by range.
constexpr std::array<std::array<int, 2>, 12> kTestedRegisters = {{{1, 12},
                                                                   {16, 39},
                                                                   {44, 57},
                                                                   {60, 63},
                                                                   {82, 90},
                                                                   {93, 136},
                                                                   {143, 174},
                                                                   {179, 206},
                                                                   {208, 219},
                                                                   {224, 252},
                                                                   {254, 254},
                                                                   {255, 255}}};

struct RegTable {
    uint8_t pairs[256][2] = {};
    constexpr RegTable()
    {
        for (int r = 0; r < 256; ++r)
            pairs[r][0] = static_cast<uint8_t>(r);
        for (const auto& range : kTestedRegisters) {
            for (int r = range[0]; r <= range[1]; ++r)
                pairs[r][1] = 1;
        }
    }
};
constexpr RegTable kRegTable;

constexpr uint32_t kTestAddress = 0x10014000;
constexpr uint32_t kTestBytes = 2048;
// The USB layer keeps register 0xFF for "no register" and never sends it: the pass cannot read it.
constexpr int kLastReadable = 0xFE;

}  // namespace

const uint8_t (&Slave_RegTable)[256][2] = kRegTable.pairs;

bool CScanApi::AsicSelfTest(unsigned int /*value*/, bool registerTest, bool slaveChip)
{
    if (registerTest) {
        // Only the slave chip's registers have a pass.
        if (!slaveChip)
            return false;
        for (int r = 1; r <= kLastReadable; ++r) {
            uint8_t value = 0;
            if (Slave_RegTable[r][1] == 1 && !ReadReg(static_cast<uint8_t>(r), &value))
                return false;
        }
    }

    std::array<uint8_t, kTestBytes> written{};
    std::array<uint8_t, kTestBytes> read{};
    for (uint32_t i = 0; i < kTestBytes; ++i) {
        written[i] = static_cast<uint8_t>(i);
        read[i] = static_cast<uint8_t>(~i);
    }
    if (slaveChip)
        return Slave_WriteBulkData(kTestAddress, written.data(), kTestBytes) &&
               Slave_ReadBulkData(kTestAddress, read.data(), kTestBytes) && read == written;
    // The main chip's memory at that address is on its bus, which only chips from release 0x600
    // have: an older chip would take the bus header for another request.
    if (Generation().memoryAddress != usbgen::MemoryAddress::Bus)
        return false;
    uint32_t length = kTestBytes;
    if (!WriteBulkData(kTestAddress, written.data(), length))
        return false;
    length = kTestBytes;
    return ReadBulkData(kTestAddress, read.data(), length) && read == written;
}

bool CScanApi::FlashSelfTest(unsigned int skipSize, unsigned int /*unused*/)
{
    uint8_t id[kFlashIdBytes] = {};
    SFlash_RDID(id);
    if (skipSize == 0)
        FlashSize();
    return true;
}
