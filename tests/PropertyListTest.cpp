// The property-list reader: what the settings loader relies on, and damaged input.
#include <gtest/gtest.h>

#include <plist/plist.h>

#include <cstdlib>
#include <string>

#include "PropertyList.h"
#include "TempDir.h"

using platform::ParsePropertyList;
using platform::PlistValue;

namespace {

// Feeds the reader lists built in memory, as XML text through Xml() and Parse() or as raw binary
// bytes, and checks the tree or the refusal that comes back. One sample, kSettings, serves the
// tests for decoding, binary lists, truncation and files, so a change to it reaches all of them.
// The binary form of the sample comes from the plist library, while BinaryArrays() lays out by
// hand the malformed lists that the library would not write. Refused input must also leave an
// error text.
std::string Xml(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">" + body + "</plist>\n";
}

std::optional<PlistValue> Parse(const std::string& text, std::string* error = nullptr)
{
    return ParsePropertyList(text.data(), text.size(), error);
}

// Covers entities, a numeric character reference and base64 broken over two lines: AQID and BA==
// together give the bytes 1, 2, 3, 4.
const std::string kSettings = Xml(R"(<dict>
  <key>zeta</key><string>A &amp; B &lt;C&gt; &#x41;</string>
  <key>alpha</key><data>AQID
  BA==</data>
  <key>mid</key><dict>
    <key>600</key><dict><key>HwDpi</key><string>600</string></dict>
    <key>list</key><array><integer>7</integer><true/><real>1.5</real></array>
  </dict>
</dict>)");

TEST(PropertyList, KeepsOrderAndDecodesValues)
{
    auto root = Parse(kSettings);
    ASSERT_TRUE(root);
    ASSERT_TRUE(root->isDictionary());
    // The keys are in neither alphabetical nor reverse order, so a reader that sorted them would
    // fail here.
    EXPECT_EQ(root->keys(), (std::vector<std::string>{"zeta", "alpha", "mid"}));
    EXPECT_EQ(root->find("zeta")->string(), "A & B <C> A");
    EXPECT_EQ(root->find("alpha")->data(), (std::vector<uint8_t>{1, 2, 3, 4}));

    const PlistValue* mid = root->find("mid");
    ASSERT_TRUE(mid && mid->isDictionary());
    const PlistValue* level = mid->find("600");
    ASSERT_TRUE(level && level->isDictionary());
    EXPECT_EQ(level->find("HwDpi")->string(), "600");
    const PlistValue* list = mid->find("list");
    ASSERT_TRUE(list && list->isArray());
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ(list->items()[0].integer(), 7);
    EXPECT_EQ(list->items()[1].type(), PlistValue::Type::Boolean);
    // A boolean carries its value in integer(), as 1 for true; only type() tells it from a number.
    EXPECT_EQ(list->items()[1].integer(), 1);
    EXPECT_DOUBLE_EQ(list->items()[2].real(), 1.5);

    EXPECT_EQ(root->find("ZETA"), nullptr);  // lookups are exact
    // Looking up a key in a string gives null, so chained lookups need no type check before the
    // last step, only a null check after each.
    EXPECT_EQ(level->find("HwDpi")->find("x"), nullptr);  // not a dictionary
}

TEST(PropertyList, ReadsBinaryListsToo)
{
    auto xml = Parse(kSettings);
    ASSERT_TRUE(xml);
    plist_t tree = nullptr;
    plist_from_xml(kSettings.data(), static_cast<uint32_t>(kSettings.size()), &tree);
    ASSERT_NE(tree, nullptr);
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(tree, &bytes, &length);
    plist_free(tree);
    auto binary = ParsePropertyList(bytes, length);
    // The library allocated these bytes. They are freed right after parsing, so the checks below
    // also show that the tree does not depend on the buffer.
    std::free(bytes);
    ASSERT_TRUE(binary);
    EXPECT_EQ(binary->keys(), xml->keys());
    EXPECT_EQ(binary->find("alpha")->data(), xml->find("alpha")->data());
    EXPECT_EQ(binary->find("mid")->find("600")->find("HwDpi")->string(), "600");
}

// A binary list of arrays only: arrays[i] holds the indexes of the objects it references; an
// index equal to arrays.size() names one integer object.
std::string BinaryArrays(const std::vector<std::vector<uint8_t>>& arrays)
{
    // For {{1, 1}, {2}} the arrays start at offsets 8 and 11 as A2 01 01 and A1 02, the integer at
    // 13 as 10 07, and the offset table at 15 as 00 08 00 0B 00 0D.
    std::string bytes = "bplist00";
    std::vector<size_t> offsets;
    for (const auto& refs : arrays) {
        offsets.push_back(bytes.size());
        // The low four bits hold the count, and 15 there means that a longer count follows, hence
        // the limit.
        bytes += static_cast<char>(0xA0 | refs.size());  // fewer than 15 references each
        for (uint8_t ref : refs)
            bytes += static_cast<char>(ref);
    }
    offsets.push_back(bytes.size());
    bytes += "\x10\x07";  // the integer 7
    const size_t table = bytes.size();
    // Two bytes for each offset, high byte first, to match the offset size given in the trailer.
    for (size_t offset : offsets) {
        bytes += static_cast<char>(offset >> 8);
        bytes += static_cast<char>(offset & 0xFF);
    }
    // The bytes left at zero matter too: they make object 0, the first array, the root. The object
    // count gets a single byte, so a list may hold at most 255 objects, the integer included.
    std::string trailer(32, '\0');
    trailer[6] = 2;  // offset size
    trailer[7] = 1;  // reference size
    trailer[15] = static_cast<char>(offsets.size());
    trailer[30] = static_cast<char>(table >> 8);
    trailer[31] = static_cast<char>(table & 0xFF);
    return bytes + trailer;
}

TEST(PropertyList, RefusesDamagedOrHostileInput)
{
    auto nested = [](int levels, const std::string& open, const std::string& close) {
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += open;
        for (int i = 0; i < levels; ++i)
            text += close;
        return Xml(text);
    };
    // Forty arrays of three bytes each, but every level doubles the one below: written out in
    // full, the last integer would appear 2^40 times. The reader has to limit the expanded size,
    // not the input size.
    std::vector<std::vector<uint8_t>> chain;    // each array references the next one twice
    std::vector<std::vector<uint8_t>> deep;     // each array references the next one once
    for (uint8_t i = 0; i < 40; ++i) {
        chain.push_back({static_cast<uint8_t>(i + 1), static_cast<uint8_t>(i + 1)});
        deep.push_back({static_cast<uint8_t>(i + 1)});
    }
    // Only deep grows on, to 80 levels; its last index, 80, names the integer.
    for (uint8_t i = 40; i < 80; ++i)
        deep.push_back({static_cast<uint8_t>(i + 1)});
    // A valid list from the same builder, with array 1 referenced twice. It shows that the
    // refusals below come from the damage and not from the layout or from sharing as such.
    const std::string binary = BinaryArrays({{1, 1}, {2}});
    ASSERT_TRUE(ParsePropertyList(binary.data(), binary.size()));  // the builder itself is sound

    // The cycle is an array whose only item is itself, and {{9}} names object 9 where only 0 and 1
    // exist. The XML nesting is far deeper than a recursive reader's stack could be expected to
    // hold, and the version with line breaks inside the tags keeps a check from relying on the
    // exact text "<array>".
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"not a list", "garbage"},
        {"cut in half", kSettings.substr(0, kSettings.size() / 2)},
        {"deep arrays", nested(100000, "<array>", "</array>")},
        {"deep arrays, tags broken over lines", nested(200000, "<array\n>", "</array\n>")},
        {"deep dictionaries", nested(1000, "<dict><key>k</key>", "</dict>")},
        {"binary garbage", std::string("bplist00") + std::string(40, '\xff')},
        {"binary cycle", BinaryArrays({{0}})},
        {"binary reference out of range", BinaryArrays({{9}})},
        {"binary nested too deeply", BinaryArrays(deep)},
        {"binary shared objects expanding past any size", BinaryArrays(chain)},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(Parse(c.text, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    // Self-closing containers and comments open no level.
    std::string flat = "<array>";
    // 2000 empty containers side by side, never more than one level below the outer array.
    // Counting any of these tags, or the one in the comment, as opened would add up to a depth
    // like those refused above.
    for (int i = 0; i < 1000; ++i)
        flat += "<array/><dict /><!-- <array> -->";
    EXPECT_TRUE(Parse(Xml(flat + "</array>")));
}

TEST(PropertyList, ReadsFiles)
{
    TempDir dir;
    EXPECT_TRUE(platform::ReadPropertyListFile(dir.write("s.plist", kSettings)));
    std::string error;
    // A missing file is reported like a damaged one: no value, and a reason in the error text.
    EXPECT_FALSE(platform::ReadPropertyListFile(dir.file("missing.plist"), &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
