// The button task's rules as free functions: which configured button a status byte belongs to,
// what its action does with the press, and how the panel counter steps.
#pragma once

#include <atomic>
#include <cstdint>

namespace buttons {

inline constexpr int kMaxButtons = 8;

// ButtonIDMask values.
enum Action : int {
    kCounterUp = 1,
    kCounterDown = 2,
    kLockOnly4 = 4,
    kLockOnly8 = 8,
    kReportId = 16,
    kLoadSheet = 32,
};

// The status byte b masked with the low byte of mask (when mask is not 0), and the first button
// below count (at most kMaxButtons) whose id equals it; -1 when none does.
struct Match {
    uint8_t b = 0;
    int button = -1;
};
Match FindButton(uint8_t status, int count, int mask, const int* ids);

// Whether an action consumes the press (it never reaches g_ButtonID).
bool Consumes(int action);

// Offers a press to the host's pending press: it takes id only while none waits (0), in one
// compare-exchange, so that a press another thread left there meanwhile is never replaced.
// Whether it was taken.
bool OfferPress(std::atomic<int>& pending, int id);

// The counter one step up or down: 1 to 9, or 1 to 16 with ApplyEnLed, wrapping at both ends.
uint8_t StepCounter(uint8_t count, bool up, bool applyEnLed);

}  // namespace buttons
