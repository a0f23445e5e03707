// The user command layer against a driver entry of the test's own: the access rules of the command
// table, open and close with the tone maps' set-up, the lock and its owner id, the describing
// commands, and the detach's reset.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CommanderBench.h"
#include "LegacyDriverBench.h"
#include "TestModel.h"
#include "legacy/LegacyAttach.h"

namespace {

using Driver = FakeCommandDriver;

constexpr uint16_t kOwner = 77;
constexpr uint16_t kForeign = 78;

enum Holder { kUnlocked, kByOwner, kByForeign };
enum State { kIdle, kSetUp, kScanning };

// A driver answer the layer passes on: 100 + the driver command.
constexpr short Pass(uint16_t driverCommand) { return static_cast<short>(100 + driverCommand); }

// Each row: a user command and its status for each holder (unlocked, the owner, a foreign owner)
// in each state (not set up, set up, scanning).
TEST(Commander, AccessTable)
{
    constexpr short N9 = -9, N8 = -8;
    struct Row {
        uint16_t code;
        short status[3][3];
    } rows[] = {
        {10, {{Pass(9), Pass(9), Pass(9)}, {0, 0, 0}, {0, 0, 0}}},
        {11, {{N9, N9, N9}, {Pass(10), Pass(10), Pass(10)}, {N9, N9, N9}}},
        {16, {{N9, N9, N9}, {Pass(14), Pass(14), N8}, {N9, N9, N9}}},
        {17, {{N9, N9, N9}, {N8, 0, N8}, {N9, N9, N9}}},
        {18, {{N9, N9, N9}, {N8, N8, 0}, {N9, N9, N9}}},
        {19, {{N9, N9, N9}, {N8, N8, Pass(17)}, {N9, N9, N9}}},
        {20, {{N9, N9, N9}, {Pass(3), Pass(3), Pass(3)}, {N9, N9, N9}}},
        {22, {{N8, N8, N8}, {0, 0, 0}, {N9, N9, N9}}},
        {23, {{N9, N9, N9}, {N8, Pass(28), Pass(28)}, {N9, N9, N9}}},
        {40, {{Pass(43), Pass(43), Pass(43)}, {Pass(43), Pass(43), Pass(43)}, {0, 0, 0}}},
        {41, {{N9, N9, N9}, {N8, Pass(44), Pass(44)}, {N9, N9, N9}}},
        {45, {{N9, N9, N9}, {Pass(47), Pass(47), Pass(47)}, {N9, N9, N9}}},
        {46, {{-2, -2, -2}, {-2, -2, -2}, {-2, -2, -2}}},
    };
    CommanderBench bench;
    ASSERT_EQ(User(0), 0);
    for (uint16_t d : {3, 9, 10, 14, 17, 28, 43, 44, 47})
        Driver::answers[d] = {Pass(d)};
    const uint32_t kStateFlags[3] = {0, kFlagSetUp, kFlagSetUp | kFlagScanning};
    const char* kHolders[3] = {"unlocked", "owner", "foreign owner"};
    const char* kStates[3] = {"not set up", "set up", "scanning"};
    for (const Row& row : rows) {
        for (int holder = kUnlocked; holder <= kByForeign; ++holder) {
            for (int state = kIdle; state <= kScanning; ++state) {
                SCOPED_TRACE(::testing::Message() << "command " << row.code << ", " << kHolders[holder] << ", "
                                                  << kStates[state]);
                g_commander.dwFlag = kStateFlags[state] | (holder == kUnlocked ? 0u : uint32_t{kFlagLocked});
                g_commander.wIDOwner = kOwner;
                g_commander.lpfnMsgProc = nullptr;
                tagSCANINFO request = BedRequest();
                std::vector<uint8_t> buffer(4096);
                tagSCANINFO record = BedRequest();  // data of 45: bytes 38 and 39 read
                void* data = row.code == 16 ? static_cast<void*>(&request)
                             : row.code == 45 ? static_cast<void*>(&record)
                                              : static_cast<void*>(buffer.data());
                Driver::sent.clear();
                const short expected = row.status[holder][state];
                EXPECT_EQ(User(row.code, data, 4096, holder == kByForeign ? kForeign : kOwner), expected);
                const bool refused = expected == N9 || expected == N8 || expected == -2 ||
                                     (expected == 0 && holder == kByForeign);
                if (refused) {
                    EXPECT_EQ(Driver::Codes(), std::vector<uint16_t>{}) << "nothing sent down";
                }
                if (row.code == 10 && holder == kByOwner) {
                    EXPECT_TRUE(Driver::Sent(9)) << "the owner's poll goes down";
                }
            }
        }
    }
}

TEST(Commander, NullBlockAndUnknownCodes)
{
    CommanderBench bench;
    ScannerCommander(nullptr);
    EXPECT_TRUE(Driver::sent.empty());
    EXPECT_EQ(User(46), -2);
    EXPECT_EQ(User(0xFFFF), -2);
    EXPECT_EQ(User(30), -2);
    EXPECT_TRUE(Driver::sent.empty());
}

// Null data where a command reads or writes through it here: -3, nothing sent.
TEST(Commander, NullDataIsABadArgument)
{
    CommanderBench bench;
    const uint16_t owner = OpenAndLock();
    for (uint16_t code : {2, 3, 4, 9, 16, 18, 25, 29, 45, 5, 6, 7, 8, 43}) {
        SCOPED_TRACE(code);
        // Reads need a scan; a set-up is refused during one.
        g_commander.dwFlag = kFlagLocked | kFlagSetUp | (code == 16 ? 0u : uint32_t{kFlagScanning});
        Driver::sent.clear();
        EXPECT_EQ(User(code, nullptr, 0, owner), -3);
        EXPECT_TRUE(Driver::sent.empty());
    }
    ScriptedMessages::Reset();
    ASSERT_EQ(User(22, reinterpret_cast<void*>(&ScriptedMessages::Proc), 0, owner), 0);
    EXPECT_NE(Val(g_commander.lpfnMsgProc), nullptr);
    EXPECT_EQ(User(22, nullptr, 0, owner), 0) << "null clears the procedure";
    EXPECT_EQ(Val(g_commander.lpfnMsgProc), nullptr);
}

// The spool-like names ("ZRWTEMP...") in the temporary folders.
std::set<std::string> SpoolNames()
{
    std::set<std::string> names;
    for (const std::string& folder : {std::string(CSpoolFile::Folder()), std::string("/tmp")}) {
        if (DIR* dir = opendir(folder.c_str())) {
            while (const dirent* entry = readdir(dir))
                if (std::strncmp(entry->d_name, "ZRWTEMP", 7) == 0)
                    names.insert(folder + "/" + entry->d_name);
            closedir(dir);
        }
    }
    return names;
}

// Names that came since before and stay: other tests' spools go again at once.
std::set<std::string> NewSpoolNames(const std::set<std::string>& before)
{
    std::set<std::string> found;
    for (const std::string& name : SpoolNames())
        if (!before.count(name))
            found.insert(name);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::set<std::string> still = SpoolNames();
    std::set<std::string> staying;
    for (const std::string& name : found)
        if (still.count(name))
            staying.insert(name);
    return staying;
}

TEST(Commander, OpenCountsAndCloses)
{
    CommanderBench bench;
    const std::set<std::string> spools = SpoolNames();
    EXPECT_EQ(User(1), 0) << "close at 0";
    EXPECT_TRUE(Driver::sent.empty());

    EXPECT_EQ(User(0), 0);
    EXPECT_EQ(User(0), 0);
    EXPECT_EQ(Driver::Codes(), (std::vector<uint16_t>{0, 4, 4, 6})) << "one driver open, then the maps";
    EXPECT_EQ(Val(g_commander.wShared), 2);
    EXPECT_TRUE(g_commander.fResourceOK);
    EXPECT_NE(hMemOpen[0], nullptr);
    EXPECT_EQ(NewSpoolNames(spools), std::set<std::string>{}) << "no file made by an open";

    Driver::sent.clear();
    EXPECT_EQ(User(1), 0);
    EXPECT_TRUE(Driver::sent.empty());
    EXPECT_EQ(User(1), 0);
    EXPECT_EQ(Driver::Codes(), (std::vector<uint16_t>{1}));
    EXPECT_EQ(hMemOpen[0], nullptr);
    EXPECT_EQ(hMemOpen[1], nullptr);
    EXPECT_EQ(Val(g_commander.wShared), 0);

    // The maps are made once in the process: a later open only fetches the capabilities.
    Driver::sent.clear();
    EXPECT_EQ(User(0), 0);
    EXPECT_EQ(Driver::Codes(), (std::vector<uint16_t>{0, 4}));
}

TEST(Commander, OpenFailures)
{
    CommanderBench bench;
    Driver::answers[0] = {-13, 0};
    EXPECT_EQ(User(0), -5);
    EXPECT_EQ(Val(g_commander.wShared), 0);
    EXPECT_EQ(Driver::Codes(), (std::vector<uint16_t>{0}));

    // The maps cannot be set up: the driver connection is closed again, the count undone.
    FakeMapDriver::infoStatus = -13;
    Driver::sent.clear();
    EXPECT_EQ(User(0), -4);
    EXPECT_EQ(Val(g_commander.wShared), 0);
    EXPECT_EQ(Driver::Codes(), (std::vector<uint16_t>{0, 4, 4, 6, 1}));
    EXPECT_FALSE(g_commander.fResourceOK);

    FakeMapDriver::infoStatus = 0;
    Driver::sent.clear();
    EXPECT_EQ(User(0), 0);
    EXPECT_EQ(Driver::Codes(), (std::vector<uint16_t>{0, 4, 4, 6})) << "the next open starts the connection";
    EXPECT_EQ(Val(g_commander.wShared), 1);

    // A scanner without tone maps needs none.
    CommanderBench other;
    FakeMapDriver::caps.wNoMaps = 0xFFFF;
    FakeMapDriver::infoStatus = -13;
    EXPECT_EQ(User(0), 0);
    EXPECT_EQ(Driver::Codes(), (std::vector<uint16_t>{0, 4}));
}

TEST(Commander, LockAndUnlock)
{
    CommanderBench bench;
    ASSERT_EQ(User(0), 0);
    tagSCCB lock = UserBlock(15);
    ScannerCommander(&lock);
    ASSERT_EQ(Val(lock.nStatus), 0);
    const uint16_t owner = lock.wOwner;
    EXPECT_NE(owner, 0);
    EXPECT_EQ(owner, g_commander.wIDOwner);
    EXPECT_EQ(User(15, nullptr, 0, owner), -1) << "a second lock";

    // Numbers other commands leave in the control block do not change the owner id.
    Driver::returns[28] = 0x12345;
    g_commander.dwFlag |= kFlagSetUp;
    EXPECT_EQ(User(23, nullptr, 0, owner), 0);
    EXPECT_EQ(Val(g_commander.wIDOwner), owner);
    EXPECT_EQ(User(11, nullptr, 0, owner), 0);

    ASSERT_EQ(User(22, reinterpret_cast<void*>(&ScriptedMessages::Proc), 0, owner), 0);
    Driver::sent.clear();
    EXPECT_EQ(User(20, nullptr, 0, owner), 0);
    EXPECT_EQ(Driver::Codes(), (std::vector<uint16_t>{3}));
    EXPECT_EQ(Val(g_commander.dwFlag), 0u);
    EXPECT_EQ(Val(g_commander.lpfnMsgProc), nullptr) << "unlock forgets the procedure";

    // The driver's lock refused: the layer stays unlocked.
    Driver::answers[2] = {-9};
    tagSCCB refused = UserBlock(15);
    ScannerCommander(&refused);
    EXPECT_EQ(Val(refused.nStatus), -9);
    EXPECT_EQ(Val(refused.wOwner), 0);
    EXPECT_EQ(Val(g_commander.dwFlag), 0u);
}

TEST(Commander, UnlockWhileScanningEndsTheScan)
{
    CommanderBench bench;
    const uint16_t owner = OpenAndLock();
    g_commander.dwFlag |= kFlagSetUp | kFlagScanning;
    Driver::sent.clear();
    Driver::answers[17] = {-13};
    EXPECT_EQ(User(20, nullptr, 0, owner), 0) << "the end's answer is not used";
    EXPECT_EQ(Driver::Codes(), (std::vector<uint16_t>{17, 3}));
    EXPECT_EQ(Val(g_commander.dwFlag), 0u);
}

TEST(Commander, CapabilitiesForTheHost)
{
    CommanderBench bench;
    FakeMapDriver::caps.wReserved28 = 0x0201;
    FakeMapDriver::caps.dwFlags = kCapsMessageProc | kCapsPositive;
    ASSERT_EQ(User(0), 0);
    tagSCANCAPS caps{};
    EXPECT_EQ(User(2, &caps), 0);
    EXPECT_EQ(Val(caps.dwFlags), kCapsMessageProc | kCapsPositive | 0x100u);
    EXPECT_EQ(Val(caps.wReserved28), 0);
    EXPECT_EQ(Val(caps.wLenses), 1);

    // Without the message procedure in the layer's copy, no flag added.
    FakeMapDriver::caps.dwFlags = kCapsPositive;
    ASSERT_EQ(User(24, nullptr, 0, OpenAndLock()), 0);  // fetches the copy again
    EXPECT_EQ(User(2, &caps), 0);
    EXPECT_EQ(Val(caps.dwFlags), uint32_t{kCapsPositive});
}

TEST(Commander, ProductInformationNamesTheModel)
{
    CommanderBench bench;
    for (const char* model : {"QuenlorArdo", "QuenlorBexa", "QuenlorCyra", "QuenlorDova"}) {
        SCOPED_TRACE(model);
        ASSERT_TRUE(SelectTestModel(model));
        uint8_t out[sizeof(tagPRODUCTINFO) + 4];
        std::memset(out, 0xAB, sizeof out);
        EXPECT_EQ(User(4, out), 0);
        tagPRODUCTINFO info;
        std::memcpy(&info, out, sizeof info);
        EXPECT_EQ(Val(info.wVersion), 0x020A);
        EXPECT_EQ(Val(info.wReserved), 0);
        EXPECT_NE(std::memchr(info.szProduct, 0, sizeof info.szProduct), nullptr) << "ends within its 40 bytes";
        EXPECT_STREQ(info.szProduct, ThisModel().product);
        EXPECT_EQ(out[sizeof info], 0xAB) << "nothing past the record";
    }
    ASSERT_TRUE(SelectTestModel("QuenlorBexa"));
    tagPRODUCTINFO bexa{};
    EXPECT_EQ(User(4, &bexa), 0);
    EXPECT_STREQ(bexa.szProduct, "Quenlor Tarvelune Bexa");
    SelectTestModel("QuenlorArdo");
}

// Numbers written to the result field fill its whole width.
TEST(Commander, ResultFieldReadsWhole)
{
    CommanderBench bench;
    const uint16_t owner = OpenAndLock();
    g_commander.dwFlag |= kFlagSetUp;
    Driver::returns[28] = 0x8000;
    tagSCCB block = UserBlock(23, nullptr, 0, owner);
    std::memset(&block.dwResult, 0xFF, sizeof block.dwResult);
    ScannerCommander(&block);
    EXPECT_EQ(Val(block.nStatus), 0);
    EXPECT_EQ(Val(block.dwResult), uintptr_t{0x8000});

    // Lines read.
    g_commander.dwFlag |= kFlagScanning;
    std::vector<uint8_t> buffer(4096);
    block = UserBlock(18, buffer.data(), 4096, owner);
    std::memset(&block.dwResult, 0xFF, sizeof block.dwResult);
    ScannerCommander(&block);
    EXPECT_EQ(Val(block.nStatus), 0);
    EXPECT_EQ(Val(block.dwResult), uintptr_t{0});

    // User command 26's number from driver command 31.
    Driver::returns[31] = 0xFFFFFFFE;
    block = UserBlock(26);
    std::memset(&block.dwResult, 0xAA, sizeof block.dwResult);
    ScannerCommander(&block);
    EXPECT_EQ(Val(block.nStatus), 0);
    EXPECT_EQ(Val(block.dwResult), uintptr_t{0xFFFFFFFE});
}

// User command 33: the parameter's low half and its third byte reach the driver; user command 45
// takes its parameter from data offset 38.
TEST(Commander, ParametersTakenFromTheBlock)
{
    CommanderBench bench;
    Driver::returns[36] = 0x1234;
    tagSCCB block = UserBlock(33, nullptr, 0x77AB5678);
    ScannerCommander(&block);
    EXPECT_EQ(Val(block.nStatus), 0);
    ASSERT_EQ(Driver::sent.size(), 1u);
    EXPECT_EQ(Driver::sent[0].first, 36);
    EXPECT_EQ(Driver::sent[0].second & 0x00FFFFFF, 0x00AB5678u);
    EXPECT_EQ(Val(block.dwResult), uintptr_t{0x1234});

    const uint16_t owner = OpenAndLock();
    uint8_t record[40] = {};
    record[38] = 0x34;
    record[39] = 0x12;
    Driver::sent.clear();
    EXPECT_EQ(User(45, record, 0, owner), 0);
    ASSERT_EQ(Driver::sent.size(), 1u);
    EXPECT_EQ(Driver::sent[0], (std::pair<uint16_t, uint32_t>{47, 0x1234}));
}

// A detach in the middle of a scan: the layer is back at its load state but for the maps, and the
// next attach and open open the new driver object's connection.
TEST(Commander, DetachWhileLockedAndScanning)
{
    CommanderBench bench;
    const uint16_t owner = OpenAndLock();
    tagSCANINFO request = BedRequest();
    ASSERT_EQ(User(16, &request, 0, owner), 0);
    ASSERT_EQ(User(22, reinterpret_cast<void*>(&ScriptedMessages::Proc), 0, owner), 0);
    ASSERT_EQ(User(17, nullptr, 0, owner), 0);
    ASSERT_TRUE(g_commander.dwFlag & kFlagScanning);
    void* systemMaps = hMemOpen[0];

    DllMain_dettach();
    EXPECT_EQ(lpfnScandrv, nullptr);
    EXPECT_EQ(Val(g_commander.wShared), 0);
    EXPECT_EQ(Val(g_commander.dwFlag), 0u);
    EXPECT_EQ(Val(g_commander.lpfnMsgProc), nullptr);
    EXPECT_TRUE(g_commander.fResourceOK);
    EXPECT_EQ(hMemOpen[0], systemMaps) << "the slots stay";
    EXPECT_FALSE(g_enlarge.hFile.IsOpen());

    ASSERT_EQ(DllMain_attach(nullptr, nullptr), 1);
    lpfnScandrv = Driver::Entry;  // in place of the new driver object
    Driver::sent.clear();
    EXPECT_EQ(User(0), 0);
    EXPECT_EQ(Driver::Codes(), (std::vector<uint16_t>{0, 4}));
    EXPECT_EQ(User(18, nullptr, 0, owner), -9) << "the old owner holds nothing";
}

// Without a driver entry nothing is called: an open before the attach fails.
TEST(Commander, OpenBeforeAttach)
{
    CommanderBench bench;
    lpfnScandrv = nullptr;
    EXPECT_EQ(DriverCommand(0), -13);
    EXPECT_EQ(User(0), -5);
    EXPECT_EQ(Val(g_commander.wShared), 0);
}

}  // namespace

namespace {

// The layer over the driver object on the simulated scanner: a scan started and read, a detach
// in the middle of it, and a new attach whose open and lock reach the new driver object.
TEST(CommanderOnTheDriver, DetachInTheMiddleOfAScan)
{
    LegacyBench b;
    ScopedToneMaps maps;  // a current directory of its own, the slots empty
    FreshCommander();
    ScriptedMessages::Reset();
    ASSERT_EQ(DllMain_attach(nullptr, nullptr), 1);
    ASSERT_EQ(User(0), 0);
    EXPECT_EQ(b.dev->openHandles(), 1);
    tagSCCB lock = UserBlock(15);
    ScannerCommander(&lock);
    ASSERT_EQ(Val(lock.nStatus), 0);
    const uint16_t owner = lock.wOwner;
    EXPECT_NE(owner, 0);

    tagSCANINFO request = LegacyRequest(kDefPositive, kTypeGray8, 30, 30, 60, 30, 300, 300);
    request.wMapKind = kMapsSystem;
    ASSERT_EQ(User(16, &request, 0, owner), 0);
    ASSERT_EQ(User(22, reinterpret_cast<void*>(&ScriptedMessages::Proc), 0, owner), 0);
    ASSERT_EQ(User(17, nullptr, 0, owner), 0);
    ASSERT_FALSE(ScriptedMessages::calls.empty());
    EXPECT_EQ(ScriptedMessages::calls.back(), (std::pair<uint32_t, uint32_t>{4, 0}));
    tagSCCB size = UserBlock(23, nullptr, 0, owner);
    ScannerCommander(&size);
    ASSERT_EQ(Val(size.nStatus), 0);
    std::vector<uint8_t> buffer(size.dwResult);
    tagSCCB read = UserBlock(18, buffer.data(), static_cast<uint32_t>(buffer.size()), owner);
    ScannerCommander(&read);
    EXPECT_EQ(Val(read.nStatus), 0);
    EXPECT_GT(Val(read.dwResult), uintptr_t{0});

    DllMain_dettach();
    EXPECT_EQ(b.dev->openHandles(), 0);
    EXPECT_EQ(Val(g_commander.wShared), 0);
    EXPECT_EQ(Val(g_commander.dwFlag), 0u);

    ASSERT_EQ(DllMain_attach(nullptr, nullptr), 1);
    EXPECT_EQ(User(0), 0);
    EXPECT_EQ(b.dev->openHandles(), 1) << "the new driver object opened the device";
    tagSCCB again = UserBlock(15);
    ScannerCommander(&again);
    EXPECT_EQ(Val(again.nStatus), 0) << "the lock taken through the old object went with it";
    EXPECT_NE(Val(again.wOwner), 0);
    EXPECT_NE(Val(again.wOwner), owner) << "a new owner id";
    EXPECT_EQ(User(20, nullptr, 0, again.wOwner), 0);
    EXPECT_EQ(User(1), 0);
    EXPECT_EQ(b.dev->openHandles(), 0);
    DllMain_dettach();
    FreshCommander();
}

}  // namespace
