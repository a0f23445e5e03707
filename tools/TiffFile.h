// A TIFF image written line by line, as a scan delivers it: gray or RGB, 8 or 16 bits per sample
// (16-bit samples in the host's byte order, as the driver hands them over), uncompressed, with the
// resolution tags in dots per inch.
//
// The file is written under a temporary name beside the final one and renamed only when every
// line has arrived and the file is complete, so a scan that fails half-way leaves no image that
// looks whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TiffFormat {
    uint32_t width = 0;   // pixels per line
    uint32_t height = 0;  // lines
    int channels = 1;     // 1 gray, 3 RGB
    int bits = 8;         // bits per sample: 8 or 16
    double dpi = 0;       // resolution across (and down, unless yDpi says otherwise)
    double yDpi = 0;      // resolution down; 0: as dpi
};

// Bytes of one packed line of format (0 when the format is not one the writer takes).
size_t TiffLineBytes(const TiffFormat& format);

class TiffFile {
public:
    TiffFile() = default;
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;
    // An image left open is dropped (its temporary file removed).
    ~TiffFile();

    // Starts the image at path. False, nothing left behind, when the format is not one of the
    // above (no lines, no pixels, no resolution) or the file cannot be created; Error() says why.
    bool Open(const std::string& path, const TiffFormat& format);
    // Appends the next line: TiffLineBytes(format) bytes. False after the last line or when the
    // write fails (the image is then dropped).
    bool WriteLine(const void* line);
    // Finishes the image and gives it its name. False, nothing left behind, when lines are
    // missing or a write fails.
    bool Close();
    // Drops the image being written.
    void Discard();

    uint32_t LinesWritten() const { return m_lines; }
    const std::string& Error() const { return m_error; }

private:
    bool Fail(const std::string& error);

    void* m_tiff = nullptr;  // the library's handle
    TiffFormat m_format;
    std::string m_path;
    std::string m_temporary;
    std::vector<uint8_t> m_line;  // the line handed to the library
    uint32_t m_lines = 0;
    std::string m_error;
};
