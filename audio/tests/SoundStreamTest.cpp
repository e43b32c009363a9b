// Sound streams on the in-process output and on the default output: the
// buffers' round, starving and feeding, the running flag, sample-exact
// pulls, other rates, sums of streams, volume levels, a DV frame written
// with the pulled sound, and producers feeding from threads of their own.
#include "audio/tests/AudioTestHost.h"

#include "audio/RKSoundChannel.h"
#include "core/RKException.h"
#include "core/RKMemory.h"
#include "core/RKProject.h"
#include "media/RKDVAudio.h"
#include "media/RKDVAudioFeed.h"
#include "media/RKDigitalVideo.h"
#include "media/tests/DVFixtures.h"
#include "media/tests/DVFormatDouble.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

namespace {

using SoundStreamTest = AudioTest;

// Tests the condition before the deadline, so one that already holds returns without sleeping. A
// condition that never holds gives false after about three seconds instead of hanging the run.
bool WaitFor(const std::function<bool()>& condition)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The three counts divide the stream's buffers among them, so a buffer lost or counted twice on
// its round shows here. The tests call it when they hold no buffer that was taken but not yet
// queued.
void CheckCounts(const RKSoundStream* stream)
{
    EXPECT_EQ(stream->bufferCount, stream->freeCount + stream->filledCount + stream->playingCount);
}

// A producer's frame: samples (interleaved, host order) at a rate.
void Produce(RKSoundStream* stream, const std::vector<std::int16_t>& samples, std::uint32_t rateHz)
{
    // ASSERT_NE returns from this function only. After a null buffer the calling test goes on,
    // with the failure recorded and nothing queued.
    RKSoundStreamBuffer* buffer = RKGetFreeSoundStreamBuffer(stream);
    ASSERT_NE(nullptr, buffer);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Buffers hold big-endian samples whatever the host's order: 1000 is 0x03E8 and is stored
        // as 03, E8. The cast to unsigned keeps the shift on the plain bit pattern, so -2 (0xFFFE)
        // gives FF, FE.
        buffer->data[2 * i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(samples[i]) >> 8);
        buffer->data[2 * i + 1] = static_cast<std::uint8_t>(samples[i]);
    }
    // A frame is one left and one right sample, so 3200 interleaved samples make 1600 frames.
    buffer->frames = static_cast<std::int32_t>(samples.size() / 2);
    // The rate is 16.16 fixed point. 48000 << 16 is 3145728000, which fits an unsigned 32-bit
    // value but not a signed one.
    buffer->rate = rateHz << 16;
    // Start and feed can both follow every queueing, because each leaves the other's case alone:
    // start does nothing on a running stream and feed does nothing on one that is not running.
    // Between them they serve a first buffer and a starved stream.
    RKQueueSoundStreamBuffer(stream, buffer);
    RKStartSoundStream(stream);
    RKFeedSoundStream(stream);
}

// start is a position in the whole signal, not in this block, so consecutive blocks join without a
// jump in the sine. phase shifts the right channel alone, since c is 0 for the left. The result
// holds 2 * frames samples.
std::vector<std::int16_t> Tone(int frames, int rate, double hz, double amplitude, int start, double phase = 0)
{
    std::vector<std::int16_t> out;
    for (int i = start; i < start + frames; ++i)
        for (int c = 0; c < 2; ++c)
            out.push_back(static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate + c * phase))));
    return out;
}

// The device plays on its own thread here, so the silent frame may or may not be back when the
// first check runs. That check therefore accepts three free buffers, and only the wait insists on
// four.
TEST_F(SoundStreamTest, FreshStreamOnTheDefaultOutputHasThreeFreeUntilItsSilencePlays)
{
    RKSoundStream* stream = RKNewSoundStream(nullptr);
    EXPECT_GE(stream->freeCount, 3);
    CheckCounts(stream);
    EXPECT_TRUE(WaitFor([&] { return stream->freeCount == 4; })) << "the device played the silent frame";
    EXPECT_EQ(0, stream->playingCount);
    RKDisposeSoundStream(stream);
    // Disposing null has to return quietly; the test passes by getting past this call.
    RKDisposeSoundStream(nullptr);
}

TEST_F(SoundStreamTest, FourFreeBuffersThenNone)
{
    RKSoundOutput* output = RKNewSoundOutputForStandard(true);
    RKSoundStream* stream = RKNewSoundStream(output);
    EXPECT_EQ(4, stream->freeCount) << "creation pulled the silent frame through";
    std::vector<RKSoundStreamBuffer*> taken;
    // One request more than there are buffers. Nothing is queued in between, so the fifth finds
    // none free.
    for (int i = 0; i < 5; ++i)
        taken.push_back(RKGetFreeSoundStreamBuffer(stream));
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(nullptr, taken[i]);
        // A free buffer arrives with neither length nor rate, so a producer has to set both before
        // queueing it.
        EXPECT_EQ(0, taken[i]->frames);
        EXPECT_EQ(0u, taken[i]->rate);
        EXPECT_EQ(4000, taken[i]->capacity);
    }
    EXPECT_EQ(nullptr, taken[4]);
    // Only the request that came back empty counts as an underrun; the four that were served do
    // not.
    EXPECT_EQ(1, stream->underruns);
    RKDisposeSoundStream(stream);
    RKDisposeSoundOutput(output);
}

TEST_F(SoundStreamTest, NoBuffersOutsideTheRunningApplication)
{
    RKSoundOutput* output = RKNewSoundOutputForStandard(true);
    RKSoundStream* stream = RKNewSoundStream(output);
    // Switched off only after the stream exists, because creation itself refuses while the
    // application does not run.
    shell.running = false;
    EXPECT_EQ(nullptr, RKGetFreeSoundStreamBuffer(stream));
    try {
        RKNewSoundStream(output);
        // Reached only if nothing was thrown. ADD_FAILURE does not leave the test, so the running
        // flag is restored and the stream disposed either way.
        ADD_FAILURE() << "a stream was made while the application does not run";
    } catch (const RKException& failure) {
        EXPECT_EQ(kRKProgrammerFailure, failure.failureMode);
    }
    shell.running = true;
    RKDisposeSoundStream(stream);
    RKDisposeSoundOutput(output);
}

TEST_F(SoundStreamTest, StarvedStreamIsRestartedByAFeed)
{
    RKSoundOutput* output = RKNewSoundOutputForStandard(true);
    RKSoundStream* stream = RKNewSoundStream(output);
    RKFeedSoundStream(stream); // not running: nothing happens
    EXPECT_EQ(0, stream->running);
    Produce(stream, Tone(1600, 48000, 1000, 8000, 0), 48000);
    EXPECT_EQ(1, stream->running);
    EXPECT_EQ(1, stream->playingCount);
    // Creation has already sent a silent frame through the channel, so the test compares the count
    // before and after the pull and does not expect an absolute number.
    const auto before = stream->callbacks.load();
    // 1600 frames give 3200 samples. The pull drives the in-process output, so the callback has
    // run by the time it returns and the checks below need no waiting.
    EXPECT_EQ(3200u, Pull(output, 1600).size());
    EXPECT_EQ(before + 1, stream->callbacks) << "the played buffer came back through the callback";
    EXPECT_EQ(1, stream->starved) << "nothing was filled when the channel wanted more";
    EXPECT_EQ(4, stream->freeCount);
    RKStartSoundStream(stream); // running already: nothing happens
    EXPECT_EQ(0, stream->playingCount);
    // The stream still counts as running, so the start inside Produce changes nothing and it is
    // the feed that hands the new buffer to the starved channel.
    Produce(stream, Tone(1600, 48000, 1000, 8000, 1600), 48000);
    EXPECT_EQ(0, stream->starved);
    EXPECT_EQ(1, stream->playingCount);
    CheckCounts(stream);
    // Pulling exactly the second block shows that the restart neither put silence before it nor
    // dropped samples from it.
    EXPECT_EQ(Tone(1600, 48000, 1000, 8000, 1600), Pull(output, 1600));
    RKDisposeSoundStream(stream);
    RKDisposeSoundOutput(output);
}

// Frames of a 48 kHz tone fed one video frame at a time (1600 or 1602
// frames, averaging 1601.6) and pulled at the writer's pace come back
// sample for sample; two streams sum.
TEST_F(SoundStreamTest, FortyEightKilohertzComesBackExactAndStreamsSum)
{
    RKSoundOutput* output = RKNewSoundOutputForStandard(true);
    RKSoundStream* first = RKNewSoundStream(output);
    RKSoundStream* second = RKNewSoundStream(output);
    // Five video frames carry 1600 + 4 * 1602 = 8008 sound frames, an average of 1601.6.
    const int pattern[5] = {1600, 1602, 1602, 1602, 1602};
    std::vector<std::int16_t> fed, pulled;
    int position = 0;
    auto feed = [&](int frames) {
        const auto a = Tone(frames, 48000, 997, 9000, position);
        const auto b = Tone(frames, 48000, 311, 5000, position, 0.5);
        Produce(first, a, 48000);
        Produce(second, b, 48000);
        // The expected mix is a plain sum. The amplitudes of 9000 and 5000 reach 14000 at most,
        // far below the 16-bit limit, so no clipping enters the comparison.
        for (std::size_t i = 0; i < a.size(); ++i)
            fed.push_back(static_cast<std::int16_t>(a[i] + b[i]));
        // Advanced only after both tones and their sum have used it, so the two streams stay
        // aligned and the next block continues their phases.
        position += frames;
    };
    feed(1602); // one frame of slack, as a renderer keeps
    for (int frame = 0; frame < 30; ++frame) {
        feed(pattern[frame % 5]);
        // The pull pattern runs two places ahead of the feed pattern, so block sizes differ: the
        // first round feeds 1600 and pulls 1602. The pulls get at most two frames ahead of the
        // feeds in the loop, which the slack covers.
        const auto block = Pull(output, pattern[(frame + 2) % 5]);
        ASSERT_FALSE(block.empty());
        pulled.insert(pulled.end(), block.begin(), block.end());
        CheckCounts(first);
    }
    // Thirty rounds feed and pull 48048 frames each, so only the 1602 frames of slack remain
    // unpulled. The check also keeps std::equal within the fed samples.
    ASSERT_LE(pulled.size(), fed.size());
    EXPECT_TRUE(std::equal(pulled.begin(), pulled.end(), fed.begin()));
    EXPECT_EQ(0, first->starvations);
    RKDisposeSoundStream(first);
    RKDisposeSoundStream(second);
    RKDisposeSoundOutput(output);
}

TEST_F(SoundStreamTest, OtherRatesArriveAsTheSameTone)
{
    for (int rate : {44100, 32000}) {
        SCOPED_TRACE(rate);
        RKSoundOutput* output = RKNewSoundOutputForStandard(false);
        RKSoundStream* stream = RKNewSoundStream(output);
        // A twenty-fifth of a second: 1764 frames at 44100 Hz or 1280 at 32000 Hz. Either becomes
        // 1920 frames at the output's 48 kHz, so twelve rounds of pulling 1900 leave 240 frames in
        // hand.
        const int perFrame = rate / 25;
        std::vector<std::int16_t> pulled;
        for (int frame = 0; frame < 12; ++frame) {
            Produce(stream, Tone(perFrame, rate, 1000, 10000, frame * perFrame), static_cast<std::uint32_t>(rate));
            const auto block = Pull(output, 1900); // a little under a frame: the stream stays ahead
            pulled.insert(pulled.end(), block.begin(), block.end());
        }
        // Fit a 1 kHz sine at 48 kHz past the converter's start.
        double s = 0, c = 0, energy = 0;
        std::size_t n = 0;
        for (std::size_t i = 400; 2 * i < pulled.size(); ++i, ++n) {
            const double x = pulled[2 * i];
            // Correlating with both sine and cosine finds the tone at any phase, so the
            // converter's delay does not matter. Only the left channel is measured.
            s += x * std::sin(2 * M_PI * 1000 * i / 48000.0);
            c += x * std::cos(2 * M_PI * 1000 * i / 48000.0);
            energy += x * x;
        }
        ASSERT_GT(n, 10000u);
        // Over n samples a sine of amplitude A gives sqrt(s² + c²) of about A * n / 2, hence the
        // factor of two.
        const double amplitude = 2 * std::sqrt(s * s + c * c) / n;
        EXPECT_NEAR(10000, amplitude, 200);
        // sqrt(2 * energy / n) is the amplitude a pure sine of this energy would have. Noise,
        // clicks or gaps add energy that the fit does not catch, so they widen the difference.
        EXPECT_LT(std::sqrt(2 * energy / n) - amplitude, 150) << "nothing but the tone";
        RKDisposeSoundStream(stream);
        RKDisposeSoundOutput(output);
    }
}

TEST_F(SoundStreamTest, ANewPlaybackLevelIsSentOnceBeforeTheNextBuffer)
{
    RKSoundOutput* output = RKNewSoundOutputForStandard(true);
    RKSoundStream* stream = RKNewSoundStream(output);
    // With a constant signal any pulled sample shows the volume directly: 4000 at level 256, and
    // 4000 * 128 / 256 = 2000 at level 128.
    const std::vector<std::int16_t> flat(2 * 100, 4000);
    Produce(stream, flat, 48000);
    EXPECT_EQ(256, stream->sentVolume);
    EXPECT_EQ(4000, Pull(output, 100)[0]);
    // Setting the level does not reach the channel yet. The stream compares it with sentVolume
    // when it next sends a buffer.
    RKSetPlaybackVolumeLevel(128);
    Produce(stream, flat, 48000);
    EXPECT_EQ(128, stream->sentVolume);
    EXPECT_EQ(2000, Pull(output, 100)[0]);
    // This changes the channel's volume but leaves sentVolume at 128. The playback level is still
    // 128 too, so the next buffer brings no new volume command and plays at 4000.
    RKSetSoundStreamUnityVolume(stream); // at once, bypassing the queue
    Produce(stream, flat, 48000);
    EXPECT_EQ(4000, Pull(output, 100)[0]) << "the level was sent already and is not sent again";
    // The level belongs to no stream and would outlast this test, so it goes back to full for the
    // tests that follow.
    RKSetPlaybackVolumeLevel(256);
    RKDisposeSoundStream(stream);
    RKDisposeSoundOutput(output);
}

TEST_F(SoundStreamTest, ChannelsNeedAnOutputAndStopWithinFiveTicks)
{
    RKSoundChannelRec* channel = RKNewSoundChannel(nullptr, nullptr);
    EXPECT_EQ(RKGetDefaultSoundOutput(), channel->output);
    SndCommand pause{pauseCmd, 0, 0};
    // The pause has to come before the queued command. Otherwise the callback could run and leave
    // the queue empty, and the stop would have nothing to wait for.
    SndDoImmediate(channel->channel, &pause); // the queue never drains
    SndCommand call{callBackCmd, 0, 0};
    SndDoCommand(channel->channel, &call, true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(noErr, RKStopAndDisposeChannel(channel->channel, false));
    // Five ticks of a sixtieth of a second are about 83 ms. The limit of 500 ms leaves room for a
    // loaded machine and still catches a stop that waits for the queue.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(badChannel, RKStopAndDisposeChannel(channel->channel, false));
    // Stopping disposes of the channel but not of the record that held it, so the record is
    // released here by itself.
    channel->channel = nullptr;
    RKDisposePtr(channel);
}

// A DV frame's sound fed through a stream and written into another frame
// from the pulled mix decodes in ffmpeg to the same samples.
TEST_F(SoundStreamTest, DVFrameWrittenWithPulledSoundDecodesToTheSameSamples)
{
    std::string failed;
    ASSERT_TRUE(MakeDVFixtures(&failed)) << failed;
    RKInitDigitalVideo();
    const DVFixture& f = kDVFixtures[3]; // 625/50, 48 kHz
    InstallDVFormat(f.format);
    std::ifstream in(DVFixturePath(f.name), std::ios::binary);
    // A 625/50 DV frame is 144000 bytes, and the two reads below take consecutive frames from one
    // file.
    std::vector<std::uint8_t> source(144000), written(144000);
    in.read(reinterpret_cast<char*>(source.data()), 144000);
    in.read(reinterpret_cast<char*>(written.data()), 144000); // a second frame: its sound is replaced
    RKSoundOutput* output = RKNewSoundOutputForStandard(false);
    RKSoundStream* stream = RKNewSoundStream(output);
    RKFeedDVFrameAudioToSoundStream(stream, nullptr, source.data(), f.format, 0, 1, 1, -1);
    // The sound has to be fed first, since this call pulls its samples from the same output and
    // writes them into the frame.
    RKWriteDVFrameAudio(written.data(), output, f.format, false);
    torvel::testsupport::TempFolder folder("torvel-dvmix");
    auto decode = [&](const std::vector<std::uint8_t>& frame, const std::string& name) {
        // The stream is a temporary, closed at the end of this statement, so ffmpeg finds the
        // complete file.
        std::ofstream(folder / (name + ".dv"), std::ios::binary)
            .write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
        const auto r = torvel::testsupport::RunTool({"ffmpeg", "-v", "error", "-y", "-i", folder / (name + ".dv"),
                                                     "-map", "0:a:0", "-f", "s16le", folder / (name + ".pcm")});
        EXPECT_EQ(0, r.status) << r.err;
        std::ifstream pcm(folder / (name + ".pcm"), std::ios::binary);
        return std::vector<char>((std::istreambuf_iterator<char>(pcm)), {});
    };
    const auto want = decode(source, "source");
    const auto got = decode(written, "written");
    // One frame at 48 kHz and 25 per second holds 1920 sound frames of four bytes. Without this
    // check two empty decodes would compare as equal.
    ASSERT_EQ(1920u * 4, want.size());
    EXPECT_EQ(want, got);
    RKDisposeSoundStream(stream);
    RKDisposeSoundOutput(output);
    RKDisposeDVAudioBuffers();
}

} // namespace

namespace {

// Producers on threads of their own feed streams on the default output
// while the device thread plays them and the main thread makes and drops
// other streams on the same output; each producer's stream is disposed as
// soon as its thread has stopped, with buffers still playing.
TEST_F(SoundStreamTest, ThreadsFeedWhileOtherStreamsComeAndGo)
{
    const std::vector<std::int16_t> tone = Tone(1601, 48000, 1000, 8000, 0);
    // Unlike Produce, this treats a missing buffer as normal. 1601 frames last about 33 ms and a
    // producer tries every 2 ms, so it often finds all buffers in use.
    auto fill = [&](RKSoundStream* stream) {
        RKSoundStreamBuffer* buffer = RKGetFreeSoundStreamBuffer(stream);
        if (!buffer)
            return false;
        for (std::size_t i = 0; i < tone.size(); ++i) {
            buffer->data[2 * i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(tone[i]) >> 8);
            buffer->data[2 * i + 1] = static_cast<std::uint8_t>(tone[i]);
        }
        buffer->frames = 1601;
        buffer->rate = kRate48000;
        RKQueueSoundStreamBuffer(stream, buffer);
        RKStartSoundStream(stream);
        RKFeedSoundStream(stream);
        return true;
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::atomic<bool> stop{false};
        std::atomic<int> fed{0};
        RKSoundStream* streams[2] = {RKNewSoundStream(nullptr), RKNewSoundStream(nullptr)};
        std::vector<std::thread> producers;
        // The pointer is captured by value because the loop variable ends with each turn. stop,
        // fed and fill are captured by reference and outlive the threads, which are joined below.
        for (RKSoundStream* stream : streams)
            producers.emplace_back([&, stream] {
                while (!stop) {
                    if (fill(stream))
                        ++fed;
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
        for (int i = 0; i < 15; ++i) {
            RKSoundStream* other = RKNewSoundStream(nullptr);
            fill(other);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Some 5 ms after its 33 ms buffer was queued, so the disposal normally meets a
            // channel that is still playing.
            RKDisposeSoundStream(other);
        }
        // The producers must have ended before their streams are disposed, or a thread could still
        // be filling a buffer of a stream that is gone.
        stop = true;
        for (std::thread& t : producers)
            t.join();
        EXPECT_GT(fed.load(), 4);
        for (RKSoundStream* stream : streams)
            RKDisposeSoundStream(stream);
    }
}

} // namespace
