// Raw USB requests to a simulated scanner, as a driver makes them, for the simulator's own scan
// tests: register pairs, fields set by name (SCAN last), register and counter reads, and image
// reads through each generation's path.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "Clock.h"
#include "SimulatedUsb.h"
#include "controller/SimFields.h"
#include "shell/SimBus.h"
#include "shell/SimDevice.h"

using Fields = std::initializer_list<std::pair<std::string_view, uint32_t>>;

// A simulated scanner opened on the platform's USB interface, on the virtual clock: the test
// scanner of one release, or one of a configuration of its own.
struct RawScanner {
    explicit RawScanner(uint16_t r, uint64_t fifoBytes = 1u << 20) : RawScanner(Config(r, fifoBytes)) {}
    explicit RawScanner(sim::SimConfig config) : release(config.release)
    {
        dev = bus.add(std::move(config));
        platform::UsbStatus status = platform::UsbStatus::Other;
        handle = dev->listing()->open(status);
        EXPECT_EQ(status, platform::UsbStatus::Ok);
        std::vector<platform::UsbEndpoint> endpoints;
        EXPECT_EQ(handle->selectFirstConfiguration(), platform::UsbStatus::Ok);
        EXPECT_EQ(handle->claimFirstInterface(endpoints), platform::UsbStatus::Ok);
    }

    platform::UsbStatus Out(uint16_t command, uint16_t index, std::vector<uint8_t> data)
    {
        uint32_t moved = 0;
        return handle->controlOut(platform::UsbSetup{0x40, 0xA0, command, index, static_cast<uint16_t>(data.size())},
                                  data.data(), moved, 100);
    }

    // Register pairs, a few to a request.
    void Write(const std::vector<std::pair<uint8_t, uint8_t>>& pairs)
    {
        for (size_t i = 0; i < pairs.size(); i += 16) {
            std::vector<uint8_t> data;
            for (size_t k = i; k < pairs.size() && k < i + 16; ++k) {
                data.push_back(pairs[k].first);
                data.push_back(pairs[k].second);
            }
            ASSERT_EQ(Out(0x83, 0, data), platform::UsbStatus::Ok);
        }
    }

    // Sets the fields (SCAN last, when among them) as a driver writes its register image.
    void Set(Fields fields)
    {
        const sim::SimChipFamily family = sim::SimGeneration::ForRelease(release).family;
        std::set<uint8_t> touched;
        std::optional<uint32_t> scan;
        for (const auto& [name, value] : fields) {
            const sim::SimField* f = sim::SimFindField(family, name);
            ASSERT_NE(f, nullptr) << name;
            if (name == "SCAN") {
                scan = value;
                continue;
            }
            f->write(regs, value);
            for (int r = f->first; r <= f->last; ++r)
                touched.insert(static_cast<uint8_t>(r));
        }
        std::vector<std::pair<uint8_t, uint8_t>> pairs;
        for (uint8_t r : touched)
            pairs.emplace_back(r, regs[r]);
        Write(pairs);
        if (scan) {
            const sim::SimField* f = sim::SimFindField(family, "SCAN");
            f->write(regs, *scan);
            Write({{f->first, regs[f->first]}});
        }
    }

    uint8_t Reg(uint8_t r)
    {
        std::vector<uint8_t> reply(2, 0xEE);
        uint32_t moved = 0;
        if (release >= 0x600) {
            EXPECT_EQ(handle->controlIn(platform::UsbSetup{0xC0, 0xA0, 0x8E, static_cast<uint16_t>(r << 8 | 0x22), 2},
                                        reply.data(), moved, 100),
                      platform::UsbStatus::Ok);
        } else {
            EXPECT_EQ(Out(0x83, 0, {r}), platform::UsbStatus::Ok);
            EXPECT_EQ(handle->controlIn(platform::UsbSetup{0xC0, 0xA0, 0x84, 0, 1}, reply.data(), moved, 100), platform::UsbStatus::Ok);
        }
        return reply[0];
    }
    uint32_t Count(uint8_t first, uint8_t last)
    {
        uint32_t value = 0;
        for (int r = first; r <= last; ++r)
            value = value << 8 | Reg(static_cast<uint8_t>(r));
        return value;
    }
    uint32_t ValidWords() { return Count(0x42, release >= 0x600 ? 0x45 : 0x44); }
    uint32_t ScanCount() { return Count(0x4B, 0x4D); }

    // Announces an image read of length bytes through the generation's path (on the bus: kind 8,
    // or kind 0 at the image's address) and reads it in one transfer.
    platform::UsbStatus ReadImage(std::vector<uint8_t>& out, uint32_t length, uint16_t busKind = 8, uint32_t timeoutMs = 1000)
    {
        const uint8_t n[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                              static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
        if (release >= 0x600) {
            EXPECT_EQ(Out(0x82, busKind, {0x00, 0x00, 0x00, 0x10, n[0], n[1], n[2], n[3]}), platform::UsbStatus::Ok);
        } else {
            EXPECT_EQ(Out(0x83, 0, {0x45}), platform::UsbStatus::Ok);
            EXPECT_EQ(Out(0x82, 0, {0x00, 0x00, 0x00, 0x00, n[0], n[1], n[2], n[3]}), platform::UsbStatus::Ok);
        }
        out.assign(length, 0);
        uint32_t got = 0;
        const platform::UsbStatus status = handle->bulkRead(0x81, out.data(), length, got, timeoutMs);
        out.resize(got);
        return status;
    }

    // LPERIOD and TGTIME for a line period of 10 ms at the power-on system clock (30 MHz) and
    // the pixel clock of scan mode 0 (12 clocks; 24 on the GL646 at BASESEL 0).
    void SetTiming() { Set({{"LPERIOD", 12'500}, {"TGTIME", release < 0x300 ? 0u : 1u}}); }

    const uint16_t release;
    platform::ScopedVirtualClock clock;
    sim::SimBus bus;
    std::shared_ptr<sim::SimDevice> dev;
    std::unique_ptr<platform::UsbHandle> handle;
    std::array<uint8_t, 256> regs{};

private:
    static sim::SimConfig Config(uint16_t release, uint64_t fifoBytes)
    {
        sim::SimConfig config = TestScannerConfig(release);
        config.imageFifoBytes = fifoBytes;
        return config;
    }
};

