#pragma once
// The host's records of plug-ins: one `_PluginRec` per loaded plug-in (and
// per menu group header), the application's copy of a plug-in's
// information, and the part of an effect record that a plug-in call reaches
// (its plug-in, its render state with the parameter block and the plug-in's
// private state, its settings).
#include "core/RKListItem.h"
#include "support/PluginInterface.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/media/KSTypes.h"

#include <cstdint>

class LMBundle;
struct _RKClip;
struct RKSoundStream;
struct MovieRecord;
struct RKUndoSnapshot;

struct _PluginRec : _RKListBaseItem {
    LMRef<LMString> programmerName; // stable internal name; a header's group name
    LMRef<LMString> menuName;       // the name the panes show
    std::int16_t index = 0;         // within its bundle, from 1; 0 for a built-in effect
    std::uint8_t kind = 0;          // 101 to 105
    RKPluginMain entry = nullptr;   // the bundle's exported "main"; none for a built-in effect
    std::int16_t openedResFile = 0; // resource file opened for the current call (bundles have none here)
    std::int16_t savedResFile = 0;
    LMRef<LMString> groupName;      // empty or nil: no group
    _PluginRec* groupHeader = nullptr;
    std::uint8_t isGroupHeader = 0;
    std::uint32_t flags = 0;        // the information flags
    LMBundle* bundle = nullptr;     // the loaded bundle (bundles live for the whole process)
    float defaultPoint[2] = {0, 0}; // x, y the plug-in gave
    float point[2] = {0, 0};        // x, y the user last picked; (0, 0): the default
};

struct _RKAppPluginInfo {
    std::uint8_t kind = 0;
    std::uint8_t textMode = 0;
    std::uint32_t flags = 0;
    std::int32_t duration = 0, beforeFrames = 0, afterFrames = 0, minDuration = 0, maxDuration = 0;
    std::uint8_t overlapsNeighbours = 0;
    std::int32_t placeHolderFrame = 0;
    RKPluginColor defaultColor{};
    std::uint8_t defaultDirection = 0;
    std::uint8_t spare59 = 0;
    std::int16_t spare60 = 0;
    LMRef<LMString> groupName;      // the empty string when the plug-in gave none
    _RKPluginFilterSliderInfo sliders[3]{};
    std::int32_t minPause = -1, maxPause = -1;
    float defaultSpeed = 0.5f;
    std::int32_t titleFrames = -1, pauseFrames = -1;
    std::int32_t spare1420 = 0;
    float defaultPointX = 0, defaultPointY = 0, pointX = 0, pointY = 0;
    std::int16_t spare1440 = 0;
    char** fileTypes = nullptr;
    std::uint8_t file[70]{};        // the chosen file's specification, as the block carries it
    LMRef<LMString> customButtonTitle;
    _RKPluginFilterSliderInfo titleSliders[3]{};
};

// A source frame a plug-in used for the frame being drawn: its clip and the
// offsets into it (the frame's own, and those of the clips before and after
// a transition between two clips).
struct RKFrameUse {
    _RKClip* clip = nullptr;         // not owned
    std::int32_t offset = 0;
    std::int32_t beforeOffset = 0;
    std::int32_t afterOffset = 0;
};

inline constexpr std::uint32_t kRKEffectTag = 0x65666374; // "efct"
// The runtime flags of a clip that carry its fades.
inline constexpr std::uint32_t kRKRuntimeFadesIn = 0x400;
inline constexpr std::uint32_t kRKRuntimeFadesOut = 0x800;

// The movie a render builds in its target clip's media file when the
// project's codec is not DV: made on the first frame, each frame added to
// its video media as one sample and one frame of sound to each sound track
// (one per source clip of a transition between two clips); the media goes
// into the video track and the movie into its storage when the last frame
// is done.
struct KXMPEGPluginRenderHelper {
    Movie mMovie = nullptr;
    DataHandler mMovieStorage = nullptr;
    Track mVideoTrack = nullptr;
    Track mSoundTracks[2] = {};
    Media mMedia = nullptr;
};

// What a render of an effect keeps between plug-in calls.
struct RKEffectRenderState {
    std::uint8_t begun = 0;          // Begin was sent and End not yet
    _RKClip* sourceClips = nullptr;  // the clips the effect was applied over; source frames come from them
    std::uint64_t clipID = 0;        // the placeholder clip the render replaces; 0: none
    _PluginParams* params = nullptr; // the block of this render, reused for every frame
    _RKClip* clip = nullptr;         // the target clip that receives the rendered frames
    std::int32_t totalFrames = 0;    // frames to render
    std::int32_t framesDone = 0;     // frames rendered so far
    std::int32_t putCount = 0;       // source frames handed back in this step
    RKSoundStream* streams[2] = {};  // one per handed-back source frame (DV renders)
    std::uint32_t savedPixelsState = 0; // the destination world's lock state while a frame is drawn
    void* pluginPrivate = nullptr;   // the plug-in's private state between calls
    std::uint32_t tag = kRKEffectTag;
    RKUndoSnapshot* undoStep = nullptr; // the step recorded when the effect was applied
    RKFrameUse frameUse;             // the source frame of the current frame
    std::int32_t frameUseCount = 0;  // entries of frameUses
    RKFrameUse* frameUses[2] = {};   // transitions between two clips: the frames handed back (owned)
    MovieRecord* speedMovie = nullptr; // the speed effect's movie, written into the clip at completion (owned)
    KXMPEGPluginRenderHelper* renderHelper = nullptr; // the movie being built (owned); none on the DV path
    LMRef<LMObject> audioMovie;      // the source clips' sound mixed into one file, when a title needed it
    LMRef<LMString> audioPath;       // that file; deleted with the state
    std::int32_t audioFrame = 0;     // the next frame of audioMovie to use
};

// An applied title, transition or effect: the fields the plug-in call
// reaches. The render queue's own fields join these.
struct RKEffectRecord : _RKListBaseItem {
    _PluginRec* plugin = nullptr;    // none when the plug-in is missing
    _RKClip* replacedClips = nullptr; // the clips the effect took out of its list (owned)
    RKEffectRenderState* renderState = nullptr;
    _RKPluginTitleInfo* titleInfo = nullptr;
    RKPluginTransitionInfo* transitionInfo = nullptr;
    RKPluginFilterInfo* filterInfo = nullptr;
    std::uint32_t tag = kRKEffectTag;
};
using RKEffect = RKEffectRecord;
