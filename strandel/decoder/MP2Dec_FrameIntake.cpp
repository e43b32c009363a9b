// Frame intake: access units from the parser become frames for the two
// decoding threads, and every clip (scene) gets the time its first picture
// is shown and how long after it its first kept audio sample starts.
#include "strandel/decoder/MP2Dec_AudioVideoDecoder.h"

#include "strandel/common/TSLog.h"
#include "strandel/decoder/MP2Dec_AudioDecoder.h"
#include "strandel/decoder/MP2Dec_QueueObject.h"
#include "strandel/output/MP2Dec_Output.h"
#include "strandel/ts/AccessUnit.h"
#include "strandel/ts/Mpeg2TsParser.h"
#include "strandel/video/MP2Dec_Parser.h"

#include <algorithm>
#include <chrono>
#include <thread>

int32_t MP2DecFrameDurationForRateCode(int frameRateCode)
{
    // ISO/IEC 13818-2 frame rates as periods of the 27 MHz clock.
    constexpr int32_t kDurations[] = {1126125, 1125000, 1080000, 900900, 900000, 540000, 450450, 450000};
    if (frameRateCode >= 1 && frameRateCode <= 8)
        return kDurations[frameRateCode - 1];
    TSLogImpl("%s:%d: 1 failed (%ld)\n", __FILE_NAME__, __LINE__, static_cast<long>(frameRateCode));
    return 900900;
}

void MP2Dec_AudioVideoDecoder::appendEarliestVideoTime(int clip, int64_t time)
{
    std::lock_guard lock(m_clipMutex);
    if (m_earliestVideoTime.size() == static_cast<size_t>(clip))
        m_earliestVideoTime.push_back(time);
}

MP2Dec_VideoFrame* MP2Dec_AudioVideoDecoder::GetNextVideoFrame()
{
    for (;;) {
        double progress = 0;
        AccessUnit* unit = m_parser->getNextAccessUnit(&progress, Mpeg2TsParser::VIDEO_STREAM);
        if (!unit) {
            ProgressUpdate(progress);
            m_videoStreamEnded = true;
            return nullptr;
        }
        const int clip = std::max(unit->clipNumber, 0);
        {
            std::lock_guard lock(m_clipMutex);
            if (m_earliestVideoTime.size() < static_cast<size_t>(clip))
                m_earliestVideoTime.resize(static_cast<size_t>(clip), 0);
        }
        auto frame = std::make_unique<MP2Dec_VideoFrame>(unit, -1, eFrameVideo);
        MP2Dec_Parser& parser = *m_headerParser;
        parser.Initialize_Buffer(unit->data, static_cast<unsigned long>(std::max(unit->numDataBytes, 0)));
        // A unit without a picture (headers that do not parse, or only a
        // sequence end code) gives nothing to decode.
        if (parser.Get_Hdr() != 1) {
            TSLogImpl("MP2Dec_AudioVideoDecoder::GetNextVideoFrame parse error skipping frame \n");
            ++m_picturesSkipped;
            continue;
        }
        // The decoder's buffers have the first sequence's size: a picture
        // of another size would be decoded past them.
        if (m_sequenceStarted && (parser.horizontal_size != m_targetWidth || parser.vertical_size != m_targetHeight)) {
            TSLogImpl("MP2Dec_AudioVideoDecoder::GetNextVideoFrame skipping a %d x %d picture in a %d x %d "
                      "sequence\n",
                      parser.horizontal_size, parser.vertical_size, m_targetWidth, m_targetHeight);
            ++m_picturesSkipped;
            continue;
        }
        // A B picture before the second reference picture after a gap
        // refers forward to a picture that was never decoded (an open group
        // of pictures, or a broken link): it is dropped, not shown as a
        // copy of its other reference.
        if (unit->followsGap)
            m_referencesSinceGap = 0;
        const bool backwardOnly = parser.closed_gop == 1 && parser.broken_link == 0;
        if (parser.picture_coding_type == 3 && m_referencesSinceGap < 2 && !backwardOnly) {
            TSLogImpl("MP2Dec_AudioVideoDecoder::GetNextVideoFrame B picture without its forward reference "
                      "dropped\n");
            continue;
        }
        if (parser.picture_coding_type != 3 && m_referencesSinceGap < 2)
            ++m_referencesSinceGap;
        frame->pictureCodingType = parser.picture_coding_type;
        frame->width = parser.horizontal_size;
        frame->height = parser.vertical_size;
        if (frame->pictureCodingType == 1)
            m_frameDuration = MP2DecFrameDurationForRateCode(parser.frame_rate_code);
        ProgressUpdate(progress);
        bool firstOfClip = false;
        {
            std::lock_guard lock(m_clipMutex);
            firstOfClip = m_earliestVideoTime.size() == static_cast<size_t>(clip);
        }
        if (firstOfClip) {
            TSLogImpl(frame->pictureCodingType == 1 ? "m_pParser->picture_coding_type == I_TYPE\n"
                                                    : "m_pParser->picture_coding_type != I_TYPE\n");
            // A PES packet leaves out the decoding time when it equals the
            // presentation time.
            const int64_t dts = unit->dts >= 0 ? unit->dts : unit->pts;
            // The B pictures shown before an I picture are dropped after a
            // gap unless the group of pictures is closed: then the clip
            // starts with the I picture itself.
            const bool leadingBDropped = unit->followsGap && !backwardOnly && unit->pts >= 0;
            if (dts > 0) {
                const int64_t shown = leadingBDropped ? unit->pts
                                      : unit->pts >= 0 ? std::min<int64_t>(dts + m_frameDuration / 300, unit->pts)
                                                       : dts + m_frameDuration / 300;
                appendEarliestVideoTime(clip, shown);
                TSLogImpl("earliest video PTS for clip %d: %lld\n", clip, static_cast<long long>(shown));
            }
        }
        return frame.release();
    }
}

AccessUnit* MP2Dec_AudioVideoDecoder::firstAudioOfClip(AccessUnit* unit, int clip, double* progress)
{
    // Wait for the clip's first picture, or for the end of the video.
    int64_t earliest = 0;
    for (;;) {
        {
            std::lock_guard lock(m_clipMutex);
            if (m_earliestVideoTime.size() > static_cast<size_t>(clip)) {
                earliest = m_earliestVideoTime[static_cast<size_t>(clip)];
                break;
            }
        }
        if (m_videoStreamEnded) {
            // No picture of this clip will come: its audio has nothing to
            // go with, nor has any after it.
            while (unit) {
                delete unit;
                unit = m_parser->getNextAccessUnit(progress, Mpeg2TsParser::AUDIO_STREAM);
            }
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    for (;;) {
        if (unit->pts < earliest) {
            TSLogImpl("earliest video PTS: %lld\n", static_cast<long long>(earliest));
            TSLogImpl("audio frame thrown away with PTS %lld\n", static_cast<long long>(unit->pts));
            delete unit;
            unit = m_parser->getNextAccessUnit(progress, Mpeg2TsParser::AUDIO_STREAM);
            if (!unit || unit->clipNumber != clip)
                return unit; // the clip ends without a start of its own
            continue;
        }
        const auto start = static_cast<int32_t>(unit->pts - earliest);
        {
            std::lock_guard lock(m_clipMutex);
            if (m_audioTrackStart.size() == static_cast<size_t>(clip))
                m_audioTrackStart.push_back(start);
        }
        TSLogImpl("audio track start for clip %d: %d\n", clip, start);
        if (clip == 0)
            m_output->setAudioTrackStart(start);
        return unit;
    }
}

MP2Dec_AudioFrame* MP2Dec_AudioVideoDecoder::GetNextAudioFrame()
{
    double progress = 0;
    AccessUnit* unit = m_parser->getNextAccessUnit(&progress, Mpeg2TsParser::AUDIO_STREAM);
    if (unit) {
        const int clip = std::max(unit->clipNumber, 0);
        bool first = false;
        {
            std::lock_guard lock(m_clipMutex);
            if (m_audioTrackStart.size() < static_cast<size_t>(clip))
                m_audioTrackStart.resize(static_cast<size_t>(clip), 0);
            first = m_audioTrackStart.size() == static_cast<size_t>(clip);
        }
        if (first)
            unit = firstAudioOfClip(unit, clip, &progress);
    }
    if (progress == 1.0) {
        TSLogImpl("Calling ProgressUpdate() in audio.\n");
        ProgressUpdate(progress);
    }
    if (!unit) {
        if (progress != 1.0)
            ProgressUpdate(progress);
        return nullptr;
    }
    return new MP2Dec_AudioFrame(unit, -1);
}

int MP2Dec_AudioVideoDecoder::getAudioTrackStart(int clip)
{
    std::lock_guard lock(m_clipMutex);
    if (clip < 0 || static_cast<size_t>(clip) >= m_audioTrackStart.size())
        return -1;
    return m_audioTrackStart[static_cast<size_t>(clip)];
}
