#pragma once
// The flying and bouncing titles: the first pair's two lines centred, the
// words zooming in, the letters flying in one by one, or the lines sliding
// in from opposite edges and bouncing where they meet.
#include "plugins/titles/FrameTitle.h"

class Flying : public FrameTitle {
public:
    void UpdateParams(std::int16_t* frames, const _RKPluginTitleInfo* info, _PluginParams* params) override;
    void UpdateParamsForFrameDelay(_PluginParams* params, std::int16_t duration, std::int16_t delay) override;
    std::int16_t MinDelayFrames() override { return 4; }
    std::int16_t MaxDelayFrames() override { return 90; }
    // The size at which the wider line fits, in pixels, at most 150.
    float ComputeTargetSize(_PluginParams* params, std::uint8_t tvSafe, float factor, const _TitleData* data,
                            std::int16_t width, std::int16_t height, float baseSize);
};

class FlyingWords : public Flying {
public:
    void UpdateParams(std::int16_t* frames, const _RKPluginTitleInfo* info, _PluginParams* params) override;
    void GetFrames(_TitleData* data, float slowness) override;
    std::int32_t TitleDrive(_PluginParams* params, std::int16_t width, std::int16_t height, float scale) override;
};

class FlyingLetters : public Flying {
public:
    void UpdateParams(std::int16_t* frames, const _RKPluginTitleInfo* info, _PluginParams* params) override;
    void GetFrames(_TitleData* data, float slowness) override;
    std::int32_t TitleDrive(_PluginParams* params, std::int16_t width, std::int16_t height, float scale) override;
    virtual float ComputeTargetSize(_PluginParams* params, std::uint8_t tvSafe, float factor, const _TitleData* data,
                                    std::int16_t width, std::int16_t height, float baseSize);
};

class Bounce : public FrameTitle {
public:
    void UpdateParams(std::int16_t* frames, const _RKPluginTitleInfo* info, _PluginParams* params) override;
    void GetFrames(_TitleData* data, float slowness) override;
    std::int32_t TitleDrive(_PluginParams* params, std::int16_t width, std::int16_t height, float scale) override;
    void UpdateParamsForFrameDelay(_PluginParams* params, std::int16_t duration, std::int16_t delay) override;
};

// The size of the two lines of the bouncing title, in pixels, at most 200.
float title_drive_helper(_PluginParams* params, std::uint8_t tvSafe, float factor, const _TitleData* data,
                         std::int16_t width, std::int16_t height, float baseSize);
