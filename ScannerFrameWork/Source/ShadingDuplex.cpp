// Duplex shading: the split of a line that holds both sides of a sheet into its front and rear
// lines (free function of CalibrationKernels.h) and the CScan member over it.
#include "CalibrationKernels.h"
#include "Scan.h"

#include <cstring>
#include <vector>

namespace calibration {

bool DuplexShadingProcess(const uint16_t* raw, uint16_t* front, uint16_t* rear, int halfBytes, int bits, int pixels)
{
    if (halfBytes < 0 || halfBytes % 2 != 0 || pixels < 0)
        return false;
    const int64_t samples = bits > 16 ? 3 : 1;
    if (samples * pixels * 2 > halfBytes)
        return false;
    const uint16_t* a = raw + halfBytes / 2;  // the second half
    const uint16_t* b = raw;                  // the first half
    for (int64_t i = 0; i < pixels; ++i) {
        if (samples == 1) {
            front[i] = a[pixels - 1 - i];
            rear[i] = b[i];
            continue;
        }
        const int64_t j = 3 * (pixels - 1 - i);
        const int64_t k = 3 * i;
        front[k] = a[j];
        front[k + 1] = b[j + 1];
        front[k + 2] = a[j + 2];
        rear[k] = b[k];
        rear[k + 1] = a[k + 1];
        rear[k + 2] = b[k + 2];
    }
    return true;
}

}  // namespace calibration

bool CScan::DuplexShadingProcess(unsigned char* raw, unsigned char* front, unsigned char* rear, int halfBytes, int bits,
                                 int pixels)
{
    // The lines are bytes of 16-bit samples at any address: the samples are copied in and out.
    if (halfBytes < 0 || halfBytes % 2 != 0)
        return false;
    const size_t words = static_cast<size_t>(halfBytes) / 2;
    std::vector<uint16_t> in(2 * words);
    std::vector<uint16_t> out(2 * words);
    std::memcpy(in.data(), raw, 2 * words * sizeof(uint16_t));
    if (!calibration::DuplexShadingProcess(in.data(), out.data(), out.data() + words, halfBytes, bits, pixels))
        return false;
    std::memcpy(front, out.data(), words * sizeof(uint16_t));
    std::memcpy(rear, out.data() + words, words * sizeof(uint16_t));
    return true;
}
