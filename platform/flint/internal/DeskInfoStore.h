#pragma once
// Desk information kept in extended attributes: the type and creator in
// "user.torvel.type" and "user.torvel.creator" (the four characters in
// order), the rest of the 16 bytes and the 16 bytes of extended information
// in "user.torvel.desk" (32 bytes, 16-bit fields big-endian), present only
// while any of it is not zero.

#include <cstdint>
#include <string>

#include "platform/flint/FLFiles.h"

namespace flint::detail {

// Reads the Desk information of the item at path; a file without type or
// creator answers those of its name's extension.
OSErr ReadDeskInfo(const std::string& path, bool isFolder, FLDeskInfo* desk, std::uint8_t ext[16]);

// Writes desk and ext (each when given). A type or creator of 0 removes the
// attribute, so the extension answers again. When the file system keeps no
// extended attributes, writing answers errFSOperationNotSupported, except
// when nothing would change what the item answers.
OSErr WriteDeskInfo(const std::string& path, bool isFolder, const FLDeskInfo* desk, const std::uint8_t* ext);

// Copies every "user." extended attribute of from to to. A destination
// without extended attributes takes none and answers noErr: the copy then
// answers the codes of its extension.
OSErr CopyExtendedAttributes(const std::string& from, const std::string& to);

} // namespace flint::detail
