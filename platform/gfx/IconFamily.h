#pragma once
// Icon families: one picture at several sizes, kept as icon-family data
// ('icns' data: a big-endian header of the type and the total length, then
// members of a type code, a length and their bytes). Read are the members
// that hold a PNG picture (whatever their type code) and the older 24-bit
// forms with their 8-bit masks ('is32'/'s8mk' 16, 'il32'/'l8mk' 32,
// 'ih32'/'h8mk' 48, 'it32'/'t8mk' 128, run-length packed per channel);
// other members are passed over. Written are PNG members.
//
// A folder's custom icon, the way the desktop's file managers read it: the
// family's picture (the largest member up to 256 points) as the hidden
// picture file ".folder-icon.png" inside the folder, and the folder's
// desktop entry ".directory" naming it ("Icon=./.folder-icon.png", relative,
// so the icon goes with the folder when it is moved or copied).
#include "platform/gfx/PictureFiles.h"

#include <cstdint>
#include <string>
#include <vector>

// The name of the picture file a folder's custom icon keeps in the folder.
inline constexpr const char* kIconFamilyFolderPictureName = ".folder-icon.png";
// The desktop entry of a folder.
inline constexpr const char* kIconFamilyFolderEntryName = ".directory";
// Icon-family data longer than this is not read.
inline constexpr std::uint64_t kIconFamilyMaxBytes = 16u << 20;

enum class IconFamilyRead : std::uint8_t {
    Read,
    Unreadable, // no regular file at the path, or it could not be read
    Damaged,    // not icon-family data, a member past the end, a picture that does not decode
    NoPicture,  // well-formed, but no member this reader knows holds a picture
};

struct IconFamily {
    // Square pictures, ordered by size, smallest first; one per size.
    std::vector<GfxPicture> pictures;

    // The picture a folder shows: the largest up to 256 points, else the
    // smallest; nullptr when the family is empty.
    const GfxPicture* folderPicture() const;
};

IconFamilyRead IconFamilyFromData(const std::string& bytes, IconFamily* family);
// The regular file at path (a link, a FIFO or a device is not read).
IconFamilyRead IconFamilyFromFile(const std::string& path, IconFamily* family);

// Icon-family data of PNG members: 16 'icp4', 32 'icp5', 64 'icp6',
// 128 'ic07', 256 'ic08', 512 'ic09', 1024 'ic10'. False (and nothing
// written) when a picture is not square or of none of those sizes.
bool IconFamilyData(const IconFamily& family, std::string* bytes);

// Gives the folder at path (a real folder, not a link to one) the family's
// picture as its custom icon: the picture file (type 'icon', creator 'MACS',
// invisible) and the "Icon" line of the folder's desktop entry, whose other
// lines and groups are kept. Both are written whole, never through a link.
// False with the reason in *error when the family has no picture, the path
// is no folder, or a file could not be written.
bool IconFamilySetFolderIcon(const IconFamily& family, const std::string& folder, std::string* error);
