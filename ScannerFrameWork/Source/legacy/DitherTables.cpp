// The dither tables: four built-in 8 x 8 threshold tables handed to the host, and the one a scan
// uses, copied from a built-in table or the host's own.
#include <cstring>

#include "legacy/ToneMaps.h"

const unsigned char dtCoarseFatting[kDitherBytes] = {
    165, 111, 26,  16,  19,  36,  89,  145,  //
    103, 70,  48,  29,  33,  50,  65,  95,   //
    41,  52,  59,  130, 121, 72,  55,  45,   //
    10,  38,  80,  190, 167, 114, 21,  13,   //
    18,  34,  86,  139, 152, 107, 25,  15,   //
    31,  49,  63,  92,  99,  67,  47,  28,   //
    31,  76,  57,  46,  43,  53,  61,  134,  //
    176, 117, 23,  13,  10,  40,  83,  208,  //
};

const unsigned char dtFineFatting[kDitherBytes] = {
    12, 88,  37,  24, 10, 80,  35,  21,  //
    29, 208, 145, 72, 27, 173, 131, 65,  //
    45, 100, 118, 34, 40, 94,  107, 32,  //
    15, 31,  57,  19, 13, 30,  50,  17,  //
    10, 75,  35,  20, 12, 85,  36,  23,  //
    26, 156, 124, 62, 28, 191, 137, 68,  //
    39, 92,  103, 32, 42, 97,  112, 33,  //
    13, 30,  47,  16, 14, 31,  53,  18,  //
};

const unsigned char dtBayer[kDitherBytes] = {
    208, 98, 19,  16, 72,  90,  20,  17,  //
    59,  36, 13,  10, 53,  33,  14,  11,  //
    24,  18, 142, 78, 22,  218, 118, 70,  //
    15,  12, 48,  30, 15,  12,  24,  26,  //
    155, 83, 20,  17, 190, 93,  19,  16,  //
    50,  32, 14,  11, 56,  35,  13,  10,  //
    21,  18, 106, 64, 23,  18,  131, 73,  //
    15,  12, 39,  25, 15,  12,  45,  28,  //
};

const unsigned char dtVerticalLine[kDitherBytes] = {
    208, 77, 45, 19, 172, 70, 40, 18,  //
    144, 66, 35, 16, 128, 62, 32, 15,  //
    114, 56, 29, 13, 101, 52, 26, 12,  //
    90,  49, 24, 11, 84,  48, 22, 10,  //
    155, 68, 38, 17, 104, 74, 43, 18,  //
    121, 59, 31, 14, 136, 64, 33, 16,  //
    95,  51, 25, 12, 108, 53, 28, 13,  //
    81,  47, 21, 10, 87,  49, 23, 11,  //
};

// The only table here that is written. ProcessDither copies the chosen table into it, and
// CheckDpiForEnlarge fills it with one flat threshold for an enlarged 1-bit scan, so whichever ran
// last decides what EnlargeBW compares with.
unsigned char dtUserDefine[kDitherBytes];

// A position in this list is the dither number that a request carries, so reordering it changes
// what a host gets for a number. The last entry is the writable table; both functions below index
// the list only with numbers below kBuiltInDithers and so do not reach it.
const unsigned char* const Dithers[kBuiltInDithers + 1] = {dtCoarseFatting, dtFineFatting, dtBayer, dtVerticalLine,
                                                           dtUserDefine};

void ProcessDither(tagSCANINFO* request)
{
    if (!request)
        return;
    const unsigned index = request->wDither;
    const void* from = nullptr;
    if (index < kBuiltInDithers)
        from = Dithers[index];
    else if (index == kUserDither)
        from = request->lpDither;
    // A number that is neither built-in nor kUserDither, or a user request without a table, leaves
    // both dtUserDefine and the request as they were.
    if (!from)
        return;
    std::memmove(dtUserDefine, from, kDitherBytes);  // the request's table may already be this one
    // From here the request refers to this unit's storage, not the host's, so a later call changes
    // what it points at.
    request->lpDither = dtUserDefine;
}

short UserDitherTable(tagSCCB* block)
{
    if (!block)
        return kUserBadArgument;
    // Only the low 16 bits carry the table number: 0x00010002 selects table 2.
    const unsigned index = block->dwParam & 0xFFFF;
    if (!block->lpData || index >= kBuiltInDithers) {
        block->nStatus = kUserBadArgument;
        return block->nStatus;
    }
    // The host's buffer must have room for kDitherBytes bytes.
    std::memcpy(block->lpData, Dithers[index], kDitherBytes);
    block->nStatus = kUserDone;
    return block->nStatus;
}
