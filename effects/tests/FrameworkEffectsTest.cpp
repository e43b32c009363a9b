// The media framework's own effects: the description given to the selected
// clips (shared, outliving any one of them), the preview movie of a clip
// under the speed effect or another effect, and the first video track.
#include "core/RKClip.h"
#include "core/RKListItem.h"
#include "core/RKProject.h"
#include "effects/KXFrameworkEffects.h"
#include "effects/RKPluginRecords.h"
#include "effects/tests/RenderTestHost.h"
#include "media/KXKSMovie.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/media/KSAtomContainers.h"
#include "platform/media/KSBigEndian.h"
#include "platform/media/KSErrors.h"
#include "platform/media/KSModifierTracks.h"
#include "platform/media/KSImageCompression.h"
#include "platform/media/KSSampleDescriptions.h"
#include "platform/media/KSMovieStorage.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <stdexcept>

void RKSetProjectOpen(uint8_t open);

namespace {

constexpr TimeValue kMovieUnits = 5000; // the clip movie: 50 frames of 100 units

// A movie of one video track of 4 x 4 raw pictures, 100 units each, at
// 2500 units a second.
Movie MakeMovie(TimeValue duration, bool enabled = true)
{
    Movie movie = NewMovie(0);
    SetMovieTimeScale(movie, 2500);
    Track track = NewMovieTrack(movie, KSIntToFixed(4), KSIntToFixed(4), 0);
    Media media = NewTrackMedia(track, VideoMediaType, 2500, nullptr, 0);
    Handle description = NewHandleClear(sizeof(ImageDescription));
    auto* d = reinterpret_cast<ImageDescription*>(*description);
    d->idSize = sizeof(ImageDescription);
    d->cType = kRawCodecType;
    d->width = 4;
    d->height = 4;
    d->depth = 32;
    d->dataSize = 64;
    Handle picture = NewHandleClear(64);
    for (TimeValue t = 0; t < duration; t += 100)
        AddMediaSample(media, picture, 0, 64, 100, reinterpret_cast<SampleDescriptionHandle>(description), 1, 0,
                       nullptr);
    InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), kFixed1);
    DisposeHandle(picture);
    DisposeHandle(description);
    SetTrackEnabled(track, enabled);
    return movie;
}

struct Cell : LMObject {};

// Each clip's cell; a cell's movie is made from its clip when asked for
// after it was dropped, as the clip viewer makes it.
struct EffectServices : RenderTestServices {
    std::map<_RKClip*, LMRef<LMObject>> cells;
    std::map<LMObject*, _RKClip*> clipOfCell;
    std::map<LMObject*, LMRef<LMObject>> movies;
    std::vector<float> builtAtSpeed;
    std::vector<int> builtReversed;
    int dropped = 0;
    int mainMovieUpdates = 0;
    bool failBuild = false;
    TimeValue wholeDuration = 0; // of the clip movie made last

    LMRef<LMObject> cellForRKClip(_RKClip* clip) override
    {
        LMRef<LMObject>& cell = cells[clip];
        if (!cell) {
            cell = LMMake<Cell>();
            clipOfCell[cell.get()] = clip;
            clip->clipCell = cell.get();
        }
        return cell;
    }
    void setCellMovie(LMObject* cell, LMObject* movie) override
    {
        if (!movie)
            ++dropped;
        movies[cell] = LMRef<LMObject>(movie);
    }
    LMRef<LMObject> cellMovie(LMObject* cell) override
    {
        LMRef<LMObject>& movie = movies[cell];
        if (!movie) {
            _RKClip* clip = clipOfCell[cell];
            builtAtSpeed.push_back(clip->clipSpeed);
            builtReversed.push_back(clip->reverseDirection);
            if (failBuild)
                throw std::runtime_error("the clip's movie cannot be made");
            LMRef<KXKSMovie> made = KXKSMovie::createKXKSMovieWithMovie(MakeMovie(kMovieUnits));
            wholeDuration = GetMovieDuration(made->KSMovie());
            movie = made;
        }
        return movie;
    }
    void updateMainMovie() override { ++mainMovieUpdates; }
};

class FrameworkEffectsTest : public ::testing::Test {
protected:
    EffectServices services;
    std::unique_ptr<RenderProject> project;

    void SetUp() override
    {
        project = std::make_unique<RenderProject>(services, 1);
        RKSetProjectOpen(1);
    }
    void TearDown() override
    {
        project.reset();
        RKSetProjectOpen(0);
    }
    _RKClip* Append(bool selected)
    {
        _RKClip* clip = project->AppendBlackClip(40, "clip");
        clip->selected = selected;
        services.cellForRKClip(clip);
        return clip;
    }
};

TEST_F(FrameworkEffectsTest, TheSelectedClipsShareOneDescriptionThatOutlivesEachOfThem)
{
    // Nothing selected: the dialog is not even shown.
    _RKClip* first = Append(false);
    int asked = 0;
    KXApplyEffectToSelectedClips([&] { ++asked; return NewHandleClear(8); });
    EXPECT_EQ(0, asked);

    // Cancel: no clip changes, no rebuild.
    first->selected = 1;
    _RKClip* second = Append(true);
    _RKClip* left = Append(false);
    KXApplyEffectToSelectedClips([&] { ++asked; return Handle(nullptr); });
    EXPECT_EQ(1, asked);
    EXPECT_EQ(nullptr, first->effectHandle);
    EXPECT_EQ(0, services.dropped);
    EXPECT_EQ(0, services.mainMovieUpdates);

    // OK with two selected: both hold the one description, both cells drop
    // their movies, the viewer is rebuilt once.
    Handle description = NewHandleClear(8);
    KXApplyEffectToSelectedClips([&] { return description; });
    EXPECT_EQ(description, first->effectHandle);
    EXPECT_EQ(description, second->effectHandle);
    EXPECT_EQ(nullptr, left->effectHandle);
    EXPECT_EQ(2, services.dropped);
    EXPECT_EQ(1, services.mainMovieUpdates);
    EXPECT_EQ(2, RKCountEffectDescriptionHolders(description));

    // One clip removed and gone: the other still reads its description.
    RKRemoveClipFromList(&RKGetProject()->timelineClips, first);
    DisposeClip(first);
    EXPECT_EQ(1, RKCountEffectDescriptionHolders(description));
    EXPECT_EQ(8, GetHandleSize(second->effectHandle));
}

TEST_F(FrameworkEffectsTest, ThePreviewMovieCopiesWhatTheEffectShows)
{
    _PluginRec speed;
    speed.programmerName = LMString::string("Fast_Slow_Reverse");
    _PluginRec other;
    other.programmerName = LMString::string("pSharpen");
    struct Case {
        const char* what;
        const _PluginRec* plugin;
        KXSpeedPreviewSettings settings;
        float builtAt; // the speed the clip's movie is made at
        TimeValue duration; // 0: the whole clip movie
    };
    const Case cases[] = {
        {"faster", &speed, {0.5f, false}, -0.5f, 0},
        {"reversed", &speed, {0.0f, true}, 0.0f, 0},
        {"speed at 0", &speed, {0.0f, false}, 0.0f, 2000},
        {"another effect", &other, {0.5f, false}, 0.25f, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        _RKClip* clip = Append(true);
        clip->inPoint = 10;
        clip->outPoint = 30;
        clip->clipSpeed = 0.25f;
        clip->reverseDirection = 0;
        services.builtAtSpeed.clear();
        Movie movie = KXNewEffectPreviewMovieForClip(clip, c.plugin, c.settings);
        ASSERT_NE(nullptr, movie);
        ASSERT_GT(services.wholeDuration, 2000);
        EXPECT_EQ(c.duration ? c.duration : services.wholeDuration, GetMovieDuration(movie));
        ASSERT_FALSE(services.builtAtSpeed.empty());
        EXPECT_FLOAT_EQ(c.builtAt, services.builtAtSpeed.front());
        EXPECT_FLOAT_EQ(0.25f, clip->clipSpeed) << "the clip keeps its own speed";
        EXPECT_EQ(0, clip->reverseDirection);
        DisposeMovie(movie);
    }
    EXPECT_EQ(nullptr, KXNewEffectPreviewMovieForClip(nullptr, &speed, {0.5f, false}));
}

// However the speed preview ends, the clip gets its speed and direction back.
TEST_F(FrameworkEffectsTest, AFailedSpeedPreviewGivesTheClipItsSpeedBack)
{
    _PluginRec speed;
    speed.programmerName = LMString::string("Fast_Slow_Reverse");
    _RKClip* clip = Append(true);
    clip->clipSpeed = 0.25f;
    clip->reverseDirection = 1;
    services.failBuild = true;
    EXPECT_THROW(KXNewEffectPreviewMovieForClip(clip, &speed, {0.5f, false}), std::runtime_error);
    EXPECT_FLOAT_EQ(0.25f, clip->clipSpeed);
    EXPECT_EQ(1, clip->reverseDirection);
    EXPECT_FLOAT_EQ(-0.5f, services.builtAtSpeed.at(0));
    EXPECT_EQ(0, services.builtReversed.at(0));
}

TEST(FrameworkEffects, TheFirstVideoTrackIsTheFirstEnabledOne)
{
    Track track = nullptr;
    Movie disabled = MakeMovie(100, false);
    EXPECT_EQ(invalidTrack, KXGetFirstVideoTrack(disabled, &track));
    EXPECT_EQ(nullptr, track);
    Track second = NewMovieTrack(disabled, KSIntToFixed(16), KSIntToFixed(16), 0);
    NewTrackMedia(second, VideoMediaType, 600, nullptr, 0);
    EXPECT_EQ(noErr, KXGetFirstVideoTrack(disabled, &track));
    EXPECT_EQ(second, track);
    DisposeMovie(disabled);
    EXPECT_EQ(invalidTrack, KXGetFirstVideoTrack(nullptr, &track));
}

// A description of the given effect type, its 'what' atom bytes long.
Handle Description(std::uint32_t type, long bytes = 4)
{
    KSAtomContainer container = nullptr;
    EXPECT_EQ(noErr, KSNewAtomContainer(&container));
    std::uint8_t data[8] = {};
    KSWriteBE32(data, type);
    KSInsertChild(container, kParentAtomIsContainer, FourCC("what"), 1, 0, bytes, data, nullptr);
    return container;
}

TEST(FrameworkEffects, TheEffectTrackIsFedByACopyOfTheFirstVideoTrack)
{
    struct Row {
        TimeScale scale, expected;
    };
    for (const Row row : {Row{2500, 2500}, Row{300, 600}}) {
        SCOPED_TRACE(row.scale);
        Movie movie = MakeMovie(1000);
        SetMovieTimeScale(movie, row.scale);
        Handle description = Description(FourCC("blur"));
        KXAddEffectTrackToMovie(description, movie);
        ASSERT_EQ(3, GetMovieTrackCount(movie));
        EXPECT_EQ(row.expected, GetMovieTimeScale(movie));
        Track source = GetMovieIndTrack(movie, 1);
        Track copy = GetMovieIndTrack(movie, 2);
        Track effect = GetMovieIndTrack(movie, 3);
        EXPECT_EQ(GetTrackDuration(source), GetTrackDuration(copy));
        EXPECT_EQ(GetTrackDuration(source), GetTrackDuration(effect));
        EXPECT_EQ(copy, GetTrackReference(effect, kTrackReferenceModifier, 1));
        // The one sample is the description, which now names its source.
        EXPECT_EQ(1, GetMediaSampleCount(GetTrackMedia(effect)));
        EXPECT_EQ(1, KSCountChildrenOfType(description, kParentAtomIsContainer, FourCC("src ")));
        ImageDescriptionHandle image = reinterpret_cast<ImageDescriptionHandle>(NewHandle(0));
        GetMediaSampleDescription(GetTrackMedia(effect), 1, reinterpret_cast<SampleDescriptionHandle>(image));
        EXPECT_EQ(FourCC("blur"), static_cast<OSType>((*image)->cType));
        EXPECT_EQ(512u, static_cast<std::uint32_t>((*image)->spatialQuality));
        DisposeHandle(reinterpret_cast<Handle>(image));
        // The input map names the copy by the reference's index.
        KSAtomContainer map = nullptr;
        ASSERT_EQ(noErr, GetMediaInputMap(GetTrackMedia(effect), &map));
        KSAtomID id = 0;
        const KSAtom input = KSFindChildByIndex(map, kParentAtomIsContainer, kTrackModifierInput, 1, &id);
        EXPECT_NE(0, input);
        EXPECT_EQ(1, id);
        EXPECT_NE(0, KSFindChildByIndex(map, input, FourCC("dtst"), 1, nullptr));
        KSDisposeAtomContainer(map);
        KSDisposeAtomContainer(description);
        DisposeMovie(movie);
    }
    // A type that is not 4 bytes ends it after the source name; a movie
    // without an enabled video track before.
    struct Stop {
        const char* what;
        bool enabled;
        long bytes;
        short sourceNames;
    };
    for (const Stop& stop : {Stop{"8-byte type", true, 8, 1}, Stop{"no video track", false, 4, 0}}) {
        SCOPED_TRACE(stop.what);
        Movie movie = MakeMovie(1000, stop.enabled);
        Handle description = Description(FourCC("blur"), stop.bytes);
        KXAddEffectTrackToMovie(description, movie);
        EXPECT_EQ(1, GetMovieTrackCount(movie));
        EXPECT_EQ(stop.sourceNames, KSCountChildrenOfType(description, kParentAtomIsContainer, FourCC("src ")));
        KSDisposeAtomContainer(description);
        DisposeMovie(movie);
    }
}

// A description given to movies of a clip's media file, as every build of
// the clip's movie gives it: each movie gets its effect tracks, the
// description names its source once, and the file is never written to.
TEST(FrameworkEffects, ADescriptionAppliedAgainGivesTracksAndLeavesTheFileAlone)
{
    torvel::testsupport::TempFolder folder("torvel-fx");
    const std::string file = folder.path() + "/clip.mov";
    auto made = torvel::testsupport::RunTool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25",
                                              "-frames:v", "5", "-c:v", "mjpeg", "-y", file});
    ASSERT_EQ(0, made.status) << made.err;
    const auto size = std::filesystem::file_size(file);
    Handle description = Description(FourCC("edge"));
    for (int build = 0; build < 2; ++build) {
        SCOPED_TRACE(build);
        Handle ref = KSNewPathDataRef(file.c_str());
        Movie movie = nullptr;
        ASSERT_EQ(noErr, NewMovieFromDataRef(&movie, 0, nullptr, ref, rAliasType));
        DisposeHandle(ref);
        const long tracks = GetMovieTrackCount(movie);
        KXAddEffectTrackToMovie(description, movie);
        EXPECT_EQ(tracks + 2, GetMovieTrackCount(movie));
        DisposeMovie(movie);
    }
    EXPECT_EQ(1, KSCountChildrenOfType(description, kParentAtomIsContainer, FourCC("src ")));
    EXPECT_EQ(size, std::filesystem::file_size(file));
    KSDisposeAtomContainer(description);
}

} // namespace
