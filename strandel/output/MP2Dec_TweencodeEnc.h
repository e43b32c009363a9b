#pragma once
// The movie-writing stage of the video output: every decoded picture, in
// display order, compressed with the Tweencode intermediate codec straight
// from the picture buffer the hardware decoder filled, on a thread of its
// own, then handed back to the output to be written.

#include "strandel/decoder/MP2Dec_QueueObject.h"
#include "strandel/output/KSCompressionSequence.h"
#include "strandel/output/MP2Dec_OutputStage.h"

#include <vector>

class MP2Dec_TweencodeEnc : public MP2Dec_OutputStage {
public:
    static constexpr int MAX_TARGET_BUFFERS = 5;

    MP2Dec_TweencodeEnc(EOutputType outputType, MP2Dec_OutputCallBack callBack, void* client);
    ~MP2Dec_TweencodeEnc() override;

    // The picture buffers and the stream's values (codes of ISO/IEC 13818-2).
    void SetTargetImageInfo(void** targetBytes, int width, int height, int rowBytes, int numBuffers,
                            int frameRateCode, int frameDuration, int aspectRatioInformation, bool progressiveSequence,
                            bool topFieldFirst, int videoFormat, int colourPrimaries, int transferCharacteristics,
                            int matrixCoefficients, int displayHorizontalSize, int displayVerticalSize);

    int getTargetWidth() const { return m_targetWidth; }
    int getTargetHeight() const { return m_targetHeight; }
    int getAspectRatioInformation() const { return m_aspectRatioInformation; }
    int getFrameDuration() const { return m_frameDuration; }
    bool isProgressive() const { return m_progressiveSequence; }
    // The compression sequence's image description; null before it opened.
    ImageDescription** getIDHFromCompressor();

protected:
    void openStage() override;
    void closeStage() override;
    void handleFrame(MP2Dec_OutputFrame* frame) override;
    EOutputCallBackReason doneReason() const override { return eOutputVideoDone; }

private:
    void* m_pTargetBytes[MAX_TARGET_BUFFERS] = {};
    int m_numBuffers = 0;
    int m_targetRowBytes = 0;
    int m_targetWidth = 0;
    int m_targetHeight = 0;
    int m_frameRateCode = 4;
    int m_frameDuration = 900900;
    int m_aspectRatioInformation = 1;
    bool m_progressiveSequence = false;
    bool m_topFieldFirst = true;
    int m_videoFormat = 5;
    int m_colourPrimaries = 0;
    int m_transferCharacteristics = 0;
    int m_matrixCoefficients = 0;
    int m_displayHorizontalSize = 0;
    int m_displayVerticalSize = 0;

    KSCompressionSequence m_KSCompressor;
    bool m_compressorOpen = false;
    std::vector<uint8_t> m_pBits;
    MP2Dec_OutputFrame m_ownFrame{0, eFrameVideo};
};
