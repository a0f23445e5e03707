// The driver's own CPU time for a whole scan: the engine sets the scan up, starts the chip and its
// scan task, and every line is read with GetLine, on a simulated scanner (Cyra) whose image path
// replays lines it formed before the timing starts (SimLineReplay), so that the simulator's part
// is a copy of each line into and out of its FIFO. A first scan, untimed, forms the lines; each
// timed iteration scans the same window again.
//
// Whose CPU time. The process's CPU clock counts every thread: the reader, the scan task, the
// virtual clock's hand-overs and the simulated device answering the requests. The device meters
// its own part (SimDevice::requestCpuNs: a thread CPU clock around each request, as a logic
// analyser on the bus would see the device busy), and the driver's share is the process's time
// less the device's. What is left still holds the platform's virtual clock and semaphores where
// a real host would sleep in the kernel, so it is an upper bound of the driver's own.
//
// Counters, per 10^6 bytes GetLine delivered: cpu_s_per_MB (the whole process), device_cpu_s_per_MB
// and driver_cpu_s_per_MB; usb2_MB_s, the 53 MB/s a USB 2.0 scanner delivers at most; and the
// share of one core the driver would take at that rate, driver_core_share_at_usb2 (the target is
// at most 0.05), for the whole scan and, as lines_driver_core_share_at_usb2, for the lines alone
// from the chip's start to the last line read (no set-up, carriage move or stop), with
// driver_cpu_us_per_line.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "ScanOnScanner.h"
#include "controller/SimChip.h"
#include "shell/SimDevice.h"

namespace {

constexpr double kUsb2BytesPerSecond = 53e6;
constexpr const char* kModel = "QuenlorCyra";
constexpr uint16_t kRelease = 0x600;

double ProcessSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU seconds of the process and of the simulated device at one moment.
struct CpuTimes {
    double process = 0;
    double device = 0;

    CpuTimes operator-(const CpuTimes& o) const { return {process - o.process, device - o.device}; }
    CpuTimes& operator+=(const CpuTimes& o)
    {
        process += o.process;
        device += o.device;
        return *this;
    }
    double driver() const { return process - device; }
};

struct Request {
    int bits;
    int dpi;
    int pixels;
    int lines;
};

// The model's scanner opened by the engine, with the test pattern in place of the sensor (the
// lines the replay keeps are formed once either way) and calibration skipped.
class Scanner {
public:
    Scanner() : on(OpenModelScanner(kModel, kRelease))
    {
        if (!on)
            return;
        on->dev->withChip([](sim::SimChip& chip) { chip.lineReplay().enable(true); });
        on->dev->transcript().setRecording(false);  // many scans: only counted
    }
    ~Scanner() { CloseModelScanner(on); }

    CpuTimes Now() const
    {
        return {ProcessSeconds(), static_cast<double>(on->dev->requestCpuNs()) * 1e-9};
    }

    // One whole scan of the request: bytes delivered, 0 when a step failed. linesCpu: the CPU
    // seconds from the chip's start to the last line read.
    uint64_t Scan(const Request& r, std::vector<uint8_t>& line, CpuTimes& linesCpu)
    {
        TestScan& s = on->object;
        if (!StartPatternScan1(s, ScanRequest{0, r.bits, r.dpi, r.dpi, 0, r.pixels, r.lines}))
            return 0;
        const CpuTimes start = Now();
        if (!s.StartScan2(0)) {
            s.StopScan();
            return 0;
        }
        const int len = s.GetLineSpan().len;
        const size_t bytes = static_cast<size_t>(len) * static_cast<size_t>(r.bits / 8);
        line.resize(std::max<size_t>(bytes, static_cast<size_t>(s.m_imgScan.nBytesPerLine)));
        uint64_t delivered = 0;
        for (int n = 0; n < r.lines; ++n) {
            if (!s.GetLine(line.data())) {
                s.StopScan();
                return 0;
            }
            delivered += bytes;
        }
        linesCpu = Now() - start;
        s.StopScan();
        return delivered;
    }

    size_t LinesKept()
    {
        return on->dev->withChip([](sim::SimChip& chip) { return chip.lineReplay().lines(); });
    }

    std::unique_ptr<ScanOnScanner> on;
};

void BM_WholeScan(benchmark::State& state)
{
    const Request request{static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                          static_cast<int>(state.range(2)), static_cast<int>(state.range(3))};
    Scanner scanner;
    if (!scanner.on) {
        state.SkipWithError("the scanner did not open");
        return;
    }
    std::vector<uint8_t> line;
    CpuTimes linesCpu;
    // The lines are formed here, before the timing.
    if (scanner.Scan(request, line, linesCpu) == 0 || scanner.LinesKept() == 0) {
        state.SkipWithError("the untimed scan failed");
        return;
    }
    uint64_t bytes = 0;
    CpuTimes cpu;
    CpuTimes streaming;
    for (auto _ : state) {
        const CpuTimes start = scanner.Now();
        const uint64_t delivered = scanner.Scan(request, line, linesCpu);
        cpu += scanner.Now() - start;
        streaming += linesCpu;
        if (delivered == 0) {
            state.SkipWithError("a timed scan failed");
            return;
        }
        bytes += delivered;
        benchmark::DoNotOptimize(line.data());
    }
    const double megabytes = static_cast<double>(bytes) * 1e-6;
    const double usb2 = kUsb2BytesPerSecond * 1e-6;
    state.counters["cpu_s_per_MB"] = cpu.process / megabytes;
    state.counters["device_cpu_s_per_MB"] = cpu.device / megabytes;
    state.counters["driver_cpu_s_per_MB"] = cpu.driver() / megabytes;
    state.counters["usb2_MB_s"] = usb2;
    state.counters["driver_core_share_at_usb2"] = cpu.driver() / megabytes * usb2;
    // The same for the lines alone (the chip's start to the last line), and per line.
    state.counters["lines_driver_core_share_at_usb2"] = streaming.driver() / megabytes * usb2;
    state.counters["driver_cpu_us_per_line"] =
        streaming.driver() * 1e6 / (static_cast<double>(state.iterations()) * request.lines);
}

// Bits, dpi, pixels, lines: 24- and 48-bit colour and 8-bit gray over 4 inches at 600 dpi, and
// 48-bit colour at 1200 dpi.
BENCHMARK(BM_WholeScan)
    ->Args({24, 600, 2400, 600})
    ->Args({48, 600, 2400, 600})
    ->Args({8, 600, 2400, 600})
    ->Args({48, 1200, 4800, 400})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
