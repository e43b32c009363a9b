// The ten video formats and their base, the factory's lookups and switches,
// the bridge's constants.
#include "media/KXKSMovie.h"
#include "media/KXVideoBridge.h"
#include "media/KXVideoFactory.h"
#include "media/RKDVDrawPort.h"
#include "media/tests/TimelineMovieDoubles.h"

#include <gtest/gtest.h>

namespace {

using timelinetest::Scope;

// Expected answers of one format, read by three tests: the one on the object's own getters, the
// one on the factory's lookups and the one on the bridge's constants. The four-character fields
// are packed by Code, and a null settings means the format names no settings file.
struct FormatRow {
    int32_t id;
    const char* xmlName;
    const char* codec;
    const char* nameKey;
    double rate;
    // The scale counts a hundred time units to a frame, so 29.97 frames a second is 2997 and 25 is
    // 2500.
    int32_t scale, width, height;
    double aspect;
    // In each row active is displayed plus hidden: 720 = 704 + 16 for the DV formats, and hidden
    // is 0 elsewhere.
    int32_t pixelWidth, pixelHeight, active, displayed, hidden;
    bool interlaced, deinterlace, hd;
    const char* subtype;
    const char* settings;
    const char* extension;
    int32_t diskPerSecond;
};

constexpr double k43 = kKXAspect4x3, k169 = kKXAspect16x9;

// When changing a row, keep its pixel shape, displayed samples and aspect in step: 704 × 10 / 11 =
// 640 and 640 / 480 is 4:3, while 1440 × 4 / 3 = 1920 and 1920 / 1080 is 16:9. The PAL ratios are
// only near: 704 × 59 / 54 is about 769, where exact 4:3 is 768.
const FormatRow kFormats[] = {
    {1, "DV-NTSC", "dvc ", "_loc_DV_NTSC_Format", 29.97, 2997, 720, 480, k43, 10, 11, 720, 704, 16, true, true, false, "dvc!", "TheFullQualityDVSettings", "dv", 3600000},
    {2, "DV-PAL", "dvcp", "_loc_DV_PAL_Format", 25.0, 2500, 720, 576, k43, 59, 54, 720, 704, 16, true, true, false, "dvc!", nullptr, "dv", 3400000},
    {3, "MPEG", "mp4v", "_loc_MPEG4_Format", 29.97, 2997, 640, 480, k43, 1, 1, 640, 640, 0, false, false, false, "mpg4", "TheMPEG4Settings", "mp4", 300000},
    {4, "HDV720P2997", "twnc", "_loc_HDV_720_P_2997_Format", 29.97, 2997, 1280, 720, k169, 1, 1, 1280, 1280, 0, false, false, true, "MooV", nullptr, "mov", 6500000},
    {5, "DV-NTSC-WIDE", "dvc ", "_loc_DV_NTSC_Wide_Format", 29.97, 2997, 720, 480, k169, 40, 33, 720, 704, 16, true, true, false, "dvc!", "TheFullQualityDVSettings", "dv", 3600000},
    {6, "DV-PAL-WIDE", "dvcp", "_loc_DV_PAL_Wide_Format", 25.0, 2500, 720, 576, k169, 118, 81, 720, 704, 16, true, true, false, "dvc!", nullptr, "dv", 3400000},
    {7, "HDV1080I2997", "twnc", "_loc_HDV_1080_I_2997_Format", 29.97, 2997, 1440, 1080, k169, 4, 3, 1440, 1440, 0, true, false, true, "MooV", nullptr, "mov", 12500000},
    {8, "OCULET", "jpeg", "_loc_OCULET-II-DC_Format", 29.97, 2997, 640, 480, k43, 1, 1, 640, 640, 0, false, false, false, "MooV", nullptr, "mov", 1200000},
    {9, "HDV720P25", "twnc", "_loc_HDV_720_P_25_Format", 25.0, 2500, 1280, 720, k169, 1, 1, 1280, 1280, 0, false, false, true, "MooV", nullptr, "mov", 6500000},
    {10, "HDV1080I25", "twnc", "_loc_HDV_1080_I_25_Format", 25.0, 2500, 1440, 1080, k169, 4, 3, 1440, 1440, 0, true, false, true, "MooV", nullptr, "mov", 12500000},
};

OSType Code(const char* text)
{
    // The first character goes to the highest byte, so "dvc " becomes 0x64766320. The uint8_t
    // casts keep a character above 0x7F from spreading its sign into the higher bytes. Four
    // characters are read without a length check, so a shorter text must not be passed.
    return (OSType(uint8_t(text[0])) << 24) | (OSType(uint8_t(text[1])) << 16) | (OSType(uint8_t(text[2])) << 8) |
           OSType(uint8_t(text[3]));
}

std::string Text(const LMRef<LMString>& text)
{
    // A nil string turns into readable text, so a comparison against it fails with a message
    // instead of dereferencing nil. It also lets a null settings entry be compared like any other.
    return text ? text->utf8() : std::string("(nil)");
}

TEST(VideoFormat, EveryConstantOfTheTenFormatsAndTheBase)
{
    Scope scope;
    for (const FormatRow& row : kFormats) {
        SCOPED_TRACE(row.xmlName);
        LMRef<KXVideoFormat> f = KXVideoFactory::initVideoFormatWithId(row.id);
        // The lines below dereference f, so a nil format has to end the test here.
        ASSERT_TRUE(f);
        EXPECT_EQ(f->getId(), row.id);
        EXPECT_EQ(Text(f->getXmlName()), row.xmlName);
        EXPECT_EQ(f->getCodecType(), Code(row.codec));
        // The shell double answers a key it does not know with the key.
        EXPECT_EQ(Text(f->getName()), row.nameKey);
        // Doubles are compared exactly: the format must hold the very value written in the row,
        // not one computed close to it.
        EXPECT_EQ(f->getFrameRate(), row.rate);
        EXPECT_EQ(f->getTimescale(), row.scale);
        EXPECT_EQ(f->getWidth(), row.width);
        EXPECT_EQ(f->getHeight(), row.height);
        EXPECT_EQ(f->getDisplayAspectRatio(), row.aspect);
        EXPECT_EQ(f->getPixelWidth(), row.pixelWidth);
        EXPECT_EQ(f->getPixelHeight(), row.pixelHeight);
        // The cast comes before the division; with integers 10 / 11 would be 0.
        EXPECT_EQ(f->getPixelAspectRatio(), static_cast<double>(row.pixelWidth) / row.pixelHeight);
        EXPECT_EQ(f->getSamplesActivePerLine(), row.active);
        EXPECT_EQ(f->getSamplesDisplayedPerLine(), row.displayed);
        EXPECT_EQ(f->getSamplesNotDisplayedPerLine(), row.hidden);
        EXPECT_EQ(f->formatIsInterlaced(), row.interlaced);
        EXPECT_EQ(f->formatCanBeDeinterlaced(), row.deinterlace);
        EXPECT_EQ(f->isHighDefinition(), row.hd);
        EXPECT_EQ(f->getComponentSubType(), Code(row.subtype));
        EXPECT_EQ(f->getFileType(), Code(row.subtype));
        // The null entry is replaced by the text that Text gives for nil, since a null char
        // pointer cannot be compared with a std::string.
        EXPECT_EQ(Text(f->getSettingsFileName()), row.settings ? row.settings : "(nil)");
        EXPECT_STREQ(f->getFilePathExtension(), row.extension);
        EXPECT_EQ(f->getEstimatedDiskSpacePerSecond(), row.diskPerSecond);
        // The HDV formats open the intermediate-codec compressor with
        // their preset; the others have none of their own.
        ComponentInstance compressor = f->getCompressorComponentInstance();
        if (Code(row.codec) == kKXTweencodeCodecType) {
            ASSERT_NE(compressor, nullptr);
            OSType preset = 0;
            EXPECT_EQ(GetComponentProperty(compressor, kKXTweencodeCodecType, kKXTweencodePresetProperty,
                                           sizeof preset, &preset, nullptr),
                      noErr);
            // Height picks the preset: formats 4 and 9 are 720 lines high, 7 and 10 are 1080. The
            // frame rate plays no part.
            EXPECT_EQ(preset, row.height == 720 ? kKXTweencodePreset720p : kKXTweencodePreset1080i);
            // The getter hands over an open component instance, and the caller has to close it.
            CloseComponent(compressor);
        } else {
            EXPECT_EQ(compressor, nullptr);
        }
    }
    // The base can be made directly. It answers zero or nil to nearly everything; the component
    // subtype and the file extension are the exceptions, so a subclass that forgets those two
    // still gets usable-looking values.
    auto base = LMMake<KXVideoFormat>();
    EXPECT_EQ(base->getId(), 0);
    EXPECT_EQ(base->getCodecType(), 0u);
    EXPECT_FALSE(base->getName());
    EXPECT_EQ(base->getFrameRate(), 0.0);
    EXPECT_EQ(base->getWidth(), 0);
    EXPECT_EQ(base->getHeight(), 0);
    EXPECT_EQ(base->getDisplayAspectRatio(), 0.0);
    EXPECT_EQ(base->getPixelWidth(), 0);
    EXPECT_EQ(base->getComponentSubType(), FourCC("dvc!")); // not 0
    EXPECT_FALSE(base->getSettingsFileName());
    EXPECT_EQ(base->getEstimatedDiskSpacePerSecond(), 0);
    EXPECT_FALSE(base->getXmlName());
    EXPECT_FALSE(base->getSilentAudioMovie());
    // One sum covers three sample counts, each expected to be 0.
    EXPECT_EQ(base->getSamplesActivePerLine() + base->getSamplesDisplayedPerLine() +
                  base->getSamplesNotDisplayedPerLine(), 0);
    EXPECT_FALSE(base->formatIsInterlaced());
    EXPECT_STREQ(base->getFilePathExtension(), "mov");
    EXPECT_EQ(base->getCompressorComponentInstance(), nullptr);
}

TEST(VideoFormat, HighDefinitionStartsAbove720By576)
{
    // Overriding just the two size getters shows that isHighDefinition works from the virtual
    // width and height, not from an id or a codec.
    struct Sized : KXVideoFormat {
        int32_t w, h;
        Sized(int32_t w, int32_t h) : w(w), h(h) {}
        int32_t getWidth() const override { return w; }
        int32_t getHeight() const override { return h; }
    };
    // The largest DV frame is still standard definition. The next size tried is 1280 × 720, so the
    // exact limit between the two is not pinned down here.
    EXPECT_FALSE(LMMake<Sized>(720, 576)->isHighDefinition());
    EXPECT_TRUE(LMMake<Sized>(1280, 720)->isHighDefinition());
}

TEST(VideoFormat, FrameBufferSizeIsTheCurrentFormatsAndEveryNewFormatClearsIt)
{
    Scope scope(1);
    LMRef<KXVideoFormat> pal = KXVideoFactory::initVideoFormatWithId(2);
    // Measured for the current project format (DV NTSC), whichever object asks.
    EXPECT_EQ(pal->getFrameBufferSize(), RKMeasureFrameBufferSize());
    // The PAL object answers with the NTSC frame size, 120000 bytes, and not with the 144000 of
    // its own standard.
    EXPECT_EQ(pal->getFrameBufferSize(), 120000);
    // The format object made next is not asked anything; making it is what empties the cache.
    scope.SetFormat(2);
    // Still cached until a format object is made...
    LMRef<KXVideoFormat> any = KXVideoFactory::initVideoFormatWithId(8);
    // ... which clears it, so the next answer measures DV PAL.
    EXPECT_EQ(KXGetFrameBufferSize(), 144000);
}

TEST(VideoFormat, SilentMoviesShareSlotsAndKeepTheFirstLoadersTimeScale)
{
    Scope scope(4);
    // Format 4 has to ask first, because the time scale expected below is the one its load gives
    // the shared movie.
    LMRef<KXKSMovie> hdv2997 = KXVideoFactory::initVideoFormatWithId(4)->getSilentAudioMovie();
    ASSERT_TRUE(hdv2997);
    EXPECT_TRUE(hdv2997->firstSoundTrack());
    LMRef<KXKSMovie> hdv25 = KXVideoFactory::initVideoFormatWithId(9)->getSilentAudioMovie();
    // The pointers are compared, so this is one movie object and not two equal ones.
    EXPECT_EQ(hdv2997.get(), hdv25.get());
    // Format 9 has a time scale of 2500 itself, yet receives the movie that format 4 loaded at
    // 2997.
    EXPECT_EQ(GetMovieTimeScale(hdv25->KSMovie()), 2997);
    // DV NTSC and its wide variant share a slot too, as they differ in shape and not in rate.
    EXPECT_EQ(KXVideoFactory::initVideoFormatWithId(1)->getSilentAudioMovie().get(),
              KXVideoFactory::initVideoFormatWithId(5)->getSilentAudioMovie().get());
    LMRef<KXKSMovie> pal = KXVideoFactory::initVideoFormatWithId(2)->getSilentAudioMovie();
    ASSERT_TRUE(pal);
    EXPECT_EQ(GetMovieTimeScale(pal->KSMovie()), 2500);
    EXPECT_NE(pal.get(), KXVideoFactory::initVideoFormatWithId(8)->getSilentAudioMovie().get());
}

TEST(VideoFactory, LookupsTakeTheFirstMatch)
{
    Scope scope;
    for (const FormatRow& row : kFormats) {
        SCOPED_TRACE(row.xmlName);
        EXPECT_EQ(Text(KXVideoFactory::xmlNameForFormatId(row.id)), row.xmlName);
        // The temporary string lives until the end of the full expression, so the raw pointer from
        // get stays valid during the call.
        EXPECT_EQ(KXVideoFactory::formatIdForXmlName(LMString::string(row.xmlName).get()), row.id);
        EXPECT_EQ(KXVideoFactory::frameRateForFormatId(row.id), row.rate);
        EXPECT_EQ(KXVideoFactory::widthForFormatId(row.id), row.width);
        EXPECT_EQ(KXVideoFactory::heightForFormatId(row.id), row.height);
        EXPECT_EQ(KXVideoFactory::formatRequiresTweencode(row.id), std::string(row.codec) == "twnc");
    }
    // Several formats share a codec, and the lowest id wins: 'twnc' belongs to 4, 7, 9 and 10 and
    // gives 4, 'dvc ' belongs to 1 and 5 and gives 1. A codec alone therefore cannot tell a wide
    // format from a 4:3 one.
    EXPECT_EQ(KXVideoFactory::formatIdForCodecType(FourCC("twnc")), 4);
    EXPECT_EQ(KXVideoFactory::formatIdForCodecType(FourCC("dvc ")), 1);
    EXPECT_EQ(KXVideoFactory::formatIdForCodecType(FourCC("dvcp")), 2);
    EXPECT_EQ(KXVideoFactory::formatIdForCodecType(FourCC("mp4v")), 3);
    EXPECT_EQ(KXVideoFactory::formatIdForCodecType(FourCC("jpeg")), 8);
    // 0 is no format's id and stands for "not found". The name lookup below gives the same answer,
    // because it respects upper and lower case.
    EXPECT_EQ(KXVideoFactory::formatIdForCodecType(FourCC("avc1")), 0);
    EXPECT_EQ(KXVideoFactory::formatIdForXmlName(LMString::string("dv-ntsc").get()), 0);
    // The ids 0 and 11 lie just outside the valid 1 to 10. Sizes fall back to 0, but the frame
    // rate falls back to 25, so a rate cannot be used to detect a bad id.
    for (int32_t id : {0, 11, -1}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(KXVideoFactory::initVideoFormatWithId(id));
        EXPECT_FALSE(KXVideoFactory::xmlNameForFormatId(id));
        EXPECT_EQ(KXVideoFactory::frameRateForFormatId(id), 25.0);
        EXPECT_EQ(KXVideoFactory::widthForFormatId(id), 0.0);
        EXPECT_EQ(KXVideoFactory::heightForFormatId(id), 0.0);
        EXPECT_FALSE(KXVideoFactory::formatRequiresTweencode(id));
    }
    // Both rates are rounded to whole frames before they are compared: 29.97 becomes 30, while 25
    // stays 25.
    EXPECT_TRUE(KXVideoFactory::sameFrameRate(29.97, 30.0));
    EXPECT_FALSE(KXVideoFactory::sameFrameRate(25.0, 29.97));
    // 24.5 rounds to 24 here; rounding halves upwards would make it 25 and the rates would differ.
    EXPECT_TRUE(KXVideoFactory::sameFrameRate(24.5, 24.0)); // ties to even
}

TEST(VideoFactory, EmptyProjectsSwitchOnlyBetweenStandardsOfOneShape)
{
    Scope scope;
    struct Case {
        uint8_t current;
        int32_t proposed;
        bool allowed;
        // The format to use instead of the proposed one, or 0 for none. From 1 to 6 the answer is
        // 2: the switch to PAL is allowed, but in the project's own 4:3 shape.
        uint8_t better;
    };
    const Case cases[] = {
        {1, 2, true, 0}, {1, 6, true, 2}, {2, 1, true, 0}, {2, 5, true, 1}, {5, 6, true, 0}, {5, 2, true, 6},
        {6, 5, true, 0}, {6, 1, true, 5}, {9, 4, true, 0}, {10, 7, true, 0}, {4, 9, false, 0}, {7, 10, false, 0},
        {1, 5, false, 0}, {1, 1, false, 0}, {3, 1, false, 0}, {8, 3, false, 0}, {4, 7, false, 0},
    };
    // The HDV pairs are one-way: 9 to 4 and 10 to 7 are allowed, 4 to 9 and 7 to 10 are refused. A
    // format is also refused as a switch to itself.
    for (const Case& c : cases) {
        // A uint8_t would be streamed as a character, hence the int.
        SCOPED_TRACE(testing::Message() << int(c.current) << " -> " << c.proposed);
        scope.SetFormat(c.current);
        // 99 is no format id, so the comparison below also proves that the call writes its output,
        // even when it refuses the switch.
        uint8_t better = 99;
        EXPECT_EQ(KXVideoFactory::instance()->allowEmptyProjectToSwitchFormat(c.proposed, &better), c.allowed);
        EXPECT_EQ(better, c.better);
    }
}

TEST(VideoFactory, ReconfigureFollowsTheCoresFormatAndKeepsOneSetUp)
{
    Scope scope(2);
    EXPECT_EQ(KXVideoFactory::formatId(), 2);
    EXPECT_EQ(KXVideoFactory::setUpCount(), 1);
    // The standard is written straight into the project, past SetFormat, so that the factory does
    // not hear of the change.
    RKGetProject()->videoStandard = 7;
    EXPECT_EQ(KXVideoFactory::formatId(), 2); // only a reconfigure reads it again
    KXReconfigureVideoFactory();
    EXPECT_EQ(KXVideoFactory::formatId(), 7);
    // The new set-up has replaced the old one; a count of 2 would mean the first was left behind.
    EXPECT_EQ(KXVideoFactory::setUpCount(), 1);
    // No valid format anywhere: nil format, zero answers.
    RKGetProject()->videoStandard = 0;
    // The shell's default has to be cleared as well as the project's standard, so that neither
    // source offers an id.
    scope.shell.defaultFormat = 0;
    KXReconfigureVideoFactory();
    EXPECT_EQ(KXVideoFactory::format(), nullptr);
    EXPECT_EQ(KXGetVideoFormatId(), 0);
    EXPECT_EQ(KXGetVideoTimescale(), 0);
    EXPECT_EQ(KXCreateClip(true), nullptr);
}

TEST(VideoBridge, ConstantsForEveryFormat)
{
    Scope scope;
    for (const FormatRow& row : kFormats) {
        SCOPED_TRACE(row.xmlName);
        scope.SetFormat(static_cast<uint8_t>(row.id));
        // A frame lasts 100 units in each format, and the time scale alone carries the rate: 2997
        // / 100 = 29.97.
        EXPECT_EQ(KXGetTimeUnitsPerFrame(), 100);
        EXPECT_EQ(KXGetVideoTimescale(), row.scale);
        EXPECT_EQ(KXGetVideoFileType(), KXGetExporterSubType());
        EXPECT_EQ(KXGetVideoFileType(), Code(row.subtype));
        EXPECT_EQ(KXGetVideoFormatId(), row.id);
        EXPECT_EQ(KXGetVideoWidth(), row.width);
        EXPECT_EQ(KXGetSamplesNotDisplayedPerLine(), row.hidden);
        // The core asks through its registry and gets the same answers.
        EXPECT_EQ(RKMediaLayer().KXGetVideoTimescale(), row.scale);
        EXPECT_EQ(RKMediaLayer().KXGetVideoCodecType(), Code(row.codec));
    }
    scope.SetFormat(1);
    float width = 0, height = 0;
    KXGetVideoSizeForFullResolutionDisplay(false, false, &width, &height);
    EXPECT_EQ(width, 720.0f);
    // The 704 displayed samples at 4:3 need 704 × 3 / 4 = 528 lines; the 16 hidden samples bring
    // the width to 720.
    EXPECT_EQ(height, 528.0f);
    // 1.43 is about 0.097 from 4:3 and counts as the same shape, while 1.45 is about 0.117 away
    // and does not.
    EXPECT_TRUE(KXAspectRatiosAreSame(1.43, k43));
    EXPECT_FALSE(KXAspectRatiosAreSame(1.45, k43));
}

TEST(VideoBridge, ClipsOfTheCurrentFormat)
{
    Scope scope(2);
    _RKClip* clip = KXCreateSpecialClip(kRKBlackClip);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->kind, kRKBlackClip);
    // The clip takes its media format from the current project format, not from an argument.
    EXPECT_EQ(clip->mediaFormat, 2);
    EXPECT_NE(clip->uniqueID, 0u);
    // The caller owns the created clip and has to dispose of it.
    DisposeClip(clip);
}

} // namespace
