/*
 * Works out the choices around web camera recording: picture shape, time limit, device, file
 * handling and track lengths. The functions share no state, so callers may use them in whatever
 * order they need. Most compute a result from their arguments alone, while the transcode step
 * moves and deletes files on disk and the trim step edits the movie it is given. Failures come
 * back as return values or fallback results, and the error codes of file operations stay inside.
 */
#include "capture/view/KXWebCameraRules.h"

#include "platform/media/KSMovies.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

bool KXIsWideVideoFormat(int32_t formatId)
{
    switch (formatId) {
    case 4:
    case 5:
    case 6:
    case 7:
    case 9:
    case 10:
        return true;
    default:
        return false;
    }
}

Rect KXPillarBoxedBounds(const Rect& r, int32_t formatId)
{
    if (!KXIsWideVideoFormat(formatId))
        return r;
    const int32_t w = r.right - r.left;
    const int32_t h = r.bottom - r.top;
    // The inset is half of what a 4:3 picture of this height leaves over. At 640 by 360 the
    // picture is 480 wide, so each side moves in by 80.
    const int32_t inset = (w - static_cast<int32_t>(std::trunc(h * 4.0 / 3.0))) / 2;
    Rect boxed = r;
    boxed.left = static_cast<int16_t>(r.left + inset);
    boxed.right = static_cast<int16_t>(r.right - inset);
    return boxed;
}

int64_t KXWebCameraRecordSeconds(double freeBytes)
{
    // Written as a negation so that NaN also takes this exit.
    if (!(freeBytes > 0))
        return 1;
    const double kilobytes = std::trunc(freeBytes / 1024.0);
    // Holds back 50000 KB, then allows 5800 KB per second: 1048576 KB free gives 172 seconds. Less
    // than the reserve goes negative and is clamped to 1.
    const double seconds = std::trunc((kilobytes - 50000.0) / 5800.0);
    // Enough space for years of recording is still a finite limit.
    return static_cast<int64_t>(std::clamp(seconds, 1.0, 1e9));
}

KXWebCameraDevice KXChooseWebCamera(const KXWebCameraChoice& choice)
{
    KXWebCameraDevice device;
    // A selection counts only with both a name and a non-negative input; otherwise the built-in
    // camera is tried, and failing that the device keeps its initial values.
    if (!choice.selectedName.empty() && choice.selectedInput >= 0) {
        device.useDefault = false;
        device.name = choice.selectedName;
        device.input = choice.selectedInput;
        device.builtIn = choice.selectedInput == choice.builtInInput && choice.selectedName == choice.builtInName;
    } else if (!choice.builtInName.empty() && choice.builtInInput >= 0) {
        device.useDefault = false;
        device.name = choice.builtInName;
        device.input = choice.builtInInput;
        device.builtIn = true;
    }
    return device;
}

bool KXUseBuiltInMicrophone(const KXWebCameraChoice& choice, const std::string& microphoneName,
                            int16_t microphoneInput)
{
    if (microphoneName.empty() || microphoneInput < 0)
        return false;
    // No selected name counts as using the built-in camera; otherwise name and input must both
    // match it.
    return choice.selectedName.empty() ||
           (choice.selectedInput == choice.builtInInput && choice.selectedName == choice.builtInName);
}

bool KXIsBuiltInCameraName(const std::string& name)
{
    std::string lower(name);
    // The lambda takes unsigned char because tolower is undefined for negative values other than
    // EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find("oculet") != std::string::npos;
}

bool KXIsWebCameraDeviceName(const std::string& name)
{
    // Searching back from position 0 makes this a prefix test, so "DV" later in the name does not
    // matter.
    return name.rfind("DV", 0) != 0;
}

std::string KXCutNameAtCharacter(const std::string& name, size_t limit)
{
    if (name.size() <= limit)
        return name;
    // The name is longer than the limit here, so name[end] is a valid byte. With bytes 61 C3 A9
    // and limit 2, end steps back to 1 and only the first byte is kept.
    size_t end = limit;
    // Back over continuation bytes (10xxxxxx) to the start of the character
    // that would be split.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    return name.substr(0, end);
}

KXTranscodeResult KXTranscodeRecording(const std::string& mediaPath,
                                       const std::function<bool(const std::string& movedPath)>& importMoved)
{
    namespace fs = std::filesystem;
    KXTranscodeResult result;
    const fs::path original(mediaPath);
    // The folder above the media folder: the path without its last two parts.
    const fs::path moved = original.parent_path().parent_path() / original.filename();
    std::error_code failure;
    bool wasMoved = false;
    // A file already at the target is left alone, and the recording is then imported from where it
    // lies.
    if (!fs::exists(moved, failure)) {
        fs::rename(original, moved, failure);
        wasMoved = !failure;
    }
    result.importedFrom = wasMoved ? moved.string() : original.string();
    // An empty callback counts as a failed import, so the recording is kept.
    const bool imported = importMoved && importMoved(result.importedFrom);
    if (imported) {
        result.outcome = KXTranscodeOutcome::Converted;
        // Success deletes the source, so importMoved must not return true while it still needs
        // that file.
        fs::remove(result.importedFrom, failure);
        return result;
    }
    // Nothing was made of it: the recording goes back and stays the clip.
    if (wasMoved) {
        fs::rename(moved, original, failure);
        if (failure) {
            // Across volumes a rename cannot go back: copy, then remove.
            std::error_code copied;
            fs::copy_file(moved, original, fs::copy_options::overwrite_existing, copied);
            // The moved file goes only once the copy has succeeded, so a failed copy still leaves
            // the recording there.
            if (!copied)
                fs::remove(moved, copied);
        }
    }
    result.outcome = KXTranscodeOutcome::KeptRecording;
    return result;
}

bool KXTrimLongerTrack(Movie movie)
{
    if (movie == nullptr)
        return false;
    Track sound = GetMovieIndTrackType(movie, 1, SoundMediaType, movieTrackMediaType | movieTrackEnabledOnly);
    Track picture = GetMovieIndTrackType(movie, 1, VideoMediaType, movieTrackMediaType | movieTrackEnabledOnly);
    if (sound == nullptr || picture == nullptr)
        return false;
    // Both durations are in the movie's time scale, so they compare directly.
    const TimeValue soundLength = GetTrackDuration(sound);
    const TimeValue pictureLength = GetTrackDuration(picture);
    if (soundLength == pictureLength)
        return true;
    Track longer = soundLength > pictureLength ? sound : picture;
    const TimeValue kept = std::min(soundLength, pictureLength);
    // Cuts the tail only: with sound 3000 and picture 2400, 600 units are deleted from the sound
    // starting at 2400.
    return DeleteTrackSegment(longer, kept, std::max(soundLength, pictureLength) - kept) == noErr;
}
