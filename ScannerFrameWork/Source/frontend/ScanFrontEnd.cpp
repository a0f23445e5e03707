// CScan: the scanner API's front-end state as the engine uses it, through `api` when this object is
// the scanner API's front end, and on the engine's own object otherwise (the older command
// interface, with or without a front end of the scanner API in the same process).
#include "engine/Scan.h"

#include "frontend/FrontEndShared.h"
#include "frontend/ScanApi.h"

bool CScan::IsApiObject() const { return api != nullptr && static_cast<const CScan*>(api) == this; }

bool CScan::ApiLock(bool take, int timeout) { return IsApiObject() ? CScanApi::Lock(take, timeout) : true; }

bool CScan::PanelLedOn(int led, bool on, bool write)
{
    return IsApiObject() ? api->LedOn(led, on, write) : panel::LedOn(*this, led, on, write);
}

bool CScan::PanelSevenSegment(int ch) { return IsApiObject() ? api->SetSevenSegment(ch) : panel::SetSevenSegment(*this, ch); }

bool CScan::ApiInterpY() const { return IsApiObject() ? api->m_bInterpY : false; }

int CScan::ApiCurSide() const { return IsApiObject() ? api->m_nCurSide : 0; }
