// Atom containers, tween tracks linked to sound tracks through input maps,
// and the playback mix that honours them, in memory and through a file.
#include "platform/media/KSAtomContainers.h"
#include "platform/media/KSErrors.h"
#include "platform/media/KSModifierTracks.h"
#include "platform/media/KSMovieStorage.h"
#include "platform/media/KSSoundMix.h"
#include "platform/media/KSVideoOutput.h"
#include "platform/flint/FLMemory.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using torvel::testsupport::TempFolder;

// The bytes are copied out, so the vector stays valid after the handle is resized or disposed. The
// damage test relies on this to make several altered copies of one good container.
std::vector<std::uint8_t> Bytes(Handle h)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(*h);
    return std::vector<std::uint8_t>(p, p + GetHandleSize(h));
}

TEST(AtomContainers, ChildrenAreFoundByIndexAndIDAndKeepTheirData)
{
    // The container is checked in three states: two children in index order, a child that has
    // grown, and a child removed. The validity check runs over the raw bytes after the inserts and
    // again after the removal, since both rewrite the sizes and counts around the atom they touch.
    Handle c = nullptr;
    ASSERT_EQ(noErr, KSNewAtomContainer(&c));
    KSAtom parent = 0;
    ASSERT_EQ(noErr, KSInsertChild(c, kParentAtomIsContainer, FourCC("twen"), 1, 0, 0, nullptr, &parent));
    const std::uint8_t four[4] = {0, 0, 1, 0};
    // Index 0 leaves the place open and ID 7 is given. The next insert does the reverse: index 1
    // puts it in front and ID 0 lets the container choose, which yields ID 1. Atom 7 therefore
    // ends up at index 2.
    ASSERT_EQ(noErr, KSInsertChild(c, parent, FourCC("data"), 7, 0, 4, four, nullptr));
    ASSERT_EQ(noErr, KSInsertChild(c, parent, FourCC("data"), 0, 1, 2, four, nullptr)); // before the first, ID picked
    EXPECT_EQ(paramErr, KSInsertChild(c, parent, FourCC("data"), 7, 0, 0, nullptr, nullptr)) << "IDs are unique";
    EXPECT_TRUE(KSIsValidAtomContainer(reinterpret_cast<std::uint8_t*>(*c), GetHandleSize(c)));

    parent = KSFindChildByIndex(c, kParentAtomIsContainer, FourCC("twen"), 1, nullptr);
    EXPECT_EQ(2, KSCountChildrenOfType(c, parent, FourCC("data")));
    KSAtomID id = 0;
    KSAtom first = KSFindChildByIndex(c, parent, FourCC("data"), 1, &id);
    EXPECT_EQ(1, id);
    short index = 0;
    KSAtom seventh = KSFindChildByID(c, parent, FourCC("data"), 7, &index);
    EXPECT_EQ(2, index);
    long size = 0;
    Ptr data = nullptr;
    ASSERT_EQ(noErr, KSGetAtomDataPtr(c, seventh, &size, &data));
    EXPECT_EQ(4, size);
    EXPECT_EQ(0, std::memcmp(data, four, 4));
    EXPECT_EQ(paramErr, KSGetAtomDataPtr(c, parent, &size, &data)) << "an atom with children has no data";

    ASSERT_EQ(noErr, KSSetAtomData(c, first, 3, "abc"));
    // The first child grows from 2 to 3 bytes, which shifts what is stored behind it. The atom and
    // its data pointer are therefore both fetched again before the bytes are compared, and not
    // reused from before the change.
    seventh = KSFindChildByID(c, parent, FourCC("data"), 7, nullptr);
    ASSERT_EQ(noErr, KSGetAtomDataPtr(c, seventh, &size, &data));
    EXPECT_EQ(0, std::memcmp(data, four, 4)) << "a later atom keeps its data when an earlier one grows";
    ASSERT_EQ(noErr, KSRemoveAtom(c, KSFindChildByIndex(c, parent, FourCC("data"), 1, nullptr)));
    EXPECT_EQ(1, KSCountChildrenOfType(c, parent, FourCC("data")));
    EXPECT_TRUE(KSIsValidAtomContainer(reinterpret_cast<std::uint8_t*>(*c), GetHandleSize(c)));
    KSDisposeAtomContainer(c);
}

TEST(AtomContainers, DamagedBytesAreRefusedEverywhere)
{
    Handle c = nullptr;
    ASSERT_EQ(noErr, KSNewAtomContainer(&c));
    KSAtom parent = 0;
    KSInsertChild(c, kParentAtomIsContainer, FourCC("twen"), 1, 0, 0, nullptr, &parent);
    KSInsertChild(c, parent, FourCC("data"), 1, 0, 4, "abcd", nullptr);
    // One parent with a single 4-byte child gives known offsets: 12 bytes of container header, a
    // 20-byte root atom header, then the parent atom at 32. Its size is 20 + 20 + 4 = 44, so the
    // root's is 64 and the whole container is 76 bytes.
    const std::vector<std::uint8_t> good = Bytes(c);
    // Each entry overwrites one byte of a big-endian field. At 15 the root's size goes from 64 to
    // 255; at 27 its child count goes from 1 to 9; at 35 the parent's size drops to 4, less than
    // its own header; at 34 the size becomes 0x12C, or 300, more than the root holds.
    struct Damage {
        const char* what;
        std::size_t at;
        std::uint8_t value;
    } damages[] = {
        {"root size", 15, 0xFF},
        {"child count", 12 + 14 + 1, 9},
        {"child size too small", 32 + 3, 4},
        {"child size past its parent", 32 + 2, 1},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        std::vector<std::uint8_t> bad = good;
        bad[d.at] = d.value;
        EXPECT_FALSE(KSIsValidAtomContainer(bad.data(), bad.size()));
        Handle h = nullptr;
        // The container calls take a handle, so the damaged bytes are put into one. A lookup
        // reports the damage as atom 0, the same as not found, while an insert returns paramErr.
        PtrToHand(bad.data(), &h, static_cast<long>(bad.size()));
        EXPECT_EQ(0, KSFindChildByIndex(h, kParentAtomIsContainer, FourCC("twen"), 1, nullptr));
        EXPECT_EQ(paramErr, KSInsertChild(h, kParentAtomIsContainer, FourCC("more"), 1, 0, 0, nullptr, nullptr));
        DisposeHandle(h);
    }
    // The bytes are intact here but the length passed is one short, so the root's size reaches
    // past the end.
    EXPECT_FALSE(KSIsValidAtomContainer(good.data(), good.size() - 1));
    KSDisposeAtomContainer(c);
}

// A movie at 2997 units a second with two seconds of mono 16-bit sound at
// 48 kHz whose every frame holds the value, starting at soundOffset.
struct SoundMovie {
    // The tracks belong to the movie, so the tests dispose only the movie. The tween stays null
    // until a caller stores the result of AddTween in it.
    Movie movie = nullptr;
    Track sound = nullptr;
    Track tween = nullptr;
};

SoundMovie MakeSoundMovie(std::int16_t value, TimeValue soundOffset)
{
    SoundMovie m;
    m.movie = NewMovie(newMovieActive);
    SetMovieTimeScale(m.movie, 2997);
    // Volumes are 8.8 fixed point, so 0x100 is a gain of 1. The tween values use the same scale:
    // 256 is full volume and 128 is half.
    m.sound = NewMovieTrack(m.movie, 0, 0, 0x100);
    Media media = NewTrackMedia(m.sound, SoundMediaType, 48000, nullptr, 0);
    Handle description = NewHandleClear(sizeof(SoundDescription));
    auto* d = reinterpret_cast<SoundDescription*>(*description);
    d->descSize = sizeof(SoundDescription);
    d->dataFormat = k16BitBigEndianFormat;
    d->numChannels = 1;
    d->sampleSize = 16;
    // The rate is 16.16 fixed point. 48000 shifted by 16 is 3145728000, which exceeds a signed
    // 32-bit integer, hence the unsigned literal.
    d->sampleRate = 48000u << 16;
    constexpr int kFrames = 2 * 48000;
    Handle samples = NewHandle(kFrames * 2);
    for (int i = 0; i < kFrames; ++i)
        KSWriteBE16(reinterpret_cast<std::uint8_t*>(*samples) + 2 * i, static_cast<std::uint16_t>(value));
    // Each frame is a sample of its own, with a duration of 1 in the 48000 media scale. The 96000
    // frames therefore take 192000 bytes and last 96000 media units.
    AddMediaSample(media, samples, 0, kFrames * 2, 1, reinterpret_cast<SampleDescriptionHandle>(description), kFrames,
                   0, nullptr);
    // The start is in movie units, but the media time and duration are in media units. 96000 of
    // them at 48 kHz are two seconds, or 5994 units of the movie.
    InsertMediaIntoTrack(m.sound, soundOffset, 0, kFrames, kFixed1);
    DisposeHandle(samples);
    DisposeHandle(description);
    return m;
}

// One ramp sample of a short-integer tween, in a new tween track at start.
Track AddTween(Movie movie, TimeValue start, TimeValue duration, std::int16_t from, std::int16_t to)
{
    // The start counts in the movie's time scale, the duration in the tween medium's scale of
    // 2997. The two agree only in a movie that is itself set to 2997.
    Track track = NewMovieTrack(movie, 0, 0, 0);
    Media media = NewTrackMedia(track, TweenMediaType, 2997, nullptr, 0);
    Handle c = nullptr;
    KSNewAtomContainer(&c);
    KSAtom entry = 0;
    KSInsertChild(c, kParentAtomIsContainer, kTweenEntry, 1, 0, 0, nullptr, &entry);
    std::uint8_t word[4];
    KSWriteBE32(word, kTweenTypeShort);
    KSInsertChild(c, entry, kTweenType, 1, 0, 4, word, nullptr);
    // The tween data is the two end values packed as big-endian shorts, the start first. A ramp
    // from 256 to 128 is stored as 01 00 00 80.
    KSWriteBE16(word, static_cast<std::uint16_t>(from));
    KSWriteBE16(word + 2, static_cast<std::uint16_t>(to));
    KSInsertChild(c, entry, kTweenData, 1, 0, 4, word, nullptr);
    // The ramp begins with the sample itself and its duration equals the sample's, so the value
    // moves from the first unit to the last with no flat part on either side.
    KSWriteBE32(word, 0);
    KSInsertChild(c, entry, kTweenStartOffset, 1, 0, 4, word, nullptr);
    KSWriteBE32(word, static_cast<std::uint32_t>(duration));
    KSInsertChild(c, entry, kTweenDuration, 1, 0, 4, word, nullptr);
    Handle description = NewHandleClear(16);
    reinterpret_cast<SampleDescription*>(*description)->descSize = 16;
    TimeValue sampleTime = 0;
    // The whole atom container is the media sample. These checks are EXPECTs because gtest's
    // ASSERT macros return without a value and cannot be used in a function that returns a track.
    EXPECT_EQ(noErr, AddMediaSample(media, c, 0, GetHandleSize(c), duration,
                                    reinterpret_cast<SampleDescriptionHandle>(description), 1, 0, &sampleTime));
    EXPECT_EQ(noErr, InsertMediaIntoTrack(track, start, sampleTime, duration, kFixed1));
    DisposeHandle(description);
    KSDisposeAtomContainer(c);
    return track;
}

// Linking takes two parts that must agree: a modifier reference from the sound track to the tween
// track, and an input map on the sound's medium that says what the referenced track's values
// control. A failed ASSERT leaves only this function, so the caller's test runs on.
void Link(Track sound, Track tween)
{
    long index = 0;
    ASSERT_EQ(noErr, AddTrackReference(sound, tween, kTrackReferenceModifier, &index));
    Handle map = nullptr;
    ASSERT_EQ(noErr, GetMediaInputMap(GetTrackMedia(sound), &map));
    // The map is built from nothing and then set as a whole, so this helper serves a medium once.
    // A second call for the same sound would stop here.
    ASSERT_EQ(nullptr, map) << "a new medium has no input map";
    KSNewAtomContainer(&map);
    KSAtom input = 0;
    // The input's atom ID is the index that AddTrackReference returned. This number is what ties
    // the map entry to the tween track, so the reference has to be added first.
    KSInsertChild(map, kParentAtomIsContainer, kTrackModifierInput, static_cast<KSAtomID>(index), 0, 0, nullptr, &input);
    std::uint8_t word[4];
    KSWriteBE32(word, kTrackModifierTypeVolume);
    KSInsertChild(map, input, kTrackModifierType, 1, 0, 4, word, nullptr);
    // Sub-input 1 is the same ID that AddTween gives its tween entry.
    KSWriteBE32(word, 1);
    KSInsertChild(map, input, kInputMapSubInputID, 1, 0, 4, word, nullptr);
    ASSERT_EQ(noErr, SetMediaInputMap(GetTrackMedia(sound), map));
    KSDisposeAtomContainer(map);
}

std::vector<float> Mix(Movie movie, TimeValue start, long frames)
{
    // One channel at 48 kHz makes the index into the result the time in seconds from the start
    // times 48000. The start itself is in movie units.
    std::vector<float> out(static_cast<std::size_t>(frames));
    EXPECT_EQ(noErr, KSMixMovieSound(movie, start, frames, 48000, 1, out.data()));
    return out;
}

// Sound at 16384 (0.5 full scale) from 0.25 s to 2.25 s; a tween from 256
// to 128 over 2997 units (one second) from 0.5 s.
void ExpectRampedMix(Movie movie)
{
    // The integer divisions give a sound offset of 749 units and a tween start of 1498, which are
    // about frames 11996 and 23992. The ramp ends near frame 71992 and the sound near 107996, so
    // each index below falls inside the stretch it tests. Frame 24500 is already 1% down the ramp,
    // hence its wider tolerance.
    const std::vector<float> mix = Mix(movie, 0, 48000 * 3);
    EXPECT_EQ(0.0f, mix[11000]) << "silent before the track's offset";
    EXPECT_FLOAT_EQ(0.5f, mix[18000]) << "its own volume before the tween begins";
    EXPECT_NEAR(0.5, mix[24500], 5e-3) << "the ramp starts at 256";
    EXPECT_NEAR(0.375, mix[48000], 2e-3) << "halfway down the ramp";
    EXPECT_FLOAT_EQ(0.25f, mix[96000]) << "the last value holds after the tween ends";
    EXPECT_EQ(0.0f, mix[110000]) << "the sound itself ended";
}

TEST(ModifierTracks, ATweenDrivesTheVolumeOfTheSoundItIsLinkedTo)
{
    SoundMovie m = MakeSoundMovie(16384, 2997 / 4);
    m.tween = AddTween(m.movie, 2997 / 2, 2997, 256, 128);
    short value = 0;
    EXPECT_FALSE(KSGetTweenTrackValue(m.tween, 0, &value)) << "before the first sample";
    // 1498 + 1498 = 2996 is 1498 units into the ramp of 2997, just under half: 256 - 128 * 0.4998
    // rounds to 192.
    ASSERT_TRUE(KSGetTweenTrackValue(m.tween, 2997 / 2 + 2997 / 2, &value));
    EXPECT_EQ(192, value);
    // Time 20000 is far beyond the tween's end at 4495. The last value holds there, while a time
    // before the first sample gives no value at all.
    ASSERT_TRUE(KSGetTweenTrackValue(m.tween, 20000, &value));
    EXPECT_EQ(128, value);
    EXPECT_NEAR(1.0, KSGetSoundTrackGain(m.sound, 2997), 1e-9) << "not linked yet: the track's own volume";
    Link(m.sound, m.tween);
    // The same tween value of 192 now acts as a gain, 192 / 256 = 0.75. Asking for the gain both
    // before and after Link shows that the tween track alone changes nothing.
    EXPECT_NEAR(0.75, KSGetSoundTrackGain(m.sound, 2997), 1e-3);
    EXPECT_NEAR(1.0, KSGetSoundTrackGain(m.sound, 1000), 1e-9) << "before the tween: the track's own volume";
    ExpectRampedMix(m.movie);

    // The link, the usage and the tween survive a movie file.
    TempFolder folder("torvel-modifiers");
    const std::string path = folder / "linked.mov";
    Handle ref = KSNewPathDataRef(path.c_str());
    // The movie returned by the flattening is disposed at once and the file is opened afresh, so
    // the mix that follows can only use what was written to the file.
    Movie flat = FlattenMovieData(m.movie, flattenAddMovieToDataFork | flattenForceMovieResourceBeforeMovieData, ref,
                                  rAliasType, FourCC("MVPL"), 0, createMovieFileDeleteCurFile);
    ASSERT_NE(nullptr, flat);
    DisposeMovie(flat);
    Movie read = nullptr;
    ASSERT_EQ(noErr, NewMovieFromDataRef(&read, newMovieActive, nullptr, ref, rAliasType));
    ExpectRampedMix(read);

    // Each entry is one way to silence the sound while its tween link stays in place. The lambdas
    // capture nothing, which lets them convert to plain function pointers.
    const struct {
        const char* what;
        void (*change)(Movie, Track);
    } silencers[] = {
        {"disabled", [](Movie, Track t) { SetTrackEnabled(t, false); }},
        {"not used in the movie", [](Movie, Track t) { SetTrackUsage(t, trackUsageInPreview); }},
        {"movie volume 0", [](Movie movie, Track) { SetMovieVolume(movie, 0); }},
    };
    for (const auto& s : silencers) {
        SCOPED_TRACE(s.what);
        // The file is opened again for each entry so that the changes don't add up. The sound
        // track has to be looked up in the new movie, because m.sound belongs to another one.
        Movie again = nullptr;
        ASSERT_EQ(noErr, NewMovieFromDataRef(&again, newMovieActive, nullptr, ref, rAliasType));
        s.change(again, GetMovieIndTrackType(again, 1, SoundMediaType, movieTrackMediaType));
        const std::vector<float> mix = Mix(again, 0, 48000);
        // The source's samples are all positive, so sound that got through would raise the maximum
        // above 0. One second is long enough, as the sound begins at 0.25 s.
        EXPECT_EQ(0.0f, *std::max_element(mix.begin(), mix.end()));
        DisposeMovie(again);
    }
    DisposeMovie(read);
    DisposeHandle(ref);
    DisposeMovie(m.movie);
}

// A copy of a movie made by inserting it into a new one (what a share
// writes) keeps the tweens driving its sound, in memory and as a reference
// movie read back from its file; a part of it keeps the part of the ramp.
TEST(ModifierTracks, ACopyOfTheMovieKeepsTheTweensDrivingItsSound)
{
    SoundMovie m = MakeSoundMovie(16384, 2997 / 4);
    m.tween = AddTween(m.movie, 2997 / 2, 2997, 256, 128);
    Link(m.sound, m.tween);
    Movie copy = NewMovie(newMovieActive);
    SetMovieTimeScale(copy, 2997);
    // The insert takes the full duration of 749 + 5994 = 6743 units, so both the silent lead-in
    // and the sound after the ramp are part of the copy.
    ASSERT_EQ(noErr, InsertMovieSegment(m.movie, copy, 0, GetMovieDuration(m.movie), 0));
    ExpectRampedMix(copy);

    TempFolder folder("torvel-modifiers");
    const std::string path = folder / "copy.mov";
    Handle ref = KSNewPathDataRef(path.c_str());
    DataHandler storage = nullptr;
    ASSERT_EQ(noErr, CreateMovieStorage(ref, rAliasType, 0, 0, createMovieFileDeleteCurFile, &storage, nullptr));
    ASSERT_EQ(noErr, AddMovieToStorage(copy, storage));
    // The storage is closed before the file is opened for reading, so the read starts from a
    // finished file.
    ASSERT_EQ(noErr, CloseMovieStorage(storage));
    Movie read = nullptr;
    ASSERT_EQ(noErr, NewMovieFromDataRef(&read, newMovieActive, nullptr, ref, rAliasType));
    ExpectRampedMix(read);
    DisposeMovie(read);
    DisposeHandle(ref);

    // The same movie inserted again goes into the linked tracks: no second
    // link, and the ramp runs again in the second half.
    ASSERT_EQ(noErr, InsertMovieSegment(m.movie, copy, 0, GetMovieDuration(m.movie), GetMovieDuration(m.movie)));
    // The two tracks are the sound and its tween. Each insert could have added a pair of its own,
    // which would show here as four.
    ASSERT_EQ(2, GetMovieTrackCount(copy));
    Track sound = GetMovieIndTrackType(copy, 1, SoundMediaType, movieTrackMediaType);
    EXPECT_EQ(1, GetTrackReferenceCount(sound, kTrackReferenceModifier));
    // The second run begins at 6743, so 2997 units later the ramp is again halfway down: 192 / 256
    // = 0.75.
    EXPECT_NEAR(0.75, KSGetSoundTrackGain(sound, GetMovieDuration(m.movie) + 2997), 1e-3);
    DisposeMovie(copy);

    // From the middle of the ramp: the part copied starts at 192.
    Movie part = NewMovie(newMovieActive);
    SetMovieTimeScale(part, 2997);
    // The segment starts 1499 units into the ramp, where the value is about 192. The rest of the
    // ramp takes 1498 units, and after that 128 holds, so the gain near the segment's end is 0.5.
    ASSERT_EQ(noErr, InsertMovieSegment(m.movie, part, 2997, 2997, 0));
    sound = GetMovieIndTrackType(part, 1, SoundMediaType, movieTrackMediaType);
    EXPECT_NEAR(0.75, KSGetSoundTrackGain(sound, 0), 1e-3);
    EXPECT_NEAR(0.5, KSGetSoundTrackGain(sound, 2997 - 1), 1e-2);
    DisposeMovie(part);
    DisposeMovie(m.movie);
}

// The DV output to a camcorder plays a copy of the movie: the copy keeps
// the tween that fades the sound, so the tape gets the fade.
TEST(ModifierTracks, TheDVOutputPlaysTheFadeOfTheSound)
{
    // Two seconds of pictures and a steady tone, faded out over them.
    TempFolder folder("torvel-modifiers");
    const std::string source = folder / "source.mov";
    const auto made = torvel::testsupport::RunTool(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30000/1001", "-f", "lavfi",
         "-i", "sine=frequency=440:sample_rate=48000", "-t", "2", "-c:v", "mjpeg", "-c:a", "pcm_s16be", "-ac", "2",
         source});
    ASSERT_EQ(0, made.status) << made.err;
    Handle ref = KSNewPathDataRef(source.c_str());
    Movie movie = nullptr;
    ASSERT_EQ(noErr, NewMovieFromDataRef(&movie, 0, nullptr, ref, rAliasType));
    DisposeHandle(ref);
    // At 2997 units a second an NTSC frame lasts 100 units. The tween added next falls from 256 to
    // 0 over 5994 units, which is the full two seconds of the source.
    SetMovieTimeScale(movie, 2997);
    Link(GetMovieIndTrackType(movie, 1, SoundMediaType, movieTrackMediaType), AddTween(movie, 0, 2 * 2997, 256, 0));
    KSDVVideoOutput output(KSDVVideoOutput::kDisplayModeNTSC);
    // The order matters: the movie is begun before the output is set running, frames are drawn
    // while it runs, and endMovie comes after the last one.
    ASSERT_EQ(noErr, output.beginMovie(movie, nullptr));
    output.setRunning(true);
    const std::string path = folder / "out.dv";
    std::vector<std::uint8_t> frame(output.frameBytes());
    std::vector<std::uint8_t> frames;
    // The limit of 200 rounds makes an output that never finishes fail the size check below
    // instead of hanging the test. A round that supplies no frame adds nothing to the result.
    for (int i = 0; i < 200 && !output.isFinished(); ++i)
        if (output.supplyFrame(frame.data(), output.frameBytes(), 5000))
            frames.insert(frames.end(), frame.begin(), frame.end());
    output.endMovie();
    // Two seconds are about 60 frames at 29.97 a second. Asking for 50 leaves some room at the
    // ends, and 50 frames still cover 1.67 s, enough for the six quarter seconds required later.
    ASSERT_GE(frames.size(), 50u * output.frameBytes()) << output.encodeStatus();
    ASSERT_TRUE(torvel::testsupport::WriteFileBytes(path, frames));
    // Each quarter second's loudness, as ffmpeg hears the frames' sound.
    const auto result = torvel::testsupport::RunTool({"ffmpeg", "-v", "error", "-f", "dv", "-i", path, "-map", "0:a:0",
                                                      "-ac", "1", "-f", "s16le", "-"});
    ASSERT_EQ(0, result.status);
    std::vector<double> rms;
    const auto* samples = reinterpret_cast<const std::int16_t*>(result.out.data());
    const std::size_t count = result.out.size() / 2;
    // 12000 samples are a quarter second at 48 kHz, and a remainder shorter than that is dropped.
    // The 440 Hz tone makes 110 full cycles in each window, so the windows differ in loudness only
    // through the fade.
    for (std::size_t at = 0; at + 12000 <= count; at += 12000) {
        double sum = 0;
        for (std::size_t i = at; i < at + 12000; ++i)
            sum += static_cast<double>(samples[i]) * samples[i];
        rms.push_back(std::sqrt(sum / 12000));
    }
    ASSERT_GE(rms.size(), 6u);
    EXPECT_GT(rms[0], 1000.0) << "the first quarter second is heard";
    // A straight fade over two seconds averages about 0.94 in the first quarter second and 0.06 in
    // the eighth, well under the fifth allowed here.
    EXPECT_LT(rms[rms.size() - 1], 0.2 * rms[0]) << "the last quarter second, near the fade's end";
    // Each quarter has to be quieter than the one before. This rules out a fade that comes in one
    // step or that jumps back up on the way.
    for (std::size_t i = 1; i < rms.size(); ++i)
        EXPECT_LT(rms[i], rms[i - 1]) << "quarter " << i;
    DisposeMovie(movie);
}

TEST(ModifierTracks, DeletingReferencesMovesTheLaterOnesDown)
{
    SoundMovie m = MakeSoundMovie(0, 0);
    // Both tweens are alike and silent, since only the identity of the tracks counts here.
    Track a = AddTween(m.movie, 0, 100, 0, 0);
    Track b = AddTween(m.movie, 0, 100, 0, 0);
    AddTrackReference(m.sound, a, kTrackReferenceModifier, nullptr);
    AddTrackReference(m.sound, b, kTrackReferenceModifier, nullptr);
    // Reference indexes start at 1 and have no gaps. Removing the first moves b from 2 to 1, and
    // the old index 2 is then out of range.
    ASSERT_EQ(noErr, DeleteTrackReference(m.sound, kTrackReferenceModifier, 1));
    EXPECT_EQ(1, GetTrackReferenceCount(m.sound, kTrackReferenceModifier));
    EXPECT_EQ(b, GetTrackReference(m.sound, kTrackReferenceModifier, 1));
    EXPECT_EQ(badTrackIndex, DeleteTrackReference(m.sound, kTrackReferenceModifier, 2));
    DisposeMovie(m.movie);
}

// A tween sample whose size in the file reaches past the data is refused
// with endOfDataReached before anything is allocated for it.
TEST(ModifierTracks, ATweenSamplePastTheDataIsRefused)
{
    Movie movie = NewMovie(0);
    AddTween(movie, 0, 2997, 256, 128);
    TempFolder folder("torvel-modifiers");
    const std::string path = folder / "tween.mov";
    Handle ref = KSNewPathDataRef(path.c_str());
    Movie flat = FlattenMovieData(movie, flattenAddMovieToDataFork | flattenForceMovieResourceBeforeMovieData, ref,
                                  rAliasType, FourCC("MVPL"), 0, createMovieFileDeleteCurFile);
    ASSERT_NE(nullptr, flat);
    DisposeMovie(flat);
    DisposeMovie(movie);
    // The one sample's size becomes 256 MiB, in the constant size or the table.
    std::vector<std::uint8_t> bytes = torvel::testsupport::ReadFileBytes(path);
    const std::uint8_t stsz[] = {'s', 't', 's', 'z'};
    // The movie has one track with one sample, so there is a single sample size table to find. The
    // movie resource is written ahead of the media data, so the search meets the real table first.
    auto at = std::search(bytes.begin(), bytes.end(), std::begin(stsz), std::end(stsz));
    ASSERT_NE(bytes.end(), at);
    // From the type, 4 bytes of type and 4 of version and flags lead to the constant sample size.
    // A 0 there means that sizes are listed one by one, and the first of them lies 8 bytes further
    // on, behind the constant size and the count.
    std::uint8_t* field = bytes.data() + (at - bytes.begin()) + 8;
    if (KSReadBE32(field) == 0)
        field += 8;
    KSWriteBE32(field, 0x10000000u);
    ASSERT_TRUE(torvel::testsupport::WriteFileBytes(path, bytes));

    Movie read = nullptr;
    // Opening still succeeds, because the false size matters only once the sample's bytes are
    // wanted.
    ASSERT_EQ(noErr, NewMovieFromDataRef(&read, 0, nullptr, ref, rAliasType));
    short value = 0;
    EXPECT_FALSE(KSGetTweenTrackValue(GetMovieIndTrack(read, 1), 1000, &value));
    // The value call returns only true or false, so the reason has to be taken from GetMoviesError
    // right after it, before another call can replace it.
    EXPECT_EQ(endOfDataReached, GetMoviesError());
    DisposeMovie(read);
    DisposeHandle(ref);
}

TEST(SoundMix, UncompressedCodingsAreDecoded)
{
    // The expected value is the frame's number over its full scale. The signed codings give 0x4000
    // / 32768 = 0.5 and 0xC0 as -64 / 128 = -0.5; sowt has the low byte first, so 00 C0 is 0xC000.
    // In raw and NONE 8-bit silence is 128, so 0xC0 is (192 - 128) / 128 = 0.5.
    const struct Case {
        OSType format;
        short bits;
        std::vector<std::uint8_t> frame;
        float expected;
    } cases[] = {
        {FourCC("twos"), 16, {0x40, 0x00}, 0.5f},
        {FourCC("sowt"), 16, {0x00, 0xC0}, -0.5f},
        {FourCC("twos"), 8, {0xC0}, -0.5f},
        {FourCC("raw "), 8, {0xC0}, 0.5f},
        {FourCC("NONE"), 8, {0x40}, -0.5f},
        {FourCC("in24"), 24, {0x20, 0x00, 0x00}, 0.25f},
        {FourCC("in32"), 32, {0xE0, 0x00, 0x00, 0x00}, -0.25f},
        {FourCC("fl32"), 32, {0x3F, 0x00, 0x00, 0x00}, 0.5f},
    };
    for (const Case& c : cases) {
        char name[5];
        FourCCToText(c.format, name);
        SCOPED_TRACE(name);
        Movie movie = NewMovie(0);
        SetMovieTimeScale(movie, 8000);
        Track track = NewMovieTrack(movie, 0, 0, 0x100);
        Media media = NewTrackMedia(track, SoundMediaType, 8000, nullptr, 0);
        Handle description = NewHandleClear(sizeof(SoundDescription));
        auto* d = reinterpret_cast<SoundDescription*>(*description);
        d->descSize = sizeof(SoundDescription);
        d->dataFormat = c.format;
        d->numChannels = 1;
        d->sampleSize = c.bits;
        d->sampleRate = 8000u << 16;
        std::vector<std::uint8_t> bytes;
        for (int i = 0; i < 800; ++i)
            bytes.insert(bytes.end(), c.frame.begin(), c.frame.end());
        Handle samples = nullptr;
        PtrToHand(bytes.data(), &samples, static_cast<long>(bytes.size()));
        ASSERT_EQ(noErr, AddMediaSample(media, samples, 0, bytes.size(), 1,
                                        reinterpret_cast<SampleDescriptionHandle>(description), 800, 0, nullptr));
        InsertMediaIntoTrack(track, 0, 0, 800, kFixed1);
        float out[2] = {};
        // The movie's scale equals the sample rate, so time 400 is frame 400 of the 800, away from
        // both ends. One frame in two channels fills both elements of out.
        ASSERT_EQ(noErr, KSMixMovieSound(movie, 400, 1, 8000, 2, out));
        EXPECT_FLOAT_EQ(c.expected, out[0]);
        EXPECT_FLOAT_EQ(c.expected, out[1]) << "mono plays in both channels";
        DisposeHandle(samples);
        DisposeHandle(description);
        DisposeMovie(movie);
    }
}

// Sound mixed at its own rate comes out sample for sample as it went in,
// wherever it starts in the movie: after a leader of time units that are
// not a whole number of samples (3000 at 2997: 48048.05 samples), or at
// scales whose conversions round a hair short of a sample (100 at 600).
TEST(SoundMix, SoundAtItsOwnRateIsCopiedSampleForSampleBehindAnyLeader)
{
    constexpr long kSamples = 48000; // one second: a whole number of units at every scale
    std::vector<std::uint8_t> bytes;
    for (long k = 0; k < kSamples; ++k) {
        // The values step by 7 and wrap at 65536. As 7 is odd, no value returns within 65536
        // steps, so all 48000 samples differ and a shift by even one sample shows up as a
        // mismatch.
        const auto value = static_cast<std::uint16_t>(k * 7);
        bytes.push_back(static_cast<std::uint8_t>(value >> 8));
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    const struct Case {
        TimeScale scale;
        TimeValue leader;
    } cases[] = {{2500, 0}, {2500, 2500}, {2997, 0}, {2997, 3000}, {2997, 100}, {600, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.leader << " at " << c.scale);
        Movie movie = NewMovie(0);
        SetMovieTimeScale(movie, c.scale);
        Track track = NewMovieTrack(movie, 0, 0, 0x100);
        Media media = NewTrackMedia(track, SoundMediaType, 48000, nullptr, 0);
        Handle description = NewHandleClear(sizeof(SoundDescription));
        auto* d = reinterpret_cast<SoundDescription*>(*description);
        d->descSize = sizeof(SoundDescription);
        d->dataFormat = FourCC("twos");
        d->numChannels = 1;
        d->sampleSize = 16;
        d->sampleRate = 48000u << 16;
        Handle samples = nullptr;
        PtrToHand(bytes.data(), &samples, static_cast<long>(bytes.size()));
        ASSERT_EQ(noErr, AddMediaSample(media, samples, 0, bytes.size(), 1,
                                        reinterpret_cast<SampleDescriptionHandle>(description), kSamples, 0, nullptr));
        ASSERT_EQ(noErr, InsertMediaIntoTrack(track, c.leader, 0, kSamples, kFixed1));
        // The sound is expected at the nearest whole sample: 3000 at 2997 gives 48048.05 and so
        // 48048, 100 at 2997 gives 1601.6 and so 1602, and 100 at 600 gives exactly 8000.
        const long first = std::lround(static_cast<double>(c.leader) * 48000 / c.scale);
        const std::vector<float> mix = Mix(movie, 0, first + kSamples);
        if (first > 0) {
            EXPECT_EQ(0.0f, mix[static_cast<std::size_t>(first - 1)]) << "the leader is silent to its end";
        }
        long wrong = 0;
        long firstWrong = -1;
        for (long k = 0; k < kSamples; ++k) {
            // The comparison can be exact, because a 16-bit integer divided by a power of two fits
            // a float without rounding.
            const float expected = static_cast<float>(static_cast<std::int16_t>(static_cast<std::uint16_t>(k * 7))) / 32768.0f;
            // The counter is raised only on a mismatch, and its old value of 0 marks the first
            // one. A shifted mix is then reported once and not up to 48000 times.
            if (mix[static_cast<std::size_t>(first + k)] != expected && wrong++ == 0)
                firstWrong = k;
        }
        EXPECT_EQ(0, wrong) << "samples not the source's, the first " << firstWrong;
        DisposeHandle(samples);
        DisposeHandle(description);
        DisposeMovie(movie);
    }
}

// Clip movies inserted one after another, as the timeline's movie is built:
// each clip plays at its own envelope (0.5 here) or, without one, at its own
// volume, whichever clip comes first.
TEST(ModifierTracks, EachInsertedClipKeepsItsOwnEnvelope)
{
    struct Case {
        bool firstRamped, secondRamped;
    };
    // The mixed pairs are the hard ones. With the first clip ramped and the second not, the
    // tween's last value of 128 must not hold on into the second clip, although it does hold
    // within a clip, as ExpectRampedMix requires.
    for (const Case c : {Case{false, true}, Case{true, false}, Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(testing::Message() << "first ramped " << c.firstRamped << ", second " << c.secondRamped);
        Movie dest = NewMovie(newMovieActive);
        SetMovieTimeScale(dest, 2997);
        std::vector<Movie> clips;
        for (bool ramped : {c.firstRamped, c.secondRamped}) {
            SoundMovie clip = MakeSoundMovie(16384, 0);
            // A ramp from 128 to 128 keeps the gain at 0.5 for the clip's two seconds, so it can
            // be measured at any point in the clip.
            if (ramped)
                Link(clip.sound, AddTween(clip.movie, 0, 2 * 2997, 128, 128));
            ASSERT_EQ(noErr,
                      InsertMovieSegment(clip.movie, dest, 0, GetMovieDuration(clip.movie), GetMovieDuration(dest)));
            clips.push_back(clip.movie);
        }
        Track sound = GetMovieIndTrackType(dest, 1, SoundMediaType, movieTrackMediaType);
        EXPECT_EQ(nullptr, GetMovieIndTrackType(dest, 2, SoundMediaType, movieTrackMediaType)) << "one sound track";
        const std::vector<float> mix = Mix(dest, 0, 48000 * 4);
        // 2997 and 3 * 2997 are the middles of the two clips, at 1 s and 3 s. The gain is checked
        // first, then its effect on samples of 0.5: a ramped clip gives 0.25.
        EXPECT_NEAR(c.firstRamped ? 0.5 : 1.0, KSGetSoundTrackGain(sound, 2997), 1e-3);
        EXPECT_NEAR(c.secondRamped ? 0.5 : 1.0, KSGetSoundTrackGain(sound, 3 * 2997), 1e-3);
        EXPECT_NEAR(c.firstRamped ? 0.25 : 0.5, mix[48000], 1e-2);
        EXPECT_NEAR(c.secondRamped ? 0.25 : 0.5, mix[48000 * 3], 1e-2);
        for (Movie m : clips)
            DisposeMovie(m);
        DisposeMovie(dest);
    }
}

TEST(MovieEditsByTrackSettings, AnInsertKeepsOutOfTracksWhoseSettingsDiffer)
{
    SoundMovie source = MakeSoundMovie(1000, 0);
    SoundMovie destination = MakeSoundMovie(2000, 0);
    ASSERT_EQ(noErr, InsertMovieSegment(source.movie, destination.movie, 0, 100, 0));
    EXPECT_EQ(1, GetMovieTrackCount(destination.movie)) << "the same settings: the sound goes into the same track";
    // Until now both tracks had the volume 0x100. This makes the destination's differ from the
    // source's, so the second insert can no longer share the track.
    SetTrackVolume(destination.sound, 17);
    ASSERT_EQ(noErr, InsertMovieSegment(source.movie, destination.movie, 0, 100, 0));
    ASSERT_EQ(2, GetMovieTrackCount(destination.movie)) << "another volume: a track of its own";
    EXPECT_EQ(0x100, GetTrackVolume(GetMovieIndTrack(destination.movie, 2)));
    // The tone lasted 5994 units. The first insert added 100 units of sound, and the second moved
    // this track on by another 100 although its sound went elsewhere, which makes 6194.
    EXPECT_EQ(2 * 2997 + 200, GetTrackDuration(destination.sound)) << "the other track still moves with the insert";
    DisposeMovie(source.movie);
    DisposeMovie(destination.movie);
}

} // namespace
