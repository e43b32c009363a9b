/*
 * Checks what the clip inspector reports about a clip: the frames its ends could regain, the info
 * record with its editable name, and the recording activity. Clips are built in the project that
 * the base fixture sets up, and each gets a file record whose frame count alone decides how much
 * lies outside the in and out points. The activity answers come from three sources the tests
 * switch one by one: the capture double, the audio double and the stored capture state.
 */
#include "CoreServiceDoubles.h"

#include "core/RKCaptureServices.h"
#include "core/RKClipFileRef.h"
#include "core/RKClipInspector.h"
#include "core/RKCoreState.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using coretest::CoreTest;

class CaptureFlag : public RKCaptureServices {
public:
    bool capturing = false;
    bool isCaptureInProgress() override { return capturing; }
};

class coreClipInspector : public CoreTest {
protected:
    CaptureFlag capture;
    // Holds the records made by fileClip, because a test may dispose of the clips earlier;
    // TearDown then disposes of each record once.
    std::vector<_RKClipFileRef*> files;

    void SetUp() override
    {
        CoreTest::SetUp();
        RKInstallCaptureServices(&capture);
    }

    void TearDown() override
    {
        // The capture state outlives the fixture, and RecordingActivity leaves it at 1, so it is
        // put back for the next test.
        RKSetCaptureState(0);
        // The installed pointer refers to a member of this fixture, so it has to go before the
        // fixture does.
        RKInstallCaptureServices(nullptr);
        for (_RKClipFileRef* file : files)
            RKDisposeClipFileRef(file);
        CoreTest::TearDown();
    }

    // A clip of a file of that many frames, playing in..out.
    _RKClip* fileClip(int64_t fileFrames, int64_t in, int64_t out)
    {
        _RKClip* clip = appendClip(&RKGetProject()->timelineClips, 0);
        clip->inPoint = in;
        clip->outPoint = out;
        clip->clipFileRef = RKNewClipFileRef();
        clip->clipFileRef->frameCount = fileFrames;
        files.push_back(clip->clipFileRef);
        return clip;
    }
};

TEST_F(coreClipInspector, FramesAClipCouldRegain)
{
    struct Case {
        const char* what;
        int64_t in;
        int64_t out;
        int transitionTakes; // 0 none, 1 before the clip, 2 after it
        RKClipKind kind;
        bool ok;
        int32_t head;
        int32_t tail;
    };
    // With 150 file frames and points 30..100, the head is 30 and the tail is 150 - 100 = 50. A
    // neighbour that has taken 10 frames brings its side to 0, not down by 10. In this table the
    // answer is true only when both sides are above zero.
    const Case cases[] = {
        {"both ends free", 30, 100, 0, kRKFileClip, true, 30, 50},
        {"a transition before uses it", 30, 100, 1, kRKFileClip, false, 0, 50},
        {"a transition after uses it", 30, 100, 2, kRKFileClip, false, 30, 0},
        {"the whole file", 0, 150, 0, kRKFileClip, false, 0, 0},
        {"a black clip", 30, 100, 0, kRKBlackClip, false, 0, 0},
        {"a still", 30, 100, 0, kRKStillClip, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the timeline of the previous case, so that before and after are the direct
        // neighbours of the clip.
        RKDisposeClipList(&RKGetProject()->timelineClips);
        _RKClip* before = appendClip(&RKGetProject()->timelineClips, 10);
        _RKClip* clip = fileClip(150, c.in, c.out);
        _RKClip* after = appendClip(&RKGetProject()->timelineClips, 10);
        clip->kind = c.kind;
        if (c.transitionTakes == 1) {
            before->kind = kRKTransitionClip;
            before->framesTakenAfter = 10;
        } else if (c.transitionTakes == 2) {
            after->kind = kRKTitleClip;
            after->framesTakenBefore = 10;
        }
        // Starts at -1 so that a written 0 can be told from a value left alone.
        int32_t head = -1;
        int32_t tail = -1;
        EXPECT_EQ(RKGetRestorableFrames(clip, &head, &tail), c.ok);
        EXPECT_EQ(head, c.head);
        EXPECT_EQ(tail, c.tail);
    }
    // A filtered clip answers at once and writes nothing.
    _RKClip* filtered = fileClip(150, 30, 100);
    filtered->filteredClips = RKCreateClip(1, true);
    int32_t head = -7;
    EXPECT_TRUE(RKGetRestorableFrames(filtered, &head, nullptr));
    EXPECT_EQ(head, -7);
}

TEST_F(coreClipInspector, TheInfoRecordAndNamesTypedIntoIt)
{
    _RKClip* clip = fileClip(150, 30, 100);
    RKSetClipName(LMString::string("Beach \xC3\xA9t\xC3\xA9").get(), clip);
    RKClipInspectorInfo info{};
    // Set beforehand to show which fields the call touches: the flags are cleared, the window word
    // is kept.
    info.windowWord = 0xABCD;
    info.flags[0] = info.flags[1] = 1;
    RKGetClipInspectorInfo(clip, &info);
    EXPECT_STREQ(info.name, "Beach \xC3\xA9t\xC3\xA9");
    EXPECT_EQ(info.inPoint, 30);
    EXPECT_EQ(info.outPoint, 100);
    EXPECT_EQ(info.length, 70);
    EXPECT_EQ(info.flags[0] + info.flags[1], 0);
    EXPECT_EQ(info.windowWord, 0xABCDu);

    _RKAudioClip* audioClip = RKCreateAudioClip();
    audioClip->inPoint = 5;
    audioClip->outPoint = 45;
    RKGetClipInspectorInfo(audioClip, &info);
    EXPECT_EQ(info.clip, audioClip);
    EXPECT_STREQ(info.name, ""); // no name: the previous clip's is not shown
    EXPECT_EQ(info.length, 40);

    std::strcpy(info.name, "Waves");
    RKSetClipNameFromUTF8(&info, audioClip);
    EXPECT_EQ(audioClip->name->utf8(), "Waves");
    // An empty name is no new name, so the clip keeps the one it has.
    info.name[0] = '\0';
    RKSetClipNameFromUTF8(&info, clip);
    EXPECT_EQ(clip->name->utf8(), "Beach \xC3\xA9t\xC3\xA9");
    std::memset(info.name, 'x', sizeof info.name); // not terminated: read to its end only
    RKSetClipNameFromUTF8(&info, clip);
    EXPECT_EQ(clip->name->utf8(), std::string(256, 'x'));
    DisposeAudioClip(audioClip);
}

TEST_F(coreClipInspector, RecordingActivity)
{
    EXPECT_EQ(RKGetRecordingActivity(), 0);
    capture.capturing = true;
    EXPECT_EQ(RKGetRecordingActivity(), 2);
    audio.recording = true;
    // Audio recording takes precedence: the answer is 1 although a capture is also in progress.
    EXPECT_EQ(RKGetRecordingActivity(), 1);
    audio.recording = false;
    capture.capturing = false;
    // The stored state alone is enough for 2, with the capture service now answering false.
    RKSetCaptureState(1);
    EXPECT_EQ(RKGetRecordingActivity(), 2);
}

} // namespace
