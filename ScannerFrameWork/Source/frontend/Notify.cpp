/*
 * Tests and zeroes handle fields without any system call.
 */
#include "frontend/Notify.h"

bool CNotify::OpenNotify(void* /*reference*/, const char* /*deviceName*/) { return m_hNotification != 0; }

bool CNotify::CloseNotify(void* /*reference*/)
{
    // Once zero, OpenNotify answers false.
    m_hNotification = 0;
    m_hRunLoopSource = 0;
    return true;
}
