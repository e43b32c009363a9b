// A still's copy in the project's media folder and its thumbnail, on
// pictures made with ffmpeg: copied unchanged without a colour profile,
// colour-matched into JPEG data with one, thumbnails at most 240 pixels on
// a side named beside the copy.
#include "import/KXStillCopy.h"
#include "platform/loom/foundation/LMException.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace {

using torvel::testsupport::ReadFileBytes;
using torvel::testsupport::RunTool;
using torvel::testsupport::TempFolder;
using torvel::testsupport::ToolOnPath;
using torvel::testsupport::WriteFileBytes;

void Put32(std::vector<std::uint8_t>* bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        (*bytes)[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// A display profile whose red and green colorants are the standard ones
// swapped: a red pixel stored under it is a green one on the screen.
std::vector<std::uint8_t> SwappedProfile()
{
    struct XYZ {
        double x, y, z;
    };
    const XYZ white{0.9642, 1.0, 0.8249}, red{0.4361, 0.2225, 0.0139}, green{0.3851, 0.7169, 0.0971},
        blue{0.1431, 0.0606, 0.7141};
    const std::pair<const char*, XYZ> colours[] = {{"wtpt", white}, {"rXYZ", green}, {"gXYZ", red}, {"bXYZ", blue}};
    const char* curves[] = {"rTRC", "gTRC", "bTRC"};
    const std::size_t tags = 7, table = 128 + 4 + 12 * tags;
    std::vector<std::uint8_t> p(table + 4 * 20 + 16, 0);
    auto sig = [&](std::size_t at, const char* s) { std::copy(s, s + 4, p.begin() + static_cast<long>(at)); };
    Put32(&p, 0, static_cast<std::uint32_t>(p.size()));
    Put32(&p, 8, 0x02100000);
    sig(12, "mntr");
    sig(16, "RGB ");
    sig(20, "XYZ ");
    sig(36, "acsp");
    auto fixed = [](double v) { return static_cast<std::uint32_t>(std::lround(v * 65536)); };
    Put32(&p, 68, fixed(white.x));
    Put32(&p, 72, fixed(white.y));
    Put32(&p, 76, fixed(white.z));
    Put32(&p, 128, tags);
    std::size_t entry = 132, data = table;
    for (const auto& [name, c] : colours) {
        sig(entry, name);
        Put32(&p, entry + 4, static_cast<std::uint32_t>(data));
        Put32(&p, entry + 8, 20);
        entry += 12;
        sig(data, "XYZ ");
        Put32(&p, data + 8, fixed(c.x));
        Put32(&p, data + 12, fixed(c.y));
        Put32(&p, data + 16, fixed(c.z));
        data += 20;
    }
    sig(data, "curv");
    Put32(&p, data + 8, 1);
    p[data + 12] = 0x02; // gamma 2.2 as u8Fixed8
    p[data + 13] = 0x33;
    for (const char* name : curves) {
        sig(entry, name);
        Put32(&p, entry + 4, static_cast<std::uint32_t>(data));
        Put32(&p, entry + 8, 14);
        entry += 12;
    }
    return p;
}

// The JPEG with the profile in an "ICC_PROFILE" segment after its start.
std::vector<std::uint8_t> WithProfile(const std::vector<std::uint8_t>& jpeg, const std::vector<std::uint8_t>& profile)
{
    const std::string name("ICC_PROFILE\0", 12);
    const std::size_t length = 2 + name.size() + 2 + profile.size();
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), {0xFF, 0xE2, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), {1, 1});
    out.insert(out.end(), profile.begin(), profile.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

void MakePicture(const std::string& path, const std::string& colour, int width, int height)
{
    const auto made = RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                               "color=c=" + colour + ":s=" + std::to_string(width) + "x" + std::to_string(height),
                               "-frames:v", "1", path});
    ASSERT_EQ(0, made.status) << made.err;
}

// The picture's size as ffprobe reads it, "WxH".
std::string SizeOf(const std::string& path)
{
    auto probe = RunTool({"ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0:s=x", path});
    while (!probe.out.empty() && (probe.out.back() == '\n' || probe.out.back() == '\r'))
        probe.out.pop_back();
    return probe.out;
}

// The middle pixel's red, green and blue as ffmpeg decodes the picture.
std::vector<int> MiddlePixel(const std::string& path, const std::string& folder)
{
    const std::string raw = folder + "/middle.rgb";
    if (RunTool({"ffmpeg", "-v", "error", "-y", "-i", path, "-vf", "crop=2:2", "-f", "rawvideo", "-pix_fmt", "rgb24",
                 raw})
            .status != 0)
        return {};
    const auto bytes = ReadFileBytes(raw);
    return bytes.size() < 3 ? std::vector<int>{} : std::vector<int>{bytes[0], bytes[1], bytes[2]};
}

class StillCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ToolOnPath("ffmpeg") || !ToolOnPath("ffprobe"))
            GTEST_SKIP() << "ffmpeg and ffprobe are needed";
        std::filesystem::create_directory(mMedia);
    }
    TempFolder mFolder{"torvel-still-copy"};
    std::string mMedia = mFolder / "Media";
};

// Without a profile the bytes are copied; the thumbnail beside the copy
// takes the next name with "_" when the ".jpg" name is the copy's own, and
// is at most 240 on a side, never enlarged.
TEST_F(StillCopy, PicturesAreCopiedWithThumbnailsAtMost240OnASide)
{
    struct Case {
        const char* name;
        int width, height;
        const char* thumbnailSize;
        const char* thumbnailName;
    };
    const Case cases[] = {
        {"large.jpg", 3000, 2000, "240x160", "large_1.jpg"},
        {"small.jpg", 200, 100, "200x100", "small_1.jpg"},
        {"tall.png", 300, 600, "120x240", "tall.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = mFolder / c.name;
        MakePicture(source, "blue", c.width, c.height);
        KXStillCopy copy;
        ASSERT_NO_THROW(KXCopyStillFile(source, mMedia, "", &copy));
        EXPECT_EQ(mMedia + "/" + c.name, copy.destination);
        EXPECT_FALSE(copy.converted);
        EXPECT_EQ(ReadFileBytes(source), ReadFileBytes(copy.destination));
        EXPECT_EQ(mMedia + "/" + c.thumbnailName, copy.thumbnail);
        EXPECT_EQ(c.thumbnailSize, SizeOf(copy.thumbnail));
    }
    // A second import of the same name makes a copy of its own.
    KXStillCopy again;
    ASSERT_NO_THROW(KXCopyStillFile(mFolder / "small.jpg", mMedia, "", &again));
    EXPECT_EQ(mMedia + "/small_2.jpg", again.destination);
    EXPECT_EQ(mMedia + "/small_3.jpg", again.thumbnail);
}

// A picture library's ready-made thumbnail is copied, not drawn.
TEST_F(StillCopy, AReadyMadeThumbnailIsCopied)
{
    const std::string source = mFolder / "photo.png";
    const std::string ready = mFolder / "ready.jpg";
    MakePicture(source, "blue", 640, 480);
    MakePicture(ready, "yellow", 64, 48);
    KXStillCopy copy;
    ASSERT_NO_THROW(KXCopyStillFile(source, mMedia, ready, &copy));
    EXPECT_EQ(mMedia + "/photo.jpg", copy.thumbnail);
    EXPECT_EQ(ReadFileBytes(ready), ReadFileBytes(copy.thumbnail));

    // A ready-made thumbnail gone by the time of the import fails the copy,
    // and the still copied for it goes too.
    KXStillCopy failed;
    try {
        KXCopyStillFile(source, mMedia, mFolder / "gone.jpg", &failed);
        ADD_FAILURE() << "a missing thumbnail was taken";
    } catch (const LMException& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("couldn't copy jpeg thumbnail."));
    }
    EXPECT_EQ(mMedia + "/photo_1.png", failed.destination);
    EXPECT_FALSE(std::filesystem::exists(failed.destination));
}

// A picture with a colour profile is written as JPEG data matched to the
// generic RGB profile under its own name: red stored under a profile whose
// red is green shows green, in the copy and in its thumbnail. A damaged
// profile fails the copy, leaving nothing behind.
TEST_F(StillCopy, APictureWithAColourProfileIsColourMatched)
{
    const std::string plain = mFolder / "plain.jpg";
    MakePicture(plain, "red", 64, 48);
    const std::string source = mFolder / "swapped.jpg";
    WriteFileBytes(source, WithProfile(ReadFileBytes(plain), SwappedProfile()));
    const std::vector<int> before = MiddlePixel(source, mFolder.path());
    ASSERT_EQ(3u, before.size());
    EXPECT_GT(before[0], 200); // ffmpeg shows the stored values
    KXStillCopy copy;
    ASSERT_NO_THROW(KXCopyStillFile(source, mMedia, "", &copy));
    EXPECT_TRUE(copy.converted);
    EXPECT_EQ(mMedia + "/swapped.jpg", copy.destination);
    for (const std::string& made : {copy.destination, copy.thumbnail}) {
        SCOPED_TRACE(made);
        const std::vector<int> after = MiddlePixel(made, mFolder.path());
        ASSERT_EQ(3u, after.size());
        EXPECT_LT(after[0], 60);
        EXPECT_GT(after[1], 200);
        EXPECT_LT(after[2], 60);
    }
    EXPECT_EQ("64x48", SizeOf(copy.destination));

    std::vector<std::uint8_t> damaged = SwappedProfile();
    std::fill(damaged.begin(), damaged.begin() + 40, 0x5A);
    const std::string bad = mFolder / "damaged.jpg";
    WriteFileBytes(bad, WithProfile(ReadFileBytes(plain), damaged));
    KXStillCopy failed;
    try {
        KXCopyStillFile(bad, mMedia, "", &failed);
        ADD_FAILURE() << "a damaged profile was taken";
    } catch (const LMException& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("couldn't open src profile"));
    }
    EXPECT_EQ(mMedia + "/damaged.jpg", failed.destination);
    EXPECT_FALSE(std::filesystem::exists(failed.destination));
}

// A CMYK JPEG carrying a CMYK profile is matched through that profile from
// its inks as stored: plainly, or inverted when the file says so. Magenta
// and yellow ink under a profile that prints them red shows red (read the
// other way round the inks would be cyan and black, a near-black).
TEST_F(StillCopy, ACMYKPictureWithItsProfileIsColourMatched)
{
    if (!ToolOnPath("python3"))
        GTEST_SKIP() << "python3 is needed";
    const struct {
        const char* name;
        bool inverted;
    } cases[] = {{"plain-inks.jpg", false}, {"inverted-inks.jpg", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = mFolder / c.name;
        std::vector<std::string> make{"python3", TORVEL_TESTSUPPORT_DIR "/cmyk-jpeg.py", source, "0", "255", "255",
                                      "0", "--width", "320", "--height", "200"};
        if (c.inverted)
            make.push_back("--inverted");
        const auto made = RunTool(make);
        ASSERT_EQ(0, made.status) << made.err;
        KXStillCopy copy;
        ASSERT_NO_THROW(KXCopyStillFile(source, mMedia, "", &copy));
        EXPECT_TRUE(copy.converted);
        EXPECT_EQ(mMedia + "/" + c.name, copy.destination);
        EXPECT_EQ("320x200", SizeOf(copy.destination));
        EXPECT_EQ("240x150", SizeOf(copy.thumbnail));
        for (const std::string& written : {copy.destination, copy.thumbnail}) {
            SCOPED_TRACE(written);
            const std::vector<int> rgb = MiddlePixel(written, mFolder.path());
            ASSERT_EQ(3u, rgb.size());
            EXPECT_GT(rgb[0], 200);
            EXPECT_LT(rgb[1], 60);
            EXPECT_LT(rgb[2], 60);
        }
    }
}

} // namespace
