// The older interface's user lines: the plan of each way a user line takes (parts of the work
// line, never overlapping, large enough for what is written and read there), and the driver
// object's GetUserLine on hand-made rings for each way, with y resampling down the page and its
// end; the arithmetic of the service block and the lamp.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Clock.h"
#include "LegacyDriverBench.h"
#include "legacy/LegacyLines.h"
#include "legacy/LegacyServiceBlock.h"

namespace {

using legacy_lines::LinePlan;
using legacy_lines::Way;

tagIMG Image(int bits, int xDpi, int pixels, int bytesPerLine = -1, int yDpi = 300)
{
    tagIMG img{};
    img.nBits = bits;
    img.nXDpi = xDpi;
    img.nYDpi = yDpi;
    img.nPixels = pixels;
    img.nBytesPerLine = bytesPerLine >= 0 ? bytesPerLine : (pixels * bits + 7) / 8;
    img.nLines = 4;
    return img;
}

// Two parts [a, a + na) and [b, b + nb) do not overlap.
bool Apart(size_t a, size_t na, size_t b, size_t nb) { return a + na <= b || b + nb <= a; }

TEST(LegacyLines, PlanByWay)
{
    struct Case {
        const char* what;
        tagIMG out, scan, user;
        Way way;
        bool resampleX;
        int packPixels;
    } cases[] = {
        {"1 bit from 8-bit gray, same x", Image(1, 300, 100), Image(8, 300, 104), Image(1, 300, 100), Way::GrayToBw,
         false, 100},
        {"1 bit from 8-bit gray, chip line shorter", Image(1, 300, 100), Image(8, 300, 96), Image(1, 300, 100),
         Way::GrayToBw, false, 96},
        {"1 bit from 8-bit gray, other x", Image(1, 300, 100), Image(8, 600, 200), Image(1, 300, 100), Way::GrayToBw,
         true, 100},
        {"1 bit enlarged across", Image(1, 600, 400), Image(8, 300, 200), Image(1, 600, 400), Way::GrayToBw, true, 400},
        {"other x, 8 bits", Image(8, 300, 100), Image(8, 600, 200), Image(8, 300, 100), Way::ResampleX, false, 0},
        {"other x, 16 bits", Image(48, 300, 100), Image(48, 450, 150), Image(48, 300, 99), Way::ResampleX, false, 0},
        {"bytes per line differ", Image(24, 300, 104), Image(24, 300, 104), Image(24, 300, 101), Way::Copy, false, 0},
        {"chip line wider than the user's", Image(24, 300, 100), Image(24, 300, 512), Image(24, 300, 100), Way::Copy,
         false, 0},
        {"straight", Image(16, 300, 100), Image(16, 300, 100), Image(16, 300, 100), Way::Straight, false, 0},
    };
    for (const Case& c : cases) {
        for (bool y : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (y ? ", y resampled" : ""));
            const LinePlan p = legacy_lines::PlanUserLine(c.out, c.scan, c.user, y);
            EXPECT_EQ(p.way, c.way);
            EXPECT_EQ(p.resampleX, c.resampleX);
            const size_t chip = static_cast<size_t>(c.scan.nBytesPerLine);
            const size_t user = static_cast<size_t>(c.user.nBytesPerLine);
            for (size_t at : {p.chipAt, p.resampledAt, p.scratchAt, p.slotAt})
                EXPECT_EQ(at % 8, 0u);
            EXPECT_LE(p.chipAt + chip, p.workBytes);
            switch (p.way) {
            case Way::GrayToBw:
                EXPECT_EQ(p.packPixels, c.packPixels);
                if (p.resampleX) {
                    const size_t gray = static_cast<size_t>(c.out.nPixels);
                    const size_t read = static_cast<size_t>(legacy_lines::ResampleReadBytes(
                        c.out.nPixels, c.scan.nXDpi, c.out.nXDpi, 1, 1));
                    EXPECT_TRUE(Apart(p.resampledAt, gray, p.chipAt, std::max(chip, read)))
                        << "the resampled line and its source";
                    EXPECT_LE(p.chipAt + std::max(chip, read), p.workBytes);
                }
                break;
            case Way::ResampleX: {
                const int sampleBytes = p.wide ? 2 : 1;
                EXPECT_EQ(p.spp * sampleBytes * 8, c.out.nBits);
                const size_t read = static_cast<size_t>(legacy_lines::ResampleReadBytes(
                    c.user.nBytesPerLine, c.scan.nXDpi, c.out.nXDpi, p.spp, sampleBytes));
                EXPECT_TRUE(Apart(p.chipAt, std::max(chip, read), p.scratchAt, user));
                EXPECT_LE(p.scratchAt + user, p.workBytes);
                break;
            }
            case Way::Copy:
                EXPECT_LE(p.chipAt + user, p.workBytes) << "the user's bytes are copied from the chip line's part";
                break;
            case Way::Straight:
                EXPECT_LE(chip, user) << "a chip line fits the user's line";
                break;
            }
            if (y) {
                EXPECT_GE(p.slotAt, p.chipAt + chip) << "the slot lies after every other part";
                EXPECT_GE(p.slotAt, p.scratchAt + (p.way == Way::ResampleX ? user : 0));
                EXPECT_LE(p.slotAt + chip, p.workBytes);
            }
        }
    }
}

TEST(LegacyLines, ResampleReadBytesAndChosenLines)
{
    // 10 pixels of 3 samples from 600 to 300 dpi read 20 pixels; to 400 dpi 15; from 300 to 600 dpi
    // 5; 7 pixels from 300 to 200 dpi 10.5, so 11.
    EXPECT_EQ(legacy_lines::ResampleReadBytes(30, 600, 300, 3, 1), 60);
    EXPECT_EQ(legacy_lines::ResampleReadBytes(60, 600, 400, 3, 2), 90);
    EXPECT_EQ(legacy_lines::ResampleReadBytes(10, 300, 600, 1, 1), 5);
    EXPECT_EQ(legacy_lines::ResampleReadBytes(7, 300, 200, 1, 1), 11);
    EXPECT_EQ(legacy_lines::ResampleReadBytes(7, 300, 200, 0, 1), 0);
    EXPECT_EQ(legacy_lines::ResampleReadBytes(7, 0, 200, 1, 1), 0);
    EXPECT_EQ(legacy_lines::ChosenSourceLine(0, 900, 150), 0);
    EXPECT_EQ(legacy_lines::ChosenSourceLine(5, 900, 150), 30);
    EXPECT_EQ(legacy_lines::ChosenSourceLine(5, 300, 200), 7);
    EXPECT_EQ(legacy_lines::ChosenSourceLine(5, 300, 0), 0);
}

// ---- GetUserLine on hand-made rings ----------------------------------------------------------------

// The driver object with a ring of chip lines the test writes, its read pointers as a gray or
// colour scan without rows apart has them, every line ready.
class UserLines : public testing::Test {
protected:
    void Ring(const std::vector<std::vector<uint8_t>>& lines)
    {
        const tagIMG& s = q.m_imgScan;
        const int bpl = s.nBytesPerLine;
        const int count = static_cast<int>(lines.size());
        q.m_pScanBuf = std::make_unique<uint8_t[]>(size_t(count) * bpl);
        q.m_pScanBufEnd = q.m_pScanBuf.get() + size_t(count) * bpl;
        for (int l = 0; l < count; ++l) {
            ASSERT_EQ(lines[size_t(l)].size(), size_t(bpl));
            std::memcpy(q.m_pScanBuf.get() + size_t(l) * bpl, lines[size_t(l)].data(), size_t(bpl));
        }
        const int bps = s.nBits == 16 || s.nBits == 48 ? 2 : 1;
        const bool colour = s.nBits >= 24;
        q.m_nStagger = 0;
        q.m_bInterpolate = false;
        q.m_nPixelStep = colour ? 3 : 1;
        q.m_nLineLength = bpl / bps;
        for (int i = 0; i < 6; ++i)
            q.m_pLine[i] = q.m_pScanBuf.get() + (colour ? (i % 3) * bps : 0);
        q.m_semFree = std::make_unique<platform::Semaphore>(0, 1000);
        q.m_semReady = std::make_unique<platform::Semaphore>(count, count);
    }
    void Images(const tagIMG& out, const tagIMG& scan, const tagIMG& user)
    {
        q.m_imgOut = out;
        q.m_imgScan = scan;
        q.m_imgUser = user;
    }
    // One user line into a buffer of exactly the user's bytes.
    std::vector<uint8_t> UserLine(uint8_t fill = 0x5A)
    {
        std::vector<uint8_t> line(size_t(q.m_imgUser.nBytesPerLine), fill);
        EXPECT_TRUE(q.GetUserLine(line.data()));
        return line;
    }

    platform::ScopedVirtualClock clock;
    FreshDriverGlobals globals;
    TestQuenlor q;
};

std::vector<uint8_t> Bytes(std::initializer_list<int> v) { return {v.begin(), v.end()}; }

std::vector<uint8_t> Head(const std::vector<uint8_t>& v, size_t count) { return {v.begin(), v.begin() + count}; }

// 16-bit samples, least significant byte first.
std::vector<uint8_t> Words(std::initializer_list<int> v)
{
    std::vector<uint8_t> out;
    for (int w : v) {
        out.push_back(static_cast<uint8_t>(w));
        out.push_back(static_cast<uint8_t>(w >> 8));
    }
    return out;
}

TEST_F(UserLines, OneBitFromGrayAtTheSameResolution)
{
    // Below the threshold 128 a pixel's bit clears (1 is white); 9 pixels into 2 bytes leave the
    // second byte's 7 spare bits set.
    Images(Image(1, 300, 9), Image(8, 300, 9), Image(1, 300, 9));
    q.m_nBwThreshold = 128;
    Ring({Bytes({0, 200, 127, 128, 255, 10, 130, 129, 90})});
    ASSERT_TRUE(q.PlanRead());
    EXPECT_EQ(UserLine(), Bytes({0b01011011, 0b01111111}));
}

TEST_F(UserLines, OneBitFromGrayAtAnotherResolutionIsResampledFirst)
{
    // 600 to 300 dpi: each output pixel the mean of two (truncated), then packed.
    Images(Image(1, 300, 8), Image(8, 600, 16), Image(1, 300, 8));
    q.m_nBwThreshold = 128;
    Ring({Bytes({0, 255, 200, 200, 100, 157, 127, 128, 255, 255, 0, 0, 128, 127, 129, 128})});
    ASSERT_TRUE(q.PlanRead());
    // Means: 127, 200, 128, 127, 255, 0, 127, 128.
    EXPECT_EQ(UserLine(), Bytes({0b01101001}));
}

TEST_F(UserLines, OneBitEnlargedAcrossDoesNotOverwriteItsSource)
{
    // 150 to 300 dpi: every chip pixel twice. The resampled line is longer than the chip line.
    Images(Image(1, 300, 16), Image(8, 150, 8), Image(1, 300, 16));
    q.m_nBwThreshold = 128;
    Ring({Bytes({200, 0, 200, 0, 0, 0, 200, 200})});
    ASSERT_TRUE(q.PlanRead());
    EXPECT_EQ(UserLine(), Bytes({0b11001100, 0b00001111}));
}

TEST_F(UserLines, AnotherResolutionAtEightAndSixteenBits)
{
    {
        SCOPED_TRACE("8-bit colour");
        Images(Image(24, 300, 2), Image(24, 600, 4), Image(24, 300, 2));
        Ring({Bytes({10, 20, 30, 20, 40, 60, 100, 0, 255, 101, 3, 255})});
        ASSERT_TRUE(q.PlanRead());
        EXPECT_EQ(UserLine(), Bytes({15, 30, 45, 100, 1, 255}));
    }
    {
        SCOPED_TRACE("16-bit gray");
        Images(Image(16, 300, 3), Image(16, 600, 6), Image(16, 300, 3));
        Ring({Words({1000, 3000, 65535, 65535, 0, 1})});
        ASSERT_TRUE(q.PlanRead());
        EXPECT_EQ(UserLine(), Words({2000, 65535, 0}));
    }
    {
        SCOPED_TRACE("16-bit gray into a line at an odd address");
        Images(Image(16, 300, 3), Image(16, 600, 6), Image(16, 300, 3));
        Ring({Words({1000, 3000, 65535, 65535, 0, 1})});
        ASSERT_TRUE(q.PlanRead());
        std::vector<uint8_t> buffer(7, 0);
        ASSERT_TRUE(q.GetUserLine(buffer.data() + 1));
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 1, buffer.end()), Words({2000, 65535, 0}));
    }
}

TEST_F(UserLines, DifferingLineLengthsCopyTheUsersBytes)
{
    // The output line is rounded to 4 pixels, the user's is not.
    Images(Image(8, 300, 8), Image(8, 300, 8), Image(8, 300, 6));
    Ring({Bytes({1, 2, 3, 4, 5, 6, 7, 8})});
    ASSERT_TRUE(q.PlanRead());
    EXPECT_EQ(UserLine(), Bytes({1, 2, 3, 4, 5, 6}));
}

TEST_F(UserLines, AChipLineWiderThanTheUsersIsCopied)
{
    // The chip's line widened to 512 pixels: the user's line holds 4; with software averaging the
    // engine still writes a whole chip line's worth of work, never the user's line beyond its end.
    Images(Image(24, 600, 4), Image(24, 600, 512), Image(24, 600, 4));
    std::vector<uint8_t> chip(512 * 3, 0);
    for (int i = 0; i < 12; ++i)
        chip[size_t(i)] = static_cast<uint8_t>(10 * i);
    for (int average : {0, 1, -5, -40}) {
        SCOPED_TRACE(average);
        Ring({chip});
        q.Setting(PropRow::SoftwareAverage, {average});
        ASSERT_TRUE(q.PlanRead());
        EXPECT_EQ(q.ReadPlan().way, Way::Copy);
        const std::vector<uint8_t> line = UserLine();
        if (average == 0 || average == -5)
            EXPECT_EQ(line, Bytes({0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110}));
        else
            EXPECT_EQ(Head(line, 3), Bytes({15, 25, 35})) << "averaged with its neighbour";
    }
}

TEST_F(UserLines, AOneBitChipLineWiderThanTheUsersIsCopied)
{
    // The chip packs its own 1-bit lines, 512 pixels wide: the engine hands over the whole line,
    // which the user's line of 104 pixels (13 bytes) cannot hold.
    Images(Image(1, 600, 104), Image(1, 600, 512), Image(1, 600, 104));
    std::vector<uint8_t> chip(64, 0xFF);
    for (int i = 0; i < 13; ++i)
        chip[size_t(i)] = static_cast<uint8_t>(i);
    Ring({chip});
    ASSERT_TRUE(q.PlanRead());
    EXPECT_EQ(q.ReadPlan().way, Way::Copy);
    EXPECT_EQ(UserLine(), Bytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST_F(UserLines, StraightIntoTheUsersLine)
{
    Images(Image(16, 300, 2), Image(16, 300, 2), Image(16, 300, 2));
    Ring({Words({513, 1027})});
    ASSERT_TRUE(q.PlanRead());
    EXPECT_EQ(UserLine(), Words({513, 1027}));
}

TEST_F(UserLines, DownThePageTheChipsLinesAreResampledWithoutWaitingPastTheirEnd)
{
    // The chip at 600 dpi down the page, the user at 300: each user line the mean of two chip
    // lines. Three chip lines give two user lines: the second takes the third line again instead
    // of waiting 16 s for a fourth that never comes.
    tagIMG scan = Image(8, 300, 2, -1, 600);
    scan.nLines = 3;
    tagIMG user = Image(8, 300, 2, -1, 300);
    user.nLines = 2;
    Images(user, scan, user);
    Ring({Bytes({10, 100}), Bytes({20, 200}), Bytes({40, 0})});
    ASSERT_TRUE(q.PlanRead());
    EXPECT_EQ(q.m_dwLinesLeft, 2u) << "the user's lines";
    const platform::Micros t0 = platform::clock().now();
    EXPECT_EQ(UserLine(), Bytes({15, 150}));
    EXPECT_EQ(UserLine(), Bytes({40, 0}));
    EXPECT_LT(platform::clock().now() - t0, platform::Micros{1000000});
    EXPECT_EQ(q.m_semReady->count(), 0) << "every chip line taken once";
}

TEST_F(UserLines, OneBitChipLinesAreChosenDownThePage)
{
    // Lines the chip packed cannot be blended: user line k takes chip line k x 900 / 300.
    tagIMG scan = Image(1, 300, 8, -1, 900);
    scan.nLines = 6;
    tagIMG user = Image(1, 300, 8, -1, 300);
    user.nLines = 2;
    Images(user, scan, user);
    Ring({Bytes({1}), Bytes({2}), Bytes({3}), Bytes({4}), Bytes({5}), Bytes({6})});
    ASSERT_TRUE(q.PlanRead());
    EXPECT_EQ(UserLine(), Bytes({1}));
    EXPECT_EQ(UserLine(), Bytes({4}));
}

// ---- Service block and lamp arithmetic ------------------------------------------------------------

TEST(LegacyServiceArithmetic, ValuesAreReadLowAndWrittenOverTheWholeField)
{
    tagSERVICEBLOCK block;
    std::memset(&block, 0xCC, sizeof block);
    legacy_service::SetValueA(block, -24);
    legacy_service::SetValueB(block, 0x7FFFFFFF);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&block);
    for (size_t i = 0; i < sizeof(void*); ++i) {
        EXPECT_EQ(bytes[2 + i], i == 0 ? 0xE8 : 0xFF) << "A byte " << i;
        EXPECT_EQ(bytes[42 + i], i == 0 ? 0xFF : i == 3 ? 0x7F : i < 4 ? 0xFF : 0x00) << "B byte " << i;
    }
    EXPECT_EQ(bytes[2 + sizeof(void*)], 0xCC) << "nothing past the field";
    EXPECT_EQ(legacy_service::ValueA(block), -24);
    EXPECT_EQ(legacy_service::ValueB(block), 0x7FFFFFFF);
    // Only the low 32 bits count.
    uint8_t* raw = reinterpret_cast<uint8_t*>(&block);
    std::memset(raw + 42, 0, sizeof(void*));
    raw[42] = 7;
    if (sizeof(void*) == 8)
        raw[49] = 0x80;
    EXPECT_EQ(legacy_service::ValueB(block), 7);
}

TEST(LegacyServiceArithmetic, DeviceInformation)
{
    struct Case {
        int buttons, sources;
        uint16_t release;
        uint16_t features;
        uint8_t buttonByte, releaseHigh;
    } cases[] = {
        {0, 0, 0x400, 0x0201, 0, 0x04},   {3, 4, 0x602, 0x8201, 3, 0x06}, {1, 1, 0x500, 0x8301, 1, 0x05},
        {0, 2, 0x600, 0x0301, 0, 0x06},   {300, 8, 0x1234, 0x8201, 255, 0x12},
    };
    for (const Case& c : cases) {
        tagSERVICEBLOCK block;
        std::memset(&block, 0xEE, sizeof block);
        block.wSubCommand = 10;
        legacy_service::FillDeviceInfo(block, c.buttons, c.sources, c.release);
        EXPECT_EQ(block.wSubCommand, 10);
        EXPECT_EQ(block.byFlag, 2);
        EXPECT_EQ(block.wFeatures, c.features);
        EXPECT_EQ(block.byButtons, c.buttonByte);
        EXPECT_EQ(block.byReleaseHigh, c.releaseHigh);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&block);
        for (size_t i = 2; i < sizeof block; ++i) {
            if (i != 58 && i != 60 && i != 66 && i != 67 && i != 68) {
                EXPECT_EQ(bytes[i], 0) << "byte " << i;
            }
        }
    }
}

TEST(LegacyServiceArithmetic, WarmUpLeft)
{
    const uint32_t now = 100000;
    struct Case {
        int fullMs;
        int start;
        int left;
    } cases[] = {
        {30000, 0, 30000},                              // no start tick
        {30000, static_cast<int>(now - 600), 20000},    // 600 ticks = 10 s ago
        {30000, static_cast<int>(now + 60), 30000},     // a tick ahead of now
        {30000, static_cast<int>(now - 1800), 0},       // exactly the warm-up ago
        {30000, 1, 0},                                  // long ago
        {0, static_cast<int>(now - 1), 0},
        {-5, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(legacy_service::WarmUpLeftMs(c.fullMs, now, c.start), c.left) << c.start;
    // Across the 32-bit clock's wrap.
    EXPECT_EQ(legacy_service::WarmUpLeftMs(30000, 300, static_cast<int>(0xFFFFFFFFu - 299)), 20000);
}

TEST(LegacyServiceArithmetic, AdjustOriginText)
{
    EXPECT_EQ(legacy_service::AdjustOriginText(-24, -24), "0,0");
    EXPECT_EQ(legacy_service::AdjustOriginText(76, 0), "100,24");
    EXPECT_EQ(legacy_service::AdjustOriginText(INT_MAX, INT_MIN), "2147483671,-2147483624");
}

}  // namespace
