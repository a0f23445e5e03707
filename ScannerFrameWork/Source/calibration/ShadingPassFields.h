// The register fields the shading passes (one side, and both sides of a duplex pair) set for their
// own scans, and the ones they keep and give back.
#pragma once

#include "engine/Scan.h"

namespace shading_fields {

// The fields a pass changes for its own scan and gives back.
struct KeptShadingFields {
    int lineart, gmmenb, feedl, fwdstep, bwdstep, vrscan;
};

inline KeptShadingFields KeepShadingFields(CScan& s)
{
    return {s._LINEART(false), s._GMMENB(false), s._FEEDL(false), s._FWDSTEP(false), s._BWDSTEP(false),
            s._VRSCAN(false)};
}

inline void RestoreShadingFields(CScan& s, const KeptShadingFields& k)
{
    s._LINEART(k.lineart, false);
    s._GMMENB(k.gmmenb, false);
    s._FEEDL(k.feedl, false);
    s._FWDSTEP(k.fwdstep, false);
    s._BWDSTEP(k.bwdstep, false);
}

// The fields of a shading scan, into the image: 16-bit samples, no gamma or line art, no
// automatic homing, one feed step each way, the line counter cleared, the fast feed off; the chip's
// shading off with shadingOff, the motor powered with motorPower (the white lines move).
inline void SetShadingScanFields(CScan& s, bool shadingOff, bool motorPower)
{
    s._BITSET(1, false);
    if (shadingOff)
        s._DVDSET(0, false);
    s._GMMENB(0, false);
    s._LINEART(0, false);
    s._ACDCDIS(0, false);
    s._AGOHOME(0, false);
    s._NOTHOME(0, false);
    if (motorPower)
        s._MTRPWR(1, false);
    s._FASTFED(0, false);
    s._FEEDL(1, false);
    s._FWDSTEP(1, false);
    s._BWDSTEP(1, false);
    s._FSHDEC(1, false);
    s._CLRLNCNT(1, false);
}

}  // namespace shading_fields
