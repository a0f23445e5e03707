// The scanner API's front-end object: the one most-derived scanner object behind the exported
// function table, registered in `api`.
//
// Each section below names the unit that implements it. The part the scan engine calls and reads
// comes first; the host-facing operations join it in their own sections.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "RecursiveMutex.h"
#include "engine/Scan.h"
#include "frontend/FrontEndShared.h"
#include "frontend/Notify.h"
#include "frontend/ScanApiRecords.h"

class CScanApi : public virtual CScan, public virtual CNotify {
public:
    // hostData is handed to the notification layer; apiRegister passes null.
    explicit CScanApi(void* hostData = nullptr);
    // Stops the engine's tasks while this object's state is still whole, and unregisters itself
    // from `api`. Releases no device: Unregister does that before the object goes.
    virtual ~CScanApi();

    // ---- Shared with the engine (FrontEndShared.cpp) ------------------------------------------
    // The API lock, one flag for the process: take true waits up to timeout / 100 ticks (whole
    // ticks, fraction dropped) for the flag to clear and sets it, false when it stayed set the
    // whole time (the flag untouched); take false clears it, whoever set it, and answers true.
    // Advisory: it serialises only the code that takes it. The flag belongs to a scan, not to a
    // thread: a scan's start takes it and its stop releases it.
    static bool Lock(bool take, int timeout);
    // The panel outputs on this object (panel::LedOn, LedFlash, SetSevenSegment).
    bool LedOn(int led, bool on, bool write);
    bool LedFlash(int led, bool flash);
    bool SetSevenSegment(int ch);

    bool m_bInterpY = false;  // y resampling of the scan is active
    int m_nCurSide = 0;       // side of the line y resampling produces: 0 front, 1 rear

    // ---- Feeder scan settings and early page start (ScanApiFeeder.cpp) -----------------------
    // Programs the feeder's motion for the next feeder scan from the settings, the chip image and
    // the side mode: STEPSEL into the register image, the feeder's home sensor and (with a
    // flatbed) its motor selected, PREFED, PSTFED, FEEDL and SCANLEN written at once, the duplex
    // line offset for a scan of both sides, m_bAdfFeed set; a pending feeder origin from the host
    // is used and cleared. False, with nothing changed, when the paper-feed motor resolution or
    // the chip's y resolution is 0: the scan must not start. False too when a selection or a
    // write failed (every step is tried).
    bool SetAdfScanSetting();
    // The sheet feeder needs no motion set-up.
    void SetSheetfedScanSetting() {}
    // Starts the next feeder page while the current one is stopped: the feeder's motion again,
    // the chip programmed for the same request and started, y resampling set up anew. False for
    // any source but the feeder (nothing changed), and false without starting the chip when the
    // motion or the chip could not be set up.
    bool PrefetchScan();

    // The feeder origin the host set (1/300 inch), used once by the next feeder scan.
    int m_nSetAdfOriginX = 0;
    int m_nSetAdfOriginY = 0;
    bool m_bSetOrigin = false;
    int m_nInterpState[2] = {};  // last y resampling answer per side

    // ---- Scan start (ScanApiStart.cpp; the request into the engine in ScanApiStartWindow.cpp) --------
    // Starts the scan of the request in start_scan and scan_property (apiStartScan checked and
    // copied it): takes the API lock, which stays taken whatever the answer until the stop releases
    // it (kResultBusy when refused: nothing done); then the request into the engine, and either
    // the next sheet of a continuous feeder run, or the first page: the lamp lit and warmed up,
    // the carriage home, the origin searched when none is known, the calibration and the chip
    // programmed for the scan. The host's progress callback hears each stage on this thread.
    // kResultOk with m_bScanStarted set, or the host's answer to kProgressCalibrated; otherwise
    // the failure (kResultWarmUpAbandoned, kResultDocumentJam, kResultShadingUnusable,
    // kResultTransparencyNotReady, kResultFailed with the scanner reset, kResultBadArgument), for
    // which the caller stops the scan.
    int StartScan();
    // The engine's scan state of the request: the source, the user image (both sides doubling
    // it), gray from the colour channels, the side, true gray, the output image and averaging.
    void SetUserWindow();
    // The user image of scan_property and image_info; the adjustment of a scan of both sides.
    void GetImgInfo(tagIMG& img);
    void GetDuplexImgInfo(tagIMG& img);
    // The gamma maps of the host's tables (three for colour, one for every channel otherwise, each
    // of the depth the source's record gives), or identity maps without tables. True.
    bool BuildMap();

    // y resampling of a scan whose output y resolution is not the chip's: set up for the output
    // (m_bInterpY and both sides' states set), and ended (the resampling reset) when it is on.
    void BeginInterpolation();
    void EndInterpolation();

    // ---- Scan stop and scanner reset (ScanApiStop.cpp) ------------------------------------------
    // Ends the scan that the scan start began: the scan start calls it for every start that fails
    // after it took the API lock for the scan (every failure but a refused lock), apiStopScan
    // for a started scan. The engine's scan stopped; a scanner that lost its power opened again
    // (the host's event callbacks told when it cannot be, the button task started again when it
    // can and the host has a callback); otherwise a scan that was never read (or whose cover
    // opened) reset, the lamp on its off timer, the sheet ejected, the feeder's pages counted and
    // the next sheet fed or the carriage homed, the panel's LEDs set (the fault indication for a
    // scan never read), and the next feeder page started early when the request asks for it and
    // the feeder holds one. Then always: the power switches idle, the reader's buffer freed, y
    // resampling ended, a read scan counted in the usage counters (FlashRAM), the scan marked not
    // started, the system allowed to sleep, and the API lock released last. Every step runs
    // whatever went before; the answer is the engine's stop's.
    bool StopScan();
    // Resets the chip and brings it up again as the settings leave it: the scan reset, the
    // settings and the register image, the clocks and the DRAM by release, the lamp's power
    // pulsed, the lamp off (LampType 1) or on its off timer (a CCD sensor), the feeder's
    // selections off, the front end's registers, and the button count on the display. True.
    bool RestScanner();

    // The scan of the front end, set by the scan start and by line delivery, read and cleared by
    // the stop. m_bScanStarted: a start succeeded and its scan holds the API lock until the stop;
    // reads are refused without it. m_bFirstRead: no read has come yet (the first one starts the
    // scan task). m_bLinesRead: the scan was read (a failed read clears it). m_dwLinesLeft: output
    // lines still to deliver. m_pLineBuf: the reader's work buffer, freed by the stop.
    std::atomic<bool> m_bScanStarted{false};
    std::atomic<bool> m_bFirstRead{false};
    std::atomic<bool> m_bLinesRead{false};
    uint32_t m_dwLinesLeft = 0;
    std::unique_ptr<uint8_t[]> m_pLineBuf;

    // ---- Line delivery (ScanApiRead.cpp; the delivered line in ScanApiUserLine.cpp) ------------
    // The lines of a started scan into the host's buffer: as many whole lines as size holds (one
    // side), or as many of each side into front and rear (both sides, ReadDuplex), never more
    // than the image has left; *lines the lines delivered (of each side). The first read starts
    // the scan task and sets up the reader (its window, work buffer and retry budget). Top-down,
    // or bottom-up with the image's flag: then the first line goes to the buffer's last line slot
    // and each next one a slot lower, so the lines of a call that delivers fewer lines than the
    // buffer holds sit at its end. Once the feeder's sheet has ended (the scan task's count of
    // its lines reached, or every line it read taken), the rest of the page is the background
    // byte, without asking the engine for lines; with the request's end-of-page option the read
    // stops there instead, with the scan status at 6. A line that does not come is asked again
    // up to the retry budget; false when the budget is spent, at once when no line can come any
    // more (the task could not start, or has ended with its ring empty), with m_bLinesRead
    // cleared.
    bool Read(unsigned char* buffer, unsigned int size, unsigned int* lines);
    bool ReadDuplex(unsigned char* front, unsigned char* rear, unsigned int size, unsigned int* lines);
    // One delivered line of m_nOutBytes bytes into line: the next source line (resampled in y
    // when the output's y resolution is not the chip's; the sides in turn on a scan of both),
    // resampled across to the output's x resolution, packed to 1 bit for line art, and the
    // delivered window cut out of it. False when no source line came (line untouched).
    bool GetUserLine(unsigned char* line);

    // The reader's work buffer (one per scan; the stop frees it) and where its parts lie; per
    // side the source line y resampling takes from.
    size_t m_nLineBufSize = 0;
    unsigned char* m_pSideLine[2] = {};
    // This scan's start widened the window to cover both sides' (the reader cuts the asked window
    // out of the produced lines); set by apiStartScan for each request.
    bool m_bWindowWidened = false;

    // ---- Warm-up before a scan (ScanApiWarmUp.cpp) ------------------------------------------------
    // The lamp's warm-up ticks still to wait (0 or more): warm_up::TicksLeft of the lamp's start
    // tick, which is copied into m_nLampTick, and of the whole warm-up from the settings (the
    // FastWarmUpTime once g_PreWarmUp is set), at the current tick.
    int GetWarmupTick();

    // ---- Registration and readiness (ScanApiRegister.cpp) ----------------------------------------
    // Finds the first scanner of the model's ids that has a settings entry (a scanner without
    // one is let go and the next one tried), loads the settings' defaults and, for the first
    // hardware user of the scanner API (Api_g_RefCount), brings the chip up by the device's own
    // release number; then the notification hook, the button status, and under the API lock the
    // display and the lamp. True when a scanner was registered; false, with gRegisterOK clear,
    // when none was found. A failed step of the bring-up does not stop the registration.
    bool Register();
    // Lets the notification hook go and, for the last hardware user, switches the lamp of a CCD
    // sensor and the panel LEDs off; then ends the button task (before the device closes), closes
    // the settings and the device. True.
    bool Unregister();
    // Waits while another readiness check runs (at most 120 ticks), marks the device open and
    // shows the panel counter on the display. True.
    bool TestUnitReady();
    // Forgets the mutex handle; no mutex is ever made.
    void CloseMutex();

    // A readiness check runs, taken by exchange.
    static inline std::atomic<bool> InProcess{false};
    static constexpr uint32_t kReadyWaitTicks = 120;

    void* m_pHostData = nullptr;
    uint64_t m_hMutex = 0;                  // never set: stays 0
    std::atomic<bool> m_bDeviceOpen{false};  // registered and open for this front end
    uint16_t m_wVendorId = 0;               // USB ids of the registered scanner
    uint16_t m_wProductId = 0;

    // ---- Host events (ScanApiEvents.cpp) -----------------------------------------------------------
    // The process keeps one list of host callbacks, newest first, guarded by its own mutex; the
    // nodes outlive the front-end object (a callback registered before an unregistration stays
    // registered) and go when the library is unloaded.
    struct EventCallback {
        SCANAPI_EVENT_CALLBACK callback = nullptr;
        void* user = nullptr;
    };
    // Starts the button task unless it runs, drops a node of the same callback and puts
    // {callback, user} at the head of the list. Memory that runs out throws before the list
    // changes.
    void SetForegroundCallback(SCANAPI_EVENT_CALLBACK callback, void* user);
    // Unlinks and frees the first node, from the head, of this callback; nothing without one.
    // The button task runs on.
    static void RemoveCallback(SCANAPI_EVENT_CALLBACK callback);
    // The readiness event: with no callback only the readiness check of the front-end object;
    // otherwise, for each callback newest first, the readiness check and the callback with
    // kEventDeviceReady and its answer, until a callback answers kEventHandled. The callbacks are
    // called on the caller's thread, from a copy of the list taken under its mutex, so a callback
    // may add or remove callbacks; the walk ends when one has unregistered the front-end object.
    // Nothing without the front-end object.
    static void EventHandler();
    // The list as it stands, newest first.
    static std::vector<EventCallback> Callbacks();

    // ---- Capabilities and the calibration list (ScanApiCapabilities.cpp) -------------------------
    // Patches the capability records from the settings (RegisterEngineCapabilities) and puts the
    // registered scanner's USB ids into DeviceCap. Patches accumulate. True.
    bool GetDeviceCapability();
    // The sources that can be calibrated, the bed, the film and the document feeder in this order,
    // each with its settings loaded (the last one's stay): those the scanner has whose settings
    // keep stored shading (ShadingFile), and with check false only those whose stored set cannot
    // be opened. *out becomes a record from malloc that the caller frees: 0; kResultFailed with
    // *out null when memory ran out.
    int GetCalibrationInfo(bool check, tagSCANAPI_CALIBRATE_INFO** out);
    // Appends the entry of one source (engine code) at next, advancing next and count, when it
    // belongs in the list.
    void GetShadingInfo(uint8_t*& next, uint32_t& count, int code, int bits, bool check);
    // Whether the scanner has the source (engine code): the bed by the flatbed predicate, the
    // others by the sources its settings list.
    bool HasSource(int code);
    // The feeders' extended capability byte from the settings: 0; kResultNotApplicable, the byte
    // untouched, for any other source.
    int GetNewExtCapability(_SCANAPI_EXT_CAP* cap, tagSCANAPI_SOURCE source);

    // ---- Device status (ScanApiStatus.cpp) -----------------------------------------------------------
    // Each fills its part of the record for the source and answers 0; the caller holds the API
    // lock. The lamp: on or off when the selected lamp is the source's (any lamp on a film-only
    // model; the sheet feeder has none: 0), else the field as the host left it; the whole warm-up
    // and what is left of it for a lamp that is on.
    int GetLampStatus(tagSCANAPI_DEVICE_STATUS* status, _SCANAPI_INPUT_SOURCE source);
    // The carriage: 0 home, 3 stopped away from home, 2 moving back, 1 moving forward.
    int GetModuleStatus(tagSCANAPI_DEVICE_STATUS* status, _SCANAPI_INPUT_SOURCE source);
    // The paper: 1 (also always with EMITest), or for the document feeder what the last scan ran
    // into (reported once, with the fault indication), 7 with the cover open, else from its
    // sensors 0 none, 5 no sheet can feed (fault indication) or 1; the sheet feeder's sensor 0 or
    // 1; film through the feeder's paper path as the document feeder's sensors.
    int GetPaperStatus(tagSCANAPI_DEVICE_STATUS* status, _SCANAPI_INPUT_SOURCE source);
    // The whole warm-up in milliseconds: the Add-On WarmUpTime seconds, else 30 s.
    int32_t WarmUpTotalMs();

    // ---- Panel, button and lamp requests (ScanApiRequests.cpp) -------------------------------------
    // Under the API lock (refused: kResultLockRefused, nothing touched): LED index 1 to 8 of the
    // settings' LedID, or 255 for all eight, off, on or flashing; any other index or status
    // nothing. 0.
    int LedControl(unsigned char index, tagSCANAPI_LED_STATUS status);
    // A pending button id's low byte into *button and the panel counter into *count, the id then
    // cleared; with none pending, while a scan runs or with the lock refused the outputs stay. 1.
    int GetButtonStatus(unsigned char* button, unsigned char* count);
    // Drops what the device's interrupt status holds (a model with buttons), unless a scan runs or
    // the lock is refused. 1.
    int CleanButtonStatus();
    // The source's lamp on (kLampOn) or off: kResultNotSupported on a contact image sensor;
    // kResultLockRefused. Switching on selects and lights the lamp the source scans with (the
    // transparency lamp for film and on a film-only model) unless it is lit already; switching
    // off acts only when that lamp is selected and lit. 0.
    int LampControl(_SCANAPI_INPUT_SOURCE source, tagSCANAPI_LAMP_STATUS status);
    // Get: the warm-up left for the source's lamp when it is the selected one (the whole time
    // otherwise). Set: stores nothing (the settings are never written). 0.
    int WarmUpTime(_SCANAPI_INPUT_SOURCE source, unsigned int* milliseconds, bool set);
    // Get: the Add-On LampOffTime minutes, 15 without it. Set: *value clamped to 15, stored
    // nowhere (the timer follows the settings), and the timer programmed anew: 0, or
    // kResultFailed when that failed. The caller holds the API lock for a set.
    int LampOffTime(unsigned int* value, bool set);
    // Programs the chip's lamp-off timer from the Add-On LampOffTime (5 minutes without it): off
    // first, then, for a time above 0, its range and value with the timer on. Whether every write
    // succeeded.
    bool SetLampOffTime();
    // Switches the lamp-off timer off. Whether the write succeeded.
    bool CloseLampOffTime();

    // ---- Requests accepted without effect -------------------------------------------------------
    void Precalibration(void** /*data*/, tagSCANAPI_SCAN_PROPERTY* /*property*/) {}
    void MotorControl(_SCANAPI_INPUT_SOURCE /*source*/, bool /*on*/) {}
    void ReadCalibration(tagSCANAPI_READ_SHADING_DATA* /*data*/) {}

    // ---- Usage counters and self tests (ScanApiCounters.cpp, ScanApiSelfTest.cpp) ---------------
    // With FlashRAM set, the scanner's serial flash keeps a counter of flatbed scans, of the
    // feeder's pad and of its roller, each in a 64 KiB sector of its own (0x00000, 0x10000,
    // 0x20000; UsageCounters.h); a sheet-feeder scan counts on the roller. A counter is kept when
    // the settings name it (RftCounterScan, AdfCounterPad, AdfCounterRoller; ShtCounterScan keeps
    // the roller too). Registration takes the counters from the settings (EnableCounters) but
    // reads no flash; the first count of a counter loads its sector, and a counter whose sector
    // did not load is not counted (false) and its image left alone.
    //
    // One use of the engine source code: 0 a flatbed scan (the flatbed counter when its enable bit
    // is set), 4 a feeder scan (the pad, then the roller, each when its enable bit is set; a failed
    // pad ends it), 8 a sheet-feeder scan (the roller, enable bit or not); any other code counts
    // nothing. False when a counter could not be loaded or the flash refused its erase or write
    // (the image keeps the count; the flash catches up with it at the sector's next fold). On
    // release 0x602 each count is written to the flash at once; on the others a count reaches the
    // flash only when its sector is folded.
    bool RecordScanningCountInfo(int code);
    // The settings half of the loader (nothing without FlashRAM): for each counter the settings
    // name, the usage-counter feature bit of its capability record, its enable bit and its proposed
    // count in CounterInfo. No device access.
    void EnableCounters();
    // The whole loader: EnableCounters, then every counter the settings name and CounterInfo
    // enables loaded from its sector. True without FlashRAM; false when a read, erase or write
    // failed.
    bool GetAllCounterInfo();
    // The register pass (with registerTest; only for the slave chip, otherwise false at once):
    // every register Slave_RegTable flags must read. Then the memory pass: 2048 bytes of 0, 1, 2
    // ... written to 0x10014000 of the main chip's bus or the slave chip's memory and read back;
    // true when they come back as written.
    bool AsicSelfTest(unsigned int value, bool registerTest, bool slaveChip);
    // Reads the flash's identification and, with skipSize 0, FlashSize; keeps neither. True.
    bool FlashSelfTest(unsigned int skipSize, unsigned int unused);

    // The sector images this object counts on, bound as each loads; null until then.
    uint8_t* m_pFBScanCounter = nullptr;
    uint8_t* m_pAdfPadCounter = nullptr;
    uint8_t* m_pAdfRollerCounter = nullptr;
    uint8_t m_byCountersNamed = 0;  // bit per counter (flatbed, pad, roller) the settings name

private:
    // ---- Scan start steps (ScanApiStart.cpp) ----
    // The paths of a start: an early answer, or none to go on to the completion with ok.
    std::optional<int> StartNextPage(bool& ok);
    std::optional<int> StartFirstPage(bool& ok, int& answer);
    // Lights the scan's lamp and waits out its warm-up, the host's callback asked every 100 ms.
    std::optional<int> WarmUp();
    // The origin search of the first page; m_bFindingOrigin, m_nScanSource and the request's gray
    // channel are given back on every way out. False when a finder failed.
    bool SearchOrigin();
    // The calibration's last error as the start's answer, with the panel told; none to go on.
    std::optional<int> CalibrationRefusal();
    // The source's set-up and the chip programmed for the scan.
    bool ProgramScan();
    // y resampling set up for the output's resolution, and the scan marked started.
    int CompleteStart(bool ok, int answer);

    // ---- Panel indications of the paper status and the scan stop (ScanApiStatus.cpp) ----
    // The panel's fault indication (green off, red flashing; the NG or ready LED), its ready
    // indication (green and ready on) and the green LEDs alone on.
    void ShowFault();
    void ShowReady();
    void ShowGreen();
    // The settings' RegStop register written with its value.
    void WriteStopRegister();

    // ---- Line delivery steps (ScanApiRead.cpp, ScanApiUserLine.cpp) ----
    // The reader set up at a scan's first read: its window (cut for a widened scan of both
    // sides), the scan task started, the lines left, the work buffer and the leading lines to
    // drop. False when the task could not start or the work buffer could not be had.
    bool BeginReading(bool bothSides);
    // The retry budget of a read call.
    int RetryBudget(bool bothSides, bool firstRead);
    // The page has ended: the lines delivered reached the task's count of the sheet's lines, or
    // the feeder's lines ran out.
    bool PageEnded() const;
    // The background byte of a side (0 front, 1 rear).
    uint8_t FillByte(int side);
    // A source line into dst from the engine; false when none came, with m_bNoMoreLines set when
    // none can come any more.
    bool FetchLine(unsigned char* dst);
    // The next y-resampled line into dst.
    bool ResampledLine(unsigned char* dst);
    // A produced line (src: a chip line, or a y-resampled one) into the delivered line.
    void DeliverLine(unsigned char* src, unsigned char* line);
    // One line of the loop of a read: a delivered line into slot after as many tries as the
    // budget allows; false when it cannot be had (ok false) or the page ended meanwhile.
    enum class LineResult { Delivered, PageEnd, Failed };
    LineResult ReadOneLine(unsigned char* slot, int& failures, int budget);

    struct ReadPlan {
        size_t chipAt = 0;      // a chip line, or a y-resampled one
        size_t producedAt = 0;  // a line resampled across, before its window is cut out
        size_t producedBytes = 0;        // the produced line's pixels
        size_t deliveredPixelBytes = 0;  // the delivered line's pixels
        bool lineArt = false;   // 1-bit output packed from 8-bit gray chip lines
        bool otherX = false;    // the output's x resolution is not the chip's
        bool wide = false;      // 16-bit samples
        bool direct = false;    // GetLine writes the delivered line itself
        int spp = 1;            // samples a pixel
    };
    ReadPlan m_readPlan;
    bool m_bTaskStarted = false;  // the first read started the scan task
    bool m_bNoMoreLines = false;  // the last FetchLine found the task ended with its ring empty
    bool m_bSheetEnded = false;   // the feeder's lines ran out before the lines asked for

    // ---- Scan stop steps (ScanApiStop.cpp) ----
    // The chip's power bit as the device holds it; false too when the device does not answer,
    // as a scanner that lost its power does until it is opened again.
    bool ChipPowered();
    // The scanner lost its power: opened again, or the host told; the feeder's state forgotten,
    // the fault indication.
    void ReopenAfterPowerLoss();
    // A scan that was never read, or whose cover opened: the chip's scan stopped and reset, the
    // transfer cancelled, no lines left and no pages counted.
    void ResetUnreadScan();
    // The lamp between scans: off (LampType 1), or a CCD sensor's on its off timer at low power.
    void LampIdle();
    // The sheet of a page through the feeder (the document feeder, or film through its paper
    // path with film): counted, ejected, the next one fed, a page not read to its end reset.
    void FinishFeederPage(bool film, bool read);
    // The sheet feeder's sheet fed out.
    void FinishSheetfedPage();
    // The next feeder page may start before the host asks for it.
    bool EarlyStartWanted();
    // The document feeder's paper from its sensors, read with the home input switched to them.
    int32_t FeederPaper();

    // ---- Usage counters (ScanApiCounters.cpp) ----
    // One count on counter (0 flatbed, 1 pad, 2 roller), its sector loaded first when it is not.
    bool CountOn(int counter);
    // Reads the counter's sector into its image and binds it; folds a sector found full. False
    // when the read failed (nothing bound) or the fold's erase or write failed (bound: the image
    // is ahead of the flash).
    bool LoadCounter(int counter);

    // ---- Bring-up steps (ScanApiRegister.cpp) ----
    void BringUp();
    // Release 0x400 to 0x5FF, a CCD sensor's lamp: the warm-up register set, and the current tick
    // as the lamp's start into user block 0 when the lamp is dark or its recorded start lies
    // ahead.
    void MarkLampStart();
    // The DRAM off, its refresh time (SDramRefreshTime, or 15), on again.
    void EnableDram();
    // The device-ready line (DeviceReadyReg) low for 500 ms, then high.
    void PulseDeviceReady();
};

// ---- The API lock for a request (FrontEndShared.cpp) ----------------------------------------------
// How long a request waits for the API lock, in milliseconds.
inline constexpr int kApiLockMs = 1000;

// The API lock for one scope: taken at construction (waiting up to kApiLockMs), released at the
// end of the scope when it was obtained.
class ApiLockHold {
public:
    ApiLockHold() : m_held(CScanApi::Lock(true, kApiLockMs)) {}
    ~ApiLockHold()
    {
        if (m_held)
            CScanApi::Lock(false, kApiLockMs);
    }
    ApiLockHold(const ApiLockHold&) = delete;
    ApiLockHold& operator=(const ApiLockHold&) = delete;
    explicit operator bool() const { return m_held; }

private:
    bool m_held;
};

// ---- Registration state (ScanApiRegister.cpp) --------------------------------------------------
// Registrations not yet matched by an unregistration, the scanner API's hardware users (apart
// from the older command interface's), and whether the last registration found a scanner. All
// change only under RegistrationMutex().
extern std::atomic<int> ShareCount;
extern std::atomic<int> Api_g_RefCount;
extern std::atomic<bool> gRegisterOK;
// The process mutex of registration and unregistration (and of the callback requests, which start
// the button task on the front-end object).
platform::RecursiveMutex& RegistrationMutex();

// ---- Host events (ScanApiEvents.cpp) -------------------------------------------------------------
// The host registered a callback and the list still holds one.
extern std::atomic<bool> fSetCallBack;
