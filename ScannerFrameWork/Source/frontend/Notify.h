// The device-notification layer that both front ends carry (the scanner API's object and the
// older command interface's driver object). It keeps the state of a notification hook, but no
// hook is ever installed: nothing here delivers a notice, and a readiness check that asks for one
// always finds none.
#pragma once

#include <atomic>
#include <cstdint>

class CNotify {
public:
    using NotifyCallBack = void (*)();

    CNotify() = default;
    virtual ~CNotify() = default;

    // Answers whether a notification port is open; none ever is, so false, with nothing
    // registered.
    bool OpenNotify(void* reference, const char* deviceName);
    // Forgets the notification port and its registration; true.
    bool CloseNotify(void* reference);

    // The notice bits, process-wide; the only value ever stored is 0.
    static int Notify() { return m_Notice.load(); }
    static void Notify(int notice) { m_Notice.store(notice); }

    // Stores the function to call on a notice and answers the one stored before. Nothing calls it.
    static NotifyCallBack SetNotifyCallBack(NotifyCallBack callBack) { return m_NotifyCallBack.exchange(callBack); }

    // Whether the system may sleep: a scan's start forbids it, its stop allows it again. Nothing
    // reads it. True.
    static bool EnableSuspend(bool enable)
    {
        m_EnableSuspend.store(enable);
        return true;
    }
    static bool SuspendEnabled() { return m_EnableSuspend.load(); }

    // The host system's version, which nothing here needs: 0.
    static int MacVer() { return m_MacVer; }

protected:
    uint64_t m_hNotifyPort = 0;   // the notification port; never opened
    uint32_t m_hNotification = 0;  // the device's notification registration; never made
    uint32_t m_hRunLoopSource = 0;

private:
    static inline std::atomic<int> m_Notice{0};
    static inline std::atomic<NotifyCallBack> m_NotifyCallBack{nullptr};
    static inline std::atomic<bool> m_EnableSuspend{true};
    static constexpr int m_MacVer = 0;
};
