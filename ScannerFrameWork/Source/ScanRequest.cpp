// CScan: the request flags and the bulk chunking settings as the engine reads them.
#include "Scan.h"

#include "FrontEndShared.h"

uint16_t CScan::RequestFlags() const { return api ? start_scan.wFlags : 0; }

int CScan::GetScanBulk(int i)
{
    if (i < 0 || i > 1)
        return 0;
    if (m_bBox && BoxScanBulk()[i] != 0)
        return BoxScanBulk()[i];
    return ScanBulk()[i];
}
