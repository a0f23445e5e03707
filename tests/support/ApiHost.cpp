/*
 * Builds a throwaway settings folder for the chosen model and returns the front end's globals to
 * their starting values around each test. The constructor resets, selects the model, then copies
 * each settings file it names through LayKeys into the temporary folder, so the originals are
 * never edited. Only then is the platform pointed at that folder. A failure on the way shows only
 * in ok().
 */
#include "ApiHost.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "Bundle.h"
#include "TestModel.h"
#include "frontend/ScanApi.h"
#include "frontend/ScanApiEntries.h"

namespace {

// A file that cannot be opened gives an empty string, which the constructor takes as failure.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The settings text with keys set in the model entry: the first <key> of that name takes the
// text; a key the file lacks goes in at the head of the entry. "Level/key" goes in at the head of
// the entry's first dictionary of that name.
bool LayKeys(std::string& text, const ApiHost::Keys& keys)
{
    // The match ends just past the opening <dict>, so position plus length is the head of the
    // entry.
    const std::regex entry(R"(<key>VID_[^<]*</key>\s*<dict>)");
    for (const auto& [key, value] : keys) {
        if (const size_t slash = key.find('/'); slash != std::string::npos) {
            std::smatch m;
            if (!std::regex_search(text, m, entry))
                return false;
            const std::regex level("<key>" + key.substr(0, slash) + R"(</key>\s*<dict>)");
            std::smatch l;
            // The search starts at the entry, so a dictionary of that name further up is not
            // taken. Positions in l count from the tail, hence m.position(0) is added back. The
            // tail needs a name because l keeps iterators into it.
            const std::string tail = text.substr(static_cast<size_t>(m.position(0)));
            if (!std::regex_search(tail, l, level))
                return false;
            text.insert(static_cast<size_t>(m.position(0) + l.position(0) + l.length(0)),
                        "<key>" + key.substr(slash + 1) + "</key><string>" + value + "</string>");
            continue;
        }
        const std::regex existing("<key>" + key + R"(</key>\s*<string>[^<]*</string>)");
        const std::string replacement = "<key>" + key + "</key><string>" + value + "</string>";
        std::smatch m;
        if (std::regex_search(text, m, existing)) {
            text.replace(static_cast<size_t>(m.position(0)), static_cast<size_t>(m.length(0)), replacement);
        } else if (std::regex_search(text, m, entry)) {
            text.insert(static_cast<size_t>(m.position(0) + m.length(0)), replacement);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

void ResetScanApi()
{
    // The bound keeps a count that does not fall to zero from hanging the test run.
    for (int i = 0; (ShareCount.load() > 0 || api) && i < 100; ++i)
        apiUnregister();
    for (const CScanApi::EventCallback& node : CScanApi::Callbacks())
        CScanApi::RemoveCallback(node.callback);
    fSetCallBack = false;
    g_ButtonID = 0;
    g_Button_UpDown_Count = 0;
    Api_g_lock = false;
    CScanApi::InProcess = false;
    g_iLampStartTicks = 0;
    g_fTALampEnable = false;
    UnregisterEngineCapabilities();  // the registrations patched them
}

ApiHost::ApiHost(const char* model, const Keys& keys)
{
    ResetScanApi();
    if (!SelectTestModel(model))
        return;
    const std::string folder = std::string(QUENLOR_RESOURCES_DIR "/") + model;
    m_ok = !m_resources.path().empty();
    // A model may have an empty name for either file, which is skipped. After one failure the
    // remaining file is not copied.
    for (const char* resource : {ThisModel().resource, ThisModel().datedResource}) {
        if (!*resource || !m_ok)
            continue;
        std::string text = ReadText(folder + "/" + resource + ".plist");
        m_ok = !text.empty() && LayKeys(text, keys);
        m_resources.write(std::string(resource) + ".plist", text);
    }
    platform::SetResourceDirectory(m_resources.path());
}

ApiHost::~ApiHost()
{
    // This body runs before the members are destroyed, so unregistering still has the simulated
    // bus, the virtual clock and the settings folder.
    ResetScanApi();
    platform::SetResourceDirectory("");
    SelectTestModel("QuenlorArdo");
}

std::shared_ptr<sim::SimDevice> ApiHost::Plug(uint16_t release, const std::string& serial)
{
    return usb.add(release, serial);
}

void ApiHost::Press(sim::SimDevice& dev, uint8_t status)
{
    dev.withChip([&](sim::SimChip& chip) { chip.raiseInterrupt(status); });
}

bool ApiHost::WithoutDatedSettings()
{
    if (!*ThisModel().datedResource)
        return false;
    // With the error code overload a failed removal does not throw; a second call returns false,
    // the file being gone.
    std::error_code error;
    return std::filesystem::remove(m_resources.file(std::string(ThisModel().datedResource) + ".plist"), error);
}

void SheetInTray(sim::SimDevice& dev)
{
    OnMechanics(dev, [](sim::SimMechanics& m) {
        m.loadSheet(6000);
        return 0;
    });
}
