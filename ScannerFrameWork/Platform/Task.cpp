#include "Task.h"

#include <system_error>

#include "Clock.h"
#include "Log.h"

namespace platform {

Task::~Task()
{
    requestStop();
    if (m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();  // a body that ends its own task: its thread finishes on its own
    else
        join();
}

bool Task::start(std::function<void(Task&)> body)
{
    if (running())
        return false;
    join();  // a finished body's thread
    auto run = std::make_shared<Run>();
    run->clock = &clock();
    m_run = run;  // before the thread exists: its body asks the task for it at once
    auto token = run->clock->enterThread(m_name);
    try {
        m_thread = std::thread([this, run, token, body = std::move(body)]() mutable {
            run->clock->adoptThread(std::move(token));
            body(*this);
            run->done = true;
            run->clock->notify(run->point);
        });
    } catch (const std::system_error& e) {
        Log(kLogError, "cannot start a task: %s", e.what());
        m_run.reset();
        return false;
    }
    return true;
}

bool Task::stopRequested() const { return m_run && m_run->stop.load(); }

bool Task::running() const { return m_run && !m_run->done.load(); }

void Task::requestStop()
{
    if (!m_run)
        return;
    m_run->stop = true;
    m_run->clock->notify(m_run->point);
}

void Task::join()
{
    if (!m_thread.joinable())
        return;
    if (m_thread.get_id() == std::this_thread::get_id())
        return;  // the body itself: it ends when it returns, and a later join or start collects it
    // Waiting through the task's clock lets virtual time run on while the body sleeps.
    std::shared_ptr<Run> run = m_run;
    run->clock->blockUntil(kForever, [&run] { return run->done.load(); }, run->point);
    m_thread.join();
}

bool Task::sleepMs(uint32_t ms)
{
    const std::shared_ptr<Run> run = m_run;  // kept for the sleep
    Clock& c = *run->clock;
    const Micros now = c.now();
    const Micros span = Micros{ms} * 1000;
    const Micros deadline = now > kForever - span ? kForever : now + span;
    Run* const r = run.get();
    return !c.blockUntil(deadline, [r] { return r->stop.load(); }, r->point);
}

}  // namespace platform
