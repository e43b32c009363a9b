#pragma once
// Picture files for the photo library and stills: every read turns the
// picture upright by its orientation tag (a phone's portrait photo is kept
// sideways with a tag saying how to turn it), so thumbnails, the still
// preview, still imports and pan-and-zoom renders all see the same
// picture at the same size. A JPEG file read into 32-bit words, any
// picture the host reads (through its image plug-ins, or libavcodec for
// formats without one), and a thumbnail written as a JPEG.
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

// Scaled down to fit maxSide x maxSide when maxSide > 0 (never enlarged).
GfxJPEGRead GfxReadJPEGFile(const std::string& path, GfxPicture* picture, std::int32_t maxSide = 0);

// Any picture file the host reads, upright, scaled down to fit
// maxSide x maxSide when maxSide > 0 (never enlarged). False with the
// reason in *error when it cannot be read.
bool GfxReadPicture(const std::string& path, GfxPicture* picture, std::int32_t maxSide = 0,
                    std::string* error = nullptr);

// True when a picture file named with this extension (lower case, with its
// dot: ".tiff") can be read here, by an image plug-in or the still decoder.
bool GfxCanReadPictureExtension(const std::string& extension);

// The picture's orientation tag, 1 to 8 (1: stored upright, also for a
// file without a tag or that cannot be read). 2 mirrored; 3 turned half
// round; 4 flipped; 5 mirrored and turned a quarter anticlockwise; 6 to be
// turned a quarter clockwise; 7 mirrored and turned a quarter clockwise;
// 8 to be turned a quarter anticlockwise.
int GfxPictureOrientation(const std::string& path);

// The picture at source scaled to fit maxSide × maxSide (never enlarged,
// upright by its orientation tag) and written to destination as a JPEG in
// one atomic step. False with the reason in *error when the source cannot
// be read or the file cannot be written.
bool GfxWriteJPEGThumbnail(const std::string& source, const std::string& destination, std::int32_t maxSide,
                           std::string* error);
