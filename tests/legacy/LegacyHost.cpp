/*
 * Prepares a private copy of a model library and calls it through entries looked up by name.
 * ModelCopy copies the library first, then reads each settings file, lays the test's keys over it
 * and writes it out as XML. LegacyLibrary loads such a copy with the environment variables in
 * place that the library reads, and Send passes it one command block at a time. Failures are not
 * thrown but kept for the caller, who must check ok() on both objects before going on.
 */
#include "LegacyHost.h"

#include <dlfcn.h>
#include <plist/plist.h>
#include <strings.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "ScanOnScanner.h"
#include "TestModel.h"

namespace legacy_host {

namespace fs = std::filesystem;
using platform::PlistValue;

namespace {

constexpr const char* kSimulatorVariable = "QUENLOR_SIMULATOR";
constexpr const char* kClockVariable = "QUENLOR_VIRTUAL_CLOCK";
// Stands for a variable that is not set, so that one set to an empty text can be told apart and
// restored as empty.
constexpr const char* kUnset = "\x01";

// The variable's value (kUnset when it is not set).
std::string Value(const char* name)
{
    // The text is copied at once into the returned string, because a later setenv may invalidate
    // the pointer from getenv.
    const char* value = std::getenv(name);
    return value ? value : kUnset;
}

void Restore(const char* name, const std::string& value)
{
    if (value == kUnset)
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
}

// Builds the tree recursively. Each child node passes to the array or dictionary it is put in, so
// the caller frees only the root.
plist_t ToPlist(const PlistValue& v)
{
    switch (v.type()) {
    case PlistValue::Type::String: return plist_new_string(v.string().c_str());
    case PlistValue::Type::Integer: return plist_new_uint(static_cast<uint64_t>(v.integer()));
    case PlistValue::Type::Real: return plist_new_real(v.real());
    case PlistValue::Type::Boolean: return plist_new_bool(v.integer() != 0);
    case PlistValue::Type::Data:
        return plist_new_data(reinterpret_cast<const char*>(v.data().data()), v.data().size());
    case PlistValue::Type::Date: return plist_new_date(std::atoi(v.string().c_str()), 0);
    case PlistValue::Type::Array: {
        plist_t array = plist_new_array();
        for (const PlistValue& item : v.items())
            plist_array_append_item(array, ToPlist(item));
        return array;
    }
    case PlistValue::Type::Dictionary: {
        plist_t dict = plist_new_dict();
        for (size_t i = 0; i < v.size(); ++i)
            plist_dict_set_item(dict, v.keys()[i].c_str(), ToPlist(v.items()[i]));
        return dict;
    }
    }
    // Reached for a type without a case above, so a parent still gets a node for that item.
    return plist_new_string("");
}

bool WriteXml(const PlistValue& value, const std::string& path)
{
    plist_t tree = ToPlist(value);
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(tree, &xml, &length);
    // The XML text is a buffer of its own, so the tree can go before the text is written. It is
    // freed with the library's own function.
    plist_free(tree);
    if (!xml)
        return false;
    std::ofstream out(path, std::ios::binary);
    out.write(xml, length);
    plist_to_xml_free(xml);
    return static_cast<bool>(out);
}

PlistValue Dictionary(const std::vector<std::pair<std::string, std::string>>& texts)
{
    std::vector<std::string> keys;
    std::vector<PlistValue> values;
    for (const auto& [key, text] : texts) {
        keys.push_back(key);
        values.push_back(PlistValue::MakeString(text));
    }
    return PlistValue::MakeDictionary(std::move(keys), std::move(values));
}

// The keys to lay over the model entry of one settings file: the entry keys, and the entry's own
// "Add-On" dictionary with the values replaced or added.
std::optional<PlistValue> Over(const PlistValue& settings, const SettingsKeys& keys)
{
    PlistValue over = Dictionary(keys.entry);
    // Without Add-On keys the settings are not looked at, so a file lacking the model entry is
    // accepted here. With such keys the entry and its Add-On dictionary must exist.
    if (keys.addOn.empty())
        return over;
    char name[32];
    std::snprintf(name, sizeof name, "VID_%04X&PID_%04X", ThisModel().vendorId, ThisModel().productId);
    const PlistValue* entry = settings.find(name);
    const PlistValue* addOn = entry ? entry->find("Add-On") : nullptr;
    if (!addOn || !addOn->isDictionary())
        return std::nullopt;
    // Starts from all the present names and values, so the dictionary handed on also holds the
    // ones the test does not touch.
    std::vector<std::string> names = addOn->keys();
    std::vector<PlistValue> values = addOn->items();
    for (const auto& [key, text] : keys.addOn) {
        size_t i = 0;
        // A match keeps the spelling of the file: the key ABC replaces the value under Abc. If
        // none matches, a name and an empty value are added together, which keeps i valid in both
        // lists. A key given twice ends with its later text.
        while (i < names.size() && strcasecmp(names[i].c_str(), key.c_str()) != 0)
            ++i;
        if (i == names.size()) {
            names.push_back(key);
            values.emplace_back();
        }
        values[i] = PlistValue::MakeString(text);
    }
    std::vector<std::string> overKeys = over.keys();
    std::vector<PlistValue> overValues = over.items();
    overKeys.push_back("Add-On");
    overValues.push_back(PlistValue::MakeDictionary(std::move(names), std::move(values)));
    return PlistValue::MakeDictionary(std::move(overKeys), std::move(overValues));
}

}  // namespace

// m_ok turns true only on the last line, so each early return leaves the copy marked as failed,
// even where library() already has a path.
ModelCopy::ModelCopy(const std::string& model, const SettingsKeys& keys)
{
    const fs::path built = fs::path(QUENLOR_BUILD_DIR) / model;
    const fs::path folder = fs::path(m_dir.path()) / model;
    std::error_code error;
    if (m_dir.path().empty() || !fs::create_directories(folder / "Resources", error))
        return;
    m_library = (folder / ("lib" + model + ".so")).string();
    if (!fs::copy_file(built / ("lib" + model + ".so"), m_library, error))
        return;
    // SettingsWithKeys finds the entry of the model the test program has chosen.
    const std::string previous = ThisModel().name;
    if (!SelectTestModel(model.c_str()))
        return;
    bool ok = true;
    for (const fs::directory_entry& file : fs::directory_iterator(built / "Resources", error)) {
        const std::optional<PlistValue> settings = platform::ReadPropertyListFile(file.path().string());
        const std::optional<PlistValue> over = settings ? Over(*settings, keys) : std::nullopt;
        const std::optional<PlistValue> laid = over ? SettingsWithKeys(file.path().string(), *over) : std::nullopt;
        // After the first failure ok stays false and no further file is written, but the loop runs
        // on so that the previous model is selected again below.
        ok = ok && laid && WriteXml(*laid, (folder / "Resources" / file.path().filename()).string());
    }
    SelectTestModel(previous.c_str());
    // A Resources folder that cannot be opened gives no loop rounds and leaves ok true; only error
    // shows it.
    m_ok = ok && !error;
}

LegacyLibrary::LegacyLibrary(const std::string& path)
{
    // The earlier value is saved before it is overwritten and put back by the destructor, so
    // objects that overlap must end in reverse order.
    m_simulator = Value(kSimulatorVariable);
    setenv(kSimulatorVariable, "1", 1);
    // Read while the library loads: its clock is virtual from then on, this thread taking part.
    const std::string clock = Value(kClockVariable);
    setenv(kClockVariable, "1", 1);
    // RTLD_NOW makes an unresolved symbol fail here and not in a later call. RTLD_LOCAL keeps the
    // library's symbols from serving other libraries loaded later.
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    Restore(kClockVariable, clock);
    if (!m_handle) {
        // Read once into a variable, since dlerror clears the message and a second call would
        // return null.
        const char* why = dlerror();
        m_error = why ? why : "dlopen failed";
        return;
    }
    m_attach = reinterpret_cast<int (*)(void*, void*)>(dlsym(m_handle, "DllMain_attach"));
    m_commander = reinterpret_cast<void (*)(CommandBlock*)>(dlsym(m_handle, "ScannerCommander"));
    m_detach = reinterpret_cast<void (*)()>(dlsym(m_handle, "DllMain_dettach"));
    // The handle is kept even when an entry is missing, so ok() judges by the three pointers and
    // not by the load.
    if (!ok())
        m_error = "an entry is missing";
}

// The library stays loaded to the end of the process, as with a host that loads it once: its
// process-wide state (the simulated scanner, the tone maps kept across attaches) stays reachable.
LegacyLibrary::~LegacyLibrary() { Restore(kSimulatorVariable, m_simulator); }

// Requires ok(), as the entry pointer is called unchecked. The block starts zeroed, so a result
// the command does not write reads as 0, while an unwritten status shows as 0x5A5A and cannot pass
// for success.
CommandBlock LegacyLibrary::Send(uint16_t code, void* data, uint32_t param, uint16_t owner)
{
    CommandBlock block{};
    block.code = code;
    block.status = 0x5A5A;  // the command sets it
    block.data = data;
    block.param = param;
    block.owner = owner;
    m_commander(&block);
    return block;
}

}  // namespace legacy_host
