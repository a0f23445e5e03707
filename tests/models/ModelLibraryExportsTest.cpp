// The model libraries this build made: the right ones for its processor, each built for that
// processor, loading on its own, exporting exactly the driver's entry points and with its settings
// beside it. Run in the 64-bit and in the 32-bit build alike, so both slices of a model export the
// same entry points.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ElfExports.h"
#include "ModelTable.h"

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

// Written out here rather than taken from the build, which makes the export list and reads the
// processors from the model definitions.
const std::vector<std::string> kEntryPoints = {"SCANAPI_GetFunctionTable", "ScannerCommander", "DllMain_attach",
                                               "DllMain_dettach"};

struct Slice {
    std::string processor;
    int elfClass;
    int machine;
    std::vector<std::string> models;
};
const Slice kSlices[] = {
    {"x86_64", ELFCLASS64, EM_X86_64, {"QuenlorArdo", "QuenlorBexa", "QuenlorCyra", "QuenlorDova"}},
    {"i386", ELFCLASS32, EM_386, {"QuenlorArdo"}},
};

const ModelInfo* FindModel(const std::string& name)
{
    for (const ModelInfo& m : kModels)
        if (name == m.name)
            return &m;
    return nullptr;
}

TEST(ModelLibrary, ExportsExactlyTheEntryPoints)
{
    const Slice* slice = nullptr;
    for (const Slice& s : kSlices)
        if (s.processor == QUENLOR_PROCESSOR)
            slice = &s;
    ASSERT_NE(slice, nullptr) << "no libraries expected for " << QUENLOR_PROCESSOR;
    const auto models = Split(QUENLOR_MODEL_LIBRARIES);
    ASSERT_EQ(models, slice->models);

    const std::set<std::string> expected(kEntryPoints.begin(), kEntryPoints.end());
    for (const std::string& model : models) {
        SCOPED_TRACE(model);
        const std::string folder = std::string(QUENLOR_BUILD_DIR) + "/" + model;
        const std::string path = LibraryPath(model);
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        for (const std::string& entry : kEntryPoints)
            EXPECT_NE(dlsym(handle, entry.c_str()), nullptr) << entry;
        EXPECT_EQ(dlsym(handle, "_GlobalAlloc"), nullptr);
        dlclose(handle);

        auto library = ReadElfLibrary(path);
        ASSERT_TRUE(library);
        EXPECT_EQ(library->elfClass, slice->elfClass);
        EXPECT_EQ(library->machine, slice->machine);
        EXPECT_EQ(library->exported, expected);

        // The library finds its settings in Resources/ beside itself.
        const ModelInfo* info = FindModel(model);
        ASSERT_NE(info, nullptr);
        for (const char* resource : {info->resource, info->datedResource}) {
            if (*resource) {
                EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/Resources/" + resource + ".plist"))
                    << resource;
            }
        }
    }
}

// The scanner API's table as a host sees it through the library: the same address at every call,
// 39 slots, of which 28, 29 and 35 to 38 are empty.
TEST(ModelLibrary, FunctionTableOfEachLibrary)
{
    using GetTable = void* const* (*)();
    constexpr size_t kSlots = 39;
    for (const std::string& model : Split(QUENLOR_MODEL_LIBRARIES)) {
        SCOPED_TRACE(model);
        void* handle = dlopen(LibraryPath(model).c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        const auto get = reinterpret_cast<GetTable>(dlsym(handle, "SCANAPI_GetFunctionTable"));
        ASSERT_NE(get, nullptr);
        void* const* table = get();
        EXPECT_EQ(get(), table);
        for (size_t slot = 0; slot < kSlots; ++slot) {
            const bool empty = slot == 28 || slot == 29 || slot >= 35;
            EXPECT_EQ(table[slot] == nullptr, empty) << "slot " << slot;
        }
        dlclose(handle);
    }
}

// The driver inside cannot name the simulated scanner; the glue linked beside it registers the
// scanner with the platform under the variable that selects it.
TEST(ModelLibrary, CarriesTheGlueOfItsSimulatedScanner)
{
    for (const std::string& model : Split(QUENLOR_MODEL_LIBRARIES)) {
        SCOPED_TRACE(model);
        // One read of the whole file (not a character at a time: a sanitizer build's library is
        // large), then the search.
        std::ifstream file(LibraryPath(model), std::ios::binary | std::ios::ate);
        ASSERT_TRUE(file);
        std::string image(static_cast<size_t>(file.tellg()), '\0');
        file.seekg(0);
        ASSERT_TRUE(file.read(image.data(), static_cast<std::streamsize>(image.size())));
        EXPECT_NE(image.find(std::string("QUENLOR_SIMULATOR") + '\0'), std::string::npos);
    }
}

}  // namespace
