/*
 * Sets up a simulated scanner and the driver's front-end object for the same chip: the scanner is
 * configured and opened first, then the object's register image, setting and release are matched
 * to it.
 */
#include "FrontEndBench.h"

#include <algorithm>

void TestAfe::Setting(PropRow row, std::initializer_list<int> values)
{
    std::copy(values.begin(), values.end(), WritablePropertyValues(m_prop[static_cast<int>(row)]));
}

void TestAfe::Fit(sim::FrontEndType type, uint16_t release)
{
    const bool ad9826Family = type == sim::FrontEndType::AD9826 || type == sim::FrontEndType::HT82V36;
    uint8_t* image = GetRegBuf();
    // Only bits 0 and 1 change: 0xF1 becomes 0xF2 for an AD9826.
    image[0x04] = static_cast<uint8_t>((image[0x04] & ~0x03) | (ad9826Family ? 0x02 : 0x01));
    Setting(PropRow::HT8236, {type == sim::FrontEndType::HT82V36 ? 1 : 0});
    // Without a given release, the present one stays if it is on the chip's side of 0x300: 0x250
    // suits an ES8140 but becomes 0x400 for an AD9826.
    if (release != 0)
        Bcd(release);
    else if (Bcd() == 0 || (type == sim::FrontEndType::ES8140) != (Bcd() < 0x300))
        Bcd(FrontEndRelease(type));
}

uint16_t FrontEndRelease(sim::FrontEndType type)
{
    return type == sim::FrontEndType::ES8140 ? 0x200 : 0x400;
}

AfeBench::AfeBench(sim::FrontEndType type, uint16_t release, const std::function<void(sim::SimConfig&)>& tweak)
{
    sim::SimConfig config = TestScannerConfig(release != 0 ? release : FrontEndRelease(type));
    config.frontEnd = type;
    if (tweak)
        tweak(config);
    dev = usb.add(config);
    opened = OpenFirst(afe);
    afe.Fit(type);
    // Cleared last, so that tests don't see what opening recorded.
    dev->transcript().clear();
}
