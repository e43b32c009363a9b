#pragma once
// The main window's neighbours for the audio tests: a monitor whose playing
// state the test sets, and nothing else.
#include "shell/KXIdleMainWindowServices.h"

class WaveTestMainWindow final : public KXIdleMainWindowServices {
public:
    bool mPlaying = false;
    bool monitorIsPlaying() override { return mPlaying; }
    float monitorRate() override { return 1.0f; }
    void setMonitorRate(float) override {}
    void monitorStart(LMObject*) override { mPlaying = true; }
    void monitorStop(LMObject*) override { mPlaying = false; }
    void scrubberMoveInDirection(char16_t, int32_t) override {}
    void beginMicListener() override {}
    void endMicListener() override {}
    bool isHighDefinitionFormat() override { return false; }
    LMRef<LMString> currentVideoFormatName() override { return nullptr; }
};
