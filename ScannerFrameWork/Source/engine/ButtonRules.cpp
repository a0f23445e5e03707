// The button task's rules (ButtonRules.h).
#include "engine/ButtonRules.h"

#include <algorithm>

namespace buttons {

Match FindButton(uint8_t status, int count, int mask, const int* ids)
{
    Match m;
    // A mask of 0x100 is not 0, yet its low byte is, so b becomes 0 whatever the status.
    m.b = mask != 0 ? static_cast<uint8_t>(status & (mask & 0xFF)) : status;
    const int n = std::clamp(count, 0, kMaxButtons);
    for (int i = 0; i < n; ++i) {
        // With duplicate ids the lowest index wins.
        if (ids[i] == m.b) {
            m.button = i;
            break;
        }
    }
    return m;
}

bool Consumes(int action)
{
    // Whole values are compared, not bits: 3 is not consumed although 1 and 2 are.
    switch (action) {
    case kCounterUp:
    case kCounterDown:
    case kLockOnly4:
    case kLockOnly8:
    case kLoadSheet:
        return true;
    default:
        return false;
    }
}

bool OfferPress(std::atomic<int>& pending, int id)
{
    int none = 0;
    return pending.compare_exchange_strong(none, id);
}

uint8_t StepCounter(uint8_t count, bool up, bool applyEnLed)
{
    const int top = applyEnLed ? 16 : 9;
    int next = int{count} + (up ? 1 : -1);
    // Up from 9 gives 10 and wraps to 1; down from 1 gives 0 and wraps to 9, or 16 with
    // applyEnLed.
    if (up && next > top)
        next = 1;
    if (!up && next < 1)
        next = top;
    return static_cast<uint8_t>(next);
}

}  // namespace buttons
