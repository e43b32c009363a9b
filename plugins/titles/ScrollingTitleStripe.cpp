// The scrolling title (the first pair moved through the frame, stopping in
// the middle for the pause) and the stripe (a lower-third band behind the
// pair, fading in and out like the whole-pair titles).
#include "plugins/titles/ScrollingTitles.h"

#include "platform/gfx/GWorld.h"
#include "platform/gfx/InkPort.h"
#include "platform/gfx/InkText.h"
#include "support/GWorldCopies.h"
#include "support/SupportColors.h"

#include <algorithm>

namespace {

// Stands in as the band colour when the chosen colour is white, because the stripe's text is drawn
// in white.
constexpr RKPluginColor kSlateBlue{0x4B00, 0x4E00, 0x6500};

// Reads the first pair without checking that there is one, so callers must have made sure of that.
// It looks at the pointers only, which means that an empty string still counts as a line.
bool HasFirstLines(const _RKPluginTitleInfo* info) { return info->pairs[0].title || info->pairs[0].subTitle; }

} // namespace

// Unlike the inherited version, this doesn't choose the font: the text is measured in whatever
// font the port has. That works because EffectGetInfo and EffectBegin set the settings' font
// before they call the style.
float ScrollingTitle::ComputeTextSize(std::int16_t, std::uint8_t tvSafe, float factor, std::uint8_t,
                                      const unsigned char* text, std::int16_t width, std::int16_t height,
                                      _PluginParams* params)
{
    return FitTextSize(tvSafe, factor, text, width, height, params);
}

// Times the title as a movement plus a pause. Without any pairs it reports a single frame, no
// pause and a range of 0 to 0; with a first pair that has neither line it gives up before it
// touches params.
std::int32_t ScrollingTitle::GetInfoUpdateParams(std::int16_t width, std::int16_t height,
                                                 const _RKPluginTitleInfo* info, _PluginParams* params)
{
    int duration = 1, pause = -1, low = 0, high = 0;
    std::int16_t titleSize = 0;
    if (info->pairCount > 0 && info->pairs) {
        if (!HasFirstLines(info))
            return kRKPluginResultNoBlock;
        const float factor = 1.5f * info->fontSizeScale + 0.5f;
        TitlePString line;
        int textHeight = 0, widest = 0;
        if (info->pairs[0].title) {
            TitlePStringFromC(line, info->pairs[0].title);
            titleSize = static_cast<std::int16_t>(
                ComputeTextSize(info->fontID, info->tvSafe, factor, info->dir, line, width, height, params));
            widest = static_cast<std::int16_t>(TitleWidth(params, line, titleSize)) + 4;
            textHeight = titleSize;
        }
        if (info->pairs[0].subTitle) {
            TitlePStringFromC(line, info->pairs[0].subTitle);
            const auto size = static_cast<std::int16_t>(
                ComputeTextSize(info->fontID, info->tvSafe, factor, info->dir, line, width, height, params));
            widest = std::max(widest, static_cast<std::int16_t>(TitleWidth(params, line, size)) + 4);
            // The subtitle adds 1.2 times its size to leave room between the lines: a title of 40
            // over a subtitle of 30 counts as 76 high.
            textHeight += static_cast<std::int16_t>(1.2f * size);
        }
        // A hangTime from 0 to 1 gives 10 to 60 frames, the same limits reported below as minPause
        // and maxPause. BeginUpdateParams repeats this formula for delayFrames, and the two must
        // stay equal or the stop won't fit the time planned for it.
        pause = static_cast<std::int16_t>(info->hangTime * 50) + 10;
        const float slowness = 1.0f - info->speed;
        float motion = 0;
        if (info->dir == kTitleDirUp || info->dir == kTitleDirDown) {
            const int distance = height + textHeight;
            // The divisor is the number of pixels moved in a frame: 3 at speed 0 and 0.25 at speed
            // 1, so a higher speed value gives a longer title. Those two ends are also where low
            // and high come from. For 480 lines plus 76 of text, speed 0.5 gives 556 / 1.625, or
            // 342 frames, between 185 and 2224.
            motion = static_cast<float>(distance) / (2.75f * slowness + 0.25f);
            low = distance / 3;
            high = static_cast<std::int16_t>(distance * 4);
        } else if (info->dir == kTitleDirLeft || info->dir == kTitleDirRight) {
            const int distance = width + widest;
            // Sideways the text moves 4 pixels a frame at speed 0 and again 0.25 at speed 1. The
            // width of the wider line is part of the distance, since it has to leave the frame
            // completely.
            motion = static_cast<float>(distance) / (3.75f * slowness + 0.25f);
            low = distance / 4;
            high = static_cast<std::int16_t>(distance * 4);
        }
        // 342 frames of movement and a pause of 35 make 377. When the limit of 1350 applies, it is
        // the movement that loses frames, because titleFrames below is what remains after the full
        // pause. A direction that is none of the four leaves the pause alone.
        duration = std::min(1350, static_cast<std::int16_t>(motion) + pause);
    }
    params->kind = kRKPluginKindTitle;
    params->textMode = 2;
    params->duration = duration;
    params->titleFrames = pause == -1 ? duration : duration - pause;
    params->pauseFrames = pause;
    params->beforeFrames = 0;
    params->afterFrames = info->overBlack ? 0 : duration;
    params->minDuration = low;
    params->maxDuration = std::min(high, 1340);
    // This is the title's size only, so a pair with just a subtitle reports 0.
    params->spare62 = titleSize;
    params->minPause = 10;
    params->maxPause = 60;
    params->defaultColor = TitleColor(gRGBWhiteTV);
    params->flags = 0x7F;
    params->defaultDirection = kTitleDirUp;
    return kRKPluginResultSuccess;
}

// Copies the two lines into the record, fits their sizes and works out where the stop falls, so
// that drawing a frame needs no fitting. At least one line of the first pair must exist.
std::int32_t ScrollingTitle::BeginUpdateParams(void* record, std::int16_t width, std::int16_t height,
                                               const _RKPluginTitleInfo* info, _PluginParams* params)
{
    if (!HasFirstLines(info))
        return kRKPluginResultNoBlock;
    auto* state = static_cast<_ScrollData*>(record);
    TitlePStringFromC(state->titleText, info->pairs[0].title);
    TitlePStringFromC(state->subtitleText, info->pairs[0].subTitle);
    const float factor = 1.75f * info->fontSizeScale + 0.25f;
    const float sT = TitlePStringEmpty(state->titleText)
                         ? 0
                         : ComputeTextSize(info->fontID, info->tvSafe, factor, info->dir, state->titleText, width,
                                           height, params);
    float sS = TitlePStringEmpty(state->subtitleText)
                   ? 0
                   : ComputeTextSize(info->fontID, info->tvSafe, factor, info->dir, state->subtitleText, width,
                                     height, params);
    // The subtitle may not come out larger than the title. A title fitted at 40 turns a subtitle
    // of 50 into 32, while one of 38 stays as it is. Without a title there is nothing to compare
    // with and the subtitle keeps its own size.
    if (sT != 0 && sT < sS)
        sS = 0.8f * sT;
    state->titleSize = sT;
    state->subtitleSize = sS;
    state->titleWidth = static_cast<std::int16_t>(TitleWidth(params, state->titleText, sT));
    state->subtitleWidth = static_cast<std::int16_t>(TitleWidth(params, state->subtitleText, sS));
    state->extent = 0;
    // The extent is the drop from the title to the subtitle when the pair moves up or down. It
    // doesn't fall below 0.96 of the title size, so a tiny subtitle isn't pressed against a large
    // title: sizes 40 and 20 give 38.4, sizes 40 and 38 give 45.6. Without a subtitle it stays 0.
    if (!TitlePStringEmpty(state->subtitleText))
        state->extent = sS < 0.8f * sT ? 1.2f * 0.8f * sT : 1.2f * sS;
    state->delayFrames = static_cast<std::int16_t>(info->hangTime * 50) + 10;
    // The stop sits in the middle of the effect, with equal movement on both sides: 377 frames
    // with a stop of 35 hold from frame 171.
    state->holdFrame = (params->frameCount - state->delayFrames) / 2;
    return kRKPluginResultSuccess;
}

// Turns the effect's frame into a frame of movement; on entry *frame must equal
// params->frameOffset. With holdFrame 171 and a delay of 35, frame 100 stays 100, frames 171 to
// 205 all give 171, 206 gives 171 and 207 gives 172, so the text starts again from where it stood
// without a jump.
void ScrollingTitle::GetDelayAndComputeFrames(std::int32_t* delay, std::int32_t* frame, _PluginParams* params,
                                              _ScrollData* state)
{
    *delay = state->delayFrames;
    if (params->frameOffset > state->holdFrame)
        *frame = params->frameOffset < state->holdFrame + *delay ? state->holdFrame : *frame - *delay;
}

std::int32_t ScrollingTitle::DriveUpdateParams(void* record, std::int16_t, std::int16_t, TitleSettings& settings,
                                               _PluginParams* params)
{
    auto* state = static_cast<_ScrollData*>(record);
    const _RKPluginTitleInfo* info = settings.get();
    CGrafPtr savedPort = nullptr;
    GDHandle savedDevice = nullptr;
    // Drawing redirects the port to the destination, so the caller's port and device are kept here
    // and put back on both ways out.
    GetGWorld(&savedPort, &savedDevice);
    TitleSetDestination(params);
    TextFont(info->fontID);
    std::int32_t result = ComputeScrollPositions(info->dir, params, false);
    GWorldPtr copy = nullptr;
    // The copy has to be taken before any text is drawn: it gives the over-black hook the
    // destination as it was without the title.
    if (!result)
        result = DuplicateGWorld(static_cast<GWorldPtr>(params->destWorld), copy);
    if (result) {
        SetGWorld(savedPort, savedDevice);
        return result;
    }
    UniqueGWorld owned(copy);
    const int mode = params->preview ? 0 : 4;
    if (!TitlePStringEmpty(state->titleText))
        result = TitleDraw(params, state->titleText, state->titleSize, state->titleX, state->titleY, 4.0f, info->fore,
                           255, mode, &info->back);
    // The subtitle is drawn only if the title succeeded, which keeps the first error as the one
    // returned.
    if (!result && !TitlePStringEmpty(state->subtitleText))
        result = TitleDraw(params, state->subtitleText, state->subtitleSize, state->subtitleX, state->subtitleY, 4.0f,
                           info->fore, 255, mode, &info->back);
    if (info->overBlack)
        TitleOverBlackHook(params, info->fore, copy);
    owned.reset();
    const std::int32_t released = settings.release();
    SetGWorld(savedPort, savedDevice);
    // An error from drawing takes precedence over one from the release.
    return result ? result : released;
}

// The general fields are filled in before the pairs are looked at, so settings without pairs still
// get a full description, with afterFrames left at 0.
std::int32_t Stripe::GetInfoUpdateParams(std::int16_t width, std::int16_t height, const _RKPluginTitleInfo* info,
                                         _PluginParams* params)
{
    params->kind = kRKPluginKindTitle;
    params->textMode = 2;
    params->duration =
        TitleDurationOneTitle(info->speed, info->hangTime, params, info, &params->titleFrames, &params->pauseFrames);
    params->minDuration = 20;
    params->maxDuration = 120;
    params->minPause = 10;
    params->maxPause = 120;
    params->beforeFrames = 0;
    params->afterFrames = 0;
    params->defaultColor = TitleColor(gRGBWhiteTV);
    params->flags = 0x3C;
    params->defaultDirection = kTitleDirNone;
    if (info->pairCount <= 0 || !info->pairs)
        return kRKPluginResultSuccess;
    if (!HasFirstLines(info))
        return kRKPluginResultNoBlock;
    if (!info->overBlack)
        params->afterFrames = params->duration;
    const float factor = 1.5f * info->fontSizeScale + 0.5f;
    float size = 0;
    TitlePString line;
    for (const char* text : {info->pairs[0].title, info->pairs[0].subTitle})
        if (text) {
            TitlePStringFromC(line, text);
            // The larger of the two fitted sizes is reported: 30 for the title and 42 for the
            // subtitle give 42.
            size = std::max(size, ComputeTextSize(info->fontID, info->tvSafe, factor, info->dir, line, width, height,
                                                  params));
        }
    params->spare62 = static_cast<std::int16_t>(size);
    return kRKPluginResultSuccess;
}

// Fits both lines to whole sizes and then subordinates the subtitle to the title. The results stay
// in the record for the whole effect, since the stripe doesn't move.
std::int32_t Stripe::BeginUpdateParams(void* record, std::int16_t width, std::int16_t height,
                                       const _RKPluginTitleInfo* info, _PluginParams* params)
{
    if (!HasFirstLines(info))
        return kRKPluginResultNoBlock;
    auto* state = static_cast<_ScrollData*>(record);
    TitlePStringFromC(state->titleText, info->pairs[0].title);
    TitlePStringFromC(state->subtitleText, info->pairs[0].subTitle);
    const float factor = 1.5f * info->fontSizeScale + 0.5f;
    auto fitted = [&](const unsigned char* line) {
        return TitlePStringEmpty(line) ? 0
                                       : static_cast<std::int16_t>(ComputeTextSize(
                                             info->fontID, info->tvSafe, factor, info->dir, line, width, height, params));
    };
    const std::int16_t sT = fitted(state->titleText), sS = fitted(state->subtitleText);
    state->titleSize = sT;
    // The subtitle aims at 0.8 of the title and shrinks further if its own fit is smaller: a title
    // of 40 with a fit of 50 gives 32, with a fit of 25 gives 25. Alone, a subtitle fitted at 30
    // is set at 24. With no subtitle the value is still 0.8 of the title, and drawing uses it to
    // lift the title off the bottom edge.
    state->subtitleSize = sT ? 0.8f * sT : 0.8f * sS;
    if (sS > 0 && sS < state->subtitleSize)
        state->subtitleSize = sS;
    state->titleWidth = static_cast<std::int16_t>(TitleWidth(params, state->titleText, sT));
    state->subtitleWidth = static_cast<std::int16_t>(
        TitleWidth(params, state->subtitleText, static_cast<std::int16_t>(state->subtitleSize)));
    return kRKPluginResultSuccess;
}

// Places the lines from the bottom up, measures them, paints a band behind what was measured and
// draws the text over it. ComputeScrollPositions isn't used; the frame number affects only the
// opacity.
std::int32_t Stripe::DriveUpdateParams(void* record, std::int16_t width, std::int16_t height, TitleSettings& settings,
                                       _PluginParams* params)
{
    auto* state = static_cast<_ScrollData*>(record);
    const _RKPluginTitleInfo* info = settings.get();
    TitleSetDestination(params);
    TextFont(info->fontID);
    const Rect b = TitleBounds(params);
    const bool hasTitle = !TitlePStringEmpty(state->titleText);
    const bool hasSubtitle = !TitlePStringEmpty(state->subtitleText);
    // With the bottom at 480 and a subtitle of 32, the subtitle goes to 464 and the title 38
    // higher, to 426. TV-safe settings in a frame of 640 by 480 then move both up by 48 and to the
    // right by 64.
    int subtitleY = b.bottom - static_cast<int>(0.5f * state->subtitleSize);
    int titleY = subtitleY - (hasSubtitle ? static_cast<int>(1.2f * state->subtitleSize) : 0);
    int x = b.left + 10;
    if (info->tvSafe) {
        x += width / 10;
        titleY -= height / 10;
        subtitleY -= height / 10;
    }
    const std::int16_t perPair = TitleDurationOneTitle(-1, -1, params, info, nullptr, nullptr);
    // Band and text take the same opacity, so they fade together.
    const int opacity = TitlePairOpacity(params->frameOffset, perPair, info->speed);

    RKPluginRect titleRect{}, subtitleRect{};
    // The shadow offset is a twentieth of the size, 2 for a size of 40. The same offset goes to
    // measuring and to drawing, so that the band is sized for the text as it is drawn.
    const float titleShadow = state->titleSize / 20, subtitleShadow = state->subtitleSize / 20;
    if (hasTitle)
        if (const std::int32_t result = params->procs->measureText(&titleRect, state->titleText, state->titleSize,
                                                                    static_cast<float>(x), static_cast<float>(titleY),
                                                                    titleShadow, titleShadow))
            return result;
    if (hasSubtitle)
        if (const std::int32_t result = params->procs->measureText(
                &subtitleRect, state->subtitleText, state->subtitleSize, static_cast<float>(x),
                static_cast<float>(subtitleY), subtitleShadow, subtitleShadow))
            return result;
    int top, bottom;
    if (!hasTitle && !hasSubtitle) {
        // No text to stand behind: a band a tenth of the frame high at its foot.
        bottom = b.bottom;
        top = bottom - static_cast<int>(height * 0.1);
    } else if (!hasTitle || !hasSubtitle) {
        // The rectangle of a missing line is still all zeros. Taking it into the minimum below
        // would pull the top of the band up to 0, so a single line is used by itself.
        const RKPluginRect& only = hasTitle ? titleRect : subtitleRect;
        top = only.top;
        bottom = only.bottom;
    } else {
        top = std::min(titleRect.top, subtitleRect.top);
        bottom = std::max(titleRect.bottom, subtitleRect.bottom);
    }
    // Leaves a margin of 10 above the text; the fallback band gets it too, so at 480 lines its top
    // moves from 432 to 422.
    top -= 10;
    // Evens out the band's height: a top of 371 with a bottom of 470 becomes 371 to 471, which is
    // 100 rows.
    if (bottom % 2 != top % 2)
        bottom += 1;
    const RKPluginColor& fore = info->fore;
    // The chosen colour goes to the band and not to the letters. A colour at or above TV white in
    // all three channels would hide the white text, so the slate band replaces it.
    const bool white = fore.red >= gRGBWhiteTV.red && fore.green >= gRGBWhiteTV.green && fore.blue >= gRGBWhiteTV.blue;
    const RKPluginColor band = white ? kSlateBlue : fore;
    // At an opacity of 255 the band reaches 245, so it stays slightly weaker than the text; 128
    // gives 122.
    const auto bandOpacity = static_cast<std::int16_t>(245 * opacity / 255);
    // The band is painted in upright strips 4 pixels wide, and the first strip that fails ends the
    // frame.
    for (int s = 0; s < width - 4; s += 4) {
        const RKPluginRect slice{static_cast<std::int16_t>(top), static_cast<std::int16_t>(b.left + s),
                                 static_cast<std::int16_t>(bottom), static_cast<std::int16_t>(b.left + s + 4)};
        if (const std::int32_t result = params->procs->paintRect(&slice, &band, bandOpacity))
            return result;
    }
    const RKPluginColor text = TitleColor(gRGBWhiteTV);
    std::int32_t result = kRKPluginResultSuccess;
    if (hasTitle)
        result = TitleDraw(params, state->titleText, state->titleSize, static_cast<float>(x),
                           static_cast<float>(titleY), titleShadow, text, opacity, 4, &info->back);
    if (!result && hasSubtitle)
        result = TitleDraw(params, state->subtitleText, state->subtitleSize, static_cast<float>(x),
                           static_cast<float>(subtitleY), subtitleShadow, text, opacity, 4, &info->back);
    // This comes after the band and both lines, because it works on the destination they were
    // drawn into.
    if (info->overBlack)
        ApplyTitleBlurFade(static_cast<GWorldPtr>(params->destWorld), nullptr, b);
    const std::int32_t released = settings.release();
    return result ? result : released;
}
