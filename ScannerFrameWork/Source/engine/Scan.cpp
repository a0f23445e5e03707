// CScan: construction and destruction, the small state operations, and the layout areas.
#include "engine/Scan.h"

#include "Log.h"
#include "frontend/FrontEndShared.h"

#include <algorithm>
#include <climits>
#include <new>

namespace {

constexpr int kEngineAdf = 4;           // engine source code of the document feeder
constexpr int kOpen = -1;               // a settings origin the user data supplies
constexpr int kFindOriginAdfShift = 4;  // AreaFindOrigin value: the feeder's shift of the flatbed x
constexpr int kOriginUserBlock = 1;

int ClampToInt(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

}  // namespace

CScan::CScan() = default;

CScan::~CScan()
{
    // The tasks work on this object's rings and semaphores, so they must have returned before the
    // members are destroyed.
    StopTasks();
    // The rings and work buffers go with their owners after this.
}

int CScan::abs(int v)
{
    // Negating INT_MIN overflows an int, which is undefined behaviour, so it is answered before
    // the negation.
    if (v == INT_MIN)
        return INT_MAX;
    return v < 0 ? -v : v;
}

bool CScan::MultiSamplingActive() const { return (m_nSource == 1 || m_nSource == 2) && m_bMultiSampling; }

std::unique_ptr<uint8_t[]> CScan::NewZeroedBuffer(size_t bytes)
{
    // A request for 0 bytes still allocates one, so a null result means only that memory ran out;
    // the trailing parentheses zero the array.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[bytes == 0 ? 1 : bytes]());
    if (!buffer)
        platform::Log(platform::kLogError, "no memory for a buffer of %zu bytes", bytes);
    return buffer;
}

void CScan::StopTasks()
{
    m_bScanning = false;
    for (platform::Task* task : {m_taskScan.get(), m_taskInterrupt.get(), m_threadPolling.get()})
        if (task)
            task->requestStop();
    // Cancelling comes after the stop requests, so a woken task already finds the flag cleared and
    // its stop asked for, and before the joins, which could otherwise wait on a task still blocked
    // on a semaphore.
    for (platform::Semaphore* sem : {m_semFree.get(), m_semReady.get(), m_semReadyA.get(), m_semReadyB.get()})
        if (sem)
            sem->cancel();
    for (platform::Task* task : {m_taskScan.get(), m_taskInterrupt.get(), m_threadPolling.get()})
        if (task)
            task->join();
}

bool CScan::GetLayout()
{
    std::copy_n(AreaOrigin(), 2, m_AreaOrigin);
    std::copy_n(AreaPage(), 5, m_AreaPage);
    std::copy_n(AreaShading(), 5, m_AreaShading);

    // References into m_AreaOrigin: the adjustment loop and the final clamp below act on the same
    // two values.
    int& x = m_AreaOrigin[0];
    int& y = m_AreaOrigin[1];
    if (x == kOpen || y == kOpen) {
        if (ReadUserData(kOriginUserBlock) && m_UserData.Get(tagUSERDATA::kFlatbedValid) == tagUSERDATA::kOriginValid) {
            if (x == kOpen)
                x = m_UserData.Get(tagUSERDATA::kFlatbedX);
            // Reached only when a value was open, but it then shifts x even if the settings gave x
            // and only y was open.
            if (m_nSource == kEngineAdf && HasFlatbed())
                x = ClampToInt(int64_t{x} - AreaFindOrigin()[kFindOriginAdfShift]);
            if (y == kOpen)
                y = m_UserData.Get(tagUSERDATA::kFlatbedY);
        } else {
            // Without a valid stored origin both values become 0, so settings of 100 and -1 give 0
            // and 0, not 100 and 0.
            x = 0;
            y = 0;
        }
    }

    int adjust[2] = {0, 0};
    ReadAddOn("AdjustOrigin", adjust, 2);
    if (adjust[0] != 0 || adjust[1] != 0) {
        // With UnitDpi 1200, an adjustment of 30 adds 30 * 1200 / 300 = 120 units; the 64-bit
        // product cannot overflow before the clamp.
        for (int i = 0; i < 2; ++i)
            m_AreaOrigin[i] = ClampToInt(int64_t{m_AreaOrigin[i]} + int64_t{adjust[i]} * UnitDpi() / 300);
    }
    x = std::max(x, 0);
    y = std::max(y, 0);

    std::copy_n(AdfOrigin(), 2, m_AdfOrigin);
    // The feeder origin follows the same fallback, but gets neither AdjustOrigin nor the clamp at
    // 0, so a negative stored value stays negative.
    if (m_AdfOrigin[0] == kOpen || m_AdfOrigin[1] == kOpen) {
        if (ReadUserData(kOriginUserBlock) && m_UserData.Get(tagUSERDATA::kAdfValid) == tagUSERDATA::kOriginValid) {
            if (m_AdfOrigin[0] == kOpen)
                m_AdfOrigin[0] = m_UserData.Get(tagUSERDATA::kAdfX);
            if (m_AdfOrigin[1] == kOpen)
                m_AdfOrigin[1] = m_UserData.Get(tagUSERDATA::kAdfY);
        } else {
            m_AdfOrigin[0] = 0;
            m_AdfOrigin[1] = 0;
        }
    }
    return true;
}
