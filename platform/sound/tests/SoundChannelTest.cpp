// The mixer and the channels of the Sound Manager stand-in: samples through
// untouched at the output rate, converted tones, sums, volumes, the order of
// commands, and the default output on the null device and on a PulseAudio
// server started for the test.
#include "platform/sound/SoundComponents.h"
#include "platform/sound/SoundInput.h"
#include "platform/sound/SoundManager.h"
#include "platform/sound/internal/SNOutputDevice.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <thread>
#include <vector>

namespace {

using torvel::testsupport::RunTool;
using torvel::testsupport::TempFolder;
using torvel::testsupport::ToolOnPath;

// Interleaved stereo tone as big-endian 16-bit samples.
std::vector<std::uint8_t> ToneBE(int frames, double hz, int rate, double amplitude, double phaseRight = 0)
{
    std::vector<std::uint8_t> bytes(4 * static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < 2; ++c) {
            const double t = 2 * M_PI * hz * i / rate + (c ? phaseRight : 0);
            const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(amplitude * std::sin(t))));
            bytes[4 * i + 2 * c] = static_cast<std::uint8_t>(v >> 8);
            bytes[4 * i + 2 * c + 1] = static_cast<std::uint8_t>(v);
        }
    }
    return bytes;
}

std::int16_t SampleBE(const std::uint8_t* p, std::size_t i) { return static_cast<std::int16_t>(p[2 * i] << 8 | p[2 * i + 1]); }

struct Mixer {
    ComponentInstance instance = nullptr;
    explicit Mixer(std::int32_t perPull)
    {
        SoundComponentData format{0, kTwosFormat, 2, 16, kRate48000, perPull, nullptr, 0};
        EXPECT_EQ(noErr, OpenMixerSoundComponent(&format, 0, &instance));
    }
    ~Mixer() { CloseMixerSoundComponent(instance); }
    SoundSource Add()
    {
        SoundSource source = nullptr;
        EXPECT_EQ(noErr, SoundComponentAddSource(instance, nullptr, &source));
        return source;
    }
    std::vector<std::int16_t> Pull()
    {
        SoundComponentData* data = nullptr;
        EXPECT_EQ(noErr, SoundComponentGetSourceData(instance, &data));
        std::vector<std::int16_t> out(2 * static_cast<std::size_t>(data->sampleCount));
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = SampleBE(data->buffer, i);
        return out;
    }
};

struct Block {
    SoundParamBlock block{};
    std::vector<std::uint8_t> bytes;
    int completed = 0;
    Block(std::vector<std::uint8_t> data, int rate)
        : bytes(std::move(data))
    {
        block.desc = SoundComponentData{0, kTwosFormat, 2, 16, static_cast<std::uint32_t>(rate) << 16,
                                        static_cast<std::int32_t>(bytes.size() / 4), bytes.data(), 0};
        block.refCon = reinterpret_cast<std::intptr_t>(this);
        block.completionRtn = [](SoundParamBlock* b) {
            ++reinterpret_cast<Block*>(b->refCon)->completed;
            return false;
        };
    }
};

TEST(SoundMixer, SamplesAtTheOutputRateComeThroughExactlyAndSourcesSum)
{
    Mixer mixer(1000);
    EXPECT_TRUE(mixer.Pull().empty()) << "nothing queued: a pull hands out no frame";
    SoundSource a = mixer.Add();
    SoundSource b = mixer.Add();
    Block toneA(ToneBE(1500, 1000, 48000, 9000), 48000);
    Block toneB(ToneBE(700, 440, 48000, 7000, 1.0), 48000);
    ASSERT_EQ(noErr, SoundComponentPlaySourceBuffer(mixer.instance, a, &toneA.block, 0));
    ASSERT_EQ(noErr, SoundComponentPlaySourceBuffer(mixer.instance, b, &toneB.block, 0));
    std::vector<std::int16_t> first = mixer.Pull();
    std::vector<std::int16_t> second = mixer.Pull();
    ASSERT_EQ(2000u, first.size());
    ASSERT_EQ(2000u, second.size()) << "one source still plays: a whole block with silence after it";
    first.insert(first.end(), second.begin(), second.end());
    for (std::size_t i = 0; i < first.size(); ++i) {
        const std::int32_t want = (i < 3000 ? SampleBE(toneA.bytes.data(), i) : 0) +
                                  (i < 1400 ? SampleBE(toneB.bytes.data(), i) : 0);
        ASSERT_EQ(want, first[i]) << "sample " << i;
    }
    EXPECT_EQ(1, toneA.completed);
    EXPECT_EQ(1, toneB.completed);
    EXPECT_TRUE(mixer.Pull().empty());
}

TEST(SoundMixer, VolumeScalesEachSideAndSumsClip)
{
    Mixer mixer(4);
    SoundSource a = mixer.Add();
    SoundSource b = mixer.Add();
    std::vector<std::uint8_t> loud(16);
    for (int i = 0; i < 8; ++i)
        loud[2 * i] = 0x70; // 0x7000 everywhere
    Block one(loud, 48000), two(loud, 48000);
    SoundComponentSetInfo(mixer.instance, a, siVolume, reinterpret_cast<void*>(std::uintptr_t{0x01000080}));
    SoundComponentPlaySourceBuffer(mixer.instance, a, &one.block, 0);
    std::vector<std::int16_t> half = mixer.Pull();
    ASSERT_EQ(8u, half.size());
    EXPECT_EQ(0x3800, half[0]) << "left at half";
    EXPECT_EQ(0x7000, half[1]) << "right at unity";
    Block three(loud, 48000);
    SoundComponentSetInfo(mixer.instance, a, siVolume, reinterpret_cast<void*>(std::uintptr_t{0x01000100}));
    SoundComponentPlaySourceBuffer(mixer.instance, a, &three.block, 0);
    SoundComponentPlaySourceBuffer(mixer.instance, b, &two.block, 0);
    EXPECT_EQ(32767, mixer.Pull()[0]) << "a sum past the range clips";
}

// The tone's amplitude and frequency at 48 kHz after conversion, from its
// correlation with sine and cosine of the expected frequency.
struct ToneFit {
    double fitted = 0; // amplitude at the tone's frequency
    double rest = 0;   // amplitude of everything else
};

// Fits a tone at hz to the left channel of interleaved stereo samples over
// frames [from, end).
ToneFit FitTone(const std::vector<std::int16_t>& samples, double hz, std::size_t from, std::size_t end)
{
    double s = 0, c = 0, energy = 0;
    std::size_t n = 0;
    for (std::size_t i = from; i < end && 2 * i < samples.size(); ++i, ++n) {
        const double x = samples[2 * i];
        s += x * std::sin(2 * M_PI * hz * i / 48000);
        c += x * std::cos(2 * M_PI * hz * i / 48000);
        energy += x * x;
    }
    if (n == 0)
        return {};
    const double fitted = 2 * std::sqrt(s * s + c * c) / n;
    return {fitted, std::sqrt(2 * energy / n) - fitted};
}

double ToneMatch(const std::vector<std::int16_t>& samples, double hz, double amplitude, std::size_t skip,
                 double tolerance = 0.02)
{
    const ToneFit fit = FitTone(samples, hz, skip, samples.size() / 2);
    EXPECT_NEAR(fit.fitted, amplitude, amplitude * tolerance);
    return fit.rest; // what is not the tone
}

TEST(SoundMixer, OtherRatesComeOutAsTheSameToneAt48k)
{
    for (int rate : {44100, 32000}) {
        SCOPED_TRACE(rate);
        Mixer mixer(1600);
        SoundSource a = mixer.Add();
        Block tone(ToneBE(rate / 2, 1000, rate, 10000), rate); // half a second
        SoundComponentPlaySourceBuffer(mixer.instance, a, &tone.block, 0);
        std::vector<std::int16_t> all;
        for (int i = 0; i < 16; ++i) {
            std::vector<std::int16_t> more = mixer.Pull();
            all.insert(all.end(), more.begin(), more.end());
        }
        ASSERT_GE(all.size(), 2u * 23000);
        all.resize(2 * 23000);
        EXPECT_LT(ToneMatch(all, 1000, 10000, 200), 200.0);
    }
}

// A channel on the default output: buffers play in order and each callback
// command comes after the buffer before it, on the device's thread.
struct Heard {
    std::atomic<int> calls{0};
    std::atomic<bool> otherThread{false};
    std::thread::id main = std::this_thread::get_id();
};
Heard* gHeard = nullptr;

void HeardCallback(SndChannelPtr, SndCommand* command)
{
    gHeard->otherThread = std::this_thread::get_id() != gHeard->main;
    gHeard->calls.fetch_add(static_cast<int>(command->param1));
}

bool WaitFor(const std::function<bool()>& condition, int milliseconds = 3000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

ExtSoundHeader HeaderFor(std::vector<std::uint8_t>& bytes, int rate)
{
    ExtSoundHeader header{};
    header.samplePtr = bytes.data();
    header.numChannels = 2;
    header.sampleRate = static_cast<std::uint32_t>(rate) << 16;
    header.encode = extSH;
    header.baseFrequency = 60;
    header.numFrames = static_cast<std::uint32_t>(bytes.size() / 4);
    header.sampleSize = 16;
    return header;
}

void PlayOnDefaultOutput(int seconds, const std::function<void()>& whilePlaying)
{
    Heard heard;
    gHeard = &heard;
    SndChannelPtr channel = nullptr;
    ASSERT_EQ(noErr, SndNewChannel(&channel, sampledSynth, initStereo, HeardCallback));
    std::vector<std::uint8_t> tone = ToneBE(48000 * seconds, 1000, 48000, 12000);
    ExtSoundHeader header = HeaderFor(tone, 48000);
    SndCommand play{bufferCmd, 0, reinterpret_cast<std::intptr_t>(&header)};
    SndCommand call{callBackCmd, 1, 0};
    ASSERT_EQ(noErr, SndDoCommand(channel, &play, true));
    ASSERT_EQ(noErr, SndDoCommand(channel, &call, true));
    SCStatus status{};
    ASSERT_EQ(noErr, SndChannelStatus(channel, sizeof status, &status));
    EXPECT_TRUE(status.scChannelBusy);
    whilePlaying();
    EXPECT_TRUE(WaitFor([&] { return heard.calls == 1; }, 1000 * seconds + 3000));
    EXPECT_TRUE(heard.otherThread);
    EXPECT_EQ(noErr, SndDisposeChannel(channel, true));
    EXPECT_EQ(badChannel, SndChannelStatus(channel, sizeof status, &status));
    gHeard = nullptr;
}

TEST(SoundChannel, CommandsCheckTheirChannelAndQueue)
{
    SndCommand call{callBackCmd, 0, 0};
    EXPECT_EQ(badChannel, SndDoCommand(reinterpret_cast<SndChannelPtr>(&call), &call, true));
    SndChannelPtr channel = nullptr;
    ASSERT_EQ(noErr, SndNewChannel(&channel, sampledSynth, initStereo, nullptr));
    SndCommand pause{pauseCmd, 0, 0};
    ASSERT_EQ(noErr, SndDoImmediate(channel, &pause));
    for (int i = 0; i < stdQLength; ++i)
        ASSERT_EQ(noErr, SndDoCommand(channel, &call, true));
    EXPECT_EQ(queueFull, SndDoCommand(channel, &call, true));
    SCStatus status{};
    SndChannelStatus(channel, sizeof status, &status);
    EXPECT_EQ(stdQLength, status.scQueuedCommands);
    SndCommand unknown{999, 0, 0};
    EXPECT_EQ(paramErr, SndDoCommand(channel, &unknown, true));
    EXPECT_EQ(noErr, SndDisposeChannel(channel, true));
}

TEST(SoundInput, WithoutAServerThereIsNoInputDevice)
{
    setenv("PULSE_SERVER", "unix:/nonexistent/torvel-no-server", 1);
    long input = 7;
    const unsigned char defaultDevice[1] = {0};
    EXPECT_EQ(noHardwareErr, SPBOpenDevice(defaultDevice, siReadPermission, &input));
    EXPECT_EQ(0, input);
    unsetenv("PULSE_SERVER");
}

TEST(SoundChannel, DefaultOutputPlaysAndCallsBackOnItsThread)
{
    const std::string name = SndDefaultOutputDeviceName();
    EXPECT_TRUE(name == "null" || name == "pulse" || name == "alsa") << name;
    PlayOnDefaultOutput(1, [] {});
}

// A channel still open when the program ends (a quit while something plays)
// lets the output's thread go with it, never ending the program abnormally.
TEST(SoundChannelDeathTest, AChannelLeftOpenAtExitEndsCleanly)
{
    EXPECT_EXIT(
        {
            SndChannelPtr channel = nullptr;
            if (SndNewChannel(&channel, sampledSynth, initStereo, nullptr) != noErr)
                std::_Exit(3);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A PulseAudio server of the test's own with a null sink, ended with the test.
struct PulseServer {
    TempFolder folder{"torvel-pulse"};
    std::string server;
    pid_t pid = 0;

    // An empty answer when the server runs, else what went wrong.
    std::string Start()
    {
        const std::string socket = folder / "native";
        const std::string home = "HOME=" + folder.path(), runtime = "XDG_RUNTIME_DIR=" + folder.path();
        const auto started = RunTool({"env", home, runtime, "XDG_CONFIG_HOME=" + folder.path(), "pulseaudio",
                                      "--daemonize=yes", "-n", "--exit-idle-time=-1", "--disable-shm=yes",
                                      "--load=module-native-protocol-unix socket=" + socket + " auth-anonymous=1",
                                      "--load=module-null-sink sink_name=torvel_null rate=48000"});
        if (started.status != 0)
            return "pulseaudio did not start: " + started.err;
        server = "unix:" + socket;
        if (!WaitFor([&] { return RunTool({"pactl", "--server=" + server, "info"}).status == 0; }, 20000))
            return "the server does not answer";
        std::ifstream pidFile(folder.path() + "/pulse/pid");
        pidFile >> pid;
        return pid > 0 ? std::string() : "the server wrote no process number";
    }
    void Signal(int signal) const
    {
        if (pid > 0)
            kill(pid, signal);
    }
    ~PulseServer()
    {
        Signal(SIGCONT);
        if (!server.empty())
            RunTool({"pactl", "--server=" + server, "exit"});
    }
};

bool HasPulseTools() { return ToolOnPath("pulseaudio") && ToolOnPath("parec") && ToolOnPath("pactl"); }

// What the default output plays is recorded back from the sink's monitor.
TEST(SoundChannel, DefaultOutputReachesAPulseAudioServer)
{
    if (!HasPulseTools())
        GTEST_SKIP() << "pulseaudio, parec or pactl is not installed";
    PulseServer pulse;
    ASSERT_EQ("", pulse.Start());
    const TempFolder& folder = pulse.folder;
    const std::string& server = pulse.server;
    setenv("PULSE_SERVER", server.c_str(), 1);
    EXPECT_STREQ("pulse", SndDefaultOutputDeviceName());
    // The server's default source is the default input device; the null
    // sink's monitor has no ports, so its one input source is itself.
    long input = 0;
    const unsigned char defaultDevice[1] = {0};
    ASSERT_EQ(noErr, SPBOpenDevice(defaultDevice, siReadPermission, &input));
    std::int16_t source = 0;
    EXPECT_EQ(noErr, SPBGetDeviceInfo(input, siInputSource, &source));
    EXPECT_EQ(1, source);
    EXPECT_EQ(noErr, SPBSetDeviceInfo(input, siInputSource, &source));
    source = 2;
    EXPECT_EQ(paramErr, SPBSetDeviceInfo(input, siInputSource, &source));
    EXPECT_EQ(noErr, SPBCloseDevice(input));
    EXPECT_EQ(badChannel, SPBGetDeviceInfo(input, siInputSource, &source));
    const std::string recorded = folder / "recorded.raw";
    PlayOnDefaultOutput(4, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // parec takes a while to start; SIGINT lets it write out what it has.
        const auto r = RunTool({"timeout", "-s", "INT", "2.5", "parec", "--server=" + server, "-d", "torvel_null.monitor", "--raw",
                 "--format=s16le", "--rate=48000", "--channels=2", "--latency-msec=20"},
                {recorded});
        EXPECT_TRUE(r.started) << r.err;
    });
    unsetenv("PULSE_SERVER");
    std::ifstream in(recorded, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::int16_t> samples(bytes.size() / 2);
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    ASSERT_GT(samples.size(), 2u * 4800) << "a tenth of a second or more was recorded";
    // The recording starts before the sound arrives, and a busy machine can
    // leave gaps in what the server plays, so the tone is looked for in
    // tenths of a second: a good share of them must hold it cleanly.
    int clean = 0, windows = 0;
    for (std::size_t from = 0; from + 4800 <= samples.size() / 2; from += 4800, ++windows) {
        const ToneFit fit = FitTone(samples, 1000, from, from + 4800);
        if (std::abs(fit.fitted - 12000) < 1200 && fit.rest < 1500)
            ++clean;
    }
    EXPECT_GE(clean, 3) << "of " << windows << " tenths of a second recorded";
}

// Runs what on a thread of its own and waits for it at most the given time;
// false when it did not end by then. wake lets a late one finish.
template <typename Result>
bool EndsWithin(std::future<Result>& running, int milliseconds, const std::function<void()>& wake)
{
    if (running.wait_for(std::chrono::milliseconds(milliseconds)) == std::future_status::ready)
        return true;
    wake();
    running.wait();
    return false;
}

// A server that stops answering (stopped with SIGSTOP) holds nothing up: the
// playing channel goes on on the null device, the device's name is read
// meanwhile from another thread, a look for the best device gives up on the
// silent server, and a channel disposed mid-tone on a silent server goes at
// once.
TEST(SoundChannel, DefaultOutputLeavesAServerThatStopsAnswering)
{
    if (!HasPulseTools())
        GTEST_SKIP() << "pulseaudio, parec or pactl is not installed";
    PulseServer pulse;
    ASSERT_EQ("", pulse.Start());
    setenv("PULSE_SERVER", pulse.server.c_str(), 1);
    const auto wake = [&] { pulse.Signal(SIGCONT); };

    Heard heard;
    gHeard = &heard;
    SndChannelPtr channel = nullptr;
    ASSERT_EQ(noErr, SndNewChannel(&channel, sampledSynth, initStereo, HeardCallback));
    EXPECT_STREQ("pulse", SndDefaultOutputDeviceName());
    std::vector<std::uint8_t> tone = ToneBE(48000 * 3, 1000, 48000, 12000);
    ExtSoundHeader header = HeaderFor(tone, 48000);
    SndCommand play{bufferCmd, 0, reinterpret_cast<std::intptr_t>(&header)};
    SndCommand call{callBackCmd, 1, 0};
    ASSERT_EQ(noErr, SndDoCommand(channel, &play, true));
    ASSERT_EQ(noErr, SndDoCommand(channel, &call, true));
    pulse.Signal(SIGSTOP);
    EXPECT_TRUE(WaitFor([] { return std::string(SndDefaultOutputDeviceName()) == "null"; }, 30000))
        << "still on " << SndDefaultOutputDeviceName();
    EXPECT_TRUE(WaitFor([&] { return heard.calls == 1; }, 30000)) << "the tone played on to its end";
    EXPECT_EQ(noErr, SndDisposeChannel(channel, true));
    gHeard = nullptr;

    auto probed = std::async(std::launch::async, [] { return std::string(SndDefaultOutputDeviceName()); });
    ASSERT_TRUE(EndsWithin(probed, 30000, wake)) << "looking for a device waited on the silent server";
    EXPECT_EQ("null", probed.get());

    pulse.Signal(SIGCONT);
    channel = nullptr;
    ASSERT_EQ(noErr, SndNewChannel(&channel, sampledSynth, initStereo, nullptr));
    ASSERT_STREQ("pulse", SndDefaultOutputDeviceName());
    std::vector<std::uint8_t> longTone = ToneBE(48000 * 20, 1000, 48000, 12000);
    ExtSoundHeader longHeader = HeaderFor(longTone, 48000);
    SndCommand playLong{bufferCmd, 0, reinterpret_cast<std::intptr_t>(&longHeader)};
    ASSERT_EQ(noErr, SndDoCommand(channel, &playLong, true));
    pulse.Signal(SIGSTOP);
    auto disposed = std::async(std::launch::async, [&] { return SndDisposeChannel(channel, true); });
    EXPECT_TRUE(EndsWithin(disposed, 10000, wake)) << "disposing waited on the silent server";
    EXPECT_EQ(noErr, disposed.get());
    unsetenv("PULSE_SERVER");
}

// ALSA's default device led to a server that stops answering (through the
// library's PulseAudio plug-in): a write gives up after the server's
// time-out with a failure, and closing the device does not wait on the
// server either.
TEST(SoundChannel, AlsaOutputLeavesAServerThatStopsAnswering)
{
    if (!HasPulseTools())
        GTEST_SKIP() << "pulseaudio, parec or pactl is not installed";
    PulseServer pulse;
    ASSERT_EQ("", pulse.Start());
    TempFolder home{"torvel-alsa-home"};
    {
        std::ofstream config(home / ".asoundrc");
        config << "pcm.!default { type pulse server \"" << pulse.server << "\" }\n"
               << "ctl.!default { type pulse server \"" << pulse.server << "\" }\n";
    }
    const char* oldHome = std::getenv("HOME");
    const std::string keptHome = oldHome ? oldHome : "";
    setenv("HOME", home.path().c_str(), 1);
    std::string reason;
    std::unique_ptr<SNOutputDevice> device = SNOpenAlsaOutput(&reason);
    if (oldHome)
        setenv("HOME", keptHome.c_str(), 1);
    else
        unsetenv("HOME");
    if (!device)
        GTEST_SKIP() << "ALSA's PulseAudio plug-in is not there: " << reason;
    const auto wake = [&] { pulse.Signal(SIGCONT); };
    const std::vector<std::int16_t> block(2 * 480, 1000);
    std::atomic<bool> playing{true};
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(device->write(block.data(), 480, playing));
    pulse.Signal(SIGSTOP);
    // A channel disposed while its write waits on the silent server: the
    // write ends as soon as playing turns false.
    std::atomic<bool> disposing{true};
    auto stopped = std::async(std::launch::async, [&] {
        for (int i = 0; i < 500; ++i)
            if (!device->write(block.data(), 480, disposing))
                return false;
        return true;
    });
    disposing = false;
    ASSERT_TRUE(EndsWithin(stopped, 30000, wake)) << "a write went on waiting once playing stopped";
    EXPECT_TRUE(stopped.get()) << "a write given up because playing stopped was taken for a failure";
    auto fed = std::async(std::launch::async, [&] {
        // Five seconds of sound: more than any device's buffer holds.
        for (int i = 0; i < 500; ++i)
            if (!device->write(block.data(), 480, playing))
                return false;
        return true;
    });
    ASSERT_TRUE(EndsWithin(fed, 30000, wake)) << "a write waited on the silent server";
    EXPECT_FALSE(fed.get()) << "the silent server's device did not fail";
    auto closed = std::async(std::launch::async, [&] { device.reset(); });
    EXPECT_TRUE(EndsWithin(closed, 30000, wake)) << "closing waited on the silent server";
}

} // namespace
