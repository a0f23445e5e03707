#include "LegacyDriverBench.h"

#include <algorithm>
#include <cstdio>

#include "Bundle.h"
#include "PropertyList.h"
#include "asic/Asic.h"
#include "settings/ModelInfo.h"

void TestQuenlor::Setting(PropRow row, const std::vector<int>& values)
{
    const tagPROP& prop = m_prop[static_cast<int>(row)];
    int* slot = WritablePropertyValues(prop);
    std::fill(slot, slot + prop.count, 0);
    std::copy(values.begin(), values.end(), slot);
}

bool TestQuenlor::Entry(const std::vector<std::pair<std::string, std::string>>& addOn,
                        const std::vector<std::string>& sources)
{
    using platform::PlistValue;
    std::vector<std::string> keys;
    std::vector<PlistValue> texts;
    for (const auto& [key, text] : addOn) {
        keys.push_back(key);
        texts.push_back(PlistValue::MakeString(text));
    }
    std::vector<std::string> entryKeys{"Add-On"};
    std::vector<PlistValue> entryValues{PlistValue::MakeDictionary(std::move(keys), std::move(texts))};
    for (const std::string& source : sources) {
        entryKeys.push_back(source);
        entryValues.push_back(PlistValue::MakeDictionary({}, {}));
    }
    char name[32];
    std::snprintf(name, sizeof name, "VID_%04X&PID_%04X", ThisModel().vendorId, ThisModel().productId);
    return OpenSettings(PlistValue::MakeDictionary(
                            {name}, {PlistValue::MakeDictionary(std::move(entryKeys), std::move(entryValues))}),
                        ThisModel().vendorId, ThisModel().productId);
}

short TestQuenlor::Command(uint16_t code, uint32_t param, void* data, uintptr_t* ret)
{
    _SCANDRV_CB cb{};
    cb.wCommand = code;
    cb.dwParam = param;
    cb.lpData = data;
    cb.dwReturn = ret ? static_cast<uint32_t>(*ret) : 0;
    const short status = api(&cb);
    if (ret)
        *ret = cb.dwReturn;
    return status;
}

void FreshDriverGlobals::Reset()
{
    g_RefCount = 0;
    g_lock = false;
    legacy_driver::sCaps = legacy_driver::InitialCaps();
}

ChosenModel::ChosenModel(const char* model)
{
    SelectTestModel(model);
    platform::SetResourceDirectory(std::string(QUENLOR_RESOURCES_DIR "/") + model);
}

ChosenModel::~ChosenModel()
{
    platform::SetResourceDirectory("");
    SelectTestModel("QuenlorArdo");
}

LegacyBench::LegacyBench(test_model::ModelCase m, bool plugged) : model(m.model)
{
    g_iLampStartTicks = 0;
    g_fTALampEnable = false;
    if (plugged)
        dev = usb.add(m.release);
}

size_t LegacyBench::Lines(const std::string& prefix)
{
    const std::vector<std::string> lines = dev->transcript().lines();
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}
