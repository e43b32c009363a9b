#pragma once
// Finding the user's folders, and moving items to the Trash.
//
//   kCurrentUserFolderType   the home folder ($HOME)
//   kDocumentsFolderType     xdg-user-dir DOCUMENTS, else ~/Documents
//   kMovieDocumentsFolderType xdg-user-dir VIDEOS, else ~/Videos
//   kPictureDocumentsFolderType xdg-user-dir PICTURES, else ~/Pictures
//   kPreferencesFolderType   $XDG_CONFIG_HOME/Torvel (~/.config/Torvel)
//   kApplicationSupportFolderType $XDG_DATA_HOME/Torvel (~/.local/share/Torvel):
//                            the user's own plug-ins and sound effects, what
//                            the design keeps in the home folder's
//                            "Library/Torvel"
//   kTrashFolderType         $XDG_DATA_HOME/Trash/files (~/.local/share/...),
//                            the freedesktop.org Trash
//   kTemporaryFolderType     a private folder made with mkdtemp for this
//                            process (mode 0700), removed when it exits
//
// The xdg-user-dir answers are read from $XDG_CONFIG_HOME/user-dirs.dirs as
// xdg-user-dir reads them. The environment is read at each call.

#include <cstdint>
#include <string>

#include "platform/flint/FLFiles.h"

// Domains and disks that FLFindFolder takes in place of a volume: every one
// of them means the current user's folders here.
inline constexpr FLVolumeRefNum kOnSystemDisk = -32768;
inline constexpr FLVolumeRefNum kOnAppropriateDisk = -32767;
inline constexpr FLVolumeRefNum kSystemDomain = -32766;
inline constexpr FLVolumeRefNum kLocalDomain = -32765;
inline constexpr FLVolumeRefNum kNetworkDomain = -32764;
inline constexpr FLVolumeRefNum kUserDomain = -32763;

inline constexpr OSType kCurrentUserFolderType = FourCC("cusr");
inline constexpr OSType kDocumentsFolderType = FourCC("docs");
inline constexpr OSType kMovieDocumentsFolderType = FourCC("mdoc");
inline constexpr OSType kPictureDocumentsFolderType = FourCC("pdoc");
inline constexpr OSType kPreferencesFolderType = FourCC("pref");
inline constexpr OSType kApplicationSupportFolderType = FourCC("asup");
inline constexpr OSType kTrashFolderType = FourCC("trsh");
inline constexpr OSType kTemporaryFolderType = FourCC("temp");

inline constexpr Boolean kCreateFolder = 1;
inline constexpr Boolean kDontCreateFolder = 0;

// Finds the folder of folderType for a domain or a volume (a volume number
// answers the same folders; nsvErr for an unknown one). A missing folder is
// made (mode 0700, with the folders above it) when createFolder is set, and
// answers fnfErr otherwise; the temporary folder is always made. fnfErr for
// a folder type that is not known.
OSErr FLFindFolder(FLVolumeRefNum vRefNum, OSType folderType, Boolean createFolder, FLRef* foundRef);

// Moves a file or folder to the user's Trash in the freedesktop.org layout:
// the item goes to Trash/files/NAME and Trash/info/NAME.trashinfo records
// where it came from and when, so every desktop's Trash lists it and can
// put it back. NAME is the item's name, made unique with ".2", ".3" ...
// before its extension. An item on another volume is copied and then
// deleted (a folder on another volume answers badMovErr). trashedRef (when
// given) gets the reference of the item in the Trash.
OSErr FLMoveObjectToTrash(const FLRef* ref, FLRef* trashedRef);

// Whether an item lies anywhere inside a Trash the desktop keeps, at any
// depth: the user's ($XDG_DATA_HOME/Trash/files) or a volume's
// (TOP/.Trash-UID/files or TOP/.Trash/UID/files). The path counts as
// written and with its links resolved, so a link that leads into a Trash
// and a Trash reached through a linked folder both count. The Trash folders
// themselves are not inside.
bool FLIsPathInTrash(const std::string& path);
bool FLIsInTrash(const FLRef* ref);
