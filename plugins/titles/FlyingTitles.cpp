/*
 * Moves a title and its subtitle into place frame by frame, in three styles: whole lines shrinking
 * from a large size, letters landing one at a time, and two lines meeting from opposite sides. The
 * UpdateParams methods turn the speed setting into a length and its limits, and the GetFrames
 * methods store matching timings in the title data. TitleDrive then draws a single frame from the
 * frame offset and that data, keeping nothing between calls. Sizes are fitted in units of a
 * 480-line picture and then scaled to the real height.
 */
#include "plugins/titles/FlyingTitles.h"

#include "platform/gfx/InkText.h"
#include "support/TitleTextMeasure.h"

#include <algorithm>

namespace {

constexpr int kFlyingRounds = 64; // "until it fits": far more than any text takes

// The width the lines may take, in design units.
float AvailableUnits(std::uint8_t tvSafe, std::int16_t width, float scale, bool truncate)
{
    // The safe area takes a tenth of the width off each side, otherwise 12 pixels go in all. A
    // width of 720 leaves 576 or 708.
    const int usable = tvSafe ? width - 2 * static_cast<std::int16_t>(width / 10) : width - 12;
    const float units = static_cast<float>(usable) / scale;
    return truncate ? static_cast<float>(static_cast<std::int16_t>(units)) : units;
}

// The wider of the two lines at size.
const unsigned char* WiderLine(const _PluginParams* params, const _TitleData* data, float size)
{
    // When both lines are equally wide the title is chosen.
    return TitleWidth(params, data->subtitleText, size) > TitleWidth(params, data->titleText, size)
               ? data->subtitleText
               : data->titleText;
}

// Fits the wider line, so that one size serves both. The wanted size is cut to a whole number
// first: 36 x 0.875 = 31.5 starts from 31.
float FlyingSize(_PluginParams* params, std::uint8_t tvSafe, float factor, const _TitleData* data,
                 std::int16_t width, std::int16_t height, float baseSize)
{
    const float scale = static_cast<float>(height) / 480.0f;
    const float base = static_cast<std::int16_t>(baseSize * factor);
    const unsigned char* line = WiderLine(params, data, base);
    const float size = TitleFitSize(params, line, base, AvailableUnits(tvSafe, width, scale, true), TitleFit::Rounds,
                                    kFlyingRounds);
    // The limit applies after scaling, so it is in pixels of the real picture. At 1080 lines the
    // scale is 2.25 and 150 pixels are about 67 units.
    return std::min(size * scale, 150.0f);
}

struct Point2 {
    float x, y;
};
// The point at share u of the way: 0 gives from, 1 gives to. Shares above 1 are not clamped and go
// past the end, which the first frame of a flying letter makes use of.
Point2 Between(Point2 from, Point2 to, float u) { return {from.x + u * (to.x - from.x), from.y + u * (to.y - from.y)}; }

// Passes on the result of the drawing call. Callers take anything but 0 as a failure and return it
// at once or skip the next line.
std::int32_t DrawLine(_PluginParams* params, const _TitleData* data, const unsigned char* text, float size, Point2 at,
                      float scale)
{
    return TitleDraw(params, text, size, at.x, at.y, 2 * scale, data->foreColor, 255, 4, nullptr);
}

} // namespace

float Flying::ComputeTargetSize(_PluginParams* params, std::uint8_t tvSafe, float factor, const _TitleData* data,
                                std::int16_t width, std::int16_t height, float baseSize)
{
    return FlyingSize(params, tvSafe, factor, data, width, height, baseSize);
}

float FlyingLetters::ComputeTargetSize(_PluginParams* params, std::uint8_t tvSafe, float factor,
                                       const _TitleData* data, std::int16_t width, std::int16_t height,
                                       float baseSize)
{
    return FlyingSize(params, tvSafe, factor, data, width, height, baseSize);
}

// The sizing used by Bounce. It differs from FlyingSize in choosing the font itself before
// measuring, in fitting with a single step instead of rounds, and in its limit of 200 pixels.
float title_drive_helper(_PluginParams* params, std::uint8_t tvSafe, float factor, const _TitleData* data,
                         std::int16_t width, std::int16_t height, float baseSize)
{
    TextFont(data->fontNumber);
    const float scale = static_cast<float>(height) / 480.0f;
    const float base = static_cast<std::int16_t>(baseSize * factor);
    const unsigned char* line = WiderLine(params, data, base);
    const float size =
        TitleFitSize(params, line, base, AvailableUnits(tvSafe, width, scale, true), TitleFit::OneStep, 1);
    return std::min(size * scale, 200.0f);
}

// Sets what the flying styles share and ignores the first two arguments. The derived styles call
// it after setting their own duration limits.
void Flying::UpdateParams(std::int16_t*, const _RKPluginTitleInfo*, _PluginParams* params)
{
    params->minPause = 4;
    params->maxPause = 90;
    params->flags = 0x3D;
}

// Splits the duration into motion and pause: 100 frames with a delay of 30 become 70 and 30.
void Flying::UpdateParamsForFrameDelay(_PluginParams* params, std::int16_t duration, std::int16_t delay)
{
    params->titleFrames = duration - delay;
    params->pauseFrames = delay;
}

// Speed 0 gives 120 - 110 = 10 frames and speed 1 gives 120, the same ends as the limits set
// below. The limits and the formula have to change together.
void FlyingWords::UpdateParams(std::int16_t* frames, const _RKPluginTitleInfo* info, _PluginParams* params)
{
    *frames = static_cast<std::int16_t>(120 - static_cast<int>((1.0f - info->speed) * 110));
    params->minDuration = 10;
    params->maxDuration = 120;
    Flying::UpdateParams(frames, info, params);
}

// The formula of UpdateParams with slowness in the place of 1 - speed, so slowness 0 gives 120
// frames and 1 gives 10.
void FlyingWords::GetFrames(_TitleData* data, float slowness)
{
    data->motionFrames = static_cast<std::int16_t>(120 - static_cast<int>(slowness * 110));
}

// The motion has two halves: first the title flies in alone, then it stands still while the
// subtitle follows. During the pause at the end both rest in place.
std::int32_t FlyingWords::TitleDrive(_PluginParams* params, std::int16_t width, std::int16_t height, float scale)
{
    const auto* data = static_cast<const _TitleData*>(params->privateData);
    const Rect b = TitleBounds(params);
    const float cx = (b.left + b.right) / 2.0f, cy = (b.top + b.bottom) / 2.0f;
    const std::int32_t motion = params->frameCount - data->delayFrames;
    // These values are the finished picture, kept for every frame from the end of the motion on.
    float t = 1, u = 1;
    if (params->frameOffset < motion) {
        t = static_cast<float>(params->frameOffset) / static_cast<float>(motion);
        // The share starts again for the second line: t = 0.25 and t = 0.75 both give 0.5, and t =
        // 0.5 still belongs to the title, at its end.
        u = t <= 0.5f ? 2 * t : 2 * (t - 0.5f);
    }
    const float target = ComputeTargetSize(params, data->tvSafe, 1.25f * data->fontSizeScale + 0.25f, data, width,
                                           height, 36);
    // The moving line shrinks evenly from 300 to its target. With a target of 60 it is at 180
    // halfway.
    const float big = (300 - target) * (1 - u) + target;
    const float titleSize = t <= 0.5f ? big : target;
    const float subtitleSize = t <= 0.5f ? target : big;

    // The width at the large size is needed to centre the starting point, just as the final width
    // centres the end.
    const float titleW300 = TitleWidth(params, data->titleText, 300 * scale);
    const float titleEnd = TitleWidth(params, data->titleText, target) + 0.5f;
    const Point2 titleTo{cx - titleEnd / 2, static_cast<float>(b.top + height / 2)};
    const float subtitleW300 = TitleWidth(params, data->subtitleText, 300 * scale);
    const float subtitleEnd = TitleWidth(params, data->subtitleText, target) + 0.5f;
    const Point2 subtitleTo{cx - subtitleEnd / 2, titleTo.y + 1.1667f * target};

    // The zero heights are only fillers; each case of the switch below sets both.
    Point2 titleFrom{cx - titleW300 / 2, 0}, subtitleFrom{cx - subtitleW300 / 2, 0};
    switch (data->direction) {
    case kTitleDirUp:
        // Heights grow downwards, so a line that moves up starts below the centre.
        titleFrom.y = subtitleFrom.y = cy + 600 * scale;
        break;
    case kTitleDirLeft:
    case kTitleDirRight:
        // Left and right start at the final height, so the line only shrinks about the centre
        // without travelling up or down.
        titleFrom.y = titleTo.y;
        subtitleFrom.y = subtitleTo.y;
        break;
    default: // down, and a direction the style does not offer
        titleFrom.y = subtitleFrom.y = cy - 300 * scale;
        break;
    }
    if (t <= 0.5f) {
        TextSize(static_cast<std::int16_t>(titleSize));
        return DrawLine(params, data, data->titleText, titleSize, Between(titleFrom, titleTo, u), scale);
    }
    TextSize(static_cast<std::int16_t>(titleSize));
    if (const std::int32_t result = DrawLine(params, data, data->titleText, target, titleTo, scale))
        return result;
    return DrawLine(params, data, data->subtitleText, subtitleSize, Between(subtitleFrom, subtitleTo, u), scale);
}

// Each letter of the first title pair gets 4 to 32 frames, and one more share is added after the
// last. Ten letters at speed 0.5 take 32 - 14 = 18 frames each, (10 + 1) x 18 = 198 in all. The
// limits are the same product at 4 and at 32 frames.
void FlyingLetters::UpdateParams(std::int16_t* frames, const _RKPluginTitleInfo* info, _PluginParams* params)
{
    const int n = StringLength(info->pairs[0].title, info->fontID) + StringLength(info->pairs[0].subTitle, info->fontID);
    *frames = static_cast<std::int16_t>((n + 1) * (32 - static_cast<int>((1.0f - info->speed) * 28)));
    params->minDuration = 4 * n + 4;
    params->maxDuration = 32 * n + 32;
    Flying::UpdateParams(frames, info, params);
}

// Must give the same frames for each letter as UpdateParams, or the letters would not fit the
// length announced there. Slowness 0 gives 32 and 1 gives 4.
void FlyingLetters::GetFrames(_TitleData* data, float slowness)
{
    data->letterFrames = static_cast<std::int16_t>(32 - static_cast<int>(slowness * 28));
}

// Draws the letters that have landed as a prefix of each line, then the one letter still in
// flight.
std::int32_t FlyingLetters::TitleDrive(_PluginParams* params, std::int16_t width, std::int16_t height, float scale)
{
    const auto* data = static_cast<const _TitleData*>(params->privateData);
    // A record that begin never filled has no letter timing to divide by.
    if (data->letterFrames < 2)
        return kRKPluginResultNoBlock;
    const Rect b = TitleBounds(params);
    const float cx = (b.left + b.right) / 2.0f, cy = (b.top + b.bottom) / 2.0f;
    const float size =
        ComputeTargetSize(params, data->tvSafe, 1.25f * data->fontSizeScale + 0.25f, data, width, height, 36);
    const float titleWidth = TitleWidth(params, data->titleText, size);
    const float subtitleWidth = TitleWidth(params, data->subtitleText, size);
    const Point2 titleEnd{cx - (titleWidth + 0.5f) / 2, cy};
    const Point2 subtitleEnd{cx - (subtitleWidth + 0.5f) / 2, cy + 1.1667f * size};

    const auto f = static_cast<std::int16_t>(params->frameOffset);
    // k counts the letters already landed and r the frames into the current flight. With 18 frames
    // a letter, frame 40 gives k = 2 and r = 4.
    const int k = f / data->letterFrames;
    const int r = f - k * data->letterFrames;
    const int nT = TitleCharCount(data->titleText), nS = TitleCharCount(data->subtitleText);
    const bool hasTitle = !TitlePStringEmpty(data->titleText), hasSubtitle = !TitlePStringEmpty(data->subtitleText);

    TextSize(static_cast<std::int16_t>(size));
    // Where the flying letter heads. The first letter of a line aims at the line's left end.
    Point2 landing = hasTitle ? titleEnd : subtitleEnd;
    TitlePString part;
    if (k >= 1) {
        if (hasTitle) {
            TitlePStringPrefix(part, data->titleText, std::min(k, nT));
            if (const std::int32_t result = DrawLine(params, data, part, size, titleEnd, scale))
                return result;
            // Later letters aim at the right end of the complete line, not at their own place in
            // it; they take that place when the next prefix is drawn.
            landing = {titleEnd.x + titleWidth, titleEnd.y};
        }
        if (k > nT && hasSubtitle) {
            TitlePStringPrefix(part, data->subtitleText, std::min(k - nT, nS));
            if (const std::int32_t result = DrawLine(params, data, part, size, subtitleEnd, scale))
                return result;
            landing = {subtitleEnd.x + subtitleWidth, subtitleEnd.y};
        }
    }
    // The title is complete and the next letter opens the subtitle, so the aim moves to the start
    // of the second line.
    if (hasTitle && k == nT)
        landing = subtitleEnd;
    // All letters have landed, and the frames left over only show the finished lines. Going on
    // would ask for a letter past the end of the subtitle.
    if (k >= nT + nS)
        return kRKPluginResultSuccess;
    if (k < nT)
        TitlePStringCharAt(part, data->titleText, k);
    else
        TitlePStringCharAt(part, data->subtitleText, k - nT);
    const int remaining = std::max(0, data->letterFrames - r);
    // With 18 frames p falls from 18 / 17, a little beyond the start, to 1 / 17, just short of the
    // landing. The check for fewer than 2 frames at the top also keeps this divisor from being 0.
    const float p = static_cast<float>(remaining) / static_cast<float>(data->letterFrames - 1);
    const Point2 start{landing.x + 6 * size, data->direction == kTitleDirUp ? landing.y + 10 * size
                                                                              : landing.y - 10 * size};
    // The letter shrinks as it flies: with 18 frames it goes from 27 times the line's size down to
    // 1.5 times.
    return DrawLine(params, data, part, static_cast<float>(remaining) * 1.5f * size, Between(landing, start, p), scale);
}

// Speed 0 gives 20 frames and speed 1 gives 240, matching the limits. Pauses and flags are set
// here in full, without the values of Flying.
void Bounce::UpdateParams(std::int16_t* frames, const _RKPluginTitleInfo* info, _PluginParams* params)
{
    *frames = static_cast<std::int16_t>(240 - static_cast<int>((1.0f - info->speed) * 220));
    params->minDuration = 20;
    params->maxDuration = 240;
    params->minPause = 8;
    params->maxPause = 60;
    params->flags = 0x3F;
}

// Follows UpdateParams with slowness for 1 - speed: 0 gives 240 frames and 1 gives 20.
void Bounce::GetFrames(_TitleData* data, float slowness)
{
    data->motionFrames = static_cast<std::int16_t>(240 - static_cast<int>(slowness * 220));
}

void Bounce::UpdateParamsForFrameDelay(_PluginParams* params, std::int16_t duration, std::int16_t delay)
{
    params->titleFrames = duration - delay;
    params->pauseFrames = delay;
}

// Title and subtitle enter from opposite edges, reach their places together when the motion ends,
// and then shake for four frames of the pause.
std::int32_t Bounce::TitleDrive(_PluginParams* params, std::int16_t width, std::int16_t height, float scale)
{
    const auto* data = static_cast<const _TitleData*>(params->privateData);
    const Rect b = TitleBounds(params);
    const float cx = (b.left + b.right) / 2.0f, cy = (b.top + b.bottom) / 2.0f;
    const std::int32_t motion = params->frameCount - data->delayFrames;
    float t = 1;
    // Counts the frames since the motion ended; it stays 0 while the lines move and on the first
    // frame at rest.
    std::int16_t hold = 0;
    if (params->frameOffset < motion)
        t = static_cast<float>(params->frameOffset) / static_cast<float>(motion);
    else
        hold = static_cast<std::int16_t>(params->frameOffset - motion);
    const float size = title_drive_helper(params, data->tvSafe, data->fontSizeScale + 0.5f, data, width, height, 48);
    TextSize(static_cast<std::int16_t>(size + 0.5f));
    const auto wT = static_cast<std::int16_t>(TitleWidth(params, data->titleText, size));
    const auto wS = static_cast<std::int16_t>(TitleWidth(params, data->subtitleText, size));
    const Point2 titleEnd{cx - static_cast<float>(wT / 2), cy};
    const Point2 subtitleEnd{cx - static_cast<float>(wS / 2), cy + size};
    // The starts begin as copies of the ends, so each case changes only the coordinate that moves.
    Point2 titleStart = titleEnd, subtitleStart = subtitleEnd;
    const bool sideways = data->direction == kTitleDirLeft || data->direction == kTitleDirRight;
    switch (data->direction) {
    case kTitleDirUp:
        titleStart.y = b.bottom + size + 10 * scale;
        subtitleStart.y = b.top - 2 * size;
        break;
    case kTitleDirLeft:
        titleStart.x = b.right + 10 * scale;
        subtitleStart.x = b.left - wS;
        break;
    case kTitleDirRight:
        titleStart.x = b.left - wT;
        subtitleStart.x = b.right + 10 * scale;
        break;
    default: // down, and no direction
        titleStart.y = b.top - 2 * size;
        subtitleStart.y = b.bottom + size + 10 * scale;
        break;
    }
    Point2 title = Between(titleStart, titleEnd, t), subtitle = Between(subtitleStart, subtitleEnd, t);
    float d = 0;
    // The shake runs 2, -2, 1, -1 in scaled pixels on frames 1 to 4 of the pause and is then over.
    switch (hold) {
    case 1: d = 2 * scale; break;
    case 2: d = -2 * scale; break;
    case 3: d = scale; break;
    case 4: d = -scale; break;
    default: break;
    }
    // The shake follows the axis of the motion, and the lines take opposite signs, as they came
    // from opposite sides.
    if (sideways) {
        title.x += d;
        subtitle.x -= d;
    } else {
        title.y += d;
        subtitle.y -= d;
    }
    // From here on the settings have to be released, so a failed drawing does not return early. If
    // they could not be set up, nothing is drawn and their status is the result.
    TitleSettings settings(params);
    if (!settings)
        return settings.status();
    std::int32_t result = DrawLine(params, data, data->titleText, size, title, scale);
    // The subtitle is drawn only if the title succeeded, so the first failure is the one returned.
    if (!result)
        result = DrawLine(params, data, data->subtitleText, size, subtitle, scale);
    settings.release();
    return result;
}
