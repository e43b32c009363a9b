/*
 * Turns decoded pictures into compressed movie samples on the stage's own thread. The picture
 * buffers and stream values are stored first, without a lock, and must be in place before Start,
 * because opening the compressor reads the size, row bytes and first buffer. Each queued frame
 * then only names a buffer by index; its compressed bytes go to the owner as a sample to write,
 * and the base class reports the picture done afterwards, whether or not a sample came of it.
 */
#include "strandel/output/MP2Dec_TweencodeEnc.h"

#include "platform/media/KSTweencode.h"
#include "strandel/common/TSLog.h"

#include <algorithm>

MP2Dec_TweencodeEnc::MP2Dec_TweencodeEnc(EOutputType outputType, MP2Dec_OutputCallBack callBack, void* client)
    : MP2Dec_OutputStage("MP2Dec_TweencodeEnc", outputType, callBack, client, {32768, 49})
{
}

// Stop has to run here, while closeStage and handleFrame still resolve to this class; in the base
// destructor they no longer would. After an earlier Stop it returns at once.
MP2Dec_TweencodeEnc::~MP2Dec_TweencodeEnc() { Stop(); }

void MP2Dec_TweencodeEnc::SetTargetImageInfo(void** targetBytes, int width, int height, int rowBytes, int numBuffers,
                                             int frameRateCode, int frameDuration, int aspectRatioInformation,
                                             bool progressiveSequence, bool topFieldFirst, int videoFormat,
                                             int colourPrimaries, int transferCharacteristics, int matrixCoefficients,
                                             int displayHorizontalSize, int displayVerticalSize)
{
    m_numBuffers = std::clamp(numBuffers, 0, MAX_TARGET_BUFFERS);
    // Runs over all five slots, so that a smaller count clears what an earlier call left: with
    // numBuffers 3, slots 3 and 4 become null and handleFrame refuses those indexes.
    for (int i = 0; i < MAX_TARGET_BUFFERS; ++i)
        m_pTargetBytes[i] = targetBytes && i < m_numBuffers ? targetBytes[i] : nullptr;
    m_targetWidth = width;
    m_targetHeight = height;
    m_targetRowBytes = rowBytes;
    m_frameRateCode = frameRateCode;
    m_frameDuration = frameDuration;
    m_aspectRatioInformation = aspectRatioInformation;
    m_progressiveSequence = progressiveSequence;
    m_topFieldFirst = topFieldFirst;
    m_videoFormat = videoFormat;
    m_colourPrimaries = colourPrimaries;
    m_transferCharacteristics = transferCharacteristics;
    m_matrixCoefficients = matrixCoefficients;
    m_displayHorizontalSize = displayHorizontalSize;
    m_displayVerticalSize = displayVerticalSize;
}

ImageDescription** MP2Dec_TweencodeEnc::getIDHFromCompressor()
{
    return m_compressorOpen ? m_KSCompressor.imageDescription() : nullptr;
}

void MP2Dec_TweencodeEnc::openStage()
{
    if (!MP2DecOutputWritesMovie(m_outputType))
        return;
    ComponentInstance ci = nullptr;
    const OSErr status = m_KSCompressor.open(k2vuyPixelFormat, m_pTargetBytes[0], static_cast<unsigned long>(m_targetRowBytes),
                                             m_targetWidth, m_targetHeight, kTweencodeCodecType, codecMaxQuality, &ci);
    // On failure m_compressorOpen stays false, so later frames pass through without a sample but
    // are still reported done.
    if (status != noErr) {
        TSLogImpl("%s:%d: %s failed (%ld)\n", __FILE_NAME__, __LINE__,
                  "m_KSCompressor.open('2vuy', (void *) m_pTargetBytes[0], m_targetRowBytes, m_targetWidth, "
                  "m_targetHeight, 'twnc', codecMaxQuality, &ci )",
                  static_cast<long>(status));
        return;
    }
    m_compressorOpen = true;
    OSType preset = 0;
    if (m_targetWidth == 1280 && m_targetHeight == 720)
        preset = kKSTweencodePreset720p;
    else if (m_targetWidth == 1440 && m_targetHeight == 1080)
        preset = kKSTweencodePreset1080i;
    // Sizes other than these two, such as 1920x1080, leave preset at 0 and set no property. A
    // refused preset is only logged; the sequence stays open.
    if (preset) {
        const OSErr set =
            KSSetComponentProperty(ci, kKSPropertyClass_Tweencode, kKSTweencodePropertyID_Preset, sizeof preset, &preset);
        if (set != noErr)
            TSLogImpl("%s:%d: %s failed (%ld)\n", __FILE_NAME__, __LINE__,
                      "KSSetComponentProperty(ci, kKSPropertyClass_Tweencode, kKSTweencodePropertyID_Preset, "
                      "sizeof(OSType), &preset)",
                      static_cast<long>(set));
    }
    // compressFrame is given no buffer size, so the larger bound is taken: 1280x720 needs at least
    // 3,686,400 bytes. Widening before multiplying keeps the product out of int range limits.
    const size_t bytes = std::max<size_t>(static_cast<size_t>(m_targetWidth) * static_cast<size_t>(m_targetHeight) * 4,
                                          static_cast<size_t>(m_KSCompressor.getMaxCompressedFrameSize()));
    m_pBits.assign(bytes, 0);
}

void MP2Dec_TweencodeEnc::closeStage()
{
    if (!MP2DecOutputWritesMovie(m_outputType))
        return;
    m_pBits.clear();
    m_pBits.shrink_to_fit();
    // The description stays for the movie writer; only the sequence ends.
    m_KSCompressor.close();
}

void MP2Dec_TweencodeEnc::handleFrame(MP2Dec_OutputFrame* frame)
{
    if (!MP2DecOutputWritesMovie(m_outputType) || !m_compressorOpen)
        return;
    const int outputIndex = frame->index;
    if (outputIndex < 0 || outputIndex >= MAX_TARGET_BUFFERS || !m_pTargetBytes[outputIndex]) {
        TSLogImpl("%s:%d: %s failed (%ld)\n", __FILE_NAME__, __LINE__,
                  "(outputIndex >=0) && (outputIndex < MAX_TARGET_BUFFERS) && m_pTargetBytes[outputIndex] !=NULL",
                  static_cast<long>(outputIndex));
        return;
    }
    long encBits = 0;
    const OSErr status = m_KSCompressor.compressFrame(m_pTargetBytes[outputIndex], m_pBits.data(), &encBits);
    if (status != noErr) {
        TSLogImpl("%s:%d: %s failed (%ld)\n", __FILE_NAME__, __LINE__,
                  "m_KSCompressor.compressFrame((void *) m_pTargetBytes[outputIndex], m_pBits, &encBits )",
                  static_cast<long>(status));
        return;
    }
    // m_ownFrame and m_pBits are reused for the next picture, so the owner must be finished with
    // the data when callOwner returns. The decoder's frame is left unchanged because the display
    // may still hold it.
    m_ownFrame.data = m_pBits.data();
    m_ownFrame.dataSize = static_cast<int32_t>(encBits);
    m_ownFrame.copyTags(*frame);
    callOwner(&m_ownFrame, eOutputWriteSample);
}
