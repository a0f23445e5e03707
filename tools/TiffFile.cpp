/*
 * Streams an image through libtiff, one row at a time, with calls in the order Open, WriteLine
 * once per row, Close. A non-null m_tiff marks an image in progress: WriteLine and Close return
 * false without it, and Discard does nothing. Failures up to the final flush go through Fail,
 * which drops the image and then stores the message.
 */
#include "TiffFile.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>

namespace {

TIFF* Handle(void* tiff) { return static_cast<TIFF*>(tiff); }

}  // namespace

size_t TiffLineBytes(const TiffFormat& format)
{
    if ((format.channels != 1 && format.channels != 3) || (format.bits != 8 && format.bits != 16))
        return 0;
    // Widening width first keeps the product out of 32-bit arithmetic. For 1000 RGB pixels at 16
    // bits: 1000 * 3 * 2 = 6000 bytes. A zero width also gives 0, which Open rejects.
    return size_t{format.width} * static_cast<size_t>(format.channels) * static_cast<size_t>(format.bits / 8);
}

TiffFile::~TiffFile() { Discard(); }

bool TiffFile::Fail(const std::string& error)
{
    Discard();
    m_error = error;
    return false;
}

void TiffFile::Discard()
{
    if (m_tiff) {
        TIFFClose(Handle(m_tiff));
        m_tiff = nullptr;
        std::remove(m_temporary.c_str());
    }
}

bool TiffFile::Open(const std::string& path, const TiffFormat& format)
{
    Discard();
    m_error.clear();
    m_lines = 0;
    // The negated comparisons also reject NaN, which a plain dpi <= 0 would let through.
    if (TiffLineBytes(format) == 0 || format.height == 0 || !(format.dpi > 0) || !(format.yDpi >= 0))
        return Fail("not an image format for a TIFF file");
    m_format = format;
    m_line.assign(TiffLineBytes(format), 0);
    m_path = path;
    m_temporary = path + ".part";
    TIFF* tiff = TIFFOpen(m_temporary.c_str(), "w");
    if (!tiff)
        return Fail("cannot create " + m_temporary);
    m_tiff = tiff;
    // The strip size comes last because libtiff derives its default from the width, samples and
    // bits set before it.
    const bool tagged =
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, format.width) && TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, format.height) &&
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(format.channels)) &&
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(format.bits)) &&
        TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) &&
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, format.channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK) &&
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, format.dpi) && TIFFSetField(tiff, TIFFTAG_YRESOLUTION, format.yDpi > 0 ? format.yDpi : format.dpi) &&
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    if (!tagged)
        return Fail("cannot set the tags of " + m_temporary);
    return true;
}

bool TiffFile::WriteLine(const void* line)
{
    if (!m_tiff)
        return false;
    // m_lines is also the next row index: with height 100, rows 0 to 99 are accepted and one more
    // call drops the whole image.
    if (m_lines >= m_format.height)
        return Fail("more lines than the image holds");
    // The library's line write takes a writable buffer; a copy keeps the caller's line as it is.
    const uint8_t* bytes = static_cast<const uint8_t*>(line);
    std::copy(bytes, bytes + m_line.size(), m_line.begin());
    if (TIFFWriteScanline(Handle(m_tiff), m_line.data(), m_lines, 0) != 1)
        return Fail("cannot write line " + std::to_string(m_lines) + " of " + m_temporary);
    ++m_lines;
    return true;
}

bool TiffFile::Close()
{
    if (!m_tiff)
        return false;
    if (m_lines != m_format.height)
        return Fail("image ended after " + std::to_string(m_lines) + " of " + std::to_string(m_format.height) +
                    " lines");
    TIFF* tiff = Handle(m_tiff);
    // TIFFClose returns nothing, so flushing first is what reveals a failed write.
    const bool written = TIFFFlush(tiff) == 1;
    TIFFClose(tiff);
    m_tiff = nullptr;
    // After a failed flush the rename is not tried, leaving whatever m_path already held.
    if (!written || std::rename(m_temporary.c_str(), m_path.c_str()) != 0) {
        std::remove(m_temporary.c_str());
        m_error = "cannot finish " + m_path;
        return false;
    }
    return true;
}
