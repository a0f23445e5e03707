// CScan: the scanner API's front-end state as the engine uses it, through `api` when a front end of
// the scanner API exists and on the engine's own object when none does (the older command
// interface).
#include "engine/Scan.h"

#include "frontend/FrontEndShared.h"
#include "frontend/ScanApi.h"

bool CScan::ApiLock(bool take, int timeout) { return api ? CScanApi::Lock(take, timeout) : true; }

bool CScan::PanelLedOn(int led, bool on, bool write)
{
    return api ? api->LedOn(led, on, write) : panel::LedOn(*this, led, on, write);
}

bool CScan::PanelSevenSegment(int ch) { return api ? api->SetSevenSegment(ch) : panel::SetSevenSegment(*this, ch); }

bool CScan::ApiInterpY() const { return api ? api->m_bInterpY : false; }

int CScan::ApiCurSide() const { return api ? api->m_nCurSide : 0; }
