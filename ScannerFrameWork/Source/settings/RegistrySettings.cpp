// CRegistry: reading the model's settings property list into the register images and the
// property values, level by level, and the motor and add-on data beside them.
#include "settings/Registry.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "Bundle.h"
#include "Log.h"
#include "PropertyList.h"
#include "settings/ModelInfo.h"

using platform::PlistValue;

namespace {

constexpr int kSerialOfDatedSettings = 20100611;
// Includes nest this deep at most; deeper chains are settings errors and are skipped.
constexpr int kMaxIncludeDepth = 8;
// Curve texts are short "start,top,exponent" triples; longer texts are not curves.
constexpr size_t kMaxCurveText = 31;

// Accepts a null dictionary, so Curve and Slope can ask for "Motor" with no settings open and get
// null; a value of another type counts as missing.
const PlistValue* FindDictionary(const PlistValue* dictionary, const char* key)
{
    const PlistValue* value = dictionary ? dictionary->find(key) : nullptr;
    return value && value->isDictionary() ? value : nullptr;
}

// An unknown source gives an empty name; with no suffix added to it, NextKey then has nothing to
// read and the path stays as it is.
const char* SourceLevelName(int source)
{
    switch (source) {
    case 0: return "Reflection";
    case 1: return "Positive";
    case 2: return "Negative";
    case 4: return "ADF";
    case 8: return "Sheetfed";
    default: return "";
    }
}

// Drops the last component of a path that ends with a backslash: "A\B\" becomes "A\", "A\" "".
void DropLastComponent(std::string& path)
{
    if (!path.empty())
        path.pop_back();
    // With the closing backslash gone, rfind lands on the one before the last component. An empty
    // path stays empty, so surplus ".." steps stay at the top.
    const size_t slash = path.rfind('\\');
    path.resize(slash == std::string::npos ? 0 : slash + 1);
}

// The path an include text names, seen from the dictionary at path. Texts that start with "."
// are relative ("." this level, ".." the level above); any other text names a path from the model
// entry.
std::string ResolveInclude(const std::string& path, const std::string& include)
{
    if (include.empty() || include[0] != '.')
        return include;
    // The closing backslash makes path itself the current level and gives DropLastComponent the
    // form it expects. From "Reflection\Color", "..\Gray" drops "Color\" and yields
    // "Reflection\Gray", while ".\300" yields "Reflection\Color\300".
    std::string base = path + "\\";
    size_t i = 0;
    while (i < include.size() && include[i] == '.') {
        ++i;
        if (i < include.size() && include[i] == '.') {
            DropLastComponent(base);
            ++i;
        }
        if (i < include.size() && include[i] == '\\')
            ++i;
    }
    return base + include.substr(i);
}

}  // namespace

const PlistValue* CFDictionaryGetValueForKeyPath(const PlistValue* dictionary, std::string_view path)
{
    while (dictionary && dictionary->isDictionary()) {
        const size_t slash = path.find('\\');
        // The last component may be of any type, so callers that need a dictionary still have to
        // test for one.
        if (slash == std::string_view::npos)
            return dictionary->find(path);
        const PlistValue* next = dictionary->find(path.substr(0, slash));
        if (!next || !next->isDictionary())
            return nullptr;
        path.remove_prefix(slash + 1);
        // Nothing follows the backslash. ReadSettings relies on this to reach the current level
        // with the path NextKey leaves, such as "Reflection\".
        if (path.empty())
            return next;
        dictionary = next;
    }
    return nullptr;
}

// ---- Opening and closing ------------------------------------------------------------------------

bool CRegistry::OpenRegistry(uint16_t vid, uint16_t pid, int serial, bool)
{
    // Closed before loading, so that a list that cannot be read leaves nothing of the previous
    // device open.
    CloseRegistry();
    const ModelInfo& model = ThisModel();
    const char* resource = serial == kSerialOfDatedSettings && model.datedResource[0] ? model.datedResource
                                                                                         : model.resource;
    std::string error;
    std::optional<PlistValue> list = platform::ReadPropertyListFile(platform::ResourcePath(resource, "plist"), &error);
    if (!list) {
        platform::Log(platform::kLogWarning, "settings %s: %s", resource, error.c_str());
        return false;
    }
    return OpenSettings(std::move(*list), vid, pid);
}

// Looks everything up through locals and sets the members only once both dictionaries are found,
// so a failure leaves the registry closed. The entry pointers lead into the parsed list, which is
// therefore moved to its final place first; they stay valid only while m_settings holds it.
bool CRegistry::OpenSettings(PlistValue list, uint16_t vid, uint16_t pid)
{
    CloseRegistry();
    auto settings = std::make_shared<const PlistValue>(std::move(list));
    char name[32];
    // Ids are padded to four upper-case digits, the form the list's keys must have: 0x00AB and
    // 0x0001 give "VID_00AB&PID_0001".
    std::snprintf(name, sizeof name, "VID_%04X&PID_%04X", vid, pid);
    std::string entryKey = m_rootKey + name;
    const PlistValue* entry = CFDictionaryGetValueForKeyPath(settings.get(), entryKey);
    if (!entry || !entry->isDictionary())
        return false;
    const PlistValue* addOn = CFDictionaryGetValueForKeyPath(settings.get(), entryKey + "\\Add-On");
    if (!addOn || !addOn->isDictionary())
        return false;

    m_settings = std::move(settings);
    m_pModelEntry = entry;
    m_pAddOnEntry = addOn;
    m_entryKey = std::move(entryKey);
    return true;
}

// Drops the entry pointers together with the list they lead into. The register images and property
// values keep what was last read; ReadKey(nullptr) is what clears them.
void CRegistry::CloseRegistry()
{
    m_pModelEntry = nullptr;
    m_pAddOnEntry = nullptr;
    m_entryKey.clear();
    m_settings.reset();
}

// Takes effect at the next OpenSettings; an entry already open stays open. Null means no prefix.
void CRegistry::SetVendorRootKey(const char* prefix)
{
    m_rootKey.assign(prefix ? prefix : "");
    if (m_rootKey.size() > kMaxRootKey)
        m_rootKey.resize(kMaxRootKey);
}

// ---- Key syntax ---------------------------------------------------------------------------------

bool CRegistry::IsDecimal(char ch) { return ch >= '0' && ch <= '9'; }

bool CRegistry::IsHex(char ch) { return IsDecimal(ch) || (ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f'); }

// The tests stop at the first failure, so a short text is not read past its terminator. "1A" and
// "1A.0F" pass; "AdfCaps" fails at its third character.
bool CRegistry::IsRegister(const char* text)
{
    return IsHex(text[0]) && IsHex(text[1]) && (text[2] == '\0' || text[2] == '.');
}

namespace {

// Digits in the given base at p, p moved past them. Numbers too large for 32 bits stay at the
// largest value, so a long key can never wrap round to a small register address.
unsigned ReadDigits(const char*& p, unsigned base)
{
    constexpr unsigned kLargest = UINT_MAX;
    unsigned value = 0;
    for (; base == 16 ? CRegistry::IsHex(*p) : CRegistry::IsDecimal(*p); ++p) {
        const char ch = *p;
        // Setting bit 0x20 folds upper case to lower, so 'F' gives 'f' - 'a' + 10 = 15.
        const unsigned digit = CRegistry::IsDecimal(ch) ? ch - '0' : (ch | 0x20) - 'a' + 10;
        // Compares before multiplying, since the product could wrap. In base 16 a value of
        // 0x1FFFFFFF exceeds the bound 0x0FFFFFFF, so one more digit gives the largest value, and
        // further digits leave it there.
        value = value > (kLargest - digit) / base ? kLargest : value * base + digit;
    }
    return value;
}

}  // namespace

unsigned CRegistry::GetDecimal(const char*& p) { return ReadDigits(p, 10); }

unsigned CRegistry::GetHex(const char*& p) { return ReadDigits(p, 16); }

// Blanks are skipped around each number and one comma is taken after it: "1200, -3, 0x10" with
// count 4 gives 1200, -3, 16, 0. A character that fits nowhere is not stepped over, so every value
// from there on reads 0: "5,a,7" gives 5, 0, 0. Null text gives zeros, and values must have room
// for count ints.
void CRegistry::GetVals(const char* text, int* values, int count, bool)
{
    const char* p = text ? text : "";
    auto skipBlanks = [&p] {
        while (*p == ' ' || *p == '\t')
            ++p;
    };
    for (int i = 0; i < count; ++i) {
        skipBlanks();
        const bool negative = *p == '-';
        if (negative)
            ++p;
        unsigned number;
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            p += 2;
            number = GetHex(p);
        } else {
            number = GetDecimal(p);
        }
        values[i] = static_cast<int>(negative ? 0u - number : number);  // wraps like the 32-bit value it is
        skipBlanks();
        if (*p == ',')
            ++p;
    }
}

// ---- Reading one dictionary ---------------------------------------------------------------------

bool CRegistry::ReadKey(const char* path)
{
    // A level's registers reach the images together: no other thread sends half of them.
    std::lock_guard lock(ImageLock());
    // Cleared before the entry is tested, so with no settings open the images and properties still
    // end up at zero although the result is false.
    if (!path) {
        std::memset(m_pReg, 0, MAXREGS);
        std::fill_n(m_pAfe, MAXAFEREGS, uint16_t{0});
        ClearProperties();
        if (!m_pModelEntry)
            return false;
        // Applies only the entry's own keys; its levels are left to later calls, and an "#INCLUDE"
        // directly in the entry is not followed here.
        ApplyDictionary(*m_pModelEntry);
        return true;
    }
    std::vector<const PlistValue*> reading;
    return ReadLevel(path, reading);
}

// Applies the included dictionary first and this one after it, so a level's own keys override what
// it includes. An include that is missing or skipped does not stop the level itself from being
// applied.
bool CRegistry::ReadLevel(const std::string& path, std::vector<const PlistValue*>& reading)
{
    const PlistValue* dictionary = CFDictionaryGetValueForKeyPath(m_pModelEntry, path);
    if (!dictionary || !dictionary->isDictionary())
        return false;
    if (const PlistValue* include = dictionary->find("#INCLUDE"); include && include->isString()) {
        const std::string target = ResolveInclude(path, include->string());
        const PlistValue* included = CFDictionaryGetValueForKeyPath(m_pModelEntry, target);
        // Compares dictionaries, not paths, since different texts can name the same one. If A
        // includes B and B includes A, A is already in reading when B is read, so B's include is
        // skipped.
        if (std::find(reading.begin(), reading.end(), included) != reading.end() || included == dictionary) {
            platform::Log(platform::kLogWarning, "settings: include of %s from %s comes back to itself; skipped",
                          target.c_str(), path.c_str());
        } else if (reading.size() >= kMaxIncludeDepth) {
            platform::Log(platform::kLogWarning, "settings: includes nest too deeply at %s; %s skipped", path.c_str(),
                          target.c_str());
        } else {
            // Listed only while its include is being followed; the same dictionary can thus be
            // included again later without passing for a loop.
            reading.push_back(dictionary);
            ReadLevel(target, reading);
            reading.pop_back();
        }
    }
    ApplyDictionary(*dictionary);
    return true;
}

// Does no range check of its own: callers must keep address below MAXREGS. SetLink is called even
// when the value does not change.
void CRegistry::SetRegister(unsigned address, uint8_t value)
{
    m_pReg[address] = value;
    SetLink(static_cast<uint8_t>(address), false);
}

void CRegistry::SetAfe(unsigned address, uint16_t value)
{
    m_pAfe[address] = value;
    SetLink(static_cast<uint8_t>(address), true);
}

// Writes over what the images and properties already hold and leaves alone whatever the dictionary
// does not name, which is how a deeper level refines those read before it. Values of an unexpected
// type are ignored.
void CRegistry::ApplyDictionary(const PlistValue& dictionary)
{
    // Blocks first, then single keys, so that a dictionary's own keys override its blocks.
    auto pairs = [&](const char* key, auto&& apply) {
        const PlistValue* block = dictionary.find(key);
        if (!block || !block->isData())
            return;
        const std::vector<uint8_t>& bytes = block->data();
        // Bytes are taken as address and value pairs; an odd last byte is left out.
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            apply(bytes[i], bytes[i + 1]);
    };
    pairs("0", [&](uint8_t r, uint8_t v) {
        if (r < MAXREGS)
            SetRegister(r, v);
    });
    // An "@" pair writes the whole word and so zeroes its high byte, which is why the "&" pairs
    // must follow: 0x34 here and then 0x12 from "&" give 0x1234.
    pairs("@", [&](uint8_t r, uint8_t v) {
        if (r < MAXAFEREGS)
            SetAfe(r, v);
    });
    pairs("&", [&](uint8_t r, uint8_t v) {
        if (r < MAXAFEREGS)
            SetAfe(r, static_cast<uint16_t>((v << 8) | (m_pAfe[r] & 0xFF)));
    });

    const std::vector<std::string>& keys = dictionary.keys();
    for (size_t i = 0; i < keys.size(); ++i) {
        const std::string& key = keys[i];
        const PlistValue& value = dictionary.items()[i];
        // Passes over the one-character block keys handled above and "#INCLUDE", which ReadLevel
        // follows.
        if (key.size() < 2 || key[0] == '#')
            continue;
        if (key[0] == '@' || key[0] == '&') {
            if (value.isData())
                ApplyAfeKey(key, value.data());
        } else if (value.isDictionary() || value.isArray()) {
            // Must be tested before the digits below, or a resolution level such as "300" would be
            // taken for a register key.
            continue;  // a level, "Motor", "Add-On"
        } else if (IsDecimal(key[0]) || IsRegister(key.c_str())) {
            if (value.isData())
                ApplyRegisterKey(key, value.data());
        } else if (value.isString()) {
            // Keys without a row are ignored. Only the first count ints of the row are written;
            // its second half stays 0.
            if (const tagPROP* row = FindProperty(key))
                GetVals(value.string().c_str(), WritablePropertyValues(*row), row->count, false);
        }
    }
}

namespace {

// A key naming bytes by hexadecimal address, read from the key text at digits: "XX" puts the
// data's bytes at XX, XX + 1, ...; "XX.MM" turns the byte at XX into (byte AND NOT MM) plus the
// first data byte, kept to 8 bits. Addresses from limit on are skipped.
template <class Get, class Set>
void ApplyByteKey(const std::string& key, const char* digits, const std::vector<uint8_t>& data, unsigned limit,
                  Get get, Set set)
{
    const char* p = digits;
    if (!CRegistry::IsHex(*p))
        return;
    const unsigned first = CRegistry::GetHex(p);
    if (first >= limit) {
        platform::Log(platform::kLogWarning, "settings: key %s names an address out of range; skipped", key.c_str());
        return;
    }
    if (*p == '.') {
        ++p;
        const unsigned mask = CRegistry::GetHex(p);
        // With 0x35 stored, key "1A.0F" and data 0x02 give 0x30 + 0x02 = 0x32. The data byte is
        // added unmasked, so it has to fit within MM to leave the other bits alone.
        if (!data.empty())
            set(first, ((get(first) & ~mask) + data[0]) & 0xFF);
        return;
    }
    // Data that runs past the limit is cut there; the bytes before it are still written.
    for (size_t i = 0; i < data.size() && first + i < limit; ++i)
        set(static_cast<unsigned>(first + i), data[i]);
}

}  // namespace

void CRegistry::ApplyRegisterKey(const std::string& key, const std::vector<uint8_t>& data)
{
    ApplyByteKey(key, key.c_str(), data, MAXREGS, [this](unsigned r) -> unsigned { return m_pReg[r]; },
                 [this](unsigned r, unsigned v) { SetRegister(r, static_cast<uint8_t>(v)); });
}

void CRegistry::ApplyAfeKey(const std::string& key, const std::vector<uint8_t>& data)
{
    const int shift = key[0] == '&' ? 8 : 0;  // "&" keys name the high bytes, "@" keys the low ones
    ApplyByteKey(
        key, key.c_str() + 1, data, MAXAFEREGS, [this, shift](unsigned r) -> unsigned { return (m_pAfe[r] >> shift) & 0xFF; },
        [this, shift](unsigned r, unsigned v) {
            // Keeps the other half of the word: with 0x1234 stored, an "&" key setting 0x56 keeps
            // 0x0034 and stores 0x5634.
            const unsigned keep = m_pAfe[r] & ~(0xFFu << shift);
            SetAfe(r, static_cast<uint16_t>(keep | (v << shift)));
        });
}

// ---- Levels -------------------------------------------------------------------------------------

bool CRegistry::NextKey(std::string& path, size_t& p)
{
    if (path.size() <= p) {
        path.resize(p);
        return false;
    }
    const bool found = ReadKey(path.c_str());
    if (found) {
        path += '\\';
        p = path.size();
    }
    path.resize(p);
    return found;
}

// With levels 300, 600 and 1200, a dpi of 400 picks 600 and a dpi of 2400 picks 1200. Without a
// usable level text stays unchanged.
bool CRegistry::GetDpi(const PlistValue* dictionary, std::string& text, int dpi)
{
    if (!dictionary || !dictionary->isDictionary())
        return false;
    long best = 0;
    long largest = 0;
    const std::vector<std::string>& keys = dictionary->keys();
    for (size_t i = 0; i < keys.size(); ++i) {
        const std::string& key = keys[i];
        // Resolution levels are dictionaries named by up to six decimal digits.
        if (!dictionary->items()[i].isDictionary() || key.empty() || key.size() > 6 ||
            !std::all_of(key.begin(), key.end(), IsDecimal))
            continue;
        const long value = std::stol(key);
        // 0 stands for "none found yet" in best and largest, so it cannot be a level.
        if (value == 0)
            continue;
        if (value >= dpi && (best == 0 || value < best))
            best = value;
        largest = std::max(largest, value);
    }
    const long chosen = best ? best : largest;
    if (chosen <= 0)
        return false;
    text += std::to_string(chosen);
    return true;
}

// Goes from general to specific, each level written over the ones before. Source 0, side -1, 24
// bits and 600 dpi read "Reflection", "Reflection\Color", "Reflection\Color\600" and
// "Reflection\Color\600\8Bit" where all exist. A missing level drops out of the path and the rest
// are sought without it. The result is true even when no level was found.
bool CRegistry::ReadSettings(int source, int bits, int dpi, int side)
{
    ReadKey(nullptr);
    std::string path;
    size_t p = 0;

    if (source != -1) {
        path += SourceLevelName(source);
        // The suffixes become part of the level's name, with no fallback: if "ReflectionIR" is
        // missing, "Reflection" is not read in its place.
        if (m_bInfrared)
            path += "IR";
        if (m_bBusPower)
            path += "BusPower";
        NextKey(path, p);
    }
    if (side != -1) {
        path += side == 2 || side == 4 ? "Single" : side == 6 ? "Duplex" : "";
        NextKey(path, p);
    }
    if (bits != -1) {
        const char* gray = m_bTrueGray ? "TrueGray" : m_bColorToGray ? "FastGray" : "Gray";
        if (bits == 24 || bits == 48) {
            path += "Color";
        } else if (bits == 1) {
            path += "Bw";
            // When "Bw" is missing, NextKey has already cut it off and the gray level takes its
            // place. When it was read, nothing is appended and the NextKey below does nothing.
            if (!NextKey(path, p))
                path += gray;
        } else if (bits == 8 || bits == 16) {
            path += gray;
        }
        NextKey(path, p);
    }
    if (dpi != -1) {
        // An accepted path ends with a backslash and so names the level itself; with p at 0 no
        // level was accepted and the entry is searched directly.
        const PlistValue* level = p > 0 ? CFDictionaryGetValueForKeyPath(m_pModelEntry, path) : m_pModelEntry;
        if (GetDpi(level, path, dpi)) {
            // GetDpi appended only digits after p, so the rest of the path is the number. Without
            // a resolution level m_nSettingDpi keeps its earlier value.
            m_nSettingDpi = std::stoi(path.substr(p));
            NextKey(path, p);
        }
    }
    if (bits != -1) {
        path += bits == 1 || bits == 8 || bits == 24 ? "8Bit" : bits == 16 || bits == 48 ? "16Bit" : "";
        NextKey(path, p);
    }
    return true;
}

// The reflective source has no bit, so 0 means either that the entry has none of the four levels
// or that no settings are open.
int CRegistry::GetSupportSource()
{
    int sources = 0;
    if (m_pModelEntry) {
        const std::pair<const char*, int> levels[] = {{"Positive", 1}, {"Negative", 2}, {"ADF", 4}, {"Sheetfed", 8}};
        for (const auto& [name, bit] : levels)
            if (FindDictionary(m_pModelEntry, name))
                sources |= bit;
    }
    return sources;
}

// ---- Motor data ---------------------------------------------------------------------------------

bool CRegistry::Curve(int& start, int& top, int& exponent, bool write, int x, int y, bool)
{
    const PlistValue* motor = FindDictionary(m_pModelEntry, "Motor");
    if (write || !motor)
        return false;
    // The feeder path has its own curves and does not fall back to "CURVE". Selectors 1 and 2 give
    // "CURVE12" or "ADFCURVE12".
    std::string key = m_bAdfFeed ? "ADFCURVE" : "CURVE";
    if (x != -1 && y != -1)
        key += std::to_string(x) + std::to_string(y);
    const PlistValue* text = motor->find(key);
    if (!text || !text->isString() || text->string().size() > kMaxCurveText)
        return false;
    // Parsed into a local array, so the caller's three values change only on success; numbers
    // missing from the text come out as 0.
    int values[3];
    GetVals(text->string().c_str(), values, 3, false);
    start = values[0];
    top = values[1];
    exponent = values[2];
    return true;
}

bool CRegistry::GetCurve(int& start, int& top, int& exponent, int x, int y, bool flag)
{
    return Curve(start, top, exponent, false, x, y, flag);
}

bool CRegistry::Slope(uint16_t* table, int capacity, int& count, bool write, int x, int y)
{
    const PlistValue* motor = FindDictionary(m_pModelEntry, "Motor");
    if (write || !motor || !table)
        return false;
    std::string key = "Slope";
    if (x != -1 && y != -1)
        key += std::to_string(x) + std::to_string(y);
    const PlistValue* data = motor->find(key);
    if (!data || !data->isData())
        return false;
    const size_t entries = data->data().size() / 2;
    // Refused whole instead of cut short, with table and count left as they were. A negative
    // capacity is tested first because the cast would turn it into a huge size.
    if (capacity < 0 || entries > static_cast<size_t>(capacity)) {
        platform::Log(platform::kLogWarning, "settings: motor %s holds %zu entries, the table %d; skipped", key.c_str(),
                      entries, capacity);
        return false;
    }
    // Empty data is a valid slope of 0 entries; the copy is skipped since an empty vector may have
    // no buffer. The bytes are copied unswapped, so entries must be in the host's byte order.
    if (entries > 0)
        std::memcpy(table, data->data().data(), entries * 2);
    count = static_cast<int>(entries);
    return true;
}

bool CRegistry::GetSlope(uint16_t* table, int capacity, int& count, int x, int y)
{
    return Slope(table, capacity, count, false, x, y);
}

// ---- Add-On values ------------------------------------------------------------------------------

bool CRegistry::ReadAddOn(const char* name, int* values, int count)
{
    if (!m_pAddOnEntry || !name)
        return false;
    std::string key(name);
    for (char& ch : key)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    const PlistValue* value = m_pAddOnEntry->find(key);
    if (!value || !value->isString())
        return false;
    GetVals(value->string().c_str(), values, count, false);
    return true;
}

bool CRegistry::WriteAddOn(const char*, const char*, int) { return false; }
