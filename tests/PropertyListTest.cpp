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
    EXPECT_EQ(list->items()[1].integer(), 1);
    EXPECT_DOUBLE_EQ(list->items()[2].real(), 1.5);

    EXPECT_EQ(root->find("ZETA"), nullptr);  // lookups are exact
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
    std::free(bytes);
    ASSERT_TRUE(binary);
    EXPECT_EQ(binary->keys(), xml->keys());
    EXPECT_EQ(binary->find("alpha")->data(), xml->find("alpha")->data());
    EXPECT_EQ(binary->find("mid")->find("600")->find("HwDpi")->string(), "600");
}

TEST(PropertyList, RefusesDamagedInput)
{
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<array>";
    const std::string cases[] = {
        "",
        "garbage",
        kSettings.substr(0, kSettings.size() / 2),
        Xml("<dict><key>a</key><string>unterminated</dict>"),
        Xml("<dict><key>a</key><data>%%%%</data></dict>"),
        Xml(deep),
        std::string("bplist00") + std::string(40, '\xff'),
    };
    for (const std::string& text : cases) {
        std::string error;
        auto value = Parse(text, &error);
        if (!value) {
            EXPECT_FALSE(error.empty()) << text.substr(0, 60);
        }
    }
    EXPECT_FALSE(Parse(Xml(deep)));
    EXPECT_FALSE(Parse(""));
    EXPECT_FALSE(Parse(kSettings.substr(0, kSettings.size() / 2)));
}

TEST(PropertyList, ReadsFiles)
{
    TempDir dir;
    EXPECT_TRUE(platform::ReadPropertyListFile(dir.write("s.plist", kSettings)));
    std::string error;
    EXPECT_FALSE(platform::ReadPropertyListFile(dir.file("missing.plist"), &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
