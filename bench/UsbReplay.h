// A scan recorded once on the simulated scanner and played back to the driver through a USB handle
// of its own, so that a benchmark times the driver alone: no device, no virtual time, the real
// clock.
//
// Recording. A bus that wraps the simulated scanners' keeps what the device answered: each
// control read's reply under its request together with the last control write the same thread
// sent before it (a register read is a select, then a read), in the order they came; and each
// thread's bulk-in bytes as one stream (threads numbered in the order of their first request:
// the host, then the scan task).
//
// Playback. A bus with one device that answers from the recording: a control read gets the next
// reply recorded under its key (the last one again once they run out: a poll that ended keeps
// its final answer), writes are taken whole, a bulk read copies the next bytes of its thread's
// stream (the stream's scan part again from its start once it runs out). Paced, a bulk read
// returns no sooner than the bytes would have come at the given rate from the first read after
// the last rewind, sleeping meanwhile as a thread blocked in a USB transfer does. Mark and
// Rewind bracket one scan so that it can be played again and again.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Usb.h"

namespace usb_replay {

using platform::UsbStatus;

struct Reply {
    UsbStatus status = UsbStatus::Ok;
    std::vector<uint8_t> data;
};

using Key = std::string;  // a request and what went before it, as bytes

struct Recording {
    platform::UsbDeviceInfo info;
    uint16_t vendorId = 0, productId = 0, release = 0;
    std::vector<platform::UsbEndpoint> endpoints;
    std::map<Key, std::vector<Reply>> control;
    std::map<Key, std::vector<Reply>> bareControl;  // under the request alone
    std::vector<std::vector<uint8_t>> bulk;  // per thread number
};

// The threads that use a handle, numbered in the order of their first request, and the last
// control write each sent.
class Threads {
public:
    size_t Number()
    {
        std::lock_guard lock(m_mutex);
        return NumberLocked();
    }
    void Wrote(const platform::UsbSetup& setup, const uint8_t* data)
    {
        std::lock_guard lock(m_mutex);
        Key& last = m_lastWrite[NumberLocked()];
        last.clear();
        for (uint8_t b : {setup.request, static_cast<uint8_t>(setup.value), static_cast<uint8_t>(setup.value >> 8),
                          static_cast<uint8_t>(setup.index), static_cast<uint8_t>(setup.index >> 8)})
            last.push_back(static_cast<char>(b));
        if (data)
            last.append(reinterpret_cast<const char*>(data), std::min<size_t>(setup.length, 16));
    }
    static Key BareKeyOf(const platform::UsbSetup& setup)
    {
        Key key;
        for (uint8_t b : {setup.requestType, setup.request, static_cast<uint8_t>(setup.value),
                          static_cast<uint8_t>(setup.value >> 8), static_cast<uint8_t>(setup.index),
                          static_cast<uint8_t>(setup.index >> 8), static_cast<uint8_t>(setup.length),
                          static_cast<uint8_t>(setup.length >> 8)})
            key.push_back(static_cast<char>(b));
        return key;
    }
    Key KeyOf(const platform::UsbSetup& setup)
    {
        std::lock_guard lock(m_mutex);
        return BareKeyOf(setup) + m_lastWrite[NumberLocked()];
    }
    // The threads known now, to be known again after a rewind (later threads are numbered anew).
    struct Snapshot {
        std::map<std::thread::id, size_t> ids;
        std::map<size_t, Key> lastWrite;
    };
    Snapshot Save()
    {
        std::lock_guard lock(m_mutex);
        return {m_ids, m_lastWrite};
    }
    void Restore(const Snapshot& s)
    {
        std::lock_guard lock(m_mutex);
        m_ids = s.ids;
        m_lastWrite = s.lastWrite;
    }

private:
    size_t NumberLocked()
    {
        const auto [at, added] = m_ids.try_emplace(std::this_thread::get_id(), m_ids.size());
        (void)added;
        return at->second;
    }

    std::mutex m_mutex;
    std::map<std::thread::id, size_t> m_ids;
    std::map<size_t, Key> m_lastWrite;
};

// ---------------------------------------------------------------------------------------------
// Recording

class RecordingHandle final : public platform::UsbHandle {
public:
    RecordingHandle(std::unique_ptr<platform::UsbHandle> inner, Recording& rec, Threads& threads, std::mutex& mutex)
        : m_inner(std::move(inner)), m_rec(rec), m_threads(threads), m_mutex(mutex)
    {
    }
    UsbStatus identity(uint16_t& v, uint16_t& p, uint16_t& r) override
    {
        const UsbStatus s = m_inner->identity(v, p, r);
        std::lock_guard lock(m_mutex);
        m_rec.vendorId = v;
        m_rec.productId = p;
        m_rec.release = r;
        return s;
    }
    UsbStatus selectFirstConfiguration() override { return m_inner->selectFirstConfiguration(); }
    UsbStatus claimFirstInterface(std::vector<platform::UsbEndpoint>& endpoints) override
    {
        const UsbStatus s = m_inner->claimFirstInterface(endpoints);
        std::lock_guard lock(m_mutex);
        m_rec.endpoints = endpoints;
        return s;
    }
    void releaseInterface() override { m_inner->releaseInterface(); }
    UsbStatus clearHalt(uint8_t endpoint) override { return m_inner->clearHalt(endpoint); }
    UsbStatus reset() override { return m_inner->reset(); }

protected:
    UsbStatus doControlIn(const platform::UsbSetup& setup, uint8_t* data, uint32_t& moved, uint32_t timeoutMs) override
    {
        const Key key = m_threads.KeyOf(setup);
        const UsbStatus s = m_inner->controlIn(setup, data, moved, timeoutMs);
        std::lock_guard lock(m_mutex);
        m_rec.control[key].push_back({s, std::vector<uint8_t>(data, data + moved)});
        m_rec.bareControl[Threads::BareKeyOf(setup)].push_back({s, std::vector<uint8_t>(data, data + moved)});
        return s;
    }
    UsbStatus doControlOut(const platform::UsbSetup& setup, const uint8_t* data, uint32_t& moved,
                           uint32_t timeoutMs) override
    {
        m_threads.Wrote(setup, data);
        return m_inner->controlOut(setup, data, moved, timeoutMs);
    }
    UsbStatus doBulkRead(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t& received,
                         uint32_t timeoutMs) override
    {
        const size_t thread = m_threads.Number();
        const UsbStatus s = m_inner->bulkRead(endpoint, data, length, received, timeoutMs);
        std::lock_guard lock(m_mutex);
        if (m_rec.bulk.size() <= thread)
            m_rec.bulk.resize(thread + 1);
        m_rec.bulk[thread].insert(m_rec.bulk[thread].end(), data, data + received);
        return s;
    }
    UsbStatus doBulkWrite(uint8_t endpoint, const uint8_t* data, uint32_t length, uint32_t& sent,
                          uint32_t timeoutMs) override
    {
        return m_inner->bulkWrite(endpoint, data, length, sent, timeoutMs);
    }

private:
    std::unique_ptr<platform::UsbHandle> m_inner;
    Recording& m_rec;
    Threads& m_threads;
    std::mutex& m_mutex;
};

class RecordingDevice final : public platform::UsbDevice {
public:
    RecordingDevice(std::shared_ptr<platform::UsbDevice> inner, Recording& rec, Threads& threads, std::mutex& mutex)
        : m_inner(std::move(inner)), m_rec(rec), m_threads(threads), m_mutex(mutex)
    {
        std::lock_guard lock(m_mutex);
        m_rec.info = m_inner->info();
    }
    const platform::UsbDeviceInfo& info() const override { return m_inner->info(); }
    std::unique_ptr<platform::UsbHandle> open(UsbStatus& status) override
    {
        std::unique_ptr<platform::UsbHandle> inner = m_inner->open(status);
        if (!inner)
            return nullptr;
        return std::make_unique<RecordingHandle>(std::move(inner), m_rec, m_threads, m_mutex);
    }

private:
    std::shared_ptr<platform::UsbDevice> m_inner;
    Recording& m_rec;
    Threads& m_threads;
    std::mutex& m_mutex;
};

// The devices of another bus, recorded.
class RecordingBus final : public platform::UsbBus {
public:
    explicit RecordingBus(platform::UsbBus& inner) : m_inner(inner) {}
    std::vector<std::shared_ptr<platform::UsbDevice>> devices(uint16_t vendorId, uint16_t productId,
                                                              UsbStatus& status) override
    {
        std::vector<std::shared_ptr<platform::UsbDevice>> out;
        for (auto& d : m_inner.devices(vendorId, productId, status))
            out.push_back(std::make_shared<RecordingDevice>(d, m_rec, m_threads, m_mutex));
        return out;
    }
    Recording Take()
    {
        std::lock_guard lock(m_mutex);
        return std::move(m_rec);
    }

private:
    platform::UsbBus& m_inner;
    Recording m_rec;
    Threads m_threads;
    std::mutex m_mutex;
};

// ---------------------------------------------------------------------------------------------
// Playback

class Player {
public:
    explicit Player(Recording rec) : m_rec(std::move(rec)), m_bulkAt(m_rec.bulk.size(), 0) {}

    const Recording& recording() const { return m_rec; }

    // Bulk reads return no sooner than the bytes come at this rate (0: at once).
    void Pace(double bytesPerSecond) { m_rate = bytesPerSecond; }

    // Where playback stands now, to come back to.
    void Mark()
    {
        std::lock_guard lock(m_mutex);
        m_markControl = m_controlAt;
        m_markBulk = m_bulkAt;
        m_markThreads = m_threads.Save();
    }
    void Rewind()
    {
        std::lock_guard lock(m_mutex);
        m_controlAt = m_markControl;
        m_bulkAt = m_markBulk;
        m_threads.Restore(m_markThreads);
        m_pacedBytes = 0;
        m_pacing = false;
    }
    // Control reads no reply was recorded for after the same write (they get the next reply to
    // the same request after any write), and those with no reply at all.
    uint64_t Unmatched() const { return m_unmatched; }
    uint64_t Unanswered() const { return m_unanswered; }
    // Control reads served so far.
    uint64_t ControlReads() const
    {
        std::lock_guard lock(m_mutex);
        return m_controlReads;
    }

    UsbStatus ControlIn(const platform::UsbSetup& setup, uint8_t* data, uint32_t& moved)
    {
        Key key = m_threads.KeyOf(setup);
        std::lock_guard lock(m_mutex);
        ++m_controlReads;
        const std::map<Key, std::vector<Reply>>* replies = &m_rec.control;
        auto found = replies->find(key);
        if (found == replies->end() || found->second.empty()) {
            ++m_unmatched;
            replies = &m_rec.bareControl;
            key = Threads::BareKeyOf(setup);
            found = replies->find(key);
            if (found == replies->end() || found->second.empty()) {
                ++m_unanswered;
                return UsbStatus::Stall;
            }
            key.insert(0, 1, '\0');  // its own place among the keyed replies' positions
        }
        size_t& at = m_controlAt[key];
        const Reply& reply = found->second[std::min(at, found->second.size() - 1)];
        ++at;
        moved = static_cast<uint32_t>(std::min<size_t>(reply.data.size(), setup.length));
        std::memcpy(data, reply.data.data(), moved);
        return reply.status;
    }
    void ControlOut(const platform::UsbSetup& setup, const uint8_t* data) { m_threads.Wrote(setup, data); }

    UsbStatus BulkIn(uint8_t* data, uint32_t length, uint32_t& received)
    {
        const size_t thread = m_threads.Number();
        std::chrono::steady_clock::time_point due{};
        {
            std::lock_guard lock(m_mutex);
            if (thread >= m_rec.bulk.size() || m_rec.bulk[thread].empty())
                return UsbStatus::Timeout;
            const std::vector<uint8_t>& stream = m_rec.bulk[thread];
            const size_t start = thread < m_markBulk.size() ? m_markBulk[thread] : 0;
            size_t& at = m_bulkAt[thread];
            for (uint32_t done = 0; done < length;) {
                if (at >= stream.size())
                    at = start < stream.size() ? start : 0;
                const size_t n = std::min<size_t>(length - done, stream.size() - at);
                std::memcpy(data + done, stream.data() + at, n);
                at += n;
                done += static_cast<uint32_t>(n);
            }
            if (m_rate > 0) {
                if (!m_pacing) {
                    m_pacing = true;
                    m_paceStart = std::chrono::steady_clock::now();
                }
                m_pacedBytes += length;
                due = m_paceStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                        std::chrono::duration<double>(static_cast<double>(m_pacedBytes) / m_rate));
            }
        }
        if (m_rate > 0)
            std::this_thread::sleep_until(due);
        received = length;
        return UsbStatus::Ok;
    }

private:
    Recording m_rec;
    mutable std::mutex m_mutex;
    Threads m_threads;
    std::map<Key, size_t> m_controlAt;
    std::vector<size_t> m_bulkAt;
    std::map<Key, size_t> m_markControl;
    std::vector<size_t> m_markBulk;
    Threads::Snapshot m_markThreads;
    double m_rate = 0;
    bool m_pacing = false;
    std::chrono::steady_clock::time_point m_paceStart{};
    uint64_t m_pacedBytes = 0;
    uint64_t m_unmatched = 0;
    uint64_t m_unanswered = 0;
    uint64_t m_controlReads = 0;
};

class PlaybackHandle final : public platform::UsbHandle {
public:
    explicit PlaybackHandle(Player& player) : m_player(player) {}
    UsbStatus identity(uint16_t& v, uint16_t& p, uint16_t& r) override
    {
        v = m_player.recording().vendorId;
        p = m_player.recording().productId;
        r = m_player.recording().release;
        return UsbStatus::Ok;
    }
    UsbStatus selectFirstConfiguration() override { return UsbStatus::Ok; }
    UsbStatus claimFirstInterface(std::vector<platform::UsbEndpoint>& endpoints) override
    {
        endpoints = m_player.recording().endpoints;
        return UsbStatus::Ok;
    }
    void releaseInterface() override {}
    UsbStatus clearHalt(uint8_t) override { return UsbStatus::Ok; }
    UsbStatus reset() override { return UsbStatus::Ok; }

protected:
    UsbStatus doControlIn(const platform::UsbSetup& setup, uint8_t* data, uint32_t& moved, uint32_t) override
    {
        return m_player.ControlIn(setup, data, moved);
    }
    UsbStatus doControlOut(const platform::UsbSetup& setup, const uint8_t* data, uint32_t& moved, uint32_t) override
    {
        m_player.ControlOut(setup, data);
        moved = setup.length;
        return UsbStatus::Ok;
    }
    UsbStatus doBulkRead(uint8_t, uint8_t* data, uint32_t length, uint32_t& received, uint32_t) override
    {
        return m_player.BulkIn(data, length, received);
    }
    UsbStatus doBulkWrite(uint8_t, const uint8_t*, uint32_t length, uint32_t& sent, uint32_t) override
    {
        sent = length;
        return UsbStatus::Ok;
    }

private:
    Player& m_player;
};

class PlaybackDevice final : public platform::UsbDevice {
public:
    explicit PlaybackDevice(Player& player) : m_player(player) {}
    const platform::UsbDeviceInfo& info() const override { return m_player.recording().info; }
    std::unique_ptr<platform::UsbHandle> open(UsbStatus& status) override
    {
        status = UsbStatus::Ok;
        return std::make_unique<PlaybackHandle>(m_player);
    }

private:
    Player& m_player;
};

class PlaybackBus final : public platform::UsbBus {
public:
    explicit PlaybackBus(Player& player) : m_device(std::make_shared<PlaybackDevice>(player)) {}
    std::vector<std::shared_ptr<platform::UsbDevice>> devices(uint16_t vendorId, uint16_t productId,
                                                              UsbStatus& status) override
    {
        status = UsbStatus::Ok;
        const platform::UsbDeviceInfo& info = m_device->info();
        if (info.vendorId != vendorId || info.productId != productId)
            return {};
        return {m_device};
    }

private:
    std::shared_ptr<PlaybackDevice> m_device;
};

}  // namespace usb_replay
