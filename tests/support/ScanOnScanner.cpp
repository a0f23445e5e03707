#include "ScanOnScanner.h"

#include <algorithm>
#include <cstdio>

#include "ModelInfo.h"
#include "PropertyList.h"

// Out of line: inlined into a test body, g++ loses the slot's object under the thread sanitizer
// and warns of a write into the vtable pointer.
template <class Layer>
void WithTestSettings<Layer>::Setting(PropRow row, const std::vector<int>& values)
{
    const tagPROP& prop = this->m_prop[static_cast<int>(row)];
    int* slot = this->WritablePropertyValues(prop);
    std::fill(slot, slot + prop.count, 0);
    std::copy(values.begin(), values.end(), slot);
}

template <class Layer>
bool WithTestSettings<Layer>::AddOn(const std::vector<std::pair<std::string, std::string>>& values)
{
    std::vector<std::string> keys;
    std::vector<platform::PlistValue> texts;
    for (const auto& [key, text] : values) {
        keys.push_back(key);
        texts.push_back(platform::PlistValue::MakeString(text));
    }
    char name[32];
    std::snprintf(name, sizeof name, "VID_%04X&PID_%04X", ThisModel().vendorId, ThisModel().productId);
    platform::PlistValue entry = platform::PlistValue::MakeDictionary(
        {"Add-On"}, {platform::PlistValue::MakeDictionary(std::move(keys), std::move(texts))});
    return this->OpenSettings(platform::PlistValue::MakeDictionary({name}, {entry}), ThisModel().vendorId,
                              ThisModel().productId);
}

template <class Object>
OnScanner<Object>::OnScanner(uint16_t release, const std::function<void(sim::SimConfig&)>& tweak,
                             platform::Micros start)
    : clock(start)
{
    dev = AddAndOpen(usb, release, tweak, object, opened);
}

template class WithTestSettings<CScan>;
template class WithTestSettings<CScanApi>;
template struct OnScanner<TestScan>;
template struct OnScanner<TestScanApi>;
