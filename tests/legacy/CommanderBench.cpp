/*
 * Replaces the driver below the command layer, so that tests see what the layer sends and choose
 * what comes back. The entry records each command first, then passes the map and layout ones to
 * two other fakes and answers the rest from scripts keyed by command code. Scripts and records are
 * static and outlive a test, so the bench clears them when it is built and again when it is
 * destroyed. The block helpers send user commands through ScannerCommander as a host would.
 */
#include "CommanderBench.h"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

std::map<uint16_t, std::vector<short>> FakeCommandDriver::answers;
std::map<uint16_t, uint32_t> FakeCommandDriver::returns;
tagLENSINFO FakeCommandDriver::lens;
std::vector<std::pair<uint16_t, uint32_t>> FakeCommandDriver::sent;
tagSCANINFO FakeCommandDriver::setUp;
void* FakeCommandDriver::lastData;

namespace {

// Not put back by Reset, so two benches in one process hand out different ids; the first lock gets
// 0x4001.
uint16_t g_nextOwner = 0x4000;

}  // namespace

int FakeCommandDriver::Entry(_SCANDRV_CB* cb)
{
    const uint16_t code = cb->wCommand;
    sent.emplace_back(code, cb->dwParam);
    lastData = cb->lpData;
    switch (code) {
    case 4:
    case 6:
    case 7:
        return FakeMapDriver::Entry(cb);
    case 8:
    case 16:
        return FakeLineDriver::Entry(cb);
    case 5:
        std::memcpy(cb->lpData, &lens, sizeof lens);
        break;
    case 2:
        cb->dwReturn = ++g_nextOwner;
        break;
    case 14:
        std::memcpy(&setUp, cb->lpData, sizeof setUp);
        break;
    default:
        break;
    }
    // The commands that answer a number write it, 0 unless scripted; the others leave the field.
    const auto r = returns.find(code);
    if (r != returns.end())
        cb->dwReturn = r->second;
    else if (code == 24 || code == 28 || code == 31 || code == 36)
        cb->dwReturn = 0;
    auto& script = answers[code];
    if (script.empty())
        return 0;
    const short answer = script.front();
    // With {5, 5, 0} the calls get 5, 5, 0 and then 0 for good; an empty script answers 0.
    if (script.size() > 1)
        script.erase(script.begin());
    return answer;
}

std::vector<uint16_t> FakeCommandDriver::Codes()
{
    std::vector<uint16_t> codes;
    for (const auto& s : sent)
        codes.push_back(s.first);
    return codes;
}

bool FakeCommandDriver::Sent(uint16_t code)
{
    return std::any_of(sent.begin(), sent.end(), [code](const auto& s) { return s.first == code; });
}

void FakeCommandDriver::Reset()
{
    answers.clear();
    returns.clear();
    sent.clear();
    setUp = {};
    lastData = nullptr;
    lens = {};
    lens.w[tagLENSINFO::kMinXDpi] = 50;
    lens.w[tagLENSINFO::kMaxDpi] = 4800;
    lens.w[tagLENSINFO::kOpticalXDpi] = 1200;
    lens.w[tagLENSINFO::kOpticalYDpi] = 1200;
    lens.w[tagLENSINFO::kMaxWidth] = 2550;
    lens.w[tagLENSINFO::kMaxLength] = 3508;
}

void FreshCommander()
{
    g_commander = CommanderState{};
    g_enlarge.fSwEnlarge = false;
    EndEnlargedScan();
}

CommanderBench::CommanderBench()
{
    FreshCommander();
    FakeCommandDriver::Reset();
    // The members are constructed before this body, so the flag and the entry set here land on top
    // of their set-up.
    FakeMapDriver::caps.dwFlags = kCapsMessageProc;
    lpfnScandrv = FakeCommandDriver::Entry;
    ScriptedMessages::Reset();
}

CommanderBench::~CommanderBench()
{
    FreshCommander();
    FakeCommandDriver::Reset();
}

tagSCCB UserBlock(uint16_t code, void* data, uint32_t param, uint16_t owner)
{
    tagSCCB block{};
    block.wCommand = code;
    // A status none of the tests expects, so a command that writes none is noticed.
    block.nStatus = 0x5A5A;
    block.lpData = data;
    block.dwParam = param;
    block.wOwner = owner;
    return block;
}

short User(uint16_t code, void* data, uint32_t param, uint16_t owner)
{
    // The block is local: a caller that needs the result or the owner id has to build its own and
    // keep it.
    tagSCCB block = UserBlock(code, data, param, owner);
    ScannerCommander(&block);
    return block.nStatus;
}

uint16_t OpenAndLock()
{
    EXPECT_EQ(User(0), 0);
    tagSCCB block = UserBlock(15);
    ScannerCommander(&block);
    EXPECT_EQ(Val(block.nStatus), 0);
    return block.wOwner;
}

tagSCANINFO BedRequest()
{
    tagSCANINFO r{};
    r.wMapKind = kMapsSystem;
    r.idef.wX = 300;
    r.idef.wY = 300;
    r.idef.wWidth = 300;
    r.idef.wHeight = 300;
    r.idef.wXDpi = 300;
    r.idef.wYDpi = 300;
    r.idef.wType = kTypeGray8;
    return r;
}
