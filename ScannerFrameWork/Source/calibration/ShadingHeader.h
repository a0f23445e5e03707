// The header that stands in front of a stored set of shading coefficients: the analog front end's
// offset and gain codes the set was measured with and the geometry of its coefficient block. The
// same 24 bytes lead every shading file and every shading slot in the scanner's flash; the scan
// object keeps the header of the current set in memory.
//
// In memory the fields lie exactly where the stored form has them (no padding); the stored form is
// little-endian whatever the host.
#pragma once

#include <cstddef>
#include <cstdint>

struct ShadingHeader {
    uint16_t offset[3];  // front-end offset code of channels 0, 1, 2
    uint16_t gain[3];    // front-end gain code of channels 0, 1, 2
    uint32_t dpi;        // resolution at which the coefficients were taken
    uint32_t stride;     // words from one colour plane to the next; 1 for the interleaved layout
    uint32_t count;      // coefficient words in the block, three per pixel

    static constexpr size_t kSize = 24;

    // ---- Stored form (ShadingStore.cpp) -------------------------------------------------------
    // The 24 bytes are written and read by shading_store::EncodeHeader and DecodeHeader
    // (ShadingRecord.h), field by field, little-endian.
    friend bool operator==(const ShadingHeader&, const ShadingHeader&) = default;
};

static_assert(sizeof(ShadingHeader) == ShadingHeader::kSize, "the header is 24 bytes");
static_assert(offsetof(ShadingHeader, offset) == 0);
static_assert(offsetof(ShadingHeader, gain) == 6);
static_assert(offsetof(ShadingHeader, dpi) == 12);
static_assert(offsetof(ShadingHeader, stride) == 16);
static_assert(offsetof(ShadingHeader, count) == 20);
