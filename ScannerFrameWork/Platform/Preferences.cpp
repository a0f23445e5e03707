/*
 * Looks up one text value in a domain's property list. The folder is resolved and the file parsed
 * afresh at each lookup, with nothing cached, so an edited file shows at the next call. The folder
 * override is the only state kept, and a mutex guards it.
 */
#include "Preferences.h"

#include <cstdlib>
#include <mutex>

#include "PropertyList.h"

namespace platform {

namespace {
std::mutex g_mutex;
std::optional<std::string> g_directory;  // set by SetPreferencesDirectory
}  // namespace

std::string PreferencesDirectory()
{
    {
        std::lock_guard lock(g_mutex);
        // Copied out under the lock, since another thread may replace the string.
        if (g_directory)
            return *g_directory;
    }
    const char* named = std::getenv(kPreferencesVariable);
    return named && *named ? std::string(named) : std::string(kDefaultPreferencesDirectory);
}

void SetPreferencesDirectory(const std::string& directory)
{
    std::lock_guard lock(g_mutex);
    if (directory.empty())
        g_directory.reset();
    else
        g_directory = directory;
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
    // Null also when the root is no dictionary; otherwise it points into root, so the text must be
    // copied out before returning.
    const PlistValue* value = root->find(key);
    if (!value || !value->isString())
        return std::nullopt;
    return value->string();
}

}  // namespace platform
