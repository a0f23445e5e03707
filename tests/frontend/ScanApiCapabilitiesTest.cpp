// The capability records patched from the settings (fixture settings and the four models), the
// list of the sources that can be calibrated, and the feeders' extended capability byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ApiHost.h"
#include "ScanOnScanner.h"
#include "SupportFolder.h"
#include "TestModel.h"
#include "frontend/ScanApi.h"
#include "frontend/ScanApiArithmetic.h"
#include "frontend/ScanApiEntries.h"

namespace {

using platform::PlistValue;

// The records as they stand, by API source.
tagSCANAPI_SOURCE_CAPABILITY& Record(uint32_t source)
{
    // The index is the API source number, so the order here must stay reflective, positive,
    // negative, feeder, sheet feeder. It is not range-checked: the callers keep source below
    // kApiSources. The reference is to the global itself, so a change stays in place for later
    // tests.
    tagSCANAPI_SOURCE_CAPABILITY* const records[] = {&ReflectionCap, &PositiveCap, &NegativeCap, &AdfCap,
                                                     &SheetfedCap};
    return *records[source];
}

// Every record back as the library starts with it, before and after a test.
struct InitialRecords {
    // Patches are made in the process-wide records and add up, so they are undone on entry as
    // well, in case an earlier test left some behind. Declared before the bench, the guard
    // restores after the bench is gone.
    InitialRecords() { UnregisterEngineCapabilities(); }
    ~InitialRecords() { UnregisterEngineCapabilities(); }
};

// The void pointers accept the address of a packed field, and the range may run on over the fields
// behind it: 8 bytes from nFixed3 cover offsets 3 to 10.
bool SameBytes(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

// ---- Patching from fixture settings --------------------------------------------------------------

using Settings = std::vector<std::pair<PropRow, std::vector<int>>>;
using AddOns = std::vector<std::pair<std::string, std::string>>;

// One row of the table: levels, settings and addOn describe the model entry that OpenEntry builds,
// and expect holds the checks that run after the records have been patched from it.
struct PatchCase {
    const char* name;
    std::vector<std::string> levels;  // the source levels of the entry
    Settings settings;
    AddOns addOn;
    std::function<void()> expect;
};

// GoogleTest finds PrintTo by argument lookup and uses it in failure messages; without it a case
// would be shown as raw bytes.
void PrintTo(const PatchCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> kAllLevels = {"Positive", "Negative", "ADF", "Sheetfed"};

// A model entry with these source levels and Add-On values, and these settings values.
bool OpenEntry(TestScanApi& s, const PatchCase& c)
{
    // keys and values are parallel lists. "Add-On" is the first key, so its dictionary has to be
    // the first value pushed; each level then adds one key and one value together.
    std::vector<std::string> keys = {"Add-On"};
    std::vector<PlistValue> values;
    std::vector<std::string> addOnKeys;
    std::vector<PlistValue> addOnValues;
    for (const auto& [key, text] : c.addOn) {
        addOnKeys.push_back(key);
        addOnValues.push_back(PlistValue::MakeString(text));
    }
    values.push_back(PlistValue::MakeDictionary(addOnKeys, addOnValues));
    for (const std::string& level : c.levels) {
        keys.push_back(level);
        // An empty dictionary is enough: a source level counts by being present, not by what it
        // holds.
        values.push_back(PlistValue::MakeDictionary({}, {}));
    }
    char name[32];
    std::snprintf(name, sizeof name, "VID_%04X&PID_%04X", ThisModel().vendorId, ThisModel().productId);
    if (!s.OpenSettings(PlistValue::MakeDictionary({name}, {PlistValue::MakeDictionary(keys, values)}),
                        ThisModel().vendorId, ThisModel().productId))
        return false;
    // These come after OpenSettings, which they override, and before the case's rows, which can
    // override them in turn. The page sizes and AdfMaxPaperLength expected below are counted at
    // 1200 units per inch: 10200 / 1200 = 8.5.
    s.Setting(PropRow::HwDpi, {2400});
    s.Setting(PropRow::UnitDpi, {1200});
    for (const auto& [row, v] : c.settings)
        s.Setting(row, v);
    return true;
}

class Patching : public testing::TestWithParam<PatchCase> {};

TEST_P(Patching, FromTheSettings)
{
    const PatchCase& c = GetParam();
    InitialRecords initial;
    ScanApiOnScanner bench(0x602);
    ASSERT_TRUE(bench.opened);
    ASSERT_TRUE(OpenEntry(bench.object, c));
    // Set after the entry is opened, so the checks show that the record takes the ids from the
    // object's members.
    bench.object.m_wVendorId = 0x1234;
    bench.object.m_wProductId = 0x5678;
    EXPECT_TRUE(bench.object.GetDeviceCapability());
    EXPECT_EQ(DeviceCap.pSource[kApiReflective], nullptr) << "the reflective slot stays empty on every model";
    // The unary plus turns a packed field into a temporary value, because EXPECT_EQ takes its
    // arguments by reference and a packed field cannot be bound to one.
    EXPECT_EQ(+DeviceCap.wVendorId, 0x1234);
    EXPECT_EQ(+DeviceCap.wProductId, 0x5678);
    c.expect();
}

// expected holds one value for each source in API order. A 0 in the MinDpi list leaves a record as
// it began: "0, 200, 0, 0, 150" over the initial 50, 100, 100, 100, 100 gives 50, 200, 100, 100,
// 150.
void ExpectMinDpi(std::vector<int> expected)
{
    for (uint32_t k = 0; k < kApiSources; ++k) {
        EXPECT_EQ(+Record(k).nXMinDpi, expected[k]) << "source " << k;
        EXPECT_EQ(+Record(k).nYMinDpi, expected[k]) << "source " << k;
    }
}

// What a record holds beyond the patched fields: the fixed values, as initially.
void ExpectFixedFieldsInitial()
{
    // Offsets 11 to 18 are passed over because TrueGray patches them, and so are modes, features,
    // sizes and the minimum, maximum and optical resolutions.
    for (uint32_t k = 0; k < kApiSources; ++k) {
        SCOPED_TRACE(testing::Message() << "source " << k);
        const tagSCANAPI_SOURCE_CAPABILITY& r = Record(k);
        const tagSCANAPI_SOURCE_CAPABILITY i = InitialSourceCapability(k);
        EXPECT_TRUE(SameBytes(&r.nFixed3, &i.nFixed3, 8)) << "offsets 3 to 10";
        EXPECT_TRUE(SameBytes(&r.nFixed19, &i.nFixed19, 12)) << "offsets 19 to 30";
        EXPECT_EQ(+r.nXDpi2, +i.nXDpi2);
        EXPECT_EQ(+r.nYDpi2, +i.nYDpi2);
        EXPECT_TRUE(SameBytes(&r.dFixed63, &i.dFixed63, 16)) << "offsets 63 to 78";
        EXPECT_TRUE(SameBytes(&r.nFixed95, &i.nFixed95, 12)) << "offsets 95 to 106";
    }
    const tagSCANAPI_DEVICE_CAPABILITY d = InitialDeviceCapability();
    EXPECT_EQ(+DeviceCap.nSources, 5);
    EXPECT_EQ(+DeviceCap.wReserved48, +d.wReserved48);
    EXPECT_EQ(+DeviceCap.wReserved50, +d.wReserved50);
    EXPECT_EQ(+DeviceCap.wReserved68, +d.wReserved68);
    EXPECT_EQ(+DeviceCap.wReserved70, +d.wReserved70);
    EXPECT_TRUE(SameBytes(DeviceCap.wVersion52, d.wVersion52, 16)) << "2, 0, 0, 31 twice: no host bundle";
    EXPECT_TRUE(SameBytes(DeviceCap.byReserved78, d.byReserved78, sizeof d.byReserved78));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, Patching,
    testing::Values(
        PatchCase{"film only: slots 1 and 2",
                  {"Positive", "Negative"},
                  {{PropRow::FilmOnly, {1}}},
                  {},
                  [] {
                      // A filled slot points at the global record itself; a source without a level
                      // in the entry keeps a null slot.
                      EXPECT_EQ(DeviceCap.pSource[kApiPositive], &PositiveCap);
                      EXPECT_EQ(DeviceCap.pSource[kApiNegative], &NegativeCap);
                      EXPECT_EQ(DeviceCap.pSource[kApiAdf], nullptr);
                      EXPECT_EQ(DeviceCap.pSource[kApiSheetfed], nullptr);
                  }},
        PatchCase{"every source level: slots 1 to 4",
                  kAllLevels,
                  {},
                  {},
                  [] {
                      for (uint32_t k = kApiPositive; k < kApiSources; ++k)
                          EXPECT_EQ(DeviceCap.pSource[k], &Record(k)) << k;
                  }},
        PatchCase{"MinDpi 0, 200, 0, 0, 150: only the positive film and the sheet feeder",
                  kAllLevels,
                  {},
                  {{"MINDPI", "0, 200, 0, 0, 150"}},
                  [] { ExpectMinDpi({50, 200, 100, 100, 150}); }},
        PatchCase{"XRay: every mode byte gray only",
                  {},
                  {{PropRow::XRay, {1}}},
                  {},
                  [] {
                      // From 7 or 6 each mode byte drops to the gray bit alone, also for sources
                      // that the entry does not have.
                      for (uint32_t k = 0; k < kApiSources; ++k)
                          EXPECT_EQ(Record(k).byModes, kModeGray) << k;
                  }},
        PatchCase{"TrueGray: the bed's and the feeder's gray values",
                  {},
                  {{PropRow::TrueGray, {1}}},
                  {},
                  [] {
                      for (uint32_t k = 0; k < kApiSources; ++k) {
                          // Both fields start as 2 and 1. Only the bed and the feeder change to 0
                          // and 2; the film and the sheet feeder keep theirs.
                          const bool patched = k == kApiReflective || k == kApiAdf;
                          EXPECT_EQ(+Record(k).nGray11, patched ? 0 : 2) << k;
                          EXPECT_EQ(+Record(k).nGray15, patched ? 2 : 1) << k;
                      }
                  }},
        PatchCase{"IRMask: the film's infrared bit",
                  {},
                  {{PropRow::IRMask, {0x6D, 0x10, 0x10}}},
                  {},
                  [] {
                      for (uint32_t k = 0; k < kApiSources; ++k)
                          EXPECT_EQ(+Record(k).wFeatures & kFeatureInfrared,
                                    k == kApiPositive || k == kApiNegative ? kFeatureInfrared : 0)
                              << k;
                  }},
        PatchCase{"Buttons 3, masks 0x10, 0x01, 0x30: 2 raise an id",
                  {},
                  {{PropRow::Buttons, {3}}, {PropRow::ButtonIDMask, {0x10, 0x01, 0x30}}},
                  {},
                  [] { EXPECT_EQ(DeviceCap.byButtons, 2); }},
        PatchCase{"Buttons 12 reads the 8 masks",
                  {},
                  {{PropRow::Buttons, {12}}, {PropRow::ButtonIDMask, {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10}}},
                  {},
                  [] { EXPECT_EQ(DeviceCap.byButtons, 8); }},
        PatchCase{"Buttons 24 reads no other key",
                  {},
                  {{PropRow::Buttons, {24}},
                   {PropRow::ButtonIDMask, {0x10}},
                   {PropRow::SevenSegmentID, {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10}}},
                  {},
                  [] { EXPECT_EQ(DeviceCap.byButtons, 1); }},
        PatchCase{"MaxPaperLength in ten-thousandths, replacing AdfMaxPaperLength",
                  kAllLevels,
                  {{PropRow::AdfMaxPaperLength, {8400}}},
                  {{"MAXPAPERLENGTH", "0, 90000, 0, 140000, 35000"}},
                  [] {
                      // Each value is divided by 10000 and a 0 leaves the length alone: 90000
                      // gives 9.0, 0 keeps 11.7. The feeder's 140000 gives 14.0 and wins over
                      // AdfMaxPaperLength, which alone would give 8400 / 1200 = 7.0.
                      EXPECT_DOUBLE_EQ(ReflectionCap.dMaxPaperLength, 11.7);
                      EXPECT_DOUBLE_EQ(PositiveCap.dMaxPaperLength, 9.0);
                      EXPECT_DOUBLE_EQ(NegativeCap.dMaxPaperLength, 11.7);
                      EXPECT_DOUBLE_EQ(AdfCap.dMaxPaperLength, 14.0);
                      EXPECT_DOUBLE_EQ(SheetfedCap.dMaxPaperLength, 3.5);
                  }},
        PatchCase{"AdfMaxPaperLength alone",
                  {},
                  {{PropRow::AdfMaxPaperLength, {8400}}},
                  {},
                  [] { EXPECT_DOUBLE_EQ(AdfCap.dMaxPaperLength, 7.0); }},
        PatchCase{"PageSize: the bed's and the film's widths and lengths; the feeder keeps its own",
                  {},
                  {{PropRow::PageSize, {10200, 0, 1680, 10800, 0, 2400}}},
                  {},
                  [] {
                      // PageSize is read as width and length pairs for bed, positive and negative,
                      // in units of 1/1200 inch: 1680 / 1200 = 1.4 and 10800 / 1200 = 9.0. A 0
                      // keeps the initial size, so the bed's length stays 11.7 and the negative's
                      // width 8.5.
                      EXPECT_DOUBLE_EQ(ReflectionCap.dMaxWidth, 8.5);
                      EXPECT_DOUBLE_EQ(ReflectionCap.dMaxLength, 11.7);
                      EXPECT_DOUBLE_EQ(PositiveCap.dMaxWidth, 1.4);
                      EXPECT_DOUBLE_EQ(PositiveCap.dMaxLength, 9.0);
                      EXPECT_DOUBLE_EQ(NegativeCap.dMaxWidth, 8.5);
                      EXPECT_DOUBLE_EQ(NegativeCap.dMaxLength, 2.0);
                      EXPECT_DOUBLE_EQ(AdfCap.dMaxWidth, 8.5);
                      EXPECT_DOUBLE_EQ(AdfCap.dMaxLength, 11.7);
                  }},
        PatchCase{"resolutions: the sensor's, then PseudoDpi and PhysicalDpi (the feeder's value 1)",
                  {},
                  {},
                  {{"PSEUDODPI", "9600, 1200"}, {"PHYSICALDPI", "4800, 0"}},
                  [] {
                      // The four sources here take value 0 of each list: 9600 as the maximum and
                      // 4800 as the optical resolution. The feeder takes value 1, so its maximum
                      // is 1200, while the 0 in PhysicalDpi leaves its optical resolution at the
                      // initial 600.
                      for (uint32_t k : {kApiReflective, kApiPositive, kApiNegative, kApiSheetfed}) {
                          EXPECT_EQ(+Record(k).nXOpticalDpi, 4800) << k;
                          EXPECT_EQ(+Record(k).nYOpticalDpi, 4800) << k;
                          EXPECT_EQ(+Record(k).nXMaxDpi, 9600) << k;
                          EXPECT_EQ(+Record(k).nYMaxDpi, 9600) << k;
                      }
                      EXPECT_EQ(+AdfCap.nXMaxDpi, 1200);
                      EXPECT_EQ(+AdfCap.nXOpticalDpi, 600) << "no resolution of 0";
                  }},
        PatchCase{"the sensor's resolution without Add-On values",
                  {},
                  {},
                  {},
                  [] {
                      // The sheet feeder is where the change can be seen, as it starts at 600 and
                      // takes the 2400 of HwDpi; the bed starts at 2400 anyway. The feeder is left
                      // at 600.
                      EXPECT_EQ(+SheetfedCap.nXOpticalDpi, 2400);
                      EXPECT_EQ(+AdfCap.nXOpticalDpi, 600);
                      EXPECT_EQ(+ReflectionCap.nXMaxDpi, 9600);
                  }},
        PatchCase{"the feeders' preview and feature bits",
                  {},
                  {{PropRow::AdfCaps, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}}, {PropRow::SheetfedNoPreview, {1}}},
                  {},
                  [] {
                      // The sheet feeder starts with wFeatures 1 and SheetfedNoPreview clears it;
                      // for the feeder, the two ones at the end of AdfCaps leave kFeatureAdfCaps
                      // alone in the field.
                      EXPECT_EQ(+AdfCap.wFeatures, kFeatureAdfCaps);
                      EXPECT_EQ(+SheetfedCap.wFeatures, 0);
                  }},
        PatchCase{"the release number; fixed fields and version blocks unchanged",
                  kAllLevels,
                  {{PropRow::XRay, {1}},
                   {PropRow::TrueGray, {1}},
                   {PropRow::IRMask, {1}},
                   {PropRow::AdfCaps, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}},
                   {PropRow::PageSize, {10200, 14000, 1680, 10800, 1680, 10800}}},
                  {{"PSEUDODPI", "9600, 1200"}, {"PHYSICALDPI", "4800, 4800"}, {"MINDPI", "1, 2, 3, 4, 5"}},
                  [] {
                      // The release 0x602 is split into its bytes, 0x06 and 0x02. With five
                      // settings and three Add-On lists applied together, the last check shows
                      // which fields stay out of their reach.
                      EXPECT_EQ(+DeviceCap.wReleaseHigh, 0x06);
                      EXPECT_EQ(+DeviceCap.wReleaseLow, 0x02);
                      EXPECT_EQ(DeviceCap.byCis, 0);
                      ExpectFixedFieldsInitial();
                  }}),
    [](const testing::TestParamInfo<PatchCase>& info) { return "Case" + std::to_string(info.index); });

// Patches accumulate: a bit XRay cleared stays cleared when the settings no longer ask for it,
// and the release number is written once; the twin restores the initial records.
TEST(Patching, PatchesAccumulateAndTheTwinRestores)
{
    InitialRecords initial;
    ScanApiOnScanner bench(0x602);
    ASSERT_TRUE(bench.opened);
    PatchCase c{"", {}, {{PropRow::XRay, {1}}}, {}, {}};
    ASSERT_TRUE(OpenEntry(bench.object, c));
    RegisterEngineCapabilities(bench.object);
    // XRay off and another release would show in a record rebuilt from scratch. The second
    // registration only adds patches to what is there, so the modes stay gray and the release
    // stays 0x06.
    bench.object.Setting(PropRow::XRay, {0});
    bench.object.Bcd(0x400);
    RegisterEngineCapabilities(bench.object);
    EXPECT_EQ(ReflectionCap.byModes, kModeGray);
    EXPECT_EQ(+DeviceCap.wReleaseHigh, 0x06) << "written once";

    UnregisterEngineCapabilities();
    for (uint32_t k = 0; k < kApiSources; ++k) {
        const tagSCANAPI_SOURCE_CAPABILITY i = InitialSourceCapability(k);
        EXPECT_TRUE(SameBytes(&Record(k), &i, sizeof i)) << k;
    }
    const tagSCANAPI_DEVICE_CAPABILITY d = InitialDeviceCapability();
    EXPECT_TRUE(SameBytes(&DeviceCap, &d, sizeof d));
}

// A contact image sensor (CISSET in the register image) is flagged.
TEST(Patching, ContactSensorFlag)
{
    InitialRecords initial;
    ScanApiOnScanner bench(0x602);
    ASSERT_TRUE(bench.opened);
    // Set in the register image, not in the settings, so no entry is opened: byCis is taken from
    // the image at the time of registration.
    bench.object._CISSET(1, false);
    RegisterEngineCapabilities(bench.object);
    EXPECT_EQ(DeviceCap.byCis, 1);
}

// ---- The four models, through the entries ----------------------------------------------------------

struct ModelRecords {
    test_model::ModelCase model;
    // Decides whether the feeder's slot must hold AdfCap or null, and whether the feeder's own
    // values are checked at all.
    bool adf;
    int optical;       // of the film, and the bed's
    double filmWidth;  // inches
    double filmLength;
    double filmPaper;  // the film's longest paper
    uint8_t buttons;
};

void PrintTo(const ModelRecords& c, std::ostream* os) { *os << c.model.model; }

class ModelCapabilities : public testing::TestWithParam<ModelRecords> {};

TEST_P(ModelCapabilities, RegisteredRecords)
{
    const ModelRecords& c = GetParam();
    ApiHost host(c.model.model);
    ASSERT_TRUE(host.ok());
    const auto dev = host.Plug(c.model.release);
    ASSERT_EQ(apiRegister(nullptr), kResultOk);
    tagSCANAPI_DEVICE_CAPABILITY* cap = nullptr;
    ASSERT_EQ(apiGetDeviceCapability(&cap), kResultOk);
    // The host gets the address of the global, not a copy, so the film and feeder records checked
    // below by name are the ones it reads through pSource.
    ASSERT_EQ(cap, &DeviceCap);

    EXPECT_EQ(cap->pSource[kApiReflective], nullptr);
    EXPECT_EQ(cap->pSource[kApiPositive], &PositiveCap);
    EXPECT_EQ(cap->pSource[kApiNegative], &NegativeCap);
    EXPECT_EQ(cap->pSource[kApiAdf], c.adf ? &AdfCap : nullptr);
    EXPECT_EQ(cap->pSource[kApiSheetfed], nullptr);
    EXPECT_EQ(+cap->wVendorId, ThisModel().vendorId);
    EXPECT_EQ(+cap->wProductId, ThisModel().productId);
    EXPECT_EQ(+cap->wReleaseHigh, c.model.release >> 8);
    EXPECT_EQ(+cap->wReleaseLow, c.model.release & 0xFF);
    EXPECT_EQ(cap->byButtons, c.buttons);
    EXPECT_EQ(cap->byCis, 0);
    for (const tagSCANAPI_SOURCE_CAPABILITY* film : {&PositiveCap, &NegativeCap}) {
        EXPECT_EQ(+film->nXOpticalDpi, c.optical);
        EXPECT_EQ(+film->nXMaxDpi, c.optical);
        EXPECT_EQ(+film->nXMinDpi, 100);
        EXPECT_DOUBLE_EQ(film->dMaxWidth, c.filmWidth);
        EXPECT_DOUBLE_EQ(film->dMaxLength, c.filmLength);
        EXPECT_DOUBLE_EQ(film->dMaxPaperLength, c.filmPaper);
    }
    EXPECT_EQ(+ReflectionCap.nXOpticalDpi, c.optical);
    EXPECT_DOUBLE_EQ(ReflectionCap.dMaxWidth, 8.5) << "PageSize gives the bed no width";
    if (c.adf) {
        EXPECT_EQ(+AdfCap.nXOpticalDpi, 4800);
        EXPECT_EQ(+AdfCap.nXMaxDpi, 600);
        EXPECT_EQ(+AdfCap.nXMinDpi, 75);
        EXPECT_DOUBLE_EQ(AdfCap.dMaxPaperLength, 14.0);
        EXPECT_DOUBLE_EQ(AdfCap.dMaxWidth, 8.5);
        EXPECT_DOUBLE_EQ(AdfCap.dMaxLength, 11.7);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, ModelCapabilities,
                         testing::Values(ModelRecords{test_model::kArdo, false, 7200, 1.4, 9.0, 9.0, 1},
                                         ModelRecords{test_model::kBexa, false, 3600, 1.4, 9.0, 9.0, 0},
                                         ModelRecords{test_model::kCyra, true, 4800, 1.4, 9.0, 9.0, 2},
                                         ModelRecords{test_model::kDova, false, 3200, 1.4, 9.0, 9.0, 1}),
                         [](const testing::TestParamInfo<ModelRecords>& info) {
                             // Drops the first seven characters of the model name. The rest names
                             // the test, so it must be made of letters, digits and underscores and
                             // be unique among the models.
                             return std::string(info.param.model.model + 7);
                         });

// ---- Calibration list -------------------------------------------------------------------------------

struct CalibrationEntry {
    uint32_t source;
    uint16_t flags;
    bool operator==(const CalibrationEntry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const CalibrationEntry& e)
{
    return os << "{" << e.source << ", 0x" << std::hex << e.flags << std::dec << "}";
}

// The list the host receives, and the record's size from its count; the record freed.
std::vector<CalibrationEntry> TakeList(tagSCANAPI_CALIBRATE_INFO* info)
{
    std::vector<CalibrationEntry> entries;
    if (!info)
        return entries;
    // The record is a count followed by dwCount packed entries, so each is copied out at its
    // computed offset instead of being read in place. Two entries take 4 + 2 * 6 = 16 bytes.
    const auto* bytes = reinterpret_cast<const uint8_t*>(info);
    for (uint32_t i = 0; i < info->dwCount; ++i) {
        tagSCANAPI_SOURCE_CALIBRATE_CAPABILITY e;
        std::memcpy(&e, bytes + kCalibrateInfoEntries + i * sizeof e, sizeof e);
        entries.push_back({e.dwSource, e.wFlags});
    }
    // The library hands the record over, so the receiver frees it, and does so with std::free.
    // info must not be used after TakeList, which is why a test that wants dwCount reads it first.
    std::free(info);
    return entries;
}

// Bexa (a transparency unit that reports ready) with ShadingFile under its film levels only.
ApiHost::Keys FilmShadingOnly()
{
    return {{"Positive/ShadingFile", "900, 0, 0, 0"}, {"Negative/ShadingFile", "900, 0, 0, 0"}};
}

TEST(CalibrationList, FilmLevelsOnlyGiveTwoEntries)
{
    SupportFolder folder;
    ApiHost host(test_model::kBexa.model, FilmShadingOnly());
    ASSERT_TRUE(host.ok());
    const auto dev = host.Plug(test_model::kBexa.release);
    ASSERT_EQ(apiRegister(nullptr), kResultOk);
    for (const bool check : {true, false}) {
        SCOPED_TRACE(check ? "all" : "not stored");
        // A start value that is neither null nor a real record makes sure that the call itself has
        // set the pointer.
        tagSCANAPI_CALIBRATE_INFO* info = reinterpret_cast<tagSCANAPI_CALIBRATE_INFO*>(1);
        ASSERT_EQ(apiGetCalibrationInfo(check, &info), kResultOk);
        ASSERT_NE(info, nullptr);
        ASSERT_EQ(+info->dwCount, 2u) << "16 bytes in all";
        EXPECT_EQ(TakeList(info), (std::vector<CalibrationEntry>{{kApiPositive, kCalibrateTransparencyReady},
                                                                 {kApiNegative, kCalibrateTransparencyReady}}));
    }
    EXPECT_TRUE(folder.empty()) << "no file appears";
}

// Cyra keeps its feeder's sets (ShadingFile under ADF) and asks for the calibration sheet
// (NoticeCalibrateSheet 1, 0); a film-only model whose settings keep shading at the model's level
// lists its film only.
TEST(CalibrationList, FlagsAndOnlyTheSourcesTheScannerHas)
{
    {
        ApiHost host(test_model::kCyra.model);
        ASSERT_TRUE(host.ok());
        const auto dev = host.Plug(test_model::kCyra.release);
        ASSERT_EQ(apiRegister(nullptr), kResultOk);
        tagSCANAPI_CALIBRATE_INFO* info = nullptr;
        ASSERT_EQ(apiGetCalibrationInfo(true, &info), kResultOk);
        EXPECT_EQ(TakeList(info), (std::vector<CalibrationEntry>{{kApiAdf, kCalibrateNotice0}}));
    }
    // The added IRMask is what gives both film entries the infrared flag.
    ApiHost host(test_model::kDova.model, {{"ShadingFile", "900, 0, 0, 0"}, {"IRMask", "0x6D, 0x10, 0x10"}});
    ASSERT_TRUE(host.ok());
    const auto dev = host.Plug(test_model::kDova.release);
    ASSERT_EQ(apiRegister(nullptr), kResultOk);
    tagSCANAPI_CALIBRATE_INFO* info = nullptr;
    ASSERT_EQ(apiGetCalibrationInfo(true, &info), kResultOk);
    EXPECT_EQ(TakeList(info), (std::vector<CalibrationEntry>{{kApiPositive, kCalibrateInfrared},
                                                             {kApiNegative, kCalibrateInfrared}}));
}

// With the lock held elsewhere: -86, *out null, and no settings were loaded (the register image
// as it was).
TEST(CalibrationList, LockHeldRefusesWithoutLoadingSettings)
{
    ApiHost host(test_model::kBexa.model, FilmShadingOnly());
    ASSERT_TRUE(host.ok());
    const auto dev = host.Plug(test_model::kBexa.release);
    ASSERT_EQ(apiRegister(nullptr), kResultOk);
    uint8_t* image = api->GetRegBuf();
    image[0x70] ^= 0xFF;  // not what a settings read leaves
    const std::vector<uint8_t> before(image, image + MAXREGS);
    ASSERT_TRUE(CScanApi::Lock(true, 1000));
    tagSCANAPI_CALIBRATE_INFO* info = reinterpret_cast<tagSCANAPI_CALIBRATE_INFO*>(1);
    EXPECT_EQ(apiGetCalibrationInfo(true, &info), kResultBusy);
    EXPECT_EQ(info, nullptr);
    EXPECT_TRUE(SameBytes(before.data(), image, before.size())) << "register image unchanged";
    CScanApi::Lock(false, 1000);
    // The same call goes through once the lock is free, and the changed image at the end proves
    // that the check above would have noticed settings being loaded.
    ASSERT_EQ(apiGetCalibrationInfo(true, &info), kResultOk);
    EXPECT_EQ(TakeList(info).size(), 2u);
    EXPECT_FALSE(SameBytes(before.data(), image, before.size())) << "the list loads the settings";
}

// The stored sets' files: the 64-bit libraries open none and list every source; the 32-bit
// library opens a set's file, and a source whose set is stored drops out. A missing file is
// never created.
TEST(CalibrationList, StoredSetsAndThePointerSize)
{
    SupportFolder folder;
    ApiHost host(test_model::kBexa.model, FilmShadingOnly());
    ASSERT_TRUE(host.ok());
    const auto dev = host.Plug(test_model::kBexa.release);
    ASSERT_EQ(apiRegister(nullptr), kResultOk);
    ASSERT_TRUE(api->GetShadingFileName(1, 24, 900));
    // GetShadingFileName leaves its answer in m_szShadingFile and the next call overwrites it, so
    // each name is copied before the other is asked for.
    const std::string stored = api->m_szShadingFile;
    ASSERT_TRUE(api->GetShadingFileName(2, 24, 900));
    const std::string missing = api->m_szShadingFile;
    ASSERT_FALSE(stored.empty());
    {
        // Three bytes are enough to exist as a stored set, and the size of 3 is checked at the end
        // to show that nothing rewrote the file.
        std::FILE* f = std::fopen(stored.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("set", f);
        std::fclose(f);
    }

    tagSCANAPI_CALIBRATE_INFO* info = nullptr;
    ASSERT_EQ(apiGetCalibrationInfo(false, &info), kResultOk);
    const std::vector<CalibrationEntry> list = TakeList(info);
    if (sizeof(void*) == 4) {
        EXPECT_EQ(list, (std::vector<CalibrationEntry>{{kApiNegative, kCalibrateTransparencyReady}}));
    } else {
        EXPECT_EQ(list.size(), 2u);
    }
    EXPECT_FALSE(std::filesystem::exists(missing)) << "the missing set's file is not created";
    EXPECT_EQ(std::filesystem::file_size(stored), 3u) << "the stored one untouched";
}

// ---- Extended capability ----------------------------------------------------------------------------

struct ExtCase {
    const char* name;
    // The byte on entry. Bits that the inputs neither set nor clear must come through from it,
    // which is why the cases start from different values such as 0x00, 0xE0, 0xFF and 0x0E.
    uint8_t before;
    capabilities::ExtInputs in;
    uint8_t after;
};

TEST(ExtendedCapability, FromTheKeysAndTheirOverrides)
{
    using capabilities::ExtInputs;
    const auto sheet = [](int duplex, int style, int output, int multi) {
        ExtInputs in;
        in.sheetfed = true;
        in.duplex = duplex;
        in.style = style;
        in.output = output;
        in.multiPage = multi;
        return in;
    };
    const auto adf = [](std::vector<int> caps, std::vector<int> keys) {
        // Each list gives duplex, style, output and multi-page in that order and must hold four
        // values. caps stands for what AdfCaps says, keys for the separate keys that replace it
        // when they are not 0.
        ExtInputs in;
        in.capDuplex = caps[0], in.capStyle = caps[1], in.capOutput = caps[2], in.capMultiPage = caps[3];
        in.duplex = keys[0], in.style = keys[1], in.output = keys[2], in.multiPage = keys[3];
        return in;
    };
    // Bit 0 is duplex, bit 1 style, bits 2 and 3 output, bit 4 multi-page, and the top three bits
    // are kept. For sheet(2, 3, 6, 3) each value is cut to its field: 2 & 1 = 0, 3 & 1 = 1, 6 & 3
    // = 2 and 3 & 1 = 1, so the byte is 0x02 + 0x08 + 0x10 = 0x1A.
    const ExtCase cases[] = {
        {"sheet feeder: every field from its keys", 0xE0, sheet(1, 1, 3, 1), 0xFF},
        {"sheet feeder: all 0 clears them", 0xFF, sheet(0, 0, 0, 0), 0xE0},
        {"sheet feeder: low bits only", 0x00, sheet(2, 3, 6, 3), 0x1A},
        {"feeder: duplex from AdfCaps", 0x00, adf({1, 1, 2, 1}, {0, 0, 0, 0}), 0x1B},
        {"feeder: AdfDuplex replaces AdfCaps", 0x00, adf({0, 1, 2, 0}, {1, 0, 0, 0}), 0x0B},
        {"feeder: a non-zero key with bit 0 clear clears duplex", 0xFF, adf({1, 0, 0, 0}, {2, 0, 0, 0}), 0xFE},
        {"feeder: one side leaves style and output as they were", 0x0E, adf({0, 0, 0, 0}, {0, 0, 0, 0}), 0x0E},
        {"feeder: the keys replace style, output and multi-page", 0x00, adf({1, 1, 1, 1}, {0, 2, 2, 2}), 0x09},
        {"feeder: multi-page whatever duplex", 0x00, adf({0, 0, 0, 1}, {0, 0, 0, 0}), 0x10},
    };
    // For the feeder, style and output are written only with duplex set, and without a multi-page
    // value bit 4 is left alone. So 0xFF with duplex cleared becomes 0xFE, where a sheet feeder
    // given zeros would go down to 0xE0.
    for (const ExtCase& c : cases)
        EXPECT_EQ(capabilities::ExtendedCapability(c.before, c.in), c.after) << c.name;
}

// Through the entry: the feeder and the sheet feeder from the settings; source 0 answers 10 and
// leaves the byte as it was.
TEST(ExtendedCapability, ThroughTheEntry)
{
    ApiHost host(test_model::kCyra.model, {{"SheetfedDuplex", "1"}, {"SheetfedMultiPage", "1"}});
    ASSERT_TRUE(host.ok());
    const auto dev = host.Plug(test_model::kCyra.release);
    ASSERT_EQ(apiRegister(nullptr), kResultOk);
    // 0xE0 has the top three bits set, and they must survive: duplex adds bit 0 and gives 0xE1.
    _SCANAPI_EXT_CAP cap{0xE0};
    EXPECT_EQ(apiGetNewExtCapability(&cap, kApiAdf), kResultOk);
    EXPECT_EQ(cap.byCaps, 0xE1) << "Cyra's feeder scans both sides (AdfCaps value 4)";
    cap.byCaps = 0x00;
    // SheetfedDuplex 1 and SheetfedMultiPage 1 give 0x01 + 0x10 = 0x11.
    EXPECT_EQ(apiGetNewExtCapability(&cap, kApiSheetfed), kResultOk);
    EXPECT_EQ(cap.byCaps, 0x11);
    // 5 and -1 lie just outside the five sources and are refused like the bed and the film. The
    // casts give the list one element type, int.
    for (const int source : {int(kApiReflective), int(kApiPositive), int(kApiNegative), 5, -1}) {
        cap.byCaps = 0x5A;
        EXPECT_EQ(apiGetNewExtCapability(&cap, source), kResultNotApplicable) << source;
        EXPECT_EQ(cap.byCaps, 0x5A) << source;
    }
}

}  // namespace
