// The driver's own cost of a whole scan, on every layout the demo scans, and the memory a demo
// scan takes.
//
// Driver alone. Each layout (model, source, depth, resolution, the demo's window, the chip's test
// pattern in place of the sensor) is scanned once on the simulated scanner on the virtual clock,
// through a bus that records what the device answered (UsbReplay.h). The timed scans then run on
// the real clock against a playback of that recording: no device, no virtual time, no thread but
// the host's and the scan task. Bulk reads copy the recorded image; paced, they return no sooner
// than a USB 2.0 scanner would have delivered the bytes (53.2 MB/s), the task sleeping in the read
// meanwhile as it would in the kernel. Each timed scan is StartScan2, every line read with
// GetLine (both sides in turn for a duplex one), StopScan; the set-up and StartScan1 before it are
// not timed. CPU time and context switches are read once before the scan and once after it, when
// the scan task has ended: the host thread's own and the process's (host and task).
//
// Counters per scan, per 10^6 bytes GetLine delivered: driver_ms_per_MB (host and task),
// host_ms_per_MB, task_ms_per_MB; memcpy_ms_per_MB, a copy of the same bytes line by line from the
// recording, timed in the same run; core_share_at_usb, the share of one core the driver takes at
// 53.2 MB/s (the budget is 0.05, 1 ms per MB); ctx_per_line, voluntary and involuntary context
// switches of the process per line read (vol_ctx_per_line the voluntary ones); lines_ms_per_MB and
// lines_ctx_per_line, the same from the first line read to the last (what grows with the image,
// without the scan's start and stop); line_kB; unmatched, the control reads the recording had no
// reply for after the same write (they get the next reply to the same request), unanswered those
// it had no reply for at all (0 when the playback followed the scan); what a scan costs whatever
// its size, fixed_ms_per_scan (the CPU outside the first line to the last: the start, the polls for
// the first data, the stop and the polls for the motor), with control_reads_per_scan and
// MB_per_scan.
//
// Memory. DemoScanHeap scans the largest layout of each model on the simulated scanner as the
// demo does (virtual clock, transcript not recording) at the demo's full height and at a quarter
// of it, counting the heap through this program's operator new: peak_MB is the most the heap held
// above its level before StartScan1, beside ring_MB (the line ring) and fifo_MB (the device's
// image FIFO); both heights give the same peak when nothing grows with the image.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Bundle.h"
#include "DemoPlan.h"
#include "DemoScan.h"
#include "ModelTable.h"
#include "ScanOnScanner.h"
#include "TestModel.h"
#include "UsbReplay.h"
#include "asic/Asic.h"
#include "controller/SimScanEngine.h"
#include "shell/SimBus.h"
#include "shell/SimScanner.h"

// ---- The heap, counted --------------------------------------------------------------------------
// This program's operator new and delete take their memory from malloc and count it; g++ takes
// the free() in operator delete for a mismatch with the new that gave the pointer.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace heap {

std::atomic<int64_t> g_now{0};
std::atomic<int64_t> g_peak{0};

void Add(void* p)
{
    const int64_t now = g_now.fetch_add(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed) +
                        static_cast<int64_t>(malloc_usable_size(p));
    int64_t peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void Remove(void* p) { g_now.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed); }

void* Allocate(size_t n, size_t align = 0)
{
    void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (std::max<size_t>(n, 1) + align - 1) / align * align)
                                                : std::malloc(std::max<size_t>(n, 1));
    if (p)
        Add(p);
    return p;
}

void Free(void* p)
{
    if (!p)
        return;
    Remove(p);
    std::free(p);
}

// The peak from now on, counted from the present level.
int64_t ResetPeak()
{
    const int64_t now = g_now.load();
    g_peak.store(now);
    return now;
}

}  // namespace heap

void* operator new(size_t n)
{
    if (void* p = heap::Allocate(n))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return heap::Allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return heap::Allocate(n); }
void* operator new(size_t n, std::align_val_t a)
{
    if (void* p = heap::Allocate(n, static_cast<size_t>(a)))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept { heap::Free(p); }
void operator delete[](void* p) noexcept { heap::Free(p); }
void operator delete(void* p, size_t) noexcept { heap::Free(p); }
void operator delete[](void* p, size_t) noexcept { heap::Free(p); }
void operator delete(void* p, std::align_val_t) noexcept { heap::Free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { heap::Free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { heap::Free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { heap::Free(p); }

namespace {

constexpr double kUsbBytesPerSecond = 53.2e6;

// ---- Layouts ------------------------------------------------------------------------------------

struct Layout {
    std::string model;
    demo::Scan scan;

    std::string Name() const
    {
        std::string name = demo::FileName(model, scan);
        return name.substr(0, name.size() - 4);  // without ".tif"
    }
};

// The model chosen for the engine, its resources in place, for the lifetime of the object.
class ModelChoice {
public:
    explicit ModelChoice(const std::string& model)
    {
        SelectTestModel(model.c_str());
        platform::SetResourceDirectory(std::string(QUENLOR_RESOURCES_DIR "/") + model);
    }
    ~ModelChoice()
    {
        platform::SetResourceDirectory("");
        SelectTestModel("QuenlorArdo");
    }
    ModelChoice(const ModelChoice&) = delete;
    ModelChoice& operator=(const ModelChoice&) = delete;
};

// The engine opened on the bus installed now, its settings read and its bring-up sent.
bool Open(TestScan& s)
{
    g_iLampStartTicks = 0;
    g_fTALampEnable = false;
    uint16_t vid = 0, pid = 0;
    int serial = 0;
    if (!s.FindFirst(vid, pid, serial) || !s.OpenRegistry(vid, pid, serial, false))
        return false;
    s.ReadSettings(-1, -1, -1, -1);
    return s.SysClock(s.CRegistry::SystemClock()) && s.WriteAllReg();
}

// The demo's set-up of the scan, the test pattern in place of the sensor.
bool SetUp(TestScan& s, const demo::Scan& scan, int quarterHeight = 1)
{
    if (!demo::SetUpScan(s, scan))
        return false;
    if (quarterHeight > 1) {
        s.m_imgOut.nLines /= quarterHeight;
        if (!s.SetScanParam() || !s.GetLayout())
            return false;
    }
    s.Setting(PropRow::EnablePattern, {1});
    s.Setting(PropRow::DiscardLine, {0});
    if (scan.duplex) {
        // As the feeder's scan settings leave it: the paper-feed motor and the sheet in the feeder.
        if (!s.MotorSel(CScan::kSourceAdf))
            return false;
        s.m_bAdfFeed = true;
    }
    return true;
}

// Bytes GetLine delivers a line.
size_t DeliveredLineBytes(TestScan& s)
{
    const int bits = s.m_imgScan.nBits;
    const int len = s.GetLineSpan().len;
    return bits >= 8 ? static_cast<size_t>(len) * static_cast<size_t>(bits / 8)
                     : static_cast<size_t>(std::max(s.m_imgScan.nBytesPerLine, 0));
}

double CpuSeconds(clockid_t id)
{
    timespec t{};
    clock_gettime(id, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Usage {
    double process = 0;
    double host = 0;
    long voluntary = 0;
    long involuntary = 0;

    static Usage Now()
    {
        rusage self{};
        getrusage(RUSAGE_SELF, &self);
        return {CpuSeconds(CLOCK_PROCESS_CPUTIME_ID), CpuSeconds(CLOCK_THREAD_CPUTIME_ID), self.ru_nvcsw, self.ru_nivcsw};
    }
    Usage operator-(const Usage& o) const
    {
        return {process - o.process, host - o.host, voluntary - o.voluntary, involuntary - o.involuntary};
    }
    Usage& operator+=(const Usage& o)
    {
        process += o.process;
        host += o.host;
        voluntary += o.voluntary;
        involuntary += o.involuntary;
        return *this;
    }
};

// StartScan2, every line (both sides in turn), StopScan; the bytes delivered, 0 on a failure.
// streaming (when given) gets the usage from the first line read to the last.
uint64_t ScanLines(TestScan& s, std::vector<uint8_t>& line, int& linesRead, Usage* streaming = nullptr)
{
    const bool duplex = s.m_nSide == CScan::kSideBoth;
    const size_t lineBytes = DeliveredLineBytes(s);
    line.resize(std::max<size_t>(lineBytes, static_cast<size_t>(std::max(s.m_imgScan.nBytesPerLine, 0))));
    linesRead = 0;
    if (!s.StartScan2(0)) {
        s.StopScan();
        return 0;
    }
    uint64_t delivered = 0;
    Usage first;
    for (int n = 0; n < s.m_imgScan.nLines; ++n) {
        for (int side = 0; side < (duplex ? 2 : 1); ++side) {
            s.m_bReadRear = side == 1;
            if (!s.GetLine(line.data())) {
                s.StopScan();
                return 0;
            }
            delivered += lineBytes;
            if (linesRead++ == 0 && streaming)
                first = Usage::Now();
        }
    }
    if (streaming)
        *streaming = Usage::Now() - first;
    s.StopScan();
    return delivered;
}

// A sheet of paper in the simulated feeder's tray, for a feeder scan.
void LoadSheet(sim::SimDevice& dev)
{
    const sim::SimConfig& config = dev.config();
    const int perInch = config.motor.feederStepsPerInch > 0 ? config.motor.feederStepsPerInch : config.motor.stepsPerInch;
    if (!config.scene.feeder.present || perInch <= 0)
        return;
    dev.withScanner([&](sim::SimScanner& scanner) {
        scanner.mechanics().loadSheet(static_cast<uint64_t>(config.scene.feeder.sheetLength * perInch),
                                      sim::SimSheetKind::Chart);
        return 0;
    });
}

// The demo's layouts of every model.
std::vector<Layout> DemoLayouts()
{
    std::vector<Layout> layouts;
    for (const ModelInfo& m : kModels) {
        const ModelChoice choice(m.name);
        TestScan s;
        if (!s.OpenRegistry(m.vendorId, m.productId, 0, false))
            continue;
        s.ReadSettings(-1, -1, -1, -1);
        const bool duplex = s.AdfCaps()[4] != 0 || s.AdfDuplex() != 0;
        for (const demo::Scan& scan : demo::Scans(s.GetSupportSource(), s.FilmOnly() != 0, s.SensorDpi(), duplex))
            layouts.push_back({m.name, scan});
    }
    return layouts;
}

// ---- Recording --------------------------------------------------------------------------------

struct Recorded {
    std::shared_ptr<usb_replay::Recording> recording;
    std::string failure;  // empty when the scan went through
};

Recorded Record(const Layout& layout)
{
    const ModelChoice choice(layout.model);
    Recorded out;
    platform::ScopedVirtualClock clock;
    sim::SimBus simBus;
    std::shared_ptr<sim::SimDevice> dev = simBus.add(ModelSimConfig(layout.model.c_str()));
    dev->transcript().setRecording(false);
    if (layout.scan.duplex)
        LoadSheet(*dev);
    usb_replay::RecordingBus bus(simBus);
    platform::installUsbBus(&bus);
    {
        TestScan s;
        std::vector<uint8_t> line;
        int lines = 0;
        if (!Open(s))
            out.failure = "open";
        else if (!SetUp(s, layout.scan))
            out.failure = "set-up";
        else if (!s.StartScan1())
            out.failure = "StartScan1";
        else if (ScanLines(s, line, lines) == 0)
            out.failure = "scan";
        s.CloseUsb();
    }
    platform::installUsbBus(nullptr);
    out.recording = std::make_shared<usb_replay::Recording>(bus.Take());
    return out;
}

const Recorded& RecordingOf(const Layout& layout)
{
    static std::map<std::string, Recorded> recorded;
    const std::string name = layout.Name();
    auto found = recorded.find(name);
    if (found == recorded.end()) {
        recorded.clear();  // one layout's recording at a time: they run one after another
        found = recorded.emplace(name, Record(layout)).first;
    }
    return found->second;
}

// The host's waits in the untimed steps of a played-back scan (the set-up, the move to the window)
// pass at once: a virtual clock, started at the real clock's present, for the lifetime of the
// object. The device's replies still come in the order and number they came.
class CompressedTime {
public:
    CompressedTime() : m_clock(platform::clock().now()) {}

private:
    platform::ScopedVirtualClock m_clock;
};

// ---- Measuring --------------------------------------------------------------------------------

// CPU seconds a line-by-line copy of bytes bytes (lines of lineBytes) out of src takes.
double MemcpySeconds(const std::vector<uint8_t>& src, size_t lineBytes, uint64_t bytes)
{
    if (src.empty() || lineBytes == 0 || lineBytes > src.size())
        return 0;
    std::vector<uint8_t> dst(lineBytes);
    const size_t lines = src.size() / lineBytes;
    const double start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (uint64_t done = 0, n = 0; done < bytes; done += lineBytes, ++n) {
        std::memcpy(dst.data(), src.data() + (n % lines) * lineBytes, lineBytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    return CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
}

void WholeScan(benchmark::State& state, const Layout& layout, bool paced)
{
    const Recorded& recorded = RecordingOf(layout);
    if (!recorded.failure.empty()) {
        state.SkipWithError(("the recorded scan failed at " + recorded.failure).c_str());
        return;
    }
    const ModelChoice choice(layout.model);
    usb_replay::Player player(*recorded.recording);
    usb_replay::PlaybackBus bus(player);
    platform::installUsbBus(&bus);
    TestScan s;
    bool ready;
    {
        const CompressedTime untimed;
        ready = Open(s) && SetUp(s, layout.scan);
    }
    if (!ready) {
        platform::installUsbBus(nullptr);
        state.SkipWithError("the played-back set-up failed");
        return;
    }
    player.Mark();
    player.Pace(paced ? kUsbBytesPerSecond : 0);
    std::vector<uint8_t> line;
    Usage used;
    Usage streamed;
    uint64_t bytes = 0;
    uint64_t controlReads = 0;
    int64_t lines = 0;
    size_t lineBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        player.Rewind();
        bool started;
        {
            const CompressedTime untimed;
            started = s.StartScan1();
        }
        state.ResumeTiming();
        if (!started) {
            state.SkipWithError("StartScan1 failed in playback");
            break;
        }
        lineBytes = DeliveredLineBytes(s);
        int read = 0;
        Usage streaming;
        const uint64_t readsBefore = player.ControlReads();
        const Usage before = Usage::Now();
        const uint64_t delivered = ScanLines(s, line, read, &streaming);
        used += Usage::Now() - before;
        controlReads += player.ControlReads() - readsBefore;
        streamed += streaming;
        if (delivered == 0) {
            state.SkipWithError("a played-back scan failed");
            break;
        }
        bytes += delivered;
        lines += read;
    }
    s.CloseUsb();
    platform::installUsbBus(nullptr);
    if (bytes == 0)
        return;
    const std::vector<std::vector<uint8_t>>& streams = recorded.recording->bulk;
    const std::vector<uint8_t>& image = streams.size() > 1 ? streams[1] : streams.front();
    const double copy = MemcpySeconds(image, lineBytes, bytes);
    const double mb = static_cast<double>(bytes) * 1e-6;
    state.counters["driver_ms_per_MB"] = used.process * 1e3 / mb;
    state.counters["host_ms_per_MB"] = used.host * 1e3 / mb;
    state.counters["task_ms_per_MB"] = (used.process - used.host) * 1e3 / mb;
    state.counters["memcpy_ms_per_MB"] = copy * 1e3 / mb;
    state.counters["core_share_at_usb"] = used.process / mb * kUsbBytesPerSecond * 1e-6;
    state.counters["ctx_per_line"] = static_cast<double>(used.voluntary + used.involuntary) / static_cast<double>(lines);
    state.counters["vol_ctx_per_line"] = static_cast<double>(used.voluntary) / static_cast<double>(lines);
    // From the first line read to the last: the part that grows with the image.
    state.counters["lines_ms_per_MB"] = streamed.process * 1e3 / mb;
    state.counters["lines_ctx_per_line"] =
        static_cast<double>(streamed.voluntary + streamed.involuntary) / static_cast<double>(lines);
    state.counters["line_kB"] = static_cast<double>(lineBytes) * 1e-3;
    // What a scan costs whatever its size: its start and stop (the chip's polls among them).
    const double scans = static_cast<double>(state.iterations());
    state.counters["fixed_ms_per_scan"] = (used.process - streamed.process) * 1e3 / scans;
    state.counters["control_reads_per_scan"] = static_cast<double>(controlReads) / scans;
    state.counters["MB_per_scan"] = mb / scans;
    state.counters["unmatched"] = static_cast<double>(player.Unmatched());
    state.counters["unanswered"] = static_cast<double>(player.Unanswered());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// ---- Memory of a demo scan ------------------------------------------------------------------------

void DemoScanHeap(benchmark::State& state, const Layout& layout)
{
    const int divisor = static_cast<int>(state.range(0));
    const ModelChoice choice(layout.model);
    double peak = 0, ring = 0, fifo = 0, image = 0;
    for (auto _ : state) {
        platform::ScopedVirtualClock clock;
        ScopedSimulatedUsb usb;
        std::shared_ptr<sim::SimDevice> dev = usb.add(ModelSimConfig(layout.model.c_str()));
        dev->transcript().setRecording(false);  // as the model's own simulated scanner
        if (layout.scan.duplex)
            LoadSheet(*dev);
        TestScan s;
        if (!Open(s) || !SetUp(s, layout.scan, divisor)) {
            state.SkipWithError("set-up failed");
            return;
        }
        std::vector<uint8_t> line;
        int lines = 0;
        const int64_t base = heap::ResetPeak();
        const bool ok = s.StartScan1();
        ring = static_cast<double>(s.m_pScanBufEnd - s.m_pScanBuf.get()) +
               static_cast<double>(s.m_pDuplexBufEndA - s.m_pDuplexBufA.get()) +
               static_cast<double>(s.m_pDuplexBufEndB - s.m_pDuplexBufB.get());
        const uint64_t delivered = ok ? ScanLines(s, line, lines) : 0;
        peak = static_cast<double>(heap::g_peak.load() - base);
        fifo = static_cast<double>(dev->withScanner([](sim::SimScanner& sc) { return sc.engine().fifoBytes(); }));
        image = static_cast<double>(delivered);
        s.CloseUsb();
        if (delivered == 0) {
            state.SkipWithError("the scan failed");
            return;
        }
    }
    state.counters["peak_MB"] = peak * 1e-6;
    state.counters["ring_MB"] = ring * 1e-6;
    state.counters["fifo_MB"] = fifo * 1e-6;
    state.counters["image_MB"] = image * 1e-6;
}

// The layout of a model whose image is the largest.
std::map<std::string, Layout> LargestLayouts(const std::vector<Layout>& layouts)
{
    std::map<std::string, Layout> largest;
    auto size = [](const Layout& l) {
        const demo::Window w = demo::ScanWindow(l.scan.source);
        return static_cast<double>(demo::PixelsAt(w.width, l.scan.dpi)) * demo::PixelsAt(w.height, l.scan.dpi) *
               l.scan.bits * (l.scan.duplex ? 2 : 1);
    };
    for (const Layout& l : layouts) {
        auto at = largest.find(l.model);
        if (at == largest.end() || size(l) > size(at->second))
            largest[l.model] = l;
    }
    return largest;
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const std::vector<Layout> layouts = DemoLayouts();
    for (const Layout& layout : layouts) {
        benchmark::RegisterBenchmark(("WholeScan/" + layout.Name() + "/unpaced").c_str(),
                                     [layout](benchmark::State& st) { WholeScan(st, layout, false); })
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.5);
        benchmark::RegisterBenchmark(("WholeScan/" + layout.Name() + "/paced").c_str(),
                                     [layout](benchmark::State& st) { WholeScan(st, layout, true); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(2)
            ->UseRealTime();
    }
    for (const auto& [model, layout] : LargestLayouts(layouts))
        benchmark::RegisterBenchmark(("DemoScanHeap/" + layout.Name()).c_str(),
                                     [l = layout](benchmark::State& st) { DemoScanHeap(st, l); })
            ->ArgName("height_over")
            ->Arg(1)
            ->Arg(4)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
