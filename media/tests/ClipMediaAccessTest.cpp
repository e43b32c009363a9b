// The editing core's clip media access over real DV files: frames read
// from their place, recording dates and sample rates from the DV layer's
// packs. Kept out of unity batches: it implements the core's services.
#include "core/RKClip.h"
#include "core/RKClipFileRef.h"
#include "core/RKClipMedia.h"
#include "core/RKException.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKMemory.h"
#include "core/RKProject.h"
#include "core/RKServiceRegistry.h"
#include "media/RKDVAudio.h"
#include "media/RKDVDrawPort.h"
#include "media/RKDVFrameMetadata.h"
#include "media/RKDigitalVideo.h"
#include "media/tests/DVFixtures.h"
#include "platform/flint/FourCharCode.h"
#include "testsupport/FileBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The core's media services answered by the DV layer itself.
class DVLayerServices final : public RKMediaLayerServices {
public:
    // The answers about rate, size and codec follow from this one field, so clipFor switches the
    // whole service by setting it.
    std::uint8_t formatId = 1;
    // Formats 2 and 6 are 625/50; any other identifier is answered as 525/60.
    bool pal() const { return formatId == 2 || formatId == 6; }
    double KXGetVideoFrameRate() override { return pal() ? 25.0 : 29.97; }
    int32_t KXGetTimeUnitsPerFrame() override { return 100; }
    // The timescale is the frame rate times the 100 units of a frame: 2997 / 100 gives 29.97
    // frames a second.
    int32_t KXGetVideoTimescale() override { return pal() ? 2500 : 2997; }
    int32_t KXGetFrameBufferSize() override { return pal() ? 144000 : 120000; }
    int32_t KXGetVideoWidth() override { return 720; }
    int32_t KXGetVideoHeight() override { return pal() ? 576 : 480; }
    uint8_t KXGetVideoFormatId() override { return formatId; }
    uint32_t KXGetVideoCodecType() override { return pal() ? FourCC("dvcp") : FourCC("dvc "); }
    bool KXIsMPEG4Clip(_RKClip*) override { return false; }
    void prepareBlackDVFrame() override { RKPrepareBlackDVFrame(); }
    Ptr newColorDVFrame(uint8_t format, const RGBColor* colour) override
    {
        return reinterpret_cast<Ptr>(RKNewColorDVFrame(format, colour));
    }
    uint32_t dvFrameRecordingSeconds(const uint8_t* frame, bool* found) override
    {
        RKDVFrameMetadata metadata{};
        // The metadata starts zeroed, so a flag the reader leaves alone means no date. The seconds
        // are worked out either way, and the caller has to go by found.
        RKReadDVFrameAuxPacks(&metadata, frame);
        *found = metadata.foundRecDate != 0;
        return RKDVRecordingDateToSeconds(&metadata);
    }
    void formatRecordingDate(uint32_t seconds, int16_t form, char* text) override
    {
        RKFormatRecordingDateString(seconds, form, text);
    }
    int32_t dvFrameAudioSampleRate(const uint8_t* frame) override
    {
        RKDVAudioInfo info{};
        RKReadDVFrameAudioInfo(frame, &info);
        // A frame without audio information answers 0 and not a default rate.
        return info.found ? info.sampleRate : 0;
    }
};

class ClipMediaAccess : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        RKInitDigitalVideo();
        std::string failed;
        ASSERT_TRUE(MakeDVFixtures(&failed)) << failed;
    }

    void SetUp() override { RKInstallMediaLayerServices(&services); }

    void TearDown() override
    {
        // Clips go first, then the file references they share. The services are taken out last, so
        // they can still answer during the disposal, and before the member they point to is
        // destroyed.
        for (_RKClip* clip : clips)
            DisposeClip(clip);
        RKDisposeAllClipFileRefs();
        RKInstallMediaLayerServices(nullptr);
    }

    // Makes a clip over a fixture file with the given in and out points. The service's format is
    // set first, so that the core sees the fixture's format from the clip's creation on. TearDown
    // disposes of the clip, not the caller.
    _RKClip* clipFor(const DVFixture& fixture, RKClipKind kind, int64_t in, int64_t out)
    {
        services.formatId = fixture.format;
        _RKClip* clip = RKCreateClip(fixture.format, false);
        clip->kind = kind;
        clip->inPoint = in;
        clip->outPoint = out;
        const std::string path = DVFixturePath(fixture.name);
        FLRef file{};
        // An expectation and not an assertion, because GoogleTest's fatal assertions cannot be
        // used in a function that returns a value.
        EXPECT_EQ(FLPathMakeRef(reinterpret_cast<const uint8_t*>(path.c_str()), &file, nullptr), noErr);
        RKSetClipFileFromFLRef(clip, &file);
        clips.push_back(clip);
        return clip;
    }

    DVLayerServices services;
    std::vector<_RKClip*> clips;
};

TEST_F(ClipMediaAccess, FramesComeFromTheirPlaceInTheFile)
{
    for (const DVFixture& fixture : kDVFixtures) {
        SCOPED_TRACE(fixture.name);
        const std::vector<uint8_t> file = torvel::testsupport::ReadFileBytes(DVFixturePath(fixture.name));
        _RKClip* clip = clipFor(fixture, kRKFileClip, 2, 5);
        const int32_t frameSize = services.KXGetFrameBufferSize();
        // The out point is 5, so the file must hold at least five frames for the clip to lie
        // within it.
        ASSERT_GE(file.size(), static_cast<size_t>(5 * frameSize));
        std::vector<uint8_t> frame(static_cast<size_t>(frameSize));
        int32_t count = 0;
        // The frame number counts from the clip's in point: frame 1 of a clip starting at 2 is the
        // file's frame 3, at byte 360000 for 525/60 and 432000 for 625/50.
        ASSERT_TRUE(RKReadClipFrame(clip, 1, reinterpret_cast<Ptr>(frame.data()), &count, nullptr));
        ASSERT_EQ(count, frameSize);
        EXPECT_EQ(0, std::memcmp(frame.data(), file.data() + 3 * frameSize, static_cast<size_t>(frameSize)));
        // The size is that of the whole file; the in and out points do not reduce it.
        EXPECT_EQ(RKGetClipFileSize(clip), file.size());
    }
}

TEST_F(ClipMediaAccess, RecordingDateAndSampleRateFromThePacks)
{
    for (const DVFixture& fixture : kDVFixtures) {
        SCOPED_TRACE(fixture.name);
        _RKClip* clip = clipFor(fixture, kRKFileClip, 0, 5);
        char text[256] = {};
        // The date passes through dvFrameRecordingSeconds and formatRecordingDate above, so this
        // checks the core's reading together with the DV layer's packs.
        const uint32_t seconds = RKGetClipRecordingDate(clip, 0, 0, text);
        EXPECT_GT(seconds, 1u);
        EXPECT_STREQ(text, "05/05/04 12:34");
        // The core also stores the date it found in the clip itself.
        EXPECT_EQ(clip->recordDate, seconds);
        // The expected rate differs between fixtures, so a fixed answer would not pass for all of
        // them.
        EXPECT_EQ(RKGetClipAudioSampleRate(clip), static_cast<uint32_t>(fixture.sampleRate));
    }
}

} // namespace
