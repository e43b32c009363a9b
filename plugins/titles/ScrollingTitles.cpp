// The scrolling skeleton, the scroll positions, the family's text size and
// the widest pair.
#include "plugins/titles/ScrollingTitles.h"

#include "platform/gfx/InkText.h"
#include "support/SupportColors.h"

#include <algorithm>

// The base class describes the title first and the style then overwrites what it knows better, so
// without settings the base description stands. The font is set before the style runs because its
// sizes are measured in the port's font.
std::int32_t Scrolling::EffectGetInfo(short index, _PluginParams* params)
{
    Title::EffectGetInfo(index, params);
    TitleSettings settings(params);
    if (settings.status())
        return settings.status();
    if (!settings)
        return kRKPluginResultSuccess;
    TextFont(settings->fontID);
    const std::int32_t result = GetInfoUpdateParams(TitleWidthOf(params), TitleHeightOf(params), settings.get(), params);
    const std::int32_t released = settings.release();
    return result ? result : released;
}

// The record is allocated once and kept if begin runs again, so a style can't assume that it
// starts out cleared. It is attached even when the settings turn out to be missing or have no
// pair.
std::int32_t Scrolling::EffectBegin(_PluginParams* params)
{
    if (!params->privateData) {
        // The typewriters lay their own record over the same memory.
        params->privateData = params->procs->allocateClear(
            static_cast<std::int32_t>(std::max(sizeof(_ScrollData), sizeof(_TypewriterData))));
        if (!params->privateData)
            return kRKPluginResultOutOfMemory;
    }
    TitleSettings settings(params);
    if (settings.status())
        return settings.status();
    if (!settings)
        return kRKPluginResultSuccess;
    // The styles read the first pair in their begin step without testing for it, so settings
    // without one must stop here.
    if (!settings.hasPair())
        return kRKPluginResultNoBlock;
    TitleSetDestination(params);
    TextFont(settings->fontID);
    const std::int32_t result =
        BeginUpdateParams(params->privateData, TitleWidthOf(params), TitleHeightOf(params), settings.get(), params);
    const std::int32_t released = settings.release();
    return result ? result : released;
}

// The clip's frame goes into the destination before the style draws, or it would cover the title;
// over black there is no clip to copy. The style receives the settings object itself and releases
// it.
std::int32_t Scrolling::EffectDrive(_PluginParams* params)
{
    if (!params->privateData)
        return kRKPluginResultNoBlock;
    TitleSettings settings(params);
    if (settings.status())
        return settings.status();
    if (!settings)
        return kRKPluginResultSuccess;
    if (!settings->overBlack)
        if (const std::int32_t result = TitleCopySourceFrame(params, gRGBBlackTV))
            return result;
    return DriveUpdateParams(params->privateData, TitleWidthOf(params), TitleHeightOf(params), settings, params);
}

std::int32_t Scrolling::GetInfoUpdateParams(std::int16_t, std::int16_t, const _RKPluginTitleInfo*, _PluginParams*)
{
    return kRKPluginResultSuccess;
}

std::int32_t Scrolling::BeginUpdateParams(void*, std::int16_t, std::int16_t, const _RKPluginTitleInfo*, _PluginParams*)
{
    return kRKPluginResultSuccess;
}

std::int32_t Scrolling::DriveUpdateParams(void*, std::int16_t, std::int16_t, TitleSettings& settings, _PluginParams*)
{
    // Even a style that draws nothing has to give the settings back, as EffectDrive leaves that to
    // this call.
    return settings.release();
}

// Works in units of a frame 480 lines high and scales back at the end, so a title keeps its
// proportions at other frame sizes. At 1920 by 1080 the scale is 2.25 and the usable width is 768
// units, or about 683 for TV-safe. The upper limit is applied after scaling and so counts in real
// pixels.
float Scrolling::FitTextSize(std::uint8_t tvSafe, float factor, const unsigned char* text, std::int16_t width,
                             std::int16_t height, _PluginParams* params)
{
    const float scale = static_cast<float>(height) / 480.0f;
    const float base = DesiredTextSize() * factor;
    const float available = static_cast<float>(width) / scale * (tvSafe ? 0.8f : 0.9f);
    return std::min(MaxTextSize(), TitleFitSize(params, text, base, available, TitleFit::Rounds, 5) * scale);
}

float Scrolling::ComputeTextSize(std::int16_t fontNumber, std::uint8_t tvSafe, float factor, std::uint8_t,
                                 const unsigned char* text, std::int16_t width, std::int16_t height,
                                 _PluginParams* params)
{
    TextFont(fontNumber);
    return FitTextSize(tvSafe, factor, text, width, height, params);
}

void Scrolling::GetDelayAndComputeFrames(std::int32_t* delay, std::int32_t*, _PluginParams*, _ScrollData*)
{
    *delay = 0;
}

// Measures all pairs at one fixed size, so that only their text decides. Pairs with widths of 100
// + 50 and 80 + 90 give index 1 when summed, with a share of 80 / 170, but index 0 by the wider
// line. The port is left with this font at size 24.
std::int16_t Scrolling::GetLongestTextPairIndex(_PluginParams* params, const _RKPluginTitleInfo* info, bool sum,
                                                float* titleShare)
{
    TextFont(info->fontID);
    TextSize(24);
    std::int16_t winner = 0;
    float best = -1, bestTitle = 0;
    for (std::int16_t i = 0; i < info->pairCount; ++i) {
        TitlePString line;
        TitlePStringFromC(line, info->pairs[i].title);
        const float t = info->pairs[i].title ? TitleWidth(params, line, 24) : 0.0f;
        TitlePStringFromC(line, info->pairs[i].subTitle);
        // Both lines count: summed for the credits with a leader, the wider
        // one for the centred credits.
        const float s = info->pairs[i].subTitle ? TitleWidth(params, line, 24) : 0.0f;
        const float total = sum ? t + s : std::max(t, s);
        // The strict comparison keeps the earliest of equal pairs, and the start value of -1 lets
        // the first pair win even when its width is 0.
        if (total > best) {
            best = total;
            bestTitle = t;
            winner = i;
        }
    }
    // The share is left untouched without a sum, without a pointer or when all the text has no
    // width, so the caller should set it beforehand.
    if (sum && titleShare && best > 0)
        *titleShare = bestTitle / best;
    return winner;
}

// Reads the record as _ScrollData, so the style's begin step must have stored its sizes, widths
// and extent there. Results go back into the same record. A direction that isn't left or right
// runs vertically, and upwards unless it is down.
std::int32_t Scrolling::ComputeScrollPositions(std::uint8_t direction, _PluginParams* params, bool halfFrame)
{
    if (!params || params->frameCount == 0 || !params->privateData)
        return kRKPluginResultNoBlock;
    auto* state = static_cast<_ScrollData*>(params->privateData);
    std::int32_t delay = state->delayFrames;
    std::int32_t f = params->frameOffset;
    GetDelayAndComputeFrames(&delay, &f, params, state);
    // An effect no longer than its stop has no run to divide.
    const float run = static_cast<float>(std::max(1, params->frameCount - delay));
    float t = (static_cast<float>(f) + (halfFrame ? 0.5f : 0.0f)) / run;
    const float scale = TitleScale(params);
    const Rect b = TitleBounds(params);
    const float cx = (b.left + b.right) / 2.0f;
    const bool forward = direction == kTitleDirDown || direction == kTitleDirRight;
    // Down and right end beyond their end point, so that the last position is well outside the
    // frame: a run from -224 to 664 finishes near 842.
    if (forward && t >= 1)
        t = 1.2f;
    auto along = [&](float low, float high) { return forward ? low + t * (high - low) : high - t * (high - low); };
    if (direction == kTitleDirLeft || direction == kTitleDirRight) {
        // Each line starts and ends 24 scaled pixels outside the frame and covers its own
        // distance, so both are centred halfway. In a frame of 0 to 640 at scale 1, a title 200
        // wide runs between -224 and 664 and stands at 220 in the middle.
        state->titleX = along(b.left - (state->titleWidth + 24 * scale), b.right + 24 * scale);
        state->subtitleX = along(b.left - (state->subtitleWidth + 24 * scale), b.right + 24 * scale);
        state->titleY = b.top + TitleHeightOf(params) / 3.0f;
        state->subtitleY = state->titleY + 1.2f * state->subtitleSize;
    } else {
        state->titleX = cx - state->titleWidth / 2.0f;
        state->subtitleX = cx - state->subtitleWidth / 2.0f;
        const float bottomTitle = b.bottom + state->titleSize + 24 * scale;
        const float topTitle = b.top - 24 * scale - state->extent;
        state->titleY = along(topTitle, bottomTitle);
        // Both ends lie one extent below the title's ends, so the gap between the lines stays
        // constant during the run.
        state->subtitleY = along(b.top - 24 * scale, bottomTitle + state->extent);
    }
    return kRKPluginResultSuccess;
}
