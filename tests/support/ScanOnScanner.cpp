/*
 * Sets up scan engine objects on simulated scanners and prepares settings, lamp and scan requests
 * for them. OpenModel selects a model, points the resource directory at its files, builds the
 * scanner, then reads settings and writes registers; CloseModel puts the process-wide choices
 * back. The templates are defined here and not in the header, so the instantiations at the end
 * must name each type that other files use.
 */
#include "ScanOnScanner.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Bundle.h"
#include "ModelTable.h"
#include "PropertyList.h"
#include "SimulatedScanner.h"
#include "TestModel.h"
#include "engine/ScanGeometry.h"
#include "settings/ModelInfo.h"

// Out of line: inlined into a test body, g++ loses the slot's object under the thread sanitizer
// and warns of a write into the vtable pointer.
template <class Layer>
void WithTestSettings<Layer>::Setting(PropRow row, const std::vector<int>& values)
{
    const tagPROP& prop = this->m_prop[static_cast<int>(row)];
    int* slot = this->WritablePropertyValues(prop);
    // Clearing first means a short list leaves zeros behind it: {1} in a row of four values gives
    // 1 0 0 0. The list must not be longer than prop.count, as the copy isn't bounded.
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
    // The settings are keyed by this name, in upper-case hex padded to four digits. Its 17
    // characters fit the buffer.
    char name[32];
    std::snprintf(name, sizeof name, "VID_%04X&PID_%04X", ThisModel().vendorId, ThisModel().productId);
    // Wraps the values twice, as "Add-On" inside the model's entry, to give OpenSettings the
    // nesting of a settings file. Values are all stored as strings.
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

namespace {

// The model and resource directory must be chosen before the scanner is built and its settings are
// read. A null result leaves both choices in force, so the matching close call is needed after a
// failed open too.
template <class Object>
std::unique_ptr<OnScanner<Object>> OpenModel(const char* model, uint16_t release,
                                             const std::function<void(sim::SimConfig&)>& tweak, int serial)
{
    if (!SelectTestModel(model))
        return nullptr;
    platform::SetResourceDirectory(std::string(QUENLOR_RESOURCES_DIR "/") + model);
    auto on = std::make_unique<OnScanner<Object>>(release, [&](sim::SimConfig& c) {
        if (tweak)
            tweak(c);
        // Applied after the tweak, so a nonzero serial wins over one set there; 0 keeps what the
        // configuration has. The same number goes to OpenRegistry below.
        if (serial != 0)
            c.serial = std::to_string(serial);
    });
    Object& s = on->object;
    if (!on->opened || !s.OpenRegistry(s.VendorId(), s.ProductId(), serial, false))
        return nullptr;
    s.ReadSettings(-1, -1, -1, -1);
    if (!s.SysClock(s.CRegistry::SystemClock()) || !s.WriteAllReg())
        return nullptr;
    return on;
}

// Accepts a null pointer. The scanner is destroyed first, while its model and resource directory
// are still the selected ones.
template <class Object>
void CloseModel(std::unique_ptr<OnScanner<Object>>& on)
{
    on.reset();
    platform::SetResourceDirectory("");
    SelectTestModel("QuenlorArdo");
}

}  // namespace

std::unique_ptr<ScanOnScanner> OpenModelScanner(const char* model, uint16_t release,
                                                const std::function<void(sim::SimConfig&)>& tweak, int serial)
{
    return OpenModel<TestScan>(model, release, tweak, serial);
}

void CloseModelScanner(std::unique_ptr<ScanOnScanner>& on) { CloseModel(on); }

std::unique_ptr<ScanApiOnScanner> OpenModelScannerApi(const char* model, uint16_t release,
                                                      const std::function<void(sim::SimConfig&)>& tweak)
{
    return OpenModel<TestScanApi>(model, release, tweak, 0);
}

void CloseModelScanner(std::unique_ptr<ScanApiOnScanner>& on) { CloseModel(on); }

// The name must match an entry of kModels exactly; an unknown one yields a default configuration,
// not an error.
sim::SimConfig ModelSimConfig(const char* model)
{
    for (const ModelInfo& m : kModels)
        if (std::string(m.name) == model)
            return sim::SimConfig::ForModel(SimulatedModel(m));
    return {};
}

// Lays the keys of over on top of the selected model's entry. A key already there keeps its place
// and takes the new value whole, so a nested dictionary is replaced, not merged; other keys are
// appended. Entries of other models pass through unchanged, and an unreadable file gives no value.
std::optional<platform::PlistValue> SettingsWithKeys(const std::string& file, const platform::PlistValue& over)
{
    using platform::PlistValue;
    std::optional<PlistValue> list = platform::ReadPropertyListFile(file);
    if (!list)
        return std::nullopt;
    std::vector<std::string> models = list->keys();
    std::vector<PlistValue> entries = list->items();
    char name[32];
    std::snprintf(name, sizeof name, "VID_%04X&PID_%04X", ThisModel().vendorId, ThisModel().productId);
    for (size_t e = 0; e < models.size(); ++e) {
        if (models[e] != name)
            continue;
        std::vector<std::string> keys = entries[e].keys();
        std::vector<PlistValue> values = entries[e].items();
        for (size_t o = 0; o < over.keys().size(); ++o) {
            const auto at = std::find(keys.begin(), keys.end(), over.keys()[o]);
            if (at == keys.end()) {
                keys.push_back(over.keys()[o]);
                values.push_back(over.items()[o]);
            } else {
                values[static_cast<size_t>(at - keys.begin())] = over.items()[o];
            }
        }
        entries[e] = PlistValue::MakeDictionary(std::move(keys), std::move(values));
    }
    return PlistValue::MakeDictionary(std::move(models), std::move(entries));
}

// Switches the lamp on and sleeps for what remains of its warm-up. The result tells whether LampOn
// succeeded, but the wait takes place either way.
bool WarmUpLamp(CScan& s, int source)
{
    const bool lit = s.LampOn(true, s.FilmOnly() != 0 || source == 1 || source == 2 ? 1 : 0);
    int seconds = 30;
    s.ReadAddOn("WarmUpTime", &seconds, 1);
    // Subtracting as unsigned keeps the difference right when the tick counter wraps: 0x10 -
    // 0xFFFFFFF0 gives 32.
    const int64_t since = static_cast<int32_t>(platform::TickCount() - static_cast<uint32_t>(s.LampTick()));
    const int64_t left = int64_t{seconds} * 60 - since;
    // Sixty ticks make a second, and the division rounds up so the sleep is never short: 100 ticks
    // become 1667 ms. A lamp lit long enough skips the sleep.
    if (left > 0)
        platform::SleepMs(static_cast<uint32_t>((left * 1000 + 59) / 60));
    return lit;
}

void RequestFeederDuplexColour(TestScan& s, int dpi)
{
    s.m_nSource = 4;
    s.m_nScanSource = 4;
    s.m_nSide = 6;
    s.m_nAdfPages = 0;
    s.m_imgOut = {};
    s.m_imgOut.nBits = 24;
    s.m_imgOut.nXDpi = dpi;
    s.m_imgOut.nYDpi = dpi;
    // At 300 dpi this asks for 2250 pixels by 1950 lines; fractions are cut off.
    s.m_imgOut.nPixels = static_cast<int>(7.5 * dpi);
    s.m_imgOut.nLines = static_cast<int>(6.5 * dpi);
    s.m_imgOut.nThreshold = 128;
    for (int channel = 0; channel < 3; ++channel)
        s.SetMap(nullptr, 16, channel);
}

bool StartPatternScan1(TestScan& s, const ScanRequest& r)
{
    s.m_nSource = r.source;
    s.m_nScanSource = r.source;
    s.m_imgOut = {};
    s.m_imgOut.nBits = r.bits;
    s.m_imgOut.nXDpi = r.xDpi;
    s.m_imgOut.nYDpi = r.yDpi;
    s.m_imgOut.nX = r.x;
    s.m_imgOut.nPixels = r.pixels;
    s.m_imgOut.nLines = r.lines;
    s.m_imgOut.nThreshold = 128;
    // Copied only once every field of the request is filled in, so both images agree.
    s.m_imgUser = s.m_imgOut;
    s.m_nGrayFilter = scan_params::GrayFilter(r.bits >= 24 ? 2 : 1, 0, s.IsCis(), s.TrueGray(), r.xDpi, r.bits, 0);
    // Both calls work on the request stored above. If either fails, the scan isn't started and the
    // two settings below stay untouched.
    if (!s.SetScanParam() || !s.GetLayout())
        return false;
    s.Setting(PropRow::EnablePattern, {1});
    s.Setting(PropRow::DiscardLine, {0});
    return s.StartScan1();
}

template class WithTestSettings<CScan>;
template class WithTestSettings<CScanApi>;
template struct OnScanner<TestScan>;
template struct OnScanner<TestScanApi>;
