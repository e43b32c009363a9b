/*
 * Connects the media framework's effects to the clips of the timeline. A description of an effect
 * is made in an atom container by the framework's parameter dialog, stored on the selected clips,
 * and turned into extra tracks of a movie that draw the effect. The dialog depends on
 * gKXEffectType, which the name filter sets while the list of effects is fetched, so the list has
 * to be fetched before the parameters are. For the speed plugin there is no effect track: the clip
 * takes on the pane's values for a moment, its movie is copied, and the old values are put back.
 */
#include "effects/KXFrameworkEffects.h"

#include "core/RKClip.h"
#include "core/RKListItem.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKServiceRegistry.h"
#include "core/RKTimelineServices.h"
#include "effects/RKApplyPlugin.h"
#include "effects/RKPluginLists.h"
#include "media/KXKSMovie.h"
#include "media/KXKSUtils.h"
#include "platform/media/KSAtomContainers.h"
#include "platform/media/KSBigEndian.h"
#include "platform/media/KSComponents.h"
#include "platform/media/KSErrors.h"
#include "platform/flint/FLErrors.h"
#include "platform/media/KSImageCompression.h"
#include "platform/media/KSModifierTracks.h"
#include "platform/media/KSMovieDrawing.h"
#include "platform/media/KSSampleDescriptions.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include <vector>

namespace {

// Movie time runs at 100 units a frame.
constexpr TimeValue kUnitsPerFrame = 100;

constexpr KSAtomType kWhatAtom = FourCC("what");
constexpr KSAtomType kSourceAtom = FourCC("src ");
constexpr KSAtomType kDataSourceTypeAtom = FourCC("dtst");
// Written both into the description's source atom and into the input map. The two must carry the
// same name for the effect to find its input.
constexpr OSType kFirstSourceName = FourCC("srcA");
constexpr TimeScale kLeastEffectTimeScale = 600;
constexpr std::uint32_t kEffectQuality = 512;

// The value is stored big-endian whatever the machine's byte order, as EffectTypeOf reads it back.
// The atom gets ID 1, the one that KXAddEffectTrackToMovie searches for before it adds a source
// atom.
OSErr InsertFourBytes(KSAtomContainer container, KSAtom parent, KSAtomType type, std::uint32_t value)
{
    std::array<std::uint8_t, 4> bytes{};
    KSWriteBE32(bytes.data(), value);
    return KSInsertChild(container, parent, type, 1, 0, 4, bytes.data(), nullptr);
}

// The 4-byte type of the description's first 'what' atom; 0 when it has
// none of that size.
OSType EffectTypeOf(KSAtomContainer description)
{
    const KSAtom what = KSFindChildByIndex(description, kParentAtomIsContainer, kWhatAtom, 1, nullptr);
    // The container stays locked while the data pointer is in use, and is unlocked only after the
    // value has been copied out.
    if (!what || KSLockContainer(description) != noErr)
        return 0;
    long size = 0;
    Ptr data = nullptr;
    const OSErr read = KSGetAtomDataPtr(description, what, &size, &data);
    // The size is tested before the data is read, so a shorter atom is never read past its end.
    const OSType type = read == noErr && size == 4 ? KSReadBE32(reinterpret_cast<std::uint8_t*>(data)) : 0;
    KSUnlockContainer(description);
    return type;
}

// The reference to the movie object ends with this function. Callers therefore copy from the Movie
// at once and neither keep nor dispose of it.
Movie CellMovieOf(LMObject* cell)
{
    if (!cell)
        return nullptr;
    LMRef<LMObject> movie = RKTimeline().cellMovie(cell);
    auto* clipMovie = dynamic_cast<KXKSMovie*>(movie.get());
    return clipMovie ? clipMovie->KSMovie() : nullptr;
}

// Puts back a clip's speed and direction, and has its cell make its movie
// again from them, when the preview is done with the pane's values.
class SpeedRestorer {
public:
    // Must be constructed before the clip's speed is changed, since it saves the values found at
    // that moment. It keeps bare pointers, so the clip and the cell have to outlive it.
    SpeedRestorer(_RKClip* clip, LMObject* cell)
        : mClip(clip), mCell(cell), mSpeed(clip->clipSpeed), mReverse(clip->reverseDirection)
    {
    }
    ~SpeedRestorer()
    {
        // The fields go back before the cell's movie is dropped, so that the movie is made again
        // from the clip's own values.
        mClip->clipSpeed = mSpeed;
        mClip->reverseDirection = mReverse;
        // An exception leaving a destructor would end the program, so it stops here.
        try {
            if (mCell)
                RKTimeline().setCellMovie(mCell, nullptr);
        } catch (...) {
            // The cell keeps the preview's movie until its next rebuild.
        }
    }
    SpeedRestorer(const SpeedRestorer&) = delete;
    SpeedRestorer& operator=(const SpeedRestorer&) = delete;

private:
    _RKClip* mClip;
    LMObject* mCell;
    float mSpeed;
    std::uint8_t mReverse;
};

// The framework effect the parameter dialog is for: the one the name
// filter found last, kept for later dialogs whose name matches none.
OSType gKXEffectType = 0;

// Disposes of the container on every way out unless released.
struct ContainerOwner {
    KSAtomContainer container = nullptr;
    ~ContainerOwner()
    {
        if (container)
            KSDisposeAtomContainer(container);
    }
    // Leaves null behind, so the destructor has nothing to dispose of and the caller becomes the
    // owner.
    KSAtomContainer release() { return std::exchange(container, nullptr); }
};

// Dismisses the dialog on every way out.
struct DialogOwner {
    KSParameterDialog dialog = nullptr;
    ~DialogOwner()
    {
        if (dialog)
            KSDismissStandardParameterDialog(dialog);
    }
};

} // namespace

// Compares the plugin's programmerName with the names the framework lists, letter for letter. The
// list is fetched at each call, and the speed plugin is ruled out before that.
bool KXIsFrameworkEffectPlugin(const _PluginRec* plugin)
{
    if (!plugin || !plugin->programmerName || RKIsSpeedPlugin(plugin))
        return false;
    const std::string name = plugin->programmerName->utf8();
    for (const std::string& effect : KXFrameworkEffectNames())
        if (effect == name)
            return true;
    return false;
}

// When the framework cannot give the list the result is empty, and no plugin then counts as a
// framework effect.
std::vector<std::string> KXFrameworkEffectNames()
{
    std::vector<KSEffectInfo> effects;
    std::vector<std::string> names;
    if (KSGetEffectsListExtended(1, 1, nullptr, &effects) == noErr)
        for (const KSEffectInfo& effect : effects)
            names.emplace_back(effect.name);
    return names;
}

// More than a test: a match also stores the effect's type for the dialog. If two effects share the
// name, the one offered last stays. A miss leaves the stored type alone.
bool KXEffectNameFilter(const KSEffectInfo& effect, const char* wantedName)
{
    if (!wantedName || !effect.name || std::string(effect.name) != wantedName)
        return false;
    gKXEffectType = effect.type;
    return true;
}

// noErr does not prove that a dialog was shown: it is also the answer when no loaded plugin is
// selected or no effect matches, and the container is then left as it came.
OSErr KXRunEffectParameterDialog(KSAtomContainer* container)
{
    if (!container || !*container)
        return paramErr;
    const _PluginRec* plugin = static_cast<const _PluginRec*>(RKGetFirstSelectedListItem(gRKEffectPlugins));
    if (!RKIsPluginLoaded(plugin))
        return noErr;
    LMString* menuName = RKGetPluginMenuName(plugin);
    const std::string wanted = menuName ? menuName->utf8() : std::string();
    std::vector<KSEffectInfo> effects;
    // The filter runs inside this call and sets gKXEffectType, which the parameter list below is
    // asked for with.
    if (OSErr status = KSGetEffectsListExtended(
            1, 1, [&](const KSEffectInfo& effect) { return KXEffectNameFilter(effect, wanted.c_str()); }, &effects))
        return status;
    if (effects.empty() || gKXEffectType == 0)
        return noErr;
    if (OSErr status = KSGetEffectParameterList(gKXEffectType, *container))
        return status;
    DialogOwner dialog;
    if (OSErr status = KSCreateStandardParameterDialog(effects, *container, &dialog.dialog))
        return status;
    // The result is taken before the DialogOwner dismisses the dialog, so a failed run is cleaned
    // up like a good one.
    return KSRunStandardParameterDialog(dialog.dialog);
}

// The caller owns the container it gets. On an error the ContainerOwner disposes of it and the
// answer is null.
Handle KXGetEffectParameters()
{
    ContainerOwner owner;
    if (KSNewAtomContainer(&owner.container) != noErr)
        return nullptr;
    if (KXRunEffectParameterDialog(&owner.container) != noErr)
        return nullptr;
    return owner.release();
}

// Looks for the first enabled track that can send video, whatever its media type. The track
// argument may be null; otherwise it is set even on failure, to null.
OSErr KXGetFirstVideoTrack(Movie movie, Track* track)
{
    Track found = movie ? GetMovieIndTrackType(movie, 1, kCharacteristicCanSendVideo,
                                               movieTrackCharacteristic | movieTrackEnabledOnly)
                        : nullptr;
    if (track)
        *track = found;
    return found ? noErr : invalidTrack;
}

void KXApplyEffectToSelectedClips(const std::function<Handle()>& askForDescription)
{
    if (!RKIsProjectOpen())
        return;
    // Collected before the question is asked, so nobody is asked with nothing selected, and the
    // effect goes to the clips that were selected at that time.
    std::vector<_RKClip*> clips;
    for (auto* clip = RKGetProject()->timelineClips; clip; clip = static_cast<_RKClip*>(clip->next))
        if (clip->selected)
            clips.push_back(clip);
    if (clips.empty() || !askForDescription)
        return;
    Handle description = askForDescription();
    if (!description)
        return;
    for (_RKClip* clip : clips) {
        RKSetClipEffectDescription(clip, description);
        // Dropping the cell's movie makes it be built again with the new effect.
        if (clip->clipCell)
            RKTimeline().setCellMovie(clip->clipCell, nullptr);
    }
    // Once after the loop, so the main movie is updated a single time for any number of clips.
    RKMediaLayer().updateMainMovie();
}

Movie KXNewEffectPreviewMovieForClip(_RKClip* clip, const _PluginRec* plugin, KXSpeedPreviewSettings speed)
{
    if (!clip)
        return nullptr;
    LMRef<LMObject> cell = RKTimeline().cellForRKClip(clip);
    // Frames become movie time by the factor 100: in 30 and out 90 are passed as 3000 and 9000.
    if (!RKIsSpeedPlugin(plugin))
        return KXKSUtils::NewMovieCopyRange(CellMovieOf(cell.get()), static_cast<TimeValue>(clip->inPoint) * kUnitsPerFrame,
                                            static_cast<TimeValue>(clip->outPoint) * kUnitsPerFrame);
    // Declared after the cell, so it is destroyed while the cell is still held. The return
    // expressions below are evaluated before that, so the copy is made from the movie with the
    // pane's speed.
    const SpeedRestorer restore(clip, cell.get());
    // The clip's speed has the opposite sign of the slider: slider 2 is stored as -2.
    clip->clipSpeed = -speed.slider;
    clip->reverseDirection = speed.reverse ? 1 : 0;
    if (cell)
        RKTimeline().setCellMovie(cell.get(), nullptr);
    Movie movie = CellMovieOf(cell.get());
    // With a changed speed or direction the rebuilt movie is copied whole. With slider 0 and no
    // reverse the clip's in and out points cut it, as for other plugins.
    if (speed.slider != 0.0f || speed.reverse)
        return KXKSUtils::NewMovieCopy(movie);
    return KXKSUtils::NewMovieCopyRange(movie, static_cast<TimeValue>(clip->inPoint) * kUnitsPerFrame,
                                        static_cast<TimeValue>(clip->outPoint) * kUnitsPerFrame);
}

// Adds two tracks: a copy of the first video track, which serves as input, and an effect track
// whose single sample is the description, lasting as long as the source.
void KXAddEffectTrackToMovie(Handle description, Movie movie, CGrafPtr monitorWorld)
{
    if (!description || !movie)
        return;
    if (monitorWorld)
        SetMovieGWorld(movie, monitorWorld, nullptr);
    Track source = nullptr;
    if (KXGetFirstVideoTrack(movie, &source) != noErr)
        return;
    // A description applied before already names its source.
    if (!KSFindChildByID(description, kParentAtomIsContainer, kSourceAtom, 1, nullptr) &&
        InsertFourBytes(description, kParentAtomIsContainer, kSourceAtom, kFirstSourceName) != noErr)
        return;
    // Read before a track is made, so a description without a usable type adds none.
    const OSType effectType = EffectTypeOf(description);
    if (effectType == 0)
        return;

    // A movie at 100 units a second is raised to 600, one at 1000 keeps its scale. This comes
    // before the duration is read because track durations count in movie units, and the new media
    // use the same scale so that one duration fits both.
    const TimeScale scale = std::max(kLeastEffectTimeScale, GetMovieTimeScale(movie));
    if (scale != GetMovieTimeScale(movie))
        SetMovieTimeScale(movie, scale);
    const TimeValue duration = GetTrackDuration(source);
    Fixed width = 0, height = 0;
    GetTrackDimensions(source, &width, &height);
    Media sourceMedia = GetTrackMedia(source);
    OSType mediaType = 0;
    GetMediaHandlerDescription(sourceMedia, &mediaType, nullptr, nullptr);

    Track copy = NewMovieTrack(movie, width, height, 0);
    if (!copy || !NewTrackMedia(copy, mediaType, scale, nullptr, 0) || CopyTrackSettings(source, copy) != noErr ||
        InsertTrackSegment(source, copy, 0, duration, 0) != noErr)
        return;

    Track effectTrack = NewMovieTrack(movie, width, height, 0);
    if (!effectTrack)
        return;
    // The description stays in memory: written beside the source's samples
    // it would be appended to the clip's media file at every build.
    Media effectMedia = NewTrackMedia(effectTrack, VideoMediaType, scale, nullptr, 0);
    if (!effectMedia)
        return;
    ImageDescriptionHandle image = nullptr;
    if (MakeImageDescriptionForEffect(effectType, &image) != noErr || !image)
        return;
    ImageDescription* d = *image;
    d->vendor = kPlatformManufacturer;
    d->temporalQuality = kEffectQuality;
    d->spatialQuality = kEffectQuality;
    // Track dimensions are fixed-point with 16 fraction bits, while the image description wants
    // whole pixels.
    d->width = static_cast<std::int16_t>(KSFixedToInt(width));
    d->height = static_cast<std::int16_t>(KSFixedToInt(height));
    OSErr status = BeginMediaEdits(effectMedia);
    if (status == noErr) {
        status = AddMediaSample(effectMedia, description, 0, GetHandleSize(description), duration,
                                reinterpret_cast<SampleDescriptionHandle>(image), 1, 0, nullptr);
        // Ends the edit even when adding the sample failed, and keeps the first error of the two.
        const OSErr ended = EndMediaEdits(effectMedia);
        if (status == noErr)
            status = ended;
    }
    DisposeHandle(reinterpret_cast<Handle>(image));
    // The sample is only in the media so far; it plays once it is inserted into the track, here
    // from time 0 at normal rate.
    if (status != noErr || InsertMediaIntoTrack(effectTrack, 0, 0, duration, kFixed1) != noErr)
        return;

    // The effect's input: the copy, by the index of the effect track's
    // reference to it.
    long index = 0;
    if (AddTrackReference(effectTrack, copy, kTrackReferenceModifier, &index) != noErr)
        return;
    KSAtomContainer inputMap = nullptr;
    if (KSNewAtomContainer(&inputMap) != noErr)
        return;
    KSAtom input = 0;
    // The input atom's ID is the index of the track reference, which ties this entry to the copied
    // track. The map is set only when its parts have all gone in, and it is disposed of either
    // way.
    if (KSInsertChild(inputMap, kParentAtomIsContainer, kTrackModifierInput, static_cast<KSAtomID>(index), 0, 0,
                      nullptr, &input) == noErr &&
        InsertFourBytes(inputMap, input, kTrackModifierType, VideoMediaType) == noErr &&
        InsertFourBytes(inputMap, input, kDataSourceTypeAtom, kFirstSourceName) == noErr)
        SetMediaInputMap(effectMedia, inputMap);
    KSDisposeAtomContainer(inputMap);
}
