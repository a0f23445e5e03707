// A TIFF file the demo wrote, read back as a scanned image for the chart measures.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>

#include "ScanImage.h"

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
