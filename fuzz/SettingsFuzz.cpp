// Feeds arbitrary property lists to the settings loader: open the entry, walk the levels for a
// spread of scans, read motor and add-on data.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "PropertyList.h"
#include "settings/Registry.h"

// Parses the input as a property list, takes two hex numbers from its first key and opens a
// CRegistry with the list and those numbers. Input that fails any of these steps returns 0 at
// once. One registry then serves all the later calls, so flags set for one scan stay until the
// next row sets them again. No result is checked: the calls only have to come back.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::optional<platform::PlistValue> list = platform::ParsePropertyList(data, size);
    if (!list || !list->isDictionary() || list->keys().empty())
        return 0;
    unsigned vid = 0, pid = 0;
    // Both numbers must be present. The width of 4 keeps each within 16 bits, so the casts below
    // lose nothing.
    if (std::sscanf(list->keys().front().c_str(), "VID_%4X&PID_%4X", &vid, &pid) != 2)
        return 0;

    CRegistry registry;
    if (!registry.OpenSettings(std::move(*list), static_cast<uint16_t>(vid), static_cast<uint16_t>(pid)))
        return 0;
    const int scans[][4] = {{-1, -1, -1, -1}, {0, 24, 600, 2}, {1, 48, 4000, 2}, {2, 8, 100, 2},
                            {4, 1, 300, 6},   {8, 16, 1200, 4}, {0, 1, -1, -1}};
    for (const auto& scan : scans) {
        // The flags are derived from the row: {8, 16, 1200, 4} sets m_bColorToGray and m_bBusPower
        // and clears the other two.
        registry.m_bInfrared = scan[0] == 1;
        registry.m_bTrueGray = scan[1] == 8;
        registry.m_bColorToGray = scan[1] == 16;
        registry.m_bBusPower = scan[3] == 4;
        registry.ReadSettings(scan[0], scan[1], scan[2], scan[3]);
    }
    int start, top, exponent;
    for (bool feeder : {false, true}) {
        registry.m_bAdfFeed = feeder;
        registry.GetCurve(start, top, exponent, 2, 1);
        registry.GetCurve(start, top, exponent, -1, -1);
    }
    std::vector<uint16_t> table(2048);
    int count = 0;
    registry.GetSlope(table.data(), static_cast<int>(table.size()), count, 1, 2);
    registry.GetSlope(table.data(), static_cast<int>(table.size()), count, -1, -1);
    int values[5];
    registry.ReadAddOn("MinDpi", values, 5);
    registry.GetSupportSource();
    return 0;
}
