// Every model library loads on its own and exports exactly the driver's entry points.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "ElfExports.h"

namespace {

std::vector<std::string> Split(const std::string& text)
{
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, ',');)
        parts.push_back(part);
    return parts;
}

std::string LibraryPath(const std::string& model)
{
    return std::string(QUENLOR_BUILD_DIR) + "/" + model + "/lib" + model + ".so";
}

TEST(ModelLibrary, ExportsExactlyTheEntryPoints)
{
    // Written out here rather than taken from the build, which makes the export list.
    const std::vector<std::string> entries = {"DllMain_attach", "DllMain_dettach"};
    const std::set<std::string> expected(entries.begin(), entries.end());
    const auto models = Split(QUENLOR_MODEL_NAMES);
    ASSERT_EQ(models.size(), 4u);
    for (const std::string& model : models) {
        SCOPED_TRACE(model);
        const std::string path = LibraryPath(model);
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        for (const std::string& entry : entries)
            EXPECT_NE(dlsym(handle, entry.c_str()), nullptr) << entry;
        EXPECT_EQ(dlsym(handle, "_GlobalAlloc"), nullptr);
        dlclose(handle);

        auto exported = ElfExportedSymbols(path);
        ASSERT_TRUE(exported);
        EXPECT_EQ(*exported, expected);
    }
}

// The driver inside cannot name the simulated scanner; the glue linked beside it registers the
// scanner with the platform under the variable that selects it.
TEST(ModelLibrary, CarriesTheGlueOfItsSimulatedScanner)
{
    for (const std::string& model : Split(QUENLOR_MODEL_NAMES)) {
        SCOPED_TRACE(model);
        std::ifstream file(LibraryPath(model), std::ios::binary);
        ASSERT_TRUE(file);
        const std::string image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_NE(image.find(std::string("QUENLOR_SIMULATOR") + '\0'), std::string::npos);
    }
}

}  // namespace
