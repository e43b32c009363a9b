/*
 * Runs the photo library and the picture drawing against real files in a temporary folder made for
 * each test. The library tests build albums on disk, ask for their pictures and wait for the
 * thumbnails, which are made in the background. The drawing tests check the fitting, the kinds of
 * read result and the retry of a missing file. The pictures come from the ffmpeg command, which
 * has to be installed.
 */
#include "photos/KXPhotoLibrary.h"
#include "photos/PQPhoto.h"
#include "platform/gfx/PictureFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class PhotoLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp puts the chosen name over the X's.
        char pattern[] = "/tmp/torvel-photos-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mRoot = pattern;
        fs::create_directories(mRoot / "library" / "Holiday");
        fs::create_directories(mRoot / "library" / ".hidden");
        fs::create_directories(mRoot / "elsewhere");
    }
    void TearDown() override { fs::remove_all(mRoot); }
    // The extension of the path picks the format ffmpeg writes. A failed ASSERT leaves this helper
    // but not the test that called it, so later checks may fail as well.
    void picture(const fs::path& path, const char* size)
    {
        const std::string command = std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=") + size +
                                    " -frames:v 1 '" + path.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    fs::path mRoot;
};

TEST_F(PhotoLibraryTest, AlbumsPicturesAndThumbnails)
{
    const fs::path lib = mRoot / "library";
    picture(lib / "b.jpg", "640x480");
    picture(lib / "a.png", "800x600");
    picture(lib / "Holiday" / "beach.JPG", "1024x768");
    std::ofstream(lib / "movie.mov") << "not read";
    std::ofstream(lib / "notes.txt") << "left out";
    // Its name passes for a JPEG, but opening a pipe that has no writer would block, so the
    // library has to tell it by its file type.
    ASSERT_EQ(mkfifo((lib / "pipe.jpg").c_str(), 0600), 0);       // never opened
    fs::create_directory_symlink(mRoot / "elsewhere", lib / "Linked"); // not an album

    KXPhotoLibrary library(lib.string(), (mRoot / "thumbs").string());
    // Album 0 is the library folder itself and Holiday follows; .hidden and the linked folder do
    // not count.
    ASSERT_EQ(library.albums().size(), 2u);
    EXPECT_EQ(library.albums()[1].name, "Holiday");
    auto pictures = library.picturesOfAlbum(0);
    // The pictures a and b and the movie, in order of name although b was made first; the text
    // file and the pipe are left out.
    ASSERT_EQ(pictures.size(), 3u);
    EXPECT_EQ(pictures[0]->caption(), "a");
    EXPECT_EQ(pictures[1]->caption(), "b");
    EXPECT_TRUE(pictures[2]->isMovieClip());
    ASSERT_TRUE(library.waitForThumbnails(60));
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(pictures[i]->thumbnailReady());
        GfxPicture thumb;
        ASSERT_EQ(GfxReadJPEGFile(pictures[i]->thumbnailPath(), &thumb), GfxJPEGRead::Read);
        EXPECT_EQ(thumb.width, KXPhotoLibrary::kThumbnailSide);
        // Both sources are 4:3, so one height serves for the two: 640 × 480 and 800 × 600 each
        // shrink to 320 × 240.
        EXPECT_EQ(thumb.height, 240);
    }
    // A second look finds the thumbnails made: nothing is queued again.
    KXPhotoLibrary again(lib.string(), (mRoot / "thumbs").string());
    // Checked without waiting: the thumbnails must be found in the folder the first library
    // filled.
    for (const auto& p : again.picturesOfAlbum(0))
        EXPECT_EQ(p->thumbnailReady(), !p->isMovieClip());
    // The one picture is beach.JPG, so capitals in the extension are accepted.
    EXPECT_EQ(again.picturesOfAlbum(1).size(), 1u);
    EXPECT_TRUE(again.picturesOfAlbum(7).empty());
}

// Only the album shown has its thumbnails made: leaving an album drops
// what it still had queued, and showing an album again queues nothing twice.
TEST_F(PhotoLibraryTest, TheThumbnailQueueFollowsTheAlbumShown)
{
    const fs::path lib = mRoot / "library";
    fs::create_directories(lib / "Many");
    const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=size=2400x1800 -frames:v 12 -q:v 2 '" +
                                (lib / "Many" / "shot%02d.jpg").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    picture(lib / "Holiday" / "beach.jpg", "640x480");
    KXPhotoLibrary library(lib.string(), (mRoot / "thumbs").string());
    ASSERT_EQ(library.albums().size(), 3u);
    ASSERT_EQ(library.albums()[2].name, "Many");
    // Can queue up to twelve thumbnails. Asking for Holiday next must drop those not yet started;
    // otherwise as many as thirteen could be pending.
    EXPECT_EQ(library.picturesOfAlbum(2).size(), 12u);
    ASSERT_EQ(library.picturesOfAlbum(1).size(), 1u);
    // The beach, and at most the one picture of the left album being made.
    EXPECT_LE(library.pendingThumbnails(), 2u);
    // Shown again: its list is the one worked on, queued once.
    const auto holiday = library.picturesOfAlbum(1);
    ASSERT_EQ(holiday.size(), 1u);
    EXPECT_LE(library.pendingThumbnails(), 2u);
    ASSERT_TRUE(library.waitForThumbnails(60));
    EXPECT_EQ(library.pendingThumbnails(), 0u);
    EXPECT_TRUE(holiday[0]->thumbnailReady());
}

// A thumbnail still being made is tried again at every redraw but logged once.
TEST_F(PhotoLibraryTest, APendingThumbnailIsLoggedOnce)
{
    const std::string missing = (mRoot / "pending.jpg").string();
    // The count covers the whole process, so the test compares against its value at the start.
    const int decodes = PQPhoto::decodeCount();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i)
        PQPhoto::drawImageFromPath(missing, LMMakeRect(0, 0, 100, 100), false, 1.0f);
    const std::string log = testing::internal::GetCapturedStderr();
    // Each miss clears the cached path, so all three draws try the file.
    EXPECT_EQ(PQPhoto::decodeCount(), decodes + 3);
    std::size_t lines = 0;
    for (std::size_t at = log.find("not loaded (no URL for path)"); at != std::string::npos;
         at = log.find("not loaded (no URL for path)", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
}

TEST_F(PhotoLibraryTest, PhotoDrawingFitsAndCachesOnePicture)
{
    // 640 × 480 into 300 × 150: s = 0.3125, 200 × 150 at (50, 0).
    const LMRect r = PQFitAndCenterSizeInRect(LMMakeSize(640, 480), LMMakeRect(0, 0, 300, 150));
    EXPECT_FLOAT_EQ(r.origin.x, 50);
    EXPECT_FLOAT_EQ(r.origin.y, 0);
    EXPECT_FLOAT_EQ(r.size.width, 200);
    EXPECT_FLOAT_EQ(r.size.height, 150);
    const LMRect same = PQFitAndCenterSizeInRect(LMMakeSize(640, 480), LMMakeRect(5, 5, 0, 0));
    EXPECT_FLOAT_EQ(same.size.width, 640);

    picture(mRoot / "one.jpg", "640x480");
    // A file that exists but is no JPEG must be told apart from one that is missing.
    picture(mRoot / "two.png", "64x48");
    GfxPicture read;
    EXPECT_EQ(GfxReadJPEGFile((mRoot / "one.jpg").string(), &read), GfxJPEGRead::Read);
    EXPECT_EQ(read.width, 640);
    EXPECT_EQ(GfxReadJPEGFile((mRoot / "two.png").string(), &read), GfxJPEGRead::NotJPEG);
    EXPECT_EQ(GfxReadJPEGFile((mRoot / "missing.jpg").string(), &read), GfxJPEGRead::NoURL);
    // The folder exists, yet it reads as NoURL, the same as a missing file.
    EXPECT_EQ(GfxReadJPEGFile(mRoot.string(), &read), GfxJPEGRead::NoURL);
}

} // namespace
