/*
 * Puts settings and motor data straight into the controller object, so that a test needs no
 * settings file. The bench opens that object on a simulated device and empties image and
 * transcript; StartPatternScan then fills the image field by field, writes it out and starts the
 * scan.
 */
#include "SimulatedAsic.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "settings/ModelInfo.h"

void TestAsic::Setting(PropRow row, std::initializer_list<int> values)
{
    std::copy(values.begin(), values.end(), WritablePropertyValues(m_prop[static_cast<int>(row)]));
}

// The entry is named by the current model's ids as four upper-case hex digits each, so an id of
// 0x12a is spelled 012A, and the same ids go to OpenSettings with it.
bool TestAsic::MotorData(const Values& motor, const Values& addOn)
{
    auto dictionary = [](const Values& values) {
        std::vector<std::string> keys;
        std::vector<platform::PlistValue> items;
        for (const auto& [key, value] : values) {
            keys.push_back(key);
            items.push_back(value);
        }
        return platform::PlistValue::MakeDictionary(std::move(keys), std::move(items));
    };
    char name[32];
    std::snprintf(name, sizeof name, "VID_%04X&PID_%04X", ThisModel().vendorId, ThisModel().productId);
    platform::PlistValue entry = platform::PlistValue::MakeDictionary({"Motor", "Add-On"}, {dictionary(motor), dictionary(addOn)});
    return OpenSettings(platform::PlistValue::MakeDictionary({name}, {entry}), ThisModel().vendorId, ThisModel().productId);
}

void TestAsic::ClearImage()
{
    std::memset(GetRegBuf(), 0, MAXREGS);
    ClearAllLink(false);
}

platform::PlistValue Text(const std::string& text) { return platform::PlistValue::MakeString(text); }

platform::PlistValue Speeds(const std::vector<uint16_t>& speeds)
{
    std::vector<uint8_t> bytes(speeds.size() * 2);
    // An empty vector's data() may be null, which memcpy must not be given even for 0 bytes.
    if (!speeds.empty())
        std::memcpy(bytes.data(), speeds.data(), bytes.size());
    return platform::PlistValue::MakeData(std::move(bytes));
}

AsicBench::AsicBench(uint16_t release, const std::function<void(sim::SimConfig&)>& tweak)
{
    dev = usb.add(release, tweak);
    opened = OpenFirst(asic);
    asic.IsHispeed();
    asic.ClearImage();
    // Cleared last, so that nothing the opening sent shows up in a test's transcript.
    dev->transcript().clear();
}

bool StartPatternScan(TestAsic& a, int lines, const std::function<bool(TestAsic&)>& change)
{
    // Elements 16 to 216 at half resolution give 100 pixels, times 3 colours and 2 bytes the 600
    // bytes of kPatternLineBytes. The chain stops at the first failure, so SCAN is set only after
    // the whole image has been written.
    return a._STRPIXEL(16, false) && a._ENDPIXEL(216, false) && a._DPISET(300, false) && a._OPTEST(1, false) &&
           a._FILTER(0, false) && a._BITSET(1, false) && a._LINCNT(lines, false) && a._LPERIOD(12'500, false) &&
           a._TGTIME(1, false) && (!change || change(a)) && a.WriteAllReg() && a._SCAN(1, true);
}
