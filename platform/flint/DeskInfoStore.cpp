/*
 * Keeps the Desk information of files and folders in user extended attributes: a file's type and
 * creator in one 4-byte attribute each, the rest in one 32-byte big-endian blob. Reading starts
 * from zeros and takes a code that has no attribute from the name's extension. Writing first reads
 * what is stored, so that a part the caller leaves out is carried over, then writes the codes and
 * last the blob. A blob of zeros is stored as no attribute, which reads back the same.
 * CopyExtendedAttributes carries the user attributes of one file over to another.
 */
#include "platform/flint/internal/DeskInfoStore.h"

#include <sys/xattr.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/flint/internal/FileRegistry.h"

namespace flint::detail {

namespace {

constexpr const char* kTypeAttribute = "user.torvel.type";
constexpr const char* kCreatorAttribute = "user.torvel.creator";
constexpr const char* kDeskAttribute = "user.torvel.desk";

using DeskBlob = std::array<std::uint8_t, 32>;

// The value must be exactly 4 bytes: a shorter one gives a smaller count and a longer one fails
// with ERANGE. On failure *code is left untouched, and the caller puts the fallback there.
bool ReadCode(const std::string& path, const char* attribute, OSType* code)
{
    std::uint8_t bytes[4];
    if (::getxattr(path.c_str(), attribute, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes))
        return false;
    *code = (static_cast<OSType>(bytes[0]) << 24) | (static_cast<OSType>(bytes[1]) << 16) |
            (static_cast<OSType>(bytes[2]) << 8) | bytes[3];
    return true;
}

// 0 on success, else the errno of the failed call.
int WriteCode(const std::string& path, const char* attribute, OSType code)
{
    // Code 0 is stored as the absence of the attribute, so a later read answers the code of the
    // extension. ENODATA means there was nothing to remove, which is the state asked for.
    if (code == 0) {
        if (::removexattr(path.c_str(), attribute) != 0 && errno != ENODATA)
            return errno;
        return 0;
    }
    // The high byte goes first whatever the byte order of the host: 0x4D6F6F56 is stored as 4D 6F
    // 6F 56, and ReadCode puts it together in the same order.
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(code >> 24), static_cast<std::uint8_t>(code >> 16),
                                   static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)};
    return ::setxattr(path.c_str(), attribute, bytes, sizeof bytes, 0) == 0 ? 0 : errno;
}

void PutBE16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

std::uint16_t GetBE16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// The blob holds everything but a file's type and creator, which have
// attributes of their own (its first 8 bytes stay 0 for a file).
DeskBlob EncodeBlob(bool isFolder, const FLDeskInfo& desk, const std::uint8_t ext[16])
{
    DeskBlob blob{};
    // The sides of the rectangle are signed; they pass through unsigned 16-bit values and
    // DecodeBlob casts them back. A top of -2 is stored as FF FE and reads as -2 again.
    if (isFolder) {
        PutBE16(&blob[0], static_cast<std::uint16_t>(desk.folder.top));
        PutBE16(&blob[2], static_cast<std::uint16_t>(desk.folder.left));
        PutBE16(&blob[4], static_cast<std::uint16_t>(desk.folder.bottom));
        PutBE16(&blob[6], static_cast<std::uint16_t>(desk.folder.right));
    }
    // These fields are reached through desk.file for folders too. The offsets here and in
    // DecodeBlob must change together, or blobs already stored are misread.
    PutBE16(&blob[8], desk.file.deskFlags);
    PutBE16(&blob[10], static_cast<std::uint16_t>(desk.file.location.v));
    PutBE16(&blob[12], static_cast<std::uint16_t>(desk.file.location.h));
    PutBE16(&blob[14], desk.file.reservedField);
    std::memcpy(&blob[16], ext, 16);
    return blob;
}

// The inverse of EncodeBlob. For a file it skips the first 8 bytes and leaves type and creator to
// the caller.
void DecodeBlob(bool isFolder, const DeskBlob& blob, FLDeskInfo* desk, std::uint8_t ext[16])
{
    if (isFolder) {
        desk->folder.top = static_cast<std::int16_t>(GetBE16(&blob[0]));
        desk->folder.left = static_cast<std::int16_t>(GetBE16(&blob[2]));
        desk->folder.bottom = static_cast<std::int16_t>(GetBE16(&blob[4]));
        desk->folder.right = static_cast<std::int16_t>(GetBE16(&blob[6]));
    }
    desk->file.deskFlags = GetBE16(&blob[8]);
    desk->file.location.v = static_cast<std::int16_t>(GetBE16(&blob[10]));
    desk->file.location.h = static_cast<std::int16_t>(GetBE16(&blob[12]));
    desk->file.reservedField = GetBE16(&blob[14]);
    std::memcpy(ext, &blob[16], 16);
}

bool IsZero(const DeskBlob& blob)
{
    for (std::uint8_t b : blob) {
        if (b != 0)
            return false;
    }
    return true;
}

bool IsUnsupported(int err)
{
    return err == ENOTSUP || err == EOPNOTSUPP;
}

} // namespace

// Answers noErr in every case: an attribute that is missing, unreadable or of the wrong size
// counts as zeros, or as the extension's code for type and creator.
OSErr ReadDeskInfo(const std::string& path, bool isFolder, FLDeskInfo* desk, std::uint8_t ext[16])
{
    std::memset(desk, 0, sizeof *desk);
    std::memset(ext, 0, 16);
    DeskBlob blob{};
    if (::getxattr(path.c_str(), kDeskAttribute, blob.data(), blob.size()) == static_cast<ssize_t>(blob.size()))
        DecodeBlob(isFolder, blob, desk, ext);
    // A folder has no type or creator. Its first 8 bytes hold the window rectangle just decoded,
    // so going on would overwrite it.
    if (isFolder)
        return noErr;
    OSType fallbackType = 0;
    OSType fallbackCreator = 0;
    FLTypeAndCreatorForName(LastComponent(path).c_str(), &fallbackType, &fallbackCreator);
    if (!ReadCode(path, kTypeAttribute, &desk->file.fileType))
        desk->file.fileType = fallbackType;
    if (!ReadCode(path, kCreatorAttribute, &desk->file.fileCreator))
        desk->file.fileCreator = fallbackCreator;
    return noErr;
}

// A null desk or ext means that this part keeps its stored value. The codes are written before the
// blob and nothing is rolled back, so an error can leave the earlier attributes changed.
OSErr WriteDeskInfo(const std::string& path, bool isFolder, const FLDeskInfo* desk, const std::uint8_t* ext)
{
    FLDeskInfo current{};
    std::uint8_t currentExt[16];
    ReadDeskInfo(path, isFolder, &current, currentExt);
    const FLDeskInfo& newDesk = desk ? *desk : current;
    const std::uint8_t* newExt = ext ? ext : currentExt;

    OSType fallbackType = 0;
    OSType fallbackCreator = 0;
    FLTypeAndCreatorForName(LastComponent(path).c_str(), &fallbackType, &fallbackCreator);

    // Without desk the codes are not written: current may hold codes that ReadDeskInfo took from
    // the extension, and storing those would fix them to the file even after a rename.
    if (desk && !isFolder) {
        const struct {
            const char* attribute;
            OSType code;
            OSType fallback;
        } codes[] = {{kTypeAttribute, newDesk.file.fileType, fallbackType},
                     {kCreatorAttribute, newDesk.file.fileCreator, fallbackCreator}};
        for (const auto& c : codes) {
            const int err = WriteCode(path, c.attribute, c.code);
            // Without extended attributes the extension still answers: that
            // is no loss when it answers what was asked.
            if (err != 0 && !(IsUnsupported(err) && (c.code == c.fallback || c.code == 0)))
                return IsUnsupported(err) ? errFSOperationNotSupported : FLErrnoToOSErr(err);
        }
    }

    const DeskBlob blob = EncodeBlob(isFolder, newDesk, newExt);
    // Where attributes are unsupported, removing the blob counts as done, since a missing blob
    // reads as zeros there anyway. A blob that is not zero fails below instead.
    if (IsZero(blob)) {
        if (::removexattr(path.c_str(), kDeskAttribute) != 0 && errno != ENODATA && !IsUnsupported(errno))
            return FLErrnoToOSErr(errno);
        return noErr;
    }
    if (::setxattr(path.c_str(), kDeskAttribute, blob.data(), blob.size(), 0) != 0)
        return IsUnsupported(errno) ? errFSOperationNotSupported : FLErrnoToOSErr(errno);
    return noErr;
}

OSErr CopyExtendedAttributes(const std::string& from, const std::string& to)
{
    const ssize_t listSize = ::listxattr(from.c_str(), nullptr, 0);
    if (listSize < 0)
        return IsUnsupported(errno) ? noErr : FLErrnoToOSErr(errno);
    // The extra byte keeps the buffer from being empty, because a size of 0 would make listxattr
    // report the length again instead of filling it.
    std::vector<char> names(static_cast<std::size_t>(listSize) + 1, '\0');
    const ssize_t got = ::listxattr(from.c_str(), names.data(), names.size());
    if (got < 0)
        return FLErrnoToOSErr(errno);
    // The list is a run of NUL-terminated names. For "user.a" and "user.b" at goes from 0 to 7 to
    // 14, where the loop ends.
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
        const std::string name(&names[at]);
        at += name.size() + 1;
        // Names outside the user namespace, such as those of security modules, belong to the
        // system and are not carried over.
        if (name.rfind("user.", 0) != 0)
            continue;
        const ssize_t valueSize = ::getxattr(from.c_str(), name.c_str(), nullptr, 0);
        if (valueSize < 0)
            return FLErrnoToOSErr(errno);
        std::vector<char> value(static_cast<std::size_t>(valueSize));
        const ssize_t valueGot = ::getxattr(from.c_str(), name.c_str(), value.data(), value.size());
        if (valueGot < 0)
            return FLErrnoToOSErr(errno);
        // The count of the second read is used, as the value may have become shorter since its
        // size was asked.
        if (::setxattr(to.c_str(), name.c_str(), value.data(), static_cast<std::size_t>(valueGot), 0) != 0) {
            // A copy onto a file system without extended attributes (a FAT
            // card) keeps its data and answers the codes of its extension.
            if (IsUnsupported(errno))
                return noErr;
            return FLErrnoToOSErr(errno);
        }
    }
    return noErr;
}

} // namespace flint::detail
