#pragma once
// File references, file specifications and catalog information.
//
// An FLRef names an existing file or folder by its identity (device and
// inode), so the same item reached by any path (a hard link, a symbolic
// link to a folder, ".." segments) gives byte-for-byte equal references,
// and a reference still names its item after the item was renamed or moved
// by the toolbox. The process keeps the item's path beside the identity;
// an item renamed behind the toolbox's back is found again only while the
// kept path still leads to it (else fnfErr).
//
// An FLSpec names an item by volume reference number, parent folder
// identifier and a name of at most 63 bytes; it may name an item that does
// not exist yet. Volume reference numbers and folder identifiers are handed
// out by process-wide registries and stay the same for the life of the
// process. A name longer than 63 bytes is shortened in the FLSpec to a form
// that ends in "#" and the item's inode number in hexadecimal; such a name
// still resolves to its item.
//
// Names are UTF-8 (the system text encoding). Type and creator codes live in
// the extended attributes "user.torvel.type" and "user.torvel.creator" (four
// bytes each); a file without them answers the codes of its extension
// (".dv" 'dvc!', ".mov" 'MooV', ".aif"/".aiff" 'AIFF', ".mp3" 'MPG3' ...).
// The rest of the Desk information is kept in "user.torvel.desk".
//
// All calls are thread-safe.

#include <cstdint>

#include "platform/flint/FLTime.h"
#include "platform/flint/FLTypes.h"

using FLVolumeRefNum = std::int16_t;
using FLDirID = std::int32_t;

// The root folder of every volume, and the parent of every root.
inline constexpr FLDirID fsRtDirID = 2;
inline constexpr FLDirID fsRtParID = 1;

struct FLRef {
    std::uint8_t hidden[80];
};

// Laid out with natural alignment (72 bytes, two of them padding after
// vRefNum), so that its fields can be used like any others; it is an
// in-memory record and is never written to a file as bytes.
struct FLSpec {
    FLVolumeRefNum vRefNum;
    FLDirID parID;
    Str63 name; // length-prefixed UTF-8
};
static_assert(sizeof(FLRef) == 80);

// A name of up to 255 bytes of UTF-8; text is also NUL-terminated.
struct FLName {
    std::uint16_t length;
    char text[256];
};

struct FLPoint {
    std::int16_t v;
    std::int16_t h;
};

// Desk information: 16 bytes, read as the file form or the folder form.
struct FLFileDeskInfo {
    OSType fileType;
    OSType fileCreator;
    std::uint16_t deskFlags;
    FLPoint location;
    std::uint16_t reservedField;
};
struct FLFolderDeskInfo {
    std::int16_t top, left, bottom, right; // the folder's window bounds
    std::uint16_t deskFlags;
    FLPoint location;
    std::uint16_t reservedField;
};
union FLDeskInfo {
    FLFileDeskInfo file;
    FLFolderDeskInfo folder;
    std::uint8_t bytes[16];
};
static_assert(sizeof(FLDeskInfo) == 16);

// Desk flags.
enum : std::uint16_t {
    kIsOnDesk = 0x0001,
    kHasCustomIcon = 0x0400,
    kIsStationery = 0x0800,
    kNameLocked = 0x1000,
    kHasBundle = 0x2000,
    kIsInvisible = 0x4000,
    kIsAlias = 0x8000,
};

// Node flags.
enum : std::uint16_t {
    kFLNodeLockedMask = 0x0001,      // the owner may not write it
    kFLNodeResOpenMask = 0x0004,     // its resource fork is open in this process
    kFLNodeDataOpenMask = 0x0008,    // its data fork is open in this process
    kFLNodeIsDirectoryMask = 0x0010, // a folder
    kFLNodeForkOpenMask = 0x0080,    // some fork is open in this process
};

// Which fields of FLCatalogInfo a call reads or writes.
using FLCatalogInfoBitmap = std::uint32_t;
enum : FLCatalogInfoBitmap {
    kFLCatInfoNone = 0,
    kFLCatInfoNodeFlags = 0x00000002,
    kFLCatInfoVolume = 0x00000004,
    kFLCatInfoParentDirID = 0x00000008,
    kFLCatInfoNodeID = 0x00000010,
    kFLCatInfoCreateDate = 0x00000020,
    kFLCatInfoContentMod = 0x00000040,
    kFLCatInfoAttrMod = 0x00000080,
    kFLCatInfoAccessDate = 0x00000100,
    kFLCatInfoPermissions = 0x00000400,
    kFLCatInfoDeskInfo = 0x00000800,
    kFLCatInfoExtDeskInfo = 0x00001000,
    kFLCatInfoValence = 0x00002000,
    kFLCatInfoDataSizes = 0x00004000,
    kFLCatInfoRsrcSizes = 0x00008000,
    kFLCatInfoGettableInfo = 0x0000FFFE,
    // What FLSetCatalogInfo changes: the locked node flag, the dates of
    // content change and access, the permissions and both Desk records.
    kFLCatInfoSettableInfo = kFLCatInfoNodeFlags | kFLCatInfoContentMod | kFLCatInfoAccessDate |
                             kFLCatInfoPermissions | kFLCatInfoDeskInfo | kFLCatInfoExtDeskInfo,
};

struct FLPermissionInfo {
    std::uint32_t userID;
    std::uint32_t groupID;
    std::uint16_t mode; // the POSIX mode bits (permissions only on write)
};

struct FLCatalogInfo {
    std::uint16_t nodeFlags;
    FLVolumeRefNum volume;
    FLDirID parentDirID;
    FLDirID nodeID; // a folder's identifier; 0 for a file
    FLUTCDateTime createDate; // birth time where the file system keeps it, else the change time
    FLUTCDateTime contentModDate;
    FLUTCDateTime attributeModDate;
    FLUTCDateTime accessDate;
    FLPermissionInfo permissions;
    FLDeskInfo deskInfo;
    std::uint8_t extDeskInfo[16];
    std::uint32_t valence; // items in a folder
    std::uint64_t dataLogicalSize;
    std::uint64_t dataPhysicalSize;
    std::uint64_t rsrcLogicalSize;
    std::uint64_t rsrcPhysicalSize;
};

// --- References and paths ---------------------------------------------------

// Makes a reference for an existing item at a path (UTF-8, absolute or
// relative to the working folder). isDirectory, when given, tells whether it
// is a folder. fnfErr when nothing is there; dirNFErr when a folder on the
// way is missing.
OSStatus FLPathMakeRef(const std::uint8_t* path, FLRef* ref, Boolean* isDirectory);
// The item's absolute path, NUL-terminated, into path (maxPathSize bytes).
// pathTooLongErr when it does not fit.
OSStatus FLRefMakePath(const FLRef* ref, std::uint8_t* path, std::uint32_t maxPathSize);

// noErr when both name the same item; errFSRefsDifferent otherwise.
OSErr FLCompareRefs(const FLRef* ref1, const FLRef* ref2);

// A reference for an existing item named by an FLSpec.
OSErr FLpMakeFLRef(const FLSpec* spec, FLRef* newRef);
// Makes an FLSpec for the item name (length-prefixed, one name: no "/")
// inside the folder (vRefNum, dirID); an empty or NULL name makes the FLSpec
// of the folder itself. Answers fnfErr (with the FLSpec filled) when the
// folder exists but the item does not yet, dirNFErr when the folder is
// missing, nsvErr for an unknown volume, bdNamErr for a bad name.
OSErr FLMakeFLSpec(FLVolumeRefNum vRefNum, FLDirID dirID, ConstStringPtr name, FLSpec* spec);
// An FLSpec's path (NUL-terminated), also for an item that does not exist yet.
OSStatus FLSpecMakePath(const FLSpec* spec, std::uint8_t* path, std::uint32_t maxPathSize);

// --- Catalog information ----------------------------------------------------

// Reads what whichInfo asks for into catalogInfo, and (each when given) the
// item's name, its FLSpec and its parent folder's reference.
OSErr FLGetCatalogInfo(const FLRef* ref, FLCatalogInfoBitmap whichInfo, FLCatalogInfo* catalogInfo,
                       FLName* outName, FLSpec* spec, FLRef* parentRef);
// Writes the settable fields named by whichInfo (errFSBadInfoBitmap for any
// other). The locked node flag is the owner's write permission: setting it
// takes every write permission away, clearing it gives the owner's back. A
// locked item still takes changes of its Desk information and dates.
OSErr FLSetCatalogInfo(const FLRef* ref, FLCatalogInfoBitmap whichInfo, const FLCatalogInfo* catalogInfo);

// --- Creating, deleting, renaming, moving, copying --------------------------

// Creates an empty file named name (nameLength bytes of UTF-8, no "/",
// not "." or "..") in the folder parentRef, with the settable catalog fields
// of whichInfo (type and creator, usually), and fills newRef and newSpec
// when given. dupFNErr when the name exists. Files are made readable and
// writable by their owner only (mode 0600, folders 0700, less the umask):
// they hold the user's media.
OSErr FLCreateFileUnicode(const FLRef* parentRef, std::uint32_t nameLength, const char* name,
                          FLCatalogInfoBitmap whichInfo, const FLCatalogInfo* catalogInfo, FLRef* newRef,
                          FLSpec* newSpec);
// The same for a folder; newDirID gets its folder identifier.
OSErr FLCreateDirectoryUnicode(const FLRef* parentRef, std::uint32_t nameLength, const char* name,
                               FLCatalogInfoBitmap whichInfo, const FLCatalogInfo* catalogInfo, FLRef* newRef,
                               FLSpec* newSpec, FLDirID* newDirID);
// FLSpec forms: create a file with type and creator; create a folder.
OSErr FLpCreate(const FLSpec* spec, OSType creator, OSType fileType);
OSErr FLpDirCreate(const FLSpec* spec, FLDirID* createdDirID);

// Deletes a file (and its resource fork) or an empty folder. fBsyErr for a
// folder that is not empty or a file with a fork open in this process;
// fLckdErr for a locked file.
OSErr FLDeleteObject(const FLRef* ref);
// Renames in place; newRef gets the reference (equal to ref: the identity
// does not change). dupFNErr when the new name exists.
OSErr FLRenameUnicode(const FLRef* ref, std::uint32_t nameLength, const char* name, FLRef* newRef);
// Moves into another folder of the same volume (badMovErr across volumes
// or into itself). dupFNErr when the folder holds that name.
OSErr FLMoveObject(const FLRef* ref, const FLRef* destDirectory, FLRef* newRef);
// Swaps two files of one folder or volume by swapping their names (both
// forks): afterwards each name holds what the other held, and each
// reference follows its file to the other name. Nothing is copied, and no
// name is ever without a whole file. notAFileErr for a folder; badMovErr
// across volumes.
OSErr FLExchangeObjects(const FLRef* ref1, const FLRef* ref2);
// Copies a file (both forks, type, creator and the other Desk information)
// into destDirectory under newName (the source's name when newName is NULL).
// The copy keeps the content date and the permissions. Copying across
// volumes works; onto a file system without extended attributes the copy
// answers the codes of its extension. dupFNErr when the name exists; a
// partial copy is removed when the copy fails. notAFileErr for a folder.
OSErr FLCopyObject(const FLRef* source, const FLRef* destDirectory, std::uint32_t nameLength,
                   const char* newName, FLRef* newRef);

// --- Type codes -------------------------------------------------------------

// The type and creator that a file of that name answers when it has none of
// its own (by its extension, compared without regard to case); kUnknownType
// for both when the extension is not known.
void FLTypeAndCreatorForName(const char* name, OSType* fileType, OSType* creator);
