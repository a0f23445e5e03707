// The layering of a source tree as its table declares it (ScannerFrameWork/Source/Layers.txt,
// Simulator/Layers.txt), and a check of every include line of the tree against it.
//
// The table names each folder, bottom up, and the folders its files may include:
//
//     engine:      registers settings usb chips asic afe
//
// and the exceptions, each a header of a higher folder that one folder or one file may include,
// with the reason:
//
//     engine/Scan.h -> calibration/ShadingHeader.h: CScan holds the header of the current set
//
// A file at the tree's root may be included from every folder and includes no folder (but for an
// exception). An include of a file of the tree names it from the root ("engine/Scan.h"), never
// from the including file's own folder; includes that name no file of the tree (the platform's,
// the system's, generated headers) are not the table's business.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace include_rules {

struct Exception {
    std::string from;    // a folder, or a file named from the root
    std::string header;  // named from the root
    std::string why;
};

struct Table {
    std::vector<std::string> folders;  // bottom up
    std::map<std::string, std::set<std::string>> mayInclude;
    std::vector<Exception> exceptions;
};

// The table of a Layers.txt text; no value, with the line and what is wrong in *error, when a line
// is neither a comment, a folder's row nor an exception, a folder is named twice or a row names a
// folder that has no row above it (the rows go bottom up), or an exception gives no reason.
std::optional<Table> ParseTable(std::string_view text, std::string* error);

struct Violation {
    std::string file;  // from the root
    int line = 0;
    std::string text;  // the include line
    std::string rule;  // what it breaks
};
// "<file>:<line>: <text>: <rule>"
std::string Describe(const Violation& violation);

// Every include line of the .h, .cpp and .def files under root held against the table; a file in a
// folder the table does not name, and an exception that no include uses, are violations too.
std::vector<Violation> Check(const std::filesystem::path& root, const Table& table);

}  // namespace include_rules
