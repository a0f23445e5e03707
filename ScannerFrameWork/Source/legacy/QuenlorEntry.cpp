// The driver entry of the older command interface, the driver object's life, and its command
// table.
#include "legacy/Quenlor.h"

#include <mutex>
#include <new>

CQuenlor* scanner = nullptr;
void* hInstance = nullptr;

namespace {

// Creation and release of the driver object: a command from a second host thread never finds
// half an object.
std::mutex g_scannerLife;

}  // namespace

int ScannerDriverEntry(_SCANDRV_CB* cb)
{
    try {
        CQuenlor* object = nullptr;
        {
            std::lock_guard lock(g_scannerLife);
            if (!scanner)
                scanner = new CQuenlor(hInstance);
            object = scanner;
        }
        return object->api(cb);
    } catch (...) {
        // No exception reaches the host; the command is not carried out.
        return CQuenlor::kNotCarriedOut;
    }
}

void ScannerDriverRelease()
{
    std::lock_guard lock(g_scannerLife);
    if (!scanner)
        return;
    CQuenlor* object = scanner;
    scanner = nullptr;
    try {
        object->EndForRelease();
    } catch (...) {
    }
    delete object;
    // A lock taken through the deleted object is nobody's now: the next object starts unlocked.
    g_lock.store(false);
}

CQuenlor::CQuenlor(void* instance) : m_hInstance(instance) {}

CQuenlor::~CQuenlor() = default;

short CQuenlor::api(_SCANDRV_CB* cb)
{
    if (!cb)
        return kNotCarriedOut;
    const unsigned command = cb->wCommand;
    if (command > kLastCommand)
        return kNotRecognised;
    void* data = cb->lpData;
    switch (command) {
    case 0:
        return OpenConnection();
    case 1:
        return CloseConnection();
    case 2:
        return TakeLock(*cb);
    case 3:
        return ReleaseLock();
    case 4:
        return data ? Capabilities(*static_cast<tagSCANCAPS*>(data)) : kNotCarriedOut;
    case 5:
        return data ? LensInfo(cb->dwParam, *static_cast<tagLENSINFO*>(data)) : kNotCarriedOut;
    case 6:
        return data ? MapGeometry(*static_cast<tagMAPINFO*>(data)) : kNotCarriedOut;
    case 7:
        return SetMaps(cb->dwParam, static_cast<const uint8_t*>(data));
    case 8:
        return data ? Layout(*static_cast<tagIMGLAYOUT*>(data)) : kNotCarriedOut;
    case 9:
        return PollButtons();
    case 10:
    case 11:
    case 13:
    case 20:
        return kDone;  // accepted, nothing to do
    case 12:
        return FeederPaper();
    case 14:
        return data ? SetUpScan(*static_cast<tagSCANINFO*>(data)) : kNotCarriedOut;
    case 15:
        return PrepareScan();
    case 16:
        return ReadLines(*cb);
    case 17:
        return EndScan();
    case 22:
        return HomeCommand();
    case 24:
        return WarmUpLeft(*cb);
    case 25:
        return CalibrationDue();
    case 26:
        return Calibrate();
    case 28:
        return ReadBufferSize(*cb);
    case 29:
        return DeviceReady();
    case 34:
        return data ? Service(*static_cast<tagSERVICEBLOCK*>(data)) : kNotCarriedOut;
    case 43:
        return CisCalibration();
    case 30:
        return data ? ModeInfo(cb->dwParam, *static_cast<tagMODEINFO*>(data)) : kNotCarriedOut;
    case 41:
    case 42:
        return kNotRecognised;
    default:
        // Commands without an action.
        return kNotCarriedOut;
    }
}
