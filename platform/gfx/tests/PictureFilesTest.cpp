// Pictures stored turned, with an orientation tag, read upright by every
// reader: the photo library's thumbnails, the still preview's JPEG reader
// and the plain picture reader the pan-and-zoom renders use.
#include "platform/gfx/PictureFiles.h"

#include "testsupport/FileBytes.h"
#include "testsupport/OrientedJPEG.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>
#include <string>

namespace {

using torvel::testsupport::RunTool;

// The nearest of the four fixture colours: R, G, B or W.
char ColourAt(const GfxPicture& picture, int x, int y)
{
    // Words are stored row by row with no padding, so the row step is the width itself. Red, green
    // and blue sit below the top byte, which is ignored here; x and y must lie inside the picture.
    const std::uint32_t w = picture.words[std::size_t(y) * picture.width + x];
    const int r = int(w >> 16 & 0xFF), g = int(w >> 8 & 0xFF), b = int(w & 0xFF);
    const struct {
        char name;
        int r, g, b;
    } colours[] = {{'R', 255, 0, 0}, {'G', 0, 255, 0}, {'B', 0, 0, 255}, {'W', 255, 255, 255}};
    char best = '?';
    // The largest possible distance is 3 x 255 x 255 = 195,075, so the first colour replaces this
    // start value and '?' is never returned. Lossy colours still match: (250, 5, 3) is 59 from red
    // and 125,009 from green.
    int bestDistance = 1 << 30;
    for (const auto& c : colours) {
        const int d = (r - c.r) * (r - c.r) + (g - c.g) * (g - c.g) + (b - c.b) * (b - c.b);
        if (d < bestDistance) {
            bestDistance = d;
            best = c.name;
        }
    }
    return best;
}

// Top left, top right, bottom left, bottom right.
std::string Corners(const GfxPicture& p)
{
    // Samples sit two pixels in from the edges. The smallest picture passed here is 32 x 16 or its
    // turned form, whose quarters are 16 x 8 or 8 x 16, so each sample stays well inside its own
    // quarter.
    const int in = 2;
    return {ColourAt(p, in, in), ColourAt(p, p.width - 1 - in, in), ColourAt(p, in, p.height - 1 - in),
            ColourAt(p, p.width - 1 - in, p.height - 1 - in)};
}


// A 64 x 32 uncompressed RGB TIFF stored as red | green over blue | white,
// with the orientation tag given (none for 0), written field by field.
bool WriteTaggedTiff(const std::string& path, int orientation)
{
    const int w = 64, h = 32;
    std::vector<std::uint8_t> out;
    // Low byte first, to agree with the "II" byte order mark written in the header.
    const auto u16 = [&out](unsigned v) { out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); };
    const auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
    struct Field { unsigned tag, type; std::uint32_t count, value; };
    // The zero values of tags 258 and 273 are placeholders: they are file offsets that depend on
    // how many fields there are, and are filled in while writing.
    std::vector<Field> fields = {{256, 4, 1, w}, {257, 4, 1, h}, {258, 3, 3, 0}, {259, 3, 1, 1}, {262, 3, 1, 2},
                                 {273, 4, 1, 0}, {277, 3, 1, 3}, {278, 4, 1, h}, {279, 4, 1, w * h * 3}};
    // TIFF wants its fields in ascending tag order, so 274 goes in at index 6, between 273 and
    // 277.
    if (orientation)
        fields.insert(fields.begin() + 6, {274, 3, 1, std::uint32_t(orientation)});
    // Header 8, field count 2, 12 bytes per field and 4 for the next directory's offset. Nine
    // fields put the bit depths at 122 and the pixels at 128; with the orientation field they move
    // to 134 and 140. The 6 is the three 16-bit depths.
    const std::uint32_t bitsAt = 8 + 2 + std::uint32_t(fields.size()) * 12 + 4, dataAt = bitsAt + 6;
    out = {'I', 'I', 42, 0};
    // The field directory starts right after the eight-byte header.
    u32(8);
    u16(unsigned(fields.size()));
    for (const Field& f : fields) {
        u16(f.tag);
        u16(f.type);
        u32(f.count);
        // A field has four bytes for its value. Three 16-bit depths do not fit, so their offset is
        // stored instead; a single 16-bit value (type 3) takes the first two bytes and is padded
        // with zeros.
        if (f.tag == 258)
            u32(bitsAt);
        else if (f.tag == 273)
            u32(dataAt);
        else if (f.type == 3)
            u16(f.value), u16(0);
        else
            u32(f.value);
    }
    // A next-directory offset of zero ends the file's list of pictures.
    u32(0);
    u16(8), u16(8), u16(8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool right = x >= w / 2, bottom = y >= h / 2;
            // Red is set top left and bottom right, green on the right half and blue on the bottom
            // half, so the bottom right quarter has all three and comes out white.
            const std::uint8_t r = !bottom && !right ? 255 : bottom && right ? 255 : 0;
            const std::uint8_t g = !bottom && right ? 255 : bottom && right ? 255 : 0;
            const std::uint8_t b = bottom ? 255 : 0;
            out.insert(out.end(), {r, g, b});
        }
    return torvel::testsupport::WriteFileBytes(path, out);
}

class PictureFiles : public ::testing::Test {
protected:
    // Each test gets a fresh folder, so tests may reuse file names without meeting each other's
    // files.
    torvel::testsupport::TempFolder folder;

    // A 64 x 32 picture stored as red | green over blue | white.
    std::string makeStored(const std::string& name, const char* extension = ".jpg")
    {
        const std::string path = folder.path() + "/" + name + extension;
        // Four 32 x 16 tiles are joined in pairs side by side, then the pairs are stacked. The
        // tool picks the format from the path's extension. It has to be "lime", because the tool's
        // "green" is only half as bright.
        const auto made = RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=red:s=32x16", "-f",
                                   "lavfi", "-i", "color=lime:s=32x16", "-f", "lavfi", "-i", "color=blue:s=32x16",
                                   "-f", "lavfi", "-i", "color=white:s=32x16", "-filter_complex",
                                   "[0][1]hstack[t];[2][3]hstack[b];[t][b]vstack", "-frames:v", "1", "-q:v", "2",
                                   path});
        // An ASSERT cannot be used in a function that returns a value, so a failed run is recorded
        // and the path is returned anyway; the caller then goes on with a missing file.
        EXPECT_EQ(made.status, 0) << made.err;
        return path;
    }
};

TEST_F(PictureFiles, EveryReaderTurnsAPictureUprightByItsOrientationTag)
{
    struct Case {
        int orientation;
        const char* corners; // upright: top left, top right, bottom left, bottom right
    };
    // Corners after turning the stored red, green over blue, white. Orientation 6 turns it a
    // quarter clockwise: the bottom left blue goes to the top left and the top left red to the top
    // right, giving "BRWG".
    const std::array<Case, 8> cases{{{1, "RGBW"},
                                     {2, "GRWB"},
                                     {3, "WBGR"},
                                     {4, "BWRG"},
                                     {5, "RBGW"},
                                     {6, "BRWG"},
                                     {7, "WGBR"},
                                     {8, "GWRB"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        const std::string path = makeStored("tagged" + std::to_string(c.orientation));
        ASSERT_TRUE(torvel::testsupport::WriteOrientationTag(path, c.orientation));
        EXPECT_EQ(GfxPictureOrientation(path), c.orientation);
        // Orientations 5 to 8 swap the axes, so 64 x 32 is read as 32 x 64.
        const bool portrait = c.orientation >= 5;
        const int width = portrait ? 32 : 64, height = portrait ? 64 : 32;

        GfxPicture read;
        std::string error;
        // A bound of 0 means no scaling: the full upright size is expected.
        ASSERT_TRUE(GfxReadPicture(path, &read, 0, &error)) << error;
        EXPECT_EQ(read.width, width);
        EXPECT_EQ(read.height, height);
        EXPECT_EQ(Corners(read), c.corners);

        GfxPicture jpeg;
        ASSERT_EQ(GfxReadJPEGFile(path, &jpeg), GfxJPEGRead::Read);
        EXPECT_EQ(jpeg.width, width);
        EXPECT_EQ(Corners(jpeg), c.corners);

        // The thumbnail is written upright and untagged, at the bound.
        const std::string thumbnail = folder.path() + "/thumb" + std::to_string(c.orientation) + ".jpg";
        ASSERT_TRUE(GfxWriteJPEGThumbnail(path, thumbnail, 32, &error)) << error;
        // The pixels have already been turned, so a tag carried over from the source would make
        // the next reader turn them a second time.
        EXPECT_EQ(GfxPictureOrientation(thumbnail), 1);
        GfxPicture thumb;
        ASSERT_EQ(GfxReadJPEGFile(thumbnail, &thumb), GfxJPEGRead::Read);
        // The bound of 32 applies to the longer side, whichever that is: 64 x 32 becomes 32 x 16,
        // and a turned picture 16 x 32.
        EXPECT_EQ(thumb.width, width / 2);
        EXPECT_EQ(thumb.height, height / 2);
        EXPECT_EQ(Corners(thumb), c.corners);

        // Scaled down on reading, still upright.
        GfxPicture small;
        // The bound must hold for turned pictures too: for orientations 5 to 8 the upright width
        // here is 16, not 32.
        ASSERT_TRUE(GfxReadPicture(path, &small, 32, &error)) << error;
        EXPECT_EQ(small.width, width / 2);
        EXPECT_EQ(Corners(small), c.corners);
    }
}

TEST_F(PictureFiles, PicturesWithoutATagOrThatCannotBeReadCountAsUpright)
{
    const std::string png = makeStored("plain", ".png");
    const std::string untagged = makeStored("untagged");
    const std::string text = folder.path() + "/notes.jpg";
    ASSERT_TRUE(torvel::testsupport::WriteFileText(text, "no picture"));
    // The last two paths are a file that does not exist and the folder itself. Since 1 is also the
    // answer on failure, it does not show that a picture can be read.
    for (const std::string& path : {png, untagged, text, folder.path() + "/missing.jpg", folder.path()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(GfxPictureOrientation(path), 1);
    }
    GfxPicture read;
    std::string error;
    EXPECT_TRUE(GfxReadPicture(png, &read, 0, &error)) << error;
    EXPECT_EQ(Corners(read), "RGBW");
    // Reading, unlike asking for the orientation, does report the failure, and gives a reason.
    EXPECT_FALSE(GfxReadPicture(text, &read, 0, &error));
    EXPECT_FALSE(error.empty());
}

} // namespace

namespace {

// Formats this system's image reader may have no plug-in for are read
// through the still decoder: a thumbnail and a full read, the right way up
// and at the bound, whatever characters the name holds.
TEST_F(PictureFiles, PicturesWithoutAnImagePlugInAreStillRead)
{
    for (const char* extension : {".tif", ".tiff", ".webp", ".png", ".bmp"}) {
        SCOPED_TRACE(extension);
        EXPECT_TRUE(GfxCanReadPictureExtension(extension));
        // The spaces and "%d" matter: a decoder that takes names as patterns would see a numbered
        // sequence here instead of one file.
        const std::string path = folder.path() + "/odd 100%d name" + extension;
        // Made under a plain name and then renamed, because the tool that makes the picture would
        // itself expand "%d" in an output name.
        std::filesystem::rename(makeStored("plain", extension), path);
        GfxPicture read;
        std::string error;
        ASSERT_TRUE(GfxReadPicture(path, &read, 0, &error)) << error;
        EXPECT_EQ(read.width, 64);
        EXPECT_EQ(read.height, 32);
        EXPECT_EQ(Corners(read), "RGBW");
        // The top byte is alpha; a picture stored without transparency must read as fully opaque.
        EXPECT_EQ(read.words[0] >> 24, 0xFFu);

        GfxPicture small;
        ASSERT_TRUE(GfxReadPicture(path, &small, 16, &error)) << error;
        EXPECT_EQ(small.width, 16);
        EXPECT_EQ(small.height, 8);

        const std::string thumbnail = folder.path() + "/thumb" + extension + ".jpg";
        ASSERT_TRUE(GfxWriteJPEGThumbnail(path, thumbnail, 32, &error)) << error;
        GfxPicture thumb;
        ASSERT_EQ(GfxReadJPEGFile(thumbnail, &thumb), GfxJPEGRead::Read);
        EXPECT_EQ(thumb.width, 32);
        EXPECT_EQ(Corners(thumb), "RGBW");
    }
    // A TIFF with an orientation tag is read upright by every reader.
    const struct {
        int orientation;
        const char* corners;
    } tagged[] = {{0, "RGBW"}, {3, "WBGR"}, {5, "RBGW"}, {6, "BRWG"}, {8, "GWRB"}};
    for (const auto& c : tagged) {
        SCOPED_TRACE(c.orientation);
        const std::string path = folder.path() + "/tagged" + std::to_string(c.orientation) + ".tif";
        ASSERT_TRUE(WriteTaggedTiff(path, c.orientation));
        // Orientation 0 stands for a file written without the tag, which reads as 1, upright.
        EXPECT_EQ(GfxPictureOrientation(path), std::max(1, c.orientation));
        GfxPicture read;
        std::string error;
        ASSERT_TRUE(GfxReadPicture(path, &read, 0, &error)) << error;
        EXPECT_EQ(read.width, c.orientation >= 5 ? 32 : 64);
        EXPECT_EQ(Corners(read), c.corners);
        const std::string thumbnail = path + ".jpg";
        ASSERT_TRUE(GfxWriteJPEGThumbnail(path, thumbnail, 32, &error)) << error;
        GfxPicture thumb;
        ASSERT_EQ(GfxReadJPEGFile(thumbnail, &thumb), GfxJPEGRead::Read);
        EXPECT_EQ(Corners(thumb), c.corners);
    }
    // The match includes the dot, so "tif" is refused although ".tif" is accepted; an empty
    // extension, a lone dot and a film's extension are refused too.
    for (const char* extension : {".txt", ".mov", "", ".", "tif"})
        EXPECT_FALSE(GfxCanReadPictureExtension(extension)) << extension;

    // Damaged: named as a picture, holding none; the reason is given.
    const std::string damaged = folder.path() + "/damaged.tif";
    ASSERT_TRUE(torvel::testsupport::WriteFileText(damaged, "II*\0 not a picture"));
    GfxPicture read;
    std::string error;
    EXPECT_FALSE(GfxReadPicture(damaged, &read, 0, &error));
    EXPECT_FALSE(error.empty());
    // The thumbnail writer reads the picture first, so it must pass the failure on instead of
    // reporting success.
    EXPECT_FALSE(GfxWriteJPEGThumbnail(damaged, folder.path() + "/damaged.jpg", 32, &error));
}

// A camera's photo of 48 megapixels (8000 x 6000) read at a bounded size by
// both readers; a format decoded whole before scaling (PNG) still passes
// the image reader's own memory limit.
TEST_F(PictureFiles, LargePhotosAreReadAtTheBound)
{
    const std::string png = folder.path() + "/large.png", path = folder.path() + "/large.jpg";
    for (const std::string& name : {png, path}) {
        // A single flat colour keeps the files small on disk while the decoded picture is full
        // size: 48 million pixels at four bytes each come to 192 million bytes.
        const auto made = RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=red:s=8000x6000",
                                   "-frames:v", "1", "-q:v", "2", name});
        ASSERT_EQ(made.status, 0) << made.err;
    }
    GfxPicture read;
    std::string error;
    ASSERT_TRUE(GfxReadPicture(png, &read, 4096, &error)) << error;
    EXPECT_EQ(read.width, 4096);
    // The longer side is brought to 4096 and the other follows the 4 to 3 shape: 6000 x 4096 /
    // 8000 = 3072.
    EXPECT_EQ(read.height, 3072);
    EXPECT_EQ(ColourAt(read, 2000, 1500), 'R');
    GfxPicture jpeg;
    // Half the other bound, so the JPEG reader is shown to follow its own argument: 8000 x 6000
    // comes to 2048 x 1536.
    ASSERT_EQ(GfxReadJPEGFile(path, &jpeg, 2048), GfxJPEGRead::Read);
    EXPECT_EQ(jpeg.width, 2048);
    EXPECT_EQ(jpeg.height, 1536);
    // Sampled near the middle, to show that the scaled picture holds real colour and not merely
    // the right size.
    EXPECT_EQ(ColourAt(jpeg, 1000, 700), 'R');
}

} // namespace
