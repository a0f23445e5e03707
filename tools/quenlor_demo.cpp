// Shows what each model library of a build offers a host: the entry points it exports and where it
// keeps its settings.
//
//   quenlor-demo <build folder>
#include <dirent.h>
#include <dlfcn.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "ElfExports.h"

namespace {

bool ShowModel(const std::string& buildDir, const std::string& model)
{
    const std::string folder = buildDir + "/" + model;
    const std::string library = folder + "/lib" + model + ".so";
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::printf("%s: cannot load: %s\n", model.c_str(), dlerror());
        return false;
    }
    std::printf("%s\n  library:  %s\n  exports: ", model.c_str(), library.c_str());
    if (auto exports = ElfExportedSymbols(library))
        for (const std::string& name : *exports)
            std::printf(" %s", name.c_str());
    std::printf("\n  settings: %s/Resources/\n", folder.c_str());
    if (DIR* dir = opendir((folder + "/Resources").c_str())) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                std::printf("            %s\n", entry->d_name);
        closedir(dir);
    }
    dlclose(handle);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string buildDir = argc > 1 ? argv[1] : ".";
    std::istringstream models(QUENLOR_MODEL_NAMES);
    bool ok = true;
    for (std::string model; std::getline(models, model, ',');)
        ok = ShowModel(buildDir, model) && ok;
    return ok ? 0 : 1;
}
