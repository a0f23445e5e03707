/*
 * Holds the front end's register-by-register transfers and the single instantiation of Set and Get
 * for both views.
 */
#include "chips/RegisterViews.h"

namespace regfield {

bool FrontEndView::Send(uint8_t first, int count) const
{
    bool sent = true;
    for (int i = 0; i < count; ++i) {
        const uint8_t a = static_cast<uint8_t>(first + i);
        // The write stands before && sent so that an earlier failure cannot skip it; an address
        // from MAXAFEREGS up is not written and turns the answer false.
        sent = a < MAXAFEREGS && m_io.WriteAfe(a, Image()[a]) && sent;
    }
    return sent;
}

void FrontEndView::Reread(uint8_t first, int count) const
{
    for (int i = 0; i < count; ++i) {
        const uint8_t a = static_cast<uint8_t>(first + i);
        (void)m_io.ReadAfe(a, &Image()[a]);
    }
}

template bool Set(const ControllerView&, const RegField&, int, bool);
template int Get(const ControllerView&, const RegField&, bool);
template bool Set(const FrontEndView&, const RegField&, int, bool);
template int Get(const FrontEndView&, const RegField&, bool);

}  // namespace regfield
