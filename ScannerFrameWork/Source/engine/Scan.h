// The scan engine: the layer of the scanner object that turns a scan request into the chip's scan,
// runs the scan task that fills the ring of sensor lines, and calibrates.
//
// CScan holds the engine's state between and during scans: the scan status and feeder flags the
// scan task reports, the scanning, calibrated and task-active flags, the last calibration error,
// the layout areas from the settings and the scanner's user data, the line ring with its geometry
// and read pointers, the handles of a running scan's tasks and semaphores, and the header and work
// buffers of calibration.
//
// Threads. The host's thread, the scan task and the button task share the object. The flags and
// counters more than one of them touches are atomics; the ring itself is handed over only through
// the free and ready semaphores.
//
// Each section below names the unit that implements it; the arithmetic that needs no device (ring
// geometry, sums) goes into free functions beside its unit, so that tests can call it with tables.
#pragma once

#include "RecursiveMutex.h"
#include "Semaphore.h"
#include "Task.h"
#include "afe/Afe.h"
#include "asic/Asic.h"
#include "calibration/CalibrationKernels.h"
#include "calibration/ShadingHeader.h"
#include "engine/Map.h"
#include "engine/ScanGeometry.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The arithmetic of the static line scan (ScanStatic.cpp).
namespace static_scan {

// The window of a static line in the chip's pixels.
struct Window {
    int dummy = 0;
    int strpixel = 0;
    int endpixel = 0;
    int dpiset = 0;
};
struct WindowInputs {
    int tgw = 0, tgshld = 0, dummyPixel = 0;  // DUMMY = TGW + 2 TGSHLD + DummyPixel
    int ccdAdjust = 0;                        // Add-On CCDAdjust, UnitDpi units
    int sensorDpi = 0, sensorSpeed = 0, unitDpi = 0, asicDpi = 0;
    int x = 0, xDpi = 0, pixels = 0;          // the line as the caller asks for it
};
// Every quotient truncated on its own; empty when a divisor is 0 or below (a settings error or
// a line without a resolution) or a field would not fit an int.
std::optional<Window> LineWindow(const WindowInputs& in);

// The lines a static read arms: 0 reads one line, a negative count as many as a 32-bit
// transaction holds; every count is capped so that the transaction's bytes fit 32 bits and the
// chip's line counter (maxLines, already divided by what multiplies the count into LINCNT)
// holds it. 0 when bytesPerLine is 0 or below.
int ArmedLines(int lines, int bytesPerLine, int maxLines);

// The realised gains of the three channels as the text "g.hh, g.hh, g.hh": integer part, point,
// hundredths truncated.
std::string GainText(const double gains[3]);

}  // namespace static_scan

class CScan : public virtual CAsic, public virtual CAfe, public virtual CMap {
public:
    CScan();
    // Stops a running scan task and button task and waits for them before the rings go.
    virtual ~CScan();

    // ---- Engine state (Scan.cpp) ----------------------------------------------------------------
    // Scan status values.
    static constexpr int kStatusNormal = 0;
    static constexpr int kStatusEndOfPage = 6;
    static constexpr int kStatusJam = -81;
    static constexpr int kStatusCoverOpen = -82;
    // Last calibration errors.
    static constexpr int kErrorShading = -1;       // stored shading unusable
    static constexpr int kErrorTransparency = -2;  // transparency unit not ready

    // Whether the current scan's calibration is done; cleared before each scan's calibration.
    void CalibrationStatus(bool calibrated) { m_bCalibrated = calibrated; }
    bool CalibrationStatus() const { return m_bCalibrated; }
    int GetLastError() const { return m_nLastError; }
    bool Scanning() const { return m_bScanning; }
    void Scanning(bool scanning) { m_bScanning = scanning; }
    bool IsScanThreadActive() const { return m_bScanThreadActive; }
    // The model has a flatbed (its settings do not make it film only): a feeder then has a motor
    // and a home sensor of its own to select, the feeder's origin lies off the bed's, and the
    // reflective source's capability record sizes the bed's line in the image memory.
    bool HasFlatbed() { return FilmOnly() == 0; }
    void SetMultiTG(bool multiTG) { m_bMultiTG = multiTG; }
    // The absolute value of an int (INT_MIN gives INT_MAX). Inside the engine the plain name abs
    // means this one: other types are refused here, use std::abs or std::fabs for them.
    static int abs(int v);
    static double abs(double) = delete;
    static float abs(float) = delete;
    // Prefetch scanning and automatic feeder scanning are off throughout: the setters accept their
    // argument and do nothing, the questions answer false.
    void PrefetchScanning(bool) {}
    void AutoAdfScanning(bool) {}
    bool IsPrefetchScanning(unsigned int) const { return false; }
    bool IsAutoAdfScanning(unsigned int) const { return false; }
    // Multi-sampling is active: a film source (positive or negative) and the flag set. Every place
    // that multiplies lines by the sample count asks this.
    bool MultiSamplingActive() const;

    // Loads the layout areas from the settings AreaOrigin, AreaPage, AreaShading and AdfOrigin;
    // an origin the settings leave open (-1) comes from user block 1 of the scanner when that
    // holds a valid origin, else the origins become 0. The flatbed origin is moved by the add-on
    // value AdjustOrigin (1/300 inch) and kept at 0 or above. Always true.
    bool GetLayout();

    // A buffer of bytes set to 0, or null when the memory cannot be had.
    static std::unique_ptr<uint8_t[]> NewZeroedBuffer(size_t bytes);
    // Ends the scan's and the button's tasks: clears the scanning flag, asks the tasks to stop,
    // cancels the ring's semaphores so that a task waiting on one wakes, and waits until each task
    // has returned. The handles stay (a stopped task, cancelled semaphores) for their owners to
    // release. Harmless when nothing runs.
    void StopTasks();

    // ---- The front end's shared state, as the engine uses it (ScanFrontEnd.cpp) -----------------
    // Through the scanner API's front-end object when this object is the one `api` names; on any
    // other object (the older command interface, also while a front end of the scanner API exists
    // beside it) the lock is skipped, the panel is driven on this object, and y resampling reads
    // as off and the side as 0. Every read of the scanner API's request asks IsApiObject first.
    bool IsApiObject() const;
    bool ApiLock(bool take, int timeout);
    bool PanelLedOn(int led, bool on, bool write);
    bool PanelSevenSegment(int ch);
    bool ApiInterpY() const;
    int ApiCurSide() const;

    // ---- Scan parameters (ScanParams.cpp) -------------------------------------------------------
    // Turns the requested image (m_imgOut) into the chip's (m_imgScan) and readies the settings,
    // clocks, lamp, power switches and register image for it, in this order: the settings of the
    // scan's level, the release and clocks, the mirrored window, gray channel and averaging, the
    // button count on the display, registers and front end, the lamp, a duplex feeder's side,
    // power and the busy flag, then the chip's image (1-bit threshold, averaged x resolution, the
    // chip's line width and on the GL846 its image memory, bytes per line, y resolution), the
    // duplex gap and multi-sampling. A step that fails does not stop the sequence, but the answer
    // is false when any of the clocks, the register and front-end images, the lamp, the feeder's
    // side, the power switches, the busy flag or CCDLMT failed. False before anything is
    // programmed for a request without an x or y resolution
    // or settings without SensorSpeed; false with the device programmed that far when the GL846's
    // memory plan does not fit (DRAMSEL outside its table, too little memory) or a mirrored
    // feeder window needs UnitDpi and has none.
    bool SetScanParam();
    // Divides a GL846's image memory into banks for img (below release 0x600 nothing, true): bank
    // numbers in 0xD0-0xD5, buffer limits in 0xE0-0xF7, the channel selector in 0xF8, all
    // written at once; m_dwBankAddr and m_wBankSize follow. The line is the widest of the
    // source's capability record, or m_nSettingDpi over 8.5 inches without one. The channel has
    // no effect. False, nothing written, when the plan does not fit; false when a write fails.
    bool SDRAMPreSetting(tagIMG& img, int channel);
    // The colour channel of a gray scan (m_nGrayFilter) from the scanner API's request.
    void SetGrayOutputFilter();
    // Lights a contact sensor for gray channel (FILTER numbering) of a colour-to-gray scan, or
    // puts its light out; written at once. Always true.
    bool CisLampControl(int channel, bool on);
    // The button count on the seven-segment display, pending with the panel's next write: when
    // the model has a display and the count is one it can show.
    void ShowButtonCount();
    // A feeder scan of both sides of the page (the feeder's or sheet feeder's duplex settings).
    bool IsDuplexFeederScan();
    // Chip lines averaged into one line: the MultiSampling setting while multi-sampling is
    // active, else 1.
    int SamplesPerLine() const;
    // The scanner API's request flags and gray channel; 0 on any object but the one `api` names.
    uint16_t RequestFlags() const;
    int RequestGrayChannel() const;

    // ---- Line ring and scan buffers (ScanRing.cpp) ----------------------------------------------
    // Lays out the ring of a simplex scan for m_imgScan (scan_ring::Layout), frees the previous
    // ring or work buffer, and allocates the new one zeroed with its read pointers m_pLine. False,
    // no ring, when the geometry is unusable or the memory cannot be had.
    bool SetScanBuf();
    // The same for the two rings of a duplex scan (m_pDuplexBufA, m_pDuplexBufB; pointers
    // m_pLineA, m_pLineB), which share the geometry. False, neither ring, unless both are held.
    bool SetDuplexScanBuf();
    // Frees both duplex rings and clears their ends and read pointers.
    void FreeDuplexScanBuf();
    // ScanBulk[i] (i 0 or 1), or BoxScanBulk[i] when the scanner is in its box and that is not 0;
    // a chunk size above 0 (i = 0) runs the bulk transfer and the ring in chunks of it.
    int GetScanBulk(int i);
    // Bytes per bulk transfer (0: the whole image): LimitScan, or BoxLimitScan in the box.
    int GetLimitScan();

    // ---- Scan start and carriage move (ScanStart.cpp) -------------------------------------------
    // Programs the chip for the scan after calibration: multi-timing-generator exposure, the
    // front end's post-calibration dark offsets, exposure percentages, the dummy pixels, the
    // window (STRPIXEL, ENDPIXEL), DPISET and BITSET, the line selection for the USB rate, the
    // move to the window (StartMove), the motor and counter bits, the line ring and LINCNT; the
    // fields reach the device with StartScan2's register write unless written at once. Answers
    // false when the move, the ring or the line count failed; false without a move for a window
    // the chip cannot hold (start below 0, end past 0xFFFF), an image taller than the chip's line
    // counter or a zero sensor speed.
    bool StartScan1();
    // Fits the scan table for the y resolution and moves the carriage to the window's top (or
    // backs into a feeder's window, or pre-feeds a feeder's page), then sets FMOVNO and writes
    // the scan table. False when a motor table cannot be written, the y resolution is 0, its
    // step count (times the samples of a multi-sampled line) passes an int, or the motor cannot
    // follow the lines (SetSTEPNO).
    bool StartMove();
    // The next page of a continuous feeder run: counter bits and register image, the ring
    // rebuilt, below release 0x600 the line count again. False when the register write, the
    // ring or the line count failed.
    bool ContinuousStartScan1();

    // ---- Scan task (ScanTask.cpp) ---------------------------------------------------------------
    // Starts a scan whose chip StartScan1 programmed: the free and ready semaphores, the scan
    // task, the lead time, the gamma tables (inverted for negative film: reversed on the
    // scanner API's film source 2 (mode 1), complemented otherwise; 16-bit scans map in
    // software with the chip's gamma off), compression off, the register image, the test
    // pattern when the settings ask for it, and the chip (SCAN, ADFSEL, MOVE). True once the
    // chip runs and the scanning flag is set. On any failure the task is stopped and joined
    // first, so no task outlives a failed start. Scans of both sides, colour-to-gray scans and
    // chunk-mode rings (ScanBulk) are refused before anything is made: no model reads them; so
    // is an image with the chip's compression on (nothing unpacks it).
    bool StartScan2(int mode);
    // The chip's test pattern when the setting EnablePattern asks for it: gamma and shading off,
    // the pattern on, written at once. True without it; false when a write fails.
    bool StartTestPattern();
    // Task entry: runs DoScanThread on the CScan passed; 0.
    static int ScanThread(void* scan);
    // The task body: waits for the chip's first data, then reads one chip line (n with
    // multi-sampling, averaged into one) into each free ring slot and signals it ready, holding
    // the first m_nDelayLines - 1 lines back; in the end stops the chip.
    void DoScanThread();
    // Waits for the scanning flag and the chip's first data (and a feeder's jam or open cover),
    // then arms the bulk transfer; m_bScanThreadActive.
    bool StartScanThread();
    // Ends the bulk transfer and stops the chip; clears m_bScanThreadActive.
    void StopScanThread();
    // The reader's end of a scan: clears the scanning flag, cancels the semaphores (waking the
    // task), joins the task, stops the chip when the task did not, then frees semaphores and
    // rings. Always true; harmless when no scan runs.
    bool StopScan();
    // Averages MultiSampling() lines of src into dst (scan_task::AverageLines); 0.
    int AverageMultiSamplingImageProcess(unsigned char* src, unsigned char* dst, int lineBytes, int bits, int pixels);
    // Rebuilds the ring for a following page; the ring set-up's result.
    bool AutoScan();
    // Restarts the chip for a page fetched ahead: register image, SCAN, ADFSEL, MOVE, each after
    // the one before succeeded. False when a write failed; a chip already started is stopped.
    bool PrefetchScan(int);
    // A start without lead time, gamma or register write; nothing calls it. True.
    bool ContinuousStartScan2();
    // How the scan task's reading ended: still reading (or not yet started), every line of its
    // transfer read (a feeder's transfer ends early there when the sheet has ended), or stopped
    // without them (no data, a failed read, a stop). Set by the task, read by the reader.
    enum class TaskEnd { Reading, AllRead, Failed };
    std::atomic<TaskEnd> m_taskEnd{TaskEnd::Reading};
    // The task has stopped reading and no line of the side GetLine serves next waits in the ring
    // (none of a scan that never started): a line asked for now would never come. False while the
    // task reads.
    bool ScanLinesEnded();

    // ---- Line assembly (ScanAssembly.cpp) -------------------------------------------------------
    // One line of the chip's image into dst, assembled from the ring (LineTemplates.h): waits up
    // to 16000 ms for a ready line of the side it serves (in side mode 6 ring A for the rear side,
    // ring B for the front; the side is the API's current side while it resamples in y, else
    // m_bReadRear), gathers the colour and stagger rows (blended where a row lies between lines),
    // runs 16-bit lines through the gamma maps when they are applied in software, averages or
    // turns the samples into host order, mirrors flatbed and feeder lines as the settings and the
    // request say, and gives the slot back to the scan task. dst holds one chip line
    // (m_imgScan bytes per line). The line holds the output image's pixels when the chip and the
    // output have the same x resolution (never more than the chip's), else the chip's; the
    // pointers always move on by one whole chip line. False at once for a feeder source with a
    // scan status, without a ring or a ready semaphore (no scan, or after StopScan), or when the
    // wait ends without a line (time-out, cancel): then nothing changes.
    bool GetLine(unsigned char* dst);
    // The pixels GetLine assembles and the chip's surplus pixels it passes over at each line's end.
    struct LineSpan {
        int len = 0;
        int skip = 0;
    };
    LineSpan GetLineSpan() const;
    // Packs an 8-bit gray line to 1 bit a pixel, most significant first, 1 white: a pixel below
    // the low byte of m_nBwThreshold clears its bit. Stops after pixels pixels or before an output
    // byte at or beyond dstBytes.
    void GrayToBw(unsigned char* src, unsigned char* dst, int pixels, int dstBytes);
    // Averages each sample of the first pixels - 1 pixels (of m_imgScan's depth) with the same
    // channel of its right neighbour, left to right, in place. The threshold form averages only
    // where the two differ by at most limit. GetLine passes the pixels it assembled, so neither
    // reaches past them.
    void AveragePixel(void* line, int pixels);
    void AveragePixelThreshold(void* line, int limit, int pixels);
    // The 16-bit samples of a 48-bit line of pixels pixels from little-endian to host order.
    void CheckEndianess(void* line, int pixels);
    // gMirrorImage by depth: 8, 16, 24 or 48 bits; other depths are left alone.
    void SingleImageL2R(unsigned char* line, int bits, int pixels);
    // The older interface's mirror path: a one-line work buffer (m_imgScan bytes per line) and
    // its destination; MirrorImage copies the buffer's pixels to the destination in reverse order.
    bool OpenMirrorBuf();
    unsigned char* SetMirrorBuf(unsigned char* dst);
    void MirrorImage();
    bool CloseMirrorBuf();
    // A double-width duplex line of two sides of len bytes each: dst1 gets the second half, dst2
    // the first, each mirrored or not as the feeder's settings say (dst1 mirrored, dst2 straight
    // unless AdfManualSetParam chooses by AdfDoMirrorImage). At most len bytes of pixels are taken
    // from each half.
    void DuplexImageProcess(unsigned char* src, unsigned char* dst1, unsigned char* dst2, int len, int bits);
    // A colour line whose channel 0 carries one side and channel 1 the other into two gray lines
    // of bits 8 or 16 (dst1 mirrored, dst2 straight unless AdfManualSetParam chooses); 8-bit lines
    // with host correction go through the host shading and table.
    void DuplexColorToGray(unsigned char* src, unsigned char* dst1, unsigned char* dst2, int bits);
    static void Xchg(unsigned char*& a, unsigned char*& b);
    // The gamma maps on an assembled 16-bit gray or 48-bit colour line of pixels pixels; other
    // depths, and a scan without maps, pass unchanged.
    void MapSoftGamma(unsigned char* line, int bits, int pixels);

    // ---- Offset and gain calibration (CalibrationOffsetGain.cpp) --------------------------------
    // The word routines over a measured line (calibration::AveWord and its kin).
    static unsigned short AveWord(unsigned short* p, int count, int step);
    static unsigned short MaxWord(unsigned short* p, int count, int step, int window);
    static unsigned short MinWord(unsigned short* p, int count, int step, int window);
    // The three channel means of a line of count words in the chip's colour layout; answers the
    // last. Nothing calls it.
    unsigned short AverageWord(int* level, int count, unsigned short* p);
    // The layout of the chip's lines: gray, or colour at pixel or line rate.
    calibration::LineLayout CalibrationLineLayout();
    // An empty step of the static line scan; true.
    bool AfePreset();

    // ---- Offset and gain passes on the device (CalibrationOffsetGainPass.cpp) -------------------
    // Both answer true at once, sending nothing, when the register image has OPTEST set or the
    // chip's shading off (DVDSET 0). Each measures one stationary line of 16-bit samples and
    // leaves DVDSET 1, LINEART, GMMENB, FEEDL, FWDSTEP and BWDSTEP as they were (a contact
    // sensor's light on again unless infrared) once its set-up has begun, whatever the result.
    // The front end's offset of each channel from the dark level of its optical-black pixels at
    // the two reference codes: the code that brings it to 0. False when the set-up writes or
    // either dark line fail (no adjustment then) or the optical-black pixels lie outside the line.
    bool ZeroOffset();
    // The front end's gain of each channel from the white level of the shading strip (or the
    // transparency unit's clear window) at unit gain against LineGain, then the offset measured
    // again at that gain. A channel without light or without a target gets the lowest gain code.
    // The answer is that of the set-up and the white line; a failed second offset measurement
    // leaves the offsets as they were.
    bool MaximizeGain();
    // The same two steps on a line that holds both sides of a duplex pair (twice the lines, read
    // into a buffer of two lines), over the scan's window at its resolution with the model's extra
    // dummy pixels; the offset step moves the carriage onto the shading strip first. A side's dark
    // level is the smaller, its white level the larger of the two sides' (per channel).
    bool DuplexZeroOffset();
    bool DuplexMaximizeGain();
    // Start the chip on one stationary line, wait (1000 ticks at most) for its data, read size
    // bytes into buf and stop the chip, then reduce the line to dark (optical-black means) or
    // white (brightest mean of window neighbouring pixels) levels per channel. False when the chip
    // does not start, the data does not come, the read fails or the line cannot be reduced; the
    // read transaction is then ended and SCAN written 0 all the same, the chip never left scanning.
    bool ScanDark(unsigned char* buf, unsigned int size, int* dark);
    bool ScanWhite(unsigned char* buf, unsigned int size, int* white, int window);

    // ---- Dark shading (ShadingDark.cpp) ---------------------------------------------------------
    // The gain half of a coefficient word at unity: 0x4000 with GAIN4 in the register image, else
    // 0x2000.
    uint16_t ShadingUnity();
    // count coefficient words (step apart) from count means (step apart): the dark halves with the
    // floor of a contact sensor or colour to gray, smoothed by PixelDarkFilter values 3 and 5
    // (even and odd pixels apart at the sensor's resolution on a pixel-rate chip, or with EvenOdd),
    // the gain halves at unity. The means serve as scratch.
    void SetDarkShading(unsigned int* words, unsigned int* means, int count, int step);
    // One insertion step of a per-column sort (calibration::SortWord). Nothing calls it.
    static void SortWord(unsigned short* values, int rows, int columns);

    // ---- Duplex shading (ShadingDuplex.cpp) -----------------------------------------------------
    // Splits a line holding both sides (2 * halfBytes bytes) into the front and rear lines
    // (halfBytes bytes each); false, nothing written, when the pixels do not fit a half.
    bool DuplexShadingProcess(unsigned char* raw, unsigned char* front, unsigned char* rear, int halfBytes, int bits,
                              int pixels);
    // The dark and white passes over lines that hold both sides of a duplex pair: each line read
    // is split (DuplexShadingProcess) into its front and rear lines, and each side gets its own
    // coefficient words, written to that side's place in the shading memory (DuplexSideAddress).
    // The dark pass keeps both sides' words (m_pDuplexShading) for the white pass, which completes
    // them and saves each side's set to its file (front, then rear: m_bRearSide stays set). A
    // line-rate chip gets no words from either. Answers as DarkShading and WhiteShading.
    struct SHADING;
    bool DuplexDarkShading();
    bool DuplexWhiteShading(SHADING* shading);
    // Where a side of a duplex pair on one chip has its shading words: the front side in memory
    // bank 3 when the image memory has banks, else 0x420 (shifted by DPIHW) past channel 0's place;
    // the rear side in bank 0, else at channel 0's place.
    uint32_t DuplexSideAddress(bool front);
    // DUMMY, STRPIXEL, ENDPIXEL and DPISET of a line of both sides of a duplex pair: the scan's
    // window on the page with DummyPixel in DUMMY, its origin areaOrigin0; no value when the
    // settings cannot place it.
    std::optional<calibration::Window> DuplexMeasurementWindow(int areaOrigin0);

    // ---- White shading (ShadingWhite.cpp) -------------------------------------------------------
    // The gain halves of count coefficient words (step apart) from their means, bringing each to
    // target at the register image's unity; the dark halves stay.
    void SetWhiteShading(unsigned int* words, unsigned int* means, int count, int step, unsigned int target);

    // ---- Dark and white shading passes (ShadingPasses.cpp) --------------------------------------
    // The dark pass: with the lamp off, PixelDarkFilter value 0 lines of 16-bit samples over the
    // shading window, their trimmed means turned into the dark halves of the coefficient words
    // (gain halves at unity) and written to the chip's shading memory; the words stay in the work
    // buffer m_pScanBuf for the white pass. The front end's offsets move by LineDark first (or,
    // for a contact sensor or colour to gray on film, by PixelDark alone, without lines); the
    // header takes the offset codes. True without touching anything when the chip's shading is
    // off, the test pattern is on or no lines are asked for. Refused (false) before any device
    // work for settings it cannot measure with: no more lines than values dropped, or a way back
    // that divides by a MotorDpi or PixelGainFilter value 3 of 0. The lamp is lit again, the
    // carriage moved back and the saved fields restored whatever happened.
    bool DarkShading();
    // The white pass: PixelGainFilter value 0 lines of the white reference while the carriage
    // moves (the chip subtracting the dark words when the dark pass left them), the front end's
    // gain scaled by PostGain, the gain halves brought to the PixelGain targets, the set saved
    // (file or flash slot, per layout) and written to the shading memory. The carriage position
    // follows the travel. The work buffer is released in every case. True when the chip's
    // shading is off; false when the measurement, the save or the last coefficient write failed,
    // or the settings cannot give LINESEL, a target or a trimmed mean.
    bool WhiteShading();

    // ---- Calibration sequence (CalibrationSequence.cpp) -----------------------------------------
    // Failure code of an explicit calibration one of whose colour passes failed (its set is not
    // saved; the remaining passes ran).
    static constexpr int kCalibrationFailed = -89;
    static constexpr int kCalibrationTransparencyNotReady = -87;
    static constexpr int kCalibrationNoSource = -91;
    // The request of one calibration pass.
    struct SHADING {
        int source = 0;         // engine source: 0 reflective, 1 positive, 2 negative, 4 feeder, 8 sheet feeder
        int bits = 24;          // 24 the colour set, 8 a gray set
        int dpi = 0;            // one of the ShadingFile resolutions
        bool trueGray = false;  // a true-gray pass of the feeder
    };
    // A scan's calibration, once per scan (a second call answers true without a device request):
    // the scan parameters into the register image, then the stored set that fits the scan when
    // the settings keep shading (ShadingFile), else offset and gain, dark and white shading as
    // SkipAutoAfe leaves them. A feeder's first page has the home sensor and feeder outputs
    // switched over for the calibration and back afterwards, also on failure. False with last
    // error -2 when the transparency unit is not ready (nothing calibrated), -1 when the stored
    // set cannot be loaded, untouched when a live step failed; on every failure the scan counts
    // as not calibrated. On success g_ShadingPrev holds the set's header with the front end's
    // codes in force.
    bool Calibration();
    // The scan state of one pass: source, a one-line image across the source's page at the
    // request's resolution and depth, the scan parameters, the layout areas as the settings give
    // them and the geometry of m_ShadingHeader (its codes stay). Always true.
    bool SetShadingParam(SHADING* s);
    // One pass on the flatbed or the transparency unit: names the set's file (flatbed: and its
    // flash slot; film sets are never put in a slot), sets the pass up and runs offset, gain, dark
    // and white shading, each after the one before succeeded; the white step saves the set. The
    // carriage is homed before; after a flatbed pass only when it succeeded, after a film pass
    // always. The steps' result.
    bool FlatbedShading(SHADING* s);
    bool TaShading(SHADING* s);
    // The explicit calibrations of one light source: one colour and one gray pass per ShadingFile
    // resolution. 0 done; -87 transparency unit not ready (film, nothing calibrated); -89 a colour
    // pass failed (the other passes still ran); the sheet feeder has none (-91, nothing done).
    int CisReflectionCalibration();
    int CisPositiveCalibration();
    int CisNegativeCalibration();
    // Positive, then negative when the positive answered 0; the first failure's code.
    int CisTpaCalibration();
    int CisSheetfedCalibration();
    // ---- Document feeder calibration (CalibrationFeeder.cpp) ------------------------------------
    // Results of the feeder's explicit calibration.
    static constexpr int kAdfCalibrationCoverOpen = -82;
    static constexpr int kAdfCalibrationFailed = -91;
    static constexpr int kAdfCalibrationSheet = -97;
    // Every shading set the feeder's scans load: per ShadingFile resolution the colour sets of the
    // front and rear side, on a duplex feeder with one chip the pair of both sides, and as the
    // settings ask colour-to-gray and true-gray sets; twice (bus-powered, then mains-powered) when
    // SystemPowerReg asks. With a calibration sheet (NoticeCalibrateSheet) the feeder's sensors
    // are tested, the sheet loaded and fed to the shading position, and ejected after success.
    // 0 done; -97 the sheet, the sensors or the cover not as required (nothing calibrated); -82
    // the cover opened between resolutions; -91 the sheet's load move failed (nothing
    // calibrated) or a resolution walk of the last cycle failed (the sheet stays in). On every way out the side is the front again and the calibration, gray,
    // rear-side and bus-power flags are clear.
    int CisAdfCalibration();
    // One side of the feeder (m_nSide 2 or 4, or 6 for a colour-to-gray pair): names the set's file
    // and slot and runs offset, gain, dark and white shading, each after the one before succeeded.
    // True at once, nothing saved, for a side whose scans use the reflective set (ShadingFileFromFB).
    bool AdfShading(SHADING* s);
    // Both sides of a duplex feeder on one chip: the front end's offset and gain once for the
    // pair (DuplexZeroOffset, DuplexMaximizeGain), then each side's dark and white shading with
    // those codes, saved as that side's half of the pair. Both sides are measured in any case; true
    // when every step that ran succeeded.
    bool AdfDuplexShading(SHADING* s);
    // The front end's codes the duplex pass measured once for both sides.
    ShadingHeader m_ShadingHeaderDuplex = {};

    // The transparency lamp by CisTALampMask (main lamp off first); true without the key.
    bool CisTaLamp(bool on);
    // The transparency unit answers ready by CisTAReadyMask (a failed read counts as not ready);
    // true without the key.
    bool TransparencyUnitReady();
    // The resolutions of ShadingFile in order, up to the first below 1 (at most four).
    std::vector<int> ShadingResolutions();
    // ---- Static line scan (ScanStatic.cpp) ------------------------------------------------------
    // Lines read with the carriage and the paper standing still, for a line that m_imgOut (bits,
    // x resolution, x, pixels, bytes per line), m_nSource, m_nSide and m_bColorToGray describe.
    // The caller starts, sets the front end's codes, reads line after line and always stops, also
    // after a failure.
    //
    // Loads the line's settings, programs the chip for a scan with the motor unpowered and no
    // feed, and allocates the line buffer; the realised gains go to the Add-On output. False,
    // before anything is sent, for bytes per line of 0 or below; false, no buffer, when a step of
    // the programming fails (the feeder and power selections are written all the same). A start
    // while a read is armed ends that read first; the buffer of an earlier start is replaced.
    bool StartStaticScan();
    // One line of bytes bytes into buffer. The first call after the start arms a read of lines
    // lines (0: one; negative: as many as fit) and starts the chip; the read ends with the chip
    // stopped after the last line. False, nothing copied, without a buffer (no start, or a failed
    // one), for bytes outside 0 to the bytes per line, when the chip holds no data in time or a
    // transfer fails, and for the two sides of a second controller read together (side 6), which
    // the line cannot hold. A failed read stays armed until StopStaticScan.
    bool ReadStaticLine(unsigned char* buffer, int bytes, int lines);
    // Ends an armed read, frees the buffer, lights a contact sensor again after colour to gray
    // (and clears it), writes the model's stop register. Always true.
    bool StopStaticScan();

    int m_nStaticLines = 0;                    // lines still to read in the armed read; 0: none armed
    std::unique_ptr<uint8_t[]> m_pStaticLine;  // the static scan's line buffer

    // ---- Origin finding (ScanOrigin.cpp; the searches in OriginSearch.h) ------------------------
    // An origin is known for the current source: both values of the settings' origin (AdfOrigin
    // for the feeder, AreaOrigin otherwise) given, or else a valid one stored in user block 1. The
    // scanner is read only when a value is left to be found.
    bool IsOriginFound();
    // The finders, between scans. Each scans a gray window of the settings' search area
    // (AreaFindOrigin, AdfAreaFindOrigin) at the search resolution with a calibration of its own,
    // searches it and stores the origin with its validity word in user block 1 (a block that
    // cannot be read is started afresh, the other source's origin then not found). False, nothing
    // stored, when a step fails (the window, parameters, calibration, chip start, a line, the
    // stop, the search) or the block cannot be written. The engine's output image, source, gray
    // channel, gamma enable and the request's mirror flag are given back on every way out, and
    // the engine is left uncalibrated. The feeder finder homes the carriage before its scan and
    // searches down the window for the first change from its starting level.
    bool FindOrigin();
    bool AdfFindOrigin();
    // Homes the carriage and moves it units (UnitDpi) forward; true.
    bool MoveToPos(int units);

    // ---- Button task (ScanButtons.cpp; the rules in ButtonRules.h) -------------------------------
    // Starts the button task once; false while one runs or when it cannot start.
    bool OpenInterruptDetect();
    // The task's loop until a stop is asked for: one turn after another (ButtonTurn).
    void WaitInterruptEvent();
    // Asks the task to stop, lets its turn finish (the API lock released, the sheet feeder's motor
    // off after a load) and waits for it. Harmless when none runs.
    void CloseInterruptDetect();
    // Paper waits in the feeder: the document sensor read through the feeder's home input (the
    // input switched there and back for another source); inverted below release 0x600.
    bool IsADFPaperReady();
    // One turn of the button task: skipped, with a pause of kButtonPauseMs that a stop cuts short,
    // on EMITest, while scanning, without the API lock or while a press waits for the host;
    // otherwise one status read under the lock, and the press acted on or left in g_ButtonID.
    void ButtonTurn(platform::Task& task);
    static constexpr uint32_t kButtonPauseMs = 100;
    // Action 32: after the load delay (cut short by a stop, then nothing moves), the sheet
    // feeder's motor on, the sheet drawn in by the load distance, the motor off again.
    void LoadSheet(platform::Task& task);

    // ---- Stored shading (ShadingLoad.cpp; records and stores in ShadingRecord.h) ---------------
    // Sets go to the serial flash: release 0x600 or above with FlashRAM and SaveShadingToFlash.
    bool ShadingInFlash();
    // The path of a set's file in the support folder into m_szShadingFile. False, the name empty,
    // when no support folder is configured or the path does not fit.
    bool GetShadingFileName(int source, int bits, int dpi);
    // The flash slot of a set into addr and size (either may be null). A combination without a
    // slot answers false with both 0 ("no slot"): its set lives in its file. bits is not used.
    bool GetShadingFlashAddrSize(uint32_t* addr, uint32_t* size, int source, int bits, int dpi, int side, bool rear,
                                 bool colorToGray);
    // m_ShadingHeader (its count raised to the words stored, a planar set's stride with it) and
    // count times len bytes of data as the file m_szShadingFile, replaced atomically. True without
    // a write when the first ShadingFile value is 0; false, the old file whole, without a name or
    // when any step fails.
    bool SaveShadingFile(const uint8_t* data, uint32_t len, int count);
    // m_ShadingHeader (its count raised to len / 4) and the data as the record of the slot
    // m_dwFlashAddr, m_dwFlashSize; with no slot selected, as the file. True without a write when
    // the first ShadingFile value is 0; false when the save failed (the old set stays).
    bool WriteShadingDataToFlash(const uint8_t* data, uint32_t len);
    // Saves a calibrated set where it belongs: the interleaved colour layout to flash when sets go
    // there, every other layout to the file (count copies of the data).
    bool SaveShadingSet(const uint8_t* data, uint32_t len, int count, bool interleavedColour);
    // Loads the stored set that fits the current scan into the front end and the controller's
    // shading memory: from its slot when sets go to flash and it has one (its file when the slot
    // is empty: the layouts flash does not hold are saved there), else from its file. False when
    // none fits, a stored record is refused, a set (or plane) is longer than the room the image
    // memory's plan gives it (nothing written then) or a write fails.
    bool SetShadingData();
    // Cuts the planar block of m_ShadingHeader to the scan's window at its resolution, in place;
    // answers the bytes of one plane (0 for an interleaved block, -1 for a window it cannot cut).
    int AbstractShadingData(uint8_t* block);
    // halfWords values into the controller's shading pages (shading_store::NormalizeWriteBuf).
    int NormalizeWriteBuf(uint16_t* dst, const uint16_t* src, int halfWords);
    // Erases the flash region of a source's slots (0 reflective, 4 feeder); nothing calls it.
    void EraseShadingDataOnFlash(int source);
    // Kept for their callers; they find nothing.
    bool IsShadingDataExist() { return false; }
    bool GetShadingPath(char*, int&) { return false; }
    // A stored set's file opened with permission (kOpenRead, kOpenWrite, kOpenReadWrite): its
    // reference (above 0) for CloseOpenFile, or 0 when it cannot be opened; a missing file is
    // never created (ShadingFileOpen.cpp). Only the 32-bit library opens files this way; the
    // 64-bit libraries answer 0 for every file.
    static constexpr signed char kOpenRead = 1, kOpenWrite = 2, kOpenReadWrite = 3;
    int16_t CreateOpenFile(const char* path, signed char permission);
    static void CloseOpenFile(int16_t file);

protected:
    // One half of a stored set: from its slot or its file, checked.
    bool LoadShadingHalf(int source, int bits, int dpi, uint32_t scanDpi, bool fromFlash, ShadingHeader& header,
                         std::vector<uint8_t>& block);
    // An interleaved block in the controller's page layout to addr (of the slave chip with
    // slaveChip). Refused, with nothing written, when the layout is longer than room bytes: it
    // would run into whatever lies behind it.
    bool WriteShadingBlock(uint32_t addr, const std::vector<uint8_t>& block, bool slaveChip,
                           uint64_t room = UINT64_MAX);

    // ---- Shading pass helpers (ShadingPasses.cpp) ----
    // DUMMY, STRPIXEL, ENDPIXEL and DPISET of the shading window into the image; false, nothing
    // set, when the settings give no window.
    bool SetShadingWindow(bool whitePass);
    calibration::WindowInputs ShadingWindowInputs();
    // The pass's scan started: the scan table first with scanTable, the register image, the front
    // end, SCAN and MOVE, each only after the one before succeeded; SCAN goes back to 0 when MOVE
    // fails.
    bool StartShadingScan(bool scanTable);
    // The work buffer for lines of the chip's image now set: released and allocated anew, the
    // lead-in and coefficient words at dark 0 and unity gain. False without memory or a usable
    // line.
    bool NewShadingWork();
    // The trimmed means of lines lines (dropLow, dropHigh) over the sum area, read from the chip
    // started after t0; waits validTicks for the first words, pauses pauseMs before SCAN goes 0.
    bool MeasureShadingLines(int lines, int dropLow, int dropHigh, uint32_t t0, int validTicks, int pauseMs);
    // The trimmed-mean rows of the work buffer.
    calibration::TrimRows WorkTrimRows(int dropLow, int dropHigh);
    // The coefficient words of the work buffer, by the chip's layout, to the shading memory: the
    // dark pass's (dark) or the white pass's with its targets, which it also saves.
    // With sideAddr, the words of one side of a duplex pair go there (the white pass's set always
    // to its file), and a line-rate chip gets none.
    bool BuildDarkWords(std::optional<uint32_t> sideAddr = std::nullopt);
    bool BuildWhiteWords(const uint32_t target[3], bool& saved, std::optional<uint32_t> sideAddr = std::nullopt);
    bool WriteCoefficientWords(bool whitePass, std::optional<uint32_t> sideAddr = std::nullopt);
    // The dark pass's way back after its extra move (PixelDarkFilter value 4; nothing without one).
    void DarkWayBack(int extraMove);
    // The white pass's LINESEL; no value, logged, for a zero divisor.
    std::optional<int> WhiteLineSelOrLog();
    // The front end's gain scaled by PostGain into the header, and the white targets.
    void WhiteGainAndTargets(uint32_t target[3]);
    // The carriage position moved on by the white lines' travel.
    void FollowWhiteTravel();
    // The coefficient words as the stored form has them (little-endian), count words from first.
    std::vector<uint8_t> CoefficientBytes(const uint32_t* first, size_t count, int copies = 1);

    calibration::WorkLayout m_ShadingWork{};  // regions of m_pScanBuf while it is the work buffer
    bool m_bShadingWork = false;              // m_pScanBuf holds the dark pass's coefficient words
    int m_nShadingLineBytes = 0;              // the line the work buffer was laid out for
    int m_nDuplexDarkBytes = 0;               // bytes of each side's dark words in m_pDuplexShading

public:

    // ---- State, in the engine's order -----------------------------------------------------------
    std::atomic<int> m_nScanStatus{0};      // 0, -81 jam, -82 cover open, 6 end of page
    bool m_bFillStarted = false;            // the front end fills the rest of a short page
    std::atomic<bool> m_bPaperSeen{false};  // the scan task saw the feeder's paper sensor report the page
    std::atomic<bool> m_bCoverOpen{false};  // the scan task saw the cover open
    std::atomic<bool> m_bDocJam{false};     // the scan task saw a document jam
    bool m_bFindingOrigin = false;          // an origin search is in progress
    int m_nDuplexLineOffset = 0;            // lines the rear side of a duplex page lags the front
    int m_nPollingInterval = 500;           // ms; nothing reads it
    int m_AreaOrigin[2] = {};               // flatbed scan origin x, y (UnitDpi units)
    int m_AreaShading[5] = {};              // the settings' AreaShading
    int m_AreaPage[5] = {};                 // page left, top, width, (unread), origin factor (UnitDpi units)
    int m_AdfOrigin[2] = {};                // feeder origin x, y (UnitDpi units)
    int m_nGrayFilter = 0;                  // colour channel of gray output as FILTER: 1 R, 2 G, 3 B; 0 none
    int m_nAdfPages = 0;                    // pages fed in the current continuous feed (0: first)
    bool m_bNoAverage = false;              // hardware averaging off for this scan
    std::atomic<bool> m_bScanning{false};   // a scan runs; gates the scan task and the button polling
    std::atomic<bool> m_bScanThreadActive{false};  // the scan task has armed its transfer and not yet stopped the chip
    bool m_bCalibrated = false;             // calibration of the current scan is done

    // Geometry of the line ring.
    int m_nStagger = 0;
    int m_nPixelStep = 0;
    int m_nLineLength = 0;
    int m_nReadLines = 0;
    int m_nBufLines = 0;
    int m_nDelayLines = 0;
    int m_nRingChunks = 0;
    std::atomic<int> m_nRingChunkBytes{0};  // bytes the reader released since the last free-chunk signal
    int m_nChunkLines = 0;                  // bulk chunking of the scan task
    int m_nChunkLinesLeft = 0;
    int m_nLineFrac[6] = {};                // fractional line offset of each read pointer
    int m_nFracDiv = 0;                     // their divisor (the sensor's dpi)
    bool m_bInterpolate = false;            // a fraction is not 0
    int m_nBwThreshold = 0;                 // threshold of the software conversion to 1 bit

    // The line ring and its end; between scans also the shading passes' work buffer.
    std::unique_ptr<uint8_t[]> m_pScanBuf;
    uint8_t* m_pScanBufEnd = nullptr;
    // The two rings of a duplex scan.
    std::unique_ptr<uint8_t[]> m_pDuplexBufA;
    uint8_t* m_pDuplexBufEndA = nullptr;
    std::unique_ptr<uint8_t[]> m_pDuplexBufB;
    uint8_t* m_pDuplexBufEndB = nullptr;

    // Free ring slots; ready lines (one ring, duplex ring A, duplex ring B).
    std::unique_ptr<platform::Semaphore> m_semFree;
    std::unique_ptr<platform::Semaphore> m_semReady;
    std::unique_ptr<platform::Semaphore> m_semReadyA;
    std::unique_ptr<platform::Semaphore> m_semReadyB;
    // Made with the scan task and with the button task: each task's end notice.
    std::unique_ptr<platform::Semaphore> m_queueScan;
    std::unique_ptr<platform::Semaphore> m_queueInterrupt;
    std::unique_ptr<platform::Task> m_taskScan;

    bool m_bSoftMap16 = false;               // a 16-bit scan's gamma maps applied in software
    std::unique_ptr<uint8_t[]> m_pMirrorBuf;  // one-line work buffer of the mirror path
    uint8_t* m_pMirrorDst = nullptr;          // and its destination
    bool m_bMultiTG = false;                 // multi-timing-generator exposure set-up
    std::unique_ptr<platform::Task> m_threadPolling;  // the polling thread (never started)

    uint8_t* m_pLine[6] = {};    // read pointers into m_pScanBuf
    uint8_t* m_pLineA[6] = {};   // and into the duplex rings
    uint8_t* m_pLineB[6] = {};

    ShadingHeader m_ShadingHeader = {};              // header of the current shading set
    std::unique_ptr<uint8_t[]> m_pDuplexShading[3];  // work buffers of the duplex feeder's shading pass
    ShadingHeader m_ShadingHeaderRear = {};          // header of the rear side's set
    char m_szShadingFile[256] = {};                  // path of the current shading file
    int m_nDiscardLines = 0;                         // leading lines the API's reader still drops
    int m_nLastError = 0;                            // 0, or -1 shading unusable, -2 transparency unit not ready
    std::unique_ptr<platform::Task> m_taskInterrupt;  // the button task
    std::unique_ptr<platform::RecursiveMutex> m_hInterruptMutex;  // nothing sets it
    bool m_bInterruptStarted = false;                // nothing reads it
    uint32_t m_dwFlashAddr = 0;                      // flash slot of the current shading set
    uint32_t m_dwFlashSize = 0;

private:
    // ---- Origin finding helpers (ScanOrigin.cpp) ----
    class OriginScanState;
    // The search's gray window as the output image; false for a window it cannot search.
    bool SetOriginSearchImage(const int* area, OriginScanState& state);
    // The scanned window, one row per chip line as GetLine hands it over, at xDpi across and
    // yDpi down.
    struct OriginWork {
        std::vector<uint8_t> image;
        int bytesPerLine = 0;
        int lines = 0;
        int xDpi = 0;
        int yDpi = 0;
    };
    // Starts the programmed scan when ok, reads the window into work and stops the scan in
    // every case; whether every step succeeded.
    bool ScanOriginWindow(bool ok, OriginWork& work);
    // The window as the output image, the scan parameters, the calibration and the gamma off,
    // each after the one before succeeded.
    bool SetUpOriginScan(const int* area, OriginScanState& state);
    // The origin of the flatbed or the feeder with its validity word into user block 1, the rest
    // of the block as the scanner holds it (zeroed when it cannot be read); the write's result.
    bool StoreOrigin(bool feeder, int x, int y);
    // ---- Calibration sequence helpers (CalibrationSequence.cpp) ----
    bool LiveCalibration();
    bool RunPassSteps();
    int FilmCalibration(int source);
    // ---- Feeder calibration helpers (CalibrationFeeder.cpp) ----
    // The file (and, with flash, the slot) of the feeder set of s for that side.
    void NameFeederSet(SHADING* s, int side, bool rear);
    void SelectFeederPaths();
    int LoadCalibrationSheet();
    bool CoverClosedForWalk();
    bool FeederWalks(const std::vector<int>& dpis, int& code);
    // ---- Duplex shading helpers (ShadingDuplex.cpp) ----
    bool ReadDuplexLines(int lines, uint32_t t0, int validTicks, std::vector<uint16_t>& sides);
    bool DuplexSideWords(const std::vector<uint16_t>& sides, int lines, bool rear, int dropLow, int dropHigh);
    void FeederSwitchOver(bool on);
    // ---- Scan start helpers (ScanStart.cpp) ----
    struct KeptMoveFields;
    KeptMoveFields KeepMoveFields();
    void RestoreMoveFields(const KeptMoveFields& k);
    bool IsMirroredScan();
    void SetMultiTGExposure();
    void SetCounterBits(bool feeder);
    // LINCNT for lines image lines (three planes a line of line-rate or contact-sensor colour);
    // false, nothing set, when the count passes the chip's counter (MaxLineCount).
    bool SetLineCount(int64_t lines, bool write = false);
    int64_t LineCountOf(int64_t lines);
    bool LineCountFits(int64_t lines);
    bool NeedsPrefeed();
    void Prefeed();
    // ---- Scan task helpers (ScanTask.cpp) ----
    bool IsFeederScan();
    bool StartChip(int mode);
    // Stops the chip of a started scan once, whichever side comes first.
    void StopChip();
    void EndTask();
    // Drops the free and ready counts; only once the task is joined.
    void DropSemaphores();
    bool ArmChunk(uint32_t bytes);
    bool FeederChunkChecks(int& linesLeft, int startLines);
    // A feeder that jammed or whose cover opened while its page is read, looked at no more often
    // than every tenth of a second of the clock (since lastCheck): the scan status, the flag the next
    // page's start reads and the end of the scan. True when the page cannot go on.
    bool FeederFault(platform::Micros& lastCheck);
    // Bytes of one line as the chip sends it: both sides of a duplex line, the three channels of a
    // colour-to-gray one.
    int ChipLineBytes() const;
    // Lines the task reads with one bulk read at most: a chip line, or as many as fill
    // 256 KiB within the ring slots the reader leaves free once it has caught up (the ring less
    // the delay lines it keeps), so that the task and the reader meet once a ringful.
    int TaskBatchLines() const;
    // Takes the free slots of `lines` chip lines (both rings' in side mode 6) at once: the lines
    // taken, 0 when they did not come within the task's wait, -1 when the scan is being stopped.
    int TakeFreeSlots(int lines);
    // A raw duplex line (halves of bpl bytes) into the front side's line (front) and the rear
    // side's (rear): a colour line's greens, crossed between the halves by the sensors' wiring,
    // are swapped back to their own sides first; then DuplexImageProcess.
    void SplitDuplexLine(unsigned char* raw, unsigned char* front, unsigned char* rear, int bpl);
    std::atomic<bool> m_bChipStarted{false};  // SCAN went to 1 and nothing has stopped it yet
    bool m_bPaperReported = false;            // the task's paper sensor reported this page
    // ---- Static line scan helpers (ScanStatic.cpp) ----
    bool ProgramStaticScan(int ccdAdjust);
    void SelectStaticFeederAndPower();
    bool ArmStaticRead(int lines);
    bool ReadStaticChipLine();
    void EndStaticRead();
    int m_nStaticChipLines = 0;  // lines each controller delivers in the armed read
    int m_nStaticLineBytes = 0;  // the line buffer's bytes (m_imgOut's at the start)
};

// Lines the reader has given back to the scan task since the chip last stopped.
extern std::atomic<int> g_SemaphoreCounter;
// The header of the last successful calibration, stored or live, with the front end's codes it
// left in force; the next page of a continuous feeder scan sets the front end from it.
extern ShadingHeader g_ShadingPrev;
