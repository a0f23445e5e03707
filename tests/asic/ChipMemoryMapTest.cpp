// Where each chip keeps its user blocks, image buffer, motor tables, gamma tables and shading,
// as the memory-map forwarders of CAsic answer it from the register image.
#include "asic/Asic.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

enum class Op { User, Image, Motor, Gamma, Shading };

struct MemoryCase {
    const char* what;
    uint16_t bcd;
    uint8_t reg05;  // DPIHW in bits [7:6]; on GL646 also the gamma size in bits [5:4]
    uint8_t reg0B;  // DRAMSEL in bits [2:0] (GL846 and GL843)
    Op op;
    int n;
    uint32_t expected;
};

const MemoryCase kCases[] = {
    // GL846: user base by DRAMSEL and DPIHW; the other bits of both registers play no part.
    {"GL846 DRAMSEL 4 DPIHW 1", 0x600, 0x40, 0x04, Op::User, 1, 0xFFF01},
    {"GL846 DRAMSEL 4, other bits set", 0x602, 0x7F, 0xFC, Op::User, 1, 0xFFF01},
    {"GL846 DRAMSEL 0 DPIHW 0", 0x600, 0x00, 0x00, Op::User, 0, 0xFFC0},
    {"GL846 DRAMSEL 2 DPIHW 3", 0x600, 0xC0, 0x02, Op::User, 0, 0x3FF00},
    {"GL846 DRAMSEL 3 DPIHW 0", 0x600, 0x00, 0x03, Op::User, 0, 0x7FEC0},
    {"GL846 DRAMSEL 5 DPIHW 2", 0x600, 0x80, 0x05, Op::User, 0, 0x1FFF80},
    {"GL846 DRAMSEL 7 DPIHW 1", 0x600, 0x40, 0x07, Op::User, 0, 0xFF00},
    {"GL846 user block before the base", 0x600, 0x00, 0x00, Op::User, -1, 0xFFBF},
    {"GL846 image DPIHW 0", 0x600, 0x00, 0x00, Op::Image, 0, 0x840},
    {"GL846 image DPIHW 3", 0xFFFF, 0xC0, 0x00, Op::Image, 0, 0x4200},
    {"GL846 motor table 0", 0x600, 0x00, 0x00, Op::Motor, 0, 0x10000000},
    {"GL846 motor table 4", 0x600, 0x00, 0x00, Op::Motor, 4, 0x10010000},
    {"GL846 gamma channel 1", 0x600, 0x00, 0x00, Op::Gamma, 1, 0x1000200},
    {"GL846 gamma channel 2", 0x600, 0x00, 0x00, Op::Gamma, 2, 0x1000400},
    {"GL846 gamma channel 3 takes channel 0's", 0x600, 0x00, 0x00, Op::Gamma, 3, 0x1000000},
    {"GL846 gamma channel -1 takes channel 0's", 0x600, 0x00, 0x00, Op::Gamma, -1, 0x1000000},
    {"GL846 no shading memory", 0x600, 0x00, 0x00, Op::Shading, 1, 0},

    // The GL843 maps share the user and image placement and keep nothing else there.
    {"GL843Ex DRAMSEL 3 DPIHW 0", 0x500, 0x00, 0x03, Op::User, 2, 0x7FEC2},
    {"GL843Ex DRAMSEL 1 DPIHW 1", 0x5FF, 0x40, 0x01, Op::User, 0, 0xFF00},
    {"GL843Ex image DPIHW 3", 0x500, 0xC0, 0x00, Op::Image, 0, 0x4200},
    {"GL843Ex motor", 0x500, 0x00, 0x00, Op::Motor, 3, 0},
    {"GL843Ex gamma", 0x500, 0x00, 0x00, Op::Gamma, 1, 0},
    {"GL843Ex shading", 0x500, 0x00, 0x00, Op::Shading, 7, 0},
    {"GL843 DRAMSEL 5 DPIHW 0", 0x400, 0x00, 0x05, Op::User, 0, 0x1FFEC0},
    {"GL843 DRAMSEL 5 DPIHW 1", 0x4FF, 0x40, 0x05, Op::User, 1, 0x1FFF81},
    {"GL843 image DPIHW 0", 0x400, 0x00, 0x00, Op::Image, 0, 0x840},
    {"GL843 motor", 0x400, 0x00, 0x00, Op::Motor, 1, 0},

    // GL841: one table row per DPIHW.
    {"GL841 DPIHW 0 shading 1", 0x300, 0x00, 0x00, Op::Shading, 1, 0x02A0},
    {"GL841 DPIHW 0 motor 0", 0x300, 0x00, 0x00, Op::Motor, 0, 0x0800},
    {"GL841 DPIHW 0 motor 3", 0x300, 0x00, 0x00, Op::Motor, 3, 0x0860},
    {"GL841 DPIHW 0 user 0", 0x300, 0x00, 0x00, Op::User, 0, 0x08A0},
    {"GL841 DPIHW 0 image", 0x300, 0x00, 0x00, Op::Image, 0, 0x0900},
    {"GL841 DPIHW 1 shading 2", 0x3FF, 0x40, 0x00, Op::Shading, 2, 0x0AA0},
    {"GL841 DPIHW 1 motor 4", 0x300, 0x40, 0x00, Op::Motor, 4, 0x1080},
    {"GL841 DPIHW 1 user 1", 0x300, 0x40, 0x00, Op::User, 1, 0x10A1},
    {"GL841 DPIHW 1 image", 0x300, 0x40, 0x00, Op::Image, 0, 0x1100},
    {"GL841 DPIHW 2, low bits set", 0x300, 0xBF, 0x00, Op::Motor, 1, 0x2020},
    {"GL841 DPIHW 2 user 0", 0x300, 0xBF, 0x00, Op::User, 0, 0x20A0},
    {"GL841 no gamma tables", 0x300, 0x40, 0x00, Op::Gamma, 1, 0},
    {"GL841 motor address wraps at 16 bits", 0x300, 0x00, 0x00, Op::Motor, 0x7C1, 0x0020},
    // DPIHW 3 has no row of its own: row 2 serves it.
    {"GL841 DPIHW 3 shading 1", 0x300, 0xC0, 0x00, Op::Shading, 1, 0x0A80},
    {"GL841 DPIHW 3 motor 1", 0x300, 0xC0, 0x00, Op::Motor, 1, 0x2020},
    {"GL841 DPIHW 3 user 0", 0x300, 0xC0, 0x00, Op::User, 0, 0x20A0},
    {"GL841 DPIHW 3 image", 0x300, 0xFF, 0x00, Op::Image, 0, 0x2100},
    // Shading channels outside the row's eight columns answer 0.
    {"GL841 shading 5 reads column 5", 0x300, 0x00, 0x00, Op::Shading, 5, 0x0900},
    {"GL841 shading 8", 0x300, 0x00, 0x00, Op::Shading, 8, 0},
    {"GL841 shading -1", 0x300, 0x40, 0x00, Op::Shading, -1, 0},

    // GL646: row by DPIHW, gamma tables sized by g (bits [5:4]).
    {"GL646 g0 shading 1", 0x1FF, 0x00, 0x00, Op::Shading, 1, 0x02A0},
    {"GL646 g0 motor 1", 0x100, 0x00, 0x00, Op::Motor, 1, 0x0810},
    {"GL646 g0 user 0", 0x2FF, 0x00, 0x00, Op::User, 0, 0x0820},
    {"GL646 g0 gamma 0", 0x200, 0x00, 0x00, Op::Gamma, 0, 0x0900},
    {"GL646 g0 gamma 2", 0x200, 0x00, 0x00, Op::Gamma, 2, 0x0B00},
    {"GL646 g0 image", 0x200, 0x00, 0x00, Op::Image, 0, 0x0C00},
    {"GL646 DPIHW 1 g1 gamma 1", 0x200, 0x50, 0x00, Op::Gamma, 1, 0x1500},
    {"GL646 DPIHW 1 g1 gamma 2", 0x200, 0x50, 0x00, Op::Gamma, 2, 0x1900},
    {"GL646 DPIHW 1 g1 image", 0x200, 0x50, 0x00, Op::Image, 0, 0x1D00},
    {"GL646 DPIHW 2 g1 motor 0", 0x200, 0x90, 0x00, Op::Motor, 0, 0x1F80},
    {"GL646 DPIHW 2 g1 user 0", 0x200, 0x90, 0x00, Op::User, 0, 0x1FA0},
    {"GL646 DPIHW 2 g1 gamma 2", 0x200, 0x90, 0x00, Op::Gamma, 2, 0x2800},
    {"GL646 DPIHW 2 g1 image", 0x200, 0x90, 0x00, Op::Image, 0, 0x2C00},
    {"GL646 g2 gamma 1", 0x200, 0x20, 0x00, Op::Gamma, 1, 0x1000},
    // The image buffer follows the three gamma tables for every gamma size.
    {"GL646 g2 image", 0x200, 0x20, 0x00, Op::Image, 0, 0x1E00},
    {"GL646 g3 image", 0x200, 0x30, 0x00, Op::Image, 0, 0x2700},
    {"GL646 DPIHW 2 g3 image", 0x200, 0xB0, 0x00, Op::Image, 0, 0x3E00},
    // DPIHW 3 takes row 2.
    {"GL646 DPIHW 3 g1 image", 0x200, 0xD0, 0x00, Op::Image, 0, 0x2C00},
    {"GL646 DPIHW 3 g1 gamma 1", 0x200, 0xD0, 0x00, Op::Gamma, 1, 0x2400},
    {"GL646 DPIHW 3 shading 2", 0x200, 0xC0, 0x00, Op::Shading, 2, 0x1500},
    {"GL646 DPIHW 3 user 3", 0x200, 0xC0, 0x00, Op::User, 3, 0x1FA3},
    {"GL646 shading 9", 0x200, 0x00, 0x00, Op::Shading, 9, 0},
    // 16-bit answers come back zero-extended, and wrap at 16 bits.
    {"GL646 gamma above 0x8000", 0x200, 0x30, 0x00, Op::Gamma, 20, 0xD100},
    {"GL646 gamma before the first table", 0x200, 0x00, 0x00, Op::Gamma, -1, 0x0800},
    {"GL646 motor address wraps", 0x200, 0x00, 0x00, Op::Motor, 0xF82, 0x0020},
};

uint32_t Ask(CAsic& asic, Op op, int n)
{
    switch (op) {
    case Op::User: return asic._UserAddr(n);
    case Op::Image: return asic._ImageAddr();
    case Op::Motor: return asic._MotorAddr(n);
    case Op::Gamma: return asic._GammaAddr(n);
    case Op::Shading: return asic._ShadingAddr(n);
    }
    return 0xDEADBEEF;
}

TEST(ChipMemoryMap, EachChipFromTheRegisterImage)
{
    CAsic asic;
    for (const MemoryCase& c : kCases) {
        SCOPED_TRACE(c.what);
        asic.Bcd(c.bcd);
        asic.GetRegBuf()[0x05] = c.reg05;
        asic.GetRegBuf()[0x0B] = c.reg0B;
        EXPECT_EQ(Ask(asic, c.op, c.n), c.expected);
    }
}

// The address follows the image as it is now: a change of DPIHW moves it at once.
TEST(ChipMemoryMap, FollowsTheImageWithoutCaching)
{
    CAsic asic;
    asic.Bcd(0x600);
    asic.GetRegBuf()[0x0B] = 0x03;
    asic.GetRegBuf()[0x05] = 0x00;
    EXPECT_EQ(asic._UserAddr(0), 0x7FEC0u);
    asic.GetRegBuf()[0x05] = 0x80;
    EXPECT_EQ(asic._UserAddr(0), 0x7FF80u);
    asic.Bcd(0x300);
    EXPECT_EQ(asic._UserAddr(0), 0x20A0u);
}

}  // namespace
