// A folder burnt onto a file standing in for a burner, read back by
// xorriso and isoinfo.
#include "platform/discrec/DRDevice.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

using namespace torvel::testsupport;
namespace fs = std::filesystem;

// Follows one package through a whole burn: the blank medium before it, the names and volume name
// on the disc, the extracted bytes, and the used space afterwards. A machine without the two
// reading tools skips the test.
TEST(DRBurn, AFolderBurntOntoAFileDriveReadsBackByteForByte)
{
    if (!ToolOnPath("xorriso") || !ToolOnPath("isoinfo"))
        GTEST_SKIP() << "xorriso and isoinfo are needed";
    TempFolder folder("discrec");
    const std::string package = folder / "My Trip.TorvelProject";
    fs::create_directories(package + "/Media");
    fs::create_directories(package + "/Shared Movies/Email");
    std::mt19937 random(7);
    // The fixed seed makes the same bytes on each run. The size is no multiple of 2048: 1464 full
    // blocks leave 1729 bytes, so the end of the file falls inside a block.
    std::vector<uint8_t> movie(3'000'001);
    for (uint8_t& byte : movie)
        byte = static_cast<uint8_t>(random());
    ASSERT_TRUE(WriteFileBytes(package + "/Media/Clip 1 with a rather long name beyond sixty-four characters.dv", movie));
    ASSERT_TRUE(WriteFileText(package + "/My Trip.TorvelProj", "<plist/>\n"));
    ASSERT_TRUE(WriteFileText(package + "/Shared Movies/Email/Trip.mov", ""));

    // A file that is not there yet is a blank medium.
    const std::string image = folder / "disc.iso";
    DRMediaInfo media;
    const auto device = DRDeviceAtAddress("stdio:" + image, &media);
    ASSERT_TRUE(device);
    EXPECT_TRUE(device->canWriteDVD);
    EXPECT_EQ(media.type, DRMediaType::DVDPlusRW);
    EXPECT_EQ(media.blocksUsed, 0u);
    EXPECT_GT(media.blocksFree, 9999u);

    int reports = 0;
    const std::string failure = DRBurnFolder("stdio:" + image, "My Trip Backup", package, [&](const DRBurnProgress&) {
        ++reports;
        return true;
    });
    ASSERT_EQ(failure, "");
    EXPECT_GT(reports, 0);

    // -J reads the Joliet tree, where mixed case and spaces survive. The volume name checked below
    // comes back in capitals with underscores instead.
    const ToolResult names = RunTool({"isoinfo", "-J", "-f", "-i", image});
    ASSERT_EQ(names.status, 0) << names.err;
    EXPECT_NE(names.out.find("/My Trip.TorvelProject/Shared Movies/Email/Trip.mov"), std::string::npos) << names.out;
    const ToolResult volume = RunTool({"isoinfo", "-d", "-i", image});
    EXPECT_NE(volume.out.find("Volume id: MY_TRIP_BACKUP"), std::string::npos) << volume.out;

    const std::string out = folder / "out";
    // xorriso copies files out to the disk only with osirrox switched on.
    const ToolResult extract = RunTool({"xorriso", "-osirrox", "on", "-indev", image, "-extract", "/", out});
    ASSERT_EQ(extract.status, 0) << extract.err;
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(package)) {
        if (!entry.is_regular_file())
            continue;
        ++files;
        const std::string copy = out + "/My Trip.TorvelProject/" + fs::relative(entry.path(), package).string();
        EXPECT_EQ(ReadFileBytes(copy), ReadFileBytes(entry.path())) << copy;
    }
    // Shows that the loop really compared the three files written above, the empty one included,
    // and did not pass by finding nothing.
    EXPECT_EQ(files, 3u);

    // The written file is no blank medium: burning onto it again would
    // lose the disc it holds.
    DRMediaInfo written;
    ASSERT_TRUE(DRDeviceAtAddress("stdio:" + image, &written));
    // The used count rounds up while this division rounds down, hence "at least". The movie alone
    // needs 1465 blocks, well over the 100 asked for next.
    EXPECT_GE(written.blocksUsed, fs::file_size(image) / 2048);
    EXPECT_GT(written.blocksUsed, 100u);

    // Cancelled at the first report: the burn ends as cancelled.
    EXPECT_EQ(DRBurnFolder("stdio:" + (folder / "cancelled.iso"), "X", package, [](const DRBurnProgress&) { return false; }),
              "cancelled");
}

TEST(DRBurn, NoFolderOrNoDriveIsAFailureNamed)
{
    TempFolder folder("discrec");
    // The folder is checked before the drive is opened, so this error comes first. The empty
    // callback is allowed: progress is tested before it is called.
    EXPECT_EQ(DRBurnFolder("stdio:" + (folder / "a.iso"), "X", folder / "missing", {}), "no folder to burn");
    EXPECT_FALSE(DRDeviceAtAddress("/dev/no-such-burner", nullptr));
}
