#pragma once
// The base of every title style: the messages a style answers, the group
// name written at get information, the place-holder frame, and what several
// families share: the clip frame copied under a title, text-size fitting,
// the settings record held for one step, the fades of a whole pair and the
// hook called after a title drawn over black.
#include "platform/gfx/InkTypes.h"
#include "support/PluginInterface.h"

#include <cstdint>

// Directions as the host codes them.
enum TitleDirection : std::uint8_t {
    kTitleDirNone = 0,
    kTitleDirUp = 1,
    kTitleDirDown = 2,
    kTitleDirRight = 3,
    kTitleDirLeft = 4,
};

// The bundle's identifier, under which its enumerated strings are found.
inline constexpr const char* kTitlesBundleIdentifier = "org.torvel.plugin.Titles";

class PluginBase {
public:
    virtual ~PluginBase() = default;
};

class Title : public PluginBase {
public:
    // Message 1 without a style index: the group name of index 0.
    virtual std::int32_t EffectGetInfo(_PluginParams* params);
    virtual std::int32_t EffectBegin(_PluginParams* params) = 0;
    virtual std::int32_t MakeEffectPlaceHolder(_PluginParams* params);
    virtual std::int32_t EffectDrive(_PluginParams* params) = 0;
    virtual std::int32_t EffectEnd(_PluginParams* params) = 0;
    // Writes the group name of the style; 0.
    virtual std::int32_t EffectGetInfo(short index, _PluginParams* params);
};

// The title settings of one step, given back to the host when released or
// when the holder goes (whichever comes first).
class TitleSettings {
public:
    explicit TitleSettings(_PluginParams* params);
    ~TitleSettings();
    TitleSettings(const TitleSettings&) = delete;
    TitleSettings& operator=(const TitleSettings&) = delete;
    // The result of getting them (non-zero: a host failure).
    std::int32_t status() const { return mStatus; }
    _RKPluginTitleInfo* get() const { return mInfo; }
    _RKPluginTitleInfo* operator->() const { return mInfo; }
    explicit operator bool() const { return mInfo != nullptr; }
    // At least one pair, and a first pair with a line.
    bool hasFirstPair() const;
    bool hasPair() const { return mInfo && mInfo->pairCount > 0 && mInfo->pairs; }
    // Gives them back: the host's result (0 when they were given back already).
    std::int32_t release();

private:
    _PluginParams* mParams;
    _RKPluginTitleInfo* mInfo = nullptr;
    std::int32_t mStatus;
};

// Makes the destination world the current port.
void TitleSetDestination(const _PluginParams* params);

// Copies the clip frame under the effect's frame into the destination:
// fetch, copy, hand back (when rendering), release. The first failing host
// call's result, else 0. foreColor is the port's colour during the copy.
std::int32_t TitleCopySourceFrame(_PluginParams* params, const RGBColor& foreColor);

// The hook after a title over black: the blur for near-white text (each of
// red, green and blue above 0xE8 in its high byte), else the fading one.
void TitleOverBlackHook(const _PluginParams* params, const RKPluginColor& fore, void* otherWorld = nullptr);

// Width of the length-prefixed text in the title font at size.
float TitleWidth(const _PluginParams* params, const unsigned char* text, float size);

// Text-size fitting: the size (in design units) at which the text fits
// available design units, starting from base and shrinking in rounds of
// base * available / measured - 0.5 (at most maxRounds; a one-step fit takes
// base * available / measured once, without the half). Never below zero,
// never more rounds than it takes to fit.
enum class TitleFit { OneStep, Rounds };
float TitleFitSize(const _PluginParams* params, const unsigned char* text, float base, float available,
                   TitleFit kind, int maxRounds);

// Draws a line through the host: the host's result.
std::int32_t TitleDraw(const _PluginParams* params, const unsigned char* text, float size, float x, float y,
                       float shadow, const RKPluginColor& color, int opacity, int mode,
                       const RKPluginColor* shadowColor);

// A pair's timing: fades in and out of (int)(speed * 50 + 10) frames each
// and a pause of (int)(hangTime * 110 + 10); a negative argument takes the
// setting. Writes the two parts where places are given; 0 without settings.
std::int16_t TitleDurationOneTitle(float speed, float hangTime, const _PluginParams* params,
                                   const _RKPluginTitleInfo* info, std::int32_t* motion, std::int32_t* pause);
// The opacity of frame f of a pair perPair frames long with fades of
// (int)(speed * 50 + 10) frames: up during the fade in, 255, down during the
// fade out, 0 from perPair on.
int TitlePairOpacity(std::int32_t f, std::int32_t perPair, float speed);

// The settings' colours as the host's records.
RKPluginColor TitleColor(const RGBColor& color);
RGBColor TitleRGB(const RKPluginColor& color);
inline float TitleScale(const _PluginParams* params)
{
    return static_cast<float>(params->destRect.bottom - params->destRect.top) / 480.0f;
}
inline std::int16_t TitleWidthOf(const _PluginParams* params) { return params->destRect.right - params->destRect.left; }
inline std::int16_t TitleHeightOf(const _PluginParams* params) { return params->destRect.bottom - params->destRect.top; }
inline Rect TitleBounds(const _PluginParams* params)
{
    return Rect{params->destRect.top, params->destRect.left, params->destRect.bottom, params->destRect.right};
}
