// The origin searches over the work image (OriginSearch.h).
#include "engine/OriginSearch.h"

#include <algorithm>
#include <climits>

namespace origin_search {
namespace {

constexpr int kRightMargin = 8;   // the x walk and the feeder column start this far before the end
constexpr int kRowsAbove = 11;    // the x walk's row lies this far above the last bright row
constexpr int kStartRows = 10;    // rows that decide the feeder's start level

int Clamp(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

// length at dpi in UnitDpi units.
int64_t ToUnits(int64_t length, int unitDpi, int dpi) { return length * unitDpi / dpi; }

bool Usable(const Image& img)
{
    return img.data != nullptr && img.lines > 0 && img.pixels >= kMinPixels && img.bytesPerLine >= img.pixels;
}

uint8_t At(const Image& img, int row, int byte) { return img.data[static_cast<size_t>(row) * img.bytesPerLine + byte]; }

}  // namespace

int SearchDpi(int setting, int sensorDpi, int asicDpi)
{
    if (setting > 0)
        return setting;
    return sensorDpi == asicDpi ? 300 : 320;
}

bool FindFlatbedOrigin(const Image& img, const FlatbedSearch& s, Origin& origin)
{
    const int xDpi = s.xDpi > 0 ? s.xDpi : s.yDpi;
    const int columnDpi = s.columnDpi > 0 ? s.columnDpi : s.yDpi;
    if (!Usable(img) || s.yDpi <= 0 || xDpi <= 0 || s.unitDpi <= 0)
        return false;
    // The column is given at the search resolution; the image's columns are at xDpi.
    const int64_t column = int64_t{s.column != 0 ? s.column : kDefaultColumn} * xDpi / columnDpi;
    const int64_t columnByte = int64_t{img.bytesPerLine} - img.pixels + column;
    const bool searchY = s.originY == kNotSet;
    if (searchY && (column < 0 || columnByte >= img.bytesPerLine))
        return false;

    Origin found;
    int last = 0;
    if (searchY) {
        int row = 0;
        // The row bound first: the walk never reads past the last row.
        while (row < img.lines && At(img, row, static_cast<int>(columnByte)) >= kDarkThreshold)
            ++row;
        last = row > 0 ? row - 1 : 0;
        found.y = std::max(Clamp(ToUnits(row, s.unitDpi, s.yDpi) + s.addY), 0);
    } else {
        found.y = s.originY;
    }
    last = std::max(last, kRowsAbove);

    if (s.originX == kNotSet) {
        const int row = std::min(last - kRowsAbove, img.lines - 1);
        int j = img.bytesPerLine - kRightMargin;
        while (j > 0 && At(img, row, j) >= kDarkThreshold)
            --j;
        found.x = std::max(Clamp(ToUnits(j, s.unitDpi, xDpi) + s.addX), 0);
    } else {
        found.x = s.originX;
    }
    origin = found;
    return true;
}

bool AdfStartsBright(const Image& img)
{
    if (!Usable(img))
        return true;
    const int byte = img.bytesPerLine - kRightMargin;
    int bright = 0;
    int dark = 0;
    for (int row = 0; row < std::min(img.lines, kStartRows); ++row)
        (At(img, row, byte) > kDarkThreshold ? bright : dark)++;
    return dark <= bright;
}

bool FindAdfOrigin(const Image& img, const AdfSearch& s, Origin& origin)
{
    if (!Usable(img) || s.yDpi <= 0 || s.unitDpi <= 0)
        return false;
    Origin found;
    found.x = s.originX;
    if (s.originY == kNotSet) {
        const bool bright = AdfStartsBright(img);
        const int byte = img.bytesPerLine - kRightMargin;
        int row = 0;
        while (row < img.lines &&
               (bright ? At(img, row, byte) >= kDarkThreshold : At(img, row, byte) <= kDarkThreshold))
            ++row;
        found.y = Clamp(int64_t{s.reference} - (ToUnits(row, s.unitDpi, s.yDpi) + s.addY));
    } else {
        found.y = s.originY;
    }
    origin = found;
    return true;
}

bool OriginKnown(int x, int y, const std::function<bool()>& storedValid)
{
    if (x != kNotSet && y != kNotSet)
        return true;
    return storedValid && storedValid();
}

}  // namespace origin_search
