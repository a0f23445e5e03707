// The property-list reader: what the settings loader relies on, and damaged input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>

#include "BinaryPlist.h"
#include "PropertyList.h"
#include "TempDir.h"

using platform::ParsePropertyList;
using platform::PlistValue;

namespace {

// Puts body inside a complete plist document. Body is a std::string, so a zero byte inside it
// survives the concatenation and reaches the parser, which the zero-byte cases below depend on.
std::string Xml(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">" + body + "</plist>\n";
}

// Passes the length explicitly rather than relying on a terminator, so text holding zero bytes
// reaches the parser whole. Callers that don't need the reason for a refusal leave error null.
std::optional<PlistValue> Parse(const std::string& text, std::string* error = nullptr)
{
    return ParsePropertyList(text.data(), text.size(), error);
}

// The keys are deliberately not in alphabetical order, and the base64 text is broken over two
// lines, so order and whitespace handling both show up in the tests that use this text.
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
    // Document order: a container that sorted its keys would give alpha, mid, zeta instead.
    EXPECT_EQ(root->keys(), (std::vector<std::string>{"zeta", "alpha", "mid"}));
    EXPECT_EQ(root->find("zeta")->string(), "A & B <C> A");
    // AQID decodes to 1, 2, 3 and BA== to 4; the line break and spaces between the two groups must
    // be skipped.
    EXPECT_EQ(root->find("alpha")->data(), (std::vector<uint8_t>{1, 2, 3, 4}));

    const PlistValue* mid = root->find("mid");
    // ASSERT rather than EXPECT, because the lines below dereference the pointer and a missing key
    // gives null.
    ASSERT_TRUE(mid && mid->isDictionary());
    const PlistValue* level = mid->find("600");
    ASSERT_TRUE(level && level->isDictionary());
    EXPECT_EQ(level->find("HwDpi")->string(), "600");
    const PlistValue* list = mid->find("list");
    ASSERT_TRUE(list && list->isArray());
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ(list->items()[0].integer(), 7);
    // A boolean also answers integer(), with 1 for true, so the type is checked separately to tell
    // it from a plain integer 1.
    EXPECT_EQ(list->items()[1].type(), PlistValue::Type::Boolean);
    EXPECT_EQ(list->items()[1].integer(), 1);
    EXPECT_DOUBLE_EQ(list->items()[2].real(), 1.5);

    EXPECT_EQ(root->find("ZETA"), nullptr);  // lookups are exact
    EXPECT_EQ(level->find("HwDpi")->find("x"), nullptr);  // not a dictionary
}

TEST(PropertyList, ReadsBinaryListsToo)
{
    auto xml = Parse(kSettings);
    ASSERT_TRUE(xml);
    auto binary = Parse(LibraryBinary(kSettings));
    ASSERT_TRUE(binary);
    EXPECT_TRUE(*binary == *xml);
    // Compared on its own so that the order of the keys is checked whatever the equality operator
    // takes into account.
    EXPECT_EQ(binary->keys(), xml->keys());
    EXPECT_EQ(binary->find("alpha")->data(), xml->find("alpha")->data());
    EXPECT_EQ(binary->find("mid")->find("600")->find("HwDpi")->string(), "600");
}

// A binary list of arrays only: arrays[i] holds the indexes of the objects it references; an
// index equal to arrays.size() names one integer object.
std::string BinaryArrays(const std::vector<std::vector<uint8_t>>& arrays)
{
    // Objects are numbered in the order they are added, so arrays[i] becomes object i and the
    // integer added last gets the index arrays.size(). Object 0 is the root. The indexes are
    // single bytes, which limits the lists built here to small ones.
    BinaryPlist list;
    for (const auto& refs : arrays)
        list.array(std::vector<BinaryPlist::Ref>(refs.begin(), refs.end()));
    list.integer(7, 1);
    return list.build();
}

TEST(PropertyList, RefusesDamagedOrHostileInput)
{
    // Writes all opening tags and then all closing tags: two levels of array give
    // <array><array></array></array>. For dictionaries the opening text must carry a key too, so
    // that each inner dictionary is the value of an entry.
    auto nested = [](int levels, const std::string& open, const std::string& close) {
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += open;
        for (int i = 0; i < levels; ++i)
            text += close;
        return Xml(text);
    };
    std::vector<std::vector<uint8_t>> chain;    // each array references the next one twice
    std::vector<std::vector<uint8_t>> deep;     // each array references the next one once
    // Array 39 refers to index 40, which in chain is the integer. Since each array names the next
    // one twice, expanding chain yields 2 to the power 40 values, about a million million, from a
    // list of only 41 objects.
    for (uint8_t i = 0; i < 40; ++i) {
        // The casts are needed: i + 1 is an int, and a braced list of uint8_t refuses the
        // narrowing.
        chain.push_back({static_cast<uint8_t>(i + 1), static_cast<uint8_t>(i + 1)});
        deep.push_back({static_cast<uint8_t>(i + 1)});
    }
    // Extends deep to 80 nested arrays, the last one referring to the integer at index 80. It has
    // no repeated references, so its depth is tested apart from the growth that chain tests.
    for (uint8_t i = 40; i < 80; ++i)
        deep.push_back({static_cast<uint8_t>(i + 1)});
    // Array 0 names array 1 twice and array 1 holds the integer, so sharing and nesting are
    // accepted in themselves; what is refused below is their excess.
    const std::string binary = BinaryArrays({{1, 1}, {2}});
    ASSERT_TRUE(ParsePropertyList(binary.data(), binary.size()));  // the builder itself is sound

    // The deep cases include tags with a line break before the closing bracket, which a depth
    // count looking for the exact text <array> would miss. In the binary cases, {{0}} is an array
    // that contains itself, and {{9}} points past the only two objects, 0 and 1.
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
    for (int i = 0; i < 1000; ++i)
        flat += "<array/><dict /><!-- <array> -->";
    // The 2000 empty containers sit side by side, so the real depth never passes two. Counting
    // them, or the tag inside the comment, as opened levels would add up to a thousand or more and
    // refuse a sound list.
    EXPECT_TRUE(Parse(Xml(flat + "</array>")));
}

// A dictionary of one entry whose key (object 1) and value (object 2) the callers add.
using Make = std::function<BinaryPlist::Ref(BinaryPlist&)>;
// The dictionary goes in first and refers to objects 1 and 2 before they exist. That works only if
// key and value run in this order and each adds exactly one object; an extra object from key would
// make the entry's value point at the wrong one.
std::string OneEntry(const Make& key, const Make& value)
{
    BinaryPlist list;
    list.dict({{1, 2}});
    key(list);
    value(list);
    return list.build();
}
// These four return a function that adds one object when OneEntry calls it. The captures are by
// value because the parameters are gone by then. Nothing here checks the text, so bytes that are
// not ASCII can be marked as ASCII on purpose.
Make Ascii(std::string text) { return [text](BinaryPlist& l) { return l.ascii(text); }; }
Make Utf16(std::u16string units) { return [units](BinaryPlist& l) { return l.utf16(units); }; }
Make Int(uint64_t value) { return [value](BinaryPlist& l) { return l.integer(value); }; }
Make Date(double seconds) { return [seconds](BinaryPlist& l) { return l.date(seconds); }; }

// keys[i] belongs to values[i], so both lists must have the same length and order.
PlistValue Dict(std::vector<std::string> keys, std::vector<PlistValue> values)
{
    return PlistValue::MakeDictionary(std::move(keys), std::move(values));
}

// A binary list whose one key is a UTF-16 string holding U+0000.
const std::string kNulInUtf16Key("bplist00\xd1\x01\x02\x61\x00\x00\x10\x01\x08\x0b\x0e\x00\x00\x00\x00\x00\x00\x01\x01"
                                 "\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                                 "\x00\x00\x00\x10",
                                 51);

// Text the library would cut short, abort on or change silently, and values it cannot hand back
// as they were written: refused with a reason, whichever format and whether key or value.
TEST(PropertyList, RefusesObjectsTheLibraryCannotHandBack)
{
    std::string error;
    EXPECT_FALSE(Parse(kNulInUtf16Key, &error));
    EXPECT_NE(error.find("zero character"), std::string::npos) << error;

    using namespace std::string_literals;
    // The s suffix on the literals matters: "a\0b"s has three characters, while a string made from
    // the bare literal would end after the a. Dates count seconds from the start of 2001, so 3e9
    // falls in 2096 and -3e9 in 1905. The integer limits are tested one step outside:
    // 18446744073709551616 is 2 to the power 64, and -9223372036854775809 is one less than the
    // smallest signed 64-bit value.
    const struct {
        const char* what;
        std::string list;
        const char* why;  // part of the error
    } cases[] = {
        {"ASCII key of one zero byte", OneEntry(Ascii("\0"s), Int(1)), "zero character"},
        {"ASCII key with a zero byte inside", OneEntry(Ascii("a\0b"s), Int(1)), "zero character"},
        {"UTF-16 key of U+0000 alone", OneEntry(Utf16(u"\0"s), Int(1)), "zero character"},
        {"UTF-16 value holding U+0000", OneEntry(Ascii("k"), Utf16(u"a\0"s)), "zero character"},
        {"ASCII value with a zero byte inside", OneEntry(Ascii("k"), Ascii("a\0b"s)), "zero character"},
        {"high surrogate before a letter", OneEntry(Ascii("k"), Utf16(u"\xD800" u"a")), "UTF-16"},
        {"low surrogate alone", OneEntry(Ascii("k"), Utf16(u"\xDC00")), "UTF-16"},
        {"high surrogate at the end", OneEntry(Ascii("k"), Utf16(u"a\xD83D")), "UTF-16"},
        {"key with a surrogate pair reversed", OneEntry(Utf16(u"\xDE00\xD83D"), Int(1)), "UTF-16"},
        {"ASCII value with bytes that are no UTF-8", OneEntry(Ascii("k"), Ascii("\xFF\xFE")), "UTF-8"},
        {"ASCII key with bytes that are no UTF-8", OneEntry(Ascii("\xE9"), Int(1)), "UTF-8"},
        {"integer beyond 64 bits",
         OneEntry(Ascii("k"), [](BinaryPlist& l) { return l.integer128(1, ~uint64_t{0}); }), "64 bits"},
        {"date not a number", OneEntry(Ascii("k"), Date(std::nan(""))), "date"},
        {"date past 2069", OneEntry(Ascii("k"), Date(3e9)), "date"},
        {"date before 1933", OneEntry(Ascii("k"), Date(-3e9)), "date"},
        {"date far out", OneEntry(Ascii("k"), Date(1e300)), "date"},
        {"keyed-archive reference", OneEntry(Ascii("k"), [](BinaryPlist& l) { return l.uid(5); }), "kind"},
        {"key that is a number", OneEntry(Int(1), Int(1)), ""},
        {"key that is a dictionary", OneEntry([](BinaryPlist& l) { return l.dict({}); }, Int(1)), ""},
        {"XML key with a zero byte", Xml("<dict><key>a\0b</key><true/></dict>"s), "zero character"},
        {"XML value with a zero byte", Xml("<dict><key>k</key><string>a\0b</string></dict>"s), "zero character"},
        {"XML key with &#0;", Xml("<dict><key>a&#0;</key><true/></dict>"), "zero character"},
        {"XML value with &#x000;", Xml("<dict><key>k</key><string>&#x000;</string></dict>"), "zero character"},
        {"XML surrogate reference", Xml("<dict><key>k</key><string>&#xD800;</string></dict>"), "UTF-8"},
        {"XML key with bytes that are no UTF-8", Xml("<dict><key>\xC3</key><true/></dict>"), "UTF-8"},
        {"XML date past 2069", Xml("<dict><key>k</key><date>2100-01-01T00:00:00Z</date></dict>"), "date"},
        {"XML integer above 64 bits", Xml("<dict><key>k</key><integer>99999999999999999999999</integer></dict>"),
         "64 bits"},
        {"XML integer one past 64 bits", Xml("<dict><key>k</key><integer>18446744073709551616</integer></dict>"),
         "64 bits"},
        {"XML integer below 64 bits", Xml("<dict><key>k</key><integer>-99999999999999999999999</integer></dict>"),
         "64 bits"},
        {"XML integer one below the smallest", Xml("<dict><key>k</key><integer>-9223372036854775809</integer></dict>"),
         "64 bits"},
        {"XML date before 1933", Xml("<dict><key>k</key><date>1800-01-01T00:00:00Z</date></dict>"), "date"},
    };
    for (const auto& c : cases) {
        // One error string serves all cases; without this, a message left by the previous case
        // could satisfy the checks of the next.
        error.clear();
        EXPECT_FALSE(Parse(c.list, &error)) << c.what;
        // A list refused for some unrelated reason would still pass the check above, so the
        // wording of the error is compared too.
        EXPECT_NE(error.find(c.why), std::string::npos) << c.what << ": " << error;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

// Their sound neighbours still read, as UTF-8 text and plain values.
TEST(PropertyList, ReadsUnusualButSoundObjects)
{
    // Expected values worth tracing: the units D83D DE00 combine to U+1F600, F0 9F 98 80 in UTF-8.
    // Unsigned values above the signed range keep their 64 bits, so 18446744073709551615 reads as
    // -1. A date becomes whole seconds from the start of 2001 with the fraction dropped towards
    // zero, -1.5 giving "-1". The set refers to object 1, the key itself, and so reads as an array
    // holding "k".
    const struct {
        const char* what;
        std::string list;
        PlistValue expected;
    } cases[] = {
        {"UTF-16 surrogate pair", OneEntry(Ascii("k"), Utf16(u"\xD83D\xDE00")),
         Dict({"k"}, {PlistValue::MakeString("\xF0\x9F\x98\x80")})},
        {"UTF-16 key", OneEntry(Utf16(u"\u00E9t\u00E9"), Int(1)),
         Dict({"\xC3\xA9t\xC3\xA9"}, {PlistValue::MakeInteger(1)})},
        {"ASCII-marked text that is UTF-8", OneEntry(Ascii("k"), Ascii("\xC3\xA9")),
         Dict({"k"}, {PlistValue::MakeString("\xC3\xA9")})},
        {"16-byte integer within 64 bits",
         OneEntry(Ascii("k"), [](BinaryPlist& l) { return l.integer128(0, ~uint64_t{0}); }),
         Dict({"k"}, {PlistValue::MakeInteger(-1)})},
        {"date with a fraction", OneEntry(Ascii("k"), Date(-1.5)),
         Dict({"k"}, {PlistValue::MakeString("-1", PlistValue::Type::Date)})},
        {"set", OneEntry(Ascii("k"), [](BinaryPlist& l) { return l.set({1}); }),
         Dict({"k"}, {PlistValue::MakeArray({PlistValue::MakeString("k")})})},
        {"XML date", Xml("<dict><key>k</key><date>2020-06-01T12:00:00Z</date></dict>"),
         Dict({"k"}, {PlistValue::MakeString("612705600", PlistValue::Type::Date)})},
        {"XML integer at the top of 64 bits", Xml("<dict><key>k</key><integer>18446744073709551615</integer></dict>"),
         Dict({"k"}, {PlistValue::MakeInteger(-1)})},
        {"XML integer at the bottom of 64 bits",
         Xml("<dict><key>k</key><integer>-9223372036854775808</integer></dict>"),
         Dict({"k"}, {PlistValue::MakeInteger(std::numeric_limits<int64_t>::min())})},
        {"XML key and text beyond ASCII", Xml("<dict><key>&#xE9;</key><string>&#x1F600;</string></dict>"),
         Dict({"\xC3\xA9"}, {PlistValue::MakeString("\xF0\x9F\x98\x80")})},
    };
    for (const auto& c : cases) {
        std::string error;
        auto value = Parse(c.list, &error);
        // Ends the test at the first refusal, since the next line dereferences value.
        ASSERT_TRUE(value) << c.what << ": " << error;
        EXPECT_TRUE(*value == c.expected) << c.what;
    }
}

// The same dictionary with keys given twice reads the same from XML and from binary lists: each
// key at the place of its first entry with the value of its last, a later dictionary replacing an
// earlier one whole.
TEST(PropertyList, KeyGivenTwiceKeepsItsLastValueInBothFormats)
{
    const std::string xml = Xml("<dict><key>a</key><integer>1</integer>"
                                "<key>n</key><dict><key>x</key><integer>1</integer></dict>"
                                "<key>b</key><integer>2</integer><key>a</key><integer>3</integer>"
                                "<key>n</key><dict><key>y</key><integer>2</integer></dict></dict>");
    // Built from the leaves up, so the outer dictionary is added last and its reference has to be
    // handed to build; the lists that put their root first call build without one.
    BinaryPlist shared;  // one key object referenced by both entries
    const auto a = shared.ascii("a"), n = shared.ascii("n"), b = shared.ascii("b");
    const auto one = shared.integer(1), two = shared.integer(2);
    const auto nx = shared.dict({{shared.ascii("x"), one}}), ny = shared.dict({{shared.ascii("y"), two}});
    const std::string sharedKeys =
        shared.build(shared.dict({{a, one}, {n, nx}, {b, two}, {a, shared.integer(3)}, {n, ny}}));
    BinaryPlist separate;  // each entry its own key object, the second "a" in UTF-16
    // The pairs are key and value positions: a at 1 has its value at 2, n at 3 has the dictionary
    // at 4, and so on. The nested dictionaries point on to 11 to 14. Adding or moving an object
    // below shifts the later positions, and the pairs must then be changed with it.
    separate.dict({{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}});
    separate.ascii("a");  // 1
    separate.integer(1);
    separate.ascii("n");  // 3
    separate.dict({{11, 12}});
    separate.ascii("b");  // 5
    separate.integer(2);
    // Its bytes differ from those of the ASCII "a" at 1, so the two count as one key only if keys
    // are compared after decoding.
    separate.utf16(u"a");  // 7
    separate.integer(3);
    separate.ascii("n");  // 9
    separate.dict({{13, 14}});
    separate.ascii("x");  // 11
    separate.integer(1);
    separate.ascii("y");  // 13
    separate.integer(2);

    // The second a changes the value from 1 to 3 but not the place, so a stays ahead of n and b.
    // The n entry holds y alone: merging the two dictionaries would have left x in it as well.
    const PlistValue expected =
        Dict({"a", "n", "b"}, {PlistValue::MakeInteger(3), Dict({"y"}, {PlistValue::MakeInteger(2)}),
                               PlistValue::MakeInteger(2)});
    for (const std::string& list : {xml, sharedKeys, separate.build()}) {
        std::string error;
        auto value = Parse(list, &error);
        ASSERT_TRUE(value) << error;
        EXPECT_TRUE(*value == expected) << list;
        EXPECT_EQ(value->find("a")->integer(), 3);
    }
}

// Every model's settings read the same from a binary list as from their XML file.
TEST(PropertyList, ModelSettingsReadTheSameAsBinaryLists)
{
    // Counts the files compared, because the loop would otherwise pass without checking anything
    // if the folder held no property lists.
    int lists = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(QUENLOR_RESOURCES_DIR)) {
        if (entry.path().extension() != ".plist")
            continue;
        ++lists;
        std::string error;
        const auto xml = platform::ReadPropertyListFile(entry.path().string(), &error);
        ASSERT_TRUE(xml) << entry.path() << ": " << error;
        // The file is read again as raw bytes because LibraryBinary takes the XML text, whereas
        // ReadPropertyListFile returns the parsed value.
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string binary = LibraryBinary(text);
        const auto fromBinary = Parse(binary, &error);
        ASSERT_TRUE(fromBinary) << entry.path() << ": " << error;
        EXPECT_TRUE(*fromBinary == *xml) << entry.path();
    }
    // A lower bound, so further settings files can be added without changing the test.
    EXPECT_GE(lists, 4);
}

// Both files written here end in .plist, one holding XML and the other a binary list, so the
// reader has to tell the format from the contents. A missing file is reported through the return
// value and error, just like damaged contents.
TEST(PropertyList, ReadsFiles)
{
    TempDir dir;
    EXPECT_TRUE(platform::ReadPropertyListFile(dir.write("s.plist", kSettings)));
    std::string error;
    EXPECT_FALSE(platform::ReadPropertyListFile(dir.file("missing.plist"), &error));
    EXPECT_FALSE(error.empty());
    // Drops the message about the missing file, so the check below sees only what the binary list
    // produced.
    error.clear();
    EXPECT_FALSE(platform::ReadPropertyListFile(dir.write("nul.plist", kNulInUtf16Key), &error));
    EXPECT_NE(error.find("zero character"), std::string::npos) << error;
}

}  // namespace
