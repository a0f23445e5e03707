// The front end's state that the engine shares: the process-wide records and globals, the API
// lock, and the panel outputs (LEDs and the seven-segment display).
#include "frontend/FrontEndShared.h"

#include "Clock.h"
#include "asic/Asic.h"
#include "frontend/ScanApi.h"

#include <algorithm>

namespace {

// Initial values of the source records by API source: R, P, N, A, S.
struct SourceInitial {
    // The rows of kSourceInitial fill these fields by position, so a field added or moved here has
    // to be added or moved in every row too.
    uint8_t modes;
    uint16_t features;
    int32_t minDpi, dpi2, maxDpi, opticalDpi;
    double fixed, maxWidth, maxLength;
    int32_t fixed95;
    double maxPaperLength;
};
// InitialSourceCapability indexes the rows with the kApi source values, so their order must follow
// that enum. Modes 7 is line art, gray and colour together (1 + 2 + 4); the film rows' 6 leaves
// out line art. Feature 0x0001 is kFeaturePreview.
constexpr SourceInitial kSourceInitial[kApiSources] = {
    {7, 0x0000, 50, 50, 9600, 2400, 0.5, 8.5, 11.7, 60000, 11.7},
    {6, 0x0000, 100, 600, 9600, 2400, 0.5, 8.5, 11.7, 60000, 11.7},
    {6, 0x0000, 100, 600, 9600, 2400, 0.5, 8.5, 11.7, 60000, 11.7},
    {7, 0x0001, 100, 200, 600, 600, 0.5, 8.5, 11.7, 60000, 14.0},
    {7, 0x0001, 100, 200, 600, 600, 1.0, 2.3, 3.5, 0, 3.5},
};

}  // namespace

tagSCANAPI_SOURCE_CAPABILITY InitialSourceCapability(uint32_t apiSource)
{
    const SourceInitial& s = kSourceInitial[apiSource < kApiSources ? apiSource : kApiReflective];
    tagSCANAPI_SOURCE_CAPABILITY cap{};
    cap.byModes = s.modes;
    cap.wFeatures = s.features;
    cap.nFixed3 = 16;
    cap.nFixed7 = 16;
    cap.nGray11 = 2;
    cap.nGray15 = 1;
    cap.nFixed19 = 1;
    cap.nFixed23 = 0;
    cap.nFixed27 = 1;
    // The x and y resolutions start out equal, as the table holds one value for both.
    cap.nXMinDpi = cap.nYMinDpi = s.minDpi;
    cap.nXDpi2 = cap.nYDpi2 = s.dpi2;
    cap.nXMaxDpi = cap.nYMaxDpi = s.maxDpi;
    cap.nXOpticalDpi = cap.nYOpticalDpi = s.opticalDpi;
    cap.dFixed63 = s.fixed;
    cap.dFixed71 = s.fixed;
    cap.dMaxWidth = s.maxWidth;
    cap.dMaxLength = s.maxLength;
    cap.nFixed95 = s.fixed95;
    cap.nFixed99 = 0;
    cap.nFixed103 = 0;
    cap.dMaxPaperLength = s.maxPaperLength;
    return cap;
}

tagSCANAPI_DEVICE_CAPABILITY InitialDeviceCapability()
{
    // Value-initialisation leaves the source slots null and the release number and USB ids zero
    // until something fills them in.
    tagSCANAPI_DEVICE_CAPABILITY cap{};
    cap.nSources = kApiSources;
    const uint16_t version[4] = {2, 0, 0, 31};
    for (int i = 0; i < 4; ++i) {
        cap.wVersion52[i] = version[i];
        cap.wVersion60[i] = version[i];
    }
    cap.wReserved68 = 1;
    cap.byButtons = 7;
    return cap;
}

CScanApi* api = nullptr;

tagSCANAPI_STARTSCAN start_scan = {};
tagSCANAPI_SCAN_PROPERTY scan_property = {};

// The table behind these initialisers is constexpr and so is ready before any of them runs. A
// static initialiser in another source file has no such order and may still see these records
// zeroed.
tagSCANAPI_SOURCE_CAPABILITY ReflectionCap = InitialSourceCapability(kApiReflective);
tagSCANAPI_SOURCE_CAPABILITY PositiveCap = InitialSourceCapability(kApiPositive);
tagSCANAPI_SOURCE_CAPABILITY NegativeCap = InitialSourceCapability(kApiNegative);
tagSCANAPI_SOURCE_CAPABILITY AdfCap = InitialSourceCapability(kApiAdf);
tagSCANAPI_SOURCE_CAPABILITY SheetfedCap = InitialSourceCapability(kApiSheetfed);
tagSCANAPI_DEVICE_CAPABILITY DeviceCap = InitialDeviceCapability();

tagSCANAPI_SOURCE_CAPABILITY* SourceCapabilityRecord(uint32_t apiSource)
{
    // Holds addresses, not copies, so a caller sees later patches and can write to the live
    // record. The order must match the API source index.
    static tagSCANAPI_SOURCE_CAPABILITY* const records[kApiSources] = {&ReflectionCap, &PositiveCap, &NegativeCap,
                                                                       &AdfCap, &SheetfedCap};
    return apiSource < kApiSources ? records[apiSource] : nullptr;
}

std::atomic<int> g_ButtonID{0};
std::atomic<uint8_t> g_Button_UpDown_Count{0};
std::atomic<int> g_iScannerReadLines{0};
std::atomic<bool> g_fPrefetch{false};
std::atomic<bool> Api_g_lock{false};

// Segments a b c d e f g.
const uint8_t SevenSegmentMap[kSevenSegmentRows][kSevenSegments] = {
    {1, 1, 1, 1, 1, 1, 0},  // 0
    {0, 1, 1, 0, 0, 0, 0},  // 1
    {1, 1, 0, 1, 1, 0, 1},  // 2
    {1, 1, 1, 1, 0, 0, 1},  // 3
    {0, 1, 1, 0, 0, 1, 1},  // 4
    {1, 0, 1, 1, 0, 1, 1},  // 5
    {1, 0, 1, 1, 1, 1, 1},  // 6
    {1, 1, 1, 0, 0, 0, 0},  // 7
    {1, 1, 1, 1, 1, 1, 1},  // 8
    {1, 1, 1, 1, 0, 1, 1},  // 9
    {1, 1, 1, 0, 1, 1, 1},  // A
    {0, 0, 1, 1, 1, 1, 1},  // b
    {1, 0, 0, 1, 1, 1, 0},  // C
    {0, 1, 1, 1, 1, 0, 1},  // d
    {1, 0, 0, 1, 1, 1, 1},  // E
    {1, 0, 0, 0, 1, 1, 1},  // F
    {0, 1, 1, 0, 1, 1, 1},  // H
    {0, 0, 0, 0, 0, 0, 0},  // blank
};

// ---- The API lock ------------------------------------------------------------------------------

bool CScanApi::Lock(bool take, int timeout)
{
    platform::Clock& clock = platform::clock();
    if (!take) {
        // The flag records no owner: a release clears it whoever took it, and a second take by the
        // holder waits like any other. The release store pairs with the acquire in the exchange
        // below, and it precedes the notify so that a woken waiter finds the flag clear.
        Api_g_lock.store(false, std::memory_order_release);
        clock.notify();
        return true;
    }
    // A tick is 1/60 second, so a timeout of 6000 gives 60 ticks, one second. Anything below 100,
    // negative values included, gives 0: one attempt without waiting.
    const uint32_t limit = static_cast<uint32_t>(std::max(timeout / 100, 0));
    const platform::Micros now = clock.now();
    // Kept in 64 bits for the deadline, which is rounded up. From 1000000 microseconds (tick 60)
    // with a limit of 1, it is 1016667, already tick 61; rounded down, 1016666 would still be tick
    // 60 and the wait would end too early.
    const uint64_t startTick = now * 60 / 1000000;
    const uint32_t start = static_cast<uint32_t>(startTick);
    // The first moment whose tick is limit ticks after the start.
    const platform::Micros deadline = ((startTick + limit) * 1000000 + 59) / 60;
    for (;;) {
        // Must be reset on each pass: a failed exchange stores the flag's true here, and a next
        // exchange expecting true would succeed on a lock that someone else holds.
        bool clear = false;
        if (Api_g_lock.compare_exchange_strong(clear, true, std::memory_order_acquire, std::memory_order_relaxed))
            return true;
        if (platform::TickCount() - start >= limit)
            return false;
        // The condition only peeks at the flag. Another thread may take the lock first, so the
        // exchange at the top of the loop decides.
        clock.blockUntil(deadline, [] { return !Api_g_lock.load(std::memory_order_relaxed); });
    }
}

// ---- Panel outputs -------------------------------------------------------------------------------

namespace {

// A field setter of the controller layer, as a plain function (the tables hold one per LED).
// Not a member-function pointer: under -fsanitize=bounds GCC 12 miscompiles a call through an
// element of an array of member-function pointers of a class with virtual bases (the index is
// read uninitialised and the call goes to a wild address, for a valid LED number).
using Setter = bool (*)(CAsic&, int value, bool write);
// Pastes the underscore and the field name together, so GPOE1 calls chip._GPOE1. The lambda
// captures nothing, which lets it convert to a plain function pointer.
#define LED_SETTER(field) [](CAsic& chip, int value, bool write) { return chip._##field(value, write); }

// By LED number; entry 0 unused.
const Setter kEnable[panel::kLeds + 1] = {
    nullptr, LED_SETTER(GPOE1), LED_SETTER(GPOE2), LED_SETTER(GPOE3),
    LED_SETTER(GPOE4), LED_SETTER(GPOE5), LED_SETTER(GPOE6), LED_SETTER(GPOE7),
    LED_SETTER(GPOE8), LED_SETTER(GPOE9), LED_SETTER(GPOE10), LED_SETTER(GPOE11),
    LED_SETTER(GPOE12), LED_SETTER(GPOE13), LED_SETTER(GPOE14), LED_SETTER(GPOE15),
    LED_SETTER(GPOE16), LED_SETTER(GPOE17), LED_SETTER(GPOE18), LED_SETTER(GPOE19),
    LED_SETTER(GPOE20), LED_SETTER(GPOE21), LED_SETTER(GPOE22), LED_SETTER(GPOE23),
    LED_SETTER(GPOE24), LED_SETTER(GPOE25), LED_SETTER(GPOE26), LED_SETTER(GPOE27),
};
// Indexed by the same LED number as kEnable, so both tables must stay aligned. The last three
// fields are named GPO, not GPIO.
const Setter kOutput[panel::kLeds + 1] = {
    nullptr, LED_SETTER(GPIO1), LED_SETTER(GPIO2), LED_SETTER(GPIO3),
    LED_SETTER(GPIO4), LED_SETTER(GPIO5), LED_SETTER(GPIO6), LED_SETTER(GPIO7),
    LED_SETTER(GPIO8), LED_SETTER(GPIO9), LED_SETTER(GPIO10), LED_SETTER(GPIO11),
    LED_SETTER(GPIO12), LED_SETTER(GPIO13), LED_SETTER(GPIO14), LED_SETTER(GPIO15),
    LED_SETTER(GPIO16), LED_SETTER(GPIO17), LED_SETTER(GPIO18), LED_SETTER(GPIO19),
    LED_SETTER(GPIO20), LED_SETTER(GPIO21), LED_SETTER(GPIO22), LED_SETTER(GPIO23),
    LED_SETTER(GPIO24), LED_SETTER(GPO25), LED_SETTER(GPO26), LED_SETTER(GPO27),
};
// The LEDs that can flash have a flash field; the others none.
const Setter kFlash[panel::kLeds + 1] = {
    nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr,
    LED_SETTER(GPOLED8), LED_SETTER(GPOLED9), LED_SETTER(GPOLED10), nullptr,
    nullptr, LED_SETTER(GPOLED13), LED_SETTER(GPOLED14), LED_SETTER(GPOLED15),
    LED_SETTER(GPOLED16), LED_SETTER(GPOLED17), LED_SETTER(GPOLED18), nullptr,
    nullptr, LED_SETTER(GPOLED21), LED_SETTER(GPOLED22), LED_SETTER(GPOLED23),
    LED_SETTER(GPOLED24), LED_SETTER(GPOLED25), nullptr, nullptr,
};
#undef LED_SETTER

bool IsLed(int led) { return led >= 1 && led <= panel::kLeds; }

}  // namespace

namespace panel {

// The range check comes first, so a number outside the table is never used as an index.
bool CanFlash(int led) { return IsLed(led) && kFlash[led] != nullptr; }

bool LedOn(CAsic& chip, int led, bool on, bool write)
{
    // The answer is not used, so switching off goes on whatever it is. With flash false the flash
    // rate is left alone.
    if (!on)
        LedFlash(chip, led, false);
    if (!IsLed(led))
        return true;
    if (!kEnable[led](chip, 1, true))
        return false;
    return kOutput[led](chip, on ? 1 : 0, write);
}

bool LedFlash(CAsic& chip, int led, bool flash)
{
    // A Bcd of 0x3FF gives 0, 0x400 gives 5. The call carries no LED number.
    if (flash)
        chip._LEDCNT(chip.Bcd() < 0x400 ? 0 : 5, true);
    // Answers true so that callers need not know which LEDs can flash; LedOn relies on this when
    // switching off.
    if (!CanFlash(led))
        return true;
    if (!kEnable[led](chip, 1, true))
        return false;
    return kFlash[led](chip, flash ? 1 : 0, true);
}

bool SetSevenSegment(CAsic& chip, int ch)
{
    const int* segment = chip.SevenSegmentID();
    // Row 0 holds the digit 0, yet ch 0 is refused. Row 17, the blank, is accepted and switches
    // all seven segments off.
    if (segment[0] == 0 || ch <= 0 || ch >= kSevenSegmentRows)
        return false;
    bool last = false;
    // For ch 2 the row 1 1 0 1 1 0 1 lights a, b, d, e and g. Only the on/off values stay pending;
    // LedOn still writes each enable at once.
    for (int i = 0; i < kSevenSegments; ++i)
        last = LedOn(chip, segment[i], SevenSegmentMap[ch][i] != 0, false);
    // Kept apart from the return expression so that the pending values are sent even when the last
    // segment answered false.
    const bool sent = chip.WriteAllReg();
    return last && sent;
}

}  // namespace panel

// ---- The front-end object's shared part ------------------------------------------------------

CScanApi::CScanApi(void* hostData) : m_pHostData(hostData) {}

CScanApi::~CScanApi()
{
    // The tasks are stopped first, while the object is still whole and api may still name it. The
    // check then keeps the destruction of one front end from clearing the registration of another.
    StopTasks();
    if (api == this)
        api = nullptr;
}

// The panel qualifier is needed here and in the next two methods: the bare name would find the
// member itself.
bool CScanApi::LedOn(int led, bool on, bool write) { return panel::LedOn(*this, led, on, write); }

bool CScanApi::LedFlash(int led, bool flash) { return panel::LedFlash(*this, led, flash); }

bool CScanApi::SetSevenSegment(int ch) { return panel::SetSevenSegment(*this, ch); }
