// MPEG-4 file recognition and recording dates.
#include "media/KXMPEGUtil.h"
#include "media/KXVideoFormat.h"
#include "core/RKClip.h"
#include "core/RKClipFileRef.h"

#include <cmath>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <strings.h>
#include <sys/stat.h>

namespace {

// From 1 January 1904 to 1 January 2001, and from the Unix epoch to 2001.
constexpr double kKXSeconds1904To2001 = 3061152000.0;
// Both are whole days of 86400 seconds: 1904 to 2001 is 35430 days (97 years with 25 leap days),
// 1970 to 2001 is 11323 days (31 years with 8).
constexpr double kKXSeconds1970To2001 = 978307200.0;

// The path is assigned only on success; a null file or a path that cannot be made gives false and
// leaves it alone.
bool KXPathOfRef(const FLRef* file, std::filesystem::path* path)
{
    std::uint8_t bytes[4096];
    if (!file || FLRefMakePath(file, bytes, sizeof bytes) != noErr)
        return false;
    *path = reinterpret_cast<const char*>(bytes);
    return true;
}

} // namespace

bool KXMPEGUtil::isMPEG4Guts(const FLRef* file)
{
    std::filesystem::path path;
    if (!KXPathOfRef(file, &path))
        return false;
    // Only the last path component counts, so "/a.mp4/clip" has no extension here.
    const std::string name = path.filename().string();
    // The last dot decides: "a.b.MP4" yields "MP4", and a name ending in a dot yields an empty
    // extension that matches nothing.
    const std::size_t dot = name.rfind('.');
    if (name.empty() || dot == std::string::npos)
        return false;
    const char* extension = name.c_str() + dot + 1;
    return strcasecmp(extension, "mpeg4") == 0 || strcasecmp(extension, "mpg4") == 0 ||
           strcasecmp(extension, "mp4") == 0;
}

bool KXMPEGUtil::isMPEG4Clip(_RKClip* clip)
{
    if (!clip || !clip->clipFileRef)
        return false;
    // The stored type settles the answer without looking at the name; any other type falls through
    // to the extension.
    if (clip->clipFileRef->fileType == kKXMPEG4FileType)
        return true;
    return isMPEG4Guts(&clip->clipFileRef->fileRef);
}

uint32_t KXMPEGUtil::localSecondsSince1904(double secondsSince2001, int64_t zoneOffsetSeconds)
{
    // The Unix epoch, -978307200 here, becomes 2082844800 with a zone offset of 0.
    const double seconds = secondsSince2001 + kKXSeconds1904To2001 + static_cast<double>(zoneOffsetSeconds);
    // NaN and infinity have no integer value, and casting them would be undefined, so they answer
    // 0.
    if (!std::isfinite(seconds))
        return 0;
    // Truncated toward zero; values from 2^31 on land in the upper half of
    // the unsigned range, and the 32 bits wrap as the clock does.
    return static_cast<uint32_t>(static_cast<int64_t>(std::trunc(seconds)));
}

uint32_t KXMPEGUtil::creationDateSecondsForMPEG4File(const FLRef* file)
{
    std::filesystem::path path;
    if (!file || !KXPathOfRef(file, &path))
        return 0;
    struct statx attributes {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &attributes) != 0)
        return 0;
    // Not every file system records a creation date; the returned mask tells which fields were
    // really filled in. The reference is bound before the mask is checked for either date, but it
    // is read only after that check.
    const statx_timestamp& date =
        (attributes.stx_mask & STATX_BTIME) ? attributes.stx_btime : attributes.stx_mtime;
    if (!(attributes.stx_mask & (STATX_BTIME | STATX_MTIME)))
        return 0;
    const double since2001 = static_cast<double>(date.tv_sec) + date.tv_nsec / 1e9 - kKXSeconds1970To2001;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local))
        return 0;
    // tm_gmtoff is in seconds east of GMT, so it is added. It belongs to the present moment, not
    // to the file's date.
    return localSecondsSince1904(since2001, local.tm_gmtoff);
}

bool KXIsMPEG4Clip(_RKClip* clip)
{
    return KXMPEGUtil::isMPEG4Clip(clip);
}

uint32_t KXCreationDateSecondsForMPEG4File(const FLRef* file)
{
    return KXMPEGUtil::creationDateSecondsForMPEG4File(file);
}
