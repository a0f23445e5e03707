// The searches behind the origin finders: pure functions over a gray work image (8 bits a pixel,
// rows bytesPerLine apart), so that tests can feed them synthetic images by table.
//
// Lengths come out in UnitDpi units. The image's rows are at the search's y resolution; its
// columns at the x resolution the chip actually scanned with, which can be higher than the one
// asked for (the chip picks base / divisor at or above the request), so x is converted with that.
#pragma once

#include <cstdint>
#include <functional>

namespace origin_search {

// Pixels of 96 and above count as bright.
inline constexpr int kDarkThreshold = 96;
// The column the flatbed y search goes down when the settings give none (pixels at the search dpi).
inline constexpr int kDefaultColumn = 100;
// The narrowest window the searches can look at: the x walk starts 8 bytes before the line's end.
inline constexpr int kMinPixels = 9;
inline constexpr int kNotSet = -1;

// The work image as scanned.
struct Image {
    const uint8_t* data = nullptr;
    int bytesPerLine = 0;
    int pixels = 0;  // the last pixels bytes of each row are the image
    int lines = 0;
};

// The search resolution: the setting when above 0, else 300 on a sensor at the chip's base
// resolution and 320 on one that differs.
int SearchDpi(int setting, int sensorDpi, int asicDpi);

struct FlatbedSearch {
    int unitDpi = 0;
    int yDpi = 0;       // of the rows
    int xDpi = 0;       // of the columns (0: the same as yDpi)
    int column = 0;     // AreaOrigin[2]: the y search's column at columnDpi (0: kDefaultColumn)
    int columnDpi = 0;  // the search resolution the column is given at (0: the same as yDpi)
    int addX = 0;       // AreaFindOrigin[4]
    int addY = 0;       // AreaFindOrigin[5]
    int originX = kNotSet;  // AreaOrigin[0], [1]: kNotSet to search, else taken as they stand
    int originY = kNotSet;
};

struct Origin {
    int x = 0;
    int y = 0;
};

// The flatbed origin: y down the column to the first dark pixel, x leftwards from 8 bytes before
// the end of the row 11 above the last bright one (row 0 at the least), each converted and moved
// by its add-on, never below 0. False, origin untouched, for an image the searches cannot look
// at: no data, 0 lines, narrower than kMinPixels, pixels beyond the line, the column outside the
// image, or a resolution of 0.
bool FindFlatbedOrigin(const Image& img, const FlatbedSearch& s, Origin& origin);

struct AdfSearch {
    int unitDpi = 0;
    int yDpi = 0;
    int addY = 0;           // AdfAreaFindOrigin[5]
    int reference = 0;      // AdfAreaFindOrigin[7]: the feeder y is measured back from it
    int originX = kNotSet;  // AdfOrigin[0]: stored as it stands, kNotSet included
    int originY = kNotSet;  // AdfOrigin[1]: kNotSet to search
};

// Whether the feeder image starts bright: over its first 10 rows (all when fewer) the pixel 8
// bytes before the line's end is bright above 96 and dark otherwise; bright unless dark rows
// outnumber bright ones.
bool AdfStartsBright(const Image& img);

// The feeder origin: y from the first row, down the column 8 bytes before the line's end, whose
// pixel changes from the start level (a pixel of 96 stays with a bright or a dark start), measured
// back from the reference and not clamped; x is the setting. False, origin untouched, for an
// image it cannot look at (as FindFlatbedOrigin) or a resolution of 0.
bool FindAdfOrigin(const Image& img, const AdfSearch& s, Origin& origin);

// Whether an origin is known: both settings values given, else the stored one valid. stored is
// asked only when a value is left to be found.
bool OriginKnown(int x, int y, const std::function<bool()>& storedValid);

}  // namespace origin_search
