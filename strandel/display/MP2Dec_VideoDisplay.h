#pragma once
// The display stage of the movie output: each decoded picture, in display
// order, shown through the OpenGL display functions (the client's
// call-backs or the built-in display) on a thread of its own, one picture a
// frame period when pacing is on. When the transport stream waiting in the
// packet manager grows, the period shrinks by 10 or 15 per cent so that a
// live picture catches up.

#include "strandel/output/MP2Dec_OutputStage.h"

#include <chrono>
#include <cstdint>
#include <functional>

class MP2Dec_VideoDisplay : public MP2Dec_OutputStage {
public:
    static constexpr int MAX_OUTPUT_QUEUE_SIZE = 5;

    MP2Dec_VideoDisplay(EOutputType outputType, MP2Dec_OutputCallBack callBack, void* client);
    ~MP2Dec_VideoDisplay() override;

    void SetTargetImageInfo(void** targetBytes, int width, int height, int rowBytes, int numBuffers);
    void setMaxRateFlag(int flag) { m_maxRateFlag = flag; }
    // 27 MHz units.
    void setFrameDuration(int duration);
    void SetSourceImageInfo(int width, int height, int count, unsigned char** a, unsigned char** b, int value);
    // Where the transport-stream backlog is read from (bytes).
    void setBacklogSource(std::function<unsigned long long()> backlog) { m_backlog = std::move(backlog); }

    // The share of the frame period to wait, in per cent, for a backlog.
    static int PacingFactor(unsigned long long backlogBytes);
    int framesDisplayed() { return framesDone(); }

protected:
    void openStage() override;
    void closeStage() override;
    void beforeFrame() override;
    void handleFrame(MP2Dec_OutputFrame* frame) override;
    void threadEnding() override;
    EOutputCallBackReason doneReason() const override { return eOutputVideoDone; }

private:
    bool displays() const { return MP2DecOutputDisplays(m_outputType); }

    void* m_pTargetBytes[MAX_OUTPUT_QUEUE_SIZE] = {};
    int m_numBuffers = 0;
    int m_targetWidth = 0;
    int m_targetHeight = 0;
    int m_targetRowBytes = 0;
    int m_maxRateFlag = 0;
    int64_t m_halfFrameDuration = 0; // 0: no pacing
    bool m_displayOpen = false;
    bool m_havePrevious = false;
    std::chrono::steady_clock::time_point m_previous;
    std::function<unsigned long long()> m_backlog;
};
