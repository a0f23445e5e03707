// For the tests of the demo's scans: a model's scan engine opened on its simulated scanner with
// the model's settings read, and a TIFF file the demo wrote read back as a scanned image for the
// chart measures.
#pragma once

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <string>

#include "Bundle.h"
#include "ScanImage.h"
#include "ScanOnScanner.h"
#include "TestModel.h"

// The scan engine of a model (in the scanner API's front-end object, as the demo holds it) on the
// simulated scanner of that release, its settings read, as the
// demo opens it; put back to Ardo, the tests' default model, when it ends.
class DemoModelTest {
protected:
    void Open(const char* model, uint16_t release)
    {
        ASSERT_TRUE(SelectTestModel(model));
        platform::SetResourceDirectory(std::string(QUENLOR_RESOURCES_DIR "/") + model + "/");
        on = std::make_unique<ScanApiOnScanner>(release);
        ASSERT_TRUE(on->opened);
        TestScanApi& s = on->object;
        ASSERT_TRUE(s.OpenRegistry(s.VendorId(), s.ProductId(), 0, false));
        ASSERT_TRUE(s.ReadKey(nullptr));
        s.ReadSettings(-1, -1, -1, -1);
    }
    void Close()
    {
        on.reset();
        platform::SetResourceDirectory("");
        SelectTestModel("QuenlorArdo");
    }

    std::unique_ptr<ScanApiOnScanner> on;
};

// The TIFF file at path as a scanned image; an empty image when it cannot be read.
inline ScanImage ReadTiff(const std::string& path)
{
    ScanImage image;
    TIFF* in = TIFFOpen(path.c_str(), "r");
    if (!in)
        return image;
    uint32_t width = 0, height = 0;
    uint16_t spp = 0, bps = 0;
    float xres = 0, yres = 0;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(in, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(in, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetField(in, TIFFTAG_XRESOLUTION, &xres);
    TIFFGetField(in, TIFFTAG_YRESOLUTION, &yres);
    image = ScanImage::Make(static_cast<int>(width), static_cast<int>(height), spp, bps, xres, yres);
    for (uint32_t y = 0; y < height; ++y)
        if (TIFFReadScanline(in, image.bytes.data() + y * image.bytesPerLine(), y) != 1) {
            image = {};
            break;
        }
    TIFFClose(in);
    return image;
}
