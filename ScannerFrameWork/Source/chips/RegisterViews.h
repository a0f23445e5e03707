// The register views that the field mechanics of RegField.h serve: the controller's register
// image and the analog front end's, each with its pending list, sent and re-read through the USB
// layer and guarded by the images' lock. A view is a handle on the object; make one where it is
// used.
#pragma once

#include "chips/RegField.h"
#include "usb/IOUSB.h"

#include <cstdint>

namespace regfield {

// The controller's registers: 8-bit entries, a field over several registers sent in one request.
class ControllerView {
public:
    using Entry = uint8_t;

    explicit ControllerView(CIOUSB& io) : m_io(io) {}

    uint8_t* Image() const { return m_io.GetRegBuf(); }
    void Mark(uint8_t first, int count) const { m_io.SetLinks(first, count, false); }
    bool Send(uint8_t first, int count) const
    {
        return m_io.WriteRegs(first, Image() + first, static_cast<uint32_t>(count), true);
    }
    void Reread(uint8_t first, int count) const
    {
        (void)m_io.ReadRegs(first, Image() + first, static_cast<uint32_t>(count));
    }
    platform::RecursiveMutex& Lock() const { return m_io.ImageLock(); }

private:
    CIOUSB& m_io;
};

// The analog front end's registers 0 to 47: 16-bit entries, each sent and read back on its own
// (CIOUSB::WriteAfe, CIOUSB::ReadAfe). Its field tables pass RowsWellFormed(table, 16, MAXAFEREGS).
class FrontEndView {
public:
    using Entry = uint16_t;

    explicit FrontEndView(CIOUSB& io) : m_io(io) {}

    uint16_t* Image() const { return m_io.GetAfeBuf(); }
    void Mark(uint8_t first, int count) const { m_io.SetLinks(first, count, true); }
    // Every register is sent, also after a failure; the answer is whether all went.
    bool Send(uint8_t first, int count) const;
    // Each register is read back into its entry, which keeps what a failed read leaves there.
    void Reread(uint8_t first, int count) const;
    platform::RecursiveMutex& Lock() const { return m_io.ImageLock(); }

private:
    CIOUSB& m_io;
};

// Compiled once, in RegisterViews.cpp, rather than into every accessor.
extern template bool Set(const ControllerView&, const RegField&, int, bool);
extern template int Get(const ControllerView&, const RegField&, bool);
extern template bool Set(const FrontEndView&, const RegField&, int, bool);
extern template int Get(const FrontEndView&, const RegField&, bool);

}  // namespace regfield
