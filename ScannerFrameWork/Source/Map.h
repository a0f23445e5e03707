// The scan's tone curves: one table of 65536 16-bit entries per colour channel that maps a 16-bit
// sample to its output value, loaded into the controller's gamma memory or applied to 16-bit lines
// in software. CMap is a layer of the one scanner object; the scan engine sits on it.
//
// The tables and their operations are in Gamma.cpp.
#pragma once

#include "Asic.h"

class CMap : public virtual CAsic {
public:
    CMap();
    virtual ~CMap();
};
