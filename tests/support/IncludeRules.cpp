/*
 * Turns the text of a layering table into rows and exceptions, then holds the quoted include lines
 * of a source tree against them. ParseTable stops at the first line it can't accept, so Check
 * works from a table whose rows name only folders listed before them. Check walks the files in
 * sorted order, reduces each path to its first component and compares folder with folder. It
 * gathers violations instead of stopping, and marks the exceptions it meets so that the idle ones
 * can be listed at the end.
 */
#include "IncludeRules.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

namespace include_rules {

namespace {

// Carriage returns count as blanks, so a table with CRLF line ends parses like one with LF. The
// result is a copy and doesn't depend on the viewed text living on.
std::string Trim(std::string_view s)
{
    const auto first = s.find_first_not_of(" \t\r");
    // A blank string has to leave here: substr throws when it is given npos as its start.
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r");
    return std::string(s.substr(first, last - first + 1));
}

std::vector<std::string> Words(std::string_view s)
{
    std::vector<std::string> words;
    std::istringstream in{std::string(s)};
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// The folder a path from the root lies in: its first component, or "" at the root.
std::string FolderOf(const std::string& path)
{
    const auto slash = path.find('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string Joined(const std::set<std::string>& names)
{
    std::string out;
    for (const std::string& name : names)
        out += (out.empty() ? "" : " ") + name;
    // An empty set gets words of its own, so the message in Check still reads as a sentence.
    return out.empty() ? "nothing but the root" : out;
}

}  // namespace

std::optional<Table> ParseTable(std::string_view text, std::string* error)
{
    Table table;
    int number = 0;
    // Returns the empty optional itself, so a caller can write "return fail(...)". The error
    // pointer may be null when the reason isn't wanted.
    auto fail = [&](const std::string& why) -> std::optional<Table> {
        if (error)
            *error = "line " + std::to_string(number) + ": " + why;
        return std::nullopt;
    };
    std::istringstream in{std::string(text)};
    for (std::string raw; std::getline(in, raw);) {
        ++number;
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == '#')
            continue;
        // The arrow is looked for before the colon because an exception has a colon too, and would
        // otherwise be taken for a folder's row.
        if (const auto arrow = line.find("->"); arrow != std::string::npos) {
            const auto colon = line.find(':', arrow);
            Exception exception;
            exception.from = Trim(std::string_view(line).substr(0, arrow));
            // The header lies between the arrow and the colon. In "a/b.h -> c/d.h: why" the arrow
            // is at 6 and the colon at 14, so 14 - 6 - 2 = 6 characters are cut from position 8,
            // and Trim drops the leading blank. Without a colon the rest of the line is the header
            // and the reason stays empty, which is refused below.
            exception.header = Trim(std::string_view(line).substr(arrow + 2, colon == std::string::npos ? std::string::npos : colon - arrow - 2));
            exception.why = colon == std::string::npos ? std::string() : Trim(std::string_view(line).substr(colon + 1));
            if (exception.from.empty() || exception.header.empty())
                return fail("an exception names a folder or file and a header: \"from -> header: why\"");
            if (exception.why.empty())
                return fail("the exception " + exception.from + " -> " + exception.header + " gives no reason");
            table.exceptions.push_back(exception);
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            return fail("neither a folder's row (\"folder: lower folders\") nor an exception: " + line);
        const std::string folder = Trim(std::string_view(line).substr(0, colon));
        // A slash is refused because FolderOf yields only first components; a row for "a/b" could
        // never match a file.
        if (folder.empty() || folder.find_first_of(" \t/") != std::string::npos)
            return fail("a row names one folder of the root: " + line);
        if (table.mayInclude.count(folder))
            return fail("the folder " + folder + " has a row already");
        std::set<std::string> lower;
        for (const std::string& name : Words(std::string_view(line).substr(colon + 1))) {
            // The folder's own row is added only after this loop, so "usb: usb" fails as well.
            // Since a row can name only earlier rows, the table can't hold a cycle.
            if (!table.mayInclude.count(name))
                return fail(folder + " names " + name + ", which has no row above it");
            lower.insert(name);
        }
        table.folders.push_back(folder);
        table.mayInclude[folder] = std::move(lower);
    }
    // Exceptions wait until all rows are read, because one may stand above the row of its folder.
    for (const Exception& exception : table.exceptions) {
        // A folder's name, or a file's path whose first component is its folder (none at the root).
        const bool isFile = exception.from.find('.') != std::string::npos;
        // A dot anywhere marks a file: "engine/Scan.h" is checked as "engine", "main.cpp" gives ""
        // and passes as a root file, and "engine" is taken whole.
        const std::string from = isFile ? FolderOf(exception.from) : exception.from;
        if (!from.empty() && !table.mayInclude.count(from))
            return fail("the exception " + exception.from + " -> " + exception.header + " starts in a folder without a row");
    }
    return table;
}

std::string Describe(const Violation& violation)
{
    return violation.file + ":" + std::to_string(violation.line) + ": " + violation.text + ": " + violation.rule;
}

std::vector<Violation> Check(const std::filesystem::path& root, const Table& table)
{
    namespace fs = std::filesystem;
    // The backslash before the last quote keeps the raw string from ending at that point; to the
    // regex it is a plain quote. Includes in angle brackets don't match and are passed over.
    static const std::regex kInclude(R"(^\s*#\s*include\s*"([^"]+)\")");

    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp" || ext == ".def"))
            files.push_back(entry.path().lexically_relative(root).generic_string());
    }
    // Directory iteration has no fixed order; sorting makes the list of violations the same on
    // every run.
    std::sort(files.begin(), files.end());

    std::vector<Violation> violations;
    // Runs parallel to table.exceptions: the same index means the same exception.
    std::vector<bool> used(table.exceptions.size(), false);
    for (const std::string& file : files) {
        const std::string folder = FolderOf(file);
        if (!folder.empty() && !table.mayInclude.count(folder)) {
            violations.push_back({file, 0, file, "the folder " + folder + " has no row in the table"});
            continue;
        }
        std::ifstream in(root / file);
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            std::smatch match;
            if (!std::regex_search(line, match, kInclude))
                continue;
            const std::string target = match[1];
            auto report = [&](const std::string& rule) { violations.push_back({file, number, Trim(line), rule}); };
            if (target.find("..") != std::string::npos) {
                report("an include names a file from the root, not by climbing out of its folder");
                continue;
            }
            // A target missing under the root is either a header from elsewhere, which is ignored,
            // or one named relative to the including file, which is reported with the path it
            // should have been given.
            if (!fs::exists(root / target)) {
                const fs::path beside = (root / file).parent_path() / target;
                if (fs::exists(beside))
                    report("an include names its folder from the root: \"" +
                           beside.lexically_relative(root).generic_string() + "\"");
                continue;  // the platform's, the system's or a generated header
            }
            const std::string to = FolderOf(target);
            // Passes an include within the folder, of a root file, or of a folder in the row. The
            // test for an empty folder comes before at(), since root files have no row.
            if (to == folder || to.empty() || (!folder.empty() && table.mayInclude.at(folder).count(to)))
                continue;
            bool excepted = false;
            // Goes on after a match, so that a folder's exception and a file's exception for the
            // same header are both marked as used.
            for (size_t i = 0; i < table.exceptions.size(); ++i) {
                const Exception& exception = table.exceptions[i];
                if ((exception.from == folder || exception.from == file) && exception.header == target) {
                    used[i] = true;
                    excepted = true;
                }
            }
            if (excepted)
                continue;
            if (folder.empty())
                report("a file at the root includes no folder (" + to + ")");
            else
                report(folder + " may not include " + to + " (" + folder + " may include " +
                       Joined(table.mayInclude.at(folder)) + ")");
        }
    }
    // Can be judged only after every file has been read.
    for (size_t i = 0; i < table.exceptions.size(); ++i)
        if (!used[i])
            violations.push_back({"Layers.txt", 0, table.exceptions[i].from + " -> " + table.exceptions[i].header,
                                  "no include uses this exception"});
    return violations;
}

}  // namespace include_rules
