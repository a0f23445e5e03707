// Host-side images of the controller's and the analog front end's registers, each with the list of
// registers changed since the last send (the dirty list).
//
// Every layer edits registers here first; the USB layer then sends the dirty registers in list
// order, which is the order in which they were first marked since they were last sent. Both lists
// are doubly linked through fixed arrays indexed by register address, so marking and unmarking
// take constant time and never allocate.
//
// The host thread, the scan task and the button task share the images and lists. Each operation
// here holds ImageLock(); a layer that changes several registers that belong together (a field
// over several registers, a settings level) or sends a pending list holds it across the whole,
// so that no other thread sees, sends or clears half of it. The USB layer takes the same lock for
// its request sequences, so a send never interleaves with another thread's update.
#pragma once

#include <array>
#include <cstdint>

#include "RecursiveMutex.h"

// Number of controller registers in the image (addresses 0x00 to 0xFE); 0xFF means "none".
inline constexpr int MAXREGS = 255;
// Number of analog-front-end registers in the image (addresses 0 to 47).
inline constexpr int MAXAFEREGS = 48;

// Stops the program when a programming error breaks an invariant. Unlike assert() it stays on in
// release builds: going on would corrupt the register images.
#define DRIVER_ASSERT(expr) \
    ((expr) ? static_cast<void>(0) : DriverAssertFailed(#expr, __FILE__, __LINE__))
[[noreturn]] void DriverAssertFailed(const char* expr, const char* file, int line);

class CRegister {
public:
    CRegister();
    virtual ~CRegister();

    // Copies would leave other layers' pointers into the images pointing at the original.
    CRegister(const CRegister&) = delete;
    CRegister& operator=(const CRegister&) = delete;

    // Appends r to the chosen dirty list (afe: the front end's, else the controller's) unless it is
    // listed already. A controller address of 0xFF is a programming error and stops the program;
    // a front-end address of 48 or above is ignored.
    void SetLink(uint8_t r, bool afe);
    // SetLink for first, first + 1, ... (count registers, rising); addresses past the end of the
    // chosen image are ignored. Nothing for count <= 0.
    void SetLinks(uint8_t first, int count, bool afe);
    // Takes r off the chosen list; nothing if r is not listed or out of range.
    void ClearLink(uint8_t r, bool afe);
    // Empties the chosen list.
    void ClearAllLink(bool afe);

    // Writes the low count bytes of value into registers first .. first + count - 1, most
    // significant first, and marks each of them in rising order. count 1 to 4 (more is a
    // programming error); nothing for count <= 0; registers past 0xFE are ignored.
    void SetRegs(uint8_t first, uint32_t value, int count);
    // Registers first .. first + count - 1 composed big-endian (first = most significant byte).
    // count 1 to 4 (more is a programming error); 0 for count <= 0; registers past 0xFE read 0.
    uint32_t GetRegs(uint8_t first, int count) const;

    // Writes the chosen dirty list, head to tail, into buf in the wire form: controller registers
    // as {address, value} pairs, front-end registers as six bytes {0x51, address, 0x3A, high byte,
    // 0x3B, low byte}. len gives the buffer size in bytes and comes back as the bytes written;
    // entries that do not fit whole are left out. The list is not changed.
    void GetAddrData(uint8_t* buf, uint32_t& len, bool afe) const;

    // The images themselves; the pointers stay valid for the object's lifetime. A change made
    // through them reaches the device only if the register is also marked with SetLink; while
    // other threads run, make it under ImageLock().
    uint8_t* GetRegBuf() { return m_reg.data(); }
    uint16_t* GetAfeBuf() { return m_afe.data(); }

    // The count bytes (1 to 4; more is a programming error) composed with the first one most
    // significant; 0 for count <= 0.
    static uint32_t Big2LittleEndian(const uint8_t* bytes, int count);

    // The lock of both images and both lists (recursive; see the top of this file).
    platform::RecursiveMutex& ImageLock() const { return m_imageLock; }

protected:
    static constexpr uint8_t kNone = 0xFF;  // "no register" in the lists

    std::array<uint8_t, MAXREGS> m_reg;      // controller register image, by address
    std::array<uint16_t, MAXAFEREGS> m_afe;  // front-end register image, by address

private:
    struct Link {
        uint8_t prev;
        uint8_t next;
    };
    // One dirty list over a fixed array of links indexed by register address. An address that is
    // not listed has both links kNone; an empty list has head = tail = kNone.
    template <int N>
    struct DirtyList {
        uint8_t head;
        uint8_t tail;
        std::array<Link, N> links;

        void Clear();
        void Mark(uint8_t r);    // r < N
        void Unmark(uint8_t r);  // r < N
        uint8_t Next(uint8_t r) const { return links[r].next; }
    };

    DirtyList<MAXREGS> m_regList;
    DirtyList<MAXAFEREGS> m_afeList;
    mutable platform::RecursiveMutex m_imageLock;
};
