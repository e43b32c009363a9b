// The typewriter and video-terminal titles: the first pair typed character
// by character at the lower left, the terminal with a blinking cursor.
#include "plugins/titles/ScrollingTitles.h"

#include "platform/gfx/InkText.h"
#include "support/SupportColors.h"

#include <algorithm>
#include <cstdint>

namespace {

std::int16_t CourierFontNumber() { return FontNumberForFamily("Courier"); }

// The result is frames per character, so a higher speed value types more slowly: 0 gives 1 frame,
// 0.5 gives 10 - 4 = 6 and 1 gives 10.
std::int16_t CharFrames(float speed) { return static_cast<std::int16_t>(10 - static_cast<int>((1.0f - speed) * 9)); }

// The terminal's cursor, shared by every terminal effect: it flips each
// time a frame of a new step is drawn.
bool gCursorOn = true;
std::int32_t gLastStep = 0;
// A blink is two steps, one for each cursor state, so the terminal's lead-in lasts 6 steps.
constexpr int kBlinkCount = 3;

// Frame counts are 16-bit: a long text's stop at the longest one rather
// than wrapping to a negative duration.
std::int16_t SaturatedFrames(std::int32_t frames)
{
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(frames, INT16_MIN, INT16_MAX));
}

} // namespace

std::int32_t Typewriter::GetInfoUpdateParams(std::int16_t, std::int16_t, const _RKPluginTitleInfo* info,
                                             _PluginParams* params)
{
    // Without pairs the duration stays at one frame, and n = 0 makes the limits 1 and 10.
    std::int16_t frames = 1, pause = -1;
    int n = 0;
    if (info->pairCount > 0 && info->pairs) {
        if (!info->pairs[0].title && !info->pairs[0].subTitle)
            return kRKPluginResultNoBlock;
        n = TitleCharCount(info->pairs[0].title) + TitleCharCount(info->pairs[0].subTitle);
        const std::int16_t c = CharFrames(info->speed);
        // The step beyond n keeps the last character up for a full step before the pause. With 10
        // characters at speed 0.5 this is 11 * 6 = 66 frames; the last one appears at frame 60.
        frames = SaturatedFrames((n + 1) * c);
        // The terminal adds its blinking here. This has to happen before the pause is added, so
        // that the extra frames count as title frames and not as pause.
        AdjustFrames(&frames, c, SaturatedFrames(n + 1));
        // A hangTime from 0 to 1 gives 8 to 60 frames, the same bounds that are reported as
        // minPause and maxPause.
        pause = static_cast<std::int16_t>(static_cast<std::int16_t>(info->hangTime * 52) + 8);
        frames = SaturatedFrames(frames + pause);
    }
    params->duration = frames;
    params->titleFrames = frames - pause;
    params->pauseFrames = pause;
    // The limits follow CharFrames: its fastest pace is 1 frame a character and its slowest is 10,
    // each with the one extra step.
    params->minDuration = n + 1;
    params->maxDuration = 10 * n + 10;
    params->minPause = 8;
    params->maxPause = 60;
    params->kind = kRKPluginKindTitle;
    params->textMode = 2;
    params->beforeFrames = 0;
    params->afterFrames = info->overBlack ? 0 : frames;
    params->spare60 = CourierFontNumber();
    params->spare62 = 48;
    params->defaultDirection = kTitleDirNone;
    params->defaultColor = TitleColor(gRGBWhiteTV);
    params->flags = 0x43C;
    // A point of -1 means none was picked; AdjustForPointPicker tests for exactly this and then
    // keeps the usual position.
    params->defaultPointX = -1.0f;
    params->defaultPointY = -1.0f;
    params->defaultSpeed = 0.5f;
    // On the last frame the text is fully typed. MakeEffectPlaceHolder uses this value as its
    // frameOffset.
    params->placeHolderFrame = frames - 1;
    return kRKPluginResultSuccess;
}

void Typewriter::AdjustFrames(std::int16_t*, std::int16_t, std::int16_t) {}

// Six more steps, 36 frames at 6 a character, pay for the blinking that DriveUpdateParams shows
// before it types. The two must change together, or the typing would run into the pause.
void VideoTerminal::AdjustFrames(std::int16_t* frames, std::int16_t framesPerCharacter, std::int16_t)
{
    *frames = SaturatedFrames(*frames + 2 * kBlinkCount * framesPerCharacter);
}

std::int32_t Typewriter::BeginUpdateParams(void* record, std::int16_t, std::int16_t, const _RKPluginTitleInfo* info,
                                           _PluginParams*)
{
    if (!info->pairs[0].title && !info->pairs[0].subTitle)
        return kRKPluginResultNoBlock;
    auto* data = static_cast<_TypewriterData*>(record);
    // The lines are copied into the record, so drawing a frame later does not depend on the
    // settings' own strings. A null line becomes an empty string.
    TitlePStringFromC(data->titleText, info->pairs[0].title);
    TitlePStringFromC(data->subtitleText, info->pairs[0].subTitle);
    data->overBlack = info->overBlack;
    data->tvSafe = info->tvSafe;
    data->foreColor = info->fore;
    data->fontNumber = info->fontID;
    data->fontSizeScale = info->fontSizeScale;
    // This is the same formula as in GetInfoUpdateParams, so the typing keeps to the duration
    // worked out there.
    data->charFrames = CharFrames(info->speed);
    return kRKPluginResultSuccess;
}

float Typewriter::ComputeTargetSize(_PluginParams* params, std::uint8_t tvSafe, float factor,
                                    const _TypewriterData* data, std::int16_t width, std::int16_t height,
                                    float baseSize)
{
    // The size is cut to a whole number. Prepare passes 48 and fontSizeScale + 0.5, so scales of
    // 0, 0.5 and 1 give 24, 48 and 72.
    const float base = static_cast<std::int16_t>(baseSize * factor);
    const float scale = static_cast<float>(height) / 480.0f;
    // Both lines share one size, so the wider one decides it; on a tie the title is used.
    const unsigned char* line = TitleWidth(params, data->subtitleText, base) > TitleWidth(params, data->titleText, base)
                                    ? data->subtitleText
                                    : data->titleText;
    // Pixels are turned into design units of a 480-line frame. At 720 by 480 Prepare passes 648,
    // which leaves 648 - 128 = 520; at 1440 by 960 it passes 1296, and (1296 - 256) / 2 is 520
    // again.
    float available = (static_cast<float>(width) - 2 * (64 * scale)) / scale;
    if (tvSafe)
        available -= 10 * scale;
    // The fitted size goes back to pixels and is capped there: 72 at 1440 lines would be 216 and
    // becomes 200.
    return std::min(TitleFitSize(params, line, base, available, TitleFit::Rounds, 64) * scale, 200.0f);
}

void Typewriter::AdjustForPointPicker(_PluginParams* params, float* titleY, float* subtitleY, float size,
                                      std::int16_t lineHeight, float scale)
{
    // Both coordinates must be set, but only pointY moves the lines; pointX counts just in this
    // test.
    if (!(params->pointX > -1 && params->pointY > -1))
        return;
    CGrafPtr port = nullptr;
    GDHandle device = nullptr;
    GetGWorld(&port, &device);
    // GetFontInfo measures at the port's current text size, so the size is set for the call and
    // then put back. The font and face are the ones Prepare selected just before.
    const std::int16_t oldSize = GetPortTextSize(port);
    TextSize(static_cast<std::int16_t>(size));
    FontInfo font{};
    GetFontInfo(&font);
    TextSize(oldSize);
    const float d = *subtitleY - *titleY;
    const float y = scale * params->pointY;
    const float low = lineHeight;
    // The limit leaves room for the subtitle and its descent under the title. With 480 lines, a
    // line height of 60 and a descent of 12 the title stays within 60 to 408: a point at 450 gives
    // 408, and the subtitle at 468 ends at the frame's edge.
    const float high = static_cast<float>(TitleHeightOf(params) - (lineHeight + font.descent));
    *titleY = y < low ? low : (y > high ? high : y);
    *subtitleY = *titleY + d;
}

// Sets up the port and works out the layout for both styles. A false result comes before the port
// is touched, so callers can leave without Finish; a true one also promises charFrames of at least
// 1, which they divide by.
bool Typewriter::Prepare(_PluginParams* params, const _TypewriterData* data, Layout& layout)
{
    const std::int16_t width = TitleWidthOf(params), height = TitleHeightOf(params);
    const float scale = static_cast<float>(height) / 480.0f;
    const float stretch = params->preview ? 1.0f : 1.125f;
    // Frame 0 and frames past the end show no text; so does a record begin
    // never filled, which has no typing speed.
    if (params->frameOffset < 1 || params->frameOffset > params->frameCount || data->charFrames < 1)
        return false;
    TitleSetDestination(params);
    TextFont(data->fontNumber);
    // Courier is drawn bold and other fonts plain; Finish sets the face back to normal.
    TextFace(data->fontNumber == CourierFontNumber() ? bold : normal);
    const Rect b = TitleBounds(params);
    layout.size = ComputeTargetSize(params, data->tvSafe, data->fontSizeScale + 0.5f, data,
                                    static_cast<std::int16_t>(width - 72 * scale), height, 48);
    const auto lineHeight = static_cast<std::int16_t>(layout.size * 1.25f);
    // The title sits two line heights above the bottom and the subtitle one. At 480 lines a size
    // of 48 gives a line height of 60 and positions 360 and 420; the TV-safe shift makes them 312
    // and 372.
    layout.titleY = static_cast<float>(static_cast<int>(b.bottom - 2 * lineHeight));
    layout.subtitleY = static_cast<float>(static_cast<int>(layout.titleY + lineHeight));
    layout.x = (b.left + 72 * scale) * stretch;
    if (data->tvSafe) {
        layout.x += static_cast<float>(width / 10);
        layout.titleY -= static_cast<float>(height / 10);
        layout.subtitleY -= static_cast<float>(height / 10);
    }
    // This comes last so that a picked point replaces the TV-safe height instead of being shifted
    // by it.
    AdjustForPointPicker(params, &layout.titleY, &layout.subtitleY, layout.size, lineHeight, scale);
    return true;
}

std::int32_t Typewriter::Finish(_PluginParams* params, TitleSettings& settings, const _TypewriterData*,
                                std::int32_t result)
{
    // The settings are fetched afresh for the hook, which needs the text already drawn, and then
    // both holders are given back. A drawing error takes precedence over the result of this
    // release.
    TitleSettings again(params);
    if (again && again->overBlack)
        TitleOverBlackHook(params, again->fore);
    const std::int32_t released = again.release();
    settings.release();
    TextFace(normal);
    return result ? result : released;
}

std::int32_t Typewriter::DriveUpdateParams(void* record, std::int16_t, std::int16_t height, TitleSettings& settings,
                                           _PluginParams* params)
{
    if (!params->destWorld)
        return kRKPluginResultNoBlock;
    const auto* data = static_cast<const _TypewriterData*>(record);
    Layout layout{};
    if (!Prepare(params, data, layout))
        return kRKPluginResultSuccess;
    const float scale = static_cast<float>(height) / 480.0f;
    // At 6 frames a character, frames 1 to 5 show nothing yet and frame 6 shows the first
    // character.
    const int typed = static_cast<std::int16_t>(params->frameOffset) / data->charFrames;
    const int nT = TitleCharCount(data->titleText), nS = TitleCharCount(data->subtitleText);
    TitlePString part;
    std::int32_t result = kRKPluginResultSuccess;
    if (!TitlePStringEmpty(data->titleText)) {
        TitlePStringPrefix(part, data->titleText, std::min(typed, nT));
        result = TitleDraw(params, part, layout.size, layout.x, layout.titleY, 2 * scale, data->foreColor, 255, 4,
                           nullptr);
    }
    // The subtitle starts once the title is complete and uses the characters left over: with a
    // 5-character title, 8 typed gives 3 of the subtitle. A failed title draw skips it.
    if (!result && (TitlePStringEmpty(data->titleText) || typed >= nT) && !TitlePStringEmpty(data->subtitleText)) {
        TitlePStringPrefix(part, data->subtitleText, std::min(typed - nT, nS));
        result = TitleDraw(params, part, layout.size, layout.x, layout.subtitleY, 2 * scale, data->foreColor, 255, 4,
                           nullptr);
    }
    return Finish(params, settings, data, result);
}

std::int32_t VideoTerminal::DriveUpdateParams(void* record, std::int16_t, std::int16_t height,
                                              TitleSettings& settings, _PluginParams* params)
{
    if (!params->destWorld)
        return kRKPluginResultNoBlock;
    const auto* data = static_cast<const _TypewriterData*>(record);
    Layout layout{};
    if (!Prepare(params, data, layout))
        return kRKPluginResultSuccess;
    const float scale = static_cast<float>(height) / 480.0f;
    const int steps = static_cast<std::int16_t>(params->frameOffset) / data->charFrames;
    // Steps 0 to 5 only blink and typing counts from step 6, which is frame 36 at 6 frames a
    // character.
    const int typed = steps >= 2 * kBlinkCount ? steps - 2 * kBlinkCount : 0;
    // Drawing again within the same step leaves the cursor as it is, and a jump over several steps
    // flips it once. The blink thus depends on the order in which frames are drawn, not on the
    // frame number alone.
    if (steps != gLastStep) {
        gCursorOn = !gCursorOn;
        gLastStep = steps;
    }
    const char* cursor = gCursorOn ? "_" : " ";
    const int nT = TitleCharCount(data->titleText), nS = TitleCharCount(data->subtitleText);
    const float shadow = 2 * scale;
    TitlePString part;
    std::int32_t result = kRKPluginResultSuccess;
    if (!TitlePStringEmpty(data->titleText)) {
        // The blinking lead-in belongs to the title. When only a subtitle exists, the branch below
        // shows a steady underscore during these steps.
        if (steps < 2 * kBlinkCount) {
            TitlePStringFromC(part, cursor);
        } else if (typed < nT) {
            // One character more is taken and then overwritten, so the cursor stands where the
            // next one will appear: HELLO with 2 typed becomes HEL and then HE_.
            TitlePStringPrefix(part, data->titleText, typed + 1);
            TitlePStringReplaceLast(part, "_");
        } else {
            // A finished title is drawn without a cursor, which moves on to the subtitle if there
            // is one.
            TitlePStringCopy(part, data->titleText);
        }
        result = TitleDraw(params, part, layout.size, layout.x, layout.titleY, shadow, data->foreColor, 255, 4, nullptr);
    }
    if (!result && (TitlePStringEmpty(data->titleText) || typed >= nT) && !TitlePStringEmpty(data->subtitleText)) {
        const int j = typed - nT;
        if (j < nS) {
            TitlePStringPrefix(part, data->subtitleText, j + 1);
            TitlePStringReplaceLast(part, "_");
            result = TitleDraw(params, part, layout.size, layout.x, layout.subtitleY, shadow, data->foreColor, 255, 4,
                               nullptr);
        } else {
            result = TitleDraw(params, data->subtitleText, layout.size, layout.x, layout.subtitleY, shadow,
                               data->foreColor, 255, 4, nullptr);
            // The blinking cursor is drawn separately, just past the measured end of the subtitle,
            // so a subtitle that fills all 255 bytes needs no room for it.
            if (!result) {
                TitlePStringFromC(part, cursor);
                result = TitleDraw(params, part, layout.size,
                                   layout.x + TitleWidth(params, data->subtitleText, layout.size), layout.subtitleY,
                                   shadow, data->foreColor, 255, 4, nullptr);
            }
        }
    }
    return Finish(params, settings, data, result);
}
