#include "Preferences.h"

#include <mutex>

#include "PropertyList.h"

namespace platform {

namespace {
std::mutex g_mutex;
std::string g_directory = kDefaultPreferencesDirectory;
}  // namespace

std::string PreferencesDirectory()
{
    std::lock_guard lock(g_mutex);
    return g_directory;
}

void SetPreferencesDirectory(const std::string& directory)
{
    std::lock_guard lock(g_mutex);
    g_directory = directory.empty() ? std::string(kDefaultPreferencesDirectory) : directory;
}

std::optional<std::string> CopyPreferenceString(std::string_view domain, std::string_view key)
{
    // A domain is a reverse-DNS name; anything that could leave the folder is not one.
    if (domain.empty() || domain.find('/') != std::string_view::npos || domain.front() == '.')
        return std::nullopt;
    std::optional<PlistValue> root =
        ReadPropertyListFile(PreferencesDirectory() + "/" + std::string(domain) + ".plist");
    if (!root)
        return std::nullopt;
    const PlistValue* value = root->find(key);
    if (!value || !value->isString())
        return std::nullopt;
    return value->string();
}

}  // namespace platform
