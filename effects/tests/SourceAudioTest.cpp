// Which clips under a title have sound that must be mixed into one file
// before a render that is not DV, and what a mix that cannot be made
// leaves behind: the clips' movies made by ffmpeg.
#include "core/RKClip.h"
#include "core/RKProject.h"
#include "effects/RKEffectRender.h"
#include "effects/RKPluginLists.h"
#include "effects/RKSourceAudio.h"
#include "effects/tests/RenderTestHost.h"
#include "media/KXKSMovie.h"
#include "media/KXMovieServices.h"
#include "media/KXVideoFactory.h"
#include "platform/loom/foundation/LMURL.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each clip's cell is the clip's movie itself.
struct CellServices : MixingRenderServices {
    std::map<_RKClip*, LMRef<LMObject>> movies;
    LMRef<LMObject> cellForRKClip(_RKClip* clip) override
    {
        const auto found = movies.find(clip);
        return found == movies.end() ? nullptr : found->second;
    }
    LMRef<LMObject> cellMovie(LMObject* cell) override { return LMRef<LMObject>(cell); }
};

// The media layer reopens the file it mixed into by its URL.
struct FileURLs : KXMovieServices {
    LMRef<LMURL> urlForFLRef(const FLRef* file) override
    {
        char buffer[1024] = {};
        if (FLRefMakePath(file, reinterpret_cast<std::uint8_t*>(buffer), sizeof buffer) != noErr)
            return nullptr;
        return LMURL::fileURLWithPath(buffer);
    }
};

class SourceAudioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KXInstallMovieServices(&urls);
        KXVideoFactory::reconfigure();
        // Not DV: the frames go into a movie and take their sound from the
        // clips.
        services.codec = 0x68647631; // hdv1
        plugin.itemType = kRKTitlePluginItem;
    }
    // A one-second movie with a sound track per rate (none for no rates).
    fs::path Movie(const std::string& name, std::vector<int> rates)
    {
        const fs::path file = project.folder() / (name + ".mov");
        std::vector<std::string> args{"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi",
                                      "-i",     "testsrc=size=160x120:rate=25:duration=1"};
        for (int rate : rates)
            args.insert(args.end(), {"-f", "lavfi", "-i", "sine=duration=1:sample_rate=" + std::to_string(rate)});
        args.insert(args.end(), {"-map", "0:v"});
        for (std::size_t i = 0; i < rates.size(); ++i)
            args.insert(args.end(), {"-map", std::to_string(i + 1) + ":a"});
        // Every sound track enabled (ffmpeg enables only the first by itself).
        args.insert(args.end(), {"-c:v", "mjpeg", "-c:a", "pcm_s16be", "-disposition:a", "default", file.string()});
        const auto result = torvel::testsupport::RunTool(args);
        EXPECT_TRUE(fs::exists(file)) << result.err;
        return file;
    }
    // The replaced clips of a title over clips of these movies.
    void Replace(const std::vector<fs::path>& files)
    {
        effect = RKNewEffect();
        effect->plugin = &plugin;
        effect->renderState = RKNewEffectRenderState();
        for (const fs::path& file : files) {
            _RKClip* clip = project.AppendFileClip(file, 0, 25, file.stem().c_str());
            LMRef<KXKSMovie> movie = KXKSMovie::initWithURL(LMURL::fileURLWithPath(file.string()).get(), true);
            ASSERT_TRUE(movie) << file;
            services.movies[clip] = movie;
        }
        effect->replacedClips = RKGetProject()->timelineClips;
        RKGetProject()->timelineClips = nullptr;
    }
    void TearDown() override
    {
        Forget();
        KXInstallMovieServices(nullptr);
    }
    void Forget()
    {
        services.movies.clear();
        if (effect) {
            effect->plugin = nullptr;
            RKDisposeEffect(effect);
            effect = nullptr;
        }
    }

    FileURLs urls;
    CellServices services;
    RenderProject project{services, 3};
    _PluginRec plugin;
    RKEffectRecord* effect = nullptr;
};

TEST_F(SourceAudioTest, ClipsWhoseSoundDiffersNeedAMix)
{
    const fs::path a48 = Movie("a48", {48000}), b48 = Movie("b48", {48000}), c32 = Movie("c32", {32000}),
                   silent = Movie("silent", {}), two = Movie("two", {48000, 48000});
    const struct {
        const char* name;
        std::vector<fs::path> clips;
        bool needs;
    } cases[] = {
        {"one track at 48 kHz each", {a48, b48}, false},
        {"48 then 32 kHz", {a48, c32}, true},
        {"no sound beside sound", {silent, a48}, true},
        {"no sound in any", {silent, silent}, false},
        {"two tracks in one clip", {two}, true},
        {"one clip", {a48}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Replace(c.clips);
        EXPECT_EQ(c.needs, RKSourceAudioNeedsRender(&plugin, effect));
        // A DV project renders DV frames, whose sound is mixed as it goes.
        services.codec = 0;
        services.formatId = 1;
        EXPECT_FALSE(RKSourceAudioNeedsRender(&plugin, effect));
        services.codec = 0x68647631;
        services.formatId = 3;
        Forget();
    }
}

// Only a title that is not over black looks at its clips' sound, with the
// progress panel open while it does; a mix is kept in the render state
// until the state goes, its file with it, and a mix that cannot be made
// leaves the render with the clips' own sound and no file.
TEST_F(SourceAudioTest, ATitleMixesItsClipsSoundWhileTheProgressPanelIsOpen)
{
    Replace({Movie("a48", {48000}), Movie("c32", {32000})});
    _RKPluginTitleInfo* settings = RKGetCurrentTitleInfo();
    const std::uint8_t overBlack = settings->overBlack;
    const auto mediaFiles = [&] { return CountFiles(services.mediaFolder); };
    const std::size_t before = mediaFiles();

    settings->overBlack = 1;
    RKPrepareTitleAudio(&plugin, effect);
    EXPECT_EQ(0, services.opened);
    EXPECT_FALSE(effect->renderState->audioMovie);

    settings->overBlack = 0;
    _PluginRec transition;
    transition.itemType = kRKTransitionPluginItem;
    RKPrepareTitleAudio(&transition, effect);
    EXPECT_EQ(0, services.opened);

    RKPrepareTitleAudio(&plugin, effect);
    settings->overBlack = overBlack;
    EXPECT_EQ(1, services.opened);
    EXPECT_EQ(1, services.closed);
    RKEffectRenderState* state = effect->renderState;
    ASSERT_TRUE(state->audioMovie);
    ASSERT_TRUE(state->audioPath);
    const std::string path = state->audioPath->utf8();
    EXPECT_EQ(services.mediaFolder, fs::path(path).parent_path());
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(0, state->audioFrame);
    auto* mixed = dynamic_cast<KXKSMovie*>(state->audioMovie.get());
    ASSERT_NE(nullptr, mixed);
    EXPECT_EQ(1, mixed->soundTrackCount());
    // The two one-second clips' sound, 25 frames each.
    EXPECT_EQ(50 * 100, GetMovieDuration(mixed->KSMovie()));
    RKDisposeEffectRenderState(state);
    effect->renderState = nullptr;
    EXPECT_FALSE(fs::exists(path));

    // The mixed file cannot be opened again: the clips' own sound, no file.
    KXInstallMovieServices(nullptr);
    effect->renderState = RKNewEffectRenderState();
    RKRenderEffectSourceAudio(effect);
    KXInstallMovieServices(&urls);
    EXPECT_FALSE(effect->renderState->audioMovie);
    EXPECT_FALSE(effect->renderState->audioPath);
    EXPECT_EQ(before, mediaFiles());
}

} // namespace
