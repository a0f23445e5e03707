// The four models' settings files: each opens for its own ids, holds a register and front-end
// image that fits the chip the model is built around, reads at every level it declares, has motor
// data for every step type it uses, and names no key the driver does not know.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "Bundle.h"
#include "PendingRegisters.h"
#include "PropertyList.h"
#include "SimConfig.h"
#include "SimulatedScanner.h"
#include "TestModel.h"
#include "settings/Registry.h"

namespace {

constexpr uint16_t kVid = 0x3A7C;
constexpr int kDatedSerial = 20100611;

// ---- Registers each chip map reaches ------------------------------------------------------------

struct Span {
    int first, last;
};

constexpr Span kGL843Fields[] = {
#define QUENLOR_FIELD(name, first, last, hi, lo, width, access) {first, last},
#include "chips/maps/GL843.def"
};
constexpr Span kGL843ExFields[] = {
#define QUENLOR_FIELD(name, first, last, hi, lo, width, access) {first, last},
#include "chips/maps/GL843Ex.def"
};
constexpr Span kGL846Fields[] = {
#define QUENLOR_FIELD(name, first, last, hi, lo, width, access) {first, last},
#include "chips/maps/GL846.def"
};

// Registers whose writing starts an action or that only report state: never part of an image.
bool IsCommandOrStatus(int reg)
{
    return reg == 0x0D || reg == 0x0E || reg == 0x0F || (reg >= 0x40 && reg <= 0x45) || (reg >= 0x4B && reg <= 0x4D);
}

// Every register a settings image of the chip must set: those of its field map, and on GL846
// register 0x08, whose fields the GL843 map serves there.
std::set<int> ImageRegisters(std::span<const Span> fields, bool gl846)
{
    std::set<int> regs;
    for (const Span& f : fields)
        for (int r = f.first; r <= f.last; ++r)
            if (!IsCommandOrStatus(r))
                regs.insert(r);
    if (gl846)
        regs.insert(0x08);
    return regs;
}

// ---- What each model is -------------------------------------------------------------------------

enum Afe { kWM8199 = 0, kAD9826 = 1, kHT82V36 = 3 };

struct Level {
    int dpi;
    int scanBufLines;  // set only at this resolution level
    int stepSel;
};

struct Model {
    const char* name;
    uint16_t pid;
    bool dated;  // has the settings of serial 20100611
    std::span<const Span> fields;
    bool gl846;
    int dpiHw, hwDpi, systemClock;
    Afe afe;
    int sources;        // GetSupportSource()
    bool colourLevels;  // the film sources have "Color" and "Gray" levels
    std::vector<Level> film;
    int vref;  // motor reference selection the image gives
    bool flash;
};

const Model kModels[] = {
    {"QuenlorArdo", 0x0A01, true, kGL843Fields, false, 3, 7200, 48, kWM8199, 1 | 2, true,
     {{7200, 64, 1}, {3600, 32, 1}, {1800, 16, 0}, {900, 8, 0}}, 0, false},
    {"QuenlorBexa", 0x0A02, true, kGL843ExFields, false, 2, 3600, 60, kAD9826, 1 | 2, false,
     {{3600, 48, 1}, {1800, 24, 1}, {1200, 16, 0}, {600, 8, 0}}, 0, false},
    {"QuenlorCyra", 0x0A03, false, kGL846Fields, true, 3, 4800, 48, kWM8199, 1 | 2 | 4, false,
     {{4800, 64, 2}, {2400, 32, 1}, {1200, 16, 0}, {600, 8, 0}}, 0, false},
    {"QuenlorDova", 0x0A04, false, kGL846Fields, true, 3, 3200, 60, kHT82V36, 1 | 2, true,
     {{3200, 48, 1}, {1600, 24, 1}, {800, 12, 0}, {400, 8, 0}}, 1, true},
};

class Settings : public CRegistry {
public:
    using CRegistry::m_afe;
    using CRegistry::m_reg;

    // The registers (or front-end entries) the last settings read named.
    std::set<int> Named(bool afe) const
    {
        const std::vector<uint8_t> pending = PendingRegisters(*this, afe);
        return {pending.begin(), pending.end()};
    }
    int Field(int reg, int shift, int width) const { return (m_reg[reg] >> shift) & ((1 << width) - 1); }
};

// Each model's chip keeps its fields in these places.
int DpiHw(const Settings& s) { return s.Field(0x05, 6, 2); }
int StepSel(const Settings& s, const Model& m) { return m.gl846 ? s.Field(0x60, 5, 3) : s.Field(0x67, 6, 2); }
int FastStepSel(const Settings& s, const Model& m) { return m.gl846 ? s.Field(0x63, 5, 3) : s.Field(0x68, 6, 2); }
int StepTim(const Settings& s, const Model& m) { return m.gl846 ? s.Field(0x9D, 1, 3) : s.Field(0x9D, 2, 2); }
int Filter(const Settings& s) { return s.Field(0x04, 2, 2); }
int BitSet(const Settings& s) { return s.Field(0x04, 6, 1); }
int XpaSel(const Settings& s) { return s.Field(0x03, 5, 1); }
int Reg16(const Settings& s, int reg) { return s.m_reg[reg] << 8 | s.m_reg[reg + 1]; }

class ModelSettings : public ::testing::Test {
protected:
    void TearDown() override
    {
        platform::SetResourceDirectory("");
        SelectTestModel("QuenlorArdo");
    }
    // Points the settings lookup at the model's own resources.
    static void Use(const Model& m)
    {
        ASSERT_TRUE(SelectTestModel(m.name));
        platform::SetResourceDirectory(std::string(QUENLOR_RESOURCES_DIR "/") + m.name);
    }
    static void ForEachModel(const std::function<void(const Model&)>& check)
    {
        for (const Model& m : kModels) {
            SCOPED_TRACE(m.name);
            Use(m);
            check(m);
        }
    }
};

// Everything a full settings read leaves behind, to tell two settings files apart.
std::vector<int> Snapshot(Settings& s)
{
    s.ReadSettings(-1, -1, -1, -1);
    std::vector<int> all(s.m_reg.begin(), s.m_reg.end());
    all.insert(all.end(), s.m_afe.begin(), s.m_afe.end());
    for (const tagPROP& row : CRegistry::m_prop)
        all.insert(all.end(), s.PropertyValues(row), s.PropertyValues(row) + row.count);
    int adjust[2] = {};
    s.ReadAddOn("AdjustOrigin", adjust, 2);
    int warmUp = 0;
    s.ReadAddOn("WarmUpTime", &warmUp, 1);
    all.insert(all.end(), {adjust[0], adjust[1], warmUp});
    return all;
}

TEST_F(ModelSettings, OpenForTheirOwnIdsOnly)
{
    ForEachModel([](const Model& m) {
        Settings s;
        ASSERT_TRUE(s.OpenRegistry(kVid, m.pid, 0, false));
        const std::vector<int> plain = Snapshot(s);
        EXPECT_EQ(s.HwDpi(), m.hwDpi);
        for (const Model& other : kModels) {
            if (&other != &m) {
                EXPECT_FALSE(s.OpenRegistry(kVid, other.pid, 0, false)) << other.name;
            }
        }
        EXPECT_FALSE(s.OpenRegistry(0x3A7D, m.pid, 0, false));

        // Serial 20100611 selects the dated settings where the model has them: the same scanner
        // with values of its own.
        ASSERT_TRUE(s.OpenRegistry(kVid, m.pid, kDatedSerial, false));
        const std::vector<int> dated = Snapshot(s);
        EXPECT_EQ(dated != plain, m.dated);
        EXPECT_EQ(s.HwDpi(), m.hwDpi);
        EXPECT_EQ(DpiHw(s), m.dpiHw);
        ASSERT_TRUE(s.OpenRegistry(kVid, m.pid, kDatedSerial + 1, false));
        EXPECT_EQ(Snapshot(s), plain);
    });
}

TEST_F(ModelSettings, RegisterImageFitsTheChip)
{
    ForEachModel([](const Model& m) {
        for (int serial : {0, kDatedSerial}) {
            SCOPED_TRACE(serial);
            Settings s;
            ASSERT_TRUE(s.OpenRegistry(kVid, m.pid, serial, false));
            s.ReadSettings(-1, -1, -1, -1);

            // A full image: every register of the chip's map, and nothing else.
            EXPECT_EQ(s.Named(false), ImageRegisters(m.fields, m.gl846));

            EXPECT_EQ(DpiHw(s), m.dpiHw);
            EXPECT_EQ(s.HwDpi(), m.hwDpi);
            EXPECT_EQ(Reg16(s, 0x2C), 600 << m.dpiHw);  // DPISET: the whole resolution
            EXPECT_EQ(s.SystemClock(), m.systemClock);
            const int clkSet[] = {24, 30, 40, 48, 60};
            EXPECT_EQ(clkSet[std::min(s.Field(0x0B, 5, 3), 4)], m.systemClock);
            EXPECT_EQ(s.Field(0x0B, 3, 1), 1);  // DRAM on
            EXPECT_EQ(s.Field(0x01, 7, 1), 0);  // a CCD, not a contact sensor
            EXPECT_EQ(XpaSel(s), s.FilmOnly());  // film-only models keep the film lamp selected
            EXPECT_EQ(StepTim(s, m), 0);

            // The sensor window fits the line period, and starts after the dummy pixels.
            const int dummy = s.Field(0x17, 0, 6) + 2 * s.Field(0x1D, 0, 5);
            EXPECT_EQ(s.m_reg[0x34], dummy);
            EXPECT_EQ(Reg16(s, 0x30), dummy);
            EXPECT_GE(Reg16(s, 0x32), Reg16(s, 0x30) + (s.AreaPage()[0] + s.AreaPage()[2]) * m.hwDpi / s.UnitDpi());
            EXPECT_LT(Reg16(s, 0x32), Reg16(s, 0x38));

            // The front end: register 0x04 and HT8236 choose it, and the image names its gains and
            // offsets.
            EXPECT_EQ((s.m_reg[0x04] & 3) == 2, m.afe != kWM8199);
            EXPECT_EQ(s.HT8236() == 1, m.afe == kHT82V36);
            const std::set<int> afe = s.Named(true);
            const std::set<int> gainsAndOffsets =
                m.afe == kWM8199 ? std::set<int>{0x20, 0x21, 0x22, 0x28, 0x29, 0x2A} : std::set<int>{2, 3, 4, 5, 6, 7};
            EXPECT_TRUE(std::includes(afe.begin(), afe.end(), gainsAndOffsets.begin(), gainsAndOffsets.end()));
            if (m.afe == kWM8199) {
                EXPECT_EQ(s.m_afe[2] & 0x04, 0);  // output not inverted
            }

            EXPECT_EQ(s.FlashRAM() == 1, m.flash);
            EXPECT_EQ(s.GetSupportSource(), m.sources);
        }
    });
}

TEST_F(ModelSettings, EveryFilmLevelReads)
{
    ForEachModel([](const Model& m) {
        Settings s;
        ASSERT_TRUE(s.OpenRegistry(kVid, m.pid, 0, false));
        s.ReadSettings(-1, -1, -1, -1);
        const int entryBufLines = s.ScanBufLines();
        for (int source : {1, 2}) {
            s.m_nSettingDpi = 0;
            s.ReadSettings(source, -1, -1, -1);
            EXPECT_EQ(s.m_nSettingDpi, 0);
            EXPECT_EQ(s.ScanBufLines(), entryBufLines);
            EXPECT_EQ(XpaSel(s), 1) << source;
            for (int bits : {8, 16, 24, 48}) {
                for (const Level& level : m.film) {
                    SCOPED_TRACE(testing::Message() << "source " << source << ", " << bits << " bits, " << level.dpi);
                    s.m_nSettingDpi = 0;
                    s.ReadSettings(source, bits, level.dpi, -1);
                    EXPECT_EQ(s.m_nSettingDpi, level.dpi);
                    EXPECT_EQ(s.ScanBufLines(), level.scanBufLines);
                    EXPECT_EQ(StepSel(s, m), level.stepSel);
                    EXPECT_EQ(BitSet(s), int(bits == 16 || bits == 48));
                    EXPECT_EQ(Filter(s), m.colourLevels && bits < 24 ? 2 : 0);
                    EXPECT_EQ(XpaSel(s), 1);
                    EXPECT_EQ(s.PostTG()[0] > 0, source == 2);  // negative film only
                    EXPECT_GT(s.LineGain()[1], 0);
                    EXPECT_GT(s.CisTAShadingArea()[2], 0);
                    EXPECT_GE(Reg16(s, 0x32), Reg16(s, 0x30) + (s.AreaPage()[0] + s.AreaPage()[2]) * m.hwDpi / s.UnitDpi());
                }
            }
        }
    });
}

TEST_F(ModelSettings, CyraFeederAndReflectiveLevelsRead)
{
    const Model& m = kModels[2];
    Use(m);
    Settings s;
    ASSERT_TRUE(s.OpenRegistry(kVid, m.pid, 0, false));
    s.ReadSettings(-1, -1, -1, -1);
    ASSERT_GT(s.AdfCaps()[4], 0);  // a duplex feeder
    ASSERT_GT(s.AdfDuplex(), 0);
    const std::pair<int, int> kFeederLevels[] = {{600, 24}, {300, 12}};  // dpi, ScanBufLines

    for (int side : {2, 6}) {
        for (int bits : {8, 16, 24, 48}) {
            for (const auto& [dpi, bufLines] : kFeederLevels) {
                SCOPED_TRACE(testing::Message() << "side " << side << ", " << bits << " bits, " << dpi);
                s.m_nSettingDpi = 0;
                s.ReadSettings(4, bits, dpi, side);
                EXPECT_EQ(s.m_nSettingDpi, dpi);
                EXPECT_EQ(s.ScanBufLines(), bufLines);
                EXPECT_EQ(StepSel(s, m), s.AdfStepSel());
                EXPECT_EQ(FastStepSel(s, m), s.AdfStepSel());
                EXPECT_EQ(BitSet(s), int(bits == 16 || bits == 48));
                EXPECT_EQ(Filter(s), bits < 24 ? 2 : 0);
                EXPECT_EQ(XpaSel(s), 0);                        // the reflective lamp, from Reflection
                EXPECT_EQ(s.LineGain()[0], 54000);              // also from Reflection
                EXPECT_EQ(s.Field(0x0A, 5, 1), 1);              // ADFSEL
                EXPECT_EQ(s.Field(0xA6, 1, 2), 1);              // feeder motor selected
                EXPECT_EQ(s.Field(0x6D, 3, 1), int(side == 6));  // GPIO 4, the rear sensor's power: duplex only
            }
        }
    }
    // The reflective level is there for the feeder to build on; the model offers no flatbed.
    const std::pair<int, int> reflectiveLevels[] = {{1200, 32}, {600, 16}, {300, 8}};
    for (const auto& [dpi, bufLines] : reflectiveLevels) {
        SCOPED_TRACE(dpi);
        s.ReadSettings(0, 24, dpi, -1);
        EXPECT_EQ(s.m_nSettingDpi, dpi);
        EXPECT_EQ(s.ScanBufLines(), bufLines);
        EXPECT_EQ(XpaSel(s), 0);
    }
    EXPECT_EQ(s.GetSupportSource() & 8, 0);
}

// The motor tables are built from "Slope" data or a curve, looked up by step type and reference
// selection first: every step type the settings use must find one, and slopes must be whole
// rising tables of the length the chip takes.
TEST_F(ModelSettings, MotorDataForEveryStepType)
{
    ForEachModel([](const Model& m) {
        Settings s;
        ASSERT_TRUE(s.OpenRegistry(kVid, m.pid, 0, false));
        s.ReadSettings(-1, -1, -1, -1);
        const int tableLength = 256 << StepTim(s, m);

        struct Use {
            bool feeder;
            int stepSel;
        };
        std::vector<Use> uses = {{false, FastStepSel(s, m)}};
        for (const Level& level : m.film)
            uses.push_back({false, level.stepSel});
        if (m.sources & 4)
            uses.push_back({true, s.AdfStepSel()});

        for (const Use& use : uses) {
            SCOPED_TRACE(testing::Message() << (use.feeder ? "feeder " : "carriage ") << use.stepSel);
            s.m_bAdfFeed = use.feeder;
            std::vector<uint16_t> table(2048);
            const int capacity = static_cast<int>(table.size());
            int count = 0;
            int start = 0, top = 0, exponent = 0;
            if (s.GetSlope(table.data(), capacity, count, use.stepSel, m.vref) ||
                s.GetSlope(table.data(), capacity, count, -1, -1)) {
                EXPECT_EQ(count, tableLength);
                EXPECT_GT(table[0], 0);
                EXPECT_TRUE(std::is_sorted(table.begin(), table.begin() + count));
                EXPECT_GT(table[count - 1], table[0]);
            } else {
                ASSERT_TRUE(s.GetCurve(start, top, exponent, use.stepSel, m.vref) ||
                            s.GetCurve(start, top, exponent, -1, -1));
                EXPECT_GT(start, 0);
                EXPECT_GT(top, 0);
                EXPECT_GT(exponent, 0);
            }
        }
        s.m_bAdfFeed = false;

        int ratio[2] = {};
        ASSERT_TRUE(s.ReadAddOn("MotorBackRatio", ratio, 2));
        EXPECT_GT(ratio[0], 0);
        EXPECT_LE(ratio[0], 100);
    });
}

// ---- Every key of the files ---------------------------------------------------------------------

bool AllDigits(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsLevelName(const std::string& key)
{
    static const std::set<std::string> names = {"Reflection", "Positive", "Negative", "ADF",      "Sheetfed",
                                                "Single",     "Duplex",   "Color",    "Bw",       "Gray",
                                                "TrueGray",   "FastGray", "8Bit",     "16Bit"};
    return names.count(key) > 0 || AllDigits(key);
}

// The path an "#INCLUDE" text names from the dictionary at path: "." is this level, ".." the
// level above, each followed by a backslash.
std::string IncludedPath(const std::string& path, const std::string& include)
{
    std::string base = path + "\\";
    size_t i = 0;
    while (i < include.size() && include[i] == '.') {
        if (include.compare(i, 3, "..\\") == 0) {
            base.pop_back();
            const size_t slash = base.rfind('\\');
            base.resize(slash == std::string::npos ? 0 : slash + 1);
            i += 3;
        } else if (include.compare(i, 2, ".\\") == 0) {
            i += 2;
        } else {
            break;
        }
    }
    return base + include.substr(i);
}

// Checks one dictionary of a model entry (path "" is the entry) and the levels below it.
void CheckLevel(const platform::PlistValue& entry, const platform::PlistValue& level, const std::string& path)
{
    for (size_t i = 0; i < level.keys().size(); ++i) {
        const std::string& key = level.keys()[i];
        const platform::PlistValue& value = level.items()[i];
        const std::string where = path.empty() ? key : path + "\\" + key;
        SCOPED_TRACE(where);
        if (key == "#INCLUDE") {
            ASSERT_TRUE(value.isString());
            ASSERT_FALSE(path.empty()) << "the entry itself is never searched for includes";
            const platform::PlistValue* target = CFDictionaryGetValueForKeyPath(&entry, IncludedPath(path, value.string()));
            EXPECT_TRUE(target && target->isDictionary()) << value.string();
        } else if (value.isDictionary()) {
            if (path.empty() && key == "Motor") {
                for (size_t j = 0; j < value.keys().size(); ++j) {
                    const std::string& name = value.keys()[j];
                    const bool slope = name.rfind("Slope", 0) == 0;
                    const std::string stem = slope ? "Slope" : name.rfind("ADFCURVE", 0) == 0 ? "ADFCURVE" : "CURVE";
                    const std::string selectors = name.substr(std::min(stem.size(), name.size()));
                    EXPECT_EQ(name.compare(0, stem.size(), stem), 0) << name;
                    EXPECT_TRUE(selectors.empty() || (selectors.size() == 2 && AllDigits(selectors))) << name;
                    EXPECT_TRUE(slope ? value.items()[j].isData() && value.items()[j].data().size() % 2 == 0
                                      : value.items()[j].isString())
                        << name;
                }
            } else if (path.empty() && key == "Add-On") {
                for (size_t j = 0; j < value.keys().size(); ++j) {
                    const std::string& name = value.keys()[j];
                    EXPECT_TRUE(std::none_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
                        << name;
                    EXPECT_TRUE(value.items()[j].isString()) << name;
                }
            } else {
                EXPECT_TRUE(IsLevelName(key));
                CheckLevel(entry, value, where);
            }
        } else if (key == "0" || key == "@" || key == "&") {
            ASSERT_TRUE(value.isData());
            const std::vector<uint8_t>& pairs = value.data();
            EXPECT_EQ(pairs.size() % 2, 0u);
            for (size_t j = 0; j + 1 < pairs.size(); j += 2)
                EXPECT_LT(pairs[j], key == "0" ? MAXREGS : MAXAFEREGS) << j;
        } else if (key[0] == '@' || key[0] == '&' || CRegistry::IsDecimal(key[0]) || CRegistry::IsRegister(key.c_str())) {
            const bool afe = key[0] == '@' || key[0] == '&';
            const char* p = key.c_str() + (afe ? 1 : 0);
            ASSERT_TRUE(CRegistry::IsHex(p[0]) && CRegistry::IsHex(p[1]) && (p[2] == '\0' || p[2] == '.'));
            ASSERT_TRUE(value.isData());
            ASSERT_FALSE(value.data().empty());
            const unsigned address = CRegistry::GetHex(p);
            const size_t run = *p == '.' ? 1 : value.data().size();
            EXPECT_LE(address + run, static_cast<unsigned>(afe ? MAXAFEREGS : MAXREGS));
        } else {
            // A property: spelled as the table spells it, with a text value.
            const tagPROP* row = CRegistry::FindProperty(key);
            ASSERT_NE(row, nullptr) << "unknown key";
            EXPECT_STREQ(row->key, key.c_str());
            EXPECT_TRUE(value.isString());
        }
    }
}

TEST_F(ModelSettings, FilesNameOnlyKnownKeys)
{
    ForEachModel([](const Model& m) {
        const ModelInfo& info = ThisModel();
        std::vector<std::string> resources = {info.resource};
        if (info.datedResource[0])
            resources.push_back(info.datedResource);
        EXPECT_EQ(resources.size() == 2, m.dated);
        for (const std::string& resource : resources) {
            SCOPED_TRACE(resource);
            std::string error;
            const auto list = platform::ReadPropertyListFile(platform::ResourcePath(resource, "plist"), &error);
            ASSERT_TRUE(list) << error;
            ASSERT_TRUE(list->isDictionary());
            char name[32];
            std::snprintf(name, sizeof name, "VID_%04X&PID_%04X", kVid, m.pid);
            ASSERT_EQ(list->keys(), std::vector<std::string>{name});
            const platform::PlistValue& entry = list->items()[0];
            ASSERT_TRUE(entry.isDictionary());
            CheckLevel(entry, entry, "");
        }
    });
}

// The simulated scanner's sensor is the one the settings describe to the driver: its resolution,
// the colour rows' distance, the staggered rows' distance and the order of the samples, at every
// source; the optical-black pixels the calibration measures lie among the sensor's shielded
// elements (counted from 1 after the transfer gate).
TEST_F(ModelSettings, SimulatedSensorIsTheOneTheSettingsDescribe)
{
    ForEachModel([](const Model& m) {
        const sim::SimSensor sensor = sim::SimConfig::ForModel(SimulatedModel(ThisModel())).sensor;
        for (int serial : {0, kDatedSerial}) {
            Settings s;
            ASSERT_TRUE(s.OpenRegistry(kVid, m.pid, serial, false));
            for (int source : {-1, 0, 1, 2, 4}) {
                SCOPED_TRACE(testing::Message() << "serial " << serial << ", source " << source);
                s.ReadSettings(source, -1, -1, -1);
                EXPECT_EQ(s.HwDpi(), sensor.opticalDpi);
                EXPECT_EQ(s.LineSpace(), sensor.lineSpace);
                EXPECT_EQ(s.StaggeredLine(), sensor.staggeredLine);
                EXPECT_EQ(s.PixelBGR() != 0, sensor.bgr);
                const int* black = s.OpticalBlack();
                EXPECT_GE(black[0], 1);
                EXPECT_LE(black[0] - 1 + black[1], sensor.opticalBlack);
            }
        }
    });
}

}  // namespace
