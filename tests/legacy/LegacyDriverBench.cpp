/*
 * Builds the surroundings a driver object needs in a test and drives it by command codes. Settings
 * come either from a small property list made in memory or from the model's own file edited as
 * text. A bench chooses the model, resets the globals and plugs in the simulated scanner before a
 * test opens anything. A scan then runs as set-up, prepare, repeated reads and stop, all through
 * Command, with each answer kept for the test to check.
 */
#include "LegacyDriverBench.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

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
    // The entry name needs four upper-case hex digits for each id, so vendor 0x12 and product 0xAB
    // give VID_0012&PID_00AB.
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
    // The return field is input as well as output: the command sees what *ret held, cut to 32
    // bits. Callers set it first, as the read loop does with 0.
    cb.dwReturn = ret ? static_cast<uint32_t>(*ret) : 0;
    const short status = api(&cb);
    if (ret)
        *ret = cb.dwReturn;
    return status;
}

bool TestQuenlor::ModelSettingsWith(const Keys& entry, const Keys& addOn)
{
    std::ifstream in(platform::ResourcePath(ThisModel().resource, "plist"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Works on the text from the <dict> tag at position at. An old key is erased through its
    // closing </string>, which is 9 characters long, and the new ones go in right behind the 6
    // characters of <dict>. Erasing happens behind at, so that position stays valid.
    const auto put = [&](size_t at, const Keys& keys) {
        if (at == std::string::npos)
            return false;
        std::string added;
        for (const auto& [key, value] : keys) {
            const std::string tag = "<key>" + key + "</key>";
            const size_t old = text.find(tag, at);
            const size_t end = old == std::string::npos ? old : text.find("</string>", old);
            if (end != std::string::npos)
                text.erase(old, end + 9 - old);
            added += tag + "<string>" + value + "</string>";
        }
        text.insert(at + 6, added);
        return true;
    };
    // A missing key makes the outer find start at npos, which gives npos again, and put then
    // refuses. The dictionary must therefore exist even when there are no keys to add.
    if (!put(text.find("<dict>", text.find("<key>Add-On</key>")), addOn))
        return false;
    if (!put(text.find("<dict>", text.find("<key>VID_")), entry))
        return false;
    std::optional<platform::PlistValue> list = platform::ParsePropertyList(text.data(), text.size());
    if (!list || !OpenSettings(std::move(*list), VendorId(), ProductId()) || !ReadKey(nullptr))
        return false;
    return ReadSettings(-1, -1, -1, -1);
}

tagSCANINFO LegacyRequest(uint32_t flags, uint16_t type, uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                        uint16_t xDpi, uint16_t yDpi)
{
    tagSCANINFO info{};
    info.idef.dwFlags = flags;
    info.idef.wType = type;
    info.idef.wX = x;
    info.idef.wY = y;
    info.idef.wWidth = width;
    info.idef.wHeight = height;
    info.idef.wXDpi = xDpi;
    info.idef.wYDpi = yDpi;
    return info;
}

LegacyScan ScanThroughCommands(TestQuenlor& q, tagSCANINFO info, uint32_t blockLines, int limit)
{
    LegacyScan scan;
    scan.setUp = q.Command(14, 0, &info);
    scan.prepare = q.Command(15);
    // Read only after set-up and prepare, from the driver's own user geometry rather than from
    // info, so the buffer matches the line size the driver holds by then.
    const uint32_t userBytes = static_cast<uint32_t>(q.m_imgUser.nBytesPerLine);
    std::vector<uint8_t> block(size_t{blockLines} * userBytes);
    const platform::Micros start = platform::clock().now();
    for (int i = 0; i < limit; ++i) {
        uintptr_t lines = 0;
        // The status and count of the last read are kept too, though its lines are not. Reads of
        // 10, 4 and 0 lines leave three entries in reads and counts, and 14 in lines.
        scan.reads.push_back(q.Command(16, static_cast<uint32_t>(block.size()), block.data(), &lines));
        scan.counts.push_back(static_cast<uint32_t>(lines));
        if (scan.reads.back() != 0 || lines == 0)
            break;
        scan.image.insert(scan.image.end(), block.begin(), block.begin() + lines * userBytes);
        scan.lines += static_cast<uint32_t>(lines);
    }
    scan.readTime = platform::clock().now() - start;
    // Sent whatever the earlier commands answered, so a failed scan is stopped as well.
    scan.stop = q.Command(17);
    return scan;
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
    // The end state is fixed, not the one found at construction, so a ChosenModel inside another
    // would leave the outer one without its model.
    platform::SetResourceDirectory("");
    SelectTestModel("QuenlorArdo");
}

// Members are built in the order of their declaration, so model, globals, clock and simulated bus
// are ready before q. They go in reverse, so q ends its connection while the bus and the virtual
// clock still exist. Without plugged, dev stays null and Lines must not be called.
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
    // Searching backwards from position 0 can match only at the start of a line, so a prefix found
    // further in does not count.
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}
