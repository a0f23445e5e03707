// Compile-time checks of the chip tables and the forwarder routes. Nothing here runs: a table
// edit that breaks one of these rules stops the build.
#include "chips/FieldRoutes.h"

namespace {

using regfield::CountAccess;
using regfield::CountSpanning;
using regfield::CountWith;

// ---- The chip tables ------------------------------------------------------------------------

constexpr bool AllTablesSound()
{
    for (Chip chip : chip_fields::kChips) {
        auto table = chip_fields::Table(chip);
        // These rules are checked within one table at a time; the same field name may appear in
        // the tables of several chips.
        if (!regfield::RowsWellFormed(table) || !regfield::RowsUniqueAndSorted(table) ||
            !regfield::RowsDisjoint(table))
            return false;
    }
    return true;
}
static_assert(AllTablesSound(), "a chip table has a malformed, duplicate, unsorted or overlapping row");

// Fields, fields with both accessors, setter only and getter only, per chip.
constexpr bool Counts(Chip chip, int fields, int both, int setOnly, int getOnly)
{
    auto table = chip_fields::Table(chip);
    // The total is compared as well as the three access kinds, so a new row must be entered in two
    // of the expected numbers.
    return static_cast<int>(table.size()) == fields &&
           CountAccess(table, FieldAccess::SETGET) == both &&
           CountAccess(table, FieldAccess::SET) == setOnly &&
           CountAccess(table, FieldAccess::GET) == getOnly;
}
// The last three numbers add up to the first: 46 + 98 + 30 = 174.
static_assert(Counts(Chip::GL846, 174, 46, 98, 30));
// Fields with a setter are those with both accessors plus the setter-only ones, 46 + 98 = 144; for
// getters it is 46 + 30 = 76.
static_assert(CountWith(chip_fields::kGL846, FieldForm::SET) == 144);
static_assert(CountWith(chip_fields::kGL846, FieldForm::GET) == 76);
static_assert(CountSpanning(chip_fields::kGL846) == 18);
static_assert(Counts(Chip::GL843Ex, 169, 44, 97, 28));
static_assert(Counts(Chip::GL843, 163, 44, 91, 28));
static_assert(Counts(Chip::GL841, 127, 43, 60, 24));
static_assert(CountWith(chip_fields::kGL841, FieldForm::SET) == 103);
static_assert(CountWith(chip_fields::kGL841, FieldForm::GET) == 67);
static_assert(Counts(Chip::GL646, 79, 35, 23, 21));
static_assert(CountWith(chip_fields::kGL646, FieldForm::SET) == 58);
static_assert(CountWith(chip_fields::kGL646, FieldForm::GET) == 56);
// The sum of the five table sizes asserted above: 174 + 169 + 163 + 127 + 79 = 712.
static_assert(std::size(chip_fields::kGL846) + std::size(chip_fields::kGL843Ex) +
                  std::size(chip_fields::kGL843) + std::size(chip_fields::kGL841) +
                  std::size(chip_fields::kGL646) ==
              712);

// ---- The forwarders -------------------------------------------------------------------------

constexpr bool HasAccessor(MapChoice choice, std::string_view field, FieldForm form)
{
    // Fixed and False answer without a map, so no field is needed. They must leave here, because
    // their values lie past the last Chip and the cast below would name no chip.
    if (choice == MapChoice::Fixed || choice == MapChoice::False)
        return true;
    // The cast relies on the first five MapChoice values standing in the same order as Chip.
    // Reordering one enum alone would make this look in the wrong chip's table.
    return regfield::Has(chip_fields::Table(static_cast<Chip>(choice)), field, form);
}

// A route only calls maps that have the forwarder's accessor.
constexpr bool RoutesUseOnlyMapsWithTheField()
{
    for (const Forwarder& f : kForwarders)
        for (MapChoice choice : Route(f.route).byRange)
            if (!HasAccessor(choice, f.field, f.form))
                return false;
    return true;
}
static_assert(RoutesUseOnlyMapsWithTheField(), "a forwarder route calls a map that lacks the field");

// In each release range a forwarder calls the range's own chip whenever that map has the
// accessor. The one deliberate exception: the COMPENB getter answers 0 from 0x200 to 0x2FF.
constexpr bool OwnChipServesItsRange()
{
    for (const Forwarder& f : kForwarders)
        for (int range = 0; range < kReleaseRanges; ++range) {
            Chip own = kOwnChip[range];
            // When the range's own chip lacks the accessor, this check accepts whatever the route
            // names, be it another chip's map or a fixed answer.
            if (!regfield::Has(chip_fields::Table(own), f.field, f.form))
                continue;
            // The exemption covers the getter in range 1 alone; the COMPENB setter and the
            // getter's other ranges still have to follow the rule.
            if (f.field == "COMPENB" && f.form == FieldForm::GET && range == 1)
                continue;
            if (Route(f.route).byRange[range] != ChoiceOf(own))
                return false;
        }
    return true;
}
static_assert(OwnChipServesItsRange(), "a forwarder passes by the map of the device's own chip");

// Only the MTRTBL setter refuses.
constexpr bool OnlyMtrtblRefuses()
{
    // Uses looks through all six ranges, so one False anywhere in a route counts. Because the form
    // is tested too, a getter cannot be put on a route that contains False.
    for (const Forwarder& f : kForwarders)
        if (Route(f.route).Uses(MapChoice::False) && (f.field != "MTRTBL" || f.form != FieldForm::SET))
            return false;
    return true;
}
static_assert(OnlyMtrtblRefuses());

constexpr int ForwarderCount(std::string_view field, FieldForm form)
{
    int n = 0;
    // Both name and form must match, so the setter and getter of one field are counted separately.
    for (const Forwarder& f : kForwarders)
        n += (f.field == field && f.form == form) ? 1 : 0;
    return n;
}

// Every accessor of every map has exactly one forwarder, and no forwarder lacks a map somewhere.
constexpr bool ForwardersCoverEveryAccessor()
{
    // First direction, from tables to forwarders: a count of 0 means an accessor nobody forwards,
    // and 2 or more means duplicates. A field found in several chips is checked once per chip
    // against the same single forwarder.
    for (Chip chip : chip_fields::kChips)
        for (const RegField& field : chip_fields::Table(chip))
            for (FieldForm form : {FieldForm::SET, FieldForm::GET})
                if (field.Has(form) && ForwarderCount(field.name, form) != 1)
                    return false;
    for (const Forwarder& f : kForwarders) {
        // Second direction, from forwarders to tables. The forwarder counts itself, so a result
        // other than 1 here means a duplicate.
        if (ForwarderCount(f.field, f.form) != 1)
            return false;
        bool anywhere = false;
        // One chip with the accessor is enough; a misspelt field name in the forwarder list would
        // match none and stop the build.
        for (Chip chip : chip_fields::kChips)
            anywhere = anywhere || regfield::Has(chip_fields::Table(chip), f.field, f.form);
        if (!anywhere)
            return false;
    }
    return true;
}
static_assert(ForwardersCoverEveryAccessor(), "an accessor has no forwarder, or two");

// A field's setter and getter travel the same route.
constexpr bool SetterAndGetterShareRoute()
{
    // Compares every pair, including each forwarder with itself, which passes trivially. A field
    // with just one accessor therefore has nothing to violate.
    for (const Forwarder& a : kForwarders)
        for (const Forwarder& b : kForwarders)
            if (a.field == b.field && a.route != b.route)
                return false;
    return true;
}
static_assert(SetterAndGetterShareRoute());

constexpr int CountForm(FieldForm form)
{
    int n = 0;
    for (const Forwarder& f : kForwarders)
        n += f.form == form ? 1 : 0;
    return n;
}
constexpr int DistinctFields()
{
    int n = 0;
    for (std::size_t i = 0; i < std::size(kForwarders); ++i) {
        bool seen = false;
        // Looks back over the earlier entries, so a field is counted at its first appearance and
        // its second accessor adds nothing.
        for (std::size_t j = 0; j < i; ++j)
            seen = seen || kForwarders[j].field == kForwarders[i].field;
        n += seen ? 0 : 1;
    }
    return n;
}
// The numbers hang together: 163 setters and 83 getters make 246. As no field and form pair occurs
// twice, 246 - 198 = 48 fields have both a setter and a getter.
static_assert(std::size(kForwarders) == 246);
static_assert(DistinctFields() == 198);
static_assert(CountForm(FieldForm::SET) == 163);
static_assert(CountForm(FieldForm::GET) == 83);

// How many of the 251 forwarders (the memory-map ones included) each map serves per range.
constexpr int Served(int range, MapChoice choice)
{
    int n = 0;
    for (const Forwarder& f : kForwarders) {
        MapChoice c = Route(f.route).byRange[range];
        // False is counted as Fixed, since neither touches a map. This puts each forwarder under
        // exactly one of the six choices that ServedPerRange asks for.
        if (c == MapChoice::False)
            c = MapChoice::Fixed;
        n += c == choice ? 1 : 0;
    }
    // The memory-map forwarders are not in kForwarders, so their shared route is looked up once
    // and adds all five: 246 + 5 = 251.
    if (Route(kMemoryMapRoute).byRange[range] == choice)
        n += kMemoryMapForwarders;
    return n;
}
constexpr bool ServedPerRange(int range, int gl846, int gl843ex, int gl843, int gl841, int gl646,
                              int fixed)
{
    return Served(range, MapChoice::GL846) == gl846 && Served(range, MapChoice::GL843Ex) == gl843ex &&
           Served(range, MapChoice::GL843) == gl843 && Served(range, MapChoice::GL841) == gl841 &&
           Served(range, MapChoice::GL646) == gl646 && Served(range, MapChoice::Fixed) == fixed;
}
// After the range, the numbers follow the parameter order: GL846, GL843Ex, GL843, GL841, GL646,
// Fixed. Each row must add up to 251, as 119 + 132 does here, so moving a forwarder to another map
// in one range changes two numbers of that row.
static_assert(ServedPerRange(0, 0, 0, 0, 0, 119, 132));
static_assert(ServedPerRange(1, 0, 0, 0, 52, 118, 81));
static_assert(ServedPerRange(2, 0, 0, 0, 175, 0, 76));
static_assert(ServedPerRange(3, 0, 0, 212, 9, 0, 30));
static_assert(ServedPerRange(4, 0, 218, 2, 9, 0, 22));
// Older maps still serve some fields in the newest range: 225 + 9 + 9 + 8 = 251, with nine each
// from GL843 and GL841.
static_assert(ServedPerRange(5, 225, 0, 9, 9, 0, 8));

}  // namespace
