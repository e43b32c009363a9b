#pragma once
// Fixtures of the timeline movie tests: a builder over a clip list of
// numbered clip movies, read back frame by frame, and the same with audio
// clips of ffmpeg-made sound files.
#include "media/KXMovieBuilder.h"
#include "media/tests/TimelineMovieDoubles.h"
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKListItem.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace timelinetest {

// Replaces a record's volume markers (the record owns its array).
template <class Record>
inline void SetMarkers(Record* clip, LMRef<LMMutableArray> markers)
{
    if (clip->volumeMarkers)
        clip->volumeMarkers->release();
    clip->volumeMarkers = markers.detach();
}

class TimelineBuilder : public testing::Test {
protected:
    Scope scope{1};
    _RKClip* list = nullptr;
    std::map<_RKClip*, int32_t> numbers;
    LMRef<KXMovieBuilder> builder = KXMovieBuilder::movieBuilderWithName(LMString::string("Timeline").get());
    int32_t nextNumber = 1;

    ~TimelineBuilder() override { FreeClipList(&list); }

    // A clip of its own numbered movie (30 media frames), named "C<number>".
    _RKClip* NewClip(int64_t in = 2, int64_t out = 12)
    {
        const int32_t number = nextNumber++;
        _RKClip* clip = MakeNumberedClip(number, 30, in, out);
        RKSetClipName(LMString::stringWithFormat("C%d", number).get(), clip);
        numbers[clip] = number;
        return clip;
    }
    _RKClip* Append(int64_t in = 2, int64_t out = 12)
    {
        _RKClip* clip = NewClip(in, out);
        RKAppendClip(&list, clip);
        return clip;
    }
    _RKClip* At(int index) { return static_cast<_RKClip*>(RKGetNthListItem(list, static_cast<int16_t>(index))); }
    void Remove(_RKClip* clip)
    {
        RKRemoveListItem(&list, clip);
        numbers.erase(clip);
        clip->clipCell->release();
        clip->clipCell = nullptr;
        DisposeClip(clip);
    }
    void Move(_RKClip* clip, int index)
    {
        RKRemoveListItem(&list, clip);
        RKInsertListItemAt(&list, clip, static_cast<int16_t>(index));
    }
    std::vector<std::string> Update(_RKAudioClip* audio = nullptr)
    {
        scope.shell.upperTexts.clear();
        builder->updateWithVideoList(list, audio, false);
        return scope.shell.upperTexts;
    }
    Movie movie() const { return builder->movie()->KSMovie(); }
    int64_t VideoFrames() const
    {
        return builder->frameDurationOfTracksWithIDs(builder->arrayOfTrackIDsCreatedByVideoClips().get());
    }

    // The snapshots match the list one to one, and the movie shows every
    // clip's frames back to back from frame 0 and nothing after them.
    void ExpectMovieShowsList()
    {
        EXPECT_TRUE(builder->doesMovieExactlyMatchVideoList(list));
        int64_t t = 0;
        for (_RKClip* clip = list; clip; clip = static_cast<_RKClip*>(clip->next)) {
            const int64_t length = RKGetClipPlaybackDuration(clip);
            for (int64_t k = 0; k < length; ++k, ++t)
                ASSERT_EQ(NumberShownAt(movie(), t), numbers[clip] * 10000 + clip->inPoint + k)
                    << "frame " << t << " of " << RKGetClipName(clip)->utf8();
        }
        EXPECT_EQ(VideoFrames(), t);
        EXPECT_EQ(NumberShownAt(movie(), t), -1);
    }
};

class TimelineBuilderWithAudio : public TimelineBuilder {
protected:
    torvel::testsupport::TempFolder folder;
    std::vector<_RKAudioClip*> audio;
    _RKAudioClip* audioList = nullptr;

    // Three seconds of 48 kHz stereo tone, made once per build tree.
    std::string fixtures = TORVEL_TIMELINE_FIXTURES;
    void SetUp() override
    {
        std::filesystem::create_directories(fixtures);
        for (const char* name : {"a.aiff", "b.aiff"}) {
            const std::string path = fixtures + "/" + name;
            if (std::filesystem::exists(path))
                continue;
            // Written under a name of its own and renamed into place, as
            // test processes run side by side.
            const std::string partial = path + ".part-" + std::to_string(getpid()) + ".aiff";
            ASSERT_EQ(torvel::testsupport::RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                                    "sine=f=440:r=48000", "-t", "3", "-ac", "2", "-c:a", "pcm_s16be",
                                                    partial})
                          .status,
                      0);
            // A link never replaces a copy another process put in place
            // first: clips already made from that file keep its identity.
            std::error_code ignored;
            std::filesystem::create_hard_link(partial, path, ignored);
            std::filesystem::remove(partial, ignored);
        }
    }
    void TearDown() override
    {
        for (_RKAudioClip* clip : audio) {
            RKRemoveListItem(&audioList, clip);
            movietest::FreeAudioClip(clip);
        }
    }
    _RKAudioClip* AddAudio(const char* file, int32_t start, int64_t in, int64_t out, RKAudioTrack track = kRKMusicTrack)
    {
        _RKAudioClip* clip = movietest::MakeAudioClip(fixtures + "/" + file, FourCC("AIFF"), start, in, out, track);
        clip->uniqueID = 1000 + audio.size();
        clip->trimmedStartFrame = 0;
        clip->trimmedEndFrame = 90;
        audio.push_back(clip);
        RKAppendListItem(&audioList, clip);
        return clip;
    }
    Track TrackWithID(int32_t id) { return id ? GetMovieTrack(movie(), id) : nullptr; }
};

} // namespace timelinetest
