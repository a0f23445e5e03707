// The analog front end: per colour channel a gain amplifier and an offset DAC between the image
// sensor and the controller's converter. CAfe decides once which of the four supported chips is
// fitted and speaks to it through that chip's register view (AfeViews.h); its callers speak in
// channels, gain factors and dark-level corrections.
//
// Channels: 0 red, 1 green, 2 blue, 3 all three at once (WM8199 and ES8140 only). A channel goes
// through the rotation of the setting AfeRegRotate before a front-end register is addressed;
// channel 3 is never rotated, and a channel outside 0 to 3 is refused: a setter answers false, a
// getter 0, and nothing changes.
//
// Flags: a setter with `write` sends the changed register at once and answers the send's result;
// without it the register is listed pending for the next WriteAllAfe and the setter answers true.
// A getter with `read` re-reads the register from the device first (a failed read is not
// reported) and answers from the image.
//
// Offsets go to the controller's digital offset registers instead of the front end when the
// register image has CISSET (bit 7 of 0x01), AUTOCONF (bit 0 of 0x87) and ENOFFSET (bit 3 of
// 0x87) all set: channels 0 to 2 only, not rotated, written at once whatever `write` says.
//
// The code/gain arithmetic is in AfeGain.h; this unit is Afe.cpp.
#pragma once

#include "afe/AfeGain.h"
#include "afe/AfeViews.h"

#include <atomic>

class CAfe : public virtual CWM8199,
             public virtual CAD9826,
             public virtual CES8140,
             public virtual CHT82V36 {
public:
    // Front-end types, the values of AfeIs().
    static constexpr int kWM8199 = 0;
    static constexpr int kAD9826 = 1;
    static constexpr int kES8140 = 2;
    static constexpr int kHT82V36 = 3;

    CAfe();
    virtual ~CAfe();

    // ---- Type and channels ------------------------------------------------------------------
    // The fitted chip, decided at the first call and kept for the object's life: bits 0-1 of
    // register 0x04 in the image equal to 2 give AD9826, or HT82V36 when the setting HT8236 is 1;
    // otherwise a release number below 0x300 gives ES8140 and any other WM8199.
    int AfeIs();
    afe_gain::AfeType Type() { return static_cast<afe_gain::AfeType>(AfeIs()); }
    // Applies the rotation of AfeRegRotate to channels 0 to 2; 3 and any other value stay as they
    // are (the operations refuse what is outside 0 to 3).
    void RegRotate(int& ch);

    // ---- Gain ---------------------------------------------------------------------------------
    // Sets the gain code of a channel (3: all channels).
    bool Gain(int code, int ch, bool write);
    // Sets the code whose realised gain is the highest at or below g (clamped to the chip's codes;
    // 0 or below, NaN and infinity included) and leaves that realised gain in g, also when the
    // channel is refused.
    bool Gain(double& g, int ch, bool write);
    // A gain factor that is not a variable would silently pick the code overload above; refused.
    bool Gain(double&& g, int ch, bool write) = delete;
    // The realised gain of the channel's current code.
    double Gain(int ch, bool read);
    // The current gain code of channel 0, 1 or 2; 0 for any other channel, 3 included.
    int ReadGain(int ch, bool read);
    // Gain 1.0 on channels 0, 1 and 2 in turn, stopping at the first failure.
    bool UnitGain(bool write);
    // Scales each channel's gain by pct[c] percent (channels 0 to 2 in turn, stopping after the
    // first failure) and replaces pct[c] by the part of the correction the new gain leaves
    // unrealised, in percent (100 when the wish was met exactly). A channel whose wish equals its
    // current gain is left alone, its pct too.
    bool AdjustGain(int pct[3], bool write);

    // ---- Offset -------------------------------------------------------------------------------
    // Sets the offset of a channel: the front end's code (3: all channels) or the controller's
    // digital offset (channels 0 to 2, 16 bits).
    bool Offset(int value, int ch, bool write);
    // The current offset of a channel, from the same place.
    int Offset(int ch, bool read);
    // Moves the offset of channel 0, 1 or 2 so that its dark level changes by a (in the units of
    // the scan data), from the last two-point measurement (SetRefDAC) or the chip's fixed scale;
    // the result is clamped to the codes the chip takes. False for any other channel.
    bool AdjustOffset(int a, int ch, bool write);

    // ---- Two-point offset measurement -----------------------------------------------------------
    // The two offset codes measured against each other: the setting RefDac when not 0, else the
    // chip's defaults (128 and 255; ES8140 0 and 0; an inverted WM8199 output 128 and 0).
    int MinRefDAC();
    int MaxRefDAC();
    // Keeps the dark-level spans measured between the two codes (0 counts as 1) and the code range
    // between them; always true.
    bool SetRefDAC(const int span[3]);
    int RefSpan(int ch) const { return ch >= 0 && ch < 3 ? m_offset[ch] : 0; }
    int RefRange() const { return m_range; }

    // ---- Forwarders to the fitted chip's view ----------------------------------------------------
    // A chip without the field changes nothing: a setter answers true, a getter 0.
    bool _aGainR(int code, bool write);
    bool _aGainG(int code, bool write);
    bool _aGainB(int code, bool write);
    bool _aGain(int code, bool write);
    bool _aOffsetR(int value, bool write);
    bool _aOffsetG(int value, bool write);
    bool _aOffsetB(int value, bool write);
    bool _aOffset(int value, bool write);
    int _aGainR(bool read);
    int _aGainG(bool read);
    int _aGainB(bool read);
    int _aOffsetR(bool read);
    int _aOffsetG(bool read);
    int _aOffsetB(bool read);
    int _aOffset(bool read);
    int _aINVOP(bool read);

private:
    // The front-end channel that ch addresses after rotation, or -1 when ch is refused.
    int FrontEndChannel(int ch);
    // The register image selects the controller's digital offsets.
    bool DigitalOffset() const;

    std::atomic<int> m_afeType{-1};  // -1 until the first AfeIs
    // Per channel (as the caller names it, before rotation): the dark-level span the last
    // two-point measurement found between MinRefDAC() and MaxRefDAC(); never 0.
    int m_offset[3] = {1, 1, 1};
    int m_range = 0;  // MaxRefDAC() - MinRefDAC() at the last SetRefDAC
};
