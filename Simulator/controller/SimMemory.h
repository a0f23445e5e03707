// A memory of the simulated scanner: DRAM, SRAM, the chip's bus, a second chip's memory, the
// serial flash's array. Pages are made on first write, so a large memory costs only what was
// written; bytes never written read as the memory's fill value. Addresses wrap at the size, as
// the address lines of a real part do.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace sim {

class SimMemory {
public:
    // size is at least 1.
    SimMemory(uint64_t size, uint8_t fill);

    uint64_t size() const { return m_size; }
    uint8_t fill() const { return m_fill; }

    void write(uint64_t address, const uint8_t* data, size_t length);
    void read(uint64_t address, uint8_t* out, size_t length) const;
    uint8_t at(uint64_t address) const;
    // The bytes from address on, each ANDed with data (what programming a flash does).
    void andWrite(uint64_t address, const uint8_t* data, size_t length);
    // Sets length bytes from address to the fill value.
    void erase(uint64_t address, uint64_t length);
    // Everything back to the fill value.
    void clear() { m_pages.clear(); }
    // Pages holding written bytes.
    size_t pagesInUse() const { return m_pages.size(); }
    // Bytes read so far from pages that nothing was ever written to (since the memory was made).
    uint64_t blankReads() const { return m_blankReads; }

private:
    static constexpr uint64_t kPage = 4096;
    using Page = std::array<uint8_t, kPage>;

    Page& PageAt(uint64_t number);
    // Runs f(page or null, offset in page, count, position in the request) over the pages that
    // a request of length bytes from address touches, wrapping at the size.
    template <class F>
    void Walk(uint64_t address, size_t length, F&& f) const;

    uint64_t m_size;
    uint8_t m_fill;
    std::unordered_map<uint64_t, std::unique_ptr<Page>> m_pages;
    mutable uint64_t m_blankReads = 0;
};

}  // namespace sim
