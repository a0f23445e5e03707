/*
 * Keeps the log of requests made to the device and writes each as one line of text. Requests are
 * always counted but stored only while recording is on, so the count can exceed the list. One
 * mutex guards list and count, and readers get copies they can use while recording goes on.
 */
#include "shell/SimTranscript.h"

#include <cstdio>

namespace sim {

namespace {

// digits is a minimum: 0x1234 with 2 digits still prints as 1234.
std::string Hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

}  // namespace

std::string HexBytes(const uint8_t* data, size_t length)
{
    size_t end = length;
    while (end > 0 && data[end - 1] == 0)
        --end;
    const size_t zeros = length - end;
    // Only eight or more trailing zeros are folded: 12 followed by eight zeros gives "12 00*8",
    // sixteen zeros alone give "00*16", and three zeros are written out.
    if (zeros < 8)
        end = length;
    std::string text;
    for (size_t i = 0; i < end; ++i)
        text += (i ? " " : "") + Hex(data[i], 2);
    if (end < length)
        text += (end ? " 00*" : "00*") + std::to_string(zeros);
    return text;
}

bool SimRequest::onWire() const
{
    return kind == SimRequestKind::Control || kind == SimRequestKind::BulkOut || kind == SimRequestKind::BulkIn;
}

std::string SimRequest::text() const
{
    std::string line;
    switch (kind) {
    case SimRequestKind::Open: line = "open"; break;
    case SimRequestKind::SetConfiguration: line = "set-configuration " + std::to_string(endpoint); break;
    case SimRequestKind::ClaimInterface: line = "claim-interface"; break;
    case SimRequestKind::ReleaseInterface: line = "release-interface"; break;
    case SimRequestKind::Close: line = "close"; break;
    case SimRequestKind::Reset: line = "reset"; break;
    case SimRequestKind::ClearHalt: line = "clear-halt " + Hex(endpoint, 2); break;
    case SimRequestKind::Control:
        // The top bit of a USB request type means device to host. A vendor read with value 5,
        // index 0x10 and length 1 that returned 3F reads "R05 0010 #1: 3F".
        if (setup.requestType & 0x80)
            line = "R" + Hex(setup.value, 2) + " " + Hex(setup.index, 4) + " #" + std::to_string(setup.length);
        else
            line = "W" + Hex(setup.value, 2) + " " + Hex(setup.index, 4);
        // The usual vendor request to the device is left unsaid; any other type or request code is
        // spelled out, so that it cannot be taken for one.
        if (setup.request != 0xA0 || (setup.requestType & 0x7F) != 0x40)
            line += " type " + Hex(setup.requestType, 2) + " request " + Hex(setup.request, 2);
        break;
    case SimRequestKind::BulkOut: line = "BO " + std::to_string(length); break;
    case SimRequestKind::BulkIn: line = "BI #" + std::to_string(length); break;
    }
    if (!data.empty())
        line += ": " + HexBytes(data.data(), data.size());
    if (status != platform::UsbStatus::Ok)
        line += std::string(" !") + platform::UsbStatusName(status);
    return line;
}

void SimTranscript::record(SimRequest request)
{
    std::lock_guard lock(m_mutex);
    ++m_count;
    if (m_recording.load(std::memory_order_relaxed))
        m_requests.push_back(std::move(request));
}

void SimTranscript::setRecording(bool on)
{
    std::lock_guard lock(m_mutex);
    m_recording.store(on, std::memory_order_relaxed);
}

size_t SimTranscript::count() const
{
    std::lock_guard lock(m_mutex);
    return m_count;
}

std::vector<SimRequest> SimTranscript::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<std::string> SimTranscript::lines(bool all) const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (const SimRequest& request : m_requests)
        if (all || request.onWire())
            out.push_back(request.text());
    return out;
}

// Recording stays on or off as it was.
void SimTranscript::clear()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
    m_count = 0;
}

}  // namespace sim
