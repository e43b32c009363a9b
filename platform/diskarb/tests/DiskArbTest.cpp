// The disk-mount service's reading of the mount table: which mounts it
// reports, under which identifier and flags, and the changes between two
// tables. A real mount seen by the service is tested with the audio pane's
// discs (panes/tests/AudioDiscsTest.cpp).
#include "platform/diskarb/DiskArb.h"

#include <gtest/gtest.h>

#include <cstdlib>

// Runs a hand-written table through the parser and checks what the service says of each mount that
// survives.
TEST(DiskArb, MountTableLinesReportedIdentifiersAndFlags) {
    // The type list is read at each lookup, so it must stay set while the cases are checked. The
    // trailing colon must add no further type.
    setenv("TORVEL_DISC_FILE_SYSTEMS", "tmpfs:", 1);
    const std::string table =
        "22 1 0:21 / /proc rw,nosuid shared:13 - proc proc rw\n"
        "40 1 11:0 / /media/me/Party\\040Mix ro,nosuid,nodev shared:30 master:2 - iso9660 /dev/sr0 ro\n"
        "41 1 8:17 / /media/me/USB rw,relatime - vfat /dev/sdb1 rw\n"
        "42 1 0:52 / /tmp/disc\\134x rw - tmpfs disc rw\n"
        "43 1 0:53 / /run/user rw - tmpfs tmpfs rw\n"
        "44 1 259:3 / /media/me/Movie\\011DVD ro - udf /dev/nvme0n1p3 ro\n"
        "46 1 11:0 / /mnt/again ro - iso9660 /dev/sr0 ro\n"
        "broken line\n"
        "45 1 8:1 / /no/dash rw shared:1 ext4 /dev/sda1 rw\n";
    const std::vector<DiskArbMount> mounts = DiskArbParseMountInfo(table);
    // Nine lines go in and two are dropped: "broken line" has too few fields, and number 45 lacks
    // the dash before its type.
    ASSERT_EQ(mounts.size(), 7u);
    // The index is the position among the parsed mounts, in table order. The proc mount has
    // neither a device source nor a disc type and is not reported, while the two tmpfs mounts are
    // reported only because of the variable. The udf mount counts as a disc by its type, although
    // its device is no optical drive.
    const struct {
        std::size_t index;
        const char* mountPoint;
        bool reported;
        const char* identifier;
        uint32_t flags;
    } cases[] = {
        {0, "/proc", false, "mount-22", 0},
        {1, "/media/me/Party Mix", true, "sr0-40", kDiskArbIsCompactDisc | kDiskArbIsReadOnly},
        {2, "/media/me/USB", true, "sdb1-41", 0},
        {3, "/tmp/disc\\x", true, "mount-42", kDiskArbIsCompactDisc},
        {4, "/run/user", true, "mount-43", kDiskArbIsCompactDisc},
        {5, "/media/me/Movie\tDVD", true, "nvme0n1p3-44", kDiskArbIsCompactDisc | kDiskArbIsReadOnly},
        // The same device mounted a second time: an identifier of its own.
        {6, "/mnt/again", true, "sr0-46", kDiskArbIsCompactDisc | kDiskArbIsReadOnly},
    };
    for (const auto& c : cases) {
        const DiskArbMount& mount = mounts[c.index];
        EXPECT_EQ(mount.mountPoint, c.mountPoint);
        EXPECT_EQ(DiskArbReportsMount(mount), c.reported) << c.mountPoint;
        EXPECT_EQ(DiskArbIdentifier(mount), c.identifier) << c.mountPoint;
        EXPECT_EQ(DiskArbFlags(mount), c.flags) << c.mountPoint;
    }
    unsetenv("TORVEL_DISC_FILE_SYSTEMS");
    // The same parsed mount loses its flag once the variable is gone, which shows that flags are
    // worked out at each call and not stored in the mount.
    EXPECT_EQ(DiskArbFlags(mounts[3]), 0u);
    EXPECT_FALSE(DiskArbReportsMount(mounts[3]));
}

// Checks both the content and the order of the messages between two tables, then the case of one
// device mounted twice.
TEST(DiskArb, ChangesBetweenTablesUnmountFirstThenAppear) {
    const std::vector<DiskArbMount> before = DiskArbParseMountInfo(
        "22 1 0:21 / /proc rw - proc proc rw\n"
        "40 1 11:0 / /media/a ro - iso9660 /dev/sr0 ro\n"
        "41 1 11:1 / /media/b ro - iso9660 /dev/sr1 ro\n");
    // b leaves, the same number comes back at another place (moved), c arrives.
    const std::vector<DiskArbMount> after = DiskArbParseMountInfo(
        "22 1 0:21 / /proc rw - proc proc rw\n"
        "40 1 11:0 / /media/a2 ro - iso9660 /dev/sr0 ro\n"
        "50 1 11:2 / /media/c ro - iso9660 /dev/sr2 ro\n"
        "51 1 0:30 / /sys/x rw - sysfs sysfs rw\n");
    const std::vector<DiskArbMessage> changes = DiskArbChanges(before, after);
    std::vector<std::pair<int32_t, std::string>> seen;
    for (const DiskArbMessage& message : changes)
        seen.emplace_back(message.kind, message.diskIdentifier + " " + message.mountPoint);
    // Number 40 shows up twice, as it left /media/a and appeared at /media/a2. The new sysfs
    // mount, number 51, is missing because it has no device and no disc type, and the unchanged
    // proc mount gives nothing.
    EXPECT_EQ(seen, (std::vector<std::pair<int32_t, std::string>>{{kDiskArbUnmountPostNotify, "sr0-40 /media/a"},
                                                                   {kDiskArbUnmountPostNotify, "sr1-41 /media/b"},
                                                                   {kDiskArbDiskAppeared, "sr0-40 /media/a2"},
                                                                   {kDiskArbDiskAppeared, "sr2-50 /media/c"}}));
    // A table compared with itself must give no messages.
    EXPECT_TRUE(DiskArbChanges(after, after).empty());

    // One device at two places: the one that leaves is named, the other stays.
    const std::vector<DiskArbMount> twice = DiskArbParseMountInfo(
        "40 1 11:0 / /media/a ro - iso9660 /dev/sr0 ro\n"
        "52 1 11:0 / /media/a-again ro - iso9660 /dev/sr0 ro\n");
    // The second table holds number 52 alone, so only number 40 has left. Both share /dev/sr0, and
    // just the number in the identifier tells them apart.
    const std::vector<DiskArbMessage> left = DiskArbChanges(twice, {twice[1]});
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].kind, kDiskArbUnmountPostNotify);
    EXPECT_EQ(left[0].diskIdentifier, "sr0-40");
    EXPECT_NE(DiskArbIdentifier(twice[0]), DiskArbIdentifier(twice[1]));
}
