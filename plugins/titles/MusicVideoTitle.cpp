/*
 * Draws a block of caption text that does not move, working from its last line upwards.
 * EffectBegin stores the text size and line step in a MusicVideoRecord, and the first EffectDrive
 * that has text adds the wrapped layout. Later frames reuse that layout, so the line breaks stay
 * as they were first made, while position, alignment and colours are read from the settings on
 * each frame. A new EffectBegin drops the layout so that it is made again.
 */
#include "plugins/titles/MusicVideoTitle.h"

#include "plugins/titles/BlockLayout.h"
#include "plugins/titles/TitleText.h"

#include "platform/gfx/InkText.h"
#include "support/SupportColors.h"

#include <algorithm>

namespace {

// Truncates twice, first the scaled 22 and then the product. With a scale of 1.5 and a
// fontSizeScale of 0.25 that is 33 * 0.75 = 24.75, so 24. Merging the two steps would change some
// sizes.
std::int16_t MusicVideoSize(const _PluginParams* params, float fontSizeScale)
{
    const float scale = TitleScale(params);
    return static_cast<std::int16_t>(static_cast<std::int16_t>(scale * 22) * (fontSizeScale + 0.5f));
}

} // namespace

std::int32_t MusicVideo::EffectGetInfo(short index, _PluginParams* params)
{
    Title::EffectGetInfo(index, params);
    TitleSettings settings(params);
    if (settings.status())
        return settings.status();
    if (!settings)
        return kRKPluginResultSuccess;
    TextFont(settings->fontID);
    // Speed 1 gives 300 frames, 0.5 gives 300 - 142 = 158 and 0 gives 15, so the ends agree with
    // maxDuration and minDuration below.
    params->duration = std::min<int>(1350, static_cast<std::int16_t>(300 - static_cast<int>((1 - settings->speed) * 285)));
    params->kind = kRKPluginKindTitle;
    params->textMode = 4;
    params->beforeFrames = 0;
    params->afterFrames = settings->overBlack ? 0 : params->duration;
    params->minDuration = 15;
    params->maxDuration = 300;
    params->defaultColor = TitleColor(gRGBWhiteTV);
    params->flags = 0x1E;
    params->defaultDirection = kTitleDirLeft;
    params->spare59 = settings->dir == kTitleDirRight ? 2 : 1;
    params->titleFrames = -1;
    params->pauseFrames = -1;
    return settings.release();
}

std::int32_t MusicVideo::EffectBegin(_PluginParams* params)
{
    TitleSetDestination(params);
    if (!params->privateData) {
        params->privateData = params->procs->allocateClear(sizeof(MusicVideoRecord));
        if (!params->privateData)
            return kRKPluginResultOutOfMemory;
    }
    auto* record = static_cast<MusicVideoRecord*>(params->privateData);
    // A record begun again lays its text out afresh from the settings now.
    FreeLayout(record->layout);
    // Cleared at once because the returns below keep the record, and EffectDrive or EffectEnd
    // would otherwise meet a pointer to a freed layout.
    record->layout = nullptr;
    TitleSettings settings(params);
    if (settings.status())
        return settings.status();
    if (!settings || settings->blockLength < 0)
        return kRKPluginResultNoBlock;
    // Without a block there is nothing to measure, so fixed line values are stored and size is
    // left alone; EffectDrive draws no text in that case.
    if (!settings->block) {
        record->lineHeight = 22;
        record->blockHeight = 22.0f;
    } else {
        const std::int16_t s = MusicVideoSize(params, settings->fontSizeScale);
        record->size = s;
        // The lines sit slightly closer than the text size: a size of 33 gives 31.35, stored as
        // 31.
        record->lineHeight = static_cast<std::int16_t>(s * 0.95f);
        const std::int16_t width = TitleWidthOf(params);
        Rect column{0, static_cast<std::int16_t>(params->destRect.left + width / 10), 1000, 0};
        // For a frame 720 wide the column starts 72 in and is 360 - 72 = 288 wide. It serves only
        // to count lines for blockHeight; EffectDrive works out its own rectangle for drawing.
        column.right = static_cast<std::int16_t>(column.left + width / 2 - width / 10);
        record->blockHeight = static_cast<float>(record->lineHeight * GetBlockLineCount(settings.get(), s, column));
    }
    return settings.release();
}

std::int32_t MusicVideo::EffectDrive(_PluginParams* params)
{
    auto* record = static_cast<MusicVideoRecord*>(params->privateData);
    if (!record)
        return kRKPluginResultNoBlock;
    TitleSettings settings(params);
    if (settings.status())
        return settings.status();
    if (!settings)
        return kRKPluginResultSuccess;
    if (!settings->overBlack)
        if (const std::int32_t result = TitleCopySourceFrame(params, gRGBBlackTV))
            return result;
    TitleSetDestination(params);
    const _RKPluginTitleInfo* info = settings.get();
    if (info->blockLength && info->block) {
        const std::int16_t width = TitleWidthOf(params), height = TitleHeightOf(params);
        const float scale = TitleScale(params);
        const Rect b = TitleBounds(params);
        Rect r = b;
        TextSize(record->size);
        float right;
        if (info->tvSafe) {
            // The lowest line is raised by a tenth of the height plus a third of the text size: 48
            // + 11 = 59 pixels for a height of 480 and a size of 33.
            r.bottom = static_cast<std::int16_t>(r.bottom - (height / 10 + record->size / 3));
            r.left = static_cast<std::int16_t>(r.left + width / 10);
            r.right = static_cast<std::int16_t>(r.left + width / 2 - width / 10);
            right = static_cast<float>(b.right - width / 10);
        } else {
            const int m = static_cast<int>(scale * 18);
            r.bottom = static_cast<std::int16_t>(r.bottom - m);
            r.left = static_cast<std::int16_t>(r.left + m);
            r.right = static_cast<std::int16_t>(static_cast<int>(r.left + width / 2 - scale * 18));
            right = b.right - scale * 18;
        }
        const bool rightAligned = info->dir == kTitleDirRight;
        if (rightAligned) {
            // Moves both edges by the same amount, so the wrapping width is kept. In a TV-safe
            // frame 720 wide starting at 0, the column 72 to 360 shifts by 288 to become 360 to
            // 648.
            const auto shift = static_cast<std::int16_t>(right - r.right);
            r.left = static_cast<std::int16_t>(r.left + shift);
            r.right = static_cast<std::int16_t>(r.right + shift);
        }
        // The layout belongs to this effect, so another caption drawn
        // meanwhile keeps its own text.
        if (!record->layout)
            record->layout = LayoutForTitleInfoSizeRect(info, record->size, r);
        const std::vector<std::string> lines = TitleBlockLines(record->layout);
        float y = r.bottom;
        TitlePString line;
        // Only the bottom position is fixed, so the last line is placed first and each earlier one
        // goes a lineHeight above it. A nonzero result from measuring or drawing ends the loop,
        // and the lines above are then not drawn.
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            TitlePStringFromBytes(line, it->data(), it->size());
            RKPluginRect bounds{};
            if (params->procs->measureText(&bounds, line, record->size, r.left, y, 0, 0))
                break;
            // Each line is measured by itself, which keeps the right ends even when the lengths
            // differ.
            const float x = rightAligned ? r.right - TitleWidth(params, line, record->size) : r.left;
            if (TitleDraw(params, line, record->size, x, y, 2.0f, info->fore, 255, 4, &info->back))
                break;
            y -= record->lineHeight;
        }
    }
    if (info->overBlack)
        TitleOverBlackHook(params, info->fore);
    return settings.release();
}

std::int32_t MusicVideo::EffectEnd(_PluginParams* params)
{
    if (auto* record = static_cast<MusicVideoRecord*>(params->privateData)) {
        // The layout goes first, since the record holds the pointer to it.
        FreeLayout(record->layout);
        params->procs->dispose(record);
        params->privateData = nullptr;
    }
    return kRKPluginResultSuccess;
}
