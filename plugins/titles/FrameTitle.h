#pragma once
// Titles animated frame by frame: a motion followed by a still hold. Begin
// fills the effect's record from the first title pair; each frame is the
// clip frame underneath and the style's drawing.
#include "plugins/titles/Title.h"
#include "plugins/titles/TitleText.h"

struct _TitleData {
    TitlePString titleText;
    TitlePString subtitleText;
    RKPluginColor foreColor;
    std::uint8_t overBlack;
    std::uint8_t tvSafe;
    std::int16_t letterFrames;
    std::int16_t motionFrames;
    std::int16_t delayFrames;
    std::int16_t fontNumber;
    std::uint8_t direction;
    float fontSizeScale;
};

class FrameTitle : public Title {
public:
    using Title::EffectGetInfo;
    std::int32_t EffectGetInfo(short index, _PluginParams* params) override;
    std::int32_t EffectBegin(_PluginParams* params) override;
    std::int32_t EffectDrive(_PluginParams* params) override;
    std::int32_t EffectEnd(_PluginParams* params) override;

    virtual void UpdateParams(std::int16_t* frames, const _RKPluginTitleInfo* info, _PluginParams* params);
    virtual void GetFrames(_TitleData* data, float slowness);
    virtual std::int32_t TitleDrive(_PluginParams* params, std::int16_t width, std::int16_t height, float scale);
    virtual void UpdateParamsForFrameDelay(_PluginParams* params, std::int16_t duration, std::int16_t delay);
    virtual std::int16_t MinDelayFrames() { return 8; }
    virtual std::int16_t MaxDelayFrames() { return 60; }

protected:
    // The still hold from the pause setting, between the two delay limits.
    std::int16_t DelayFrames(float hangTime);
};
