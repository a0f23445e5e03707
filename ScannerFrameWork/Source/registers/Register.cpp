/*
 * Keeps the register images and, for each image, a linked list of addresses waiting to be sent.
 * SetRegs stores bytes and marks their addresses in one step, while edits through the raw buffers
 * need a SetLink of their own. GetAddrData turns a list into bytes for the wire but leaves it as
 * it was, so the sender empties it with ClearLink or ClearAllLink. Hold ImageLock from the copy to
 * the clearing, or a change marked in between is dropped unsent.
 */
#include "registers/Register.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

void DriverAssertFailed(const char* expr, const char* file, int line)
{
    std::fprintf(stderr, "Assertion \"%s\" failed: file %s, line %d\n", expr, file, line);
    std::fflush(stderr);
    std::abort();
}

// ---------------------------------------------------------------------------------------------
// Dirty lists

template <int N>
void CRegister::DirtyList<N>::Clear()
{
    head = kNone;
    tail = kNone;
    // The links must be reset along with the ends, since Mark takes a leftover next link as a sign
    // that the address is listed.
    for (Link& link : links)
        link = Link{kNone, kNone};
}

template <int N>
void CRegister::DirtyList<N>::Mark(uint8_t r)
{
    if (tail == kNone) {
        head = tail = r;
        return;
    }
    // The tail needs its own test: it is listed although its next link is kNone, just like that of
    // an unlisted address.
    if (tail == r || links[r].next != kNone)
        return;  // listed already: keeps its place
    links[r].prev = tail;
    links[tail].next = r;
    tail = r;
}

template <int N>
void CRegister::DirtyList<N>::Unmark(uint8_t r)
{
    // For an unlisted address both links are kNone and neither end matches, so the steps below
    // change nothing.
    Link& link = links[r];
    if (head == r)
        head = link.next;
    if (tail == r)
        tail = link.prev;
    if (link.prev != kNone)
        links[link.prev].next = link.next;
    if (link.next != kNone)
        links[link.next].prev = link.prev;
    link = Link{kNone, kNone};
}

// ---------------------------------------------------------------------------------------------

CRegister::CRegister()
{
    m_reg.fill(0);
    m_afe.fill(0);
    ClearAllLink(false);
    ClearAllLink(true);
}

CRegister::~CRegister() = default;

void CRegister::SetLink(uint8_t r, bool afe)
{
    std::lock_guard lock(m_imageLock);
    if (afe) {
        if (r < MAXAFEREGS)
            m_afeList.Mark(r);
        return;
    }
    DRIVER_ASSERT(r < MAXREGS);
    m_regList.Mark(r);
}

void CRegister::SetLinks(uint8_t first, int count, bool afe)
{
    std::lock_guard lock(m_imageLock);
    const int end = afe ? MAXAFEREGS : MAXREGS;
    // SetLink locks again under the lock held here, which works only because the mutex is
    // recursive.
    for (int i = 0; i < count && first + i < end; ++i)
        SetLink(static_cast<uint8_t>(first + i), afe);
}

void CRegister::ClearLink(uint8_t r, bool afe)
{
    std::lock_guard lock(m_imageLock);
    if (afe) {
        if (r < MAXAFEREGS)
            m_afeList.Unmark(r);
    } else if (r < MAXREGS) {
        m_regList.Unmark(r);
    }
}

void CRegister::ClearAllLink(bool afe)
{
    std::lock_guard lock(m_imageLock);
    if (afe)
        m_afeList.Clear();
    else
        m_regList.Clear();
}

void CRegister::SetRegs(uint8_t first, uint32_t value, int count)
{
    DRIVER_ASSERT(count <= 4);
    std::lock_guard lock(m_imageLock);
    for (int i = 0; i < count && first + i < MAXREGS; ++i) {
        const uint8_t r = static_cast<uint8_t>(first + i);
        // For first 0x10, value 0x1234 and count 2, register 0x10 gets 0x12 and 0x11 gets 0x34.
        // The limit of 4 keeps the shift at 24 bits or less.
        m_reg[r] = static_cast<uint8_t>(value >> (8 * (count - 1 - i)));
        SetLink(r, false);
    }
}

uint32_t CRegister::GetRegs(uint8_t first, int count) const
{
    DRIVER_ASSERT(count <= 4);
    std::lock_guard lock(m_imageLock);
    uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | (first + i < MAXREGS ? m_reg[first + i] : 0u);
    return value;
}

void CRegister::GetAddrData(uint8_t* buf, uint32_t& len, bool afe) const
{
    std::lock_guard lock(m_imageLock);
    const uint32_t room = len;
    uint32_t used = 0;
    if (afe) {
        // used never exceeds room, so the unsigned difference cannot wrap. A len of 20 takes three
        // entries and comes back as 18.
        for (uint8_t r = m_afeList.head; r != kNone && room - used >= 6; r = m_afeList.Next(r)) {
            const uint16_t value = m_afe[r];
            buf[used++] = 0x51;
            buf[used++] = r;
            buf[used++] = 0x3A;
            buf[used++] = static_cast<uint8_t>(value >> 8);
            buf[used++] = 0x3B;
            buf[used++] = static_cast<uint8_t>(value);
        }
    } else {
        for (uint8_t r = m_regList.head; r != kNone && room - used >= 2; r = m_regList.Next(r)) {
            buf[used++] = r;
            buf[used++] = m_reg[r];
        }
    }
    len = used;
}

uint32_t CRegister::Big2LittleEndian(const uint8_t* bytes, int count)
{
    DRIVER_ASSERT(count <= 4);
    uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}
