#include "Task.h"

#include <system_error>

#include "Clock.h"
#include "Log.h"

namespace platform {

Task::~Task()
{
    requestStop();
    join();
}

bool Task::start(std::function<void(Task&)> body)
{
    if (m_thread.joinable())
        return false;
    m_stop = false;
    m_done = false;
    Clock& c = clock();
    auto token = c.enterThread();
    try {
        m_thread = std::thread([this, &c, token, body = std::move(body)]() mutable {
            c.adoptThread(std::move(token));
            body(*this);
            m_done = true;
            c.notify();
        });
    } catch (const std::system_error& e) {
        Log(kLogError, "cannot start a task: %s", e.what());
        return false;
    }
    return true;
}

void Task::requestStop()
{
    m_stop = true;
    clock().notify();
}

void Task::join()
{
    if (!m_thread.joinable())
        return;
    if (m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach();  // a body that joins itself ends on its own
        return;
    }
    // Waiting through the clock lets virtual time run on while the body sleeps.
    clock().blockUntil(kForever, [this] { return m_done.load(); });
    m_thread.join();
}

bool Task::sleepMs(uint32_t ms)
{
    return !clock().blockUntil(DeadlineAfterMs(ms), [this] { return m_stop.load(); });
}

}  // namespace platform
