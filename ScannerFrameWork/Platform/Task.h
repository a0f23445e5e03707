// A thread of the driver with a cooperative stop: nothing ends it from outside; its body looks at
// stopRequested() and sleeps with sleepMs(), which a stop request cuts short. A task lives on the
// clock that was installed when it started. Its name is the one the virtual clock's messages give
// the thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Clock.h"

namespace platform {

class Task {
public:
    Task() = default;  // named "task <n>" after the order in which the clock saw it start
    explicit Task(std::string name) : m_name(std::move(name)) {}
    ~Task();  // asks the body to stop and waits for it
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    // Starts body on a new thread; false when the task still runs or no thread can be made.
    bool start(std::function<void(Task&)> body);
    void requestStop();
    bool stopRequested() const;
    // Waits until the body has returned; harmless when the task never started. A body that joins
    // its own task returns at once.
    void join();
    // True from start until the body has returned.
    bool running() const;

    // For the body: sleeps ms milliseconds, or less when a stop is requested. True when it slept
    // the whole time.
    bool sleepMs(uint32_t ms);

    const std::string& name() const { return m_name; }

private:
    // What the thread and its Task share; the thread keeps it alive until it has finished with it.
    struct Run {
        Clock* clock;
        std::atomic<bool> stop{false};
        std::atomic<bool> done{false};
        WaitPoint point;  // the waits for stop and done
    };

    std::string m_name;
    std::shared_ptr<Run> m_run;
    std::thread m_thread;
};

}  // namespace platform
