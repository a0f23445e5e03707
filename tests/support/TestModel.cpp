/*
 * Holds the chosen model as an atomic pointer into kModels, at first its first entry; an unknown
 * name leaves it unchanged.
 */
#include "TestModel.h"

#include <atomic>
#include <cstring>

#include "ModelTable.h"

namespace {
std::atomic<const ModelInfo*> g_model{&kModels[0]};
}

const ModelInfo& ThisModel() { return *g_model.load(); }

bool SelectTestModel(const char* name)
{
    for (const ModelInfo& m : kModels) {
        if (std::strcmp(m.name, name) == 0) {
            g_model.store(&m);
            return true;
        }
    }
    return false;
}
