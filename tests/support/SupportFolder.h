// A support folder for shading files, named by the driver's preference for the lifetime of the
// object.
#pragma once

#include <filesystem>
#include <string>

#include "Preferences.h"
#include "Shims.h"
#include "TempDir.h"

// Two temporary folders work together: m_prefs holds a preferences file whose supportPath names
// m_folder, and the preferences directory is pointed at m_prefs. The destructor sets that
// directory to the empty string, not to an earlier value, so these objects must not be nested. The
// path goes into the XML unescaped.
class SupportFolder {
public:
    SupportFolder()
    {
        platform::SetPreferencesDirectory(m_prefs.path());
        m_prefs.write(std::string(kSupportDomain) + ".plist",
                      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>supportPath</key><string>" +
                          m_folder.path() + "</string></dict></plist>");
    }
    ~SupportFolder() { platform::SetPreferencesDirectory(""); }
    SupportFolder(const SupportFolder&) = delete;
    SupportFolder& operator=(const SupportFolder&) = delete;
    std::string file(const std::string& name) const { return m_folder.file(name); }
    bool has(const std::string& name) const { return std::filesystem::exists(file(name)); }
    bool empty() const { return std::filesystem::is_empty(m_folder.path()); }
    const std::string& path() const { return m_folder.path(); }

private:
    TempDir m_prefs, m_folder;
};
