// The layering of the driver and of the simulated scanner: every include line of each tree against
// the table at its root (Layers.txt), and the checker itself on small made-up trees, so that a
// lower folder including a higher one is seen to fail.
#include "IncludeRules.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using include_rules::Check;
using include_rules::Describe;
using include_rules::ParseTable;
using include_rules::Table;
using include_rules::Violation;

// Reads a tree's Layers.txt, parses it into a table and checks the tree's include lines against
// that table. The two Layering tests do so for the real source trees and expect no violation. The
// MadeUpTree cases write a small tree into a temporary folder, change a file or two and expect
// given violations in a given order. The last test feeds broken tables to the parser alone. A file
// that cannot be opened reads as empty text here, which the callers take for a missing table.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One violation per line, for the failure messages, so that a failing run shows the whole list and
// not just its size.
std::string Listed(const std::vector<Violation>& violations)
{
    std::string out;
    for (const Violation& violation : violations)
        out += Describe(violation) + "\n";
    return out;
}

// Returns void because the ASSERT macros return from the function they stand in. Each guards the
// next step: without a text there is nothing to parse, and without a table nothing to check
// against.
void ExpectTreeFollowsItsTable(const std::filesystem::path& root)
{
    const std::string text = ReadFile(root / "Layers.txt");
    ASSERT_FALSE(text.empty()) << "no table at " << root;
    std::string error;
    const auto table = ParseTable(text, &error);
    ASSERT_TRUE(table) << (root / "Layers.txt").string() << ": " << error;
    const auto violations = Check(root, *table);
    EXPECT_TRUE(violations.empty()) << "in " << root.string() << ":\n" << Listed(violations);
}

TEST(Layering, DriverIncludesFollowItsTable)
{
    ExpectTreeFollowsItsTable(std::filesystem::path(QUENLOR_SOURCE_DIR) / "ScannerFrameWork/Source");
}

TEST(Layering, SimulatorIncludesFollowItsTable)
{
    ExpectTreeFollowsItsTable(std::filesystem::path(QUENLOR_SOURCE_DIR) / "Simulator");
}

// A made-up tree of three layers and a root file.
constexpr const char* kTable = R"(# bottom up
low:
mid:  low
high: low mid
mid/Mid.cpp -> high/Records.h: the mid layer reads one record of the high one
)";

// The files are laid over the common tree of the test: a path already there is replaced, a new one
// is added.
struct TreeCase {
    const char* name;
    std::map<std::string, std::string> files;  // path from the root -> text
    std::vector<std::string> expected;         // "<file>:<line>: ... <part of the rule>", in order
};

class MadeUpTree : public testing::TestWithParam<TreeCase> {};

TEST_P(MadeUpTree, ViolationsNameFileLineAndRule)
{
    const TreeCase& c = GetParam();
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    // This tree obeys kTable and uses its one exception, in mid/Mid.cpp, so by itself it gives no
    // violation. Low.h also includes Clock.h, which is not in the tree, and that must pass as
    // well.
    std::map<std::string, std::string> files = {
        {"Common.h", "#pragma once\n"},
        {"low/Low.h", "#pragma once\n#include \"Common.h\"\n#include <vector>\n#include \"Clock.h\"\n"},
        {"mid/Mid.h", "#pragma once\n#include \"low/Low.h\"\n"},
        {"mid/Mid.cpp", "#include \"mid/Mid.h\"\n#include \"high/Records.h\"\n"},
        {"high/High.h", "#pragma once\n#include \"mid/Mid.h\"\n#include \"low/Low.h\"\n"},
        {"high/Records.h", "#pragma once\n"},
    };
    // Replacing mid/Mid.cpp also removes the include that uses the exception. A case that does so
    // must repeat that include or expect the report of an unused exception.
    for (const auto& [path, text] : c.files)
        files[path] = text;
    for (const auto& [path, text] : files) {
        std::filesystem::create_directories(std::filesystem::path(dir.file(path)).parent_path());
        dir.write(path, text);
    }
    std::string error;
    const auto table = ParseTable(kTable, &error);
    ASSERT_TRUE(table) << error;

    const auto violations = Check(dir.path(), *table);
    // Must stop the test on a mismatch, since the loop indexes the expected list by the number of
    // violations.
    ASSERT_EQ(violations.size(), c.expected.size()) << Listed(violations);
    for (size_t i = 0; i < violations.size(); ++i) {
        const std::string& expected = c.expected[i];
        const std::string where = expected.substr(0, expected.find(' '));
        const std::string rule = expected.substr(expected.find(' ') + 1);
        const std::string described = Describe(violations[i]);
        // The place must open the description, while the rule may stand anywhere in it.
        EXPECT_EQ(described.rfind(where, 0), 0u) << described;
        EXPECT_NE(described.find(rule), std::string::npos) << described;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MadeUpTree,
    testing::Values(
        TreeCase{"AsDeclared", {}, {}},
        TreeCase{"LowerIncludesHigher",
                 {{"low/Low.cpp", "#include \"low/Low.h\"\n\n#include \"mid/Mid.h\"\n"}},
                 {"low/Low.cpp:3: low may not include mid (low may include nothing but the root)"}},
        TreeCase{"SkipsALayerUpward",
                 {{"mid/Other.cpp", "#include \"high/High.h\"\n"}},
                 {"mid/Other.cpp:1: mid may not include high (mid may include low)"}},
        TreeCase{"ExceptionHoldsForItsFileOnly",
                 {{"mid/Other.cpp", "#include \"high/Records.h\"\n"}},
                 {"mid/Other.cpp:1: mid may not include high"}},
        TreeCase{"UnusedExceptionIsReported",
                 {{"mid/Mid.cpp", "#include \"mid/Mid.h\"\n"}},
                 {"Layers.txt:0: no include uses this exception"}},
        TreeCase{"BareNameOfItsOwnFolder",
                 {{"mid/Mid.cpp", "#include \"Mid.h\"\n#include \"high/Records.h\"\n"}},
                 {"mid/Mid.cpp:1: names its folder from the root: \"mid/Mid.h\""}},
        TreeCase{"ClimbingOutOfTheFolder",
                 {{"high/Up.cpp", "#include \"../low/Low.h\"\n"}},
                 {"high/Up.cpp:1: not by climbing out of its folder"}},
        TreeCase{"RootFileIncludesAFolder",
                 {{"Common.cpp", "#include \"Common.h\"\n#include \"low/Low.h\"\n"}},
                 {"Common.cpp:2: a file at the root includes no folder (low)"}},
        TreeCase{"FolderWithoutARow",
                 {{"extra/Extra.h", "#pragma once\n"}},
                 {"extra/Extra.h:0: the folder extra has no row in the table"}}),
    [](const testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.name); });

TEST(LayeringTable, MalformedTablesAreRefusedWithTheirLine)
{
    struct Bad {
        const char* text;
        const char* why;
    };
    // A row may name only folders with a row above it. In the first case mid names high one line
    // too early; this order is also what keeps two folders from being declared to include each
    // other.
    const Bad cases[] = {
        {"low:\nmid: high\nhigh: low\n", "line 2: mid names high, which has no row above it"},
        {"low:\nlow:\n", "line 2: the folder low has a row already"},
        {"low:\nmid: low\nmid -> low/Low.h\n", "line 3: the exception mid -> low/Low.h gives no reason"},
        {"low:\njust words\n", "line 2: neither a folder's row"},
        {"low:\nlow/sub: low\n", "line 2: a row names one folder of the root"},
        {"low:\nnone -> low/Low.h: why\n", "starts in a folder without a row"},
    };
    for (const Bad& bad : cases) {
        std::string error;
        EXPECT_FALSE(ParseTable(bad.text, &error)) << bad.text;
        // The reason is searched for as a part of the message, so the parser may add words around
        // it.
        EXPECT_NE(error.find(bad.why), std::string::npos) << bad.text << " -> " << error;
    }
}

}  // namespace
