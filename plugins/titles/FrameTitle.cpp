/*
 * Runs a title as a motion followed by a hold and leaves the motion itself to overridable steps.
 * EffectGetInfo adds the motion frames reported by UpdateParams to the hold from DelayFrames, then
 * passes both figures to UpdateParamsForFrameDelay. EffectBegin copies the settings into a
 * _TitleData kept in privateData, and EffectDrive has TitleDrive draw each frame over the copied
 * clip frame or over black. Driving without that record returns kRKPluginResultNoBlock, so begin
 * has to come first, and EffectEnd disposes of the record.
 */
#include "plugins/titles/FrameTitle.h"

#include "support/SupportColors.h"

// Maps hangTime linearly onto the two limits and drops the fraction. With the limits 8 and 60, a
// hangTime of 0.5 gives 0.5 * 52 + 8 = 34 frames.
std::int16_t FrameTitle::DelayFrames(float hangTime)
{
    const std::int16_t low = MinDelayFrames(), high = MaxDelayFrames();
    return static_cast<std::int16_t>(static_cast<int>(hangTime * static_cast<float>(high - low)) + low);
}

std::int32_t FrameTitle::EffectGetInfo(short index, _PluginParams* params)
{
    // The base UpdateParams leaves this at 1, so such a title lasts the hold plus one frame.
    std::int16_t frames = 1;
    Title::EffectGetInfo(index, params);
    TitleSettings settings(params);
    if (settings.status())
        return settings.status();
    if (!settings)
        return kRKPluginResultSuccess;
    if (!settings.hasFirstPair())
        return kRKPluginResultNoBlock;
    UpdateParams(&frames, settings.get(), params);
    const std::int16_t delay = DelayFrames(settings->hangTime);
    params->kind = kRKPluginKindTitle;
    params->textMode = 2;
    params->beforeFrames = 0;
    params->duration = static_cast<std::int16_t>(frames + delay);
    params->afterFrames = settings->overBlack ? 0 : params->duration;
    params->spare62 = 48;
    params->defaultDirection = kTitleDirDown;
    params->placeHolderFrame = params->duration - 1;
    params->defaultColor = TitleColor(gRGBWhiteTV);
    // Comes last because it needs the finished duration, and so that a style can replace values
    // set above.
    UpdateParamsForFrameDelay(params, static_cast<std::int16_t>(params->duration), delay);
    return settings.release();
}

std::int32_t FrameTitle::EffectBegin(_PluginParams* params)
{
    // A repeated begin reuses the record. The early returns below leave it in privateData, so
    // EffectEnd is still needed after them.
    if (!params->privateData) {
        params->privateData = params->procs->allocateClear(sizeof(_TitleData));
        if (!params->privateData)
            return kRKPluginResultOutOfMemory;
    }
    auto* data = static_cast<_TitleData*>(params->privateData);
    TitleSettings settings(params);
    if (settings.status())
        return settings.status();
    if (!settings)
        return kRKPluginResultSuccess;
    if (!settings.hasFirstPair())
        return kRKPluginResultNoBlock;
    // The lines are copied out of the host's strings, which stay as they are.
    TitlePStringFromC(data->titleText, settings->pairs[0].title);
    TitlePStringFromC(data->subtitleText, settings->pairs[0].subTitle);
    data->overBlack = settings->overBlack;
    data->tvSafe = settings->tvSafe;
    data->foreColor = settings->fore;
    data->fontNumber = settings->fontID;
    data->direction = settings->dir;
    data->fontSizeScale = settings->fontSizeScale;
    // The style gets slowness, the reverse of speed: a speed of 0.75 arrives as 0.25. The copied
    // fields are already filled in when it runs.
    GetFrames(data, 1.0f - settings->speed);
    data->delayFrames = DelayFrames(settings->hangTime);
    return settings.release();
}

std::int32_t FrameTitle::EffectDrive(_PluginParams* params)
{
    const std::int16_t width = TitleWidthOf(params), height = TitleHeightOf(params);
    const float scale = static_cast<float>(height) / 480.0f;
    auto* data = static_cast<_TitleData*>(params->privateData);
    if (!data)
        return kRKPluginResultNoBlock;
    if (!data->overBlack)
        if (const std::int32_t result = TitleCopySourceFrame(params, gRGBBlack))
            return result;
    TitleSetDestination(params);
    if (const std::int32_t result = TitleDrive(params, width, height, scale))
        return result;
    TitleSettings settings(params);
    if (settings && settings->overBlack)
        TitleOverBlackHook(params, settings->fore);
    return settings.release();
}

std::int32_t FrameTitle::EffectEnd(_PluginParams* params)
{
    if (params->privateData) {
        // Clearing the pointer afterwards makes a second end do nothing and lets a later begin
        // allocate again.
        params->procs->dispose(params->privateData);
        params->privateData = nullptr;
    }
    return kRKPluginResultSuccess;
}

void FrameTitle::UpdateParams(std::int16_t*, const _RKPluginTitleInfo*, _PluginParams*) {}
void FrameTitle::GetFrames(_TitleData*, float) {}
std::int32_t FrameTitle::TitleDrive(_PluginParams*, std::int16_t, std::int16_t, float) { return kRKPluginResultSuccess; }
void FrameTitle::UpdateParamsForFrameDelay(_PluginParams*, std::int16_t, std::int16_t) {}
