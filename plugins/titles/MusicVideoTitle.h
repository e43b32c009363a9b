#pragma once
// The music-video caption: the text block still at the bottom of the frame,
// at the lower left, or right-aligned at the lower right.
#include "plugins/titles/Title.h"

struct TitleBlockLayout;

struct MusicVideoRecord {
    std::int16_t size;
    std::int16_t lineHeight;
    float blockHeight;
    // The block laid out for this effect, made by its first frame.
    TitleBlockLayout* layout;
};

class MusicVideo : public Title {
public:
    using Title::EffectGetInfo;
    std::int32_t EffectGetInfo(short index, _PluginParams* params) override;
    std::int32_t EffectBegin(_PluginParams* params) override;
    std::int32_t EffectDrive(_PluginParams* params) override;
    std::int32_t EffectEnd(_PluginParams* params) override;
};
