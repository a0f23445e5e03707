// A thread of the driver with a cooperative stop: nothing ends it from outside; its body looks at
// stopRequested() and sleeps with sleepMs(), which a stop request cuts short.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace platform {

class Task {
public:
    Task() = default;
    ~Task();  // asks the body to stop and waits for it
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    // Starts body on a new thread; false when the task already runs or no thread can be made.
    bool start(std::function<void(Task&)> body);
    void requestStop();
    bool stopRequested() const { return m_stop.load(); }
    // Waits until the body has returned; harmless when the task never started.
    void join();
    // True from start until the body has returned.
    bool running() const { return m_thread.joinable() && !m_done.load(); }

    // For the body: sleeps ms milliseconds, or less when a stop is requested. True when it slept
    // the whole time.
    bool sleepMs(uint32_t ms);

private:
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
};

}  // namespace platform
