#pragma once
// The encoder's own record behind the facade, and the encode run: the
// set-up that turns the settings into engine values and allocates the
// run's buffers, the passes, the GOP loop with its plan, GOP retries and
// chapter markers, the running time code, the clean-up, the settings dump
// and the sound-only path.

#include <cstdint>
#include <memory>
#include <vector>

#include "encoder/EncoderSettings.h"
#include "encoder/MPEG2Encoder.h"
#include "encoder/MPEG2EncoderClient.h"
#include "encoder/bitstream/ChapterMarkers.h"
#include "encoder/bitstream/IndexBlock.h"
#include "encoder/context/EncoderContext.h"
#include "encoder/context/GopPlan.h"
#include "encoder/context/LiveEncoder.h"
#include "encoder/engine/Engine.h"
#include "encoder/muxing/MuxingClient.h"
#include "encoder/ratectl/RCBase.h"
#include "encoder/run/TimeCode.h"

namespace M2V {

class MPEG2EncoderImpl {
public:
    explicit MPEG2EncoderImpl(MPEG2EncoderClient* caller);
    ~MPEG2EncoderImpl();

    // The run: 0, or -50 for 0 or 1 frames.
    int runPasses(uint32_t frames, int pass, void** analysis, uint32_t* analysisBytes);
    void setUp(uint32_t frames, int pass, M2X::PictureRecord* analysisBlock, uint32_t analysisBytes);
    void tearDown();
    void encodeAllFrames();
    // 0, or -50 without an out record.
    int nextGopParams(M2X::GopParams* params);
    void encodeGop(const M2X::GopParams& params);
    // Bits written for the GOP's pictures.
    int64_t encodeGopPictures();
    void encodeGopWithRetry();
    // Mode 5: every GOP of the run planned once, before the first is coded.
    void classifyGops();
    // The settings dump through the client's log, level 2.
    void dumpSettings();
    // Stream type 4.
    int encodeAudio(int64_t samples);

    MPEG2EncoderClient* client = nullptr;
    MPEG2EncoderClient* savedClient = nullptr;
    // Between the run and the caller for the stream types with a system layer.
    std::unique_ptr<MuxingClient> muxingClient;
    EncoderSettings settings;
    M2X::LiveEncoderMark liveMark;
    std::unique_ptr<M2X::EncoderContext> glob;
    alignas(16) uint8_t stateRecord[M2X::kStateRecordBytes] = {};
    bool statePending = false;
    RunningTimeCode timeCode;
    M2X::GopPlan gopPlan;
    std::unique_ptr<M2X::IndexBlock> indexBlock;
    M2X::ChapterMarkerList markers;
    size_t markerCursor = 0;
    std::vector<uint8_t> markerUserData;
    uint32_t markerUserDataLength = 0;
    bool kernelsReady = false;
    std::unique_ptr<M2X::RCBase> rateControl;
    std::unique_ptr<M2X::Engine> engine;
    bool gopStartsAtChapter = false;

private:
    M2X::EncoderContext& ctx() { return *glob; }
};

// Names the settings dump prints.
const char* StreamTypeName(uint32_t type);
const char* VideoFormatName(uint32_t format);
const char* FrameRateName(uint32_t index);
const char* AspectRatioName(uint32_t aspect);

}  // namespace M2V
