// Resources of the loaded model library: the folder Resources/ beside the library file.
#pragma once

#include <string>

namespace platform {

// The folder that holds this library's resources, with a final "/".
std::string ResourceDirectory();
// <resource folder><name>.<type>
std::string ResourcePath(const std::string& name, const std::string& type);
// Replaces the resource folder (tests, tools); an empty text returns to the library's own.
void SetResourceDirectory(const std::string& directory);

}  // namespace platform
