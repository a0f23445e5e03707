// Where the preferences are read from: the folder a program sets, else the one the environment
// names, else the default; a value read from the folder the environment names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Preferences.h"
#include "TempDir.h"

namespace {

TEST(Preferences, FolderFromTheProgramTheEnvironmentOrTheDefault)
{
    const char* kept = std::getenv(platform::kPreferencesVariable);
    const std::string previous = kept ? kept : "";
    TempDir named, set;
    named.write("org.example.plist",
                "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key><string>v</string></dict></plist>");
    platform::SetPreferencesDirectory("");

    unsetenv(platform::kPreferencesVariable);
    EXPECT_EQ(platform::PreferencesDirectory(), "/etc");
    setenv(platform::kPreferencesVariable, "", 1);
    EXPECT_EQ(platform::PreferencesDirectory(), "/etc") << "empty: the default";
    setenv(platform::kPreferencesVariable, named.path().c_str(), 1);
    EXPECT_EQ(platform::PreferencesDirectory(), named.path());
    EXPECT_EQ(platform::CopyPreferenceString("org.example", "k"), "v");
    platform::SetPreferencesDirectory(set.path());
    EXPECT_EQ(platform::PreferencesDirectory(), set.path()) << "the program's folder first";
    EXPECT_EQ(platform::CopyPreferenceString("org.example", "k"), std::nullopt);
    platform::SetPreferencesDirectory("");
    EXPECT_EQ(platform::PreferencesDirectory(), named.path()) << "back to the variable's";

    if (previous.empty())
        unsetenv(platform::kPreferencesVariable);
    else
        setenv(platform::kPreferencesVariable, previous.c_str(), 1);
}

}  // namespace
