// The demo's own parts: the TIFF files it writes, read back with the library (tags, depth,
// samples, the file appearing only when whole), and the list of scans it makes of a model's
// settings with their file names.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "DemoPlan.h"
#include "TempDir.h"
#include "TiffFile.h"

namespace {

// One image format to write and read back; width and height differ in each case used, so a swapped
// pair of tags would fail.
struct TiffCase {
    int channels, bits;
    uint32_t width, height;
    double dpi;
};

class TiffRoundTrip : public testing::TestWithParam<TiffCase> {};

// Writes an image line by line through TiffFile, then reads it with libtiff itself, so that a
// mistake in the writer cannot be hidden by a matching one in a reader of its own.
TEST_P(TiffRoundTrip, TagsAndSamplesReadBackAsWritten)
{
    const TiffCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("image.tif");
    const TiffFormat format{c.width, c.height, c.channels, c.bits, c.dpi};
    const size_t lineBytes = TiffLineBytes(format);
    // For the widest samples, 29 pixels of 3 channels at 16 bits make 29 * 3 * 16 / 8 = 174 bytes
    // a line.
    ASSERT_EQ(lineBytes, size_t{c.width} * c.channels * c.bits / 8);

    // Every sample distinct from its neighbours and lines, 16-bit samples using both bytes.
    const size_t samples = size_t{c.width} * c.channels;
    auto sample = [&](uint32_t line, size_t i) { return static_cast<uint32_t>(line * 7919u + i * 263u + 1u); };
    std::vector<std::vector<uint8_t>> lines(c.height, std::vector<uint8_t>(lineBytes));
    for (uint32_t y = 0; y < c.height; ++y)
        for (size_t i = 0; i < samples; ++i) {
            if (c.bits == 8) {
                lines[y][i] = static_cast<uint8_t>(sample(y, i));
            } else {
                const uint16_t v = static_cast<uint16_t>(sample(y, i));
                // Samples go in as the host orders their bytes; libtiff hands them back in host
                // order too, so the lines can be compared byte for byte.
                std::memcpy(&lines[y][2 * i], &v, 2);
            }
        }

    TiffFile tiff;
    ASSERT_TRUE(tiff.Open(path, format)) << tiff.Error();
    for (uint32_t y = 0; y < c.height; ++y) {
        // Checked before every line, the last one included: the final name may appear only through
        // Close.
        EXPECT_FALSE(std::filesystem::exists(path)) << "the image has its name before it is whole";
        ASSERT_TRUE(tiff.WriteLine(lines[y].data())) << tiff.Error();
    }
    ASSERT_TRUE(tiff.Close()) << tiff.Error();
    // The working file beside the image must be gone once the image has its own name.
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));

    TIFF* in = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(in, nullptr);
    // TIFFGetField stores through untyped variadic pointers, so these types must match the tags:
    // 32 bits for the dimensions, 16 for the short tags and float for the resolutions. A wrong
    // type would corrupt memory without a compiler error.
    uint32_t width = 0, height = 0;
    uint16_t spp = 0, bps = 0, photometric = 0, unit = 0, planar = 0;
    float xres = 0, yres = 0;
    EXPECT_EQ(TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width), 1);
    EXPECT_EQ(TIFFGetField(in, TIFFTAG_IMAGELENGTH, &height), 1);
    EXPECT_EQ(TIFFGetField(in, TIFFTAG_SAMPLESPERPIXEL, &spp), 1);
    EXPECT_EQ(TIFFGetField(in, TIFFTAG_BITSPERSAMPLE, &bps), 1);
    EXPECT_EQ(TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &photometric), 1);
    EXPECT_EQ(TIFFGetField(in, TIFFTAG_PLANARCONFIG, &planar), 1);
    EXPECT_EQ(TIFFGetField(in, TIFFTAG_XRESOLUTION, &xres), 1);
    EXPECT_EQ(TIFFGetField(in, TIFFTAG_YRESOLUTION, &yres), 1);
    EXPECT_EQ(TIFFGetField(in, TIFFTAG_RESOLUTIONUNIT, &unit), 1);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    EXPECT_EQ(spp, c.channels);
    EXPECT_EQ(bps, c.bits);
    EXPECT_EQ(photometric, c.channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
    // The resolution is read back as a float, so the double asked for is narrowed before the
    // comparison.
    EXPECT_FLOAT_EQ(xres, static_cast<float>(c.dpi));
    EXPECT_FLOAT_EQ(yres, static_cast<float>(c.dpi));
    EXPECT_EQ(unit, RESUNIT_INCH);
    // This has to stop the test on a mismatch, since TIFFReadScanline fills a whole scanline of
    // the file's size into a buffer of lineBytes.
    ASSERT_EQ(static_cast<size_t>(TIFFScanlineSize(in)), lineBytes);
    std::vector<uint8_t> back(lineBytes);
    for (uint32_t y = 0; y < c.height; ++y) {
        ASSERT_EQ(TIFFReadScanline(in, back.data(), y, 0), 1);
        EXPECT_EQ(back, lines[y]) << "line " << y;
    }
    TIFFClose(in);
}

INSTANTIATE_TEST_SUITE_P(Formats, TiffRoundTrip,
                         testing::Values(TiffCase{1, 8, 37, 5, 300}, TiffCase{1, 16, 33, 4, 1200},
                                         TiffCase{3, 8, 31, 6, 450}, TiffCase{3, 16, 29, 3, 7200}),
                         [](const testing::TestParamInfo<TiffCase>& info) {
                             // Test names must be unique and alphanumeric; channels and depth give
                             // Gray8, Gray16, Rgb8 and Rgb16.
                             return std::string(info.param.channels == 3 ? "Rgb" : "Gray") +
                                    std::to_string(info.param.bits);
                         });

// Tries each way an image can fail, all in one folder, and looks at the folder once at the end.
// The inner scopes matter: each writer is destroyed before that last check.
TEST(TiffFile, AnIncompleteOrRefusedImageLeavesNoFile)
{
    TempDir dir;
    const std::string path = dir.file("image.tif");
    // One line of the 10-pixel, 3-channel, 8-bit images below: 10 * 3 * 8 / 8 = 30 bytes.
    const std::vector<uint8_t> line(30);
    {
        TiffFile tiff;
        ASSERT_TRUE(tiff.Open(path, TiffFormat{10, 3, 3, 8, 300}));
        ASSERT_TRUE(tiff.WriteLine(line.data()));
        // Three lines were promised and one written, so Close must refuse and leave a message.
        EXPECT_FALSE(tiff.Close()) << "a line is missing";
        EXPECT_FALSE(tiff.Error().empty());
    }
    {
        TiffFile tiff;
        ASSERT_TRUE(tiff.Open(path, TiffFormat{10, 1, 3, 8, 300}));
        ASSERT_TRUE(tiff.WriteLine(line.data()));
        EXPECT_FALSE(tiff.WriteLine(line.data())) << "one line more than the image holds";
        // The one promised line was written, yet the refused extra line still makes Close fail.
        EXPECT_FALSE(tiff.Close());
    }
    {
        // No Close is called here, so clearing away the partial file falls to the destructor.
        TiffFile tiff;  // dropped while open
        ASSERT_TRUE(tiff.Open(path, TiffFormat{10, 2, 3, 8, 300}));
        ASSERT_TRUE(tiff.WriteLine(line.data()));
    }
    // Each format breaks one value only: width 0, height 0, two channels, 12 bits, resolution 0. A
    // refusal can thus be traced to that value.
    for (const TiffFormat& bad : {TiffFormat{0, 3, 3, 8, 300}, TiffFormat{10, 0, 3, 8, 300},
                                  TiffFormat{10, 3, 2, 8, 300}, TiffFormat{10, 3, 3, 12, 300},
                                  TiffFormat{10, 3, 3, 8, 0}}) {
        TiffFile tiff;
        EXPECT_FALSE(tiff.Open(path, bad)) << bad.width << " x " << bad.height << " " << bad.channels << " x "
                                           << bad.bits << " at " << bad.dpi;
    }
    TiffFile tiff;
    EXPECT_FALSE(tiff.Open(dir.file("no-such-folder/image.tif"), TiffFormat{10, 3, 3, 8, 300}));
    // An empty folder rules out both the final name and a leftover working file, for all the
    // attempts above.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// ---- The list of scans --------------------------------------------------------------------------

std::vector<std::string> Names(const std::string& model, const std::vector<demo::Scan>& scans)
{
    std::vector<std::string> names;
    for (const demo::Scan& scan : scans)
        names.push_back(demo::FileName(model, scan));
    return names;
}

// The expected list fixes the order as well: source outermost, then resolution, then the four
// modes. Two frames at 7200 / 8 = 900 and 7200 / 4 = 1800 dpi give 2 * 2 * 4 = 16 scans.
TEST(DemoPlan, AFilmModelScansBothFramesInEveryModeAtAnEighthAndAQuarterOfItsOpticalResolution)
{
    // The Ardo's settings: positive and negative frames, film only, 7200 dpi.
    const std::vector<std::string> names = Names("QuenlorArdo", demo::Scans(1 | 2, true, 7200));
    const std::vector<std::string> expected = {
        "Ardo-positive-color24-900.tif",   "Ardo-positive-gray8-900.tif",   "Ardo-positive-color48-900.tif",
        "Ardo-positive-gray16-900.tif",    "Ardo-positive-color24-1800.tif", "Ardo-positive-gray8-1800.tif",
        "Ardo-positive-color48-1800.tif",  "Ardo-positive-gray16-1800.tif",  "Ardo-negative-color24-900.tif",
        "Ardo-negative-gray8-900.tif",     "Ardo-negative-color48-900.tif",  "Ardo-negative-gray16-900.tif",
        "Ardo-negative-color24-1800.tif",  "Ardo-negative-gray8-1800.tif",   "Ardo-negative-color48-1800.tif",
        "Ardo-negative-gray16-1800.tif"};
    EXPECT_EQ(names, expected);
}

TEST(DemoPlan, TheReflectiveBedIsScannedUnlessFilmOnlyAndNeverAboveTheOpticalResolution)
{
    // The first argument is a set of bits: 1 positive, 2 negative, 4 document feeder. The
    // reflective bed has no bit and comes in because film only is false. Three sources at two
    // resolutions in four modes make the 24 scans; the feeder adds none.
    const std::vector<demo::Scan> cyra = demo::Scans(1 | 2 | 4, false, 4800);
    ASSERT_EQ(cyra.size(), 24u);
    EXPECT_EQ(demo::FileName("QuenlorCyra", cyra[0]), "Cyra-reflective-color24-150.tif");
    // The bed's eight scans take indexes 0 to 7, so index 8 is the first film scan, at 4800 / 8 =
    // 600 dpi.
    EXPECT_EQ(demo::FileName("QuenlorCyra", cyra[7]), "Cyra-reflective-gray16-300.tif");
    EXPECT_EQ(demo::FileName("QuenlorCyra", cyra[8]), "Cyra-positive-color24-600.tif");
    for (const demo::Scan& scan : cyra)
        EXPECT_NE(scan.source, demo::kFeeder) << "a feeder with one sensor is not scanned";
    // Without the duplex argument the feeder is reported as pending instead of being scanned.
    EXPECT_EQ(demo::PendingSources(1 | 2 | 4), std::vector<std::string>{"feeder"});
    EXPECT_TRUE(demo::PendingSources(1 | 2).empty());

    // A sensor below the plan's resolutions: capped at the optical resolution, each once.
    const std::vector<demo::Scan> low = demo::Scans(1, false, 200);
    const std::vector<demo::Scan> expected = {
        {demo::kReflective, true, 24, 150}, {demo::kReflective, false, 8, 150}, {demo::kReflective, true, 48, 150},
        {demo::kReflective, false, 16, 150}, {demo::kReflective, true, 24, 200}, {demo::kReflective, false, 8, 200},
        {demo::kReflective, true, 48, 200},  {demo::kReflective, false, 16, 200}, {demo::kPositive, true, 24, 25},
        {demo::kPositive, false, 8, 25},     {demo::kPositive, true, 48, 25},    {demo::kPositive, false, 16, 25},
        {demo::kPositive, true, 24, 50},     {demo::kPositive, false, 8, 50},    {demo::kPositive, true, 48, 50},
        {demo::kPositive, false, 16, 50}};
    EXPECT_EQ(low, expected);
    EXPECT_TRUE(demo::Scans(1 | 2, true, 0).empty()) << "no resolution, no scans";
}

// A duplex document feeder: one colour scan of both sides of a sheet, last, written to two files.
TEST(DemoPlan, ADuplexFeederScansBothSidesOfOneSheetLast)
{
    const std::vector<demo::Scan> duplex = demo::Scans(1 | 2 | 4, false, 4800, true);
    // The 24 scans of the model without duplex, plus the one of the sheet.
    ASSERT_EQ(duplex.size(), 25u);
    EXPECT_EQ(duplex.back(), (demo::Scan{demo::kFeeder, true, 24, 150, true}));
    EXPECT_EQ(demo::FileName("QuenlorCyra", duplex.back()), "Cyra-feeder-front-color24-150.tif");
    // Both files come from the same scan entry; the last argument picks the rear side's name.
    EXPECT_EQ(demo::FileName("QuenlorCyra", duplex.back(), true), "Cyra-feeder-rear-color24-150.tif");
    EXPECT_TRUE(demo::PendingSources(1 | 2 | 4, true).empty());
    // Duplex takes only bit 4 off the pending list; bit 8, the sheet feeder, stays on it.
    EXPECT_EQ(demo::PendingSources(4 | 8, true), std::vector<std::string>{"sheet feeder"});
    // The feeder's usual 150 dpi is cut to the sensor's 100.
    EXPECT_EQ(demo::Scans(4, false, 100, true).back(), (demo::Scan{demo::kFeeder, true, 24, 100, true}))
        << "at most the optical resolution";
    // Only the bed's 2 * 4 scans remain: bit 8 adds neither a film source nor a duplex scan.
    EXPECT_EQ(demo::Scans(8, false, 4800, true).size(), 8u) << "a sheet feeder is not a document feeder";
}

TEST(DemoPlan, NamesAndChartWindows)
{
    EXPECT_EQ(demo::SourceName(demo::kFeeder), "feeder-front");
    EXPECT_EQ(demo::SourceName(demo::kSheetFeeder, true), "feeder-rear");
    // A code without a name gives an empty string.
    EXPECT_EQ(demo::SourceName(3), "");
    EXPECT_EQ(demo::ShortModelName("QuenlorDova"), "Dova");
    // The prefix is dropped only when something follows it, so a model is never left with an empty
    // name.
    EXPECT_EQ(demo::ShortModelName("Quenlor"), "Quenlor");
    EXPECT_EQ(demo::ShortModelName("Other"), "Other");

    // A 36 x 24 mm frame at 1200 dpi: 1701 x 1134 pixels; the page's chart 6 x 4 inches from (1, 1).
    const demo::Window frame = demo::ChartWindow(demo::kNegative);
    // 36 mm are 36 / 25.4 * 1200 = 1700.8 pixels and 24 mm are 1133.9, so these values also pin
    // rounding to nearest; cutting off would give 1700 and 1133.
    EXPECT_EQ(demo::PixelsAt(frame.width, 1200), 1701);
    EXPECT_EQ(demo::PixelsAt(frame.height, 1200), 1134);
    EXPECT_EQ(demo::PixelsAt(frame.y, 1200), 1920) << "the holder's second frame";
    const demo::Window scanned = demo::ScanWindow(demo::kPositive);
    EXPECT_EQ(demo::PixelsAt(scanned.y, 1200), 0) << "from a tenth of an inch above the first frame";
    // A tenth of an inch is 120 pixels at 1200 dpi, and the window has that margin both above and
    // below the frame.
    EXPECT_EQ(demo::PixelsAt(scanned.height, 1200), 1134 + 240);
    // A film area 1.4 inches wide: the frame centred across it, the window as wide as the area.
    const demo::Window centred = demo::ChartWindow(demo::kPositive, 1.4);
    // The frame is 1.417 inches wide, a little more than the area, so x is about -0.009: centring
    // may give a negative start and must not be clamped to 0.
    EXPECT_NEAR(centred.x, (1.4 - 36 / 25.4) / 2, 1e-12);
    const demo::Window across = demo::ScanWindow(demo::kPositive, 1.4);
    EXPECT_EQ(across.x, 0);
    EXPECT_EQ(across.width, 1.4);
    // The area's width changes the window only across; its place down the film stays.
    EXPECT_EQ(across.y, scanned.y);
    const demo::Window page = demo::ChartWindow(demo::kReflective);
    EXPECT_EQ(demo::PixelsAt(page.x, 300), 300);
    EXPECT_EQ(demo::PixelsAt(page.width, 300), 1800);
    EXPECT_EQ(demo::PixelsAt(page.height, 300), 1200);

    EXPECT_EQ(demo::ProgressLine(3, 16, "Ardo-positive-color48-900.tif", "written"),
              "[3/16] Ardo-positive-color48-900.tif: written");
}

}  // namespace
