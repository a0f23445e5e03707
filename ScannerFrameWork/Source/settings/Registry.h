// The model's settings and the state of the scan being set up or run, shared by every layer.
//
// Settings values live in one array of ints per object. The static table m_prop gives each known
// key its place in it; the table, its offsets and one accessor per key are all generated at
// compile time from PropertyTable.def. A key that no settings read named reads 0.
#pragma once

#include "registers/Register.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class PlistValue;
}

// The value at a key path below dictionary, components separated by backslashes; a trailing
// backslash names the dictionary itself. Null when a component is missing or not a dictionary.
const platform::PlistValue* CFDictionaryGetValueForKeyPath(const platform::PlistValue* dictionary,
                                                           std::string_view path);

// One row of the property table.
struct tagPROP {
    const char* key;  // settings key, matched without regard to case
    int count;        // number of values (1 to 13)
    int offset;       // index of the first value in the value array
};

// Row numbers of the property table, named after the keys: m_prop[int(PropRow::AdfCaps)].
enum class PropRow : int {
#define QUENLOR_PROPERTY(name, count, kind) name,
#include "settings/PropertyTable.def"
#undef QUENLOR_PROPERTY
};

namespace property_table {

struct Row {
    const char* key;
    int count;
};

inline constexpr Row kRows[] = {
#define QUENLOR_PROPERTY(name, count, kind) {#name, count},
#include "settings/PropertyTable.def"
#undef QUENLOR_PROPERTY
};

inline constexpr int kRowCount = static_cast<int>(std::size(kRows));

// Each key owns twice its count of ints, in table order.
constexpr std::array<tagPROP, kRowCount> MakeTable()
{
    std::array<tagPROP, kRowCount> table{};
    int offset = 0;
    for (int i = 0; i < kRowCount; ++i) {
        table[i] = tagPROP{kRows[i].key, kRows[i].count, offset};
        offset += 2 * kRows[i].count;
    }
    return table;
}

constexpr int TotalSize()
{
    int total = 0;
    for (const Row& row : kRows)
        total += 2 * row.count;
    return total;
}

// Accessor kinds of the .def lines.
#define QUENLOR_PROP_KIND_none 0
#define QUENLOR_PROP_KIND_value 1
#define QUENLOR_PROP_KIND_pointer 2
#define QUENLOR_PROPERTY(name, count, kind)                                                      \
    static_assert((count) >= 1 && (count) <= 13, #name ": count out of range");                  \
    static_assert(QUENLOR_PROP_KIND_##kind != QUENLOR_PROP_KIND_value || (count) == 1,           \
                  #name ": a value accessor needs count 1");                                     \
    static_assert(QUENLOR_PROP_KIND_##kind != QUENLOR_PROP_KIND_pointer || (count) > 1,          \
                  #name ": a pointer accessor needs a count above 1");
#include "settings/PropertyTable.def"
#undef QUENLOR_PROPERTY

// Keys read through an accessor (the others are loaded but read by nothing).
inline constexpr int kAccessorCount = 0
#define QUENLOR_PROPERTY(name, count, kind) +(QUENLOR_PROP_KIND_##kind != QUENLOR_PROP_KIND_none ? 1 : 0)
#include "settings/PropertyTable.def"
#undef QUENLOR_PROPERTY
    ;

}  // namespace property_table

// Image geometry: what the user asked for, what the engine delivers, what the chip delivers.
struct tagIMG {
    int32_t nBits;          // bits per pixel: 1, 8, 16, 24 or 48
    int32_t nXDpi;          // horizontal resolution
    int32_t nYDpi;          // vertical resolution
    int32_t nX;             // left edge, pixels at nXDpi
    int32_t nY;             // top edge, lines at nYDpi
    int32_t nBytesPerLine;  // ImageBytesPerLine(nPixels, nBits, nAlign)
    int32_t nPixels;        // pixels per line
    int32_t nLines;         // number of lines
    int32_t nAlign;         // line alignment in bytes
    int32_t nFlags;         // kImg... bits below
    int32_t nThreshold;     // black-and-white threshold of 1-bit output

    // Filled into the output record by the legacy interface only; nothing reads it.
    struct Legacy {
        int32_t nReserved[4];
        int32_t nSensorDpi;
        int32_t nMotorDpi;
        int32_t nReserved2;
        double dPageWidth;   // inches
        double dPageLength;  // inches
        int32_t nReserved3[2];
    } legacy;
};

// tagIMG::nFlags
enum : int32_t {
    kImgNoHwAverage = 0x1,  // no averaging in the chip
    kImgSwapRB = 0x2,       // red and blue swapped
    kImgBottomUp = 0x4,     // lines delivered bottom-up
    kImgRequestBit3 = 0x8,  // copied from the request, read by nothing
    kImgInvert = 0x10,      // inverted (negative film)
};

// Bytes of one line: (pixels x bits + 7) / 8 rounded up to a multiple of alignment (below 1
// counts as 1). 0 for pixels or bits below 1, or when the result does not fit an int32_t.
int32_t ImageBytesPerLine(int32_t pixels, int32_t bits, int32_t alignment);

class CRegistry : public virtual CRegister {
public:
    // ---- Property table ---------------------------------------------------------------------
    static constexpr std::array<tagPROP, property_table::kRowCount> m_prop = property_table::MakeTable();
    static constexpr int m_PropSize = 800;  // ints in each object's value array

    CRegistry();
    virtual ~CRegistry();

    // The row of key, compared with the rows in table order without regard to (ASCII) case;
    // null when no row matches.
    static const tagPROP* FindProperty(std::string_view key);

    // One accessor per key, named after it (a value, or a pointer to the values).
#define QUENLOR_PROP_ACCESSOR_none(name)
#define QUENLOR_PROP_ACCESSOR_value(name) \
    int name() const { return m_propValues[m_prop[static_cast<int>(PropRow::name)].offset]; }
#define QUENLOR_PROP_ACCESSOR_pointer(name) \
    const int* name() const { return &m_propValues[m_prop[static_cast<int>(PropRow::name)].offset]; }
#define QUENLOR_PROPERTY(name, count, kind) QUENLOR_PROP_ACCESSOR_##kind(name)
#include "settings/PropertyTable.def"
#undef QUENLOR_PROPERTY
#undef QUENLOR_PROP_ACCESSOR_none
#undef QUENLOR_PROP_ACCESSOR_value
#undef QUENLOR_PROP_ACCESSOR_pointer

    // The values of a row (count values, then count zeros), read-only.
    const int* PropertyValues(const tagPROP& row) const { return &m_propValues[row.offset]; }

    // ---- Settings file --------------------------------------------------------------------
    // Loads the model's settings list and finds the entry of the device with these ids (serial
    // 20100611 selects the dated list where the model has one). True only when the entry and its
    // "Add-On" dictionary exist; otherwise nothing stays open.
    bool OpenRegistry(uint16_t vid, uint16_t pid, int serial, bool flag);
    // The same with a settings list already parsed.
    bool OpenSettings(platform::PlistValue list, uint16_t vid, uint16_t pid);
    void CloseRegistry();
    bool IsRegistryOpen() const { return m_pModelEntry != nullptr; }
    // Text put in front of the entry name (at most 127 characters kept).
    void SetVendorRootKey(const char* prefix);
    // null: clears both register images and every property, then reads the model entry. A key
    // path (components separated by "\"): reads that dictionary of the entry, after what its
    // "#INCLUDE" names. False when there is nothing to read.
    bool ReadKey(const char* path);
    // Parses up to count integers ("1200, -3, 0x10") into values; missing ones read 0.
    static void GetVals(const char* text, int* values, int count, bool flag);
    static bool IsRegister(const char* text);
    static bool IsDecimal(char ch);
    static bool IsHex(char ch);
    // The number of the digits at p, p advanced past them; 0 and no advance without digits.
    // Numbers beyond 32 bits read as the largest value.
    static unsigned GetDecimal(const char*& p);
    static unsigned GetHex(const char*& p);

    // ---- Levels, motor data, add-on values ----------------------------------------------------
    // Rebuilds the register images and properties for one pass: the model entry, then the
    // source, side, colour, resolution and depth levels that exist (-1: level not used).
    bool ReadSettings(int source, int bits, int dpi, int side);
    // Reads the level named at p of path; on success the path keeps it with a "\" after it.
    bool NextKey(std::string& path, size_t& p);
    // Appends to text the resolution level of dictionary that serves dpi: the smallest at or above
    // it, else the largest. False when the dictionary has no resolution level.
    bool GetDpi(const platform::PlistValue* dictionary, std::string& text, int dpi);
    // A motor curve start,top,exponent from "Motor" ("CURVE" or "ADFCURVE", with selectors x and
    // y unless one is -1). The write form is not supported: settings are never written.
    bool Curve(int& start, int& top, int& exponent, bool write, int x, int y, bool flag);
    bool GetCurve(int& start, int& top, int& exponent, int x, int y, bool flag = false);
    // A motor slope table from "Motor" ("Slope", with selectors unless one is -1) into table,
    // which holds capacity entries; count becomes the entries copied. A slope that does not fit
    // is refused.
    bool Slope(uint16_t* table, int capacity, int& count, bool write, int x, int y);
    bool GetSlope(uint16_t* table, int capacity, int& count, int x, int y);
    // Bits of the sources the entry has: 1 positive, 2 negative, 4 feeder, 8 sheet feeder.
    int GetSupportSource();
    // An "Add-On" value (looked up upper-cased) parsed into count ints; false when not text.
    bool ReadAddOn(const char* name, int* values, int count);
    bool WriteAddOn(const char* name, const char* text, int count);

    // ---- Scan state: plain data, written and read directly by the layers --------------------
    // Values of m_nSource and m_nSide that the layers tell apart.
    static constexpr int kSourceReflective = 0;
    static constexpr int kSourceAdf = 4;
    static constexpr int kSourceSheetfed = 8;
    static constexpr int kSideFront = 2;
    static constexpr int kSideRear = 4;
    static constexpr int kSideBoth = 6;
    int m_nSource = 0;        // source of the current pass: 0 reflective, 1 positive, 2 negative, 4 feeder, 8 sheet feeder
    int m_nSettingDpi = 0;    // resolution key of the dpi level the last settings read chose
    int m_nScanSource = 0;    // source of the user's scan, kept while an origin search switches m_nSource
    int m_nSavedBits = 0;     // bits per pixel kept by the engine around a settings read
    int m_nSide = 2;          // 2 front, 4 rear, 6 both (duplex)
    int m_nDuplexGap = 0;     // lines between the front and rear images of a duplex scan
    bool m_bAdfFeed = false;  // feeder motor path in use
    bool m_bInfrared = false;
    bool m_bReflective = false;  // offer the reflective source's capability record
    bool m_bRearSide = false;    // the rear side of a duplex pair is being calibrated
    bool m_bReadRear = false;    // the line delivery serves the rear side next
    bool m_bColorToGray = false;  // gray taken from the three colour channels
    bool m_bHostCorrect = false;  // gamma and shading applied on the host
    bool m_bTrueGray = false;
    bool m_bBusPower = false;     // bus-powered operation detected
    bool m_bMultiSampling = false;     // several lines averaged into one
    bool m_bMultiSamplingReq = false;  // multi-sampling asked for by the legacy request
    std::atomic<int> m_nLampTick{0};   // lamp start tick (1/60 s), kept by the lamp operations
    uint8_t m_byHostLut[3][256] = {};            // host gamma table per channel
    uint16_t m_wHostShading[30600] = {};         // shading coefficients for host-side correction
    tagIMG m_imgOut = {};   // the image the engine delivers
    tagIMG m_imgScan = {};  // the image the chip delivers
    tagIMG m_imgUser = {};  // the exact image the user asked for
    // The scanner API reader's window, set at a scan's first read: the pixels and bytes of one
    // delivered line, where the delivered window starts inside a produced line (bytes of that
    // line: 8-bit gray for line art, else the output's pixels), and whether it is cut out of a
    // wider produced line (a scan of both sides whose start widened the window).
    int m_nOutPixels = 0;
    int m_nOutBytes = 0;
    int m_nOutOffset = 0;
    bool m_bOutCut = false;
    uint8_t m_byMultiExposure = 0;  // multi-exposure count of the legacy request
    int m_nPadPixels = 0;           // pixels added to reach a 512-pixel line minimum

protected:
    // The values of a row, for the settings loader.
    int* WritablePropertyValues(const tagPROP& row) { return &m_propValues[row.offset]; }
    // Every property back to 0.
    void ClearProperties() { m_propValues.fill(0); }

    uint8_t* m_pReg;   // m_reg of the register image
    uint16_t* m_pAfe;  // m_afe of the register image

    // ---- Settings source --------------------------------------------------------------------
    std::shared_ptr<const platform::PlistValue> m_settings;  // the parsed list, kept while open
    const platform::PlistValue* m_pModelEntry = nullptr;     // the connected device's entry; null if none
    const platform::PlistValue* m_pAddOnEntry = nullptr;     // its "Add-On" dictionary
    std::string m_entryKey;                                  // text that found both entries
    std::string m_rootKey;                                   // prefix of the entry name
    static constexpr size_t kMaxRootKey = 127;

private:
    bool ReadLevel(const std::string& path, std::vector<const platform::PlistValue*>& reading);
    void ApplyDictionary(const platform::PlistValue& dictionary);
    void ApplyRegisterKey(const std::string& key, const std::vector<uint8_t>& data);
    void ApplyAfeKey(const std::string& key, const std::vector<uint8_t>& data);
    void SetRegister(unsigned address, uint8_t value);
    void SetAfe(unsigned address, uint16_t value);

    std::array<int, m_PropSize> m_propValues{};
};

static_assert(property_table::kRowCount == 175, "the property table has 175 keys");
static_assert(property_table::kAccessorCount == 153, "153 of the keys have an accessor");
static_assert(property_table::TotalSize() == CRegistry::m_PropSize, "property offsets must end at m_PropSize");
static_assert(CRegistry::m_prop.back().offset + 2 * CRegistry::m_prop.back().count == CRegistry::m_PropSize);
