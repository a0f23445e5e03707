/*
 * Moves single fields between callers and the register image. Set changes the image first, then
 * marks the registers pending or sends them from it; Get can refresh the image before taking the
 * field out. Since regBits is changed and regIo is sent, both must address the same image.
 */
#include "RegField.h"

#include "IOUSB.h"

namespace regfield {

bool Set(CIOUSB& io, uint8_t* regIo, uint8_t* regBits, const RegField& field, int value,
         bool write)
{
    // The value is taken as its bit pattern, so a negative value fills the field with ones.
    const uint32_t bits = static_cast<uint32_t>(value);
    const int count = field.Count();
    if (field.Spans()) {
        io.SetRegs(field.first, bits, count);
        if (!write) {
            io.SetLinks(field.first, count, false);
            return true;
        }
        return io.WriteRegs(field.first, regIo + field.first, static_cast<uint32_t>(count), true);
    }
    uint8_t& reg = regBits[field.first];
    // With lo = 4 and width = 2, value 5 is cut to 1 and sets 0x10; neighbouring bits stay.
    reg = static_cast<uint8_t>((reg & ~field.Mask()) | ((bits & field.ValueMask()) << field.lo));
    if (!write) {
        io.SetLink(field.first, false);
        return true;
    }
    return io.WriteRegs(field.first, regIo + field.first, 1, true);
}

int Get(CIOUSB& io, uint8_t* regIo, const uint8_t* regBits, const RegField& field, bool read)
{
    const int count = field.Count();
    if (read)
        (void)io.ReadRegs(field.first, regIo + field.first, static_cast<uint32_t>(count));
    if (field.Spans())
        return static_cast<int>(io.GetRegs(field.first, count));
    return static_cast<int>((regBits[field.first] >> field.lo) & field.ValueMask());
}

}  // namespace regfield
