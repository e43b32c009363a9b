// Pictures stored turned, with an orientation tag, read upright by every
// reader: the photo library's thumbnails, the still preview's JPEG reader
// and the plain picture reader the pan-and-zoom renders use.
#include "platform/gfx/PictureFiles.h"

#include "testsupport/FileBytes.h"
#include "testsupport/OrientedJPEG.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using torvel::testsupport::RunTool;

// The nearest of the four fixture colours: R, G, B or W.
char ColourAt(const GfxPicture& picture, int x, int y)
{
    const std::uint32_t w = picture.words[std::size_t(y) * picture.width + x];
    const int r = int(w >> 16 & 0xFF), g = int(w >> 8 & 0xFF), b = int(w & 0xFF);
    const struct {
        char name;
        int r, g, b;
    } colours[] = {{'R', 255, 0, 0}, {'G', 0, 255, 0}, {'B', 0, 0, 255}, {'W', 255, 255, 255}};
    char best = '?';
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
    const int in = 2;
    return {ColourAt(p, in, in), ColourAt(p, p.width - 1 - in, in), ColourAt(p, in, p.height - 1 - in),
            ColourAt(p, p.width - 1 - in, p.height - 1 - in)};
}

class PictureFiles : public ::testing::Test {
protected:
    torvel::testsupport::TempFolder folder;

    // A 64 x 32 picture stored as red | green over blue | white.
    std::string makeStored(const std::string& name, const char* extension = ".jpg")
    {
        const std::string path = folder.path() + "/" + name + extension;
        const auto made = RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=red:s=32x16", "-f",
                                   "lavfi", "-i", "color=lime:s=32x16", "-f", "lavfi", "-i", "color=blue:s=32x16",
                                   "-f", "lavfi", "-i", "color=white:s=32x16", "-filter_complex",
                                   "[0][1]hstack[t];[2][3]hstack[b];[t][b]vstack", "-frames:v", "1", "-q:v", "2",
                                   path});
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
        const bool portrait = c.orientation >= 5;
        const int width = portrait ? 32 : 64, height = portrait ? 64 : 32;

        GfxPicture read;
        std::string error;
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
        EXPECT_EQ(GfxPictureOrientation(thumbnail), 1);
        GfxPicture thumb;
        ASSERT_EQ(GfxReadJPEGFile(thumbnail, &thumb), GfxJPEGRead::Read);
        EXPECT_EQ(thumb.width, width / 2);
        EXPECT_EQ(thumb.height, height / 2);
        EXPECT_EQ(Corners(thumb), c.corners);

        // Scaled down on reading, still upright.
        GfxPicture small;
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
    for (const std::string& path : {png, untagged, text, folder.path() + "/missing.jpg", folder.path()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(GfxPictureOrientation(path), 1);
    }
    GfxPicture read;
    std::string error;
    EXPECT_TRUE(GfxReadPicture(png, &read, 0, &error)) << error;
    EXPECT_EQ(Corners(read), "RGBW");
    EXPECT_FALSE(GfxReadPicture(text, &read, 0, &error));
    EXPECT_FALSE(error.empty());
}

} // namespace
