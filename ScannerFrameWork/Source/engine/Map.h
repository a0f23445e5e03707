// The scan's tone curves: one table of 65536 16-bit entries per colour channel that maps a 16-bit
// sample to its output value, loaded into the controller's gamma memory or applied to 16-bit lines
// in software. CMap is a layer of the one scanner object; the scan engine sits on it.
//
// The front ends build the tables for each scan (SetMap per channel, then SetSysMap with the
// support folder's map file); the engine inverts them for negative film (InverseMap) and either
// writes them to the chip (WriteMap) or runs 16-bit lines through them (MapColor48, MapGray16).
// The tables exist from the first SetMap until DeleteMap; they keep their values across scans
// until replaced.
//
// The tables and their operations are in Gamma.cpp, their arithmetic in Gamma.h.
#pragma once

#include <cstdint>

#include "asic/Asic.h"

class CMap : public virtual CAsic {
public:
    CMap();
    virtual ~CMap();
    CMap(const CMap&) = delete;
    CMap& operator=(const CMap&) = delete;

    // ---- Building the tables (Gamma.cpp) -------------------------------------------------------
    // Builds channel 0 (R), 1 (G) or 2 (B) from a host table of 2^bits entries: bytes for bits 1
    // to 8, 16-bit values in host order for bits 9 to 16 (a 16-bit table has 65536 entries). Null
    // data gives the identity. The first call creates all three tables, as identities. A bit depth
    // outside 1 to 16 leaves the channel's table as it is; a channel outside 0 to 2 changes nothing.
    void SetMap(const void* data, int bits, int channel);
    // Applies the support folder's system map file for this scan before the tables (entry x of a
    // table becomes table[file[x]]): engine source, output bits (1, 8, 16 one gray table applied
    // to R and copied to G and B; 24, 48 three tables), quality (0 to 2). A missing file, a table
    // the file does not hold in full, no support folder, a name too long for m_szMapPath, another
    // depth or no tables leave the tables as they are; m_szMapPath keeps the last name tried.
    void SetSysMap(int source, int bits, int quality);
    // complement: every entry e of the three tables becomes 65535 - e; otherwise each table is
    // reversed end to end. Nothing without tables.
    void InverseMap(bool complement);
    void DeleteMap();
    // The legacy driver hands its instance handle here; the maps need none.
    void SetInstHandle(void*) {}

    // ---- The tables in the controller (Gamma.cpp) ----------------------------------------------
    // Loads the tables where the chip keeps its gamma: on the GL846 range three piecewise-linear
    // tables on the chip's bus (and the second chip's memory when the setting Slave is above 0
    // and the scan is not front side only), with the zero points, the N fields 0 and the F
    // fields 1 sent through WriteAllReg; on the GL841/GL843 range three breakpoint tables to SRAM
    // address 0, their DECFLAG, GMMZ and GMMFF fields left pending for the next WriteAllReg
    // (with reverse those tables give each output level inverted, 255 minus it). False when a
    // write fails, below the GL841 range (no gamma memory), and without tables (nothing sent).
    bool WriteMap(bool reverse);
    // One map as a GL841/GL843 breakpoint table of 256 entries (gamma_map::ReduceToBreakpoints).
    void SetGamma(const unsigned short* map, unsigned short* table, int& decreasing, int& head, int& tail,
                  bool reverse);

    // ---- The tables on 16-bit lines (Gamma.cpp) --------------------------------------------------
    // In place: count pixels of R, G, B samples, each through its channel's table; count gray
    // samples through the R table. Nothing without tables.
    void MapColor48(unsigned short* pixels, int count);
    void MapGray16(unsigned short* samples, int count);

    char m_szMapPath[256] = {};     // the last system map file name tried; empty when none was
    uint16_t* m_pMap = nullptr;     // the three tables, R, G, B, one after another; null when none
    uint16_t* m_pMapR = nullptr;
    uint16_t* m_pMapG = nullptr;
    uint16_t* m_pMapB = nullptr;

private:
    bool WriteLinearTables();
    bool WriteBreakpointTables(bool reverse);
};
