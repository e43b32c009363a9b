/*
 * Runs one pass of a video encode, from settings to finished stream. runPasses calls setUp, then
 * encodeAllFrames, then tearDown, and tears down on an exception too. The frame loop asks
 * nextGopParams for a GOP's shape, encodeGop builds the plan and codes it, directly or with
 * retries, and the client receives the bytes one GOP at a time. The context's codedFrames is the
 * shared position: it ends the loops, places the markers and starts each plan. The client pointer
 * may be exchanged for a multiplexing one during the run.
 */
#include <algorithm>
#include <cmath>

#include "encoder/Exceptions.h"
#include "encoder/bitstream/Headers.h"
#include "encoder/context/ParameterChecks.h"
#include "encoder/context/SettingsCopy.h"
#include "encoder/engine/PictureAttempts.h"
#include "encoder/ratectl/BuiltInRateControl.h"
#include "encoder/ratectl/CBRatectl.h"
#include "encoder/ratectl/CCBRatectl.h"
#include "encoder/ratectl/SecondPassQuant.h"
#include "encoder/ratectl/VbrAnalysis.h"
#include "encoder/run/EncoderImpl.h"

namespace M2V {

using M2X::EncoderContext;
using M2X::GopParams;

namespace {

// These are the Systems and Transport types in StreamTypeName's numbering; the elementary types
// and the audio type need no system layer.
bool Multiplexed(uint32_t streamType) {
    return streamType == 1 || streamType == 3 || streamType == 6 || streamType == 8;
}

// The room a GOP takes in the output buffer: the VBV buffer and two GOPs at
// the maximum rate, at least 1 MiB.
size_t OutputBufferBytes(const EncoderContext& c, uint32_t gopSize) {
    const double size = double(c.vbvBufferBits) + 2.0 * gopSize * c.maxBitRate * 0.125 / c.displayRate;
    // A size that is zero, negative or not a number becomes 0 here, and the 1 MiB minimum then
    // takes over.
    const size_t bytes = size > 0 ? static_cast<size_t>(size) : 0;
    return bytes <= 1048575 ? 1048576 : bytes;
}

// The frame's rows must hold the picture's macroblock columns.
void CheckFrame(const EncoderContext& c, const FrameDescriptor& info) {
    if (!info.pixels) throw Exception("getFrame returned no pixels");
    // A row takes two bytes per pixel, or one with the half-width flag: a padded width of 1440
    // needs 2880 or 1440 bytes.
    const uint32_t rowBytes = c.inputHalfWidthFlag ? c.paddedWidth : 2 * c.paddedWidth;
    if (info.rowBytes < rowBytes) throw Exception("Unsupported rowBytes value (shorter than a row of the picture)");
}

}  // namespace

MPEG2EncoderImpl::MPEG2EncoderImpl(MPEG2EncoderClient* caller)
    : client(caller), liveMark(&client), glob(M2X::createGlob()) {}

MPEG2EncoderImpl::~MPEG2EncoderImpl() {
    // The engine goes first because it holds a plain pointer to the rate control, and the context
    // goes last because the engine and the rate control were built on it. The context's own
    // pointer to the index block is cleared before the block is freed.
    engine.reset();
    if (glob) glob->indexBlock = nullptr;
    indexBlock.reset();
    markerUserData.clear();
    rateControl.reset();
    M2X::destroyGlob(glob);
}

int MPEG2EncoderImpl::runPasses(uint32_t frames, int pass, void** analysis, uint32_t* analysisBytes) {
    // This return comes before setUp, so there is nothing to tear down and the caller's analysis
    // pointers are left as they were.
    if (frames == 0 || frames == 1) return -50;
    if (pass != 0 && pass != 1 && pass != 2) throw Exception("bad value for pass");
    EncoderContext& c = ctx();
    M2X::PictureRecord* block = nullptr;
    uint32_t blockBytes = 0;
    if (pass == 2) {
        block = analysis ? static_cast<M2X::PictureRecord*>(*analysis) : nullptr;
        if (!block) throw Exception("MPEG2Encoder::encode - the second pass needs the first pass's analysis");
        blockBytes = analysisBytes ? *analysisBytes : frames * M2X::kPictureRecordBytes;
    }
    try {
        setUp(frames, pass, block, blockBytes);
        encodeAllFrames();
        if (pass == 1) {
            M2X::analyseVbr(c.analysis);
            M2X::PictureRecord* history = nullptr;
            uint32_t bytes = 0;
            M2X::exportVbrHistory(c.analysis, &history, &bytes);
            // The exported history passes to the caller, who hands it back for pass 2. Without a
            // place to store the pointer it is released through the client at once, or it would
            // leak.
            if (analysis) *analysis = history;
            else if (client) client->release(history);
            if (analysisBytes) *analysisBytes = bytes;
        } else if (pass == 2) {
            M2X::releaseVbrAnalysis(c.analysis);
            if (analysis) *analysis = nullptr;
        }
    } catch (...) {
        tearDown();
        // A second pass that had taken the caller's analysis block gives it
        // back, and says so by clearing the caller's pointer; one that
        // failed before taking it leaves it with the caller.
        const bool adopted = pass == 2 && block && c.analysis.history == block;
        // The adopted flag has to be worked out before this call, because it compares the history
        // pointer that the release is about to give up.
        if (pass != 0) M2X::releaseVbrAnalysis(c.analysis);
        if (adopted && analysis) *analysis = nullptr;
        throw;
    }
    tearDown();
    return 0;
}

void MPEG2EncoderImpl::setUp(uint32_t frames, int pass, M2X::PictureRecord* analysisBlock, uint32_t analysisBytes) {
    EncoderContext& c = ctx();
    // 1 to 4: the engine's values and their checks.
    M2X::copySettings(c, settings);
    // A pending state record is applied over the copied settings, so its values win, and before
    // the parameter checks, so they are checked as well. It serves one run only. The run's
    // counters are set afterwards and so start fresh whatever the record held.
    if (statePending) {
        M2X::setEncoderState(c, stateRecord);
        statePending = false;
    }
    c.codedFrames = 0;
    c.totalFrames = frames;
    c.whichPass = static_cast<uint32_t>(pass);
    c.totalBytes = 0;
    M2X::fixParameters(c);
    M2X::checkRanges(c);
    M2X::checkProfileLevel(c);
    if (c.meSearchE == 0)
        throw Exception("MPEG2Encoder: motion estimation -e0 is not supported (pictures are coded by the kernel layer)");

    // 5. The output buffer (with room for the coding jobs' slack) and the reference planes.
    const size_t bytes = OutputBufferBytes(c, settings.gopSize);
    M2X::allocOutputBuffer(c, bytes);
    // The end mark stays 32 bytes short of the allocation and is rounded down to a whole 4-byte
    // word: 2000003 bytes give 1999971, then 1999968.
    c.out.outEnd = c.out.outStart + ((bytes - 2 * 16) & ~size_t{3});
    M2X::allocRefFrames(c);
    // 6, 7.
    gopPlan.resize(settings.gopSize);
    timeCode.begin(settings.startTimeCode, c.frameRate);

    // 8, 9. Chapter markers.
    markers.timingMode = settings.videoFormat == 1 ? 2 : settings.videoFormat == 2 ? (settings.pulldownFrom == 1 ? 3 : 1) : 0;
    markers.frameRate = c.frameRate;
    markerUserData.clear();
    markerUserDataLength = 0;
    if (markers.namedCount > 0 && pass != 1 && frames > 1) markerUserData = markers.buildUserData(&markerUserDataLength);
    markerCursor = 0;

    // 10. Multiplexed stream types go through the multiplexing client.
    if (Multiplexed(settings.streamType)) {
        // From here until tearDown, client calls go to the multiplexing client, which was given
        // the caller's client. The feature bit also selects the one-GOP index block below, unless
        // the index of the whole run was asked for.
        c.features |= 0x20000;
        savedClient = client;
        muxingClient = std::make_unique<MuxingClient>(savedClient, settings, c);
        client = muxingClient.get();
    }

    // 11. The index block.
    c.indexBlock = nullptr;
    indexBlock.reset();
    // The whole-run index has room for one GOP more per marker, since markers cut GOPs short: 300
    // frames, GOP size 15 and 3 markers give 20 + 3 + 1 = 24. The other form holds a single GOP
    // and is passed on after each one.
    if (c.features & 0x10000)
        indexBlock = std::make_unique<M2X::IndexBlock>(
            frames, frames / std::max(1u, settings.gopSize) + static_cast<uint32_t>(markers.markers.size()) + 1, false);
    else if (c.features & 0x20000)
        indexBlock = std::make_unique<M2X::IndexBlock>(settings.gopSize, 1, true);
    c.indexBlock = indexBlock.get();

    // 12. The picture engine.
    engine = std::make_unique<M2X::Engine>(c);
    engine->setupEngine();
    kernelsReady = true;

    // The analysis pass runs in its own mode from the start, and a pass's
    // analysis is in place before the rate control starts from it.
    if (pass == 1) {
        // The forced mode also steers the choices further down: the analysis pass gets the
        // CBRatectl object, starts through rcInit and does not enter the GOP retry loop of mode 1,
        // whatever mode the settings asked for.
        c.rateCtlMode = 2;
        c.feature2 = 0;
    }
    if (pass != 0)
        M2X::startVbrAnalysis(c.analysis, static_cast<int32_t>(frames), static_cast<float>(c.avgBitRate),
                              c.vbvBufferSize, static_cast<float>(c.displayRate), static_cast<float>(c.maxBitRate),
                              analysisBlock, analysisBytes, static_cast<int32_t>(c.horizontalSize),
                              static_cast<int32_t>(c.verticalSize), static_cast<int32_t>(c.qScaleMode));

    // 13. The rate-control object.
    rateControl.reset();
    M2X::RCInitParams p;
    p.historyLength = static_cast<int32_t>(frames);
    p.bitRate = static_cast<float>(c.avgBitRate);
    p.vbvBufferSizeValue = static_cast<int32_t>(c.vbvBufferSize);
    p.frameRate = static_cast<float>(c.displayRate);
    p.maxBitRate = static_cast<float>(c.maxBitRate);
    p.width = static_cast<int32_t>(c.horizontalSize);
    p.height = static_cast<int32_t>(c.verticalSize);
    p.qScaleMode = static_cast<int32_t>(c.qScaleMode);
    if (c.rateCtlMode == 5) {
        // The VBV size counts units of 16384 bits, so 8192 per unit is half a buffer: size 112
        // gives 917504 bits. It stands in for a delay that is not set. Given delays are in 90 kHz
        // ticks: 45000 ticks at 8000000 bits per second add 4000000 bits.
        const double half = double(c.vbvBufferSize) * 8192;
        p.vbvStart = static_cast<float>(settings.vbvStartDelay > 0
                                            ? settings.vbvStartDelay * c.avgBitRate / 90000 + 2016
                                            : half);
        p.vbvEnd = static_cast<float>(settings.vbvEndDelay > 0
                                          ? settings.vbvEndDelay * c.avgBitRate / 90000 + 2016 - c.avgBitRate / c.frameRate
                                          : half);
        int64_t sums[3] = {}, counts[3] = {};
        // The count is held to the shorter of the two lists, so a wrong count in the settings
        // cannot read past either.
        const size_t entries = std::min<size_t>({settings.vbrStatsCount, settings.vbrStatsTypes.size(),
                                                 settings.vbrStatsBits.size()});
        for (size_t i = 0; i < entries; ++i) {
            const int type = settings.vbrStatsTypes[i];
            if (type < 1 || type > 3) continue;
            sums[type - 1] += settings.vbrStatsBits[i];
            ++counts[type - 1];
        }
        int32_t* averages[3] = {&p.avgSizeI, &p.avgSizeP, &p.avgSizeB};
        // The integer division comes before the factor 8: entries of 1000 and 1001 average to 1000
        // and give 8000. A type without entries gets 0 and avoids a division by zero.
        for (int t = 0; t < 3; ++t) *averages[t] = counts[t] ? static_cast<int32_t>(8 * (sums[t] / counts[t])) : 0;
        rateControl = std::make_unique<M2X::CCBRatectl>(c);
        rateControl->init(p);
        // The planner has to hold the plans of the whole run before startSequence is called below.
        classifyGops();
    } else {
        rateControl = std::make_unique<M2X::CBRatectl>(c);
        rateControl->init(p);
    }
    engine->rateControl = rateControl.get();

    // 14. The rate control's start.
    if (c.rateCtlMode == 4 || c.rateCtlMode == 5) rateControl->startSequence();
    else if (pass == 2) M2X::resetSecondPassModel(c);
    else M2X::rcInit(c);

    // 15.
    dumpSettings();
}

// This runs after a finished pass and also after a setUp that threw half-way, so each step must
// cope with something that was not made yet.
void MPEG2EncoderImpl::tearDown() {
    if (savedClient) {
        // The caller's client is put back before the multiplexing client is destroyed; otherwise
        // client would point at a freed object.
        client = savedClient;
        savedClient = nullptr;
    }
    muxingClient.reset();
    if (kernelsReady) {
        engine.reset();
        kernelsReady = false;
    }
    engine.reset();
    if (glob) {
        M2X::freeOutputBuffer(*glob);
        M2X::freeRefFrames(*glob);
        glob->alternateScanByte = nullptr;
    }
    markerUserData.clear();
    markerUserDataLength = 0;
}

// A dry run of the frame loop: it steps codedFrames and the marker cursor as the real loop will,
// gives each plan to the mode 5 rate control, then puts both positions back so that coding starts
// at the first frame. The shape of a GOP must therefore depend only on the settings, the markers
// and these two positions.
void MPEG2EncoderImpl::classifyGops() {
    EncoderContext& c = ctx();
    auto* planner = dynamic_cast<M2X::CCBRatectl*>(rateControl.get());
    if (!planner) return;
    const uint32_t savedFrames = c.codedFrames;
    const size_t savedCursor = markerCursor;
    while (c.codedFrames < c.totalFrames) {
        GopParams params;
        nextGopParams(&params);
        gopPlan.build(params, c.codedFrames);
        planner->loadPlan(gopPlan, static_cast<int32_t>(c.codedFrames));
        while (markerCursor < markers.markers.size() && markers.markers[markerCursor].frame == c.codedFrames)
            ++markerCursor;
        // An empty plan would not move codedFrames, and the loop would not end.
        if (gopPlan.count == 0) break;
        c.codedFrames += gopPlan.count;
    }
    c.codedFrames = savedFrames;
    markerCursor = savedCursor;
}

void MPEG2EncoderImpl::encodeAllFrames() {
    EncoderContext& c = ctx();
    // The loop advances through encodeGopPictures, which counts codedFrames up picture by picture.
    while (c.codedFrames < c.totalFrames) {
        client->reportProgress(c.codedFrames, c.totalFrames);
        GopParams params;
        nextGopParams(&params);
        encodeGop(params);
    }
    if (c.whichPass != 1) {
        if (indexBlock) {
            indexBlock->appendTrailer();
            if (c.features & 0x10000)
                client->writeIndexInfo(static_cast<uint32_t>(indexBlock->length()), indexBlock->data());
        }
        // The chapter table has to wait for the end of the run, because encodeGop fills in each
        // marker's byte position and time code only when it reaches that marker.
        if ((c.features & 0x40000) && markers.namedCount > 0) {
            const std::vector<uint8_t> table = markers.buildChapterTable();
            client->writeMarkerInfo(static_cast<uint32_t>(table.size()), table.data());
        }
    }
    client->reportProgress(c.codedFrames, c.totalFrames);
}

int MPEG2EncoderImpl::nextGopParams(GopParams* params) {
    if (!params) return -50;
    const EncoderContext& c = ctx();
    const uint32_t done = c.codedFrames;
    GopParams p{settings.gopSize, settings.anchorSpacing, settings.closedGop, settings.leadingBPictures ? 1u : 0u};
    // No pictures come before the first GOP, so its B pictures have no earlier anchor to refer to.
    if (done == 0) p.closed = 1;
    const auto& list = markers.markers;
    while (markerCursor < list.size() && list[markerCursor].frame < done) ++markerCursor;
    if (markerCursor < list.size() && list[markerCursor].frame == done) {
        p.closed = 1;
        p.leadingB = 0;
    }
    uint32_t next = c.totalFrames;
    for (size_t i = markerCursor; i < list.size(); ++i)
        if (list[i].frame > done) {
            next = list[i].frame;
            break;
        }
    const uint64_t n = p.gopSize;
    // GOPs are fitted to end at the next marker or the end of the run. With size 15 at frame 30, a
    // marker at 40 shortens the GOP to 10. A marker at 50 would leave a stub of 5 after a full
    // GOP, so the 20 frames are split into 10 and 10; an odd distance of 25 gives 13, then 12.
    if (done < next && next < done + n) {
        p.gopSize = next - done;
    } else if (done + n < next && uint64_t(next) < done + n + settings.gopSize) {
        p.gopSize = (next - done + 1) / 2;
    }
    if (done < c.totalFrames && p.gopSize > c.totalFrames - done) p.gopSize = c.totalFrames - done;
    *params = p;
    return 0;
}

void MPEG2EncoderImpl::encodeGop(const GopParams& params) {
    EncoderContext& c = ctx();
    // 1. Markers that start here: their position in the stream and time code.
    gopStartsAtChapter = false;
    while (markerCursor < markers.markers.size() && markers.markers[markerCursor].frame == c.codedFrames) {
        M2X::ChapterMarker& m = markers.markers[markerCursor++];
        // The position and the time code are taken before this GOP is coded, while totalBytes and
        // timeCode still describe its start. The time code has one byte per part: 01:02:03:04
        // becomes 0x01020304.
        m.bytePosition = c.totalBytes;
        m.timeCodeWord = timeCode.hours << 24 | timeCode.minutes << 16 | timeCode.seconds << 8 | timeCode.frames;
        gopStartsAtChapter = true;
    }
    // 2, 3. Every GOP is written from the start of the output buffer.
    c.out.outStart = c.out.outPtr = c.outBuffer.get();
    c.out.bitWord = 0;
    c.out.bitsLeft = 32;
    gopPlan.build(params, c.codedFrames);
    c.gopSize = params.gopSize;
    // 4.
    if (c.rateCtlMode == 1) encodeGopWithRetry();
    else encodeGopPictures();
    // 5. The GOP ends on a word boundary.
    if (c.out.bitsLeft != 32) {
        // The free bits of the last word are exactly the padding to come: 10 bits used leave 22.
        // They are reported before padToWord, while bitsLeft still holds that number.
        rateControl->addPaddingBits(c.out.bitsLeft);
        c.out.padToWord();
    }
    // 6.
    if (c.codedFrames >= c.totalFrames && c.totalFrames != 0 && settings.partialSequence == 0) {
        M2X::writeSequenceEnd(c);
        c.out.padToWord();
    }
    // 7.
    const uint32_t bytes = static_cast<uint32_t>(c.out.outPtr - c.out.outStart);
    if (indexBlock) indexBlock->completeGop(bytes);
    // 8.
    advanceTimeCode(timeCode, gopPlan.fieldSum);
    // 9.
    if (c.whichPass != 1) {
        // The analysis pass codes its GOPs but hands no stream to the client. The block only
        // points into the output buffer, which the next GOP overwrites from its start, so the
        // client has to use or copy the data within writeOutput.
        OutputBlock block;
        block.byteCount = bytes;
        block.data = c.out.outStart;
        block.chapterMarker = gopStartsAtChapter ? 1 : 0;
        // The rate this GOP would have if played alone: 500000 bytes for 15 pictures at 30 per
        // second is 8000000 bits per second.
        block.bitRate = static_cast<uint32_t>(double(bytes) * 8 * c.displayRate / std::max(1u, params.gopSize));
        if (indexBlock) {
            indexBlock->addStreamBytes(bytes);
            if (c.features & 0x20000) {
                block.gopIndexWord = indexBlock->gopWordAddress();
                block.pictureIndexWords = indexBlock->pictureWordsAddress();
            }
        }
        client->writeOutput(&block);
        if (indexBlock && (c.features & 0x20000))
            client->receiveGopIndex(indexBlock->gopWordAddress(), indexBlock->pictureWordsAddress());
    }
    // 10.
    c.totalBytes += bytes;
}

int64_t MPEG2EncoderImpl::encodeGopPictures() {
    EncoderContext& c = ctx();
    M2X::Engine& e = *engine;
    const M2X::GopPlan& plan = gopPlan;
    if (indexBlock) indexBlock->startGop(plan.count);
    if (plan.count == 0) return 0;
    client->prepareFrame(plan.entries[0].displayFrame);
    const int64_t startBits = M2X::bitPosition(c);
    c.gopPlanLast = plan.count - 1;
    // The sum is cleared here and not left to the plan's build, because a retry codes the same
    // plan again and the time code would otherwise advance by the fields of both tries.
    gopPlan.fieldSum = 0;

    for (uint32_t i = 0; i < plan.count; ++i) {
        const uint32_t f = plan.entries[i].displayFrame;
        const uint32_t type = plan.entries[i].type;
        // 1, 2. The frame and its row stride.
        c.gopPlanIndex = i;
        FrameDescriptor info;
        client->getFrame(f, &info);
        CheckClientRowBytes(*client, c.rowBytes, info, c.codedFrames);
        CheckFrame(c, info);
        c.frameBase = info.pixels;
        // 3. Picture flags.
        if (c.isMPEG1 || (c.progressiveSequence && c.pulldownMode == 0)) {
            c.topFieldFirst = 0;
            c.progressiveFrame = 1;
            c.repeatFirstField = 0;
        } else if (c.pulldownMode != 0 && c.pulldownPhase != 1) {
            c.topFieldFirst = info.topFieldFirst ? 1 : 0;
            M2X::pulldownPictureFlags(c, f);
        } else {
            // Without a pulldown pattern to follow, the client's own frame data decides: a frame
            // that lasts three fields is one whose first field is repeated.
            c.repeatFirstField = info.fieldCount == 3 ? 1 : 0;
            c.topFieldFirst = info.topFieldFirst ? 1 : 0;
            c.progressiveFrame = info.progressiveFrame ? 1 : 0;
        }
        // 4, 5.
        gopPlan.fieldSum += info.fieldCount;
        if (indexBlock) indexBlock->addPicture(info.fieldCount, f == plan.startFrame, i);
        if (i + 1 < plan.count) client->prepareFrame(plan.entries[i + 1].displayFrame);
        // 6.
        c.bitsAtPictureStart = c.out.bitPosition();
        rateControl->markPictureStart();
        // 7. Picture type, f_codes and, for an I picture, the headers before it.
        c.pictureCodingType = type;
        if (type == 1) {
            for (auto& pair : c.fCode) pair[0] = pair[1] = 15;
            if (c.rateCtlMode == 4 || c.rateCtlMode == 5) {
                rateControl->startGOP(plan, c.gopRetryTarget);
            } else {
                M2X::rcInitGOP(c, plan, c.gopRetryTarget);
            }
            // encodeGopWithRetry reads this copy after the pictures are coded, to compare the bits
            // spent with the target the GOP began with.
            c.gopBitTarget = c.gopBudget;
            const uint64_t before = c.out.bitPosition();
            M2X::writeSequenceHeader(c);
            if (!c.isMPEG1) M2X::writeSequenceExtension(c);
            if (c.codedFrames == 0 && c.whichPass != 1) {
                if (!(c.features & 0x100)) M2X::writeEncoderUserData(c, !markers.markers.empty());
                if (markerUserDataLength > 0) M2X::writeUserData(c, markerUserData.data(), markerUserDataLength);
            }
            if (!c.isMPEG1 && c.videoFormatCode != 5) M2X::writeSequenceDisplayExtension(c);
            M2X::writeGopHeader(c, plan.closed, packTimeCode(timeCode));
            c.out.alignToByte();
            // The alignment comes first so that its stuffing bits count as header bits of this
            // picture too.
            c.pictureBits = static_cast<uint32_t>(c.out.bitPosition() - before);
        } else if (type == 2) {
            // The search ranges have to stay within what the f_codes can express: code 5 reaches
            // from -128 to +127.5 pixels and code 4 from -64 to +63.5, hence the limits 127 and
            // 63. A P picture has no backward vectors.
            c.fCode[0][0] = 5;
            c.fCode[0][1] = c.isMPEG1 ? 5 : 4;
            c.searchFwd[0] = 127;
            c.searchFwd[1] = c.isMPEG1 ? 127 : 63;
            c.fCode[1][0] = c.fCode[1][1] = 15;
        } else {
            // The slice coders write the backward vectors with the forward
            // f_codes, so both directions declare the same codes.
            for (auto& pair : c.fCode) {
                pair[0] = 4;
                pair[1] = c.isMPEG1 ? 4 : 3;
            }
            c.searchFwd[0] = c.searchBwd[0] = 63;
            c.searchFwd[1] = c.searchBwd[1] = c.isMPEG1 ? 63 : 31;
        }
        // 8. Anchors swap their reference planes.
        if (type == 1 || type == 2) {
            // The latest anchor becomes the older reference, and the planes of the one before it
            // are free for the new picture. The allocation pointers move along so that each plane
            // keeps its own. B pictures skip this, since they need both anchors unchanged.
            std::swap(c.newRefY, c.oldRefY);
            std::swap(c.newRefC, c.oldRefC);
            std::swap(c.newRefAllocY, c.oldRefAllocY);
            std::swap(c.newRefAllocC, c.oldRefAllocC);
            c.closedGopIPicture = type == 1 && plan.closed ? 1 : 0;
        }
        // 9. Picture values.
        c.temporalReference = f - plan.startFrame;
        c.framePredFrameDct = c.framePredFrameDctByType[type - 1];
        c.intraVlcFormat = c.intraVlcFormatByType[type - 1];
        c.qScaleType = c.qScaleMode == 2 ? 1 : 0;
        // These are the ends of the two MPEG-2 quantiser scales: the non-linear one reaches 112,
        // the linear one 62.
        c.qScaleMax = c.qScaleMode == 2 ? 112 : 62;
        c.qScaleMin = 2;
        if (c.scanMode == 1) c.alternateScan = 1;
        // 10 to 12.
        M2X::codePicture(e);
        if (indexBlock) indexBlock->completePicture(c.out.bitPosition());
        ++c.codedFrames;
        client->releaseFrame(f);
        c.frameBase = nullptr;
    }
    return M2X::bitPosition(c) - startBits;
}

// Codes the GOP once, then again from the same checkpoint while it is clearly over its budget. The
// client sees getFrame and releaseFrame for the same frames on each try, so it must be able to
// deliver a GOP's frames more than once.
void MPEG2EncoderImpl::encodeGopWithRetry() {
    EncoderContext& c = ctx();
    const uint8_t savedA = c.filterA, savedB = c.filterB;
    c.gopRetryTarget = 0;
    M2X::CoderCheckpoint checkpoint;
    M2X::saveCoderState(*engine, checkpoint);
    int64_t bits = encodeGopPictures();
    // This is the target of the first try. It stays the yardstick for the later tries, although
    // each of them works towards a target of its own.
    const int64_t budget = c.gopBitTarget;
    int retry = 0, stage = 0;
    auto setFilters = [&](int a, int b) {
        c.filterA = static_cast<uint8_t>(std::min(a, 26));
        c.filterB = static_cast<uint8_t>(std::min(b, 26));
    };
    // Up to 10 per cent over is accepted, as is a GOP no longer than half the configured size.
    // retry starts at 0 and may enter with 9, so there are at most ten further tries.
    while (double(bits) > 1.1 * double(budget) && gopPlan.count > settings.gopSize / 2 && retry <= 9) {
        ++retry;
        // The escalation: stronger pre-filters, then smaller B pictures.
        double scaleB = 1.0;
        // A GOP that stays at 1.3 times its budget gets filters raised by 6, then both at 26, then
        // B scales of 0.75, 0.5625 and, from the fifth retry on, 0.4995. One that needs twice its
        // budget or more goes straight to the B scales.
        if (bits < budget + budget / 10 && retry <= 2 && stage <= 1) {
            stage = 0;
            setFilters(c.filterA + 2, c.filterB + 2);
        } else if (bits < 2 * budget && retry <= 4 && stage == 0) {
            stage = 1;
            setFilters(c.filterA + 6, c.filterB + 6);
        } else if (bits < 2 * budget && stage <= 1) {
            stage = 2;
            setFilters(26, 26);
        } else if (retry <= 4) {
            stage = 3;
            setFilters(26, 26);
            scaleB = retry == 4 ? 0.75 * 0.75 : 0.75;
        } else {
            stage = 4;
            setFilters(26, 26);
            scaleB = 0.666 * 0.75;
        }
        // Each retry aims at 7/8 of the target the last try used, so 1600000 bits become 1400000.
        // It is worked out before the restore, from the value that try left behind.
        c.gopRetryTarget = static_cast<uint32_t>(uint64_t{c.gopBitTarget} * 7 / 8);
        M2X::restoreCoderState(*engine, checkpoint);
        c.complexityB *= scaleB;
        // The failed try has already entered its pictures in the index; without the rewind they
        // would be listed twice.
        if (indexBlock) indexBlock->rewindGop();
        bits = encodeGopPictures();
    }
    // The stronger filters were meant for this GOP alone; the next one starts again from the
    // values set for the run.
    c.filterA = savedA;
    c.filterB = savedB;
    c.gopRetryTarget = 0;
}

}  // namespace M2V
