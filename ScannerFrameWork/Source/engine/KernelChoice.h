// The vector kernels of a unit, chosen on first use for the widest instruction set this processor
// has; a unit's switch for tests stores another set in the same place at any time.
#pragma once

#include <atomic>

template <class Kernels, const Kernels* (*Widest)()>
const Kernels& ChosenKernels(std::atomic<const Kernels*>& chosen)
{
    const Kernels* k = chosen.load(std::memory_order_acquire);
    if (!k) {
        static const Kernels* const widest = Widest();
        k = widest;
        chosen.store(k, std::memory_order_release);
    }
    return *k;
}
