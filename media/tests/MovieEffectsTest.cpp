// Effects the framework renders, on clip movies: the copy and effect tracks,
// the effect's sample and input map, time scales and damaged descriptions.
#include "media/KXKSMovie.h"
#include "media/tests/TimelineFixture.h"
#include "platform/flint/FLMemory.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/media/KSAtomContainers.h"
#include "platform/media/KSBigEndian.h"
#include "platform/media/KSModifierTracks.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using namespace timelinetest;

// An effect description whose 'what' atom holds whatBytes bytes.
Handle EffectDescription(long whatBytes)
{
    // The caller owns the returned container and frees it with DisposeHandle. whatBytes may be at
    // most 8, the size of the array the atom is copied from: 4 stores just the type 'diss', 8
    // stores the type and four zero bytes.
    KSAtomContainer effect = nullptr;
    EXPECT_EQ(noErr, KSNewAtomContainer(&effect));
    std::array<std::uint8_t, 8> what{'d', 'i', 's', 's', 0, 0, 0, 0};
    EXPECT_EQ(noErr, KSInsertChild(effect, kParentAtomIsContainer, FourCC("what"), 1, 0, whatBytes, what.data(),
                                   nullptr));
    return effect;
}

// Reads the first atom of the type as a big-endian number. A missing atom, a failed copy or a size
// other than 4 gives 0, which equals none of the codes the tests expect, so each of these shows as
// a plain mismatch.
OSType FourBytes(KSAtomContainer container, KSAtom parent, KSAtomType type)
{
    const KSAtom atom = KSFindChildByIndex(container, parent, type, 1, nullptr);
    std::array<std::uint8_t, 4> bytes{};
    long size = 0;
    if (!atom || KSCopyAtomDataToPtr(container, atom, false, 4, bytes.data(), &size) != noErr || size != 4)
        return 0;
    return KSReadBE32(bytes.data());
}

TEST(MovieEffects, ACopyAndAnEffectTrackFedByItAtTheRightTimeScale)
{
    Scope scope(1);
    struct Row {
        TimeScale scale;
        TimeScale expected;
    };
    // A scale of 2997 must be kept, while 100 must be raised to 600.
    for (const Row row : {Row{2997, 2997}, Row{100, 600}}) {
        SCOPED_TRACE(row.scale);
        LMRef<KXKSMovie> movie = MakeNumberedClipMovie(1, 10);
        Movie m = movie->KSMovie();
        SetMovieTimeScale(m, row.scale);
        const long before = GetMovieTrackCount(m);
        const TimeValue sourceDuration = GetTrackDuration(GetMovieIndTrack(m, 1));
        Handle effect = EffectDescription(4);

        // The array holds track IDs, not indexes: the copy's first, then the effect track's.
        LMRef<LMArray> ids = movie->applyKSEffect(effect);
        ASSERT_TRUE(ids);
        ASSERT_EQ(ids->count(), 2u);
        EXPECT_EQ(GetMovieTrackCount(m), before + 2);
        EXPECT_EQ(GetMovieTimeScale(m), row.expected);
        Track copy = GetMovieTrack(m, static_cast<LMNumber*>(ids->objectAtIndex(0))->integerValue());
        Track effectTrack = GetMovieTrack(m, static_cast<LMNumber*>(ids->objectAtIndex(1))->integerValue());
        ASSERT_TRUE(copy);
        ASSERT_TRUE(effectTrack);
        // The source track is measured again here because durations count in the movie's time
        // scale, which the call may have changed: one second is 100 units before and 600 after in
        // the second row.
        EXPECT_EQ(GetTrackDuration(copy), GetTrackDuration(GetMovieIndTrack(m, 1)));
        EXPECT_EQ(GetTrackDuration(effectTrack), GetTrackDuration(copy));
        EXPECT_GT(GetTrackDuration(copy), 0);
        (void)sourceDuration;

        // The description names its source; the effect's one sample is it,
        // described by the effect type.
        EXPECT_EQ(FourBytes(effect, kParentAtomIsContainer, FourCC("src ")), FourCC("srcA"));
        Media media = GetTrackMedia(effectTrack);
        EXPECT_EQ(GetMediaSampleCount(media), 1);
        // The handle starts empty and is sized by the call that fills it. It is dereferenced only
        // afterwards, since resizing can move the block.
        SampleDescriptionHandle description = reinterpret_cast<SampleDescriptionHandle>(NewHandle(0));
        GetMediaSampleDescription(media, 1, description);
        const auto* image = reinterpret_cast<const ImageDescription*>(*description);
        EXPECT_EQ(static_cast<std::uint32_t>(image->cType), FourCC("diss"));
        EXPECT_EQ(static_cast<std::uint32_t>(image->vendor), FourCC("vndr"));
        EXPECT_EQ(static_cast<std::uint32_t>(image->spatialQuality), 512u);
        EXPECT_EQ(static_cast<std::uint32_t>(image->temporalQuality), 512u);
        EXPECT_EQ(static_cast<std::int16_t>(image->width), 4);
        DisposeHandle(reinterpret_cast<Handle>(description));

        // Its input is the copy: an image input whose data source is 'srcA'.
        EXPECT_EQ(GetTrackReference(effectTrack, FourCC("ssrc"), 1), copy);
        // The map comes back as a container of the test's own, disposed below.
        KSAtomContainer map = nullptr;
        ASSERT_EQ(noErr, GetMediaInputMap(media, &map));
        KSAtomID id = 0;
        const KSAtom input = KSFindChildByIndex(map, kParentAtomIsContainer, kTrackModifierInput, 1, &id);
        ASSERT_NE(input, 0);
        // The ID pairs the input with the track reference of the same index, the 'ssrc' reference
        // 1 checked above.
        EXPECT_EQ(id, 1);
        EXPECT_EQ(FourBytes(map, input, kTrackModifierType), FourCC("vide"));
        EXPECT_EQ(FourBytes(map, input, FourCC("dtst")), FourCC("srcA"));
        KSDisposeAtomContainer(map);
        DisposeHandle(effect);
    }
}

TEST(MovieEffects, DamagedDescriptionsAndClipsWithoutEffectsGiveNil)
{
    Scope scope(1);
    LMRef<KXKSMovie> movie = MakeNumberedClipMovie(1, 10);
    // The first four bytes are the same 'diss' that works elsewhere, so it is the atom's size
    // alone that gets this description refused.
    Handle eightBytes = EffectDescription(8);
    EXPECT_FALSE(movie->applyKSEffect(eightBytes));
    // The description stays the caller's whether or not the effect was applied, so the test
    // disposes it in both cases.
    DisposeHandle(eightBytes);
    EXPECT_FALSE(movie->applyKSEffect(nullptr));

    // Through a clip: none without an effect; with one, the cell's movie gets it.
    _RKClip* clip = MakeNumberedClip(1, 10, 0, 10);
    EXPECT_FALSE(KXKSMovie::applyKSEffectToMovieInVideoClip(nullptr));
    EXPECT_FALSE(KXKSMovie::applyKSEffectToMovieInVideoClip(clip));
    Handle effect = EffectDescription(4);
    clip->effectHandle = effect;
    LMRef<LMArray> ids = KXKSMovie::applyKSEffectToMovieInVideoClip(clip);
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->count(), 2u);
    // The field is cleared before the handle goes, so the clip holds no dangling handle when its
    // list is freed.
    clip->effectHandle = nullptr;
    DisposeHandle(effect);
    _RKClip* list = clip;
    FreeClipList(&list);
}

} // namespace
