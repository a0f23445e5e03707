/*
 * Stores a byte array as 4096-byte pages in a map keyed by page number, an absent page standing
 * for bytes that all hold the fill value. Reads, writes and erases go through Walk, which cuts a
 * request into runs that each stay inside one page and below the size. Only the two writes make
 * pages; reading and erasing leave an absent page absent.
 */
#include "controller/SimMemory.h"

#include <algorithm>
#include <cstring>

namespace sim {

// A size of 0 becomes 1, so that the modulo by m_size in Walk never divides by zero.
SimMemory::SimMemory(uint64_t size, uint8_t fill) : m_size(std::max<uint64_t>(size, 1)), m_fill(fill) {}

SimMemory::Page& SimMemory::PageAt(uint64_t number)
{
    std::unique_ptr<Page>& page = m_pages[number];
    if (!page) {
        page = std::make_unique<Page>();
        page->fill(m_fill);
    }
    return *page;
}

// With a size of 10000, 3000 bytes from 8000 give three runs: 192 at the end of page 1, 1808 in
// page 2 up to the size, then 1000 from the start of page 0.
template <class F>
void SimMemory::Walk(uint64_t address, size_t length, F&& f) const
{
    uint64_t at = address % m_size;
    size_t done = 0;
    while (done < length) {
        const uint64_t offset = at % kPage;
        const uint64_t count = std::min<uint64_t>({kPage - offset, m_size - at, length - done});
        f(at / kPage, static_cast<size_t>(offset), static_cast<size_t>(count), done);
        done += static_cast<size_t>(count);
        at = (at + count) % m_size;
    }
}

void SimMemory::write(uint64_t address, const uint8_t* data, size_t length)
{
    Walk(address, length, [&](uint64_t page, size_t offset, size_t count, size_t from) {
        std::memcpy(PageAt(page).data() + offset, data + from, count);
    });
}

void SimMemory::andWrite(uint64_t address, const uint8_t* data, size_t length)
{
    Walk(address, length, [&](uint64_t page, size_t offset, size_t count, size_t from) {
        uint8_t* bytes = PageAt(page).data() + offset;
        for (size_t i = 0; i < count; ++i)
            bytes[i] &= data[from + i];
    });
}

void SimMemory::read(uint64_t address, uint8_t* out, size_t length) const
{
    Walk(address, length, [&](uint64_t page, size_t offset, size_t count, size_t from) {
        const auto it = m_pages.find(page);
        if (it == m_pages.end()) {
            std::memset(out + from, m_fill, count);
            m_blankReads += count;
        } else
            std::memcpy(out + from, it->second->data() + offset, count);
    });
}

uint8_t SimMemory::at(uint64_t address) const
{
    uint8_t value = m_fill;
    read(address, &value, 1);
    return value;
}

void SimMemory::erase(uint64_t address, uint64_t length)
{
    length = std::min(length, m_size);
    Walk(address, static_cast<size_t>(length), [&](uint64_t page, size_t offset, size_t count, size_t) {
        const auto it = m_pages.find(page);
        if (it == m_pages.end())
            return;
        // Dropping a wholly covered page gives its storage back, and its later reads count as
        // blank again.
        if (offset == 0 && count == kPage)
            m_pages.erase(it);
        else
            std::memset(it->second->data() + offset, m_fill, count);
    });
}

}  // namespace sim
