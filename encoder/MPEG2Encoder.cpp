/*
 * Keeps one record of the caller's choices up to date and, in encode, sends each request down one
 * of four ways: refusal of an empty request, the sound encoder, a single still picture or the
 * multi-picture run. The setters mostly store what they are given; those that check do so before
 * their first store, so a throw leaves the earlier values whole. Markers and a saved engine state
 * sit beside the settings in the same implementation object, so they too must be handed over
 * before encode to affect that run.
 */
#include "encoder/MPEG2Encoder.h"

#include <algorithm>
#include <cstring>

#include "encoder/Exceptions.h"
#include "encoder/run/EncoderImpl.h"
#include "encoder/still/StillPictureEncoder.h"

namespace M2V {

namespace {

// The largest multiple of 400 a 32-bit rate can hold stops the rounding
// from wrapping round to a tiny rate.
uint32_t RoundUpTo400(uint32_t rate) {
    // The sum is made in 64 bits, so adding 399 cannot overflow. 1000001 gives 1000400, an exact
    // multiple and 0 stay as they are, and rates above 4294967200 come down to it.
    return static_cast<uint32_t>(std::min<uint64_t>((uint64_t{rate} + 399) / 400 * 400, 4294967200u));
}

// A channel count other than 1 falls through to the stereo table, so the count must be checked
// before this is called. 32000 passes for mono only, 384000 for stereo only.
bool ValidAudioBitRate(uint32_t channels, uint32_t rate) {
    static const uint32_t kMono[] = {32000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000};
    static const uint32_t kStereo[] = {64000, 96000, 112000, 128000, 160000, 192000, 224000, 256000, 320000, 384000};
    const uint32_t* table = channels == 1 ? kMono : kStereo;
    // The literal 10 is the length of both tables; a rate added to either must change it too.
    return std::find(table, table + 10, rate) != table + 10;
}

}  // namespace

MPEG2Encoder::MPEG2Encoder(MPEG2EncoderClient* client) : impl(std::make_unique<MPEG2EncoderImpl>(client)) {}

MPEG2Encoder::~MPEG2Encoder() = default;

const EncoderSettings& MPEG2Encoder::settings() const { return impl->settings; }

void MPEG2Encoder::setVideoFormat(uint32_t code) { impl->settings.videoFormat = code; }

void MPEG2Encoder::setFrameDimensions(uint32_t width, uint32_t height) {
    impl->settings.width = width;
    impl->settings.height = height;
}

void MPEG2Encoder::setFrameRate(uint32_t index) { impl->settings.frameRateIndex = index; }

void MPEG2Encoder::setPulldown(uint32_t from, uint32_t phase) {
    impl->settings.pulldownFrom = from;
    impl->settings.pulldownPhase = phase;
}

void MPEG2Encoder::setAspectRatio(uint32_t index) { impl->settings.aspectRatio = index; }

void MPEG2Encoder::setStartTimeCode(const TimeCode& timeCode) { impl->settings.startTimeCode = timeCode; }

void MPEG2Encoder::setPartialSequence(uint32_t flag) { impl->settings.partialSequence = flag; }

void MPEG2Encoder::setStreamType(uint32_t type) { impl->settings.streamType = type; }

void MPEG2Encoder::setProgressive(uint32_t flag) { impl->settings.progressive = flag; }

void MPEG2Encoder::setQScaleMode(uint32_t mode) { impl->settings.qScaleMode = mode; }

void MPEG2Encoder::setBitRate(uint32_t average, uint32_t maximum) {
    if (average > maximum) throw Exception("MPEG2Encoder::setBitRate - avg bit rate must be less than max");
    // The check above used the raw values. Rounding cannot reverse their order, so the stored
    // average still does not exceed the stored maximum.
    impl->settings.avgBitRate = RoundUpTo400(average);
    impl->settings.maxBitRate = RoundUpTo400(maximum);
}

// 8999999 itself rounds up to 9000000 and so just meets its maximum. An average above 60000000
// throws in the two-argument form.
void MPEG2Encoder::setBitRate(uint32_t average) { setBitRate(average, average <= 8999999 ? 9000000 : 60000000); }

void MPEG2Encoder::setBitRateAccuracy(double accuracy) {
    if (accuracy >= 1.0) throw Exception("MPEG2Encoder::setBitRateAccuracy() - accuracy must be less than 1.0");
    impl->settings.bitRateAccuracy = accuracy;
}

void MPEG2Encoder::setGOP(uint32_t size, uint32_t anchorSpacing, uint32_t closed, uint32_t leadingB) {
    if (size == 0 || anchorSpacing == 0) throw Exception("MPEG2Encoder::setGOP() - bad GOP size or spacing parameter");
    EncoderSettings& s = impl->settings;
    s.gopSize = size;
    s.anchorSpacing = anchorSpacing;
    s.closedGop = closed;
    s.leadingBPictures = leadingB;
}

void MPEG2Encoder::setMotionEstimation(int32_t e, int32_t bigE, uint32_t flags) {
    impl->settings.meSearchE = e;
    impl->settings.meSearchBigE = bigE;
    impl->settings.meFlags = flags;
}

void MPEG2Encoder::setRateControlMode(int32_t mode) { impl->settings.rateCtlMode = mode; }

void MPEG2Encoder::setFilter(uint32_t enable, int32_t a, int32_t b) {
    EncoderSettings& s = impl->settings;
    // Clamping happens while the value is still signed: -5 becomes 0, where a direct cast would
    // give a huge strength. The enable flag is not stored; off is recorded as strength 0.
    s.filterA = enable ? static_cast<uint32_t>(std::clamp(a, 0, 32)) : 0;
    s.filterB = enable ? static_cast<uint32_t>(std::clamp(b, 0, 32)) : 0;
}

void MPEG2Encoder::setFeatures(uint32_t mask) { impl->settings.features = mask; }

void MPEG2Encoder::setAudioParams(const AudioParams& p) {
    if (p.sampleRate != 44100 && p.sampleRate != 48000)
        throw Exception("MPEG2Encoder::setAudioParams - unsupported audio sample rate");
    // Must come before the rate lookup, which takes any count but 1 as stereo.
    if (p.channels != 1 && p.channels != 2)
        throw Exception("MPEG2Encoder::setAudioParams - number of audio channels must be 1 or 2");
    if (!ValidAudioBitRate(p.channels, p.bitRate)) throw Exception("MPEG2Encoder::setAudioParams - invalid audio bit rate");
    impl->settings.audioSampleRate = p.sampleRate;
    impl->settings.audioChannels = p.channels;
    impl->settings.audioBitRate = p.bitRate;
}

void MPEG2Encoder::setChapterMarkers(const ChapterMarkerRecord* records, uint32_t count) {
    // A null list counts as empty whatever count says.
    impl->markers.set(records, records ? count : 0);
}

void MPEG2Encoder::setState(const void* data, uint32_t size) {
    if (size != M2X::kStateRecordBytes || !data) throw Exception("MPEG2Encoder::setState() called with bad size argument");
    // The record is copied, so the caller may free its block once this returns.
    std::memcpy(impl->stateRecord, data, M2X::kStateRecordBytes);
    impl->statePending = true;
}

void MPEG2Encoder::getState(const void** data, uint32_t* size) {
    // The snapshot goes into the same buffer that setState fills, so the pointer handed out is to
    // the encoder's own memory.
    M2X::getEncoderState(*impl->glob, impl->stateRecord);
    if (data) *data = impl->stateRecord;
    if (size) *size = M2X::kStateRecordBytes;
}

void MPEG2Encoder::getStatus(EncoderStatus* status) const {
    if (!status) return;
    // With no engine present the count is 0; the time code is kept outside the engine and is
    // reported either way.
    status->codedFrames = impl->glob ? impl->glob->codedFrames : 0;
    status->timeCode = packTimeCode(impl->timeCode);
}

int MPEG2Encoder::encode(int64_t numSamples, int pass, void** analysis, uint32_t* analysisBytes) {
    // Used on the exits that produce no analysis block, so the caller is not left with a stale
    // pointer or size.
    auto clearOutputs = [&] {
        if (analysis) *analysis = nullptr;
        if (analysisBytes) *analysisBytes = 0;
    };
    if (numSamples <= 0) {
        impl->client->log(1, "Warning: encoding requested with numSamples = %lld\n", static_cast<long long>(numSamples));
        clearOutputs();
        return -1;
    }
    // Tested before the one-picture case because numSamples counts sample frames here, and a
    // single one must not be taken for a still. The pass plays no part for sound.
    if (impl->settings.streamType == 4) {
        clearOutputs();
        return impl->encodeAudio(numSamples);
    }
    if (numSamples == 1) {
        // The single-picture path writes a bare video stream; the system
        // layers are only made by the picture pipeline, which needs two
        // pictures or more.
        if (impl->settings.streamType == 1 || TransportModeOf(impl->settings.streamType) != 0)
            throw Exception("MPEG2Encoder::encode - a multiplexed stream needs at least two pictures");
        // A still has no first-pass analysis, so this pass succeeds with empty outputs and the
        // picture is written in the other passes.
        if (pass == 1) {
            clearOutputs();
            return 0;
        }
        return EncodeStillPicture(*impl->client, impl->settings, kStillPictureBudget);
    }
    return impl->runPasses(static_cast<uint32_t>(numSamples), pass, analysis, analysisBytes);
}

}  // namespace M2V
