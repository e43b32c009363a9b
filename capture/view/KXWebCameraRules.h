#pragma once
// The web camera's decisions, kept apart from the grabber and the window so
// they can be checked alone: where the picture goes in a wide project, how
// long a recording may last on the disk's free space, which camera and
// microphone the grabber takes, the names the camera menu shows, and what is
// done with a recording that must be converted to the project's format.
#include "platform/gfx/InkTypes.h"
#include "platform/media/KSTypes.h"

#include <cstdint>
#include <functional>
#include <string>

// The formats whose frames are wide (16:9): a web camera's 4:3 picture is
// pillar-boxed in them.
bool KXIsWideVideoFormat(int32_t formatId);

// The picture's rectangle inside r: in a wide format inset left and right by
// (w - trunc(h * 4 / 3)) / 2 (halved toward zero), the height kept; r itself
// otherwise.
Rect KXPillarBoxedBounds(const Rect& r, int32_t formatId);

// The longest recording, in seconds, that leaves about 50,000 KB of the
// volume free at 5,800 KB a second: (trunc(freeBytes / 1024) - 50,000) /
// 5,800, truncated toward zero, at least 1.
int64_t KXWebCameraRecordSeconds(double freeBytes);

// The camera the grabber is pointed at.
struct KXWebCameraChoice {
    std::string selectedName; // chosen in the camera menu; empty for none
    int16_t selectedInput = -1;
    std::string builtInName; // the built-in camera found by the last scan
    int16_t builtInInput = -1;
};
struct KXWebCameraDevice {
    bool useDefault = true; // no camera named: the grabber's own default
    std::string name;
    int16_t input = -1;
    bool builtIn = false; // the camera in use is the built-in camera
};
KXWebCameraDevice KXChooseWebCamera(const KXWebCameraChoice& choice);
// Whether the built-in camera's microphone is the one to record with: it is
// known, and either nothing is chosen or the chosen camera is the built-in one.
bool KXUseBuiltInMicrophone(const KXWebCameraChoice& choice, const std::string& microphoneName,
                            int16_t microphoneInput);

// Whether an input of a grabber device is the built-in camera ("Oculet" in
// its name, any case).
bool KXIsBuiltInCameraName(const std::string& name);
// Whether a grabber device is listed as a web camera: its name does not
// begin with "DV" (those are the decks' own devices).
bool KXIsWebCameraDeviceName(const std::string& name);
// A device or input name cut to at most limit bytes at a character boundary
// of its UTF-8 text, so a length-prefixed copy never splits a character.
std::string KXCutNameAtCharacter(const std::string& name, size_t limit);

// The end of a recording that must be converted to the project's format:
// the file is moved to the folder above the media folder, imported from
// there by importMoved (which answers whether the import made clips), and
// deleted only when it did. When the import fails, or the move does, the
// file goes back to where it was and the raw recording stays the clip.
enum class KXTranscodeOutcome : uint8_t { Converted, KeptRecording };
struct KXTranscodeResult {
    KXTranscodeOutcome outcome = KXTranscodeOutcome::KeptRecording;
    std::string importedFrom; // where the importer read the file
};
KXTranscodeResult KXTranscodeRecording(const std::string& mediaPath,
                                       const std::function<bool(const std::string& movedPath)>& importMoved);

// A recording's sound and picture end together before it is converted: the
// end of the longer of the movie's first enabled sound track and first
// enabled picture track is cut beyond the other's length. False (nothing
// changed) when the movie lacks either track or the cut fails.
bool KXTrimLongerTrack(Movie movie);
