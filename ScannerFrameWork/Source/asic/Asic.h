// Chip-independent control of the scanner's controller.
//
// CAsic holds the five chip maps and offers every register field of any of them as a forwarder
// named after the field with a leading underscore (_LPERIOD for LPERIOD). On every call a
// forwarder reads the release number (Bcd()) and hands its arguments unchanged to the map that
// serves the field on that release, as maps/Forwarders.def routes it; where no map serves it,
// it answers without touching anything: a setter true (_MTRTBL from 0x600: false), a getter 0.
//
// On the forwarders the class builds the controller operations that the scan engine and the
// front ends use. Each section below names the unit that implements it, one unit per concern;
// the arithmetic that needs no device (sensor geometry, motor tables, the split of a move) goes
// into free functions beside their unit, so that tests can call them with tables of cases.
#pragma once

#include "asic/AsicTiming.h"
#include "asic/UserData.h"
#include "chips/GL646.h"
#include "chips/GL841.h"
#include "chips/GL843.h"
#include "chips/GL843Ex.h"
#include "chips/GL846.h"

#include <atomic>
#include <cstdint>

class CAsic : public virtual CGL846,
              public virtual CGL843Ex,
              public virtual CGL843,
              public virtual CGL841,
              public virtual CGL646 {
public:
    CAsic();
    virtual ~CAsic();

    // ---- Chip selection and field forwarders (Asic.cpp) ---------------------------------------
    // Field forwarders: bool _FIELD(int value, bool write) and int _FIELD(bool read).
#define QUENLOR_FORWARD_DECLARE_SET(name) bool _##name(int value, bool write);
#define QUENLOR_FORWARD_DECLARE_GET(name) int _##name(bool read);
#define QUENLOR_FORWARD(name, form, route) QUENLOR_FORWARD_DECLARE_##form(name)
#include "chips/maps/Forwarders.def"
#undef QUENLOR_FORWARD_DECLARE_SET
#undef QUENLOR_FORWARD_DECLARE_GET

    // Memory-map forwarders, served by the device's own chip; 16-bit answers are zero-extended.
    uint32_t _UserAddr(int n);     // user block n
    uint32_t _ImageAddr();         // start of the image buffer
    uint32_t _MotorAddr(int n);    // motor table n, counted from 0
    uint32_t _GammaAddr(int n);    // gamma table of colour channel n
    uint32_t _ShadingAddr(int n);  // shading memory of colour channel n

    // ---- Sensor timing and geometry (AsicTiming.cpp) ------------------------------------------
    // Values read from the register image (never from the device) and the settings; none of
    // them writes a register. A divisor the settings or the chip leave at 0 gives 0.
    bool IsCis();          // contact image sensor (CISSET)
    int SensorDpi();       // setting HwDpi when above 0, else AsicDpi()
    int AsicDpi();         // 600 << DPIHW
    int MaxLineCount();    // largest line count of a scan: 0x3FFFF on the GL646 range, else 0xFFFFF
    bool IsLineRate();     // the sensor is clocked per line (GL646 and GL841 ranges only)
    bool IsPixelRate();    // the sensor is clocked per pixel
    bool IsColor();        // FILTER 0
    bool IsBW();           // LINEART 1
    bool Is16Bits();       // BITSET 1
    bool IsGray();         // neither colour nor line art
    int LinePixels();      // pixels between STRPIXEL and ENDPIXEL at DPISET
    int PixelBits();       // 1, 8 or 16 bits, three times that in colour
    int LineBytes();       // bytes of one line of the chip's image
    int MaxStep();         // entries of a motor table the chip steps through: 256 or 512
    int Position() const { return m_iPosition; }
    void Position(int units) { m_iPosition = units; }
    int PixelClock();      // system clocks per pixel; 0 for a scan mode without one
    int PixelTime();       // nanoseconds per pixel at the system clock
    int MinTG();           // shortest line period the sensor's speed allows, in the timing unit
    int UsbRate();         // transfer rate of the connection, from the settings or the defaults

    // Scales the red, green and blue exposures by pct[0..2] percent and refits the line period
    // and timing unit (TGTIME, LPERIOD, EXPR/EXPG/EXPB, EXPDMY as the sensor needs), each field
    // set with write as its write flag. Stops at the first set that fails. False also when the
    // period still exceeds 16 bits at the largest timing unit (it is set clamped) and, for a
    // sensor exposing each channel separately, without the setting SensorSpeed (nothing set).
    bool AdjustTG(const int* pct, bool write);
    // Sets MAXWD, the DRAM word limit, for the scan image being set up (m_imgScan).
    bool SetMAXWD(bool write);
    // Sets BUFSEL to 5.
    bool SetBUFSEL(bool write);

    // State shared with the scan engine; all of it starts at zero.
    int m_iPosition = 0;                      // carriage position in UnitDpi units, 0 at home
    uint16_t m_wMotorTable[2][2048] = {};     // last built motor tables: [0] scan, [1] fast move
    int m_iMotorSteps[2] = {};                // valid entries of each table
    uint16_t m_wBankSize = 0;                 // image DRAM bank size in KiB (GL846)
    uint32_t m_dwBankAddr[10] = {};           // image DRAM bank addresses (GL846)

    // ---- Motor tables (AsicMotor.cpp) ---------------------------------------------------------
    // Acceleration tables from the model's settings, speeds to step periods, written where each
    // chip keeps them; the scan motion fitted to the line period; the GL846 motor phase table.
    // Values read from the register image and the settings; a divisor left at 0 gives 0.
    int StepTime(int step, bool fast);       // period before step of the fast or scan table
    int Step2Unit(int steps, bool fast);     // motor steps to UnitDpi units (MotorDpi, FSTPSEL/STEPSEL)
    int Unit2Step(int units, bool fast);     // UnitDpi units to motor steps
    int MotorUnitTime();                     // nanoseconds of one motor clock
    // Converts count speeds of src into step periods in dst (may be src), raising TGTIME and
    // halving LPERIOD and the exposures (set pending) while a period exceeds 16 bits. False, with
    // nothing changed, without a motor clock or when TGTIME cannot be raised far enough.
    bool ConvertPPS(const uint16_t* src, uint16_t* dst, int count);
    // The line period, exposures and their timing unit as the register image holds them, and
    // the same set in the image, pending for the next register write.
    asic_timing::LineTiming ImageTiming();
    void SetImageTiming(const asic_timing::LineTiming& t);

    // ---- Motor tables: building, writing, fitting (AsicMotorTables.cpp) ------------------------
    // Bus address of the GL846 motor phase table.
    static constexpr uint32_t kMotorPhaseAddr = 0x1000A00;

    // The motor reference selection (0 to 3) that picks the settings' motor data of a move.
    int GetVref(bool fast);
    // Builds the fast-move (fast) or scan table into m_wMotorTable[1] or [0] from the settings'
    // "Motor" data: slope data with the step-type and reference selectors, the plain slope, a
    // curve with the selectors, the plain curve, in that order (slope data without entries and a
    // curve exponent of 0 or below count as absent). Speeds become step periods (ConvertPPS). On
    // success t points at the table and n holds its entries; false, the table as it was, when no
    // data is found, a curve would exceed 2048 entries or the periods cannot be formed.
    bool GetMotorTable(uint16_t*& t, int& n, bool fast);
    bool GetScanTable(uint16_t*& t, int& n);
    bool GetFastTable(uint16_t*& t, int& n);
    // Writes count entries of t as table k (1 to 5) where the chip keeps it: the chip's memory,
    // or on the GL843 range its SRAM (MTRTBL cleared after). False, nothing sent, for a table
    // larger than the chip's slot.
    bool WriteMotorTable(int count, int k, const uint16_t* t);
    // The scan table as last built (and fitted) to the chip's scan tables; the later tables of a
    // call are written only while the earlier ones succeed.
    bool WriteScanTable();
    // Builds the fast-move table and writes it to the chip's fast tables.
    bool WriteFastTable();
    // A scan table of one constant period (one entry per colour line on a line-clocked or
    // contact sensor below the GL846 range) written to the scan tables.
    bool WriteStaticScanTable(int count, uint16_t value);
    // The GL846 motor phase table of mode 1 or 2 (other modes: cleared); true on other chips.
    bool WriteMotorPhaseTable(int mode);
    // Fits the scan table to the line period for a scan at ydpi lines per inch: the step period
    // (raising TGTIME and halving the line period and exposures, pending, while it exceeds 16
    // bits), the table flattened from the first entry at or below it, and STEPNO and FASTNO set
    // to the acceleration steps with write as the write flag. A period the table does not reach
    // within the acceleration STEPNO counts raises LINESEL (image) until it does. False without a
    // motor resolution or table, when a set fails, when the period still exceeded 16 bits at the
    // largest unit (then clamped, the rest done), or when even LINESEL 15 leaves the period out of
    // the table's reach (the rest done).
    bool SetSTEPNO(int ydpi, bool write);
    // The acceleration steps now set (STEPNO, from the device with read), in table entries.
    int GetSTEPNO(bool read);

    // ---- Carriage and feeder movement (AsicMove.cpp) ------------------------------------------
    // Fast moves of the carriage and the feeder's paper, the way home, the waits for motor, scan
    // and home states, and the paper, cover and jam sensors. A move programs its distance into
    // the fast-move fields (FMOVNO, FEEDL), writes the register image and the fast-move table and
    // starts the motor with MOVE; the line period, exposures, ACDCDIS and FEEDL (and for the
    // feeder STEPTIM) are restored in the image afterwards, pending for the next register write.
    // Waits count ticks of 1/60 s on the platform clock and poll every millisecond.

    // Sensors, each read from the device.
    bool IsHome();        // home sensor set; the position becomes 0 then
    bool DocSensor();     // a document present (the home sensor's input, inverted from 0x258)
    bool AdfSensor();     // the feeder's paper sensor (ADFSNR)
    bool CoverSensor();   // GPIO16
    bool DocumentJam();   // DOCJAM
    // Wait while the motor runs (10 ms more when it ran), while the chip delivers data (on the
    // GL646 range 10 ticks whatever it reports), or until the home sensor is set with the motor
    // stopped; each at most ticks.
    void WaitMotorStop(int ticks);
    void WaitScanStop(int ticks);
    void WaitHomeStop(int ticks);
    // Moves the carriage by units (UnitDpi units; negative towards home) on the flatbed motor
    // and returns while it moves. The position follows at once; it stays at 0 or above, and with
    // clamp a move past home is shortened to end there. False for a move of 0 steps (the
    // position kept as moved) and when a write fails (the motor not started, the position back).
    bool MoveCarriage(int units, bool clamp);
    // True at home; otherwise starts a move of 13 inches towards home when the motor is idle and
    // answers false.
    bool HomeCarriage();
    // Feeds the paper by steps motor steps (negative backward) and waits for the feed to end;
    // the flag has no effect. False when a write of the set-up, the start or the stop failed
    // (the stop is tried all the same).
    bool MoveAdf(int steps, bool flag);
    // Feeds until the paper sensor changes (at most 10000 ticks, 1000 with full false, the
    // distance then halved). True once the feed ran and stopped, also when the sensor did not
    // change in time; false when a write failed.
    bool AdfLoadPaper(bool full);
    // Feeds the sheet out until the paper sensor reports it gone, at most EjectPaperDelayTime
    // ticks (15000 when 0) from the call: the last sensor reading, false when the move could
    // not be started or stopped.
    bool AdfEjectPaper();
    // Feeds until no paper is left, at most 30000 ticks. True once the feed ran and stopped, also
    // at the time limit; false when a write failed.
    bool AdfEjectAllPaper();

    // ---- Clocks, lamp and user data (AsicLamp.cpp) --------------------------------------------
    // Clocks from the setting SystemClock (MHz). The system clock: CLKSET (pending) and the USB-side
    // clock register, nothing below the GL841 range; false, nothing changed, for a clock without a
    // code or whose code does not fit this chip's CLKSET. The bus clock and the second chip's
    // clocks exist on the GL846 range only (elsewhere the bus clock answers true, the second
    // chip's false).
    bool SetSystemClock();
    bool SetAHBClock();
    bool Slave_SetSystemClock();
    bool Slave_SetAHBClock();
    bool Slave_SPIinit();  // false: there is no second chip's SPI to set up

    // The lamp XPASEL selects: 0 reflective, 1 transparency (any other value counts as 1), -1 the
    // lamp selected last (by any front end). Its start tick is kept in three places: the process-wide
    // g_iLampStartTicks and g_fTALampEnable (the authority, shared by every front end), the
    // record's first two words, and m_nLampTick (restores a start tick lost while the lamp is on).
    // Switching on restarts the tick unless the same lamp was already on; the tick is never 0
    // while on. With the setting LampType 1 the lamp power is a level, otherwise it is pulsed
    // (0 then 1 on, 1 then 0 off). False when a lamp write failed; the ticks change all the same.
    // A selection that failed switches no power on; switching off goes ahead regardless.
    bool LampOn(bool on, int select);
    // Reads the lamp status from the device (the reflective lamp's too when the transparency
    // lamp is selected but dark) and brings the record and m_nLampTick in step with the globals.
    bool IsLampOn();
    // Copies the globals into the record and answers the start tick.
    int LampTick();

    // The user-data record in user block n (UserData.h). A read clears the record first and is
    // true when the block holds the marker (the record keeps what was read either way); a write
    // stores the marker; a clean writes 32 zero bytes. With the setting DisableUserData 1 none of
    // them touches the device and all answer true.
    bool ReadUserData(int n);
    bool WriteUserData(int n);
    bool CleanUserData(int n);
    tagUSERDATA m_UserData;

    // ---- Power, sensor and switch selections (AsicSwitch.cpp) ---------------------------------
    // The switches the model's settings wire to controller pins. A switch key is {register, mask
    // [, value]}; a register outside 1 to 0xFE means the model has no such switch, and the
    // operation leaves the hardware alone (true; LampLowPowerSel false). Every change is one
    // read-modify-write of the device register under the USB lock, the bits taken as their low 8;
    // a failed read writes nothing and answers false. An operation over several keys answers false
    // when any read or write failed; switching off goes on through every key, switching on stops.
    // Sources: -1 none, 0 reflective, 1 positive, 2 negative, 4 feeder, 8 sheet feeder; sides 2
    // front, 4 rear, 6 both.
    bool LampLowPowerSel(bool on);        // LampWarm: on sets the mask, off clears it
    // HomeSwitch: sel puts value in the mask, !sel the other setting; answers whether the masked
    // bits stood at value before (false when the read failed).
    bool SwitchHomeSensor(bool sel);
    bool HomeSel(int source);             // HomeSwitch: 4 the other setting, else value
    // MotorReg {register, flatbed mask, feeder mask} (or 0xA6 with 0x02, 0x04 when absent and
    // Slave is 0): clears the mask of the motor wanted, sets the other; sets MTRPWR, ADFSEL,
    // GPOADF or the feeder's step types on the way.
    bool MotorSel(int source);
    bool AdfSideSel(int side);            // AdfSideSwitch: 2 the other setting, 4 value
    bool MotorPowerSel(bool on, int source);  // MotorPower*Sel: the motor of the source on, the rest off
    bool AfeClockSel(bool on);            // AfeClockSwitch: a value of 0 makes the bits active low
    bool CisPowerSel(bool on, int source, int side);  // CisPowerSwitch, or the three sensor keys
    // Reads SystemPowerReg into m_bBusPower (bus power when the masked bits equal value).
    bool CheckSystemLowPower();
    // Sets MotorBusPowerReg for the supply that SystemPowerReg reports (not stored).
    bool MotorBusPowerControl();
};

// The lamp's start tick (0: off) and whether the transparency lamp is selected, shared by every
// front-end object and thread of the process.
extern std::atomic<int> g_iLampStartTicks;
extern std::atomic<bool> g_fTALampEnable;
