/*
 * Emulates the SPI controller at register level. Bus bytes arriving through write become register
 * values or queued transmit bytes, and a write to the start register runs one whole flash transfer
 * before the call returns. Start works from the descriptor, command and address registers as they
 * stand, so the host must set those and fill the transmit queue first. Replies wait in the receive
 * queue for read, and the wire time builds up in m_cost until takeCost collects it.
 */
#include "controller/SimSpiController.h"

namespace sim {

namespace {

constexpr unsigned kStart = 2;
constexpr unsigned kStatus = 3;
constexpr unsigned kDescriptor = 4;
constexpr unsigned kAddressLow = 5;
constexpr unsigned kCommand = 6;

constexpr uint16_t kReceiveDone = 0x0001;
constexpr uint16_t kTransmitDone = 0x0002;

constexpr uint16_t kStartReceive = 0x0010;
constexpr uint16_t kStartTransmit = 0x0020;
constexpr uint16_t kStartFifoRead = 0x0810;
constexpr uint16_t kStartFifoProgram = 0x0820;

constexpr uint16_t kDescriptorFifo = 0x2000;
constexpr uint16_t kDescriptorCommand = 0x0800;

constexpr size_t kRecord = 16;  // bytes of a FIFO record

}  // namespace

void SimSpiController::powerOn()
{
    for (uint16_t& r : m_regs)
        r = 0;
    m_lowByte = 0;
    m_tx.clear();
    m_txOverflow = false;
    m_rx.clear();
    m_cost = 0;
}

uint16_t SimSpiController::registerValue(uint32_t address) const
{
    // m_regs ends at +C, so the data port has no entry and reads as 0 here; unlike read, this
    // takes nothing from the receive queue.
    if (!Contains(address) || address >= kDataPort)
        return 0;
    return m_regs[(address - kBase) / 2];
}

platform::Micros SimSpiController::takeCost()
{
    const platform::Micros cost = m_cost;
    m_cost = 0;
    return cost;
}

void SimSpiController::write(uint32_t start, uint64_t offset, const uint8_t* data, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        // A transfer begun at the port stays there whatever its offset. In any other the address
        // climbs, so one that begins in the registers and reaches +E queues its last bytes.
        const uint64_t at = start == kDataPort ? kDataPort : start + offset + i;
        if (at >= kDataPort) {
            if (at >= kBase + kSpan)
                continue;
            if (m_tx.size() < kFifoBytes)
                m_tx.push_back(data[i]);
            else
                m_txOverflow = true;
            continue;
        }
        if (!Contains(static_cast<uint32_t>(at)))
            continue;
        // The low half waits in a member, so a register write may be split between two calls. The
        // odd byte commits it: 0x20 at +4, then 0x08 at +5, writes 0x0820 to register 2.
        if (at % 2 == 0) {
            m_lowByte = data[i];
        } else {
            WriteRegister(static_cast<unsigned>((at - kBase) / 2), static_cast<uint16_t>(data[i] << 8 | m_lowByte));
        }
    }
}

void SimSpiController::read(uint32_t start, uint64_t offset, uint8_t* out, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        const uint64_t at = start == kDataPort ? kDataPort : start + offset + i;
        if (at >= kDataPort && at < kBase + kSpan) {
            if (m_rx.empty()) {
                out[i] = 0;
            } else {
                out[i] = m_rx.front();
                m_rx.pop_front();
            }
        } else if (Contains(static_cast<uint32_t>(at))) {
            const uint16_t value = m_regs[(at - kBase) / 2];
            out[i] = static_cast<uint8_t>(at % 2 ? value >> 8 : value);
        } else {
            out[i] = 0;
        }
    }
}

void SimSpiController::WriteRegister(unsigned index, uint16_t value)
{
    switch (index) {
    case kStatus:
        m_regs[kStatus] &= static_cast<uint16_t>(~(value & (kReceiveDone | kTransmitDone)));
        return;
    case kStart:
        m_regs[kStart] = value;
        Start(value);
        return;
    default:
        if (index <= kCommand)
            m_regs[index] = value;
        return;
    }
}

uint8_t SimSpiController::NextQueuedByte()
{
    // Both bytes of the queued word are taken though only the first is sent; otherwise the next
    // call would begin on a high byte.
    uint8_t word[2] = {0, 0};
    for (uint8_t& b : word) {
        if (!m_tx.empty()) {
            b = m_tx.front();
            m_tx.pop_front();
        }
    }
    return word[0];
}

void SimSpiController::Receive(const std::vector<uint8_t>& bytes, bool records)
{
    // Bytes left unread from an earlier transfer are dropped, so the queue holds one reply at a
    // time.
    m_rx.clear();
    if (records) {
        for (size_t i = 0; i < bytes.size(); i += 2) {
            m_rx.push_back(bytes[i]);
            m_rx.push_back(i + 1 < bytes.size() ? bytes[i + 1] : 0);
            m_rx.insert(m_rx.end(), kRecord - 2, 0);
        }
    } else {
        for (uint8_t b : bytes) {
            m_rx.push_back(b);
            m_rx.push_back(b);
        }
    }
    m_regs[kStatus] |= kReceiveDone;
}

void SimSpiController::Start(uint16_t value)
{
    const uint16_t descriptor = m_regs[kDescriptor];
    // The field holds the count less one: 0x2003 means 4 words, and the largest count is 256.
    const size_t count = (descriptor & 0xFF) + 1u;
    std::vector<uint8_t> out;
    std::vector<uint8_t> reply;
    bool records = false;
    bool ran = true;

    if ((descriptor & 0xFF00) == kDescriptorFifo && (value == kStartFifoRead || value == kStartFifoProgram)) {
        // With +C = 0x0301 and +A = 0x2345 the flash gets 03 01 23 45: command 0x03, address
        // 0x012345.
        const uint16_t c = m_regs[kCommand];
        const uint16_t a = m_regs[kAddressLow];
        out = {static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c), static_cast<uint8_t>(a >> 8),
               static_cast<uint8_t>(a)};
        // 16 records fill the 256 bytes exactly; 17 would need 272 and are refused.
        if (count * kRecord > kFifoBytes) {
            ran = false;
        } else if (value == kStartFifoProgram) {
            // w records of 16 bytes, each carrying one word
            for (size_t w = 0; w < count; ++w) {
                for (size_t i = 0; i < kRecord; ++i) {
                    const uint8_t b = m_tx.empty() ? 0 : m_tx.front();
                    if (!m_tx.empty())
                        m_tx.pop_front();
                    if (i < 2)
                        out.push_back(b);
                }
            }
        } else {
            reply.resize(2 * count);
            records = true;
        }
    } else if ((descriptor & 0xFF00) == kDescriptorCommand && value == kStartReceive) {
        out = {static_cast<uint8_t>(m_regs[kAddressLow])};
        reply.resize(count);
        // Each reply byte takes two in the queue, so at most 128 can be received.
        ran = 2 * count <= kFifoBytes;
    } else if ((descriptor & 0xFF00) == kDescriptorCommand && value == kStartTransmit) {
        out = {static_cast<uint8_t>(m_regs[kAddressLow])};
        for (size_t i = 0; i < count; ++i)
            out.push_back(NextQueuedByte());
    } else if ((descriptor & 0xFF00) == 0 && value == kStartTransmit) {
        for (size_t i = 0; i < count; ++i)
            out.push_back(NextQueuedByte());
    } else {
        ran = false;
    }
    ran = ran && !m_txOverflow;
    // Refused starts clear the queue and the overflow flag too, so the host must queue its data
    // again before another try.
    m_tx.clear();
    m_txOverflow = false;
    if (!ran)
        return;
    m_flash.transfer(out.data(), out.size(), reply.data(), reply.size());
    m_cost += (out.size() + reply.size()) * kByteUs;
    // The hook is asked after the flash has done the transfer and the time is charged. A NoDoneBit
    // fault therefore loses the reply and the done bit, but not the effect on the flash.
    const std::optional<SimFault> fault = m_faultHook ? m_faultHook(value) : std::nullopt;
    if (fault && fault->kind == SimFaultKind::NoDoneBit)
        return;
    if (value == kStartReceive || value == kStartFifoRead)
        Receive(reply, records);
    else
        m_regs[kStatus] |= kTransmitDone;
}

}  // namespace sim
