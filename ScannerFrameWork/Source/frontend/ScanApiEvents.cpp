// The host's event callbacks: the process's list of them and the readiness event walked over it.
#include <forward_list>
#include <mutex>
#include <new>

#include "frontend/ScanApi.h"

std::atomic<bool> fSetCallBack{false};

namespace {

// Newest first. A static object: whatever nodes are left go with the library.
std::mutex g_eventMutex;
std::forward_list<CScanApi::EventCallback> g_pEventInfo;

// Unlinks and frees the first node of callback after position before (the head when before is
// before_begin()); answers whether there was one.
bool UnlinkAfter(std::forward_list<CScanApi::EventCallback>::iterator before, SCANAPI_EVENT_CALLBACK callback)
{
    for (auto next = std::next(before); next != g_pEventInfo.end(); before = next++) {
        if (next->callback == callback) {
            g_pEventInfo.erase_after(before);
            return true;
        }
    }
    return false;
}

}  // namespace

void CScanApi::SetForegroundCallback(SCANAPI_EVENT_CALLBACK callback, void* user)
{
    // Every add: the nodes outlive an unregistration, whose end took the button task with it.
    OpenInterruptDetect();
    std::lock_guard lock(g_eventMutex);
    // The new node first, so that memory running out leaves the list as it was.
    g_pEventInfo.push_front(EventCallback{callback, user});
    UnlinkAfter(g_pEventInfo.begin(), callback);
}

void CScanApi::RemoveCallback(SCANAPI_EVENT_CALLBACK callback)
{
    std::lock_guard lock(g_eventMutex);
    UnlinkAfter(g_pEventInfo.before_begin(), callback);
}

std::vector<CScanApi::EventCallback> CScanApi::Callbacks()
{
    std::lock_guard lock(g_eventMutex);
    return std::vector<EventCallback>(g_pEventInfo.begin(), g_pEventInfo.end());
}

void CScanApi::EventHandler()
{
    CScanApi* front = api;
    if (!front)
        return;
    std::vector<EventCallback> callbacks;
    try {
        callbacks = Callbacks();
    } catch (const std::bad_alloc&) {
        // No copy to walk: the readiness check alone, as without callbacks.
    }
    if (callbacks.empty()) {
        front->TestUnitReady();
        return;
    }
    for (const EventCallback& node : callbacks) {
        // Looked up for each callback: one may have unregistered the object meanwhile.
        front = api;
        if (!front)
            return;
        const bool ready = front->TestUnitReady();
        if (node.callback(kEventDeviceReady, ready ? 1 : 0, node.user) == kEventHandled)
            break;
    }
}
