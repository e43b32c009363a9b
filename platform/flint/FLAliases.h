#pragma once
// Alias files and alias records.
//
// An alias file is a symbolic link: FLPathMakeRefWithOptions with
// kFLPathMakeRefDoNotFollowLeafSymlink makes a reference to the link
// itself (FLPathMakeRef follows it), FLIsAliasFile tells one, and
// FLResolveAliasFile follows it. The catalog shows a link with the Desk
// flag kIsAlias; it has no forks of its own (FLOpenFork answers notAFileErr).
//
// An alias record (an AliasHandle) names an item by its path, for data
// references that point at media files: made with FLNewAliasMinimal and
// read back with FLCopyAliasInfo.

#include <cstdint>

#include "platform/flint/FLFiles.h"

using AliasHandle = Handle;

enum : std::uint32_t {
    kFLPathMakeRefDefaultOptions = 0,
    kFLPathMakeRefDoNotFollowLeafSymlink = 1,
};

OSStatus FLPathMakeRefWithOptions(const std::uint8_t* path, std::uint32_t options, FLRef* ref, Boolean* isDirectory);

// aliasFileFlag: ref is a symbolic link; folderFlag: ref is a folder.
OSErr FLIsAliasFile(const FLRef* fileRef, Boolean* aliasFileFlag, Boolean* folderFlag);

// Replaces *theRef by what the link it names points at: one step, or to the
// end of a chain of links with resolveAliasChains. An item that is no link
// stays as it is (wasAliased false). fnfErr when the target is missing; a
// loop of links answers fnfErr too. targetIsFolder tells whether the result
// is a folder.
OSErr FLResolveAliasFile(FLRef* theRef, Boolean resolveAliasChains, Boolean* targetIsFolder, Boolean* wasAliased);

// A new alias record for the item of target; inAlias gets the handle
// (dispose it with DisposeHandle).
OSErr FLNewAliasMinimal(const FLRef* target, AliasHandle* inAlias);

// The path the alias names, NUL-terminated, into path (maxPathSize bytes),
// and the item's name (when targetName is given). paramErr for a handle that
// holds no alias record; pathTooLongErr when the path does not fit.
OSStatus FLCopyAliasInfo(AliasHandle alias, FLName* targetName, std::uint8_t* path, std::uint32_t maxPathSize);
