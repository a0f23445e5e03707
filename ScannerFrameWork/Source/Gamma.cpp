/*
 * Defines CMap's constructor and destructor out of line, both defaulted.
 */
#include "Map.h"

CMap::CMap() = default;

CMap::~CMap() = default;
