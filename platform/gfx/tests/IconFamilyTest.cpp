/*
 * Checks icon families in three ways: pictures written to icns bytes and read back, damaged or
 * unreadable input told apart, and a folder's icon set through a hidden PNG and a .directory
 * entry. The helpers assemble icns bytes by hand, so the tests can feed in older packed members
 * and wrong lengths. A member goes through member() first and then family(), which adds the outer
 * header. The fixture gives each test a temporary folder of its own and removes it afterwards.
 */
#include "platform/gfx/IconFamily.h"

#include "platform/flint/FLFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

// One 32-bit word per pixel, alpha in the top byte. The side is widened to size_t before
// multiplying, so the product is not computed in int.
GfxPicture solid(int side, std::uint32_t word)
{
    GfxPicture picture;
    picture.width = picture.height = side;
    picture.words.assign(std::size_t(side) * side, word);
    return picture;
}

// Lengths in an icns file have the highest byte first on every machine, so the bytes are taken by
// shifting and not copied from memory. 264 becomes 00 00 01 08.
void appendBE32(std::string* bytes, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes->push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The type must have four characters; its terminator is left out. The length counts the 8 header
// bytes too, so 256 bytes of mask give 264.
std::string member(const char type[5], const std::string& data)
{
    std::string bytes(type, 4);
    appendBE32(&bytes, static_cast<std::uint32_t>(data.size() + 8));
    return bytes + data;
}

// Same header layout as a member, with the total again including its own 8 bytes. An empty
// argument gives a valid family of 8 bytes without members.
std::string family(const std::string& members)
{
    std::string bytes = "icns";
    appendBE32(&bytes, static_cast<std::uint32_t>(members.size() + 8));
    return bytes + members;
}

// One channel of 256 equal bytes, packed: two runs of 128 (0xFD = 128).
std::string packedPlane(unsigned char value)
{
    // A control byte of 0x80 or more repeats the next byte, control minus 125 times: 0xFD is 253,
    // so 128. Two such runs fill the 16 by 16 pixels of one channel.
    return std::string{'\xFD', static_cast<char>(value), '\xFD', static_cast<char>(value)};
}

// Opened as binary, so PNG bytes and line ends come back unchanged.
std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class IconFamilyTest : public ::testing::Test {
protected:
    fs::path folder;
    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the X characters in place with the name it
        // chose.
        char pattern[] = "/tmp/torvel-iconfamily-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        folder = pattern;
    }
    // remove_all deletes links themselves and does not follow them, so the links made by the tests
    // do no harm here.
    void TearDown() override { fs::remove_all(folder); }
};

} // namespace

// PNG members written and read back with their pixels, smallest first; the
// older packed forms with their masks read as pictures of their size, a PNG
// of the same size preferred.
TEST_F(IconFamilyTest, PNGAndOlderMembersReadBackTheirPixels)
{
    IconFamily written;
    // Given out of size order, so the 16, 32, 256 order below must come from the code under test.
    written.pictures = {solid(16, 0xFF102030u), solid(256, 0x80C0A090u), solid(32, 0x00000000u)};
    // One pixel differs from the rest, so the checks on words 0 and 1 also show that pixels keep
    // their places. The half-transparent 0x80C0A090 must return exactly, without rounding of its
    // colours by the alpha.
    written.pictures[1].words[0] = 0xFF00FF00u;
    std::string bytes;
    ASSERT_TRUE(IconFamilyData(written, &bytes));
    EXPECT_EQ(bytes.compare(0, 4, "icns"), 0);

    IconFamily read;
    ASSERT_EQ(IconFamilyFromData(bytes, &read), IconFamilyRead::Read);
    ASSERT_EQ(read.pictures.size(), 3u);
    EXPECT_EQ(read.pictures[0].width, 16);
    EXPECT_EQ(read.pictures[1].width, 32);
    EXPECT_EQ(read.pictures[2].width, 256);
    EXPECT_EQ(read.pictures[0].words[5], 0xFF102030u);
    EXPECT_EQ(read.pictures[2].words[0], 0xFF00FF00u);
    EXPECT_EQ(read.pictures[2].words[1], 0x80C0A090u);
    ASSERT_TRUE(read.folderPicture());
    EXPECT_EQ(read.folderPicture()->width, 256);

    // 'is32' packed red, green and blue with its mask; 'il32' plain, without one.
    const std::string older = member("is32", packedPlane(0x11) + packedPlane(0x22) + packedPlane(0x33)) +
                              member("s8mk", std::string(256, '\x7F')) +
                              member("il32", std::string(1024, '\x40') + std::string(1024, '\x50') + std::string(1024, '\x60')) +
                              member("TOC ", std::string(8, '\0'));
    // The 256 mask bytes become the alpha of the 16-pixel picture. The 32-pixel one has 3 times
    // 1024 bytes, the full size of its channels, so it is read as unpacked, and without a mask it
    // is opaque. The "TOC " member adds no picture, which leaves two.
    ASSERT_EQ(IconFamilyFromData(family(older), &read), IconFamilyRead::Read);
    ASSERT_EQ(read.pictures.size(), 2u);
    // The last pixel, which is right only when both runs of each channel were unpacked.
    EXPECT_EQ(read.pictures[0].words[255], 0x7F112233u);
    EXPECT_EQ(read.pictures[1].words[0], 0xFF405060u);

    // Sizes no member holds, and pictures that are not square, are refused.
    for (GfxPicture odd : {solid(48, 0xFFFFFFFFu), solid(20, 0xFFFFFFFFu)}) {
        IconFamily bad;
        bad.pictures = {odd};
        EXPECT_FALSE(IconFamilyData(bad, &bytes));
    }
    GfxPicture tall = solid(16, 0xFFFFFFFFu);
    tall.height = 32;
    // The word count is made to fit the new height, so the shape alone is the reason for the
    // refusal.
    tall.words.resize(16 * 32);
    EXPECT_FALSE(IconFamilyData(IconFamily{{tall}}, &bytes));
}

TEST_F(IconFamilyTest, DamagedDataReadsAsDamaged)
{
    IconFamily good;
    good.pictures = {solid(32, 0xFF336699u)};
    std::string bytes;
    ASSERT_TRUE(IconFamilyData(good, &bytes));
    // The headers agree; the picture inside ends early.
    const std::string png = bytes.substr(16);
    // Wrapped anew so that both lengths match the shortened data; just the PNG decoder can notice
    // the missing 20 bytes.
    const std::string truncatedPNG = family(member("icp5", png.substr(0, png.size() - 20)));
    std::string memberPastEnd = bytes;
    // The member's length is in bytes 12 to 15. Setting byte 14 makes it at least 0x7F00, or
    // 32512, far more than this small picture holds.
    memberPastEnd[14] = '\x7F'; // the member's length runs past the family
    std::string longerThanData = bytes;
    // The family's own length is in bytes 4 to 7, so this raises the total in the same way.
    longerThanData[6] = '\x7F';
    // Strings with zero bytes are given a count of 8, as they would otherwise end at the first
    // zero. In "packed channel runs over" each pair 0xFF 0xFF repeats 130 times, so the second run
    // reaches 260 of 256 pixels. "Ends early" supplies one channel of three.
    struct Case {
        const char* what;
        std::string bytes;
        IconFamilyRead expected;
    } cases[] = {
        {"empty", "", IconFamilyRead::Damaged},
        {"another magic", "icnx" + bytes.substr(4), IconFamilyRead::Damaged},
        {"total longer than the data", longerThanData, IconFamilyRead::Damaged},
        {"total below its header", std::string("icns\0\0\0\x04", 8), IconFamilyRead::Damaged},
        {"member past the end", memberPastEnd, IconFamilyRead::Damaged},
        {"member shorter than its header", family(std::string("ic07\0\0\0\x04", 8)), IconFamilyRead::Damaged},
        {"half a member header", family("ic07"), IconFamilyRead::Damaged},
        {"PNG cut short", truncatedPNG, IconFamilyRead::Damaged},
        {"packed channel runs over", family(member("is32", std::string(12, '\xFF'))), IconFamilyRead::Damaged},
        {"packed channel ends early", family(member("is32", packedPlane(1))), IconFamilyRead::Damaged},
        {"mask of the wrong size",
         family(member("is32", packedPlane(1) + packedPlane(2) + packedPlane(3)) + member("s8mk", "xx")),
         IconFamilyRead::Damaged},
        {"no picture member", family(member("TOC ", std::string(8, '\0'))), IconFamilyRead::NoPicture},
        {"no members", family(""), IconFamilyRead::NoPicture},
    };
    for (const Case& c : cases) {
        IconFamily read;
        // Filled beforehand, so the empty check below proves that a failed read clears what the
        // caller passed in.
        read.pictures = {solid(16, 0)};
        EXPECT_EQ(IconFamilyFromData(c.bytes, &read), c.expected) << c.what;
        EXPECT_TRUE(read.pictures.empty()) << c.what;
    }

    // Files: a missing one, a link and a folder are unreadable.
    IconFamily read;
    EXPECT_EQ(IconFamilyFromFile((folder / "missing.icns").string(), &read), IconFamilyRead::Unreadable);
    std::ofstream(folder / "good.icns", std::ios::binary) << bytes;
    EXPECT_EQ(IconFamilyFromFile((folder / "good.icns").string(), &read), IconFamilyRead::Read);
    // The target has just been read successfully, so being a link is the sole reason for this
    // refusal.
    fs::create_symlink(folder / "good.icns", folder / "link.icns");
    EXPECT_EQ(IconFamilyFromFile((folder / "link.icns").string(), &read), IconFamilyRead::Unreadable);
    EXPECT_EQ(IconFamilyFromFile(folder.string(), &read), IconFamilyRead::Unreadable);
}

// The folder's icon: the picture file (typed as an icon file, hidden) and
// its desktop entry, whose other lines stay; nothing through links.
TEST_F(IconFamilyTest, FolderIconIsThePictureFileAndTheDesktopEntry)
{
    IconFamily icon;
    // Sizes on both sides of the 256 limit: 512 is too large, so 128 has to be chosen over 16. The
    // colours tell which one was written.
    icon.pictures = {solid(16, 0xFF0000FFu), solid(128, 0xFF00FF00u), solid(512, 0xFFFF0000u)};
    const fs::path target = folder / "Media";
    fs::create_directory(target);
    std::string error;
    ASSERT_TRUE(IconFamilySetFolderIcon(icon, target.string(), &error)) << error;
    IconFamily picture;
    std::string png = readText(target / ".folder-icon.png");
    // The PNG signature. The hex escape ends before the P, which is not a hex digit.
    ASSERT_EQ(png.compare(0, 4, "\x89PNG"), 0);
    // The picture file is read back through a one-member family.
    ASSERT_EQ(IconFamilyFromData(family(member("ic07", png)), &picture), IconFamilyRead::Read);
    EXPECT_EQ(picture.pictures[0].width, 128) << "the largest member up to 256 points";
    EXPECT_EQ(picture.pictures[0].words[0], 0xFF00FF00u);
    EXPECT_EQ(readText(target / ".directory"), "[Desktop Entry]\nIcon=./.folder-icon.png\n");
    FLRef ref{};
    FLCatalogInfo info{};
    // The file type and the invisible flag are catalogue information and not part of the PNG's
    // bytes, so they are read through a file reference.
    ASSERT_EQ(FLPathMakeRef(reinterpret_cast<const std::uint8_t*>((target / ".folder-icon.png").c_str()), &ref, nullptr),
              noErr);
    ASSERT_EQ(FLGetCatalogInfo(&ref, kFLCatInfoDeskInfo, &info, nullptr, nullptr, nullptr), noErr);
    EXPECT_EQ(info.deskInfo.file.fileType, FourCC("icon"));
    EXPECT_TRUE(info.deskInfo.file.deskFlags & kIsInvisible);

    // An entry of the user's own keeps its other keys and groups.
    std::ofstream(target / ".directory") << "[Desktop Entry]\r\nComment=Mine\r\nIcon = folder-red\r\nIcon[de]=x\r\n"
                                            "[Other]\nIcon=kept\n";
    // Only the Icon key of [Desktop Entry] is replaced, in its place and despite the spaces around
    // its equals sign. Icon[de] is a different key and the Icon under [Other] belongs to another
    // group, so both stay. CRLF line ends become LF.
    ASSERT_TRUE(IconFamilySetFolderIcon(icon, target.string(), &error)) << error;
    EXPECT_EQ(readText(target / ".directory"),
              "[Desktop Entry]\nComment=Mine\nIcon=./.folder-icon.png\nIcon[de]=x\n[Other]\nIcon=kept\n");
    std::ofstream(target / ".directory") << "[Other]\nName=x\n";
    ASSERT_TRUE(IconFamilySetFolderIcon(icon, target.string(), &error)) << error;
    // Without a [Desktop Entry] group one is put in front, a blank line before the groups already
    // there.
    EXPECT_EQ(readText(target / ".directory"), "[Desktop Entry]\nIcon=./.folder-icon.png\n\n[Other]\nName=x\n");

    // Links: an entry that is a link is replaced, the file it led to kept;
    // a folder that is a link is refused.
    std::ofstream(folder / "outside") << "theirs";
    // The earlier calls left a regular file here, and create_symlink fails when the name is taken.
    fs::remove(target / ".directory");
    fs::create_symlink(folder / "outside", target / ".directory");
    ASSERT_TRUE(IconFamilySetFolderIcon(icon, target.string(), &error)) << error;
    // Writing through the link would have changed this file; the link itself must give way to a
    // new regular file.
    EXPECT_EQ(readText(folder / "outside"), "theirs");
    EXPECT_FALSE(fs::is_symlink(target / ".directory"));
    // The link leads to a folder that was accepted above, so the refusal is due to the link. A
    // regular file and a family without pictures are refused as well.
    fs::create_directory_symlink(target, folder / "Linked");
    EXPECT_FALSE(IconFamilySetFolderIcon(icon, (folder / "Linked").string(), &error));
    EXPECT_FALSE(IconFamilySetFolderIcon(icon, (folder / "outside").string(), &error));
    EXPECT_FALSE(IconFamilySetFolderIcon(IconFamily{}, target.string(), &error));
    EXPECT_FALSE(error.empty());
}
