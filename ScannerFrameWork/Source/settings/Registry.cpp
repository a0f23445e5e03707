/*
 * Computes padded line lengths for images and finds property rows by key for the settings loader;
 * the object itself starts with its pointers on the register image's two buffers and closes any
 * open settings when destroyed.
 */
#include "settings/Registry.h"

#include <climits>

namespace {

char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    }
    return true;
}

}  // namespace

int32_t ImageBytesPerLine(int32_t pixels, int32_t bits, int32_t alignment)
{
    if (pixels < 1 || bits < 1)
        return 0;
    const int64_t align = alignment < 1 ? 1 : alignment;
    // Widened to 64 bits so the product cannot overflow; 10 pixels of 1 bit at alignment 4 give 2
    // bytes, then 4.
    int64_t bytes = (static_cast<int64_t>(pixels) * bits + 7) / 8;
    bytes = (bytes + align - 1) / align * align;
    return bytes > INT32_MAX ? 0 : static_cast<int32_t>(bytes);
}

CRegistry::CRegistry() : m_pReg(GetRegBuf()), m_pAfe(GetAfeBuf())
{
}

CRegistry::~CRegistry() { CloseRegistry(); }

const tagPROP* CRegistry::FindProperty(std::string_view key)
{
    for (const tagPROP& row : m_prop) {
        if (EqualIgnoringCase(key, row.key))
            return &row;
    }
    return nullptr;
}
