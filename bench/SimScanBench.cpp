// How fast the simulated scanner makes image lines, beside how many of the same lines a USB 2.0
// scanner could deliver: the simulator is the bottleneck of every scan test unless it is far
// ahead.
//
// Lines: 48-bit colour over the whole sensor of a 10752-element model at the chip's highest base
// resolution (DPIHW 3, 4800 dpi) across the chart's wedge under the lit lamp (or the test
// pattern), taken from the device below its USB shell (registers written, SCAN set, the device
// brought forward a line period at a time and the FIFO drained), and through the USB shell as a driver reads them (one bulk read of a line on the virtual clock). Counters:
// lines/s, and times_usb2: lines per second over what a USB 2.0 high-speed bulk pipe carries at
// most (13 packets of 512 bytes per 125 us microframe) for lines of that size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "Clock.h"
#include "controller/SimFields.h"
#include "shell/SimBus.h"
#include "shell/SimDevice.h"
#include "shell/SimScanner.h"

namespace {

constexpr uint16_t kRelease = 0x400;
constexpr uint32_t kElements = 10752;  // 56.9 mm at 4800 dpi; a line of 126 whole packets
constexpr uint32_t kLineBytes = kElements * 6;
constexpr double kUsb2BytesPerSecond = 13.0 * 512 * 8000;

// A sensor with its colour rows apart, noise and spreads, over a bed whose chart lies under the
// whole line where the carriage stands.
sim::SimConfig Config()
{
    sim::SimConfig config;
    config.release = kRelease;
    sim::SimSensor& sensor = config.sensor;
    sensor.opticalDpi = 4800;
    sensor.pixels = static_cast<int>(kElements);
    sensor.lineSpace = 32;
    sensor.opticalBlack = 72;
    sensor.fallOff = 0.2;
    sensor.responseSpread = 0.01;
    sensor.darkSpread = 36;
    sensor.noise = 22;
    sensor.electronsPerCount = 2;
    sensor.nonLinearity = 0.015;
    sim::SimSceneLayout::Bed& bed = config.scene.bed;
    bed.present = true;
    bed.glass = {0, 0, 8.5, 11.7};
    bed.page = {-3.5, 0, 12, 11};  // the chart (6 inches) from 2.5 inches left of the line's start
    return config;
}

// The scan registers of a long 48-bit colour scan; optest selects the test pattern.
std::array<uint8_t, 256> ScanRegisters(bool optest)
{
    std::array<uint8_t, 256> regs{};
    const sim::SimChipFamily family = sim::SimGeneration::ForRelease(kRelease).family;
    const std::pair<std::string_view, uint32_t> fields[] = {
        {"DPIHW", 3},     {"STRPIXEL", 0}, {"ENDPIXEL", kElements}, {"DPISET", 4800},   {"FILTER", 0},
        {"BITSET", 1},    {"OPTEST", optest ? 1u : 0u}, {"LPERIOD", 30'000}, {"LINCNT", 0xFFFFFF},
        {"LAMPPWR", 1},
    };
    for (const auto& [name, value] : fields)
        sim::SimFindField(family, name)->write(regs, value);
    return regs;
}

void SetCounters(benchmark::State& state)
{
    const double lines = static_cast<double>(state.iterations());
    state.SetBytesProcessed(state.iterations() * kLineBytes);
    state.counters["lines/s"] = benchmark::Counter(lines, benchmark::Counter::kIsRate);
    state.counters["times_usb2"] =
        benchmark::Counter(lines / (kUsb2BytesPerSecond / kLineBytes), benchmark::Counter::kIsRate);
}

// The device alone: a line period forward, one line out of the FIFO.
void Device(benchmark::State& state)
{
    sim::SimScanner scanner(Config());
    scanner.mechanics().placeCarriage(1200 * 2);  // across the chart's wedge
    const std::array<uint8_t, 256> regs = ScanRegisters(state.range(0) != 0);
    for (int r = 0; r < 0x100; ++r)
        if (regs[static_cast<size_t>(r)] != 0)
            scanner.chip().writeRegister(static_cast<uint8_t>(r), regs[static_cast<size_t>(r)]);
    scanner.chip().writeRegister(0x01, 0x01);  // SCAN
    const platform::Micros period = (scanner.chip().linePeriodNs() + 999) / 1000;
    std::vector<uint8_t> line(kLineBytes);
    platform::Micros now = 0;
    for (auto _ : state) {
        now += period;
        scanner.advanceTo(now);
        scanner.engine().read(line.data(), line.size());
        benchmark::DoNotOptimize(line.data());
    }
    SetCounters(state);
}

// Through the USB shell on the virtual clock, one bulk read of a line at a time.
void Usb(benchmark::State& state)
{
    platform::ScopedVirtualClock clock;
    sim::SimBus bus;
    std::shared_ptr<sim::SimDevice> dev = bus.add(Config());
    dev->withScanner([](sim::SimScanner& d) { d.mechanics().placeCarriage(1200 * 2); });
    dev->transcript().setRecording(false);  // a long run; a scan test keeps its own few lines
    platform::UsbStatus status = platform::UsbStatus::Other;
    std::unique_ptr<platform::UsbHandle> handle = dev->listing()->open(status);
    std::vector<platform::UsbEndpoint> endpoints;
    if (!handle || handle->selectFirstConfiguration() != platform::UsbStatus::Ok ||
        handle->claimFirstInterface(endpoints) != platform::UsbStatus::Ok) {
        state.SkipWithError("no device");
        return;
    }
    const std::array<uint8_t, 256> regs = ScanRegisters(state.range(0) != 0);
    std::vector<uint8_t> pairs;
    for (int r = 0; r < 0x100; ++r)
        if (regs[static_cast<size_t>(r)] != 0)
            pairs.insert(pairs.end(), {static_cast<uint8_t>(r), regs[static_cast<size_t>(r)]});
    pairs.insert(pairs.end(), {0x01, 0x01});  // SCAN, last
    uint32_t moved = 0;
    handle->controlOut({0x40, 0xA0, 0x83, 0, static_cast<uint16_t>(pairs.size())}, pairs.data(), moved, 100);
    // One transfer for the whole run through the image port.
    const uint8_t port = 0x45;
    handle->controlOut({0x40, 0xA0, 0x83, 0, 1}, &port, moved, 100);
    uint8_t header[8] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
    handle->controlOut({0x40, 0xA0, 0x82, 0, 8}, header, moved, 100);
    std::vector<uint8_t> line(kLineBytes);
    for (auto _ : state) {
        uint32_t got = 0;
        if (handle->bulkRead(0x81, line.data(), kLineBytes, got, 1000) != platform::UsbStatus::Ok || got != kLineBytes) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(line.data());
    }
    SetCounters(state);
}

BENCHMARK(Device)->ArgName("test_pattern")->Arg(0)->Arg(1);
// One transfer announces at most 2^31 - 1 bytes: 33288 lines, beyond the run's fixed count.
BENCHMARK(Usb)->ArgName("test_pattern")->Arg(0)->Arg(1)->Iterations(20'000);

}  // namespace

BENCHMARK_MAIN();
