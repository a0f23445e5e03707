// Marks the few functions a model library exports; the build hides every other symbol.
#pragma once

#define QUENLOR_EXPORT __attribute__((visibility("default")))
