// Rolling credits: every pair on a row of its own, rolled through the frame
// in one text size, with a dot leader between flush-left titles and
// flush-right subtitles, or both lines against the centre line.
#include "plugins/titles/ScrollingTitles.h"

#include "platform/gfx/InkText.h"
#include "support/SupportColors.h"

#include <algorithm>

std::int32_t Rolling::GetInfoUpdateParams(std::int16_t, std::int16_t, const _RKPluginTitleInfo* info,
                                          _PluginParams* params)
{
    // Speed 1 gives 1350 frames, the default 0.5 gives 1350 - 630 = 720 and 0 gives 90, which are
    // also the limits set below.
    params->duration = std::min(1350, 1350 - static_cast<int>((1.0f - info->speed) * 1260));
    params->kind = kRKPluginKindTitle;
    params->textMode = 3;
    params->beforeFrames = 0;
    params->afterFrames = info->overBlack ? 0 : params->duration;
    params->minDuration = 90;
    params->maxDuration = 1350;
    params->titleFrames = -1;
    params->pauseFrames = -1;
    params->flags = 0x1D;
    params->defaultDirection = kTitleDirUp;
    params->defaultSpeed = 0.5f;
    params->defaultColor = TitleColor(gRGBWhiteTV);
    return kRKPluginResultSuccess;
}

// Sets one text size for the whole roll from a single pair, which the caller picks as the longest.
// The two lines are fitted to their own widths and the smaller size wins, so neither outgrows its
// column. The index is used without a range check and must lie within the pairs.
std::int32_t Rolling::SizeRows(_ScrollData* state, std::int16_t height, const _RKPluginTitleInfo* info,
                               _PluginParams* params, std::int16_t pair, float titleWidth, float subtitleWidth)
{
    const RKTitlePair& widest = info->pairs[pair];
    if (!widest.title && !widest.subTitle)
        return kRKPluginResultNoBlock;
    // A fontSizeScale from 0 to 1 becomes a factor from 0.5 to 2; 0.5 gives 1.25.
    const float factor = 1.5f * info->fontSizeScale + 0.5f;
    TitlePString line;
    // A missing line keeps this largest 16-bit value, so the minimum below ignores it. The check
    // above ensures that at least one line is measured.
    float titleSize = 32767, subtitleSize = 32767;
    if (widest.title) {
        TitlePStringFromC(line, widest.title);
        titleSize = static_cast<std::int16_t>(ComputeTextSize(info->fontID, info->tvSafe, factor, info->dir, line,
                                                              static_cast<std::int16_t>(titleWidth), height, params));
    }
    if (widest.subTitle) {
        TitlePStringFromC(line, widest.subTitle);
        subtitleSize = static_cast<std::int16_t>(ComputeTextSize(
            info->fontID, info->tvSafe, factor, info->dir, line, static_cast<std::int16_t>(subtitleWidth), height,
            params));
    }
    const float size = std::min(titleSize, subtitleSize);
    state->titleSize = state->subtitleSize = size;
    // Rows are 1.25 sizes apart in whole pixels: a size of 33 gives 41.25, stored as 41. The
    // extent counts one row more than there are pairs, so nine pairs make 41 * 10 = 410.
    state->lineHeight = static_cast<std::int16_t>(size * 1.25f);
    state->extent = static_cast<float>(state->lineHeight * (info->pairCount + 1));
    return kRKPluginResultSuccess;
}

// Divides the width left by the margin between title and subtitle, using the share that
// GetLongestTextPairIndex may adjust. For a TV-safe frame of 720 by 480, 720 - 70 = 650 is
// available; a share of 0.75 gives the title 487 pixels and the subtitle 162 once fractions are
// dropped.
std::int32_t Rolling::BeginUpdateParams(void* record, std::int16_t width, std::int16_t height,
                                        const _RKPluginTitleInfo* info, _PluginParams* params)
{
    const float scale = static_cast<float>(height) / 480.0f;
    const int margin = info->tvSafe ? static_cast<int>(scale * 70) : static_cast<int>(scale * 10);
    float share = 0.5f;
    const std::int16_t pair = GetLongestTextPairIndex(params, info, true, &share);
    const auto available = static_cast<std::int16_t>(width - margin);
    return SizeRows(static_cast<_ScrollData*>(record), height, info, params, pair, available * share,
                    available * (1 - share));
}

// Both lines start from the centre, so each gets the same width and no share is asked for. A frame
// 720 wide leaves (720 - 15) / 2 = 352 pixels for each.
std::int32_t RollingCentered::BeginUpdateParams(void* record, std::int16_t width, std::int16_t height,
                                                const _RKPluginTitleInfo* info, _PluginParams* params)
{
    const std::int16_t pair = GetLongestTextPairIndex(params, info, false, nullptr);
    const auto half = static_cast<std::int16_t>((width - 15) / 2);
    return SizeRows(static_cast<_ScrollData*>(record), height, info, params, pair, half, half);
}

// Draws the rows from the top one down, with titles starting at the left margin and subtitles
// ending at the right one. The size and row step come from SizeRows, so BeginUpdateParams has to
// have filled the record.
std::int32_t Rolling::DriveUpdateParams(void* record, std::int16_t, std::int16_t height, TitleSettings& settings,
                                        _PluginParams* params)
{
    auto* state = static_cast<_ScrollData*>(record);
    const _RKPluginTitleInfo* info = settings.get();
    const float scale = static_cast<float>(height) / 480.0f;
    const int mode = params->preview ? 0 : 4;
    const float shadow = info->overBlack ? 0.0f : 2.0f;
    TitleSetDestination(params);
    TextFont(info->fontID);
    TextSize(static_cast<std::int16_t>(state->titleSize));
    if (const std::int32_t result = ComputeScrollPositions(info->dir, params, false))
        return result;
    const Rect b = TitleBounds(params);
    const float m = info->tvSafe ? scale * 70 : scale * 10;
    // Written after ComputeScrollPositions, so these two edges hold whatever that call leaves in
    // the state.
    state->titleX = b.left + m;
    state->subtitleX = b.right - m;
    float y = state->titleY;
    std::int32_t result = kRKPluginResultSuccess;
    TitlePString title, subtitle;
    TitlePString dots, dot;
    // The pair of dots is only measured, while the single dot is the one drawn. Stepping by the
    // width of two leaves about one dot's width open between neighbours.
    TitlePStringFromC(dots, "..");
    TitlePStringFromC(dot, ".");
    for (std::int16_t i = 0; i < info->pairCount; ++i) {
        TitlePStringFromC(title, info->pairs[i].title);
        if (!TitlePStringEmpty(title))
            result = TitleDraw(params, title, state->titleSize, state->titleX, y, shadow, info->fore, 255, mode,
                               &info->back);
        if (info->pairs[i].subTitle) {
            TitlePStringFromC(subtitle, info->pairs[i].subTitle);
            // The subtitle is measured first because its left end depends on its width, and the
            // leader below stops short of that same x.
            const float x = state->subtitleX - TitleWidth(params, subtitle, state->subtitleSize);
            if (!result && !TitlePStringEmpty(subtitle)) {
                result = TitleDraw(params, subtitle, state->subtitleSize, x, y, shadow, info->fore, 255, mode,
                                   &info->back);
                // The leader keeps a gap of 10 scaled pixels at both ends. At scale 1, a title 200
                // wide starting at 70 puts the first dot at 280, and a subtitle at 500 sets the
                // limit at 490. With a pitch of 8 that makes 27 dots, the last at 488.
                const float from = state->titleX + TitleWidth(params, title, state->titleSize) + 10 * scale;
                const float to = x - 10 * scale;
                // Small sizes are measured a hundred times larger, for a pitch
                // that does not round to whole pixels.
                const float pitch = state->subtitleSize < 16
                                        ? TitleWidth(params, dots, 100 * state->subtitleSize) / 100
                                        : TitleWidth(params, dots, state->subtitleSize);
                // A pitch of zero would never move the position forward, and the loop would not
                // end.
                if (pitch > 0)
                    for (float at = from; at < to && !result; at += pitch)
                        result = TitleDraw(params, dot, state->subtitleSize, at, y, shadow / 2, info->fore, 255, mode,
                                           &info->back);
            }
        }
        // Moves on even when a pair has no text, so an empty pair leaves a blank row and the
        // spacing still agrees with the extent.
        y += state->lineHeight;
    }
    if (info->overBlack)
        TitleOverBlackHook(params, info->fore);
    // The value returned is the drawing result, not that of the release.
    settings.release();
    return result;
}

// Places each pair around the centre of the frame, titles ending just left of it and subtitles
// starting just right of it. No leader is needed because the two lines nearly meet.
std::int32_t RollingCentered::DriveUpdateParams(void* record, std::int16_t, std::int16_t height,
                                                TitleSettings& settings, _PluginParams* params)
{
    auto* state = static_cast<_ScrollData*>(record);
    const _RKPluginTitleInfo* info = settings.get();
    const float scale = static_cast<float>(height) / 480.0f;
    const int mode = params->preview ? 0 : 4;
    TitleSetDestination(params);
    TextFont(info->fontID);
    TextSize(static_cast<std::int16_t>(state->titleSize));
    if (const std::int32_t result = ComputeScrollPositions(info->dir, params, false))
        return result;
    const Rect b = TitleBounds(params);
    const int cx = (b.left + b.right) / 2;
    float y = state->titleY;
    std::int32_t result = kRKPluginResultSuccess;
    TitlePString line;
    for (std::int16_t i = 0; i < info->pairCount; ++i) {
        TitlePStringFromC(line, info->pairs[i].title);
        // The title's width is taken off so that its right end stays 15 scaled pixels from the
        // centre. With a centre of 360, scale 1 and a width of 200, it runs from 145 to 345 and
        // the subtitle starts at 375.
        const float x = cx - (15 * scale + TitleWidth(params, line, state->titleSize));
        if (!TitlePStringEmpty(line))
            result = TitleDraw(params, line, state->titleSize, x, y, 2.0f, info->fore, 255, mode, &info->back);
        // Reuses the title's buffer, so the title has to be measured and drawn before this.
        TitlePStringFromC(line, info->pairs[i].subTitle);
        if (!TitlePStringEmpty(line))
            result = TitleDraw(params, line, state->subtitleSize, cx + 15 * scale, y, 2.0f, info->fore, 255, mode,
                               &info->back);
        y += state->lineHeight;
    }
    if (info->overBlack)
        TitleOverBlackHook(params, info->fore);
    settings.release();
    return result;
}
