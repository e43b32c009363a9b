#pragma once
// Picture files for the photo library: a JPEG file read into 32-bit words,
// and a thumbnail of any picture file the host reads, written as a JPEG.
#include <cstdint>
#include <string>
#include <vector>

enum class GfxJPEGRead : std::uint8_t {
    Read,
    NoURL,          // the path names nothing that can be opened
    NoDataProvider, // the file could not be read
    NotJPEG,        // the bytes are not a JPEG picture
};

// Words 0xAARRGGBB, top row first.
struct GfxPicture {
    std::vector<std::uint32_t> words;
    std::int32_t width = 0, height = 0;
};

GfxJPEGRead GfxReadJPEGFile(const std::string& path, GfxPicture* picture);

// The picture at source scaled to fit maxSide × maxSide (never enlarged,
// upright by its orientation tag) and written to destination as a JPEG in
// one atomic step. False with the reason in *error when the source cannot
// be read or the file cannot be written.
bool GfxWriteJPEGThumbnail(const std::string& source, const std::string& destination, std::int32_t maxSide,
                           std::string* error);
