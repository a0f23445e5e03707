// STAND-IN for the scan stop and the scanner reset, holding only what the scan start needs of them
// (its own failures stopped, the scanner reset after a failed set-up). The full stop and reset
// replace this whole file.
#include "frontend/ScanApi.h"

namespace {

constexpr int kLockMs = 1000;

}  // namespace

bool CScanApi::StopScan()
{
    const bool ok = CScan::StopScan();
    m_bScanStarted = false;
    EnableSuspend(true);
    Lock(false, kLockMs);
    return ok;
}

bool CScanApi::RestScanner()
{
    ReadSettings(-1, -1, -1, -1);
    WriteAllReg();
    WriteAllAfe();
    return true;
}
