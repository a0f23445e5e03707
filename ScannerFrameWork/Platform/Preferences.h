// System-wide preferences: the values of a domain live in the property-list file
// <preferences folder>/<domain>.plist, whose root is a dictionary.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr const char kDefaultPreferencesDirectory[] = "/etc";
// Names the preferences folder in place of the default when set and not empty (a host that
// cannot call SetPreferencesDirectory, as one that loads a model library).
inline constexpr const char kPreferencesVariable[] = "QUENLOR_PREFERENCES_DIR";

// The text value of key in domain; nothing when the file, the key or a text value is missing.
std::optional<std::string> CopyPreferenceString(std::string_view domain, std::string_view key);

// The folder SetPreferencesDirectory set, else the one QUENLOR_PREFERENCES_DIR names, else the
// default; the variable is read at each call.
std::string PreferencesDirectory();
// Replaces the preferences folder (tests, programs that link the driver); an empty text returns
// to the variable's folder or the default.
void SetPreferencesDirectory(const std::string& directory);

}  // namespace platform
