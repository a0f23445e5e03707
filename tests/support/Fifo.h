// A FIFO in place of a file the driver reads, and a run of the reader that must not wait on it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

// Makes a FIFO at path; false when it cannot be made.
inline bool MakeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

// Runs read on another thread and answers whether it ended within the wait (real time). When it
// did not - an open held until a writer comes - a writer opens the FIFO and goes, so that the run
// ends and the test can go on to report it.
inline bool EndsWithoutAWriter(const std::string& fifo, const std::function<void()>& read,
                               std::chrono::milliseconds wait = std::chrono::seconds(5))
{
    std::future<void> done = std::async(std::launch::async, read);
    if (done.wait_for(wait) == std::future_status::ready)
        return true;
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (writer >= 0)
        ::close(writer);
    done.wait();
    return false;
}
