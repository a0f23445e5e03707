// Feeds arbitrary bytes to the property-list reader alone, XML and binary. A list it accepts is
// written back with the library in both formats, and each must read again to the same tree; a list
// it refuses must say why.
#include <plist/plist.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "PropertyList.h"

using platform::PlistValue;

namespace {

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};

// Trees larger than this (shared binary objects expand) are read but not written back: writing a
// million nodes as XML takes longer than a fuzz input may.
constexpr size_t kMaxRoundTripNodes = 1u << 14;

size_t Nodes(const PlistValue& value)
{
    size_t count = 1;
    for (const PlistValue& item : value.items())
        count += Nodes(item);
    return count;
}

plist_t ToLibrary(const PlistValue& value)
{
    switch (value.type()) {
    case PlistValue::Type::String:
        return plist_new_string(value.string().c_str());
    case PlistValue::Type::Integer:
        return plist_new_uint(static_cast<uint64_t>(value.integer()));
    case PlistValue::Type::Real:
        return plist_new_real(value.real());
    case PlistValue::Type::Boolean:
        return plist_new_bool(value.integer() != 0);
    case PlistValue::Type::Data: {
        static const char kNone = 0;
        const auto* bytes = value.data().empty() ? &kNone : reinterpret_cast<const char*>(value.data().data());
        return plist_new_data(bytes, value.data().size());
    }
    case PlistValue::Type::Date:
        return plist_new_date(static_cast<int32_t>(std::strtol(value.string().c_str(), nullptr, 10)), 0);
    case PlistValue::Type::Array: {
        plist_t array = plist_new_array();
        for (const PlistValue& item : value.items())
            plist_array_append_item(array, ToLibrary(item));
        return array;
    }
    case PlistValue::Type::Dictionary: {
        plist_t dict = plist_new_dict();
        for (size_t i = 0; i < value.size(); ++i)
            plist_dict_set_item(dict, value.keys()[i].c_str(), ToLibrary(value.items()[i]));
        return dict;
    }
    }
    std::abort();
}

[[noreturn]] void Stop(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "%s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string error;
    const std::optional<PlistValue> first = platform::ParsePropertyList(data, size, &error);
    if (!first) {
        if (error.empty())
            Stop("list refused without a reason", "");
        return 0;
    }
    if (Nodes(*first) > kMaxRoundTripNodes)
        return 0;
    const std::unique_ptr<void, PlistFree> tree(ToLibrary(*first));
    for (const bool binary : {false, true}) {
        char* bytes = nullptr;
        uint32_t length = 0;
        if (binary)
            plist_to_bin(tree.get(), &bytes, &length);
        else
            plist_to_xml(tree.get(), &bytes, &length);
        const std::string written = bytes ? std::string(bytes, length) : std::string();
        std::free(bytes);
        const std::optional<PlistValue> again = platform::ParsePropertyList(written.data(), written.size(), &error);
        if (!again)
            Stop(binary ? "written back as a binary list, refused" : "written back as XML, refused", error);
        if (!(*again == *first))
            Stop(binary ? "written back as a binary list, reads differently" : "written back as XML, reads differently",
                 written);
    }
    return 0;
}
