/*
 * Treats symbolic links as alias files, and packs an item's path into a handle as an alias record.
 * References become paths through the file registry, and results are registered again before they
 * are handed out. Resolving walks the links one by one with its own step limit, then brings the
 * final path to canonical form. Alias records are written by FLNewAliasMinimal and checked against
 * the same layout in FLCopyAliasInfo before a byte of the path is used.
 */
#include "platform/flint/FLAliases.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/flint/FLMemory.h"
#include "platform/flint/internal/FileRegistry.h"

namespace {

// An alias record: 'FLal', a 32-bit big-endian path length, the path.
constexpr std::uint8_t kAliasMagic[4] = {'F', 'L', 'a', 'l'};
// Four bytes of magic and four of length; the path starts right behind them and has no NUL.
constexpr std::size_t kAliasHeader = 8;
constexpr int kMaxLinkChain = 40; // the kernel's own limit on links in a path

OSErr ReadLinkTarget(const std::string& linkPath, std::string* target)
{
    std::vector<char> buffer(4096);
    const ssize_t n = ::readlink(linkPath.c_str(), buffer.data(), buffer.size());
    if (n < 0)
        return FLErrnoToOSErr(errno);
    // readlink cuts a long target without an error and adds no NUL, so a full buffer is taken as a
    // target that did not fit.
    if (static_cast<std::size_t>(n) == buffer.size())
        return pathTooLongErr;
    std::string text(buffer.data(), static_cast<std::size_t>(n));
    *target = text.front() == '/' ? text : flint::detail::JoinPath(flint::detail::ParentPath(linkPath), text);
    return noErr;
}

} // namespace

OSStatus FLPathMakeRefWithOptions(const std::uint8_t* path, std::uint32_t options, FLRef* ref, Boolean* isDirectory)
{
    // Unknown option bits are refused before anything else, so *ref stays untouched.
    if ((options & ~kFLPathMakeRefDoNotFollowLeafSymlink) != 0)
        return paramErr;
    if (!(options & kFLPathMakeRefDoNotFollowLeafSymlink))
        return FLPathMakeRef(path, ref, isDirectory);
    if (!path || !ref)
        return paramErr;
    std::string canonical;
    struct stat st {};
    if (OSErr err = flint::detail::CanonicalPathOfLink(reinterpret_cast<const char*>(path), &canonical, &st);
        err != noErr)
        return err;
    *ref = flint::detail::RegisterItem(canonical, st);
    if (isDirectory)
        *isDirectory = S_ISDIR(st.st_mode) ? 1 : 0;
    return noErr;
}

OSErr FLIsAliasFile(const FLRef* fileRef, Boolean* aliasFileFlag, Boolean* folderFlag)
{
    std::string path;
    struct stat st {};
    if (OSErr err = flint::detail::PathForRef(fileRef, &path, &st); err != noErr)
        return err;
    if (aliasFileFlag)
        *aliasFileFlag = S_ISLNK(st.st_mode) ? 1 : 0;
    if (folderFlag)
        *folderFlag = S_ISDIR(st.st_mode) ? 1 : 0;
    return noErr;
}

// Works on local copies and replaces *theRef only at the end, so a failed call leaves the caller's
// reference as it was.
OSErr FLResolveAliasFile(FLRef* theRef, Boolean resolveAliasChains, Boolean* targetIsFolder, Boolean* wasAliased)
{
    if (!theRef)
        return paramErr;
    std::string path;
    struct stat st {};
    if (OSErr err = flint::detail::PathForRef(theRef, &path, &st); err != noErr)
        return err;
    bool aliased = false;
    for (int step = 0; S_ISLNK(st.st_mode); ++step) {
        // Up to 40 links are followed; if the 40th still leads to a link, the answer is fnfErr.
        // This is also what ends a loop of links.
        if (step == kMaxLinkChain)
            return fnfErr;
        std::string target;
        if (OSErr err = ReadLinkTarget(path, &target); err != noErr)
            return err;
        std::string canonical;
        // A folder missing on the way to the target means the target is missing as well, so both
        // cases answer fnfErr.
        if (OSErr err = flint::detail::CanonicalPathOfLink(target, &canonical, &st); err != noErr)
            return err == dirNFErr ? fnfErr : err;
        path = canonical;
        aliased = true;
        if (!resolveAliasChains)
            break;
    }
    // After a single step the result may itself be a link. It is then registered as that link and
    // not resolved further.
    if (aliased && S_ISLNK(st.st_mode) == 0) {
        // The target itself, with the folders on its way resolved.
        std::string canonical;
        if (OSErr err = flint::detail::CanonicalPath(path, &canonical, &st); err != noErr)
            return err;
        path = canonical;
    }
    *theRef = flint::detail::RegisterItem(path, st);
    if (targetIsFolder)
        *targetIsFolder = S_ISDIR(st.st_mode) ? 1 : 0;
    if (wasAliased)
        *wasAliased = aliased ? 1 : 0;
    return noErr;
}

OSErr FLNewAliasMinimal(const FLRef* target, AliasHandle* inAlias)
{
    if (!inAlias)
        return paramErr;
    *inAlias = nullptr;
    std::string path;
    if (OSErr err = flint::detail::PathForRef(target, &path, nullptr); err != noErr)
        return err;
    const auto length = static_cast<std::uint32_t>(path.size());
    // The path "/a/b" makes a block of 12 bytes: the magic, 00 00 00 04, then the four characters.
    Handle h = NewHandle(static_cast<Size>(kAliasHeader + path.size()));
    if (!h)
        return MemError();
    std::memcpy(*h, kAliasMagic, 4);
    for (int i = 0; i < 4; ++i)
        (*h)[4 + i] = static_cast<char>((length >> (24 - 8 * i)) & 0xFF);
    std::memcpy(*h + kAliasHeader, path.data(), path.size());
    *inAlias = h;
    return noErr;
}

OSStatus FLCopyAliasInfo(AliasHandle alias, FLName* targetName, std::uint8_t* path, std::uint32_t maxPathSize)
{
    if (!alias || !*alias)
        return paramErr;
    const Size size = GetHandleSize(alias);
    if (MemError() != noErr || size < static_cast<Size>(kAliasHeader) || std::memcmp(*alias, kAliasMagic, 4) != 0)
        return paramErr;
    std::uint32_t length = 0;
    // The cast to unsigned char matters: a negative char would be sign-extended and set the higher
    // bits of length.
    for (int i = 0; i < 4; ++i)
        length = (length << 8) | static_cast<unsigned char>((*alias)[4 + i]);
    // size is at least 8 here, so the subtraction cannot wrap. The stored length must match the
    // block exactly, which also bounds the copy below.
    if (length != static_cast<std::uint64_t>(size) - kAliasHeader)
        return paramErr;
    const std::string aliasPath(*alias + kAliasHeader, length);
    if (path) {
        // The NUL needs a byte of its own: a path of 4 bytes fits from maxPathSize 5 on. Nothing
        // is written when it does not fit.
        if (length + 1 > maxPathSize)
            return pathTooLongErr;
        std::memcpy(path, aliasPath.c_str(), length + 1);
    }
    if (targetName) {
        const std::string name = flint::detail::LastComponent(aliasPath);
        // Longer names are cut to 255 bytes; the NUL then goes to index 255.
        targetName->length = static_cast<std::uint16_t>(std::min<std::size_t>(name.size(), 255));
        std::memcpy(targetName->text, name.data(), targetName->length);
        targetName->text[targetName->length] = '\0';
    }
    return noErr;
}
