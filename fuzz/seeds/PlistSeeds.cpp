// Writes the fuzz seeds that the tree does not hold as files: each property list named on the
// command line converted to a binary list with the library, and small hand-made lists, binary and
// XML, with what the settings lists lack (UTF-16 text, shared objects, sets, wide integers, dates,
// keys given twice, and text the reader refuses).
//   PlistSeeds <folder> <list>...   (each list written as <folder>/<its path, / as _>.bin)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "BinaryPlist.h"

namespace {

bool Write(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Xml(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
}

// Each seed's file name and bytes.
std::vector<std::pair<std::string, std::string>> HandMade()
{
    using namespace std::string_literals;
    std::vector<std::pair<std::string, std::string>> seeds;
    {
        // A settings-shaped entry in UTF-16 keys, with a level shared by two sources.
        BinaryPlist l;
        const auto level = l.dict({{l.utf16(u"HwDpi"), l.ascii("600")}, {l.ascii("0x2C"), l.integer(0x1234, 2)}});
        const auto entry = l.dict({{l.utf16(u"Reflection"), level}, {l.ascii("Positive"), level},
                                   {l.ascii("Motor"), l.dict({{l.ascii("Slope"), l.data("\x01\x02\x03\x04")}})}});
        seeds.emplace_back("entry-utf16.bin", l.build(l.dict({{l.ascii("VID_04A7&PID_0001"), entry}})));
    }
    {
        BinaryPlist l;
        const auto top = l.dict({{l.ascii("a"), l.integer(1, 1)}, {l.ascii("b"), l.integer(2, 4)},
                                 {l.utf16(u"a"), l.integer128(0, ~uint64_t{0})}});
        seeds.emplace_back("keys-twice.bin", l.build(top));
    }
    {
        BinaryPlist l;
        const auto text = l.utf16(u"\u00E9\xD83D\xDE00");
        const auto top = l.array({text, l.set({text, l.boolean(true)}), l.real(1.5), l.date(-1.5), l.data(""),
                                  l.uid(3), l.raw("\x22\x3f\xc0\x00\x00"s), l.integer(~uint64_t{0})});
        seeds.emplace_back("kinds.bin", l.build(top));
    }
    {
        BinaryPlist l;
        l.dict({{1, 2}});
        l.utf16(u"a\0"s);
        l.integer(1, 1);
        seeds.emplace_back("key-zero-utf16.bin", l.build());
    }
    {
        BinaryPlist l;
        l.dict({{1, 2}});
        l.ascii("k");
        l.utf16(u"\xD800" u"a");
        seeds.emplace_back("lone-surrogate.bin", l.build());
    }
    seeds.emplace_back("keys-twice.plist", Xml("<dict><key>a</key><integer>1</integer><key>n</key><dict/>"
                                               "<key>a</key><string>x</string></dict>"));
    seeds.emplace_back("kinds.plist", Xml("<array><string>&#xE9;&amp;<![CDATA[<>]]></string><real>-0.5</real>"
                                          "<date>2020-06-01T12:00:00Z</date><data>AQID</data><false/>"
                                          "<integer>-3</integer><dict><key>CF$UID</key><integer>1</integer></dict>"
                                          "</array>"));
    seeds.emplace_back("key-zero.plist", Xml("<dict><key>a&#0;</key><true/></dict>"));
    return seeds;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> <list>...\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::string name = argv[i];
        for (char& c : name)
            if (c == '/')
                c = '_';
        const std::string binary = LibraryBinary(ReadFile(argv[i]));
        if (binary.empty() || !Write(folder + "/" + name + ".bin", binary)) {
            std::fprintf(stderr, "%s: cannot convert\n", argv[i]);
            return 1;
        }
    }
    for (const auto& [name, list] : HandMade())
        if (!Write(folder + "/handmade-" + name, list)) {
            std::fprintf(stderr, "%s: cannot write\n", name.c_str());
            return 1;
        }
    return 0;
}
