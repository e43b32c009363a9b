/*
 * Supplies the transport-stream tests with input and with reference results. Streams are made by
 * ffmpeg, optionally reworked by a Python script, and cached on disk under a file lock; ffprobe
 * lists their packets for comparison. parseFile runs the real parser over such a file and reduces
 * each access unit to a small record, from which picturesShown works out which pictures can be
 * displayed. For cases that no tool produces, makePes builds a PES packet and TsWriter cuts it
 * into 188-byte packets, with tables and continuity counters.
 */
#include "strandel/ts/tests/TsTestSupport.h"

#include "platform/tapelink/MpegCrc32Table.h"
#include "strandel/ts/AccessUnit.h"
#include "strandel/ts/Mpeg2TsParser.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sstream>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace tstest {
namespace {

std::string fixtureFolder()
{
    std::string folder = TSTEST_FIXTURE_DIR;
    std::filesystem::create_directories(folder);
    return folder;
}

std::string sourceFolder() { return TSTEST_SOURCE_DIR; }

// Runs the tool into a temporary name (the argument "@OUT@") and renames it
// into place, once per build, with a lock so that test processes running
// side by side wait for one another instead of making the same stream twice.
// Made once per build folder, and again when the script that makes it
// (`madeBy`, if any) is newer.
std::string makeOnce(const std::string& name, std::vector<std::string> argv, const std::string& madeBy = {})
{
    std::string folder = fixtureFolder();
    std::string target = folder + "/" + name;
    // If the lock file cannot be opened, the work goes on without a lock.
    int lock = ::open((folder + "/.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock >= 0)
        ::flock(lock, LOCK_EX);
    std::error_code ignored;
    // A script whose time cannot be read yields the earliest possible time, so the cached stream
    // is kept.
    if (!madeBy.empty() && std::filesystem::exists(target) &&
        std::filesystem::last_write_time(target) < std::filesystem::last_write_time(madeBy, ignored))
        std::filesystem::remove(target, ignored);
    // Tested only once the lock is held, so a process that waited finds the stream the other one
    // made.
    if (!std::filesystem::exists(target)) {
        // The tool writes under another name, so an interrupted run leaves no half-written file
        // that later runs would take for the finished stream.
        std::string partial = target + ".partial";
        std::string command;
        for (std::string& argument : argv) {
            if (argument == "@OUT@")
                argument = partial;
            // Joined only for the failure message; the tool itself is run from argv.
            command += (command.empty() ? "" : " ") + argument;
        }
        const torvel::testsupport::ToolResult run = torvel::testsupport::RunTool(argv);
        if (run.status == 0)
            std::filesystem::rename(partial, target);
        else
            ADD_FAILURE() << "fixture command failed: " << command << "\n" << run.out << run.err;
    }
    if (lock >= 0) {
        ::flock(lock, LOCK_UN);
        ::close(lock);
    }
    // The name is returned even after a failed command, so the file may not exist; the test has
    // been marked as failed by then.
    return target;
}

} // namespace

std::string fixtureStream(const std::string& base)
{
    // -y lets ffmpeg overwrite a partial file left by an earlier failed run, and -nostdin keeps it
    // from reading the test's input.
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    // The format has to be named because the output name ends in .partial, which tells ffmpeg
    // nothing. A pes_payload_size of 0 keeps the muxer from gathering several audio frames into
    // one PES packet.
    const std::vector<std::string> audio = {"-c:a", "mp2", "-b:a", "384k", "-ac", "2", "-f", "mpegts",
                                            "-pes_payload_size", "0"};
    auto add = [&](std::initializer_list<std::string> arguments) { argv.insert(argv.end(), arguments); };
    if (base == "1080i") {
        add({"-f", "lavfi", "-i", "testsrc2=size=1440x1080:rate=25", "-f", "lavfi", "-i",
             "sine=frequency=1000:sample_rate=48000", "-t", "2", "-c:v", "mpeg2video", "-b:v", "16M", "-g", "12",
             "-bf", "2", "-flags", "+ilme+ildct", "-top", "1"});
        argv.insert(argv.end(), audio.begin(), audio.end());
        add({"@OUT@"});
        return makeOnce("1080i.ts", argv);
    }
    if (base == "720p") {
        add({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30000/1001", "-f", "lavfi", "-i",
             "sine=frequency=440:sample_rate=48000", "-t", "1", "-c:v", "mpeg2video", "-b:v", "12M", "-g", "12",
             "-bf", "2"});
        argv.insert(argv.end(), audio.begin(), audio.end());
        // 47800 s at 90000 ticks per second is 4302000000, just above 2^32 = 4294967296, so the
        // time stamps need their 33rd bit.
        add({"-output_ts_offset", "47800", "@OUT@"});
        return makeOnce("720p.ts", argv);
    }
    ADD_FAILURE() << "no fixture " << base;
    return {};
}

// The cache goes by base and name, not by the arguments, so each set of arguments needs a name of
// its own. The base stream is made first, in a separate call that releases the lock before the
// second one takes it.
std::string fixtureVariant(const std::string& base, const std::string& name, const std::string& toolArguments)
{
    std::string input = fixtureStream(base);
    const std::string script = sourceFolder() + "/hdv_fixture.py";
    std::vector<std::string> argv = {"python3", script, input, "@OUT@"};
    // Splits at white space without any quoting, so a single argument cannot contain a space.
    std::istringstream words(toolArguments);
    for (std::string word; words >> word;)
        argv.push_back(word);
    return makeOnce(base + "-" + name + ".ts", argv, script);
}

// Appends to both vectors in the order ffprobe prints the packets. Each line looks like
// codec_type=video|pts=3600|dts=3600|size=100; fields are found by key, so their order does not
// matter. N/A becomes -1, the value that also stands for a missing time stamp in the unit records.
void probePackets(const std::string& path, std::vector<ProbePacket>* video, std::vector<ProbePacket>* audio)
{
    const torvel::testsupport::ToolResult probe = torvel::testsupport::RunTool(
        {"ffprobe", "-v", "error", "-show_packets", "-of", "compact=p=0", "-show_entries",
         "packet=codec_type,pts,dts,size", path});
    ASSERT_TRUE(probe.started);
    for (const std::string& text : torvel::testsupport::Lines(probe.out)) {
        ProbePacket packet;
        std::string type;
        std::stringstream fields(text);
        std::string field;
        while (std::getline(fields, field, '|')) {
            size_t eq = field.find('=');
            if (eq == std::string::npos)
                continue;
            std::string key = field.substr(0, eq), value = field.substr(eq + 1);
            while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
                value.pop_back();
            if (key == "codec_type")
                type = value;
            else if (key == "pts")
                packet.pts = value == "N/A" ? -1 : std::stoll(value);
            else if (key == "dts")
                packet.dts = value == "N/A" ? -1 : std::stoll(value);
            else if (key == "size")
                packet.size = std::stoll(value);
        }
        if (type == "video")
            video->push_back(packet);
        else if (type == "audio")
            audio->push_back(packet);
    }
}

uint32_t checksum(const uint8_t* data, size_t length) { return Tapelink::MpegCrc32(data, length); }

namespace {

// Copies out what the tests compare, so the unit can be deleted afterwards. It runs on audio units
// too, where the picture fields carry no meaning.
UnitRecord recordOf(const AccessUnit& unit)
{
    UnitRecord r;
    r.pts = unit.pts;
    r.dts = unit.dts;
    r.size = unit.numDataBytes;
    r.clipNumber = unit.clipNumber;
    for (int i = 0; i < 3; ++i)
        r.recordDate[i] = unit.recordDate[i];
    for (int i = 0; i < 4; ++i)
        r.recordTime[i] = unit.recordTime[i];
    r.checksum = checksum(unit.data, static_cast<size_t>(unit.numDataBytes));
    r.followsGap = unit.followsGap != 0;
    // Holds the last four bytes read, so a start code is recognised at any byte offset: after 00
    // 00 01 B3 it equals 0x1B3.
    uint32_t reg = 0;
    for (int i = 0; i < unit.numDataBytes; ++i) {
        reg = reg << 8 | unit.data[i];
        // Only a start code that ends within the first 64 bytes counts as being at the start of
        // the unit.
        if (i < 64 && (reg == 0x1B3 || reg == 0x1B8))
            r.startsWithSequenceOrGop = true;
        if (reg == 0x1B8 && i + 4 < unit.numDataBytes) {
            // time code (25 bits), closed_gop, broken_link
            r.gopHeader = true;
            // The 25-bit time code fills the three bytes after the start code and the top bit of
            // the fourth, which leaves closed_gop at 0x40 and broken_link at 0x20.
            r.closedGop = (unit.data[i + 4] & 0x40) != 0;
            r.brokenLink = (unit.data[i + 4] & 0x20) != 0;
        }
        if (reg == 0x100 && i + 2 < unit.numDataBytes) {
            // The 10-bit temporal reference takes one byte and two bits, and the next three bits
            // are the coding type: 0x18 gives 3, a B picture. The scan ends here, so slice data is
            // not searched.
            r.pictureCodingType = (unit.data[i + 2] >> 3) & 7;
            break;
        }
    }
    return r;
}

} // namespace

// Walks the pictures in stream order and counts reference pictures since the last gap, stopping at
// two. After a gap, the order I B B P B in an open group gives shown, hidden, hidden, shown,
// shown, because the first two B pictures have only one reference before them. The start of the
// stream is treated like a gap.
std::vector<bool> picturesShown(const std::vector<UnitRecord>& video)
{
    std::vector<bool> shown;
    int references = 0;
    bool backwardOnly = false;
    for (const UnitRecord& u : video) {
        if (u.followsGap)
            references = 0;
        // Holds until the next group header. A closed group with broken_link set does not qualify.
        if (u.gopHeader)
            backwardOnly = u.closedGop && !u.brokenLink;
        const bool b = u.pictureCodingType == 3;
        shown.push_back(!b || references >= 2 || backwardOnly);
        if (!b && references < 2)
            ++references;
    }
    return shown;
}

bool parseFile(const std::string& path, ParsedStream* out)
{
    Mpeg2TsParser parser(false, path.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (parser.start() != 0)
        return false;
    // Audio is drained on its own thread while this one drains video, so neither stream has to
    // wait for the other to be read to its end. Each thread fills only its own vector, so the
    // vectors need no lock.
    std::thread audio([&] {
        while (std::unique_ptr<AccessUnit> unit{parser.getNextAccessUnit(nullptr, Mpeg2TsParser::AUDIO_STREAM)})
            out->audio.push_back(recordOf(*unit));
    });
    double progress = 0;
    while (std::unique_ptr<AccessUnit> unit{parser.getNextAccessUnit(&progress, Mpeg2TsParser::VIDEO_STREAM)}) {
        out->video.push_back(recordOf(*unit));
        // Stored only when a unit came back, so the value belongs to the last picture and not to
        // the call that found the end.
        out->lastVideoProgress = progress;
    }
    // Has to come before the counters are read, and before the parser that the thread uses is
    // destroyed.
    audio.join();
    out->mode = parser.getMode();
    out->bytesSkipped = parser.getNumBytesSkipped();
    out->damagedPackets = parser.numDamagedPesPackets.load();
    return true;
}

// Takes at most 184 payload bytes and a PID below 0x2000. A shorter payload is pushed to the end
// of the packet by an adaptation field: 146 bytes leave 38 to fill, made of the length byte 37, a
// flag byte of 0 and 36 bytes of 0xFF, and the payload then starts at byte 42.
void TsWriter::packet(uint16_t pid, bool unitStart, const uint8_t* payload, size_t length)
{
    uint8_t p[188];
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>((unitStart ? 0x40 : 0) | (pid >> 8));
    p[2] = static_cast<uint8_t>(pid);
    size_t stuffing = 184 - length;
    uint8_t& cc = continuity[pid];
    if (stuffing == 0) {
        p[3] = static_cast<uint8_t>(0x10 | (cc & 0x0F));
    } else {
        p[3] = static_cast<uint8_t>(0x30 | (cc & 0x0F));
        p[4] = static_cast<uint8_t>(stuffing - 1);
        // With a single byte to fill, the length byte 0 is the whole adaptation field and there is
        // no flag byte.
        if (stuffing > 1) {
            p[5] = 0;
            std::fill(p + 6, p + 4 + stuffing, 0xFF);
        }
    }
    // The counter is kept per PID and wraps from 15 to 0, as a demultiplexer expects when no
    // packet is lost.
    cc = static_cast<uint8_t>((cc + 1) & 0x0F);
    std::copy(payload, payload + length, p + 4 + stuffing);
    raw(p);
}

// Completes a table whose body has placeholders in its two length bytes, then sends it as one
// packet. Body and CRC together must fit in 183 bytes, since anything longer is cut off.
void TsWriter::section(uint16_t pid, std::vector<uint8_t> body)
{
    // Counts what follows the three leading bytes, including the CRC still to come: a 12-byte PAT
    // body gives 13. It is written before the CRC is computed because the CRC covers it.
    size_t sectionLength = body.size() - 3 + 4;
    body[1] = static_cast<uint8_t>((body[1] & 0xF0) | (sectionLength >> 8));
    body[2] = static_cast<uint8_t>(sectionLength);
    uint32_t crc = Tapelink::MpegCrc32(body.data(), body.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        body.push_back(static_cast<uint8_t>(crc >> shift));
    // The leading 0 is the pointer field: the section starts right after it.
    std::vector<uint8_t> payload{0};
    payload.insert(payload.end(), body.begin(), body.end());
    payload.resize(184, 0xFF);
    packet(pid, true, payload.data(), payload.size());
}

void TsWriter::pat(uint16_t pmtPid)
{
    // Announces program 1 and its PMT PID. The top three bits of the PID field are reserved and
    // set, so PID 0x100 is written as E1 00.
    section(0, {0x00, 0xB0, 0, 0x00, 0x01, 0xC1, 0, 0, 0x00, 0x01, static_cast<uint8_t>(0xE0 | (pmtPid >> 8)),
                static_cast<uint8_t>(pmtPid)});
}

void TsWriter::pmt(uint16_t pmtPid, const std::vector<uint8_t>& descriptors,
                   const std::vector<std::pair<uint8_t, uint16_t>>& streams)
{
    // The first stream is named as the clock carrier; 0x1FFF stands for none.
    uint16_t pcrPid = streams.empty() ? 0x1FFF : streams.front().second;
    std::vector<uint8_t> body{0x02, 0xB0, 0, 0x00, 0x01, 0xC1, 0, 0, static_cast<uint8_t>(0xE0 | (pcrPid >> 8)),
                              static_cast<uint8_t>(pcrPid), static_cast<uint8_t>(0xF0 | (descriptors.size() >> 8)),
                              static_cast<uint8_t>(descriptors.size())};
    body.insert(body.end(), descriptors.begin(), descriptors.end());
    for (auto [type, pid] : streams) {
        body.insert(body.end(), {type, static_cast<uint8_t>(0xE0 | (pid >> 8)), static_cast<uint8_t>(pid), 0xF0, 0});
    }
    section(pmtPid, body);
}

void TsWriter::pes(uint16_t pid, const std::vector<uint8_t>& pesBytes)
{
    size_t at = 0;
    bool first = true;
    // The test of first makes an empty vector still send one packet, which marks a unit start.
    while (at < pesBytes.size() || first) {
        size_t length = std::min<size_t>(184, pesBytes.size() - at);
        packet(pid, first, pesBytes.data() + at, length);
        at += length;
        first = false;
    }
}

// The time stamps are built first because both length fields depend on their size. A DTS without a
// PTS is left out. Unless zeroLength is set, the packet length must fit in 16 bits.
std::vector<uint8_t> makePes(uint8_t streamId, int64_t pts, int64_t dts, const std::vector<uint8_t>& payload,
                             bool zeroLength)
{
    std::vector<uint8_t> header;
    // Spreads 33 bits over five bytes as 3, 15 and 15 bits, each group followed by a marker bit of
    // 1. With prefix 2, 90000 becomes 21 00 05 BF 21.
    auto stamp = [&](int64_t t, uint8_t prefix) {
        header.push_back(static_cast<uint8_t>(prefix << 4 | ((t >> 29) & 0x0E) | 1));
        header.push_back(static_cast<uint8_t>(t >> 22));
        header.push_back(static_cast<uint8_t>(((t >> 14) & 0xFE) | 1));
        header.push_back(static_cast<uint8_t>(t >> 7));
        header.push_back(static_cast<uint8_t>(((t << 1) & 0xFE) | 1));
    };
    uint8_t flags = 0;
    if (pts >= 0 && dts >= 0) {
        flags = 0xC0;
        stamp(pts, 3);
        stamp(dts, 1);
    } else if (pts >= 0) {
        flags = 0x80;
        stamp(pts, 2);
    }
    // Counts from the byte after the length field: two flag bytes, the header length byte, the
    // stamps and the payload. One PTS and 100 payload bytes give 3 + 5 + 100 = 108.
    size_t packetLength = 3 + header.size() + payload.size();
    std::vector<uint8_t> pes{0, 0, 1, streamId, static_cast<uint8_t>(zeroLength ? 0 : packetLength >> 8),
                             static_cast<uint8_t>(zeroLength ? 0 : packetLength), 0x80, flags,
                             static_cast<uint8_t>(header.size())};
    pes.insert(pes.end(), header.begin(), header.end());
    pes.insert(pes.end(), payload.begin(), payload.end());
    return pes;
}

} // namespace tstest
