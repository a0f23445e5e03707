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

#include "GL646.h"
#include "GL841.h"
#include "GL843.h"
#include "GL843Ex.h"
#include "GL846.h"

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
#include "Forwarders.def"
#undef QUENLOR_FORWARD_DECLARE_SET
#undef QUENLOR_FORWARD_DECLARE_GET

    // Memory-map forwarders, served by the device's own chip; 16-bit answers are zero-extended.
    uint32_t _UserAddr(int n);     // user block n
    uint32_t _ImageAddr();         // start of the image buffer
    uint32_t _MotorAddr(int n);    // motor table n, counted from 0
    uint32_t _GammaAddr(int n);    // gamma table of colour channel n
    uint32_t _ShadingAddr(int n);  // shading memory of colour channel n

    // The sections still to come, each in a unit of its own:
    //
    // ---- Sensor timing and geometry (AsicTiming.cpp) ------------------------------------------
    // The controller object's state; sensor and pixel geometry, pixel clock and pixel time, the
    // exposure adjustment, the DRAM word limit, the USB transfer rate, motor steps to positions.
    //
    // ---- Motor tables (AsicMotor.cpp) ---------------------------------------------------------
    // Acceleration tables from the model's settings, speeds to step periods, written where each
    // chip keeps them; the scan motion fitted to the line period; the GL846 motor phase table.
    //
    // ---- Carriage and feeder movement (AsicMove.cpp) ------------------------------------------
    // Fast moves of the carriage and the feeder's paper, the way home, the waits for motor, scan
    // and home states, and the paper, cover and jam sensors.
    //
    // ---- Clocks, lamp and user data (AsicLamp.cpp) --------------------------------------------
    // System, bus and second-chip clocks from the settings; the lamps and when they went on; the
    // user-data record kept in a user block of the chip's memory.
    //
    // ---- Power, sensor and switch selections (AsicSwitch.cpp) ---------------------------------
    // The switches the model's settings wire to controller pins (lamp power, home-sensor input,
    // motor selection, duplex side, ...): each read, changed under its mask and written at once.
};
