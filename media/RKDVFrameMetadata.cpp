// Metadata packs in DV frames and files.
#include "media/RKDVFrameMetadata.h"
#include "media/RKDigitalVideo.h"
#include "media/RKDVFrameLayout.h"
#include "media/internal/DVCoreAccess.h"
#include "core/RKException.h"
#include "platform/flint/FLForks.h"
#include "platform/flint/FLMemory.h"
#include "platform/flint/FLTime.h"
#include "platform/media/KSMovies.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace {

// The byte offset of pack slot n (0 to 14) of VAUX block b (0 to 2) of a DIF sequence.
constexpr std::int32_t KSVAUXPackOffset(std::int32_t sequence, std::int32_t block, std::int32_t slot)
{
    // Sequence 0, block 0, slot 0 gives 3 * 80 + 3 = 243. Slot 14 of block 2 in sequence 1 gives
    // 12000 + 5 * 80 + 3 + 70 = 12473.
    return sequence * kRKDIFSequenceBytes + (kRKVAUXFirstBlock + block) * kRKDIFBlockBytes + kRKBlockPayloadStart +
           slot * kRKDVPackBytes;
}

// The one pack of an audio block stands right after the 3-byte block header, before the samples at
// byte 8. Block 0 of sequence 0 gives 6 * 80 + 3 = 483, block 8 gives 134 * 80 + 3 = 10723.
constexpr std::int32_t KSAudioPackOffset(std::int32_t sequence, std::int32_t block)
{
    return sequence * kRKDIFSequenceBytes + RKAudioBlockNumber(block) * kRKDIFBlockBytes + kRKBlockPayloadStart;
}

// Ten sequences make a frame of 120000 bytes, twelve one of 144000. The 0 for another format makes
// loops over the sequences do nothing, so RKSetDVFrameWidescreen then answers false.
std::int32_t KSSequencesOfCurrentFormat()
{
    switch (rkdv::CurrentFormatId()) {
    case 1:
    case 5: return 10;
    case 2:
    case 6: return 12;
    default: return 0;
    }
}

} // namespace

// Looks through the 45 VAUX pack slots of the first DIF sequence only. When a kind of pack occurs
// twice, the later one wins.
void RKReadDVFrameAuxPacks(RKDVFrameMetadata* record, const std::uint8_t* frame)
{
    RKAssertNotNull(record, "RKDVUtils", __LINE__);
    RKAssertNotNull(frame, "RKDVUtils", __LINE__);
    // Only the flags are cleared. The decoded fields keep what they held before, so a caller must
    // test the flag before it uses the field.
    record->foundVideoSource = record->foundVideoSourceControl = record->foundRecDate = record->foundRecTime = 0;
    for (std::int32_t block = 0; block < kRKVAUXBlockCount; ++block) {
        for (std::int32_t slot = 0; slot < kRKPacksPerVAUXBlock; ++slot) {
            const std::uint8_t* pack = frame + KSVAUXPackOffset(0, block, slot);
            switch (pack[0]) {
            case kRKPackVAUXSource:
                RKDecodeVAUXSource(&record->videoSource, pack);
                record->foundVideoSource = 1;
                break;
            case kRKPackVAUXSourceControl:
                RKDecodeVAUXSourceControl(&record->videoSourceControl, pack);
                record->foundVideoSourceControl = 1;
                break;
            case kRKPackVAUXRecDate:
                RKDecodeRecDate(&record->recDate, pack);
                record->foundRecDate = 1;
                break;
            case kRKPackVAUXRecTime:
                RKDecodeRecTime(&record->recTime, pack);
                record->foundRecTime = 1;
                break;
            default:
                break;
            }
        }
    }
}

// Unlike the VAUX reader, this one clears the decoded fields first and keeps a single flag: found
// is 1 as soon as one of the four packs turns up, and the packs that are absent stay in their
// cleared state.
void RKReadDVFrameAAUXPacks(RKDVAudioPacks* record, const std::uint8_t* frame)
{
    RKAssertNotNull(record, "RKDVUtils", __LINE__);
    RKAssertNotNull(frame, "RKDVUtils", __LINE__);
    RKClearAAUXSource(&record->source);
    RKClearAAUXSourceControl(&record->sourceControl);
    RKClearRecDate(&record->recDate);
    RKClearRecTime(&record->recTime);
    record->found = 0;
    for (std::int32_t k = 0; k < kRKAudioBlockCount; ++k) {
        const std::uint8_t* pack = frame + KSAudioPackOffset(0, k);
        switch (pack[0]) {
        case kRKPackAAUXSource: RKDecodeAAUXSource(&record->source, pack); break;
        case kRKPackAAUXSourceControl: RKDecodeAAUXSourceControl(&record->sourceControl, pack); break;
        case kRKPackAAUXRecDate: RKDecodeRecDate(&record->recDate, pack); break;
        case kRKPackAAUXRecTime: RKDecodeRecTime(&record->recTime, pack); break;
        // The continue belongs to the for loop, so an unknown pack skips the line that sets found.
        default: continue;
        }
        record->found = 1;
    }
}

void RKWriteDVFrameAAUXPacks(const RKDVAudioPacks* record, std::uint8_t* frame)
{
    RKAssertNotNull(record, "RKDVUtils", __LINE__);
    RKAssertNotNull(frame, "RKDVUtils", __LINE__);
    std::uint8_t packs[5][kRKDVPackBytes];
    // Slot 4 keeps its 0xFF bytes as the filler pack. Without a found record all five stay filler,
    // so the call then wipes the audio packs already in the frame.
    std::memset(packs, 0xFF, sizeof packs);
    if (record->found) {
        RKEncodeAAUXSource(packs[0], &record->source);
        RKEncodeAAUXSourceControl(packs[1], &record->sourceControl);
        RKEncodeRecDate(packs[2], &record->recDate);
        RKEncodeRecTime(packs[3], &record->recTime);
    }
    // The count follows the project's format, so the frame buffer must hold that many sequences of
    // 12000 bytes.
    const std::int32_t sequences = RKGetDIFSequenceCount(rkdv::ProjectFormat());
    for (std::int32_t s = 0; s < sequences; ++s) {
        for (std::int32_t k = 0; k < kRKAudioBlockCount; ++k) {
            // The four packs move between even and odd sequences: in even ones j equals k and
            // blocks 3 to 6 carry them, in odd ones j is k + 3 and blocks 0 to 3 do. The other
            // five blocks get the filler.
            const std::int32_t j = k + 3 * (s % 2);
            std::uint8_t* at = frame + KSAudioPackOffset(s, k);
            if (j >= 3 && j <= 6) {
                // The low bit is changed in the frame after the copy. With 10 sequences it is
                // cleared in 0 to 4 and set in 5 to 9; the test of found keeps a filler pack at
                // 0xFF throughout.
                std::memcpy(at, packs[j - 3], kRKDVPackBytes);
                // The audio mode's low bit tells the channel pair of the sequence.
                if (j == 3 && record->found)
                    at[2] = static_cast<std::uint8_t>(s < sequences / 2 ? (at[2] & ~1) : (at[2] | 1));
            } else {
                std::memcpy(at, packs[4], kRKDVPackBytes);
            }
        }
    }
}

std::uint8_t RKGetDVFrameSpeedByte(const std::uint8_t* frame)
{
    RKAssertNotNull(frame, "RKDVUtils", __LINE__);
    // 5606 is 70 * 80 + 6, which is byte 3 of the pack in audio block 4 of sequence 0.
    // RKWriteDVFrameAAUXPacks puts the source control pack there.
    return frame[5606];
}

// Forward direction with the system's normal-speed code: 0x20 at 625/50,
// 0x78 at 525/60 (the header's DSF bit tells the two apart).
bool RKDVFrameIsNormalSpeed(const std::uint8_t* frame)
{
    // Both values carry the direction bit 0x80: 0xA0 is 0x80 with 0x20, 0xF8 is 0x80 with 0x78.
    // The whole byte must match, so the same speed code without the direction bit does not count.
    const std::uint8_t normal = (frame[3] & 0x80) ? 0xA0 : 0xF8;
    return RKGetDVFrameSpeedByte(frame) == normal;
}

// The first source control pack of sequence 0 decides: a clear top bit in its byte 2 marks a
// recording start. A frame without such a pack is not a start.
bool RKDVFrameIsRecordingStart(const std::uint8_t* frame)
{
    RKAssertNotNull(frame, "RKDVUtils", __LINE__);
    for (std::int32_t block = 0; block < kRKVAUXBlockCount; ++block)
        for (std::int32_t slot = 0; slot < kRKPacksPerVAUXBlock; ++slot) {
            const std::uint8_t* pack = frame + KSVAUXPackOffset(0, block, slot);
            if (pack[0] == kRKPackVAUXSourceControl)
                return (pack[2] & 0x80) == 0;
        }
    return false;
}

bool RKDVMetadataIsWidescreen(const RKDVFrameMetadata* record)
{
    return record && record->foundVideoSourceControl && record->videoSourceControl.displayMode != 0;
}

bool RKSetDVFrameWidescreen(std::uint8_t* frame, bool widescreen)
{
    RKAssertNotNull(frame, "RKDVUtils", __LINE__);
    const std::uint8_t formatId = rkdv::CurrentFormatId();
    // The display mode depends on the system: 7 for the 625/50 formats 2 and 6, 2 for the others,
    // and 0 to turn widescreen off.
    const std::uint8_t mode = !widescreen ? 0 : (formatId == 2 || formatId == 6) ? 7 : 2;
    const std::int32_t sequences = KSSequencesOfCurrentFormat();
    bool found = false;
    for (std::int32_t s = 0; s < sequences; ++s)
        for (std::int32_t block = 0; block < kRKVAUXBlockCount; ++block)
            for (std::int32_t slot = 0; slot < kRKPacksPerVAUXBlock; ++slot) {
                std::uint8_t* pack = frame + KSVAUXPackOffset(s, block, slot);
                if (pack[0] == kRKPackVAUXSourceControl) {
                    // Only the low three bits change, so the recording start bit 0x80 survives. A
                    // byte of 0xC8 becomes 0xCA with mode 2 and 0xCF with mode 7.
                    pack[2] = static_cast<std::uint8_t>((pack[2] & 0xF8) | mode);
                    found = true;
                }
            }
    return found;
}

// The search covers sequence 0 only, while the change covers the whole frame. Without a source
// control pack in sequence 0 the frame stays untouched.
bool RKSetDVFrameWidescreenIfPresent(std::uint8_t* frame, bool widescreen)
{
    RKDVFrameMetadata metadata;
    RKReadDVFrameAuxPacks(&metadata, frame);
    return metadata.foundVideoSourceControl ? RKSetDVFrameWidescreen(frame, widescreen) : false;
}

// Answers 0 for a null file or a failed open. The frame calls refuse a fork of 0 and RKCloseFork
// ignores it, so the result can be passed on to them unchecked.
std::int16_t RKOpenDataFork(const FLRef* file, std::int8_t permission)
{
    FLName dataFork;
    FLGetDataForkName(&dataFork);
    FLIORefNum fork = 0;
    if (!file || FLOpenFork(file, dataFork.length, dataFork.text, permission, &fork) != noErr)
        return 0;
    return fork;
}

bool RKReadForkFrame(std::int32_t index, std::uint8_t* buffer, std::int16_t forkRefNum)
{
    if (forkRefNum == 0 || !buffer || index < 0)
        return false;
    // The 64-bit size makes the offset 64 bits wide: frame 20000 at 120000 bytes starts at
    // 2400000000, beyond the 32-bit signed range.
    const std::int64_t size = rkdv::CurrentFrameSize();
    ByteCount read = 0;
    return FLReadFork(forkRefNum, fsFromStart, index * size, static_cast<ByteCount>(size), buffer, &read) == noErr &&
           read > 0;
}

bool RKWriteForkFrame(std::int32_t index, const std::uint8_t* buffer, std::int16_t forkRefNum)
{
    if (forkRefNum == 0 || !buffer || index < 0)
        return false;
    const std::int64_t size = rkdv::CurrentFrameSize();
    ByteCount written = 0;
    return FLWriteFork(forkRefNum, fsFromStart, index * size, static_cast<ByteCount>(size), buffer, &written) == noErr;
}

void RKCloseFork(std::int16_t forkRefNum)
{
    if (forkRefNum != 0)
        FLCloseFork(forkRefNum);
}

// Rewrites the file in place and stops at the first frame that cannot be read, has no source
// control pack or cannot be written. Frames before that one keep their new flag although the
// answer is false.
bool RKSetDVFileWidescreen(const FLRef* file, bool widescreen)
{
    const std::int16_t fork = RKOpenDataFork(file, fsRdWrPerm);
    if (fork == 0)
        return false;
    const std::int32_t frameSize = rkdv::CurrentFrameSize();
    // Only whole frames count: 250000 bytes at 120000 per frame give 2 frames, and the last 10000
    // bytes stay as they are. An empty file gives 0 frames and the answer false.
    const std::int64_t frames = frameSize > 0 ? static_cast<std::int64_t>(rkdv::FileSize(file)) / frameSize : 0;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::max(frameSize, 0)));
    bool all = frames > 0;
    for (std::int64_t f = 0; f < frames && all; ++f) {
        const auto index = static_cast<std::int32_t>(f);
        all = RKReadForkFrame(index, buffer.data(), fork) && RKSetDVFrameWidescreen(buffer.data(), widescreen) &&
              RKWriteForkFrame(index, buffer.data(), fork);
    }
    RKCloseFork(fork);
    return all;
}

bool RKDVMovieIsWidescreen(Media media)
{
    if (!media)
        return false;
    // The media's own DV frames are read, whatever the project's format:
    // room for six of the larger (625/50) frames, as the frame reader may
    // hand back more than one, and a sample counts once it holds a whole
    // frame of either standard.
    const std::int32_t frameSize = kRKDVFrameBytes525;
    Handle buffer = NewHandle(static_cast<Size>(kRKDVFrameBytes625) * 6);
    if (!buffer)
        return false;
    bool result = false;
    TimeValue time = 0;
    // Looks at up to 32 samples, and the first one with a source control pack settles the answer.
    // If none has one, the movie counts as not widescreen.
    for (int frame = 0; frame < 32; ++frame) {
        long size = 0;
        TimeValue sampleTime = 0, duration = 0;
        if (GetMediaSample(media, buffer, static_cast<long>(kRKDVFrameBytes625) * 6, &size, time, &sampleTime, &duration,
                           nullptr, nullptr, 1, nullptr, nullptr) != noErr ||
            size < frameSize)
            break;
        RKDVFrameMetadata metadata;
        RKReadDVFrameAuxPacks(&metadata, reinterpret_cast<const std::uint8_t*>(*buffer));
        if (metadata.foundVideoSourceControl) {
            result = metadata.videoSourceControl.displayMode != 0;
            break;
        }
        // Without a positive duration the time would not move on and the same sample would be read
        // again.
        if (duration <= 0)
            break;
        time = sampleTime + duration;
    }
    // Every way out of the loop is a break, so the buffer is released here once.
    DisposeHandle(buffer);
    return result;
}

namespace {

// A frame's recording date and time as far as its packs say them. A pack
// with a field of no information (or one out of its range) counts as no
// pack; the missing parts take 1 January 1990 and 0:00:00.
struct KSRecordingMoment {
    // These two tell which parts of when come from packs; when itself is filled in completely
    // either way.
    bool date = false;
    bool time = false;
    DateTimeRec when{};
};

KSRecordingMoment KSRecordingMomentOf(const RKDVFrameMetadata& record)
{
    KSRecordingMoment moment;
    const RKDVRecDate& d = record.recDate;
    const RKDVRecTime& t = record.recTime;
    // The found flag stands first because RKReadDVFrameAuxPacks leaves the fields alone when the
    // pack is missing; the range tests then never look at undecoded values.
    moment.date = record.foundRecDate && d.year >= 0 && d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 31;
    moment.time = record.foundRecTime && t.hours >= 0 && t.hours <= 23 && t.minutes >= 0 && t.minutes <= 59 &&
                  t.seconds >= 0 && t.seconds <= 59;
    moment.when.year = 1990;
    moment.when.month = 1;
    moment.when.day = 1;
    if (moment.date) {
        moment.when.year = static_cast<std::int16_t>(d.year);
        moment.when.month = static_cast<std::int16_t>(d.month);
        moment.when.day = static_cast<std::int16_t>(d.day);
    }
    if (moment.time) {
        moment.when.hour = static_cast<std::int16_t>(t.hours);
        moment.when.minute = static_cast<std::int16_t>(t.minutes);
        moment.when.second = static_cast<std::int16_t>(t.seconds);
    }
    moment.when.dayOfWeek = 0;
    return moment;
}

constexpr std::int64_t kSecondsPerDay = 86400;

} // namespace

std::uint32_t RKDVRecordingDateToSeconds(const RKDVFrameMetadata* record)
{
    RKAssertNotNull(record, "RKDVUtils", __LINE__);
    const KSRecordingMoment moment = KSRecordingMomentOf(*record);
    // The answer 1 stands for no recording date. One usable part is enough, though: a time of
    // 14:30:00 without a date counts as 14:30:00 on 1 January 1990.
    if (!moment.date && !moment.time)
        return 1;
    const std::int64_t seconds = FLDateToSeconds64(moment.when);
    // The count is 32 bits wide and ends at 06:28:15 on 6 February 2040: a
    // later recording counts as one without a date, never as one 136 years
    // earlier.
    if (seconds < 2 || seconds > static_cast<std::int64_t>(UINT32_MAX))
        return 1;
    return static_cast<std::uint32_t>(seconds);
}

// The text buffer must hold 256 bytes. A null text is ignored, and 0 seconds give an empty text.
void RKFormatRecordingDateString(std::uint32_t seconds, std::int16_t dateForm, char* text)
{
    if (!text)
        return;
    if (seconds == 0) {
        text[0] = 0;
        return;
    }
    DateTimeRec date{};
    SecondsToDate(seconds, &date);
    std::tm parts{};
    // std::tm counts years from 1900, months from 0 and weekdays from Sunday as 0, while the date
    // record starts months and weekdays at 1. Monday, 1 January 1990 becomes year 90, month 0 and
    // weekday 1.
    parts.tm_year = date.year - 1900;
    parts.tm_mon = date.month - 1;
    parts.tm_mday = date.day;
    parts.tm_hour = date.hour;
    parts.tm_min = date.minute;
    parts.tm_sec = date.second;
    parts.tm_wday = date.dayOfWeek - 1;
    static constexpr const char* kDateForms[] = {"%x", "%A, %B %d, %Y", "%a, %b %d, %Y"};
    // A form outside 0 to 2 falls back to the short form 0 instead of reading past the table.
    const char* form = kDateForms[dateForm >= 0 && dateForm <= 2 ? dateForm : 0];
    char day[128];
    char time[64];
    std::strftime(day, sizeof day, form, &parts);
    std::strftime(time, sizeof time, "%H:%M", &parts);
    std::snprintf(text, 256, "%s %s", day, time);
}

void RKFormatDVRecordingDate(const RKDVFrameMetadata* record, char* text)
{
    // Form 1 spells out weekday and month, in the C locale like "Monday, January 01, 1990 14:30".
    // The text needs the same 256 bytes.
    RKFormatRecordingDateString(RKDVRecordingDateToSeconds(record), 1, text);
}

RKSceneDetector* RKNewSceneDetector()
{
    auto* detector = new RKSceneDetector; // freed by RKDisposeSceneDetector
    RKResetSceneDetector(detector);
    return detector;
}

void RKResetSceneDetector(RKSceneDetector* detector)
{
    RKAssertNotNull(detector, "RKDVUtils", __LINE__);
    // The next frame with a usable time only sets the time to compare with and never counts as a
    // new scene. previousSeconds is not looked at until then.
    detector->firstFrame = 1;
    detector->previousSeconds = 0;
}

void RKDisposeSceneDetector(RKSceneDetector** detector)
{
    RKAssertNotNull(detector, "RKDVUtils", __LINE__);
    RKAssertNotNull(*detector, "RKDVUtils", __LINE__);
    std::unique_ptr<RKSceneDetector> owned(*detector);
    *detector = nullptr;
}

// Compares each frame's recording time with that of the last usable frame, so frames must be
// passed in order and one detector must serve one run of frames. RKResetSceneDetector begins a new
// run.
bool RKDVFrameStartsNewScene(RKSceneDetector* detector, const std::uint8_t* frame)
{
    RKAssertNotNull(detector, "RKDVUtils", __LINE__);
    RKDVFrameMetadata metadata;
    RKReadDVFrameAuxPacks(&metadata, frame);
    const KSRecordingMoment moment = KSRecordingMomentOf(metadata);
    // A frame without a usable time (a damaged pack, or none) says nothing
    // about scenes: it neither starts one nor becomes the time to compare
    // the next frame with. The count is 64 bits wide here, so scenes are
    // found after 2040 too.
    if (!moment.time)
        return false;
    std::int64_t seconds = FLDateToSeconds64(moment.when);
    if (!moment.date && !detector->firstFrame) {
        // Without a usable date the time is taken on the previous frame's
        // day, or the next or previous day when midnight lies between.
        const std::int64_t timeOfDay = seconds - seconds / kSecondsPerDay * kSecondsPerDay;
        const std::int64_t previousDay = detector->previousSeconds / kSecondsPerDay * kSecondsPerDay;
        seconds = previousDay + timeOfDay;
        // Of the possible days the nearest is taken, with half a day as the limit. After 23:59:59
        // a frame at 0:00:00 first lands 86399 seconds earlier; one day is added and the
        // difference becomes 1 second, so midnight starts no scene.
        if (seconds - detector->previousSeconds > kSecondsPerDay / 2)
            seconds -= kSecondsPerDay;
        else if (detector->previousSeconds - seconds > kSecondsPerDay / 2)
            seconds += kSecondsPerDay;
    }
    bool starts = false;
    if (detector->firstFrame)
        detector->firstFrame = 0;
    else
        starts = std::llabs(seconds - detector->previousSeconds) > 2;
    // Stored after a scene change as well, so the next frame is measured against the new scene.
    detector->previousSeconds = seconds;
    return starts;
}
