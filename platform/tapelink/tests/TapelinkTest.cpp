#include "platform/tapelink/HDV2VideoFramePack.h"
#include "platform/tapelink/MPEG2Receiver.h"
#include "platform/tapelink/MpegCrc32Table.h"
#include "platform/tapelink/AVCDevice.h"
#include "platform/tapelink/SimulatedCamcorder.h"
#include "platform/tapelink/SimulatedHDVCamcorder.h"
#include "platform/tapelink/TSDemuxer.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The 59-byte video pack as an HDV camcorder (and the export) writes it:
// little-endian decoding time, BCD time code and recording date and time
// under their marker bits; unknown dates and times (all 0xFF, or the zero
// date of an export that knows none) read as not valid.
TEST(HDV2VideoFramePackTest, ReadsTheCamcordersLayout)
{
    std::vector<uint8_t> pack(Tapelink::kHDV2VideoFramePackSize, 0);
    pack[0] = 0x44;
    pack[1] = 0x39;
    pack[5] = 3;                                          // pictures covered
    const int64_t dts = (int64_t{1} << 32) + 0x01020304;  // 33 bits
    pack[10] = 0x04, pack[11] = 0x03, pack[12] = 0x02, pack[13] = 0x01, pack[14] = 0x01;
    pack[21] = 0x34;                                      // aspect 3, 29.97 Hz
    const std::vector<uint8_t> timeCode = {0x29, 0x80 | 0x58, 0x80 | 0x59, 0xC0 | 0x01}; // 01:59:58:29
    const std::vector<uint8_t> date = {0xC0 | 0x29, 0x02, 0x08};                       // 2008-02-29
    const std::vector<uint8_t> time = {0xC0 | 0x00, 0x80 | 0x59, 0x80 | 0x59, 0xC0 | 0x23}; // 23:59:59
    std::copy(timeCode.begin(), timeCode.end(), pack.begin() + 31);
    pack[35] = 0xFF;
    std::copy(date.begin(), date.end(), pack.begin() + 36);
    std::copy(time.begin(), time.end(), pack.begin() + 39);
    std::fill(pack.begin() + 44, pack.end(), 0xFF);

    Tapelink::HDV2VideoFramePack back;
    ASSERT_TRUE(Tapelink::ReadHDV2VideoFramePack(pack.data(), pack.size(), &back));
    EXPECT_EQ(back.vfpNumberOfVideoFrames, 3);
    EXPECT_EQ(back.frameRateCode, 4);
    EXPECT_EQ(back.decodingTimeStamp, dts);
    ASSERT_TRUE(back.timeCodeValid);
    EXPECT_EQ(std::vector<int>(back.timeCode, back.timeCode + 4), (std::vector<int>{1, 59, 58, 29}));
    ASSERT_TRUE(back.recordDateValid);
    EXPECT_EQ(std::vector<int>(back.recordDate, back.recordDate + 3), (std::vector<int>{8, 2, 29}));
    ASSERT_TRUE(back.recordTimeValid);
    EXPECT_EQ(std::vector<int>(back.recordTime, back.recordTime + 4), (std::vector<int>{23, 59, 59, 0}));

    struct Unknown {
        const char* name;
        size_t at;
        std::vector<uint8_t> bytes;
        bool timeCode, date, time;
    } const unknowns[] = {
        {"no time code", 31, {0xFF, 0xFF, 0xFF, 0xFF}, false, true, true},
        {"no date (and so no time)", 36, {0xFF, 0xFF, 0xFF}, true, false, false},
        {"the export's zero date", 36, {0xC0, 0x00, 0x00}, true, false, false},
        {"no time", 39, {0xFF, 0xFF, 0xFF, 0xFF}, true, true, false},
    };
    for (const Unknown& u : unknowns) {
        SCOPED_TRACE(u.name);
        std::vector<uint8_t> changed = pack;
        std::copy(u.bytes.begin(), u.bytes.end(), changed.begin() + static_cast<std::ptrdiff_t>(u.at));
        ASSERT_TRUE(Tapelink::ReadHDV2VideoFramePack(changed.data(), changed.size(), &back));
        EXPECT_EQ(back.timeCodeValid, u.timeCode);
        EXPECT_EQ(back.recordDateValid, u.date);
        EXPECT_EQ(back.recordTimeValid, u.time);
    }
    // Not a video pack: too short, the audio pack's id, another length.
    EXPECT_FALSE(Tapelink::ReadHDV2VideoFramePack(pack.data(), pack.size() - 1, &back));
    std::vector<uint8_t> audio = pack;
    audio[0] = 0x40;
    EXPECT_FALSE(Tapelink::ReadHDV2VideoFramePack(audio.data(), audio.size(), &back));
    audio = pack;
    audio[1] = 0x0F;
    EXPECT_FALSE(Tapelink::ReadHDV2VideoFramePack(audio.data(), audio.size(), &back));
}

// Transport packets for the demultiplexer tests.
struct Ts {
    std::vector<uint8_t> bytes;
    uint8_t cc[8192] = {};
    void packet(uint16_t pid, bool start, const std::vector<uint8_t>& payload, bool error = false)
    {
        uint8_t p[188];
        std::memset(p, 0xFF, sizeof p);
        p[0] = 0x47;
        p[1] = static_cast<uint8_t>((error ? 0x80 : 0) | (start ? 0x40 : 0) | (pid >> 8));
        p[2] = static_cast<uint8_t>(pid);
        size_t stuffing = 184 - payload.size();
        p[3] = static_cast<uint8_t>((stuffing ? 0x30 : 0x10) | (cc[pid]++ & 0x0F));
        if (stuffing) {
            p[4] = static_cast<uint8_t>(stuffing - 1);
            if (stuffing > 1)
                p[5] = 0;
        }
        std::memcpy(p + 4 + stuffing, payload.data(), payload.size());
        bytes.insert(bytes.end(), p, p + 188);
    }
    void section(uint16_t pid, std::vector<uint8_t> body, bool breakCrc = false)
    {
        size_t length = body.size() - 3 + 4;
        body[1] = static_cast<uint8_t>(0xB0 | (length >> 8));
        body[2] = static_cast<uint8_t>(length);
        uint32_t crc = Tapelink::MpegCrc32(body.data(), body.size()) ^ (breakCrc ? 1u : 0u);
        for (int s = 24; s >= 0; s -= 8)
            body.push_back(static_cast<uint8_t>(crc >> s));
        body.insert(body.begin(), 0);
        packet(pid, true, body);
    }
    void program(std::vector<uint8_t> descriptors, bool breakCrc = false)
    {
        section(0, {0x00, 0, 0, 0, 1, 0xC1, 0, 0, 0, 1, 0xE1, 0x00});
        std::vector<uint8_t> pmt{0x02, 0, 0, 0, 1, 0xC1, 0, 0, 0xE2, 0x00, 0xF0,
                                 static_cast<uint8_t>(descriptors.size())};
        pmt.insert(pmt.end(), descriptors.begin(), descriptors.end());
        pmt.insert(pmt.end(), {0x02, 0xE2, 0x00, 0xF0, 0, 0x03, 0xE2, 0x01, 0xF0, 0});
        section(0x100, pmt, breakCrc);
    }
};

struct Delivered {
    std::vector<std::pair<unsigned, std::vector<uint8_t>>> pes;
    Tapelink::TSDemuxer* demuxer = nullptr;
};

int keepPes(unsigned message, Tapelink::PESPacketBuf* buf, void* refCon)
{
    auto* d = static_cast<Delivered*>(refCon);
    d->pes.emplace_back(message, std::vector<uint8_t>(buf->pPESBuf, buf->pPESBuf + buf->pesBufLen));
    d->demuxer->ReleasePESPacketBuf(buf);
    return 0;
}

void feed(Tapelink::TSDemuxer& demuxer, const Ts& ts)
{
    for (size_t at = 0; at < ts.bytes.size(); at += 188)
        demuxer.nextTSPacket(const_cast<uint8_t*>(ts.bytes.data() + at));
}

std::vector<uint8_t> pesBytes(uint8_t id, size_t payload, bool zeroLength)
{
    size_t length = zeroLength ? 0 : payload + 3;
    std::vector<uint8_t> v{0, 0, 1, id, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0x80, 0, 0};
    for (size_t i = 0; i < payload; ++i)
        v.push_back(static_cast<uint8_t>(i));
    return v;
}

std::vector<std::vector<uint8_t>> chunks(const std::vector<uint8_t>& v)
{
    std::vector<std::vector<uint8_t>> out;
    for (size_t at = 0; at < v.size(); at += 184)
        out.emplace_back(v.begin() + static_cast<long>(at), v.begin() + static_cast<long>(std::min(v.size(), at + 184)));
    return out;
}

TEST(TSDemuxerTest, ProgramAndPesAssembly)
{
    Delivered d;
    Tapelink::TSDemuxer demuxer(keepPes, &d, nullptr, nullptr, 1, 4000, 2000, 1, 1, nullptr);
    d.demuxer = &demuxer;
    Ts ts;
    ts.program({5, 4, 'T', 'S', 'H', 'V'});
    auto audio = pesBytes(0xC0, 500, false);
    auto parts = chunks(audio);
    for (size_t i = 0; i < parts.size(); ++i)
        ts.packet(0x201, i == 0, parts[i]);
    feed(demuxer, ts);
    // A PES with a length is handed over as soon as it is complete.
    ASSERT_EQ(d.pes.size(), 1u);
    EXPECT_EQ(d.pes[0].first, unsigned(Tapelink::kTSDemuxerPESReceived));
    EXPECT_EQ(d.pes[0].second, audio);
    ASSERT_EQ(demuxer.pmtProgramDescriptorsLength(), 6u);
    EXPECT_EQ(std::memcmp(demuxer.pmtProgramDescriptors() + 2, "TSHV", 4), 0);
    EXPECT_EQ(demuxer.pesBuffersInUse(), 0u);

    // Video without length: complete when the next one starts. A picture
    // that lost a packet comes without it, one with an error-flagged packet
    // as it stands, both as received; an oversized PES comes with its
    // message. A sound PES that lost a packet is left out.
    struct Case {
        const char* name;
        unsigned message;
    };
    d.pes.clear();
    Ts v;
    std::memcpy(v.cc, ts.cc, sizeof v.cc);
    auto video = pesBytes(0xE0, 1000, true);
    auto vparts = chunks(video);
    for (size_t i = 0; i < vparts.size(); ++i)
        v.packet(0x200, i == 0, vparts[i]);
    for (size_t i = 0; i < vparts.size(); ++i) { // the second loses its third packet
        if (i == 2) {
            ++v.cc[0x200];
            continue;
        }
        v.packet(0x200, i == 0, vparts[i]);
    }
    for (size_t i = 0; i < vparts.size(); ++i)
        v.packet(0x200, i == 0, vparts[i], i == 1);
    auto big = chunks(pesBytes(0xE0, 5000, true));
    for (size_t i = 0; i < big.size(); ++i)
        v.packet(0x200, i == 0, big[i]);
    for (size_t i = 0; i < parts.size(); ++i) { // a sound PES that loses its second packet
        if (i == 1) {
            ++v.cc[0x201];
            continue;
        }
        v.packet(0x201, i == 0, parts[i]);
    }
    v.packet(0x200, true, pesBytes(0xE0, 10, true));
    feed(demuxer, v);
    std::vector<uint8_t> withoutThird = video;
    withoutThird.erase(withoutThird.begin() + 2 * 184, withoutThird.begin() + 3 * 184);
    const Case expected[] = {{"whole", Tapelink::kTSDemuxerPESReceived},
                             {"lost packet", Tapelink::kTSDemuxerPESReceived},
                             {"error flag", Tapelink::kTSDemuxerPESReceived},
                             {"too large", Tapelink::kTSDemuxerPESLargerThanAllocatedBuffer}};
    ASSERT_EQ(d.pes.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(d.pes[i].first, expected[i].message);
    }
    EXPECT_EQ(d.pes[0].second, video);
    EXPECT_EQ(d.pes[1].second, withoutThird);
    EXPECT_EQ(d.pes[2].second, video);
    EXPECT_EQ(demuxer.pesBuffersInUse(), 1u); // the last video PES, still open
}

TEST(TSDemuxerTest, ProgramMapWithBadCrcIsIgnored)
{
    Delivered d;
    Tapelink::TSDemuxer demuxer(keepPes, &d, nullptr, nullptr, 1, 4000, 2000, 1, 1, nullptr);
    d.demuxer = &demuxer;
    Ts ts;
    ts.program({5, 4, 'T', 'S', 'H', 'V'}, true);
    feed(demuxer, ts);
    EXPECT_EQ(demuxer.pmtProgramDescriptorsLength(), 0u);
    EXPECT_EQ(demuxer.videoPid(), -1);
}

// A table packet flagged in error or with scrambling bits (damage: a
// camcorder never scrambles) is passed over: the table is read again from
// its next copy.
TEST(TSDemuxerTest, TablePacketsFlaggedInErrorArePassedOver)
{
    for (const bool scrambled : {false, true}) {
        SCOPED_TRACE(scrambled ? "scrambled" : "flagged in error");
        Delivered d;
        Tapelink::TSDemuxer demuxer(keepPes, &d, nullptr, nullptr, 1, 4000, 2000, 1, 1, nullptr);
        d.demuxer = &demuxer;
        Ts ts;
        auto damaged = [&] {
            if (scrambled) {
                ts.bytes[ts.bytes.size() - 188 + 1] &= 0x7F;
                ts.bytes[ts.bytes.size() - 188 + 3] |= 0xC0;
            }
        };
        ts.packet(0, true, {0, 0x00, 0xB0, 0x0D}, true);
        damaged();
        ts.program({5, 4, 'T', 'S', 'H', 'V'});
        ts.packet(0x100, true, {0, 0x02, 0xB0}, true);
        damaged();
        feed(demuxer, ts);
        EXPECT_EQ(demuxer.videoPid(), 0x200);
        EXPECT_TRUE(d.pes.empty());
    }
}

using torvel::testsupport::ReadFileBytes;
using torvel::testsupport::RunTool;
using torvel::testsupport::TempFolder;

// A transport stream made by ffmpeg: MPEG-2 video (PID 0x200) and Layer II
// sound (0x201), program map on 0x100, unless other PIDs and a clock offset
// are asked for.
std::vector<uint8_t> MakeStream(const TempFolder& folder, const std::string& name, double seconds,
                                int pmtPid = 0x100, int firstPid = 0x200, int clockOffset = 0, bool sound = true)
{
    const std::string path = folder / name;
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                     "testsrc=size=320x240:rate=25"};
    if (sound)
        argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"});
    argv.insert(argv.end(), {"-t", std::to_string(seconds), "-c:v", "mpeg2video", "-g", "6", "-b:v", "1M"});
    if (sound)
        argv.insert(argv.end(), {"-c:a", "mp2"});
    argv.insert(argv.end(), {"-output_ts_offset", std::to_string(clockOffset), "-mpegts_pmt_start_pid",
                             std::to_string(pmtPid), "-mpegts_start_pid", std::to_string(firstPid), "-f", "mpegts",
                             path});
    const auto made = RunTool(argv);
    EXPECT_EQ(made.status, 0) << made.err;
    return ReadFileBytes(path);
}

// What the demultiplexer hands out, in order, with each PES's payload
// (after its header).
struct Handed {
    unsigned message;
    int streamType;
    std::vector<uint8_t> payload;
};

std::vector<Handed> Demultiplex(std::vector<uint8_t> stream)
{
    struct Sink {
        Tapelink::TSDemuxer* demuxer = nullptr;
        std::vector<Handed> handed;
    } sink;
    Tapelink::TSDemuxer demuxer(
        [](unsigned message, Tapelink::PESPacketBuf* buf, void* refCon) {
            auto* s = static_cast<Sink*>(refCon);
            const uint8_t* b = buf->pPESBuf;
            const size_t header = buf->pesBufLen >= 9 ? 9 + b[8] : buf->pesBufLen;
            s->handed.push_back({message, buf->streamType,
                                 std::vector<uint8_t>(b + std::min<size_t>(header, buf->pesBufLen), b + buf->pesBufLen)});
            s->demuxer->ReleasePESPacketBuf(buf);
            return 0;
        },
        &sink, nullptr, nullptr, 1, 1 << 20, 1 << 16, 2, 2, nullptr);
    sink.demuxer = &demuxer;
    for (size_t at = 0; at + 188 <= stream.size(); at += 188)
        demuxer.nextTSPacket(stream.data() + at);
    demuxer.flush();
    EXPECT_EQ(demuxer.pesBuffersInUse(), 0u);
    return sink.handed;
}

std::vector<uint8_t> Concatenated(const std::vector<Handed>& handed, int streamType)
{
    std::vector<uint8_t> all;
    for (const Handed& h : handed)
        if (h.streamType == streamType && h.message == Tapelink::kTSDemuxerPESReceived)
            all.insert(all.end(), h.payload.begin(), h.payload.end());
    return all;
}

int PacketPid(const uint8_t* p) { return (p[1] & 0x1F) << 8 | p[2]; }

// The whole stream handed out equals ffmpeg's own copy of each elementary
// stream (the last video frame comes with the flush at the end). Each kind
// of damage to one video packet in the middle touches that frame alone: it
// comes as received without what the damage took (an error flag or
// scrambling bits take nothing: the camcorder never scrambles, so they
// are damage to a packet whose bytes may still be good); every other frame
// is handed out whole.
TEST(TSDemuxerTest, DamagedPacketsTouchTheirFrameAloneAgainstFFmpegsCopy)
{
    TempFolder folder("torvel-tapelink");
    const std::vector<uint8_t> clean = MakeStream(folder, "clean.ts", 1.0);
    ASSERT_FALSE(clean.empty());
    const std::string ts = folder / "clean.ts";
    for (const auto& [map, format, file] : {std::tuple{"0:v", "mpeg2video", "ref.m2v"}, std::tuple{"0:a", "mp2", "ref.mp2"}}) {
        const auto copied = RunTool({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", ts, "-map", map, "-c", "copy", "-f",
                                     format, folder / file});
        ASSERT_EQ(copied.status, 0) << copied.err;
    }
    const std::vector<Handed> whole = Demultiplex(clean);
    for (const Handed& h : whole)
        ASSERT_EQ(h.message, unsigned(Tapelink::kTSDemuxerPESReceived));
    EXPECT_EQ(Concatenated(whole, Tapelink::kTSDemuxerStreamTypeVideo), ReadFileBytes(folder / "ref.m2v"));
    EXPECT_EQ(Concatenated(whole, Tapelink::kTSDemuxerStreamTypeAudio), ReadFileBytes(folder / "ref.mp2"));

    // The damaged packet: the second packet of the tenth video PES.
    size_t target = 0;
    for (size_t at = 0, starts = 0; at < clean.size(); at += 188) {
        const uint8_t* p = clean.data() + at;
        if (PacketPid(p) != 0x200)
            continue;
        if (p[1] & 0x40)
            ++starts;
        else if (starts == 10) {
            target = at;
            break;
        }
    }
    ASSERT_NE(target, 0u);
    // What the damaged frame keeps of its bytes: all of them, all but the
    // damaged packet's payload, those before the damaged packet, or none
    // (it comes with its message).
    enum Kept { kAll, kAllButPacket, kUpToPacket, kNone };
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        unsigned message;
        Kept kept;
    } cases[] = {
        {"lost", [&](auto& s) { s.erase(s.begin() + long(target), s.begin() + long(target) + 188); },
         Tapelink::kTSDemuxerPESReceived, kAllButPacket},
        {"error flag", [&](auto& s) { s[target + 1] |= 0x80; }, Tapelink::kTSDemuxerPESReceived, kAll},
        {"scrambled", [&](auto& s) { s[target + 3] |= 0x80; }, Tapelink::kTSDemuxerPESReceived, kAll},
        {"start without a PES header", [&](auto& s) { s[target + 1] |= 0x40; }, Tapelink::kTSDemuxerPESReceived,
         kUpToPacket},
        {"adaptation field too long", [&](auto& s) { s[target + 3] |= 0x20; s[target + 4] = 183; },
         Tapelink::kTSDemuxerPESReceived, kAllButPacket},
    };
    // The damaged packet carries 184 bytes of the frame's payload right
    // after what the frame's first packet carries past its PES header.
    ASSERT_EQ(clean[target + 3] & 0x30, 0x10);
    size_t damagedAt = 0;
    for (size_t at = target; at >= 188; at -= 188) {
        const uint8_t* p = clean.data() + at - 188;
        if (PacketPid(p) == 0x200) {
            ASSERT_TRUE(p[1] & 0x40);
            const size_t start = 4 + ((p[3] & 0x20) ? p[4] + 1u : 0u);
            damagedAt = 188 - start - (9 + p[start + 8]);
            break;
        }
    }
    ASSERT_NE(damagedAt, 0u);
    const std::vector<Handed> cleanVideo = [&] {
        std::vector<Handed> v;
        for (const Handed& h : whole)
            if (h.streamType == Tapelink::kTSDemuxerStreamTypeVideo)
                v.push_back(h);
        return v;
    }();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> damaged = clean;
        c.damage(damaged);
        std::vector<Handed> video;
        for (const Handed& h : Demultiplex(damaged))
            if (h.streamType == Tapelink::kTSDemuxerStreamTypeVideo)
                video.push_back(h);
        ASSERT_EQ(video.size(), cleanVideo.size()) << "one hand-out per frame, no fragments";
        for (size_t i = 0; i < video.size(); ++i) {
            SCOPED_TRACE(i);
            if (i == 9) {
                EXPECT_EQ(video[i].message, c.message);
                std::vector<uint8_t> kept = cleanVideo[i].payload;
                const auto damaged = kept.begin() + long(damagedAt);
                if (c.kept == kAllButPacket)
                    kept.erase(damaged, damaged + 184);
                else if (c.kept == kUpToPacket)
                    kept.erase(damaged, kept.end());
                if (c.kept != kNone)
                    EXPECT_EQ(video[i].payload, kept);
            } else {
                EXPECT_EQ(video[i].message, unsigned(Tapelink::kTSDemuxerPESReceived));
                EXPECT_EQ(video[i].payload, cleanVideo[i].payload);
            }
        }
    }
}

// Sound PES lost whole (their packets gone), damaged or short of their
// declared length come back as silent ones of the same shape in their
// place: the sound keeps its length. A PES of several sound frames keeps
// each frame's header, with nothing after it.
TEST(TSDemuxerTest, LostSoundComesBackAsSilenceOfTheSameShape)
{
    TempFolder folder("torvel-tapelink");
    const std::vector<uint8_t> clean = MakeStream(folder, "clean.ts", 1.0);
    ASSERT_FALSE(clean.empty());
    std::vector<Handed> cleanAudio;
    for (const Handed& h : Demultiplex(clean))
        if (h.streamType == Tapelink::kTSDemuxerStreamTypeAudio)
            cleanAudio.push_back(h);
    ASSERT_GT(cleanAudio.size(), 14u);
    // The packets of the audio PID (the video's PID + 1) from the start of
    // its fifth PES to the start of its seventh, and one packet in the
    // middle of its tenth, are lost; the twelfth has a packet marked
    // scrambled, the thirteenth a length field that says more than comes.
    std::vector<uint8_t> damaged;
    size_t starts = 0;
    size_t inTenth = 0;
    size_t inTwelfth = 0;
    for (size_t at = 0; at + 188 <= clean.size(); at += 188) {
        std::array<uint8_t, 188> p;
        std::copy_n(clean.data() + at, 188, p.begin());
        if (PacketPid(p.data()) == 0x201) {
            if (p[1] & 0x40)
                ++starts;
            if (starts == 5 || starts == 6)
                continue;
            if (starts == 10 && ++inTenth == 2)
                continue;
            if (starts == 12 && ++inTwelfth == 2)
                p[3] |= 0x40;
            if (starts == 13 && (p[1] & 0x40))
                p[4 + ((p[3] & 0x20) ? p[4] + 1 : 0) + 4] |= 0x40;
        }
        damaged.insert(damaged.end(), p.begin(), p.end());
    }
    ASSERT_GE(inTenth, 2u);
    ASSERT_GE(inTwelfth, 2u);
    std::vector<Handed> audio;
    for (const Handed& h : Demultiplex(damaged))
        if (h.streamType == Tapelink::kTSDemuxerStreamTypeAudio)
            audio.push_back(h);
    ASSERT_EQ(audio.size(), cleanAudio.size());
    for (size_t i = 0; i < audio.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(audio[i].message, unsigned(Tapelink::kTSDemuxerPESReceived));
        ASSERT_EQ(audio[i].payload.size(), cleanAudio[i].payload.size());
        if (i != 4 && i != 5 && i != 9 && i != 11 && i != 12) {
            EXPECT_EQ(audio[i].payload, cleanAudio[i].payload);
            continue;
        }
        // Silent: the frame headers stand where the lost ones stood.
        const std::vector<uint8_t>& p = audio[i].payload;
        ASSERT_GE(p.size(), 4u);
        EXPECT_EQ(p[0], 0xFF);
        EXPECT_EQ(p[1], cleanAudio[i].payload[1]);
        size_t headers = 0;
        for (size_t at = 0; at + 1 < p.size(); ++at)
            if (p[at] == 0xFF && (p[at + 1] & 0xF0) == 0xF0)
                ++headers;
        size_t cleanHeaders = 0;
        for (size_t at = 0; at + 1 < p.size(); ++at)
            if (cleanAudio[i].payload[at] == 0xFF && (cleanAudio[i].payload[at + 1] & 0xF0) == 0xF0)
                ++cleanHeaders;
        EXPECT_GE(headers, 1u);
        EXPECT_LE(headers, cleanHeaders);
        EXPECT_EQ(std::count(p.begin(), p.end(), 0) + 4 * headers, p.size());
    }
}

// A program map that moves the video to another PID hands on the frame
// that was being assembled on the old one instead of dropping it.
TEST(TSDemuxerTest, AProgramMapChangeHandsOnTheFrameInProgress)
{
    Delivered d;
    Tapelink::TSDemuxer demuxer(keepPes, &d, nullptr, nullptr, 1, 1 << 16, 2000, 1, 1, nullptr);
    d.demuxer = &demuxer;
    Ts ts;
    ts.program({});
    auto first = pesBytes(0xE0, 400, true);
    auto parts = chunks(first);
    for (size_t i = 0; i < parts.size(); ++i)
        ts.packet(0x200, i == 0, parts[i]);
    // Version 1 of the map: video on 0x210.
    ts.section(0x100, {0x02, 0, 0, 0, 1, 0xC3, 0, 0, 0xE2, 0x10, 0xF0, 0, 0x02, 0xE2, 0x10, 0xF0, 0, 0x03, 0xE2,
                       0x01, 0xF0, 0});
    auto second = pesBytes(0xE0, 100, true);
    ts.packet(0x210, true, second);
    feed(demuxer, ts);
    EXPECT_EQ(demuxer.videoPid(), 0x210);
    ASSERT_EQ(d.pes.size(), 1u);
    EXPECT_EQ(d.pes[0].first, unsigned(Tapelink::kTSDemuxerPESReceived));
    EXPECT_EQ(d.pes[0].second, first);
    demuxer.flush();
    ASSERT_EQ(d.pes.size(), 2u);
    EXPECT_EQ(d.pes[1].second, second);
    EXPECT_EQ(demuxer.pesBuffersInUse(), 0u);
}

// The HDV export ends its stream with a packet on each of the video and
// audio PIDs that starts a PES with a single 00 byte: a start that cannot be
// whole in its packet is neither a packet nor damage. Video packs come on
// the stream type 0xA1 PID, audio packs (0xA0) are left alone.
TEST(TSDemuxerTest, UnfinishedStartsAndPackStreams)
{
    Delivered d;
    Tapelink::TSDemuxer demuxer(keepPes, &d, nullptr, nullptr, 1, 1 << 16, 2000, 1, 1, nullptr);
    d.demuxer = &demuxer;
    std::vector<Tapelink::HDV2VideoFramePack> packs;
    demuxer.InstallHDV2VAuxCallback(
        [](Tapelink::HDV2VideoFramePack* pack, void* refCon) {
            static_cast<std::vector<Tapelink::HDV2VideoFramePack>*>(refCon)->push_back(*pack);
        },
        &packs);
    Ts ts;
    ts.section(0, {0x00, 0, 0, 0, 1, 0xC1, 0, 0, 0, 1, 0xE1, 0x00});
    ts.section(0x100, {0x02, 0, 0, 0, 1, 0xC1, 0, 0, 0xE2, 0x00, 0xF0, 0, 0x02, 0xE2, 0x00, 0xF0, 0, 0x03, 0xE2,
                       0x01, 0xF0, 0, 0xA0, 0xE8, 0x15, 0xF0, 0, 0xA1, 0xE8, 0x11, 0xF0, 0});
    std::vector<uint8_t> videoPack(Tapelink::kHDV2VideoFramePackSize, 0xFF);
    videoPack[0] = 0x44;
    videoPack[1] = 0x39;
    videoPack[5] = 3;
    videoPack[21] = 0x33;
    std::vector<uint8_t> audioPack(17, 0);
    audioPack[0] = 0x40;
    audioPack[1] = 0x0F;
    auto privateStream2 = [](const std::vector<uint8_t>& body) {
        std::vector<uint8_t> v{0, 0, 1, 0xBF, 0, static_cast<uint8_t>(body.size())};
        v.insert(v.end(), body.begin(), body.end());
        return v;
    };
    ts.packet(0x811, true, privateStream2(videoPack));
    ts.packet(0x815, true, privateStream2(audioPack));
    const auto video = pesBytes(0xE0, 300, true);
    const auto parts = chunks(video);
    for (size_t i = 0; i < parts.size(); ++i)
        ts.packet(0x200, i == 0, parts[i]);
    const auto audio = pesBytes(0xC0, 100, false);
    ts.packet(0x201, true, audio);
    // The end: one 00 byte each, starting a PES.
    ts.packet(0x200, true, {0x00});
    ts.packet(0x201, true, {0x00});
    feed(demuxer, ts);
    demuxer.flush();
    ASSERT_EQ(d.pes.size(), 2u);
    EXPECT_EQ(d.pes[0].first, unsigned(Tapelink::kTSDemuxerPESReceived));
    EXPECT_EQ(d.pes[0].second, audio);
    EXPECT_EQ(d.pes[1].first, unsigned(Tapelink::kTSDemuxerPESReceived));
    EXPECT_EQ(d.pes[1].second, video);
    ASSERT_EQ(packs.size(), 1u);
    EXPECT_EQ(packs[0].vfpNumberOfVideoFrames, 3);
    EXPECT_EQ(packs[0].frameRateCode, 3);
    EXPECT_EQ(demuxer.pesBuffersInUse(), 0u);
}

struct ReceiverLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<unsigned long> messages;
    size_t packets = 0;
    std::atomic<bool> block{false};
    std::atomic<bool> entered{false};
    std::atomic<bool> stopped{false};
    std::atomic<int> callbacksAfterStop{0};
};

int receiverPackets(unsigned long n, uint8_t** packets, void* refCon)
{
    auto* log = static_cast<ReceiverLog*>(refCon);
    if (log->stopped)
        ++log->callbacksAfterStop;
    log->entered = true;
    while (log->block)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard lock(log->mutex);
    for (unsigned long i = 0; i < n; ++i)
        EXPECT_EQ(packets[i][0], 0x47);
    log->packets += n;
    log->changed.notify_all();
    return 0;
}

void receiverMessage(unsigned long message, unsigned long, unsigned long, void* refCon)
{
    auto* log = static_cast<ReceiverLog*>(refCon);
    std::lock_guard lock(log->mutex);
    log->messages.push_back(message);
    log->changed.notify_all();
}

TEST(MPEG2ReceiverTest, MessagesOverrunAndStop)
{
    ReceiverLog log;
    Tapelink::MPEG2Receiver* receiver = nullptr;
    ASSERT_EQ(Tapelink::CreateMPEG2Receiver(&receiver, receiverPackets, &log, receiverMessage, &log, nullptr, nullptr,
                                            10, 1, false),
              Tapelink::kIOReturnSuccess);
    receiver->setReceiveIsochChannel(5);
    ASSERT_EQ(receiver->startReceive(), Tapelink::kIOReturnSuccess);
    EXPECT_EQ(receiver->transportState, 1);
    Tapelink::SimulatedCamcorder camcorder(5);
    std::vector<uint8_t> packets(30 * 188, 0);
    for (size_t i = 0; i < 30; ++i)
        packets[i * 188] = 0x47;
    packets[3 * 188] = 0x00; // no sync byte
    log.block = true;
    camcorder.transmit(packets.data(), 1);
    while (!log.entered) // the receiver is now in its callback, its buffer empty
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    camcorder.transmit(packets.data(), 30); // 10 fit, the rest overrun
    log.block = false;
    ASSERT_TRUE(camcorder.waitUntilReceived(5000));
    receiver->stopReceive();
    log.stopped = true;
    EXPECT_EQ(receiver->transportState, 0);
    camcorder.transmit(packets.data(), 5); // nobody listens any more
    Tapelink::DestroyMPEG2Receiver(receiver);
    EXPECT_EQ(log.callbacksAfterStop.load(), 0);
    EXPECT_EQ(log.packets, 1u + 9u);
    std::vector<unsigned long> expected{Tapelink::kMpeg2ReceiverAllocateIsochPort, Tapelink::kMpeg2ReceiverDCLOverrun,
                                        Tapelink::kMpeg2ReceiverReceivedBadPacket,
                                        Tapelink::kMpeg2ReceiverReleaseIsochPort};
    EXPECT_EQ(log.messages, expected);
}

// A receiver's callbacks may stop it (the thread does not join itself) but
// neither destroy it nor start it again; after the stop no callback comes.
struct SelfStop {
    Tapelink::MPEG2Receiver* receiver = nullptr;
    std::atomic<int> callbacks{0};
    std::atomic<Tapelink::IOReturn> destroyed{1};
    std::atomic<Tapelink::IOReturn> stopped{1};
    std::atomic<Tapelink::IOReturn> restarted{1};
};

void stopFromCallback(void* refCon)
{
    auto* s = static_cast<SelfStop*>(refCon);
    if (s->callbacks++ > 0)
        return;
    s->destroyed = Tapelink::DestroyMPEG2Receiver(s->receiver);
    const Tapelink::IOReturn stopped = s->receiver->stopReceive();
    s->restarted = s->receiver->startReceive();
    s->stopped = stopped;
}

int stopOnReceive(unsigned long, uint8_t**, void* refCon)
{
    stopFromCallback(refCon);
    return 0;
}

int countReceive(unsigned long, uint8_t**, void* refCon)
{
    ++static_cast<SelfStop*>(refCon)->callbacks;
    return 0;
}

void stopOnBadPacket(unsigned long message, unsigned long, unsigned long, void* refCon)
{
    if (message == Tapelink::kMpeg2ReceiverReceivedBadPacket)
        stopFromCallback(refCon);
}

TEST(MPEG2ReceiverTest, CallbacksStopTheReceiverButCannotDestroyIt)
{
    for (bool fromMessage : {false, true}) {
        SCOPED_TRACE(fromMessage ? "from the message callback" : "from the receive callback");
        SelfStop state;
        ASSERT_EQ(Tapelink::CreateMPEG2Receiver(&state.receiver, fromMessage ? countReceive : stopOnReceive, &state,
                                                fromMessage ? stopOnBadPacket : nullptr, &state, nullptr, nullptr, 100,
                                                1, false),
                  Tapelink::kIOReturnSuccess);
        state.receiver->setReceiveIsochChannel(7);
        ASSERT_EQ(state.receiver->startReceive(), Tapelink::kIOReturnSuccess);
        Tapelink::SimulatedCamcorder camcorder(7);
        std::vector<uint8_t> packets(4 * 188, 0);
        for (size_t i = 1; i < 4; ++i)
            packets[i * 188] = 0x47; // the first has no sync byte: a bad-packet message
        camcorder.transmit(packets.data(), 4);
        for (int i = 0; i < 60000 && state.stopped == 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(state.stopped.load(), Tapelink::kIOReturnSuccess);
        EXPECT_EQ(state.destroyed.load(), Tapelink::kIOReturnNotPermitted);
        EXPECT_EQ(state.restarted.load(), Tapelink::kIOReturnNotPermitted);
        EXPECT_FALSE(Tapelink::SimulatedCamcorder::isListening(7));
        camcorder.transmit(packets.data() + 188, 3); // nobody listens any more
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(state.callbacks.load(), 1) << "no callback after the stop";
        // From another thread it starts again.
        ASSERT_EQ(state.receiver->startReceive(), Tapelink::kIOReturnSuccess);
        EXPECT_EQ(state.receiver->stopReceive(), Tapelink::kIOReturnSuccess);
        EXPECT_EQ(Tapelink::DestroyMPEG2Receiver(state.receiver), Tapelink::kIOReturnSuccess);
    }
}

// Receive buffers whose size overflows or cannot be had give a status.
TEST(MPEG2ReceiverTest, ReceiveBufferSizesThatCannotBeHadGiveAStatus)
{
    struct Case {
        unsigned cycles, segments;
        Tapelink::IOReturn status;
    } cases[] = {
        {0x80000000u, 0x80000000u, Tapelink::kIOReturnNoResources},
        {UINT_MAX, UINT_MAX, Tapelink::kIOReturnNoResources},
        {100000, 100000, Tapelink::kIOReturnNoResources},
        {0, 10, Tapelink::kIOReturnBadArgument},
        {200, 20, Tapelink::kIOReturnSuccess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cycles) + " x " + std::to_string(c.segments));
        Tapelink::MPEG2Receiver* receiver = reinterpret_cast<Tapelink::MPEG2Receiver*>(1);
        EXPECT_EQ(Tapelink::CreateMPEG2Receiver(&receiver, receiverPackets, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                c.cycles, c.segments, false),
                  c.status);
        EXPECT_EQ(receiver != nullptr, c.status == Tapelink::kIOReturnSuccess);
        Tapelink::DestroyMPEG2Receiver(receiver);
    }
}

// The camcorder sends at the pace of the stream's clock references.
// Eleven packets, each a clock reference 50 ms after the last: half a
// second of tape.
std::vector<uint8_t> HalfSecondOfClock()
{
    std::vector<uint8_t> tape;
    for (int i = 0; i <= 10; ++i) {
        uint8_t p[188];
        std::memset(p, 0xFF, sizeof p);
        p[0] = 0x47;
        p[1] = 0x01;
        p[2] = 0x00;
        p[3] = 0x20;
        p[4] = 183;
        p[5] = 0x10;
        int64_t base = i * 4500; // 90 kHz
        p[6] = static_cast<uint8_t>(base >> 25);
        p[7] = static_cast<uint8_t>(base >> 17);
        p[8] = static_cast<uint8_t>(base >> 9);
        p[9] = static_cast<uint8_t>(base >> 1);
        p[10] = static_cast<uint8_t>((base & 1) << 7 | 0x7E);
        p[11] = 0;
        tape.insert(tape.end(), p, p + 188);
    }
    return tape;
}

TEST(SimulatedCamcorderTest, PlaysAtTheStreamsRate)
{
    char name[] = "/tmp/tapelink-tape.XXXXXX";
    int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> tape = HalfSecondOfClock();
    ASSERT_EQ(::write(fd, tape.data(), tape.size()), static_cast<ssize_t>(tape.size()));
    ::close(fd);

    ReceiverLog log;
    Tapelink::MPEG2Receiver* receiver = nullptr;
    ASSERT_EQ(Tapelink::CreateMPEG2Receiver(&receiver, receiverPackets, &log, receiverMessage, &log, nullptr, nullptr,
                                            2000, 3, false),
              Tapelink::kIOReturnSuccess);
    ASSERT_EQ(receiver->startReceive(), Tapelink::kIOReturnSuccess);
    Tapelink::SimulatedCamcorder camcorder(63);
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(camcorder.playFile(name, 1.0));
    camcorder.waitUntilPlayed();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_TRUE(camcorder.waitUntilReceived(5000));
    EXPECT_GE(seconds, 0.45);
    EXPECT_EQ(log.packets, 11u);
    Tapelink::DestroyMPEG2Receiver(receiver);
    ::unlink(name);
}

// A decoder that falls behind keeps its round-robin threads (priority 50)
// busy, on a loaded machine on every processor. The camcorder at tape speed
// and the receiver stand in for the wire and the adapter, which such
// threads never hold up: with a round-robin thread spinning on the one
// processor they share, every packet still arrives about when the tape
// sends it, none lost. Where the host grants no round-robin thread, the
// decoder's run as the rest and the test has nothing to show.
struct ArrivalLog {
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
};

int logArrivals(unsigned long n, uint8_t**, void* refCon)
{
    auto* log = static_cast<ArrivalLog*>(refCon);
    std::lock_guard lock(log->mutex);
    log->arrivals.insert(log->arrivals.end(), n, std::chrono::steady_clock::now());
    return 0;
}

void countOverruns(unsigned long message, unsigned long, unsigned long, void* refCon)
{
    if (message == Tapelink::kMpeg2ReceiverDCLOverrun)
        ++*static_cast<std::atomic<int>*>(refCon);
}

TEST(SimulatedCamcorderTest, TapeAndReceiverKeepTheirPaceBesideBusyDecoderThreads)
{
    torvel::testsupport::TempFolder folder;
    const std::string tape = folder.path() + "/clock.m2t";
    const std::vector<uint8_t> bytes = HalfSecondOfClock();
    ASSERT_TRUE(torvel::testsupport::WriteFileBytes(tape, bytes));

    ArrivalLog log;
    std::atomic<int> overruns{0};
    Tapelink::MPEG2Receiver* receiver = nullptr;
    ASSERT_EQ(Tapelink::CreateMPEG2Receiver(&receiver, logArrivals, &log, countOverruns, &overruns, nullptr, nullptr,
                                            2000, 3, false),
              Tapelink::kIOReturnSuccess);
    receiver->setReceiveIsochChannel(12);

    // Threads made while this one is held to one processor are held there
    // too: the spinner, the receiver's and the camcorder's.
    cpu_set_t everywhere;
    ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof everywhere, &everywhere), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(std::max(sched_getcpu(), 0), &one);
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);

    std::atomic<bool> done{false};
    struct Spin {
        std::atomic<bool>* done;
        static void* run(void* self)
        {
            // Bounded, so that a machine that does not cap round-robin time
            // gets its processor back.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!static_cast<Spin*>(self)->done->load() && std::chrono::steady_clock::now() < deadline) {
            }
            return nullptr;
        }
    } spin{&done};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attributes, SCHED_RR);
    sched_param parameter{};
    parameter.sched_priority = 50;
    pthread_attr_setschedparam(&attributes, &parameter);
    pthread_t spinner{};
    const int made = pthread_create(&spinner, &attributes, &Spin::run, &spin);
    pthread_attr_destroy(&attributes);
    if (made != 0) {
        pthread_setaffinity_np(pthread_self(), sizeof everywhere, &everywhere);
        Tapelink::DestroyMPEG2Receiver(receiver);
        GTEST_SKIP() << "no round-robin thread granted (" << made << ")";
    }
    ASSERT_EQ(receiver->startReceive(), Tapelink::kIOReturnSuccess);
    Tapelink::SimulatedCamcorder camcorder(12);
    const auto started = std::chrono::steady_clock::now();
    const bool playing = camcorder.playFile(tape, 1.0);
    pthread_setaffinity_np(pthread_self(), sizeof everywhere, &everywhere);
    camcorder.waitUntilPlayed();
    const bool received = camcorder.waitUntilReceived(10000);
    done = true;
    pthread_join(spinner, nullptr);
    receiver->stopReceive();
    Tapelink::DestroyMPEG2Receiver(receiver);

    EXPECT_TRUE(playing);
    EXPECT_TRUE(received);
    EXPECT_EQ(overruns.load(), 0);
    ASSERT_EQ(log.arrivals.size(), 11u);
    // Each packet is due 50 ms after the one before; a starved thread would
    // wait for the spinner's time slice to run out (most of a second).
    double latest = 0;
    for (size_t i = 0; i < log.arrivals.size(); ++i)
        latest = std::max(latest, std::chrono::duration<double>(log.arrivals[i] - started).count() - 0.05 * i);
    EXPECT_LT(latest, 0.4) << "a packet arrived " << latest << " s after it was due";
}

// Seconds of clock references in a stream: from the first to the last
// reference of its clock.
double ClockSpan(const std::vector<uint8_t>& stream)
{
    int64_t first = -1, last = -1;
    for (size_t at = 0; at + 188 <= stream.size(); at += 188) {
        const uint8_t* p = stream.data() + at;
        if ((p[3] & 0x20) == 0 || p[4] < 7 || (p[5] & 0x10) == 0)
            continue;
        const int64_t base = (int64_t(p[6]) << 25) | (int64_t(p[7]) << 17) | (int64_t(p[8]) << 9) |
                             (int64_t(p[9]) << 1) | (p[10] >> 7);
        last = base * 300 + ((p[10] & 1) << 8 | p[11]);
        if (first < 0)
            first = last;
    }
    return (last - first) / 27.0e6;
}

// Plays a tape into a receiver with a modest buffer: the seconds it took,
// the packets received, the overruns and bad packets reported. Gives up
// (stopping the camcorder) after `limit` seconds.
struct Playback {
    double seconds = 0;
    size_t packets = 0;
    size_t overruns = 0;
    size_t bad = 0;
    bool finished = false;
};

Playback PlayTape(const std::string& tape, size_t packetCount, double limit)
{
    ReceiverLog log;
    Tapelink::MPEG2Receiver* receiver = nullptr;
    Playback result;
    EXPECT_EQ(Tapelink::CreateMPEG2Receiver(&receiver, receiverPackets, &log, receiverMessage, &log, nullptr, nullptr,
                                            256, 4, false),
              Tapelink::kIOReturnSuccess);
    receiver->setReceiveIsochChannel(9);
    EXPECT_EQ(receiver->startReceive(), Tapelink::kIOReturnSuccess);
    Tapelink::SimulatedCamcorder camcorder(9);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(camcorder.playFile(tape, 1.0));
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    while (camcorder.packetsSent() < packetCount && elapsed() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    result.finished = camcorder.packetsSent() >= packetCount;
    result.seconds = elapsed();
    camcorder.stop();
    camcorder.waitUntilReceived(5000);
    receiver->stopReceive();
    Tapelink::DestroyMPEG2Receiver(receiver);
    result.packets = log.packets;
    for (unsigned long message : log.messages) {
        result.overruns += message == Tapelink::kMpeg2ReceiverDCLOverrun;
        result.bad += message == Tapelink::kMpeg2ReceiverReceivedBadPacket;
    }
    return result;
}

// A tape of two recordings: the second on other PIDs, with its clock going
// back, or jumping 100 seconds ahead with or without other PIDs. It plays
// at tape speed from end to end: no part unpaced, no silence for the jump,
// no overruns.
TEST(SimulatedCamcorderTest, RecordingsJoinedOnATapePlayAtTapeSpeed)
{
    TempFolder folder("torvel-tapelink");
    const std::vector<uint8_t> first = MakeStream(folder, "first.ts", 0.8);
    struct Case {
        const char* name;
        int pmtPid, firstPid, clockOffset;
    } cases[] = {
        {"other PIDs", 0x300, 0x400, 0},
        {"clock jump", 0x100, 0x200, 100},
        {"other PIDs and a clock jump", 0x300, 0x400, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> tape = first;
        const std::vector<uint8_t> second = MakeStream(folder, "second.ts", 0.8, c.pmtPid, c.firstPid, c.clockOffset);
        tape.insert(tape.end(), second.begin(), second.end());
        const std::string path = folder / "tape.ts";
        ASSERT_TRUE(torvel::testsupport::WriteFileBytes(path, tape));
        const double expected = ClockSpan(first) + ClockSpan(second);
        const Playback played = PlayTape(path, tape.size() / 188, expected + 3);
        EXPECT_TRUE(played.finished);
        EXPECT_GE(played.seconds, expected * 0.9);
        EXPECT_LE(played.seconds, expected + 1.0);
        EXPECT_EQ(played.packets, tape.size() / 188);
        EXPECT_EQ(played.overruns, 0u);
    }
}

// What is no tape is refused; a tape that starts with a junk byte is read
// from its first whole packet, not sent as bad packets.
TEST(SimulatedCamcorderTest, RefusesWhatIsNoTapeAndFindsPacketsAfterJunk)
{
    TempFolder folder("torvel-tapelink");
    const std::vector<uint8_t> stream = MakeStream(folder, "short.ts", 0.3, 0x100, 0x200, 0, false);
    std::vector<uint8_t> junk = {0x00};
    junk.insert(junk.end(), stream.begin(), stream.end());
    ASSERT_TRUE(torvel::testsupport::WriteFileBytes(folder / "junk.ts", junk));
    ASSERT_TRUE(torvel::testsupport::WriteFileText(folder / "text.ts", std::string(4096, 'G') + "not a stream"));
    ASSERT_TRUE(torvel::testsupport::WriteFileText(folder / "words.ts", "a text file, no packets at all\n"));
    ASSERT_TRUE(torvel::testsupport::WriteFileBytes(folder / "empty.ts", std::vector<uint8_t>{}));
    Tapelink::SimulatedCamcorder camcorder(11);
    struct Refused {
        std::string path;
        double speed;
    } refused[] = {
        {folder.path(), 1.0},
        {folder / "words.ts", 1.0},
        {folder / "empty.ts", 1.0},
        {folder / "missing.ts", 1.0},
        {folder / "short.ts", std::nan("")},
        {folder / "short.ts", -1.0},
        {folder / "short.ts", std::numeric_limits<double>::infinity()},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.path + " at " + std::to_string(r.speed));
        EXPECT_FALSE(camcorder.playFile(r.path, r.speed));
    }
    const Playback played = PlayTape(folder / "junk.ts", stream.size() / 188, 10);
    EXPECT_TRUE(played.finished);
    EXPECT_EQ(played.packets, stream.size() / 188);
    EXPECT_EQ(played.bad, 0u);
}

// An HDV camcorder in play pause holds its tape: nothing new is sent, the
// stream stays, and play goes on from where it held, so that a capture
// across the pause loses no packet of the tape.
TEST(SimulatedCamcorderTest, PlayPauseHoldsTheHDVTapeAndLosesNoPacket)
{
    TempFolder folder("torvel-tapelink");
    const std::string tape = folder / "tape.m2t";
    const auto made = torvel::testsupport::RunTool(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=1440x1080:rate=25:duration=2",
         "-c:v", "mpeg2video", "-b:v", "4M", "-g", "12", "-f", "mpegts", "-muxrate", "6M", tape});
    ASSERT_EQ(made.status, 0) << made.err;
    const size_t total = torvel::testsupport::ReadFileBytes(tape).size() / 188;

    Tapelink::SimulatedHDVCamcorder::Options options;
    options.channel = 13;
    auto camcorder = Tapelink::SimulatedHDVCamcorder::make(tape, options);
    ASSERT_TRUE(camcorder);
    Tapelink::AVCDeviceController controller{Tapelink::AVCBusBackend::kSimulated};
    Tapelink::AVCDevice* device = camcorder->plugInto(controller);
    ASSERT_EQ(device->openDevice(), Tapelink::kIOReturnSuccess);
    auto send = [&](uint8_t opcode, uint8_t operand) {
        uint8_t command[4] = {0x00, 0x20, opcode, operand};
        uint8_t response[8] = {};
        uint32_t length = sizeof response;
        return device->AVCCommand(command, 4, response, &length) == Tapelink::kIOReturnSuccess && response[0] == 0x09;
    };
    ReceiverLog log;
    Tapelink::MPEG2Receiver* receiver = nullptr;
    ASSERT_EQ(Tapelink::CreateMPEG2Receiver(&receiver, receiverPackets, &log, receiverMessage, &log, nullptr, nullptr,
                                            2000, 3, false),
              Tapelink::kIOReturnSuccess);
    receiver->setReceiveIsochChannel(13);
    ASSERT_EQ(receiver->startReceive(), Tapelink::kIOReturnSuccess);

    ASSERT_TRUE(send(0xC3, 0x75));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (camcorder->packetsSent() < total / 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(send(0xC3, 0x7D));
    EXPECT_EQ(camcorder->transportOperand(), 0x7D);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const uint64_t held = camcorder->packetsSent();
    const uint64_t headHeld = camcorder->position();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(camcorder->packetsSent(), held);
    EXPECT_EQ(camcorder->position(), headHeld);
    EXPECT_LT(held, total);
    ASSERT_TRUE(send(0xC3, 0x75));
    EXPECT_TRUE(camcorder->waitUntilStopped(30000));
    {
        // Every packet of the tape came through once.
        const auto received = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            {
                std::lock_guard lock(log.mutex);
                if (log.packets >= total || std::chrono::steady_clock::now() > received)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    receiver->stopReceive();
    Tapelink::DestroyMPEG2Receiver(receiver);
    EXPECT_EQ(camcorder->packetsSent(), total);
    EXPECT_EQ(log.packets, total);
}

} // namespace
