// The scrolling text block: the settings' block text, laid out in a column
// and scrolled through the frame line by line, each line centred.
#include "plugins/titles/BlockLayout.h"
#include "plugins/titles/ScrollingTitles.h"

#include "platform/gfx/InkText.h"
#include "support/SupportColors.h"

#include <algorithm>

namespace {

// Gives the column the text is wrapped and centred in: the title bounds pulled in on each side by
// 80 for a TV-safe title and by 40 otherwise, times the title scale. At scale 1, bounds of 0 to
// 640 become 80 to 560. Info, begin and drive all take the column from here, because a line count
// made for another width would no longer match the lines drawn.
Rect BlockColumn(const _PluginParams* params, std::uint8_t tvSafe)
{
    const float scale = TitleScale(params);
    const int inset = tvSafe ? static_cast<int>(scale * 80) : static_cast<int>(scale * 40);
    Rect r = TitleBounds(params);
    r.left = static_cast<std::int16_t>(r.left + inset);
    r.right = static_cast<std::int16_t>(r.right - inset);
    return r;
}

bool HasBlock(const _RKPluginTitleInfo* info) { return info->block && info->blockLength; }

} // namespace

float ScrollingBlock::BlockTextSize(const _RKPluginTitleInfo* info, std::int16_t width, std::int16_t height,
                                    _PluginParams* params)
{
    TitlePString space;
    TitlePStringFromC(space, " ");
    return ComputeTextSize(info->fontID, info->tvSafe, 1.5f * info->fontSizeScale + 0.5f, info->dir, space, width,
                           height, params);
}

std::int32_t ScrollingBlock::GetInfoUpdateParams(std::int16_t width, std::int16_t height,
                                                 const _RKPluginTitleInfo* info, _PluginParams* params)
{
    const float scale = static_cast<float>(height) / 480.0f;
    const float size = BlockTextSize(info, width, height, params);
    // A missing or empty block is timed as if it had one line.
    const int lines = HasBlock(info) ? GetBlockLineCount(info, size, BlockColumn(params, info->tvSafe)) : 1;
    const float blockHeight = (size * 1.75f) * static_cast<float>(lines);
    std::uint8_t standard = 0;
    if (const std::int32_t result = params->procs->getFormatInfo(&standard, nullptr, nullptr, nullptr))
        return result;
    const int limit = standard == 2 ? 30000 : 35964;
    // The text travels the frame height plus its own height, at 27 pixels a frame at the fastest
    // and 0.75 at the slowest when the frame is 480 high. A 350-pixel block there has 830 pixels
    // to go: 30 frames at least, 1106 at most, and 568 at a speed of 0.5. A higher speed value
    // therefore means a longer, slower title.
    const int fastest = static_cast<int>(height / (scale * 27) + blockHeight / (scale * 27));
    const int slowest = std::min(limit, static_cast<int>(height / (scale * 0.75f) + blockHeight / (scale * 0.75f)));
    params->duration = static_cast<int>(static_cast<float>(slowest - fastest) * info->speed + fastest);
    params->kind = kRKPluginKindTitle;
    params->textMode = 4;
    params->beforeFrames = 0;
    params->afterFrames = info->overBlack ? 0 : params->duration;
    params->minDuration = fastest;
    params->maxDuration = slowest;
    params->spare59 = 0;
    params->defaultColor = TitleColor(gRGBWhiteTV);
    params->titleFrames = -1;
    params->pauseFrames = -1;
    params->flags = 0x1D;
    params->defaultDirection = kTitleDirUp;
    params->defaultSpeed = 0.5f;
    return kRKPluginResultSuccess;
}

std::int32_t ScrollingBlock::BeginUpdateParams(void* record, std::int16_t width, std::int16_t height,
                                               const _RKPluginTitleInfo* info, _PluginParams* params)
{
    auto* state = static_cast<_ScrollData*>(record);
    // A record begun again (the host reuses it after a frame that failed)
    // lays its text out afresh: the settings may have changed meanwhile.
    FreeLayout(state->layout);
    state->layout = nullptr;
    const float size = BlockTextSize(info, width, height, params);
    TextSize(static_cast<std::int16_t>(size));
    state->titleSize = size;
    if (!info->block) {
        state->lineHeight = 9;
        state->extent = 9.0f;
    } else {
        // The row height is cut to a whole pixel before it is multiplied, because drawing steps by
        // the same whole number: a size of 18.5 gives rows of 32, and ten lines give an extent of
        // 320.
        state->lineHeight = static_cast<std::int16_t>(size * 1.75f);
        state->extent = static_cast<float>(state->lineHeight *
                                           GetBlockLineCount(info, size, BlockColumn(params, info->tvSafe)));
    }
    return kRKPluginResultSuccess;
}

// With no stop, the run is the full frame count and the frame number passes through unchanged.
void ScrollingBlock::GetDelayAndComputeFrames(std::int32_t* delay, std::int32_t*, _PluginParams*, _ScrollData*)
{
    *delay = 0;
}

std::int32_t ScrollingBlock::DriveUpdateParams(void* record, std::int16_t, std::int16_t, TitleSettings& settings,
                                               _PluginParams* params)
{
    auto* state = static_cast<_ScrollData*>(record);
    const _RKPluginTitleInfo* info = settings.get();
    const int mode = params->preview ? 0 : 4;
    TitleSetDestination(params);
    if (const std::int32_t result = ComputeScrollPositions(info->dir, params, false))
        return result;
    std::int32_t result = kRKPluginResultSuccess;
    if (HasBlock(info)) {
        Rect r = BlockColumn(params, info->tvSafe);
        const int columnWidth = r.right - r.left;
        r.left = static_cast<std::int16_t>(r.left + 2);
        r.right = static_cast<std::int16_t>(r.right + 2);
        // The loop adds a row before it draws, so starting one row above titleY puts the first
        // line at titleY, cut to a whole pixel. With titleY 200.6 and rows of 35, top is 165 and
        // the lines fall at 200, 235 and so on.
        r.top = static_cast<std::int16_t>(state->titleY - state->lineHeight);
        // The layout belongs to this effect, so another text block drawn
        // meanwhile keeps its own text.
        if (!state->layout)
            state->layout = LayoutForTitleInfoSizeRect(info, state->titleSize, r);
        float y = r.top;
        TitlePString line;
        for (const std::string& text : TitleBlockLines(state->layout)) {
            TitlePStringFromBytes(line, text.data(), text.size());
            y += state->lineHeight;
            const float x = r.left + (columnWidth - TitleWidth(params, line, state->titleSize)) * 0.5f;
            result = TitleDraw(params, line, state->titleSize, x, y, 2.0f, info->fore, 255, mode, &info->back);
            // A failed line ends only the loop, since the settings still have to be released
            // below.
            if (result)
                break;
        }
    }
    if (info->overBlack)
        TitleOverBlackHook(params, info->fore);
    settings.release();
    return result;
}

std::int32_t ScrollingBlock::EffectEnd(_PluginParams* params)
{
    // The record holds the only pointer to the layout, so the layout is freed before the base
    // class ends the effect. There is no record if EffectBegin couldn't allocate one.
    if (auto* state = static_cast<_ScrollData*>(params->privateData)) {
        FreeLayout(state->layout);
        state->layout = nullptr;
    }
    return FrameTitle::EffectEnd(params);
}
