// System-wide preferences: the values of a domain live in the property-list file
// <preferences folder>/<domain>.plist, whose root is a dictionary.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr const char kDefaultPreferencesDirectory[] = "/etc";

// The text value of key in domain; nothing when the file, the key or a text value is missing.
std::optional<std::string> CopyPreferenceString(std::string_view domain, std::string_view key);

std::string PreferencesDirectory();
// Replaces the preferences folder (tests); an empty text returns to the default.
void SetPreferencesDirectory(const std::string& directory);

}  // namespace platform
