/*
 * Builds resource paths from a mutex-guarded override folder or, while that is empty, from the
 * folder of the loaded library.
 */
#include "Bundle.h"

#include <dlfcn.h>

#include <mutex>

namespace platform {

namespace {

std::mutex g_mutex;
std::string g_override;

std::string LibraryDirectory()
{
    Dl_info info{};
    // The address of a function in this library makes dladdr report this library's file, not the
    // host program's.
    if (dladdr(reinterpret_cast<void*>(&LibraryDirectory), &info) == 0 || !info.dli_fname)
        return "./";
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

}  // namespace

std::string ResourceDirectory()
{
    {
        std::lock_guard lock(g_mutex);
        if (!g_override.empty())
            return g_override;
    }
    return LibraryDirectory() + "Resources/";
}

std::string ResourcePath(const std::string& name, const std::string& type)
{
    return ResourceDirectory() + name + "." + type;
}

void SetResourceDirectory(const std::string& directory)
{
    std::lock_guard lock(g_mutex);
    g_override = directory;
    // "/tmp/res" becomes "/tmp/res/", since ResourcePath appends names directly; empty stays
    // empty, which means no override.
    if (!g_override.empty() && g_override.back() != '/')
        g_override += '/';
}

}  // namespace platform
