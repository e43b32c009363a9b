// The data-disc burner's rules: the largest burner, whether the package
// fits, and which media it takes.
#include "share/burner/KXROMBurner.h"

#include <gtest/gtest.h>

namespace {

// Support level defaults to a usable one, so a test names it only when the level itself is under
// test.
DRDeviceInfo Drive(bool dvd, bool cd, DRSupportLevel level = DRSupportLevel::VendorSupported)
{
    DRDeviceInfo device;
    device.canWriteDVD = dvd;
    device.canWriteCD = cd;
    device.supportLevel = level;
    return device;
}

} // namespace

TEST(ROMBurner, TheLargestUsableBurnerGivesTheCapacity)
{
    const DRDeviceInfo cdOnly = Drive(false, true);
    const DRDeviceInfo dvd = Drive(true, true);
    // No drives at all gives 0, the same answer as a drive that writes neither CD nor DVD.
    EXPECT_EQ(KXROMBurner::largestBurnerSize({}), 0u);
    EXPECT_EQ(KXROMBurner::largestBurnerSize({cdOnly}), 692'060'160u);
    // The largest capacity wins wherever that drive stands in the list, which is why both orders
    // are tried.
    EXPECT_EQ(KXROMBurner::largestBurnerSize({cdOnly, dvd}), 4'928'307'200u);
    EXPECT_EQ(KXROMBurner::largestBurnerSize({dvd, cdOnly}), 4'928'307'200u);
    // The unsupported drive could write DVDs, yet it is passed over and the CD drive's 692,060,160
    // is the answer.
    EXPECT_EQ(KXROMBurner::largestBurnerSize({Drive(true, true, DRSupportLevel::Unsupported), cdOnly}), 692'060'160u);
    EXPECT_EQ(KXROMBurner::largestBurnerSize({Drive(false, false)}), 0u);
}

TEST(ROMBurner, OnlyAPackageThatFitsIsBurnt)
{
    using Fit = KXROMBurner::Fit;
    const uint64_t dvd = KXROMBurner::kDVDCapacity;
    // The limit is inclusive: a size equal to the capacity still burns, and one byte more does
    // not.
    EXPECT_EQ(KXROMBurner::fitForProject(dvd, 10, 0, dvd), Fit::Burn);
    // All of it essential and still too large: no burn of a disc that
    // cannot hold it.
    EXPECT_EQ(KXROMBurner::fitForProject(dvd + 1, dvd + 1, 0, dvd), Fit::TooBigSorry);
    EXPECT_EQ(KXROMBurner::fitForProject(dvd + 1, dvd, 0, dvd), Fit::TooBigSorry);
    EXPECT_EQ(KXROMBurner::fitForProject(dvd + 100, dvd + 50, 10, dvd), Fit::TooBigTrash);
    EXPECT_EQ(KXROMBurner::fitForProject(dvd + 100, dvd + 50, 60, dvd), Fit::TooBigSorry);
}

TEST(ROMBurner, OnlyBlankRecordableMediaLargeEnoughAreTaken)
{
    struct Case {
        uint64_t project;
        DRMediaType type;
        uint64_t used;
        uint64_t free;
        bool suitable;
        const char* prompt;
    };
    // For CDs with 300,000 free, 692,060,160 passes and 700,000,000 is too small. Up to 100 used
    // and at least 10,000 free still count as blank; 101 used or 9999 free do not. The CDR row
    // with 200 used is also too large, but the blank check answers first.
    const Case cases[] = {
        {700'000'000, DRMediaType::CDR, 0, 300'000, false, "burnDVDROMmediaTooSmall-msg"},
        {700'000'000, DRMediaType::CDRW, 0, 300'000, false, "burnDVDROMmediaTooSmall-msg"},
        {700'000'000, DRMediaType::DVDR, 0, 2'000'000, true, ""},
        {692'060'160, DRMediaType::CDR, 0, 300'000, true, ""},
        {1000, DRMediaType::DVDRW, 100, 10'000, true, ""},
        {1000, DRMediaType::DVDPlusRW, 101, 10'000, false, "burnDVDROMmediaNotBlank-msg"},
        {1000, DRMediaType::CDR, 0, 9999, false, "burnDVDROMmediaNotBlank-msg"},
        {700'000'000, DRMediaType::CDR, 200, 300'000, false, "burnDVDROMmediaNotBlank-msg"},
        {1000, DRMediaType::DVDPlusR, 0, 2'000'000, false, "burnDVDROMnonrecordableMedia-msg"},
        {1000, DRMediaType::DVDROM, 0, 0, false, "burnDVDROMnonrecordableMedia-msg"},
        {1000, DRMediaType::None, 0, 0, false, "burnDVDROMnonrecordableMedia-msg"},
    };
    for (const Case& c : cases) {
        // A new string for each row keeps an earlier row's message from leaking in. Suitable rows
        // expect it to be still empty.
        std::string prompt;
        EXPECT_EQ(KXROMBurner::mediaIsSuitable(c.project, DRMediaInfo{c.type, c.used, c.free}, &prompt), c.suitable)
            << static_cast<int>(c.type) << " " << c.used << " " << c.free;
        EXPECT_EQ(prompt, c.prompt);
    }
}
